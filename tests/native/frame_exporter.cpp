// Test-only exporter: a class with a method table, a subclass that lists only its own
// fields, C-level functions and a C-level variable, and native code that throws C++
// exceptions through each kind of frame wrapper.
#include "widget.hpp"

#include <new>
#include <stdexcept>

#include "frame/frame.hpp"

namespace {

using frame::Field;
using frame::Kind;

// Declared ahead because own_items_of checks instances against its type before the definition.
extern frame::Class WidgetClass;

constexpr frame::Signature kItems{"items", {}, nullptr, frame::exact(&PyList_Type)};
// Widget's items slot returns a new empty list on every call rather than the _items field.
PyObject* own_items(WidgetObject*) { return PyList_New(0); }
constexpr auto widget_items = frame::slot<kItems, own_items, &WidgetVTable::items>;

// Second table entry: reads the _count field directly.
int widget_count(WidgetObject* self) { return self->_count; }

// Throws what its argument names: "memory", "length", "runtime", "other", or "pending" (a
// runtime_error while a host error is set); returns None for anything else.
PyObject* throw_named(PyObject* what) {
    // Tested first: it sets a KeyError and then throws, so the wrapper meets a C++ exception while
    // a host error is already pending.
    if (PyUnicode_EqualToUTF8(what, "pending")) {
        PyErr_SetString(PyExc_KeyError, "held");
        throw std::runtime_error("after an error");
    }
    if (PyUnicode_EqualToUTF8(what, "memory")) throw std::bad_alloc();
    if (PyUnicode_EqualToUTF8(what, "length")) throw std::length_error("vector");
    if (PyUnicode_EqualToUTF8(what, "runtime")) throw std::runtime_error("broken");
    // Throws a plain int, which is not derived from std::exception.
    if (PyUnicode_EqualToUTF8(what, "other")) throw 42;
    return frame::none();
}

constexpr frame::Signature kFail{"fail", {{"what"}}};
PyObject* gadget_fail(PyObject*, PyObject* what) { return throw_named(what); }

// Gadget(what): the initializer throws too.
int gadget_init(PyObject* self, PyObject* args, PyObject*) {
    // With exactly one argument, throw_named runs. If it returns None, the Ref drops it and _extra
    // becomes 7; if it throws, _extra is never set.
    if (PyTuple_GET_SIZE(args) == 1) {
        frame::Ref r = frame::Ref::steal(throw_named(PyTuple_GET_ITEM(args, 0)));
    }
    reinterpret_cast<GadgetObject*>(self)->_extra = 7;
    return 0;
}

constexpr frame::Signature kSetLabel{"set_label", {{"value"}}};
PyObject* set_label(PyObject* value) {
    // Replaces the module-level LABEL, which label_text and the exported variable read.
    frame::assign(LABEL, value);
    return frame::none();
}

// own_items(widget): gives the widget a new empty list of its own, untracked as a tree
// node's children are.
constexpr frame::Signature kOwnItems{"own_items", {{"widget"}}};
PyObject* own_items_of(PyObject* widget) {
    if (!frame::check_instance(widget, WidgetClass.pytype())) return nullptr;
    PyObject* list = PyList_New(0);
    if (!list) return nullptr;
    // The list passes through frame::own_list before assign_steal moves it into _items, replacing
    // the previous value.
    frame::assign_steal(reinterpret_cast<WidgetObject*>(widget)->_items, frame::own_list(list));
    return frame::none();
}

constexpr frame::Signature kMake{"make", {{"count"}}, "Makes a count."};
PyObject* make(int32_t count) { return PyLong_FromLong(count); }

// Gadget points at this same table, so both classes use these two entries.
WidgetVTable kWidgetVTable = {widget_items, widget_count};

const Field kWidgetFields[] = {
    {"_items", Kind::List, offsetof(WidgetObject, _items)},
    {"_count", Kind::Int, offsetof(WidgetObject, _count)},
};

PyMethodDef widget_methods[] = {frame::table_method<kItems, &WidgetVTable::items>(), frame::method_end()};

// Only Gadget's own field is listed; Widget's come from the base class.
const Field kGadgetFields[] = {{"_extra", Kind::Int, offsetof(GadgetObject, _extra)}};

// Fields the host reads and writes by name.
PyGetSetDef widget_getset[] = {frame::field_property(kWidgetFields[0]), {}};
// Exposes _extra by name with a docstring; widget_getset does the same for _items without one.
PyGetSetDef gadget_getset[] = {frame::field_property(kGadgetFields[0], "the extra count"), {}};

PyMethodDef gadget_methods[] = {frame::method<kFail, gadget_fail>(), frame::method_end()};

frame::Class WidgetClass{
    .name = "Widget",
    .size = sizeof(WidgetObject),
    .fields = kWidgetFields,
    .vtable = &kWidgetVTable,
    .methods = widget_methods,
    .getset = widget_getset,
};

frame::Class GadgetClass{
    .name = "Gadget",
    .size = sizeof(GadgetObject),
    .fields = kGadgetFields,
    .base = &WidgetClass,
    .vtable = &kWidgetVTable,
    .methods = gadget_methods,
    .getset = gadget_getset,
    .init = gadget_init,
};

// No fields and no table: the bare object size.
frame::Class PlainClass{.name = "Plain", .size = sizeof(PyObject)};

bool top_level(frame::Module& m) {
    // make is declared with int annotations for count and the return value.
    static const frame::FunctionDef make_def{
        kMake.name, frame::function_call<kMake, make>, kMake.doc, {{"count", "int"}, {"return", "int"}}, {}, &kMake};
    // throw_named serves directly as the body, so the static fail_static needs no self.
    static const frame::FunctionDef fail_def{"fail_static", frame::function_call<kFail, throw_named>, nullptr, {}, {},
                                             &kFail};
    static const frame::FunctionDef set_label_def = frame::function<kSetLabel, set_label>();
    static const frame::FunctionDef own_items_def = frame::function<kOwnItems, own_items_of>();
    // LABEL is set to ready before any method or function is added.
    frame::assign(LABEL, FRAME_STR("ready"));
    // The && chain stops at the first failed addition and returns false.
    return frame::add_static_method(WidgetClass.pytype(), make_def, "frame_exporter") &&
           frame::add_static_method(GadgetClass.pytype(), fail_def, "frame_exporter") &&
           m.set("set_label", frame::make_function(set_label_def, "frame_exporter", nullptr)) &&
           m.set("own_items", frame::make_function(own_items_def, "frame_exporter", nullptr));
}

// Exports two C-level functions with plain int arguments, one returning LABEL, and LABEL itself as
// a C-level variable.
frame::Module kModule{
    .name = "frame_exporter",
    .exports = {frame::export_function<twice>("_twice"), frame::export_function<describe>("_describe"),
                frame::export_function<label_text>("_label_text"), frame::export_variable<&LABEL>("LABEL")},
    .classes = {frame::class_step<WidgetClass>, frame::class_step<GadgetClass>, frame::class_step<PlainClass>},
    .top_level = top_level,
};

}  // namespace

// Starts as None; top_level replaces it when the module is built.
PyObject* LABEL = Py_None;

int twice(int value) { return 2 * value; }
PyObject* label_text() { return frame::new_ref(LABEL); }
// %S inserts str(value); for example, describe("ab", 3) gives ab*3.
PyObject* describe(PyObject* value, int times) { return PyUnicode_FromFormat("%S*%d", value, times); }

FRAME_MODULE(frame_exporter, kModule)
