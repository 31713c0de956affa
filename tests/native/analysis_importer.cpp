// Test-only importer of orvalt.analysis.context and orvalt.analysis.lexical: binds both
// classes by name with their method tables, calls the slots as the lexer and the regex front
// end do, and derives a class from each at the C level.
#include <cstring>

#include "frame/frame.hpp"
#include "orvalt/analysis/context.hpp"
#include "orvalt/analysis/lexical.hpp"
#include "orvalt/common/types.hpp"

namespace {

using frame::Ref;
namespace ctx = orvalt::context;
namespace lex = orvalt::lexical;

ctx::ContextObject* as_context(PyObject* o) { return reinterpret_cast<ctx::ContextObject*>(o); }

// ---------------------------------------------------------------- slot calls

// context_call(context, slot, *args): slot `slot` of the context's own table, overrides honoured.
PyObject* context_call(PyObject*, PyObject* const* a, Py_ssize_t n) {
    // Needs at least the context and the slot number; if check_arg has already set an error it is
    // kept, and the generic usage message is set only when no error is pending.
    if (n < 2 || !frame::check_arg(a[0], ctx::Context.type, "context", false, false)) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "context_call(context, slot, *args)");
        return nullptr;
    }
    int32_t slot;
    // A slot that does not convert to a 32-bit int stops here, returning nullptr with whatever
    // to_int32 left.
    if (!frame::to_int32(a[1], slot)) return nullptr;
    auto* c = as_context(a[0]);
    // Reads the instance's own table rather than Context's, so a subclass that replaced entries,
    // like ListContext below, is dispatched to its versions.
    ctx::ContextVTable* t = c->vtab;
    // Extra arguments each slot takes: slots 1 and 9 take one, slot 10 takes two, the rest none.
    // For example, context_call(c, 10, ast, err) has n = 4, so n - 2 = 2 matches want.
    Py_ssize_t want = slot == 1 || slot == 9 ? 1 : slot == 10 ? 2 : 0;
    if (slot < 0 || slot > 10 || n - 2 != want) {
        PyErr_SetString(PyExc_ValueError, "no such slot or wrong argument count");
        return nullptr;
    }
    switch (slot) {
        case 0:
            // Every slot gets false as its trailing argument, the same value the binding modules
            // pass.
            return t->get_runtime_errors(c, false);
        case 1:
            return t->push_trace(c, a[2], false);
        case 2:
            return t->pop_trace(c, false);
        case 3:
            return t->push_new_scope(c, false);
        case 4:
            return t->pop_scope(c, false);
        case 5:
            return t->reset(c, false);
        case 6:
            return t->clear_errors(c, false);
        case 7:
            return t->clear_semantic_errors(c, false);
        case 8:
            return t->clear_runtime_errors(c, false);
        case 9:
            return t->add_semantic_error(c, a[2], false);
        // Only slot 10 reaches here, since the range check rejected everything above 10; it takes
        // both extra arguments a[2] and a[3].
        default:
            return t->add_runtime_error(c, a[2], a[3], false);
    }
}

// The bound table is the one plain Context instances carry.
PyObject* context_table_is_bound(PyObject*, PyObject* o) {
    if (!frame::check_arg(o, ctx::Context.type, "context", false, false)) return nullptr;
    // True only when the instance's table pointer is exactly the table bound for Context. An
    // instance whose class installed its own table, such as kListContextVTable, gives False.
    return frame::boolean(as_context(o)->vtab == ctx::Context.table<ctx::ContextVTable>());
}

// Gives the object cast to the LexicalRule layout, or nullptr when check_arg rejects it.
lex::LexicalRuleObject* rule_arg(PyObject* o) {
    if (!frame::check_arg(o, lex::LexicalRule.type, "rule", false, false)) return nullptr;
    return reinterpret_cast<lex::LexicalRuleObject*>(o);
}

// rule_check(rule, token): slot 1, as the lexer calls it (the token unchecked here).
PyObject* rule_check(PyObject*, PyObject* const* a, Py_ssize_t n) {
    lex::LexicalRuleObject* r;
    // The assignment inside the condition runs only when n is 2, so a[0] is read only when it
    // exists.
    if (n != 2 || !(r = rule_arg(a[0]))) return nullptr;
    return r->vtab->check(r, a[1], false);
}

// rule_check_text(rule, text): slot 0.
PyObject* rule_check_text(PyObject*, PyObject* const* a, Py_ssize_t n) {
    lex::LexicalRuleObject* r;
    if (n != 2 || !(r = rule_arg(a[0]))) return nullptr;
    // _check returns a C int: a negative value means failure; otherwise 0 or 1 is turned into a
    // bool.
    int ok = r->vtab->_check(r, a[1], false);
    return ok < 0 ? nullptr : frame::boolean(ok);
}

// ---------------------------------------------------------------- a C-level context

// Keeps its runtime errors in a list of its own; scopes stay abstract.
struct ListContextObject {
    // base comes first so that a ListContextObject* and a ContextObject* can be reinterpreted as
    // each other.
    ctx::ContextObject base;
    PyObject* _runtime;  // list or None
};
struct ListContextVTable {
    // Context's table is the only member, so the address of this struct serves as a
    // ContextVTable*.
    ctx::ContextVTable base;
};

ListContextObject* as_list_context(ctx::ContextObject* o) { return reinterpret_cast<ListContextObject*>(o); }

// Shared guard for the three overrides. It returns the borrowed list, or nullptr after handing any
// non-list value, such as None, to check_exact_not_none.
PyObject* lc_runtime(ctx::ContextObject* self) {
    PyObject* list = as_list_context(self)->_runtime;
    if (!PyList_Check(list)) {
        frame::check_exact_not_none(list, &PyList_Type);
        return nullptr;
    }
    return list;
}

constexpr frame::Signature kGetRuntimeErrors{"get_runtime_errors", {}, nullptr, frame::exact(&PyList_Type)};
PyObject* lc_get_runtime_errors(ctx::ContextObject* self) {
    PyObject* list = lc_runtime(self);
    // A full slice returns a copy, so changing the result leaves _runtime untouched.
    return list ? PyList_GetSlice(list, 0, PY_SSIZE_T_MAX) : nullptr;
}

constexpr frame::Signature kClearRuntimeErrors{"clear_runtime_errors", {}, nullptr, frame::discard()};
PyObject* lc_clear_runtime_errors(ctx::ContextObject* self) {
    PyObject* list = lc_runtime(self);
    // Empties the list in place and gives None; a failed lookup or clear gives nullptr.
    return list && PyList_Clear(list) == 0 ? frame::none() : nullptr;
}

constexpr frame::Signature kAddRuntimeError{"add_runtime_error", {{"ast"}, {"error"}}, nullptr, frame::discard()};
// The ast argument is ignored; only error is appended.
PyObject* lc_add_runtime_error(ctx::ContextObject* self, PyObject*, PyObject* error) {
    PyObject* list = lc_runtime(self);
    return list && PyList_Append(list, error) == 0 ? frame::none() : nullptr;
}

// Filled at set-up by prepare_list_context, which copies Context's bound table into it before
// overriding entries.
ListContextVTable kListContextVTable;

// The table begins with Context's 11 slots as bound, then takes this class's own.
bool prepare_list_context() {
    // Copying first keeps the eight entries that are not overridden pointing at Context's bound
    // slots. The three assignments below then replace only the runtime-error slots.
    kListContextVTable.base = *ctx::Context.table<ctx::ContextVTable>();
    auto& t = kListContextVTable.base;
    // frame::slot wraps the plain function as a table entry; the member pointer names the entry it
    // stands for.
    t.get_runtime_errors = frame::slot<kGetRuntimeErrors, lc_get_runtime_errors, &ctx::ContextVTable::get_runtime_errors>;
    t.clear_runtime_errors =
        frame::slot<kClearRuntimeErrors, lc_clear_runtime_errors, &ctx::ContextVTable::clear_runtime_errors>;
    t.add_runtime_error = frame::slot<kAddRuntimeError, lc_add_runtime_error, &ctx::ContextVTable::add_runtime_error>;
    return true;
}

constexpr frame::Signature kListContextInit{"__init__"};
int list_context_init(PyObject* o);

// Exposes the three overridden slots as Python methods; the all-null entry ends the array.
PyMethodDef list_context_methods[] = {
    frame::table_method<kGetRuntimeErrors, &ctx::ContextVTable::get_runtime_errors>(),
    frame::table_method<kClearRuntimeErrors, &ctx::ContextVTable::clear_runtime_errors>(),
    frame::table_method<kAddRuntimeError, &ctx::ContextVTable::add_runtime_error>(),
    {nullptr, nullptr, 0, nullptr}};

// Its own field; the frame puts Context's before it.
const frame::Field kListContextFields[] = {{"_runtime", frame::Kind::List, offsetof(ListContextObject, _runtime)}};

// imported_base makes Context the base class, and prepare_vtable fills kListContextVTable for its
// instances.
frame::Class ListContextClass{
    .name = "ListContext",
    .size = sizeof(ListContextObject),
    .fields = kListContextFields,
    .imported_base = &ctx::Context,
    .vtable = &kListContextVTable,
    .prepare_vtable = prepare_list_context,
    .methods = list_context_methods,
    .init = frame::initializer<kListContextInit, list_context_init>,
};

// Context's initializer first, through super(), then this class's list.
int list_context_init(PyObject* o) {
    // Runs Context's initializer with no arguments first; if it fails, no list is created.
    if (!frame::init_super(&ListContextClass.type, o, nullptr, 0)) return -1;
    PyObject* list = PyList_New(0);
    if (!list) return -1;
    // assign_steal moves the new list's reference into the field.
    frame::assign_steal(reinterpret_cast<ListContextObject*>(o)->_runtime, list);
    return 0;
}

// ---------------------------------------------------------------- a C-level rule

// Refuses the empty text and None; `check` stays LexicalRule's.
constexpr frame::Signature kCheckText{"_check", {{"text"}}, nullptr, frame::exact(&PyBool_Type), frame::Returns::Truth};
// Gives 1 only for a str of at least one character. None, other types and the empty text all give
// 0, never a negative error value.
int nonempty_check_text(lex::LexicalRuleObject*, PyObject* text) {
    return int(PyUnicode_Check(text) && PyUnicode_GET_LENGTH(text) > 0);
}

struct NonEmptyRuleVTable {
    lex::LexicalRuleVTable base;
};
NonEmptyRuleVTable kNonEmptyRuleVTable;

bool prepare_nonempty_rule() {
    // Copies LexicalRule's bound table so check keeps its entry, then replaces only _check.
    kNonEmptyRuleVTable.base = *lex::LexicalRule.table<lex::LexicalRuleVTable>();
    kNonEmptyRuleVTable.base._check = frame::slot<kCheckText, nonempty_check_text, &lex::LexicalRuleVTable::_check>;
    return true;
}

PyMethodDef nonempty_methods[] = {frame::table_method<kCheckText, &lex::LexicalRuleVTable::_check>(), {nullptr, nullptr, 0, nullptr}};

// ---------------------------------------------------------------- module

#define FAST(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(f)), METH_FASTCALL
// context_call and the two rule calls are fastcall functions taking an argument array and a count;
// context_table_is_bound takes a single object.
PyMethodDef functions[] = {{"context_call", FAST(context_call), nullptr},
                           {"context_table_is_bound", context_table_is_bound, METH_O, nullptr},
                           {"rule_check", FAST(rule_check), nullptr},
                           {"rule_check_text", FAST(rule_check_text), nullptr},
                           {nullptr, nullptr, 0, nullptr}};
#undef FAST

bool top_level(frame::Module& m) { return PyModule_AddFunctions(m.module, functions) == 0; }

// Uses LexicalRule's object size because it adds no fields of its own.
frame::Class NonEmptyRuleClass{
    .name = "NonEmptyRule",
    .size = sizeof(lex::LexicalRuleObject),
    .imported_base = &lex::LexicalRule,
    .vtable = &kNonEmptyRuleVTable,
    .prepare_vtable = prepare_nonempty_rule,
    .methods = nonempty_methods,
};

// Builds both derived classes and imports the types classes plus Context and LexicalRule, whose
// types and tables the casts and copies above read.
frame::Module kModule{
    .name = "analysis_importer",
    .classes = {frame::class_step<ListContextClass>, frame::class_step<NonEmptyRuleClass>},
    .imported_classes = {ORVALT_TYPES_CLASSES, &ctx::Context, &lex::LexicalRule},
    .top_level = top_level,
};

}  // namespace

FRAME_MODULE(analysis_importer, kModule)
