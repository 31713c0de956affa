// A host iterator driven by a native step function: what a `tokens` property hands out.
// The pass keeps its owner and a few values of its own alive; it ends at the first step
// that returns nothing, with or without an exception, like a host generator.
#pragma once
#include <Python.h>

#include <array>
#include <cstdint>

namespace frame {

struct PassState {
    PyObject* owner;          // strong
    int stage;                // 0 before the first step; the step function's to use after it
    int32_t ints[4];
    PyObject* objects[2];     // strong or null; visited by the cycle collector
    // Called once when the pass ends or is released unfinished, before the owner is let go;
    // must not run host code. Null: nothing to do.
    void (*finish)(PassState& state);
};

// Returns the next item (a new reference), or null: the end when no exception is set.
using PassStep = PyObject* (*)(PassState& state);

// A new pass over `owner` with `ints` as its first integers and `finish` as its finish
// step; nothing runs until the first request for an item.
PyObject* new_pass(PyObject* owner, PassStep step, std::array<int32_t, 4> ints = {},
                   void (*finish)(PassState&) = nullptr);

}  // namespace frame
