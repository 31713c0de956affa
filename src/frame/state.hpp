// Instance fields described once per class: the descriptor drives allocation, release,
// cycle collection and the saved state (`__reduce__`, `__setstate__`, the restore function).
//
//   const frame::Field kSymbolFields[] = {
//       {"_hash", Kind::Int, offsetof(SymbolObject, _hash)},
//       {"_symbol", Kind::Str, offsetof(SymbolObject, _symbol)},           // str or None
//       {"_head", Kind::Class, offsetof(ItemObject, _head), &types::Symbol.type},
//   };
//
// Object fields are never null: None when empty. A restore checks each value by its kind.
#pragma once
#include <Python.h>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace frame {

enum class Kind : uint8_t {
    Int,    // int32_t
    Bool,   // bool
    Str,    // PyObject*: exactly str, or None
    List,   // exactly list, or None
    Set,    // exactly set, or None
    Dict,   // exactly dict, or None
    Class,  // an instance of `cls` (or a subclass), or None
    Any,    // any object
};

struct Field {
    const char* name;
    Kind kind;
    Py_ssize_t offset;
    PyTypeObject* const* cls = nullptr;  // for Kind::Class: where the bound class will be
    // A further test of a restored value, after the one of its kind (null: none); for an int
    // or a flag it sees the value before conversion.
    bool (*accept)(const Field& f, PyObject* value) = nullptr;
    // Told after a value was stored through the property or a restore (null: no one is).
    void (*written)(PyObject* self) = nullptr;

    bool is_object() const { return kind != Kind::Int && kind != Kind::Bool; }
    PyObject*& object(PyObject* self) const {
        return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + offset);
    }
    int32_t& int32(PyObject* self) const { return *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(self) + offset); }
    bool& flag(PyObject* self) const { return *reinterpret_cast<bool*>(reinterpret_cast<char*>(self) + offset); }
};

// A list field's value that its instance alone holds and that the collector does not track
// (`own_list`): the instance's traversal visits the items in the list's place, so a node and its
// children's list cost the collector one object. A list anything else holds, or one tracked,
// is visited as itself, so an item is never counted twice; the saved state and the field's
// property track a list again before they hand it out (`shared_field_value`).
inline bool owned_list(PyObject* v) {
    return v && PyList_CheckExact(v) && Py_REFCNT(v) == 1 && !PyObject_GC_IsTracked(v);
}

// Makes `list` (new, exact, to be stored in a Kind::List field of one instance and handed to no
// one else) owned by that instance; returns it.
inline PyObject* own_list(PyObject* list) {
    PyObject_GC_UnTrack(list);
    return list;
}

// A field's object made fit to hand out: a list the instance owned is tracked again, shared
// from now on and collected as itself.
inline PyObject* shared_field_value(const Field& f, PyObject* v) {
    if (f.kind == Kind::List && v && PyList_CheckExact(v) && !PyObject_GC_IsTracked(v)) PyObject_GC_Track(v);
    return v;
}

// For `Field::accept`: a field that a restore must not leave None ("Expected %s, got NoneType"
// for a builtin kind, "Cannot convert NoneType to %.200s" for a class).
bool refuse_none(const Field& f, PyObject* value);

// The saved-state layout of one class: its fields sorted by name and the checksums of
// the name list, computed when the module loads.
struct SavedState {
    std::vector<const Field*> sorted;
    long sha256 = 0, sha1 = 0, md5 = 0;
    std::string names;  // "_hash, _is_epsilon, ..." for the mismatch message

    bool compute(std::span<const Field> fields);

    PyObject* reduce(PyObject* self, PyObject* module_dict, const char* restore_name) const;
    // Applies a state tuple to `self`; the first failure stops, earlier fields stay stored.
    bool apply(PyObject* self, PyObject* state) const;
    // The module-level restore function: (class, checksum, state) -> new object.
    PyObject* restore(PyTypeObject* own, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) const;
};

}  // namespace frame
