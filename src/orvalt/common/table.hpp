// orvalt.common.table as other modules see it: the layout of Table and its method table.
//
// A Table is a host-visible dict `entries` behind a small C-level interface; the automata
// keep their moves in one ((source name, symbol) -> destination name).
#pragma once
#include <Python.h>

#include "frame/capi.hpp"

namespace orvalt::table {

struct TableObject;
struct TableVTable {
    // 0: entries[key] as a new reference; null with KeyError when absent (or another error,
    // TypeError when `entries` is not a dict).
    PyObject* (*get)(TableObject* self, PyObject* key);
    // 1: entries[key] = value; 0, or -1 with an exception set.
    int (*set)(TableObject* self, PyObject* key, PyObject* value);
};
struct TableObject {
    PyObject_HEAD
    TableVTable* vtab;
    PyObject* entries;  // dict or None
};

inline constexpr const char* kModuleName = "orvalt.common.table";
inline frame::ClassImport Table{kModuleName, "Table", sizeof(TableObject), true};

#define ORVALT_TABLE_CLASSES &orvalt::table::Table

// A new, empty Table (as `Table()` makes it), or null with an exception set.
inline PyObject* make_table() { return PyObject_CallNoArgs(reinterpret_cast<PyObject*>(Table.type)); }
inline bool is_table(PyObject* o) { return PyObject_TypeCheck(o, Table.type); }
inline TableObject* as_table(PyObject* o) { return reinterpret_cast<TableObject*>(o); }

}  // namespace orvalt::table
