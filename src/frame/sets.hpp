// Walking a host set in its iteration order without an iterator object.
//
//   Ref held = frame::hold_exact(field, &PySet_Type);
//   frame::SetWalk walk(held.get());
//   Ref item;
//   int r;
//   while ((r = walk.next(item)) > 0) { ... }
//   if (r < 0) return false;
//
// `next` answers like the host's PyIter_NextItem: 1 with an item, 0 at the end, -1 on error.
#pragma once
#include <Python.h>

#include "ref.hpp"

extern "C" int _PySet_NextEntryRef(PyObject* set, Py_ssize_t* pos, PyObject** key, Py_hash_t* hash);

namespace frame {

// The caller holds a reference to the set for the whole walk. Like the host's set
// iterator, the walk fails with RuntimeError once the set has changed size.
class SetWalk {
public:
    explicit SetWalk(PyObject* set) noexcept : set_(set), size_(PySet_GET_SIZE(set)) {}

    // 1 with the next member (a new reference) in `item`, 0 at the end, -1 on error.
    int next(Ref& item) {
        if (PySet_GET_SIZE(set_) != size_) {
            PyErr_SetString(PyExc_RuntimeError, "Set changed size during iteration");
            return -1;
        }
        PyObject* key;
        Py_hash_t hash;
        if (!_PySet_NextEntryRef(set_, &pos_, &key, &hash)) return 0;
        item = Ref::steal(key);
        return 1;
    }

private:
    PyObject* set_;
    Py_ssize_t size_;
    Py_ssize_t pos_ = 0;
};

}  // namespace frame
