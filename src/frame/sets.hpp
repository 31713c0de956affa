// Walking a host set in its iteration order.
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

#include "internals.hpp"
#include "ref.hpp"

namespace frame {

// The caller holds a reference to the set for the whole walk. Like the host's set
// iterator, the walk fails with RuntimeError once the set has changed size. Where the set's
// table may be read it is, with no iterator object; elsewhere the set's iterator walks.
class SetWalk {
public:
    explicit SetWalk(PyObject* set) noexcept : set_(set), size_(PySet_GET_SIZE(set)) {}

    // 1 with the next member (a new reference) in `item`, 0 at the end, -1 on error.
    int next(Ref& item) {
        if (!internals::usable()) return next_by_iterator(item);
        if (PySet_GET_SIZE(set_) != size_) {
            PyErr_SetString(PyExc_RuntimeError, "Set changed size during iteration");
            return -1;
        }
        PyObject* key;
        if (!internals::next_set_member(set_, pos_, key)) return 0;
        item = Ref::steal(key);
        return 1;
    }

private:
    int next_by_iterator(Ref& item) {
        if (!iterator_ && !(iterator_ = Ref::steal(PyObject_GetIter(set_)))) return -1;
        PyObject* key;
        int r = PyIter_NextItem(iterator_.get(), &key);
        if (r > 0) item = Ref::steal(key);
        return r;
    }

    PyObject* set_;
    Py_ssize_t size_;
    size_t pos_ = 0;
    Ref iterator_;
};

}  // namespace frame
