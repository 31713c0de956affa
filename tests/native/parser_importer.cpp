// Test-only importer of orvalt.parser.parser: binds its classes through the declaration
// header, as the parser construction does, and calls the method tables natively.
#include "frame/frame.hpp"
#include "orvalt/parser/parser.hpp"

namespace {

using orvalt::parser::BottomUpParser;
using orvalt::parser::BottomUpParserObject;
using orvalt::parser::BottomUpParserVTable;

// Returns the argument viewed as a BottomUpParserObject only after frame::check_arg has accepted
// it as a BottomUpParser. Otherwise it returns nullptr, so each function below can return at once,
// and the cast is only sound after that check.
BottomUpParserObject* parser_arg(PyObject* o) {
    if (!frame::check_arg(o, BottomUpParser.type, "parser", false, false)) return nullptr;
    return reinterpret_cast<BottomUpParserObject*>(o);
}

// add_reductor(parser, production, reductor): slot 5 of the class's published table.
PyObject* add_reductor(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    // PyErr_Format always returns NULL, so returning its result both raises the TypeError and
    // reports failure to Python.
    if (nargs != 3) return PyErr_Format(PyExc_TypeError, "add_reductor(parser, production, reductor)");
    BottomUpParserObject* p = parser_arg(args[0]);
    if (!p) return nullptr;
    // This call uses BottomUpParser's published table rather than p's own, so a subclass's slot 5
    // is not reached. No result of the slot is read; the next line turns any exception it raised
    // into a NULL return.
    BottomUpParser.table<BottomUpParserVTable>()->_add_reductor(p, args[1], args[2]);
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

// parse(parser, tokens): slot 0 through the instance's own table, honouring overrides.
PyObject* parse(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2) return PyErr_Format(PyExc_TypeError, "parse(parser, tokens)");
    BottomUpParserObject* p = parser_arg(args[0]);
    if (!p) return nullptr;
    // The parser is passed as its embedded base object because slot 0 lives in the base part of
    // the table. The result, or NULL, goes straight back to Python.
    return p->base.vtab->parse(&p->base, args[1], false);
}

// expected(parser, state) and get_reductor(parser, production): slots 3 and 4.
PyObject* expected(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2) return PyErr_Format(PyExc_TypeError, "expected(parser, state)");
    BottomUpParserObject* p = parser_arg(args[0]);
    if (!p) return nullptr;
    // Casting the instance's own table pointer to BottomUpParserVTable reaches the parser-level
    // slots of the object's actual class, so a subclass's table is used here, unlike add_reductor.
    return reinterpret_cast<BottomUpParserVTable*>(p->base.vtab)->_expected(p, args[1]);
}

PyObject* get_reductor(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2) return PyErr_Format(PyExc_TypeError, "get_reductor(parser, production)");
    BottomUpParserObject* p = parser_arg(args[0]);
    if (!p) return nullptr;
    return reinterpret_cast<BottomUpParserVTable*>(p->base.vtab)->_get_reductor(p, args[1]);
}

// Each entry is METH_FASTCALL without METH_KEYWORDS, so CPython passes the positional arguments as
// an array with their count and rejects keyword arguments before these functions run.
PyMethodDef functions[] = {
    {"add_reductor", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(add_reductor)), METH_FASTCALL, nullptr},
    {"parse", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(parse)), METH_FASTCALL, nullptr},
    {"expected", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(expected)), METH_FASTCALL, nullptr},
    {"get_reductor", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(get_reductor)), METH_FASTCALL, nullptr},
    {nullptr, nullptr, 0, nullptr}};

// A failed PyModule_AddFunctions leaves an exception set and returns nonzero, which becomes false
// here.
bool top_level(frame::Module& m) { return PyModule_AddFunctions(m.module, functions) == 0; }

// The module defines no classes of its own. BottomUpParser.type and its tables used above come
// from the classes listed in imported_classes.
frame::Module kModule{
    .name = "parser_importer",
    .imported_classes = {ORVALT_TYPES_CLASSES, ORVALT_PARSER_CLASSES},
    .top_level = top_level,
};

}  // namespace

FRAME_MODULE(parser_importer, kModule)
