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
};

// Returns the next item (a new reference), or null: the end when no exception is set.
using PassStep = PyObject* (*)(PassState& state);

// A new pass over `owner` with `ints` as its first integers; nothing runs until the first
// request for an item.
PyObject* new_pass(PyObject* owner, PassStep step, std::array<int32_t, 4> ints = {});

}  // namespace frame
