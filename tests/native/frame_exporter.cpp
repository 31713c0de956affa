// Test-only exporter: a class with a method table and two C-level functions.
#include "widget.hpp"

#include "frame/frame.hpp"

namespace {

using frame::Field;
using frame::Kind;

PyObject* py_items(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

PyObject* widget_items(WidgetObject* self, bool skip) {
    return frame::overridable(
        reinterpret_cast<PyObject*>(self), skip, FRAME_STR("items"), reinterpret_cast<void*>(py_items),
        frame::exact(&PyList_Type), [&] { return PyList_New(0); });
}

int widget_count(WidgetObject* self) { return self->_count; }

PyObject* py_items(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"items", {}, 0};
    if (!frame::parse(params, args, nargs, kwnames, nullptr)) return nullptr;
    return widget_items(reinterpret_cast<WidgetObject*>(self), true);
}

PyObject* make(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"make", {"count"}, 1};
    PyObject* a[1];
    int32_t count;
    if (!frame::parse(params, args, nargs, kwnames, a) || !frame::to_int32(a[0], count)) return nullptr;
    return PyLong_FromLong(count);
}

WidgetVTable kWidgetVTable = {widget_items, widget_count};

const Field kWidgetFields[] = {
    {"_items", Kind::List, offsetof(WidgetObject, _items)},
    {"_count", Kind::Int, offsetof(WidgetObject, _count)},
};

PyMethodDef widget_methods[] = {
    {"items", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(py_items)), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

frame::Class WidgetClass{
    .name = "Widget",
    .size = sizeof(WidgetObject),
    .fields = kWidgetFields,
    .vtable = &kWidgetVTable,
    .methods = widget_methods,
};

frame::Class PlainClass{.name = "Plain", .size = sizeof(PyObject)};

bool top_level(frame::Module&) {
    static const frame::FunctionDef make_def{
        "make", make, "Makes a count.", {{"count", "int"}, {"return", "int"}}};
    return frame::add_static_method(WidgetClass.pytype(), make_def, "frame_exporter");
}

frame::Module kModule{
    .name = "frame_exporter",
    .exports = {frame::export_function<twice>("_twice"), frame::export_function<describe>("_describe")},
    .classes = {frame::class_step<WidgetClass>, frame::class_step<PlainClass>},
    .top_level = top_level,
};

}  // namespace

int twice(int value) { return 2 * value; }
PyObject* describe(PyObject* value, int times) { return PyUnicode_FromFormat("%S*%d", value, times); }

FRAME_MODULE(frame_exporter, kModule)
