// orvalt.analysis.context: the base of analysis contexts. It keeps a trace stack and the
// semantic errors; runtime errors and scopes belong to each concrete context.
#include "orvalt/analysis/context.hpp"

#include "frame/frame.hpp"
#include "orvalt/common/types.hpp"

namespace orvalt::context {
namespace {

using frame::Ref;
namespace types = orvalt::types;

ContextObject* as_context(PyObject* o) { return reinterpret_cast<ContextObject*>(o); }
PyObject* as_object(ContextObject* o) { return reinterpret_cast<PyObject*>(o); }

// ---------------------------------------------------------------- the two lists

// Operations on a field that should hold a list. A field left None (by __new__ or a restore)
// gets the host's own error for the missing method.
bool append_to(PyObject* field, PyObject* item) {
    Ref list = Ref::borrow(field);
    if (PyList_CheckExact(list.get())) return PyList_Append(list.get(), item) == 0;
    return bool(Ref::steal(PyObject_CallMethodOneArg(list.get(), FRAME_STR("append"), item)));
}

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
    if (PyList_CheckExact(held.get())) return PyList_GetSlice(held.get(), 0, PY_SSIZE_T_MAX);
    return PyObject_CallMethodNoArgs(held.get(), FRAME_STR("copy"));
}

PyObject* done(bool ok) { return ok ? frame::none() : nullptr; }

PyObject* abstract() {
    PyErr_SetNone(PyExc_NotImplementedError);
    return nullptr;
}

// ---------------------------------------------------------------- the method table

// The host-visible forms: each checks its arguments and runs this class's own body.
PyObject* py_get_runtime_errors(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_push_trace(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_pop_trace(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_push_new_scope(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_pop_scope(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_reset(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_clear_errors(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_clear_semantic_errors(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_clear_runtime_errors(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_add_semantic_error(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_add_runtime_error(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

PyObject* get_runtime_errors(ContextObject* self, bool skip) {
    return frame::overridable<py_get_runtime_errors>(as_object(self), skip, FRAME_STR("get_runtime_errors"),
                                                     frame::exact(&PyList_Type), abstract);
}

PyObject* push_trace(ContextObject* self, PyObject* trace, bool skip) {
    return frame::overridable<py_push_trace>(
        as_object(self), skip, FRAME_STR("push_trace"), frame::discard(),
        [&] { return done(append_to(self->_stack, trace)); }, trace);
}

// The removed text is dropped; an empty stack gives the host's IndexError of list.pop.
PyObject* pop_trace(ContextObject* self, bool skip) {
    return frame::overridable<py_pop_trace>(as_object(self), skip, FRAME_STR("pop_trace"), frame::discard(),
                                            [&] { return done(call_on(self->_stack, FRAME_STR("pop"))); });
}

PyObject* push_new_scope(ContextObject* self, bool skip) {
    return frame::overridable<py_push_new_scope>(as_object(self), skip, FRAME_STR("push_new_scope"), frame::discard(),
                                                 abstract);
}

PyObject* pop_scope(ContextObject* self, bool skip) {
    return frame::overridable<py_pop_scope>(as_object(self), skip, FRAME_STR("pop_scope"), frame::discard(), abstract);
}

// reset and clear_errors: the trace stack, then both error collections through the table, so
// a subclass's own clearing runs. What an earlier step emptied stays empty when a later one fails.
PyObject* clear_everything(ContextObject* self) {
    Ref keep = Ref::borrow(as_object(self));
    if (!clear_field(self->_stack)) return nullptr;
    Ref r = Ref::steal(self->vtab->clear_semantic_errors(self, false));
    if (!r) return nullptr;
    r = Ref::steal(self->vtab->clear_runtime_errors(self, false));
    return done(bool(r));
}

PyObject* reset(ContextObject* self, bool skip) {
    return frame::overridable<py_reset>(as_object(self), skip, FRAME_STR("reset"), frame::discard(),
                                        [&] { return clear_everything(self); });
}

PyObject* clear_errors(ContextObject* self, bool skip) {
    return frame::overridable<py_clear_errors>(as_object(self), skip, FRAME_STR("clear_errors"), frame::discard(),
                                               [&] { return clear_everything(self); });
}

PyObject* clear_semantic_errors(ContextObject* self, bool skip) {
    return frame::overridable<py_clear_semantic_errors>(as_object(self), skip, FRAME_STR("clear_semantic_errors"),
                                                        frame::discard(),
                                                        [&] { return done(clear_field(self->_errors)); });
}

PyObject* clear_runtime_errors(ContextObject* self, bool skip) {
    return frame::overridable<py_clear_runtime_errors>(as_object(self), skip, FRAME_STR("clear_runtime_errors"),
                                                       frame::discard(), abstract);
}

PyObject* add_semantic_error(ContextObject* self, PyObject* error, bool skip) {
    return frame::overridable<py_add_semantic_error>(
        as_object(self), skip, FRAME_STR("add_semantic_error"), frame::discard(),
        [&] { return done(append_to(self->_errors, error)); }, error);
}

PyObject* add_runtime_error(ContextObject* self, PyObject* ast, PyObject* error, bool skip) {
    return frame::overridable<py_add_runtime_error>(as_object(self), skip, FRAME_STR("add_runtime_error"),
                                                    frame::discard(), abstract, ast, error);
}

ContextVTable kContextVTable = {
    get_runtime_errors,    push_trace,           pop_trace,          push_new_scope,    pop_scope, reset, clear_errors,
    clear_semantic_errors, clear_runtime_errors, add_semantic_error, add_runtime_error,
};

// ---------------------------------------------------------------- host-visible forms

using Slot0 = PyObject* (*)(ContextObject*, bool);

PyObject* no_args(const frame::Params& params, Slot0 slot, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames) {
    if (!frame::parse(params, args, nargs, kwnames, nullptr)) return nullptr;
    return slot(as_context(self), true);
}

#define CONTEXT_NO_ARGS(name)                                                                         \
    PyObject* py_##name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) { \
        static const frame::Params params{#name, {}, 0};                                              \
        return no_args(params, name, self, args, nargs, kwnames);                                     \
    }
CONTEXT_NO_ARGS(get_runtime_errors)
CONTEXT_NO_ARGS(pop_trace)
CONTEXT_NO_ARGS(push_new_scope)
CONTEXT_NO_ARGS(pop_scope)
CONTEXT_NO_ARGS(reset)
CONTEXT_NO_ARGS(clear_errors)
CONTEXT_NO_ARGS(clear_semantic_errors)
CONTEXT_NO_ARGS(clear_runtime_errors)
#undef CONTEXT_NO_ARGS

PyObject* py_push_trace(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"push_trace", {"trace"}, 1};
    PyObject* trace;
    if (!frame::parse(params, args, nargs, kwnames, &trace) ||
        !frame::check_arg(trace, &PyUnicode_Type, "trace", true, true))
        return nullptr;
    return push_trace(as_context(self), trace, true);
}

PyObject* py_add_semantic_error(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"add_semantic_error", {"error"}, 1};
    PyObject* error;
    if (!frame::parse(params, args, nargs, kwnames, &error) ||
        !frame::check_arg(error, types::SemanticError.type, "error", true, false))
        return nullptr;
    return add_semantic_error(as_context(self), error, true);
}

PyObject* py_add_runtime_error(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"add_runtime_error", {"ast", "error"}, 2};
    PyObject* a[2];
    if (!frame::parse(params, args, nargs, kwnames, a) ||
        !frame::check_arg(a[0], types::AST.type, "ast", true, false) ||
        !frame::check_arg(a[1], types::RuntimeError.type, "error", true, false))
        return nullptr;
    return add_runtime_error(as_context(self), a[0], a[1], true);
}

PyMethodDef context_methods[] = {
    frame::method<py_get_runtime_errors>(
        "get_runtime_errors",
        FRAME_DOC(FRAME_DOC_SECTION("Returns:") FRAME_DOC_LINE("List[RuntimeError]: All the runtime errors detected"))),
    frame::method<py_push_trace>("push_trace"),
    frame::method<py_pop_trace>("pop_trace"),
    frame::method<py_push_new_scope>(
        "push_new_scope",
        FRAME_DOC(FRAME_DOC_SECTION("Description:") FRAME_DOC_LINE(
            "Push a new scope into the context. This can overwrite the current scope, but doesn't hide it"))),
    frame::method<py_pop_scope>("pop_scope",
                                FRAME_DOC(FRAME_DOC_SECTION("Descriptiom:") FRAME_DOC_LINE("Pops the current scope"))),
    frame::method<py_reset>("reset", FRAME_DOC(FRAME_DOC_SECTION("Description:") FRAME_DOC_LINE("Reset the context"))),
    frame::method<py_clear_errors>("clear_errors",
                                   FRAME_DOC(FRAME_DOC_SECTION("Description:") FRAME_DOC_LINE("Clear all errors"))),
    frame::method<py_clear_semantic_errors>(
        "clear_semantic_errors",
        FRAME_DOC(FRAME_DOC_SECTION("Description:") FRAME_DOC_LINE("Clear all the semantic errors"))),
    frame::method<py_clear_runtime_errors>(
        "clear_runtime_errors",
        FRAME_DOC(FRAME_DOC_SECTION("Description:") FRAME_DOC_LINE("Clear all the runtime errors"))),
    frame::method<py_add_semantic_error>(
        "add_semantic_error", FRAME_DOC(FRAME_DOC_SECTION("Args:") FRAME_DOC_LINE("error (SemanticError)")
                                            FRAME_DOC_SECTION("Description:") FRAME_DOC_LINE("Adds a new semantic error"))),
    frame::method<py_add_runtime_error>(
        "add_runtime_error",
        FRAME_DOC(FRAME_DOC_SECTION("Args:") FRAME_DOC_LINE("ast (AST)") FRAME_DOC_LINE("error (RuntimeError)")
                      FRAME_DOC_SECTION("Description:") FRAME_DOC_LINE("Adds a new RuntimeError from the given ast"))),
    frame::method_end()};

// ---------------------------------------------------------------- properties and class

// The semantic errors in the order added, then the runtime errors as the context gives them.
PyObject* get_errors(PyObject* o, void*) {
    Ref self = Ref::borrow(o);
    auto* c = as_context(o);
    Ref semantic = Ref::steal(copy_of(c->_errors));
    if (!semantic) return nullptr;
    Ref runtime = Ref::steal(c->vtab->get_runtime_errors(c, false));
    if (!runtime) return nullptr;
    Ref runtime_copy = Ref::steal(copy_of(runtime.get()));
    if (!runtime_copy) return nullptr;
    return PySequence_Concat(semantic.get(), runtime_copy.get());
}

PyObject* get_stack_trace(PyObject* o, void*) { return copy_of(as_context(o)->_stack); }

PyGetSetDef context_getset[] = {{"errors", get_errors, nullptr, nullptr, nullptr},
                                {"stack_trace", get_stack_trace, nullptr, nullptr, nullptr},
                                {nullptr, nullptr, nullptr, nullptr, nullptr}};

int context_init(PyObject* o, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {}, 0};
    if (!frame::parse(params, args, kwds, nullptr)) return -1;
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
    .init = context_init,
    .binding = &Context,
};

frame::Module kModule{
    .name = "orvalt.analysis.context",
    .classes = {frame::class_step<ContextClass>},
    .imported_classes = {ORVALT_TYPES_CLASSES},
};

}  // namespace
}  // namespace orvalt::context

FRAME_MODULE(context, orvalt::context::kModule)
