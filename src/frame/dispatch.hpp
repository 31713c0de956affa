// Overridable methods: a native call through the method table honours an override
// written in the host language (a subclass's method, or an instance attribute).
#pragma once
#include <Python.h>

#include "ref.hpp"

namespace frame {

// What an override's result must be.
struct ResultType {
    enum Rule { Any, Exact, Instance, Discard } rule = Any;
    PyTypeObject* type = nullptr;
};
inline ResultType exact(PyTypeObject* t) { return {ResultType::Exact, t}; }
inline ResultType instance(PyTypeObject* t) { return {ResultType::Instance, t}; }
// For methods without a result: whatever an override returns becomes None.
inline ResultType discard() { return {ResultType::Discard, nullptr}; }

// Finds an override of the method `name` whose own host-visible implementation is `own`.
// Returns 1 with the callable in `out`, 0 when the native body should run, -1 on error.
int find_override(PyObject* self, PyObject* name, void* own, Ref& out);

// Calls an override with positional arguments and checks its result.
PyObject* call_override(PyObject* callable, PyObject* const* args, size_t nargs, ResultType result);

// The `__init__` that the host's super(cls, self) reaches. Returns 0 when that is the native
// initializer `own` (the caller runs it directly, with no host-level call), 1 with the bound
// callable in `out` (an initializer of a host-language class placed between them by the
// instance's method resolution order), -1 on error.
int find_super_init(PyTypeObject* cls, PyObject* self, initproc own, Ref& out);

// super(cls, self).__init__(*args) for the initializer of a class whose base is native (bound
// from another module, say): the base's own initializer runs directly unless a host-language
// class placed between them by the instance's method resolution order supplies another.
bool init_super(PyTypeObject* cls, PyObject* self, PyObject* const* args, size_t nargs);

// The whole protocol: `body()` runs unless an override is found (never when `skip`).
template <typename Body, typename... Args>
PyObject* overridable(PyObject* self, bool skip, PyObject* name, void* own, ResultType result, Body&& body,
                      Args... args) {
    if (!skip) {
        Ref callable;
        int found = find_override(self, name, own, callable);
        if (found < 0) return nullptr;
        if (found) {
            PyObject* argv[] = {args..., nullptr};
            return call_override(callable.get(), argv, sizeof...(Args), result);
        }
    }
    return body();
}

// The same for a method whose result is a truth value: 1, 0, or -1 on error. An override's
// result is checked by `result` (None passes), then taken by the host's truth test.
template <typename Body, typename... Args>
int overridable_truth(PyObject* self, bool skip, PyObject* name, void* own, ResultType result, Body&& body,
                      Args... args) {
    if (!skip) {
        Ref callable;
        int found = find_override(self, name, own, callable);
        if (found < 0) return -1;
        if (found) {
            PyObject* argv[] = {args..., nullptr};
            Ref r = Ref::steal(call_override(callable.get(), argv, sizeof...(Args), result));
            return r ? PyObject_IsTrue(r.get()) : -1;
        }
    }
    return body();
}

}  // namespace frame
