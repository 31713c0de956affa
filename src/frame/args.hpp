// Argument parsing and value checks with the host's own messages.
#pragma once
#include <Python.h>
#include <cstdint>
#include <initializer_list>

namespace frame {

// The parameters of one host-callable function: its name as messages show it
// ("__init__", "children") and its parameter names, the first `required` of them required.
struct Params {
    const char* func;
    std::initializer_list<const char*> names;
    int required;

    int size() const { return static_cast<int>(names.size()); }
};

// Fills out[0 .. params.size()) from a vectorcall-style call; an absent optional
// argument is left null. Returns false with the host's TypeError set.
bool parse(const Params& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
           PyObject** out);
// The same for a (tuple, dict) call, as tp_init and tp_new receive it.
bool parse(const Params& params, PyObject* args, PyObject* kwds, PyObject** out);

// "%.200s() takes %.8s %zd positional argument%.1s (%zd given)".
void raise_arg_count(const char* func, bool exact, Py_ssize_t min, Py_ssize_t max, Py_ssize_t given);

// An argument of type `type` (exactly, or a subclass when `exact` is false), or None when
// `none_ok`: "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)".
bool check_arg(PyObject* value, PyTypeObject* type, const char* name, bool none_ok, bool exact);

// An argument declared with a type annotation: None is refused like any other wrong type,
// with "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"; with `exact`,
// an instance of a subclass is refused too and the error carries a note saying so.
bool check_typed_arg(PyObject* value, PyTypeObject* type, const char* name, bool exact);

// A value that must be exactly `type` or None: "Expected %s, got %.200s".
bool check_exact_or_none(PyObject* value, PyTypeObject* type);
// A value that must be an instance of `type` (or a subclass) or None:
// "Cannot convert %.200s to %.200s".
bool check_instance_or_none(PyObject* value, PyTypeObject* type);
// What a C-level argument declared 'not None' of exact type `type` accepts.
bool check_exact_not_none(PyObject* value, PyTypeObject* type);

// The host's integer conversion to a 32-bit signed integer: ints, or objects with
// __int__ (floats truncate); "an integer is required" otherwise, OverflowError out of range.
bool to_int32(PyObject* value, int32_t& out);
// The host's issubclass(derived, cls), without its host-level __subclasscheck__ call when
// the metaclass of `cls` keeps the one of `type` (as enumeration classes do).
int is_subclass(PyTypeObject* derived, PyObject* cls);

// Truth value with errors propagated.
bool truth(PyObject* value, bool& out);

}  // namespace frame
