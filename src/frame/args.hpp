// Argument lists with the host's own messages: a host-callable function names its
// parameters once and gets them filled in order, positional or by keyword.
//
//   static const frame::Params params{"add", {"head", "body"}, 2};
//   PyObject* a[2];
//   if (!frame::parse(params, args, nargs, kwnames, a)) return nullptr;
//
// Type checks of the values themselves are in checks.hpp.
#pragma once
#include <Python.h>

#include <initializer_list>

#include "checks.hpp"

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

// "%s() got an unexpected keyword argument '%S'" and "%s() got multiple values for keyword
// argument '%U'", for functions that read their keywords themselves.
void raise_unexpected_keyword(const char* func, PyObject* key);
void raise_multiple_values(const char* func, PyObject* key);

// "%.200s() takes %.8s %zd positional argument%.1s (%zd given)".
void raise_arg_count(const char* func, bool exact, Py_ssize_t min, Py_ssize_t max, Py_ssize_t given);

}  // namespace frame
