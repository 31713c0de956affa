// orvalt.common.table: a dict of entries with a C-level face.
#include "orvalt/common/table.hpp"

#include "frame/frame.hpp"

namespace orvalt::table {
namespace {

using frame::Field;
using frame::Kind;

// Each entry ties the name `entries` to the object's `entries` pointer as a dict-typed field;
// table_getset below builds its property from this one entry.
const Field kTableFields[] = {
    {"entries", Kind::Dict, offsetof(TableObject, entries)},
};

// Hands back the stored pointer, borrowed, only when it is an exact dict. Anything else, None
// included, sets TypeError, so get and set never work on anything but a dict.
bool entries_of(TableObject* self, PyObject*& out) {
    out = self->entries;
    if (PyDict_CheckExact(out)) return true;
    frame::raise_expected("dict", out);
    return false;
}

PyObject* table_get(TableObject* self, PyObject* key) {
    PyObject* entries;
    if (!entries_of(self, entries)) return nullptr;
    // Held for the whole call: hashing or comparing the key may run host code that rebinds
    // `entries` and drops the last reference to this dict.
    frame::Ref keep = frame::Ref::borrow(entries);
    PyObject* value = nullptr;
    // PyDict_GetItemRef gives 1 with a new reference, 0 when the key is absent, or -1 with an
    // error set. Only the absent case needs the KeyError; `value` stays null in both failing
    // cases.
    if (PyDict_GetItemRef(entries, key, &value) == 0) PyErr_SetObject(PyExc_KeyError, key);
    return value;
}

int table_set(TableObject* self, PyObject* key, PyObject* value) {
    PyObject* entries;
    if (!entries_of(self, entries)) return -1;
    frame::Ref keep = frame::Ref::borrow(entries);
    return PyDict_SetItem(entries, key, value);
}

// The slot order follows TableVTable: get first, then set.
TableVTable kTableVTable = {table_get, table_set};

constexpr frame::Signature kTableInit{"__init__"};

int table_init(PyObject* o) {
    frame::Ref entries = frame::Ref::steal(PyDict_New());
    if (!entries) return -1;
    // Every new Table starts with its own empty dict.
    frame::assign(reinterpret_cast<TableObject*>(o)->entries, entries.get());
    return 0;
}

PyGetSetDef table_getset[] = {frame::field_property(kTableFields[0]), {}};

frame::Class TableClass{
    .name = "Table",
    .doc = "A table of entries: a dict behind a C-level interface",
    .size = sizeof(TableObject),
    .fields = kTableFields,
    .vtable = &kTableVTable,
    .getset = table_getset,
    .init = frame::initializer<kTableInit, table_init>,
    .binding = &Table,
};

frame::Module kModule{
    .name = "orvalt.common.table",
    .classes = {frame::class_step<TableClass>},
};

}  // namespace
}  // namespace orvalt::table

FRAME_MODULE(table, orvalt::table::kModule)
