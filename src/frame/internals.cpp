#include "internals.hpp"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace frame::internals {

namespace {

const char* reason = nullptr;  // why the public road, once chosen
bool failed = false;           // a self-test failed

// The lookup by public calls: each class of the MRO's own dict in turn.
int public_type_lookup(PyTypeObject* type, PyObject* name, Ref& out) {
    out = {};
    Ref mro = Ref::borrow(type->tp_mro);  // held: a key's __eq__ may give the type a new MRO
    if (!mro || !PyTuple_Check(mro.get())) return 0;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro.get()); ++i) {
        PyObject* base = PyTuple_GET_ITEM(mro.get(), i);
        if (!PyType_Check(base)) continue;
        Ref dict = Ref::steal(PyType_GetDict(reinterpret_cast<PyTypeObject*>(base)));
        if (!dict) {
            if (PyErr_Occurred()) return -1;
            continue;
        }
        PyObject* found = nullptr;
        int r = PyDict_GetItemRef(dict.get(), name, &found);
        if (r != 0) {
            out = Ref::steal(found);
            return r;
        }
    }
    return 0;
}

#if FRAME_INTERNALS_CHECKED

// The members of `set` by its iterator: the order every walk of its table must give.
bool iterated(PyObject* set, std::vector<PyObject*>& out) {
    Ref it = Ref::steal(PyObject_GetIter(set));
    if (!it) return false;
    PyObject* item;
    int r;
    while ((r = PyIter_NextItem(it.get(), &item)) > 0) {
        out.push_back(item);
        Py_DECREF(item);  // the set holds it
    }
    return r == 0;
}

// Whether the table of `set` reads as assumed: counts that agree with the host's, a key and
// its hash in every used slot, the members in the iterator's order by either walk.
bool table_reads(PyObject* set, PyObject* dummy) {
    std::vector<PyObject*> expected, slots, walked;
    if (!iterated(set, expected)) return false;
    SetTable t = set_table(set);
    if (!t.entries || t.mask + 1 < PySet_MINSIZE || ((t.mask + 1) & t.mask) || t.used != size_t(PySet_Size(set)))
        return false;
    size_t fill = 0;
    for (size_t i = 0; i <= t.mask; ++i) {
        const SetEntry& e = t.entries[i];
        if (!e.key) {
            if (e.hash != 0) return false;
            continue;
        }
        ++fill;
        if (e.hash == -1) {
            if (dummy && e.key != dummy) return false;
            continue;
        }
        if (PyObject_Hash(e.key) != e.hash) return false;  // ints: no host code
        slots.push_back(e.key);
    }
    size_t pos = 0;
    PyObject* key;
    while (next_set_member(set, pos, key)) {
        walked.push_back(key);
        Py_DECREF(key);
    }
    return fill == t.fill && slots == expected && walked == expected;
}

// Sets of ints (an int hashes to itself: no host code runs) in a small and a large table,
// with removed members, and a frozenset; then a table written into a new set, which must
// then hold, find, iterate and lose members as the set it was copied from.
bool sets_behave() {
    if (PySet_Type.tp_basicsize != Py_ssize_t(sizeof(PySetObject)) ||
        PyFrozenSet_Type.tp_basicsize != Py_ssize_t(sizeof(PySetObject)) || PySet_Type.tp_itemsize != 0)
        return false;
    PyObject* dummy = set_dummy();
    if (!dummy) return false;
    for (long n : {5L, 40L}) {
        Ref set = Ref::steal(PySet_New(nullptr));
        if (!set) return false;
        std::vector<Ref> ints;
        for (long i = 0; i < n; ++i) {
            ints.push_back(Ref::steal(PyLong_FromLong(i * 7919 - 40)));
            if (!ints.back() || PySet_Add(set.get(), ints.back().get()) < 0) return false;
        }
        for (long i = 0; i < n; i += 3)
            if (PySet_Discard(set.get(), ints[size_t(i)].get()) < 0) return false;
        Ref frozen = Ref::steal(PyFrozenSet_New(set.get()));
        if (!frozen || !table_reads(set.get(), dummy) || !table_reads(frozen.get(), dummy)) return false;

        Ref copy = Ref::steal(PySet_New(nullptr));
        if (!copy) return false;
        SetTable t = set_table(set.get());
        if (!write_set(copy.get(), t.mask + 1, t.fill, t.used, [&](size_t i) {
                const SetEntry& e = t.entries[i];
                if (e.key && e.hash != -1) Py_INCREF(e.key);
                return e;
            }))
            return false;
        std::vector<PyObject*> before, after;
        if (!table_reads(copy.get(), dummy) || !iterated(set.get(), before) || !iterated(copy.get(), after) ||
            before != after)
            return false;
        for (long i = 0; i < n; ++i) {
            int in = PySet_Contains(copy.get(), ints[size_t(i)].get());
            if (in != (i % 3 != 0)) return false;
        }
        if (PySet_Discard(copy.get(), ints[1].get()) != 1 || PySet_Add(copy.get(), ints[0].get()) < 0 ||
            PySet_Size(copy.get()) != Py_ssize_t(t.used) || !table_reads(copy.get(), dummy))
            return false;
    }
    return true;
}

// The type cache's lookup against the public one, on entries found in the class itself, in a
// base, and nowhere.
bool lookups_agree() {
    struct Case {
        PyTypeObject* type;
        const char* name;
    };
    for (Case c : {Case{&PyType_Type, "__subclasscheck__"}, Case{&PyBool_Type, "__and__"},
                   Case{&PyBool_Type, "bit_length"}, Case{&PyFrozenSet_Type, "__getattribute__"},
                   Case{&PySet_Type, "no such entry"}}) {
        Ref name = Ref::steal(PyUnicode_InternFromString(c.name));
        Ref found;
        if (!name || public_type_lookup(c.type, name.get(), found) < 0) return false;
        if (_PyType_Lookup(c.type, name.get()) != found.get()) return false;
    }
    return true;
}

const char* self_test() {
    int major = (Py_Version >> 24) & 0xff, minor = (Py_Version >> 16) & 0xff;
    if (major != PY_MAJOR_VERSION || minor != PY_MINOR_VERSION)
        return "the interpreter is not the version this module was built for";
    // Whatever fails is reported as the failed check, not as an exception.
    const char* why;
    try {
        why = !sets_behave()      ? "a set's table does not read as this build assumes"
              : !lookups_agree() ? "the type cache's lookup does not agree with the type dicts"
                                 : nullptr;
        if (why && PyErr_Occurred()) why = "the self-test was stopped by an error (memory, most likely)";
    } catch (...) {
        why = "the self-test ran out of memory";
    }
    PyErr_Clear();
    return why;
}

#endif

}  // namespace

namespace detail {

bool choose_road() {
    road = 0;  // meanwhile (host code the test may run included): the public road
    const char* forced = std::getenv("ORVALT_PUBLIC_API");
    if (forced && *forced && std::strcmp(forced, "0") != 0) {
        reason = "ORVALT_PUBLIC_API is set";
        return false;
    }
#if FRAME_INTERNALS_CHECKED
    // The first module of the process to load runs the self-test; the others take its
    // verdict (None, or why not) from the interpreter's dict for extensions.
    PyObject* pending = PyErr_GetRaisedException();
    PyObject* shared = PyInterpreterState_GetDict(PyInterpreterState_Get());
    PyObject* verdict = nullptr;
    if (!shared || PyDict_GetItemStringRef(shared, "orvalt.frame.internals", &verdict) < 0) {
        reason = "the interpreter keeps no dict for extensions";
    } else if (verdict) {
        reason = verdict == Py_None ? nullptr : "the self-test failed in the module loaded first";
        Py_DECREF(verdict);
    } else {
        reason = self_test();
        failed = reason != nullptr;
        Ref text = Ref::steal(reason ? PyUnicode_FromString(reason) : Py_NewRef(Py_None));
        if (text) PyDict_SetItemString(shared, "orvalt.frame.internals", text.get());
    }
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
#else
    reason = "this module was built for an interpreter whose private layouts were not checked";
#endif
    if (reason) return false;
    road = 1;
    return true;
}

}  // namespace detail

const char* public_road_reason() { return usable() ? nullptr : reason; }

bool self_test_failed() { return !usable() && failed; }

PyObject* set_dummy() {
    PyObject* probe = PySet_New(nullptr);
    PyObject* key = PyLong_FromLong(12345);
    PyObject* found = nullptr;
    if (probe && key && PySet_Add(probe, key) == 0 && PySet_Discard(probe, key) >= 0) {
        each_set_slot(probe, [&](PyObject* k, Py_hash_t h) {
            if (k && h == -1) found = k;
        });
        if (!found) PyErr_SetString(PyExc_RuntimeError, "set without a dummy entry");
    }
    Py_XDECREF(key);
    Py_XDECREF(probe);
    return found;
}

int type_lookup(PyTypeObject* type, PyObject* name, Ref& out) {
#if FRAME_INTERNALS_CHECKED
    if (usable()) {
        out = Ref::borrow(_PyType_Lookup(type, name));
        return out ? 1 : 0;
    }
#endif
    return public_type_lookup(type, name, out);
}

}  // namespace frame::internals
