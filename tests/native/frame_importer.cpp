// Test-only importer: binds the exporter's class and functions at load, and can be told
// to fail its initialisation (through the plain module frame_control).
#include "widget.hpp"

#include "frame/frame.hpp"

namespace {

frame::ClassImport Widget{"frame_exporter", "Widget", sizeof(WidgetObject), true};
frame::FunctionImport<decltype(twice)> Twice{"frame_exporter", "_twice"};
frame::FunctionImport<decltype(describe)> Describe{"frame_exporter", "_describe"};
frame::FunctionImport<decltype(label_text)> LabelText{"frame_exporter", "_label_text"};
frame::VariableImport<PyObject*> Label{"frame_exporter", "LABEL"};

// The exporter's variable as this module sees it, and through the exporter's function.
PyObject* read_label(PyObject*, PyObject*) {
    frame::Ref via_function = frame::Ref::steal(LabelText());
    if (!via_function) return nullptr;
    return PyTuple_Pack(2, *Label, via_function.get());
}

PyObject* call_twice(PyObject*, PyObject* arg) {
    int32_t v;
    if (!frame::to_int32(arg, v)) return nullptr;
    return PyLong_FromLong(Twice(v));
}

// Calls `items` and `count` through the instance's method table, as native callers do.
PyObject* native_items(PyObject*, PyObject* arg) {
    if (!frame::check_arg(arg, Widget.type, "widget", false, false)) return nullptr;
    auto* w = reinterpret_cast<WidgetObject*>(arg);
    return w->vtab->items(w, false);
}

PyObject* native_count(PyObject*, PyObject* arg) {
    if (!frame::check_arg(arg, Widget.type, "widget", false, false)) return nullptr;
    auto* w = reinterpret_cast<WidgetObject*>(arg);
    return PyLong_FromLong(Widget.table<WidgetVTable>()->count(w));
}

PyMethodDef functions[] = {
    {"call_twice", call_twice, METH_O, nullptr},
    {"native_items", native_items, METH_O, nullptr},
    {"native_count", native_count, METH_O, nullptr},
    {"read_label", read_label, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

bool top_level(frame::Module& m) {
    frame::Ref control = frame::Ref::steal(PyImport_ImportModule("frame_control"));
    if (!control) return false;
    frame::Ref fail = frame::Ref::steal(PyObject_GetAttrString(control.get(), "fail"));
    if (!fail) return false;
    if (PyObject_IsTrue(fail.get())) {
        PyErr_SetString(PyExc_RuntimeError, "asked to fail");
        return false;
    }
    if (PyModule_AddFunctions(m.module, functions) < 0) return false;
    return m.set("loads", PyLong_FromLong(0));
}

frame::Module kModule{
    .name = "frame_importer",
    .imported_classes = {&Widget},
    .imported_functions = {&Twice, &Describe, &LabelText},
    .imported_variables = {&Label},
    .top_level = top_level,
};

}  // namespace

FRAME_MODULE(frame_importer, kModule)
