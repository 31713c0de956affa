// Declarations shared by the test-only exporter and importer.
#pragma once
#include <Python.h>

#include "frame/capi.hpp"

struct WidgetObject;
struct WidgetVTable {
    PyObject* (*items)(WidgetObject* self, bool skip_dispatch);
    int (*count)(WidgetObject* self);
};
struct WidgetObject {
    PyObject_HEAD
    WidgetVTable* vtab;
    PyObject* _items;  // list or None
    int32_t _count;
};

int twice(int value);
PyObject* describe(PyObject* value, int times);
