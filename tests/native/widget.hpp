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

// A Widget with one field of its own; its saved state holds Widget's fields too.
struct GadgetObject {
    WidgetObject base;
    int32_t _extra;
};

int twice(int value);
PyObject* label_text();
extern PyObject* LABEL;
PyObject* describe(PyObject* value, int times);
