// Overridable methods: a native call through the method table honours an override
// written in the host language (a subclass's method, or an instance attribute); and the
// host's super().__init__ from a native initializer.
//
// method.hpp declares such a method (frame::slot and frame::table_method); this is the lookup
// it runs.
//
// An override's result is checked with the host's messages: exact(t) "Expected %s, got
// %.200s", instance(t) "Cannot convert %.200s to %.200s"; both take None.
#pragma once
#include <Python.h>

#include "checks.hpp"
#include "guard.hpp"
#include "ref.hpp"

namespace frame {

// The method table an instance points to (its first field after the object head).
template <typename VTable>
inline VTable* vtable_of(PyObject* o) {
    return *reinterpret_cast<VTable**>(reinterpret_cast<char*>(o) + sizeof(PyObject));
}

// Finds an override of the method `name` whose own host-visible implementation (what the
// method table holds) is `own`: false on error, else `out` holds the override or stays
// empty when the native body should run.
bool find_override(PyObject* self, PyObject* name, void* own, Ref& out);

// What a caller that looks one method up on the same objects again and again remembers: that
// their class has no override of it. It holds while the class is unchanged (its version
// tag: any change of the class or of a base renews it) and only for classes whose instances
// have no attribute dict of their own.
struct OverrideMemo {
    PyTypeObject* type = nullptr;
    unsigned int version = 0;

    bool holds(PyObject* self) const {
        return version && Py_TYPE(self) == type && type->tp_version_tag == version;
    }
};
// find_override without the lookup while `memo` holds; the lookup's outcome renews it.
bool find_override(PyObject* self, PyObject* name, void* own, Ref& out, OverrideMemo& memo);

// Calls an override with positional arguments and checks its result.
Ref call_override(PyObject* callable, PyObject* const* args, size_t nargs, ResultType result);

// super(cls, self).__init__(*args) from the native initializer of `cls`. When the
// initializer it reaches is the native one of class `native` (the usual case) nothing is
// called and `ran` is false: the caller runs that initializer's body directly, with no
// host-level call. Otherwise (a host-language class placed in between by the instance's
// method resolution order, or `native` null) that initializer is called and `ran` is true.
// False on error.
bool super_init(PyTypeObject* cls, PyObject* self, PyTypeObject* native, PyObject* const* args, size_t nargs,
                bool& ran);

// The same where the native initializer to run is the one of cls's base, called as the host
// would call it (with the arguments as a tuple).
bool init_super(PyTypeObject* cls, PyObject* self, PyObject* const* args, size_t nargs);

}  // namespace frame
