// Test-only importer of orvalt.parser.tarnwick: binds `_build_fennock_from_attributed` at
// load through the declaration header, as a grammar-building module does, and the six
// plain-table functions, so the tests can hand them tables the construction did not make.
#include "frame/frame.hpp"
#include "orvalt/parser/tarnwick.hpp"

namespace {

namespace t = orvalt::tarnwick;

using PlainFn = decltype(t::_plain_goto_table_slr);
frame::FunctionImport<PlainFn> plain_goto_slr{t::kModuleName, "_plain_goto_table_slr"};
frame::FunctionImport<PlainFn> plain_goto_lr1{t::kModuleName, "_plain_goto_table_lr1"};
frame::FunctionImport<PlainFn> plain_goto_lalr{t::kModuleName, "_plain_goto_table_lalr"};
frame::FunctionImport<PlainFn> plain_action_slr{t::kModuleName, "_plain_action_table_slr"};
frame::FunctionImport<PlainFn> plain_action_lr1{t::kModuleName, "_plain_action_table_lr1"};
frame::FunctionImport<PlainFn> plain_action_lalr{t::kModuleName, "_plain_action_table_lalr"};

// build_fennock(ag): the LALR(1) parser of an attributed grammar, reductors registered.
PyObject* build_fennock(PyObject*, PyObject* g) {
    if (!frame::check_arg(g, orvalt::grammar::AttributedGrammar.type, "g", false, false)) return nullptr;
    return reinterpret_cast<PyObject*>(
        t::build_fennock_from_attributed(reinterpret_cast<orvalt::grammar::AttributedGrammarObject*>(g)));
}

// plain(kind, method, table): kind "goto" or "action", method "slr", "lr1" or "lalr".
PyObject* plain(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 3) return PyErr_Format(PyExc_TypeError, "plain(kind, method, table)");
    static frame::FunctionImport<PlainFn>* const fns[2][3] = {
        {&plain_goto_slr, &plain_goto_lr1, &plain_goto_lalr},
        {&plain_action_slr, &plain_action_lr1, &plain_action_lalr}};
    const char* kinds[] = {"goto", "action"};
    const char* methods[] = {"slr", "lr1", "lalr"};
    for (int k = 0; k < 2; ++k)
        for (int m = 0; m < 3; ++m)
            if (PyUnicode_CompareWithASCIIString(args[0], kinds[k]) == 0 &&
                PyUnicode_CompareWithASCIIString(args[1], methods[m]) == 0)
                return (*fns[k][m])(args[2]);
    return PyErr_Format(PyExc_ValueError, "no plain table %R for %R", args[0], args[1]);
}

PyMethodDef functions[] = {
    {"build_fennock", build_fennock, METH_O, nullptr},
    {"plain", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(plain)), METH_FASTCALL, nullptr},
    {nullptr, nullptr, 0, nullptr}};

bool top_level(frame::Module& m) { return PyModule_AddFunctions(m.module, functions) == 0; }

frame::Module kModule{
    .name = "tarnwick_importer",
    .imported_classes = {ORVALT_TYPES_CLASSES, ORVALT_GRAMMAR_CLASSES},
    .imported_functions = {&t::build_fennock_from_attributed, &plain_goto_slr, &plain_goto_lr1, &plain_goto_lalr,
                           &plain_action_slr, &plain_action_lr1, &plain_action_lalr},
    .top_level = top_level,
};

}  // namespace

FRAME_MODULE(tarnwick_importer, kModule)
