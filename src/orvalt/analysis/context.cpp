// orvalt.analysis.context: the base of analysis contexts. It keeps a trace stack and the
// semantic errors; runtime errors and scopes belong to each concrete context.
#include "orvalt/analysis/context.hpp"

#include "frame/frame.hpp"
#include "orvalt/common/types.hpp"

namespace orvalt::context {
namespace {

using frame::Ref;
namespace types = orvalt::types;

// Plain pointer casts in both directions with no check: a Context instance, and the instance of
// any C-level subclass, begins with PyObject_HEAD followed by the ContextObject fields.
ContextObject* as_context(PyObject* o) { return reinterpret_cast<ContextObject*>(o); }
PyObject* as_object(ContextObject* o) { return reinterpret_cast<PyObject*>(o); }

// ---------------------------------------------------------------- the two lists

// Operations on a field that should hold a list. A field left None (by __new__ or a restore)
// gets the host's own error for the missing method.
bool append_to(PyObject* field, PyObject* item) {
    // The field's object is held for the call, so a host-level append that rebinds or empties the
    // field cannot free the list while it is still in use.
    Ref list = Ref::borrow(field);
    // Only an exact list takes the direct C path; a list subclass goes through its own append, so
    // an override of it still runs.
    if (PyList_CheckExact(list.get())) return PyList_Append(list.get(), item) == 0;
    return bool(Ref::steal(PyObject_CallMethodOneArg(list.get(), FRAME_STR("append"), item)));
}

// Calls a method with no arguments by name and drops its result, giving only success or failure;
// pop_trace and clear_field use it.
bool call_on(PyObject* field, PyObject* method) {
    Ref list = Ref::borrow(field);
    return bool(Ref::steal(PyObject_CallMethodNoArgs(list.get(), method)));
}

// Emptying may release the last reference to an element, whose finaliser may run any code.
bool clear_field(PyObject* field) {
    Ref list = Ref::borrow(field);
    if (PyList_CheckExact(list.get())) return PyList_Clear(list.get()) == 0;
    return call_on(list.get(), FRAME_STR("clear"));
}

PyObject* copy_of(PyObject* value) {
    Ref held = Ref::borrow(value);
    // A slice from 0 to PY_SSIZE_T_MAX is clamped to the length, so [a, b] gives a new list [a, b]
    // holding the same elements; anything else must supply its own copy method.
    if (PyList_CheckExact(held.get())) return PyList_GetSlice(held.get(), 0, PY_SSIZE_T_MAX);
    return PyObject_CallMethodNoArgs(held.get(), FRAME_STR("copy"));
}

// Methods without a result answer None on success and null on failure, with the failed helper's
// exception still set.
PyObject* done(bool ok) { return ok ? frame::none() : nullptr; }

PyObject* abstract() {
    PyErr_SetNone(PyExc_NotImplementedError);
    return nullptr;
}

// ---------------------------------------------------------------- the method table

// Every entry is overridable; the methods without a result hand back None whatever an
// override returns. push_trace and pop_trace carry no docstring.
#define DESCRIPTION(text) FRAME_DOC(FRAME_DOC_SECTION("Description:") FRAME_DOC_LINE(text))
using frame::discard;
// The result is declared as exactly a list; get_errors copies it before joining it to the semantic
// errors.
constexpr frame::Signature kGetRuntimeErrors{
    "get_runtime_errors", {},
    FRAME_DOC(FRAME_DOC_SECTION("Returns:") FRAME_DOC_LINE("List[RuntimeError]: All the runtime errors detected")),
    frame::exact(&PyList_Type)};
// The trace may be a str or None; either is pushed as it stands.
constexpr frame::Signature kPushTrace{
    "push_trace", {{"trace", frame::typed_or_none(&PyUnicode_Type)}}, nullptr, discard()};
constexpr frame::Signature kPopTrace{"pop_trace", {}, nullptr, discard()};
constexpr frame::Signature kPushNewScope{
    "push_new_scope", {},
    DESCRIPTION("Push a new scope into the context. This can overwrite the current scope, but doesn't hide it"),
    discard()};
constexpr frame::Signature kPopScope{
    "pop_scope", {}, FRAME_DOC(FRAME_DOC_SECTION("Descriptiom:") FRAME_DOC_LINE("Pops the current scope")), discard()};
constexpr frame::Signature kReset{"reset", {}, DESCRIPTION("Reset the context"), discard()};
constexpr frame::Signature kClearErrors{"clear_errors", {}, DESCRIPTION("Clear all errors"), discard()};
constexpr frame::Signature kClearSemanticErrors{
    "clear_semantic_errors", {}, DESCRIPTION("Clear all the semantic errors"), discard()};
constexpr frame::Signature kClearRuntimeErrors{
    "clear_runtime_errors", {}, DESCRIPTION("Clear all the runtime errors"), discard()};
// None passes the argument check and is appended like any other error.
constexpr frame::Signature kAddSemanticError{
    "add_semantic_error",
    {{"error", frame::typed_or_none(&types::SemanticError.type)}},
    FRAME_DOC(FRAME_DOC_SECTION("Args:") FRAME_DOC_LINE("error (SemanticError)")
                  FRAME_DOC_SECTION("Description:") FRAME_DOC_LINE("Adds a new semantic error")),
    discard()};
constexpr frame::Signature kAddRuntimeError{
    "add_runtime_error",
    {{"ast", frame::typed_or_none(&types::AST.type)}, {"error", frame::typed_or_none(&types::RuntimeError.type)}},
    FRAME_DOC(FRAME_DOC_SECTION("Args:") FRAME_DOC_LINE("ast (AST)") FRAME_DOC_LINE("error (RuntimeError)")
                  FRAME_DOC_SECTION("Description:") FRAME_DOC_LINE("Adds a new RuntimeError from the given ast")),
    discard()};

// The entries each concrete context supplies.
PyObject* abstract0(ContextObject*) { return abstract(); }
// abstract0 and abstract2 fill the five slots a concrete context must supply; on a bare Context
// each raises NotImplementedError.
PyObject* abstract2(ContextObject*, PyObject*, PyObject*) { return abstract(); }

PyObject* push_trace(ContextObject* self, PyObject* trace) { return done(append_to(self->_stack, trace)); }

// The removed text is dropped; an empty stack gives the host's IndexError of list.pop.
PyObject* pop_trace(ContextObject* self) { return done(call_on(self->_stack, FRAME_STR("pop"))); }

// reset and clear_errors: the trace stack, then both error collections through the table, so
// a subclass's own clearing runs. What an earlier step emptied stays empty when a later one fails.
PyObject* clear_everything(ContextObject* self) {
    // Self is held because each table call below may run a host-level override that drops the last
    // other reference to the context.
    Ref keep = Ref::borrow(as_object(self));
    if (!clear_field(self->_stack)) return nullptr;
    // skip_dispatch is false so a subclass's clear_semantic_errors override runs instead of
    // clearing _errors directly.
    Ref r = Ref::steal(self->vtab->clear_semantic_errors(self, false));
    if (!r) return nullptr;
    // clear_runtime_errors is abstract in the base, so reset on a bare Context empties the stack
    // and the semantic errors and then raises NotImplementedError.
    r = Ref::steal(self->vtab->clear_runtime_errors(self, false));
    return done(bool(r));
}

// Only _errors is emptied; the runtime errors belong to the concrete context and are cleared by
// its own slot.
PyObject* clear_semantic_errors(ContextObject* self) { return done(clear_field(self->_errors)); }

PyObject* add_semantic_error(ContextObject* self, PyObject* error) { return done(append_to(self->_errors, error)); }

using VT = ContextVTable;
// Entries follow the field order of ContextVTable; each slot pairs a signature with the C function
// used when no host-level method of that name overrides it. reset and clear_errors share
// clear_everything.
ContextVTable kContextVTable = {
    frame::slot<kGetRuntimeErrors, abstract0, &VT::get_runtime_errors>,
    frame::slot<kPushTrace, push_trace, &VT::push_trace>,
    frame::slot<kPopTrace, pop_trace, &VT::pop_trace>,
    frame::slot<kPushNewScope, abstract0, &VT::push_new_scope>,
    frame::slot<kPopScope, abstract0, &VT::pop_scope>,
    frame::slot<kReset, clear_everything, &VT::reset>,
    frame::slot<kClearErrors, clear_everything, &VT::clear_errors>,
    frame::slot<kClearSemanticErrors, clear_semantic_errors, &VT::clear_semantic_errors>,
    frame::slot<kClearRuntimeErrors, abstract0, &VT::clear_runtime_errors>,
    frame::slot<kAddSemanticError, add_semantic_error, &VT::add_semantic_error>,
    frame::slot<kAddRuntimeError, abstract2, &VT::add_runtime_error>,
};

// Host-visible methods call through the table, so a call from host code and one from C reach the
// same slot; the array ends with method_end's sentinel.
PyMethodDef context_methods[] = {frame::table_method<kGetRuntimeErrors, &VT::get_runtime_errors>(),
                                 frame::table_method<kPushTrace, &VT::push_trace>(),
                                 frame::table_method<kPopTrace, &VT::pop_trace>(),
                                 frame::table_method<kPushNewScope, &VT::push_new_scope>(),
                                 frame::table_method<kPopScope, &VT::pop_scope>(),
                                 frame::table_method<kReset, &VT::reset>(),
                                 frame::table_method<kClearErrors, &VT::clear_errors>(),
                                 frame::table_method<kClearSemanticErrors, &VT::clear_semantic_errors>(),
                                 frame::table_method<kClearRuntimeErrors, &VT::clear_runtime_errors>(),
                                 frame::table_method<kAddSemanticError, &VT::add_semantic_error>(),
                                 frame::table_method<kAddRuntimeError, &VT::add_runtime_error>(),
                                 frame::method_end()};

// ---------------------------------------------------------------- properties and class

// The semantic errors in the order added, then the runtime errors as the context gives them.
PyObject* get_errors(PyObject* o, void*) {
    Ref self = Ref::borrow(o);
    auto* c = as_context(o);
    // Both parts are copies, so a caller who changes the returned list changes neither the
    // context's _errors nor the list get_runtime_errors gave back.
    Ref semantic = Ref::steal(copy_of(c->_errors));
    if (!semantic) return nullptr;
    // Called with dispatch, so the property uses a subclass's override; on a bare Context, reading
    // errors raises NotImplementedError.
    Ref runtime = Ref::steal(c->vtab->get_runtime_errors(c, false));
    if (!runtime) return nullptr;
    Ref runtime_copy = Ref::steal(copy_of(runtime.get()));
    if (!runtime_copy) return nullptr;
    // With _errors [e1] and runtime errors [r1, r2] the result is the new list [e1, r1, r2].
    return PySequence_Concat(semantic.get(), runtime_copy.get());
}

// A copy, so appending to the returned list leaves the trace stack as it was.
PyObject* get_stack_trace(PyObject* o, void*) { return copy_of(as_context(o)->_stack); }

PyGetSetDef context_getset[] = {{"errors", get_errors, nullptr, nullptr, nullptr},
                                {"stack_trace", get_stack_trace, nullptr, nullptr, nullptr},
                                {nullptr, nullptr, nullptr, nullptr, nullptr}};

constexpr frame::Signature kContextInit{"__init__"};

int context_init(PyObject* o) {
    // Both lists are made before either field is set, so a failed allocation leaves the instance
    // as it was and releases the first list.
    PyObject* stack = PyList_New(0);
    if (!stack) return -1;
    PyObject* errors = PyList_New(0);
    if (!errors) {
        Py_DECREF(stack);
        return -1;
    }
    auto* self = as_context(o);
    frame::assign_steal(self->_stack, stack);
    frame::assign_steal(self->_errors, errors);
    return 0;
}

// The docstring lists the five methods that have no implementation here.
frame::Class ContextClass{
    .name = "Context",
    .doc =
        "\n    base Context class\n\n    methods that must be implemented\n\n"
        "    get_runtime_errors(self) -> List[RuntimeError]\n"
        "    push_new_scope(self) -> None\n"
        "    pop_scope(self) -> None\n"
        "    clear_runtime_errors(self) -> None\n"
        "    add_runtime_error(self,ast:AST,error:RuntimeError)\n    ",
    .size = sizeof(ContextObject),
    .fields = kContextFields,
    .vtable = &kContextVTable,
    .methods = context_methods,
    .getset = context_getset,
    .init = frame::initializer<kContextInit, context_init>,
    .binding = &Context,
};

// The imported classes supply the SemanticError, AST and RuntimeError types the signatures above
// check against.
frame::Module kModule{
    .name = "orvalt.analysis.context",
    .classes = {frame::class_step<ContextClass>},
    .imported_classes = {ORVALT_TYPES_CLASSES},
};

}  // namespace
}  // namespace orvalt::context

FRAME_MODULE(context, orvalt::context::kModule)
