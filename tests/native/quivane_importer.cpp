// Test-only importer of orvalt.regex.quivane: binds its published character sets and
// functions by signature text and its node classes by the declaration header, and calls the
// node method tables as the module's other half and other modules do.
#include "frame/frame.hpp"
#include "orvalt/regex/quivane.hpp"

namespace {

namespace q = orvalt::quivane;

constexpr const char* kQuivane = "orvalt.regex.quivane";
frame::FunctionImport<q::CharacterSetFunction> latin_letters_fn{kQuivane, "get_latin_letters"};
frame::FunctionImport<q::CharacterSetFunction> latin_punctuation_fn{kQuivane, "get_latin_punctuation"};
frame::VariableImport<PyObject*> printable_var{kQuivane, "PRINTABLE"};
frame::VariableImport<PyObject*> punctuation_var{kQuivane, "PUNCTUATION"};

// The two published sets themselves (not copies).
PyObject* character_sets(PyObject*, PyObject*) { return PyTuple_Pack(2, *printable_var, *punctuation_var); }
PyObject* latin_letters(PyObject*, PyObject*) { return latin_letters_fn(); }
PyObject* latin_punctuation(PyObject*, PyObject*) { return latin_punctuation_fn(); }

// Slot 1 of a node's own table, as a parent node calls it.
PyObject* node_automaton(PyObject*, PyObject* arg) {
    if (!frame::check_arg(arg, q::RegexAST.type, "node", false, false)) return nullptr;
    auto* node = reinterpret_cast<q::RegexASTObject*>(arg);
    return frame::vtable_of<q::RegexASTVTable>(arg)->_get_automaton(node);
}

// Slot 0, overrides honoured.
PyObject* node_children(PyObject*, PyObject* arg) {
    if (!frame::check_arg(arg, orvalt::types::AST.type, "node", false, false)) return nullptr;
    auto* node = reinterpret_cast<orvalt::types::ASTObject*>(arg);
    return node->vtab->children(node, false);
}

// Slot 2 of an explicit set.
PyObject* add_char(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2 || !frame::check_arg(args[0], q::CharSetExplicitAST.type, "node", false, false)) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "add_char(node, c)");
        return nullptr;
    }
    auto* node = reinterpret_cast<q::CharSetExplicitASTObject*>(args[0]);
    q::CharSetExplicitAST.table<q::CharSetExplicitASTVTable>()->_add_char(node, args[1]);
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

PyObject* header_sizes(PyObject*, PyObject*) {
    PyObject* sizes = PyDict_New();
    for (frame::ClassImport* c : {ORVALT_QUIVANE_NODE_CLASSES}) {
        frame::Ref n = frame::Ref::steal(PyLong_FromSsize_t(c->size));
        if (!n || PyDict_SetItemString(sizes, c->name, n.get()) < 0) {
            Py_DECREF(sizes);
            return nullptr;
        }
    }
    return sizes;
}

// Two C-level subclasses of CharAST with tables of their own: `EchoChar` keeps the module's
// slot 1, `DelegateChar` puts its own there, which calls the base's.
q::RegexASTVTable kEchoVTable, kDelegateVTable;
PyObject* delegate_automaton(q::RegexASTObject* self) {
    return q::CharAST.table<q::RegexASTVTable>()->_get_automaton(self);
}
bool prepare_echo() {
    kEchoVTable = *q::CharAST.table<q::RegexASTVTable>();
    return true;
}
bool prepare_delegate() {
    kDelegateVTable = *q::CharAST.table<q::RegexASTVTable>();
    kDelegateVTable._get_automaton = delegate_automaton;
    return true;
}
frame::Class EchoCharClass{.name = "EchoChar", .size = sizeof(q::CharASTObject), .imported_base = &q::CharAST,
                           .vtable = &kEchoVTable, .prepare_vtable = prepare_echo};
frame::Class DelegateCharClass{.name = "DelegateChar", .size = sizeof(q::CharASTObject),
                               .imported_base = &q::CharAST, .vtable = &kDelegateVTable,
                               .prepare_vtable = prepare_delegate};

PyMethodDef functions[] = {
    {"character_sets", character_sets, METH_NOARGS, nullptr},
    {"latin_letters", latin_letters, METH_NOARGS, nullptr},
    {"latin_punctuation", latin_punctuation, METH_NOARGS, nullptr},
    {"node_automaton", node_automaton, METH_O, nullptr},
    {"node_children", node_children, METH_O, nullptr},
    {"add_char", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(add_char)), METH_FASTCALL, nullptr},
    {"header_sizes", header_sizes, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

bool top_level(frame::Module& m) { return PyModule_AddFunctions(m.module, functions) == 0; }

frame::Module kModule{
    .name = "quivane_importer",
    .classes = {frame::class_step<EchoCharClass>, frame::class_step<DelegateCharClass>},
    .imported_classes = {ORVALT_TYPES_CLASSES, ORVALT_QUIVANE_NODE_CLASSES},
    .imported_functions = {&latin_letters_fn, &latin_punctuation_fn},
    .imported_variables = {&printable_var, &punctuation_var},
    .top_level = top_level,
};

}  // namespace

FRAME_MODULE(quivane_importer, kModule)
