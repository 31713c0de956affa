// Test-only importer of orvalt.grammar.grammar: binds its classes and C-level functions
// through the declaration header, reads grammar fields directly and calls the method
// tables, as the parser construction does.
#include "frame/frame.hpp"
#include "orvalt/common/types.hpp"
#include "orvalt/grammar/grammar.hpp"

namespace {

using frame::Ref;
namespace g = orvalt::grammar;

// Checks `o` against the given type, or against Grammar's bound type when none is given;
// attributed entry points pass AttributedGrammar's type instead.
bool grammar_arg(PyObject* o, PyTypeObject* type = nullptr) {
    return frame::check_arg(o, type ? type : g::Grammar.type, "g", false, false);
}
// Unchecked casts; the callers run grammar_arg first, which makes them valid.
g::GrammarObject* as_g(PyObject* o) { return reinterpret_cast<g::GrammarObject*>(o); }
g::AttributedGrammarObject* as_ag(PyObject* o) { return reinterpret_cast<g::AttributedGrammarObject*>(o); }
// The attributed object holds its table pointer in the embedded base, so that pointer is cast to
// the attributed table to reach the extra entries.
g::AttributedGrammarVTable* ag_table(PyObject* o) {
    return reinterpret_cast<g::AttributedGrammarVTable*>(as_ag(o)->base.vtab);
}

// A C-level method without a result reports through the pending exception.
PyObject* done() { return PyErr_Occurred() ? nullptr : frame::none(); }

PyObject* fields(PyObject*, PyObject* o) {
    if (!grammar_arg(o)) return nullptr;
    auto* gr = as_g(o);
    // Reads five fields straight from the struct; the "O" codes take new references, so the object
    // keeps its own.
    return Py_BuildValue("{sOsOsOsOsO}", "_start_symbol", gr->_start_symbol, "_end_symbol", gr->_end_symbol,
                         "_non_terminals", gr->_non_terminals, "_symbols", gr->_symbols, "_productions_by_symbol",
                         gr->_productions_by_symbol);
}

PyObject* native_id(PyObject*, PyObject* o) {
    if (!grammar_arg(o)) return nullptr;
    // Unlike the other calls, which use the instance's vtab, this one reaches _id through the
    // table held by the class import.
    return g::Grammar.table<g::GrammarVTable>()->_id(as_g(o));
}

PyObject* native_first(PyObject*, PyObject* const* a, Py_ssize_t n) {
    if (n != 2 || !grammar_arg(a[0])) return nullptr;
    return as_g(a[0])->vtab->first(as_g(a[0]), a[1], false);
}

PyObject* native_follow(PyObject*, PyObject* const* a, Py_ssize_t n) {
    if (n != 2 || !grammar_arg(a[0])) return nullptr;
    return as_g(a[0])->vtab->follow(as_g(a[0]), a[1], false);
}

PyObject* native_derives(PyObject*, PyObject* const* a, Py_ssize_t n) {
    if (n != 2 || !grammar_arg(a[0])) return nullptr;
    // Negative means an exception is pending; 0 and 1 become False and True.
    int r = as_g(a[0])->vtab->_derives_in_epsilon(as_g(a[0]), a[1]);
    return r < 0 ? nullptr : frame::boolean(r);
}

PyObject* native_add_production(PyObject*, PyObject* const* a, Py_ssize_t n) {
    if (n != 3 || !grammar_arg(a[0])) return nullptr;
    // This method returns nothing, so done() reports its outcome from the pending exception.
    as_g(a[0])->vtab->_add_production(as_g(a[0]), a[1], a[2]);
    return done();
}

PyObject* native_add_attributed(PyObject*, PyObject* const* a, Py_ssize_t n) {
    if (n != 4 || !grammar_arg(a[0], g::AttributedGrammar.type)) return nullptr;
    ag_table(a[0])->_add_attributed_production(as_ag(a[0]), a[1], a[2], a[3]);
    return done();
}

PyObject* native_get_reductor(PyObject*, PyObject* const* a, Py_ssize_t n) {
    if (n != 2 || !grammar_arg(a[0], g::AttributedGrammar.type)) return nullptr;
    return ag_table(a[0])->get_reductor(as_ag(a[0]), a[1], false);
}

PyObject* native_set_add(PyObject*, PyObject* const* a, Py_ssize_t n) {
    if (n != 2 || !frame::check_arg(a[0], g::ProductionsSet.type, "ps", false, false)) return nullptr;
    auto* ps = reinterpret_cast<g::ProductionsSetObject*>(a[0]);
    ps->vtab->_add_production(ps, a[1]);
    return done();
}

PyObject* native_set_add_attributed(PyObject*, PyObject* const* a, Py_ssize_t n) {
    if (n != 3 || !frame::check_arg(a[0], g::AttributedProductionsSet.type, "ps", false, false)) return nullptr;
    auto* ps = reinterpret_cast<g::AttributedProductionsSetObject*>(a[0]);
    // Same route as ag_table: the embedded base's vtab pointer is cast to the attributed
    // productions-set table.
    reinterpret_cast<g::AttributedProductionsSetVTable*>(ps->base.vtab)->_add_attributed_production(ps, a[1], a[2]);
    return done();
}

PyObject* augment(PyObject*, PyObject* o) {
    if (!grammar_arg(o)) return nullptr;
    return g::augment_grammar(as_g(o));
}

PyObject* reverse(PyObject*, PyObject* o) {
    if (!grammar_arg(o)) return nullptr;
    return g::reverse_grammar(as_g(o));
}

PyObject* regular(PyObject*, PyObject* o) {
    if (!grammar_arg(o)) return nullptr;
    // The right-regular check runs only if the left one did not fail; the result is (left, right)
    // as integers.
    int32_t left = g::is_left_regular(as_g(o));
    if (left < 0) return nullptr;
    int32_t right = g::is_right_regular(as_g(o));
    if (right < 0) return nullptr;
    return Py_BuildValue("(ii)", left, right);
}

PyObject* make(PyObject*, PyObject* const* a, Py_ssize_t n) {
    if (n != 2) return nullptr;
    // No type check: both arguments go straight to make_production.
    return g::make_production(a[0], a[1]);
}

PyObject* production_fields(PyObject*, PyObject* o) {
    if (!g::is_production(o)) return nullptr;
    auto p = g::as_production(o);
    // The head, production and id are returned as objects, and the cached hash as an int.
    return Py_BuildValue("(OOOi)", p->_head, p->_production, p->_id, p->_hash);
}

// Expands to two initialisers, filling both the function and flags slots of a row, so each row
// that uses it lists only name, FAST(...) and doc.
#define FAST(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(f)), METH_FASTCALL
PyMethodDef functions[] = {
    {"fields", fields, METH_O, nullptr},
    {"native_id", native_id, METH_O, nullptr},
    {"native_first", FAST(native_first), nullptr},
    {"native_follow", FAST(native_follow), nullptr},
    {"native_derives", FAST(native_derives), nullptr},
    {"native_add_production", FAST(native_add_production), nullptr},
    {"native_add_attributed", FAST(native_add_attributed), nullptr},
    {"native_get_reductor", FAST(native_get_reductor), nullptr},
    {"native_set_add", FAST(native_set_add), nullptr},
    {"native_set_add_attributed", FAST(native_set_add_attributed), nullptr},
    {"augment", augment, METH_O, nullptr},
    {"reverse", reverse, METH_O, nullptr},
    {"regular", regular, METH_O, nullptr},
    {"make", FAST(make), nullptr},
    {"production_fields", production_fields, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr}};

// True only if every function in the table was added to the module.
bool top_level(frame::Module& m) { return PyModule_AddFunctions(m.module, functions) == 0; }

frame::Module kModule{
    .name = "grammar_client",
    .imported_classes = {ORVALT_TYPES_CLASSES, ORVALT_GRAMMAR_CLASSES},
    .imported_functions = {&g::is_left_regular, &g::is_right_regular, &g::augment_grammar, &g::reverse_grammar},
    .top_level = top_level,
};

}  // namespace

FRAME_MODULE(grammar_client, kModule)
