// The host's set objects from the inside: their table, its counts and the dummy entry. Every
// read and write of a set's internals is here, checked against the interpreter version below
// (and, once a process, by mirror_agrees() in engine.cpp). Built for another version,
// `kLayoutChecked` is false and the engine declines every build before it touches a set.
#pragma once
#include <Python.h>

#include <cstddef>

namespace orvalt::lalr::host_set {

inline constexpr bool kLayoutChecked = PY_VERSION_HEX >= 0x030E0000 && PY_VERSION_HEX < 0x030F0000;

inline PySetObject* of(PyObject* set) { return reinterpret_cast<PySetObject*>(set); }

struct Counts {
    size_t mask, fill, used;
};
inline Counts counts(PyObject* set) { return {size_t(of(set)->mask), size_t(of(set)->fill), size_t(of(set)->used)}; }

// fn(key, hash) for every slot of the table in order: a free slot has no key, a dummy the
// hash -1. No host code runs meanwhile.
template <typename Fn>
void each_slot(PyObject* set, Fn&& fn) {
    const setentry* t = of(set)->table;
    for (Py_ssize_t i = 0; i <= of(set)->mask; ++i) fn(t[i].key, t[i].hash);
}

// fn(key) for the members in iteration order.
template <typename Fn>
void each_member(PyObject* set, Fn&& fn) {
    each_slot(set, [&](PyObject* k, Py_hash_t h) {
        if (k && h != -1) fn(k);
    });
}

// Gives the empty set `set` a table of `size` entries, entry(i) the i-th (its key's reference
// is the set's), with these counts. The table is not cleared first: every entry is written.
// False, with MemoryError set, on failure.
template <typename Entry>
bool write(PyObject* set, size_t size, size_t fill, size_t used, Entry&& entry) {
    PySetObject* so = of(set);
    setentry* t = so->smalltable;
    if (size > PySet_MINSIZE) {
        t = static_cast<setentry*>(PyMem_Malloc(size * sizeof(setentry)));
        if (!t) {
            PyErr_NoMemory();
            return false;
        }
    }
    for (size_t i = 0; i < size; ++i) t[i] = entry(i);
    so->table = t;
    so->mask = Py_ssize_t(size - 1);
    so->fill = Py_ssize_t(fill);
    so->used = Py_ssize_t(used);
    so->finger = 0;
    return true;
}

// The host's dummy entry (borrowed: it lives as long as the interpreter), found in a set
// that had a member discarded; nullptr with an exception set on failure.
inline PyObject* dummy() {
    PyObject* probe = PySet_New(nullptr);
    PyObject* key = PyLong_FromLong(12345);
    PyObject* found = nullptr;
    if (probe && key && PySet_Add(probe, key) == 0 && PySet_Discard(probe, key) >= 0) {
        each_slot(probe, [&](PyObject* k, Py_hash_t h) {
            if (k && h == -1) found = k;
        });
        if (!found) PyErr_SetString(PyExc_RuntimeError, "set without a dummy entry");
    }
    Py_XDECREF(key);
    Py_XDECREF(probe);
    return found;
}

}  // namespace orvalt::lalr::host_set
