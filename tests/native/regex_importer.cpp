// Test-only importer of the regex front end: binds every entry orvalt.regex.quivane publishes
// by its signature text, as a consumer of the regex language does, and hands them to tests.
#include "frame/frame.hpp"
#include "orvalt/regex/quivane.hpp"

namespace {

namespace q = orvalt::quivane;

constexpr const char* kQuivane = "orvalt.regex.quivane";
frame::VariableImport<PyObject*> printable_var{kQuivane, "PRINTABLE"};
frame::VariableImport<PyObject*> punctuation_var{kQuivane, "PUNCTUATION"};
frame::FunctionImport<q::BuildParserFunction> build_quivane_fn{kQuivane, "_build_quivane"};

PyObject* build_quivane(PyObject*, PyObject*) { return reinterpret_cast<PyObject*>(build_quivane_fn()); }
PyObject* character_sets(PyObject*, PyObject*) { return PyTuple_Pack(2, *printable_var, *punctuation_var); }

PyMethodDef functions[] = {{"build_quivane", build_quivane, METH_NOARGS, nullptr},
                           {"character_sets", character_sets, METH_NOARGS, nullptr},
                           {nullptr, nullptr, 0, nullptr}};

bool top_level(frame::Module& m) { return PyModule_AddFunctions(m.module, functions) == 0; }

frame::Module kModule{
    .name = "regex_importer",
    .imported_classes = {ORVALT_TYPES_CLASSES, ORVALT_PARSER_CLASSES},
    .imported_functions = {&build_quivane_fn},
    .imported_variables = {&printable_var, &punctuation_var},
    .top_level = top_level,
};

}  // namespace

FRAME_MODULE(regex_importer, kModule)
