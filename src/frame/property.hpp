// Fields that the host reads and writes by name, with the checks a restore applies.
#pragma once
#include <Python.h>

#include "state.hpp"

namespace frame {

// Stores `value` (borrowed) in field `f` of `self` after the check of its kind: the host's
// integer conversion, a truth value, an exact builtin type or None, an instance of the bound
// class or None. False with the host's error set, the field unchanged.
bool store_field(const Field& f, PyObject* self, PyObject* value);

// A property named after `f` that reads and writes it; deleting it raises NotImplementedError.
// `f` must outlive the class (a static field list).
PyGetSetDef field_property(const Field& f, const char* doc = nullptr);

}  // namespace frame
