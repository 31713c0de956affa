// Test-only importer of the regex front end: binds every entry orvalt.regex.quivane publishes
// by its signature text, as a consumer of the regex language does, and hands them to tests.
#include "frame/frame.hpp"
#include "orvalt/regex/engine.hpp"
#include "orvalt/regex/quivane.hpp"

namespace {

namespace q = orvalt::quivane;

// The module name shared by every import below. Each entry is looked up in that module by the name
// given beside it.
constexpr const char* kQuivane = "orvalt.regex.quivane";
frame::VariableImport<PyObject*> printable_var{kQuivane, "PRINTABLE"};
frame::VariableImport<PyObject*> punctuation_var{kQuivane, "PUNCTUATION"};
// This import is typed inline as a no-argument function returning a new object, while the others
// use the signature aliases from the quivane header.
frame::FunctionImport<PyObject*()> walker_fn{kQuivane, "_get_regex_ast_walker"};
frame::FunctionImport<q::CharacterSetFunction> latin_letters_fn{kQuivane, "get_latin_letters"};
frame::FunctionImport<q::CharacterSetFunction> latin_punctuation_fn{kQuivane, "get_latin_punctuation"};
// The builders are typed by header aliases whose return types are object pointers, which is why
// the wrappers below cast their results back to PyObject*.
frame::FunctionImport<q::BuildLexerFunction> build_regex_lexer_fn{kQuivane, "_build_regex_lexer"};
frame::FunctionImport<q::BuildParserFunction> build_quivane_fn{kQuivane, "_build_quivane"};

// A NULL from a failed build passes through unchanged as the Python error.
PyObject* build_quivane(PyObject*, PyObject*) { return reinterpret_cast<PyObject*>(build_quivane_fn()); }
PyObject* build_regex_lexer(PyObject*, PyObject*) { return reinterpret_cast<PyObject*>(build_regex_lexer_fn()); }
// text is handed to engine::parse unchecked. engine::parse is itself an import listed in kModule's
// imported_functions beside the quivane ones.
PyObject* parse(PyObject*, PyObject* text) { return reinterpret_cast<PyObject*>(orvalt::engine::parse(text)); }
PyObject* regex_ast_walker(PyObject*, PyObject*) { return walker_fn(); }
PyObject* latin_letters(PyObject*, PyObject*) { return latin_letters_fn(); }
PyObject* latin_punctuation(PyObject*, PyObject*) { return latin_punctuation_fn(); }
// PyTuple_Pack takes a new reference to each bound value, so the tuple holds the published set
// objects themselves rather than copies.
PyObject* character_sets(PyObject*, PyObject*) { return PyTuple_Pack(2, *printable_var, *punctuation_var); }

// Every entry but parse takes no arguments; parse takes exactly one, the text.
PyMethodDef functions[] = {{"build_quivane", build_quivane, METH_NOARGS, nullptr},
                           {"character_sets", character_sets, METH_NOARGS, nullptr},
                           {"build_regex_lexer", build_regex_lexer, METH_NOARGS, nullptr},
                           {"parse", parse, METH_O, nullptr},
                           {"regex_ast_walker", regex_ast_walker, METH_NOARGS, nullptr},
                           {"latin_letters", latin_letters, METH_NOARGS, nullptr},
                           {"latin_punctuation", latin_punctuation, METH_NOARGS, nullptr},
                           {nullptr, nullptr, 0, nullptr}};

bool top_level(frame::Module& m) { return PyModule_AddFunctions(m.module, functions) == 0; }

// The function and variable imports used above all appear here, with engine::parse listed beside
// those declared in this file.
frame::Module kModule{
    .name = "regex_importer",
    .imported_classes = {ORVALT_TYPES_CLASSES, ORVALT_AUTOMATON_CLASSES, ORVALT_PARSER_CLASSES, ORVALT_LUMBREL_CLASSES},
    .imported_functions = {&walker_fn, &latin_letters_fn, &latin_punctuation_fn, &build_regex_lexer_fn,
                           &build_quivane_fn, &orvalt::engine::parse},
    .imported_variables = {&printable_var, &punctuation_var},
    .top_level = top_level,
};

}  // namespace

FRAME_MODULE(regex_importer, kModule)
