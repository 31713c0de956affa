// Test-only importer of orvalt.common.types: binds the ten classes by the declaration
// header and calls the method tables as the other modules do.
#include "frame/frame.hpp"
#include "orvalt/common/types.hpp"

namespace {

namespace t = orvalt::types;

// children() through the node's own table, dispatch not skipped.
PyObject* native_children(PyObject*, PyObject* arg) {
    if (!frame::check_arg(arg, t::AST.type, "node", false, false)) return nullptr;
    auto* node = reinterpret_cast<t::ASTObject*>(arg);
    return node->vtab->children(node, false);
}

t::ASTListViewObject* view_arg(PyObject* arg) {
    if (!frame::check_arg(arg, t::ASTListView.type, "view", false, false)) return nullptr;
    return reinterpret_cast<t::ASTListViewObject*>(arg);
}

PyObject* view_get(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    static constexpr frame::Signature kViewGet{"view_get", {{"view"}, {"index"}}};
    PyObject* a[2];
    int32_t index;
    t::ASTListViewObject* v;
    if (!frame::parse(kViewGet, args, nargs, nullptr, a) || !(v = view_arg(a[0])) || !frame::to_int32(a[1], index))
        return nullptr;
    return t::ASTListView.table<t::ASTListViewVTable>()->_get(v, index);
}

PyObject* view_len(PyObject*, PyObject* arg) {
    t::ASTListViewObject* v = view_arg(arg);
    return v ? PyLong_FromLong(v->vtab->_len(v)) : nullptr;
}

// Stores any object as a view's list, as a careless filler writing the field directly might.
PyObject* poke_view_data(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    t::ASTListViewObject* v;
    if (nargs != 2 || !(v = view_arg(args[0]))) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "poke_view_data(view, data)");
        return nullptr;
    }
    frame::assign(v->_data, args[1]);
    Py_RETURN_NONE;
}

// The instance sizes this module was built against, to compare with the classes'.
PyObject* header_sizes(PyObject*, PyObject*) {
    return Py_BuildValue("{snsnsnsnsnsnsnsnsnsn}", "Symbol", t::Symbol.size, "AST", t::AST.size, "Error",
                         t::Error.size, "LexicalError", t::LexicalError.size, "SyntaxError", t::SyntaxError.size,
                         "SemanticError", t::SemanticError.size, "RuntimeError", t::RuntimeError.size, "ErrorAST",
                         t::ErrorAST.size, "ASTListView", t::ASTListView.size, "Token", t::Token.size);
}

PyMethodDef functions[] = {
    {"native_children", native_children, METH_O, nullptr},
    {"view_get", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(view_get)), METH_FASTCALL, nullptr},
    {"view_len", view_len, METH_O, nullptr},
    {"poke_view_data", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(poke_view_data)), METH_FASTCALL,
     nullptr},
    {"header_sizes", header_sizes, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

bool top_level(frame::Module& m) { return PyModule_AddFunctions(m.module, functions) == 0; }

frame::Module kModule{
    .name = "types_probe",
    .imported_classes = {ORVALT_TYPES_CLASSES},
    .top_level = top_level,
};

}  // namespace

FRAME_MODULE(types_probe, kModule)
