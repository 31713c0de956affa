// The interpreter's private layouts and functions, read here and nowhere else: a set's table
// (where its members sit, in iteration order) and the lookup of a name along a type's MRO
// through the type's own cache.
//
// They are taken only on the road `usable()` chooses: built for an interpreter these layouts
// were checked on (3.14 with the GIL), running on that version, not switched off by
// ORVALT_PUBLIC_API=1 in the environment, and once a self-test has found the layouts to
// behave as assumed. The road is chosen once per module, at its load, and never changes.
// Off it, callers take a road of public calls (or, where none is cheap, do without a cache);
// the set-table functions below must then not be called.
#pragma once
#include <Python.h>

#include <cstddef>

#include "ref.hpp"

#if PY_VERSION_HEX >= 0x030E0000 && PY_VERSION_HEX < 0x030F0000 && !defined(Py_GIL_DISABLED)
#define FRAME_INTERNALS_CHECKED 1
#else
#define FRAME_INTERNALS_CHECKED 0
#endif

namespace frame::internals {

namespace detail {
// -1 until chosen, then 1 for the private road, 0 for the public one.
inline signed char road = -1;
bool choose_road();
}  // namespace detail

// Whether the private layouts may be read. The first call chooses (see above).
inline bool usable() { return detail::road > 0 || (detail::road < 0 && detail::choose_road()); }

// Why the public road was chosen (null on the private road): shown at a module's load when a
// self-test failed, and to the tests.
const char* public_road_reason();

// Whether the public road was chosen for a reason that deserves a warning (a self-test that
// failed on a version these layouts were checked on).
bool self_test_failed();

#if FRAME_INTERNALS_CHECKED
using SetEntry = setentry;
#else
struct SetEntry {
    PyObject* key;
    Py_hash_t hash;
};
#endif

// A set's (or frozenset's) table as it stands, valid until host code runs: entries[0..mask],
// an unused slot without a key, a removed one (the host's dummy as its key) with hash -1.
// `fill` counts the slots with a key, `used` the members.
struct SetTable {
    const SetEntry* entries;
    size_t mask, fill, used;
};

inline SetTable set_table(PyObject* set) {
#if FRAME_INTERNALS_CHECKED
    auto* s = reinterpret_cast<PySetObject*>(set);
    return {s->table, size_t(s->mask), size_t(s->fill), size_t(s->used)};
#else
    (void)set;
    return {nullptr, 0, 0, 0};
#endif
}

// Asks the processor to fetch what `set_table` reads of `set` and the entry of its slot `i`,
// where it would be while the set keeps its table in place (a hint only: nothing is read).
inline void prefetch_set_slot(PyObject* set, size_t i) {
#if FRAME_INTERNALS_CHECKED
    auto* s = reinterpret_cast<PySetObject*>(set);
    __builtin_prefetch(&s->table);
    if (i < PySet_MINSIZE) __builtin_prefetch(&s->smalltable[i]);
#else
    (void)set, (void)i;
#endif
}

// fn(key, hash) for every slot of the table in order. No host code runs meanwhile.
template <typename Fn>
void each_set_slot(PyObject* set, Fn&& fn) {
    SetTable t = set_table(set);
    for (size_t i = 0; t.entries && i <= t.mask; ++i) fn(t.entries[i].key, t.entries[i].hash);
}

// fn(key) for the members in iteration order.
template <typename Fn>
void each_set_member(PyObject* set, Fn&& fn) {
    each_set_slot(set, [&](PyObject* k, Py_hash_t h) {
        if (k && h != -1) fn(k);
    });
}

// The member after slot *pos - 1 (a new reference), *pos moved past it: false at the end.
inline bool next_set_member(PyObject* set, size_t& pos, PyObject*& key) {
    SetTable t = set_table(set);
    for (; t.entries && pos <= t.mask; ++pos) {
        const SetEntry& e = t.entries[pos];
        if (e.key && e.hash != -1) {
            ++pos;
            key = Py_NewRef(e.key);
            return true;
        }
    }
    return false;
}

// Gives the empty set `set` a table of `size` entries (a power of two), entry(i) the i-th
// (its key's reference is the set's), with these counts. Every entry is written. False, with
// MemoryError set, on failure.
template <typename Entry>
bool write_set(PyObject* set, size_t size, size_t fill, size_t used, Entry&& entry) {
#if FRAME_INTERNALS_CHECKED
    PySetObject* so = reinterpret_cast<PySetObject*>(set);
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
#else
    (void)set, (void)size, (void)fill, (void)used, (void)entry;
    PyErr_SetString(PyExc_SystemError, "set tables cannot be written on this interpreter");
    return false;
#endif
}

// The host's dummy entry (borrowed: it lives as long as the interpreter), found in a set that
// had a member discarded; nullptr with an exception set on failure.
PyObject* set_dummy();

// `name` looked up along the MRO of `type` as attribute lookup does, without descriptors:
// 1 with the entry (a new reference) in `out`, 0 (out empty) where no class has one, -1 with
// an exception set (the public road only: a key's __eq__ may raise).
int type_lookup(PyTypeObject* type, PyObject* name, Ref& out);

}  // namespace frame::internals
