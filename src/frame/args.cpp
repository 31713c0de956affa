#include "args.hpp"

namespace frame {

void raise_arg_count(const char* func, bool exact, Py_ssize_t min, Py_ssize_t max, Py_ssize_t given) {
    Py_ssize_t expected = given < min ? min : max;
    const char* how = exact ? "exactly" : given < min ? "at least" : "at most";
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", func, how,
                 expected, expected == 1 ? "" : "s", given);
}

void raise_unexpected_keyword(const char* func, PyObject* key) {
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", func, key);
}

void raise_multiple_values(const char* func, PyObject* key) {
    PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", func, key);
}

namespace {

int index_of(const Params& params, PyObject* key) {
    int i = 0;
    for (const char* name : params.names) {
        if (PyUnicode_EqualToUTF8(key, name)) return i;
        ++i;
    }
    return -1;
}

// Places one keyword argument; the positional ones are already in `out`.
bool place_keyword(const Params& params, Py_ssize_t nargs, PyObject* key, PyObject* value, PyObject** out) {
    if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", params.func);
        return false;
    }
    int i = index_of(params, key);
    if (i < 0) {
        raise_unexpected_keyword(params.func, key);
        return false;
    }
    if (i < nargs || out[i]) {
        raise_multiple_values(params.func, key);
        return false;
    }
    out[i] = value;
    return true;
}

bool start(const Params& params, PyObject* const* args, Py_ssize_t nargs, PyObject** out) {
    int n = params.size();
    if (nargs > n) {
        raise_arg_count(params.func, params.required == n, params.required, n, nargs);
        return false;
    }
    for (int i = 0; i < n; ++i) out[i] = i < nargs ? args[i] : nullptr;
    return true;
}

bool finish(const Params& params, Py_ssize_t nargs, PyObject** out) {
    for (int i = int(nargs); i < params.required; ++i) {
        if (!out[i]) {
            raise_arg_count(params.func, params.required == params.size(), params.required, params.size(), i);
            return false;
        }
    }
    return true;
}

}  // namespace

bool parse(const Params& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    if (!start(params, args, nargs, out)) return false;
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k)
        if (!place_keyword(params, nargs, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], out)) return false;
    return finish(params, nargs, out);
}

bool parse(const Params& params, PyObject* args, PyObject* kwds, PyObject** out) {
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    if (!start(params, &PyTuple_GET_ITEM(args, 0), nargs, out)) return false;
    if (kwds) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwds, &pos, &key, &value))
            if (!place_keyword(params, nargs, key, value, out)) return false;
    }
    return finish(params, nargs, out);
}

}  // namespace frame
