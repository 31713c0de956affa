#include "args.hpp"

#include <climits>

#include "module.hpp"
#include "ref.hpp"

namespace frame {

void raise_arg_count(const char* func, bool exact, Py_ssize_t min, Py_ssize_t max, Py_ssize_t given) {
    Py_ssize_t expected = given < min ? min : max;
    const char* how = exact ? "exactly" : given < min ? "at least" : "at most";
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", func, how,
                 expected, expected == 1 ? "" : "s", given);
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
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", params.func, key);
        return false;
    }
    if (i < nargs || out[i]) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", params.func, key);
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

bool check_arg(PyObject* value, PyTypeObject* type, const char* name, bool none_ok, bool exact) {
    if (value == Py_None) {
        if (none_ok) return true;
        PyErr_Format(PyExc_TypeError, "Argument '%.200s' must not be None", name);
        return false;
    }
    if (exact ? Py_IS_TYPE(value, type) : PyObject_TypeCheck(value, type)) return true;
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name,
                 type->tp_name, Py_TYPE(value)->tp_name);
    return false;
}

bool check_typed_arg(PyObject* value, PyTypeObject* type, const char* name, bool exact) {
    if (exact ? Py_IS_TYPE(value, type) : PyObject_TypeCheck(value, type)) return true;
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name,
                 type->tp_name, Py_TYPE(value)->tp_name);
    if (exact && PyObject_TypeCheck(value, type)) {
        PyObject* error = PyErr_GetRaisedException();
        Ref added = Ref::steal(PyObject_CallMethod(error, "add_note", "s",
                                                   "Note that subclasses of built-in types are not accepted here."));
        if (added) PyErr_SetRaisedException(error);
        else Py_DECREF(error);  // the failure of add_note is the error to report
    }
    return false;
}

bool check_exact_or_none(PyObject* value, PyTypeObject* type) {
    if (value == Py_None || Py_IS_TYPE(value, type)) return true;
    PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", type->tp_name, Py_TYPE(value)->tp_name);
    return false;
}

bool check_instance_or_none(PyObject* value, PyTypeObject* type) {
    if (value == Py_None || PyObject_TypeCheck(value, type)) return true;
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(value)->tp_name, type->tp_name);
    return false;
}

bool check_exact_not_none(PyObject* value, PyTypeObject* type) {
    if (value == Py_None) {
        PyErr_SetString(PyExc_TypeError, "cannot pass None into a C function argument that is declared 'not None'");
        return false;
    }
    return check_exact_or_none(value, type);
}

bool to_int32(PyObject* value, int32_t& out) {
    Ref owned;
    if (!PyLong_Check(value)) {
        PyNumberMethods* nb = Py_TYPE(value)->tp_as_number;
        if (!nb || !nb->nb_int) {
            PyErr_SetString(PyExc_TypeError, "an integer is required");
            return false;
        }
        owned = Ref::steal(nb->nb_int(value));
        if (!owned) return false;
        if (!PyLong_Check(owned.get())) {
            PyErr_Format(PyExc_TypeError, "__int__ returned non-int (type %.200s)", Py_TYPE(owned.get())->tp_name);
            return false;
        }
        value = owned.get();
    }
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (v == -1 && PyErr_Occurred()) return false;
    if (overflow || v < INT32_MIN || v > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, overflow < 0 || v < 0 ? "value too small to convert to int"
                                                                   : "value too large to convert to int");
        return false;
    }
    out = int32_t(v);
    return true;
}

int is_subclass(PyTypeObject* derived, PyObject* cls) {
    if (PyType_Check(cls)) {
        // Borrowed: type's own entry lives as long as the process.
        static PyObject* const own = _PyType_Lookup(&PyType_Type, FRAME_STR("__subclasscheck__"));
        if (own && _PyType_Lookup(Py_TYPE(cls), FRAME_STR("__subclasscheck__")) == own)
            return PyType_IsSubtype(derived, reinterpret_cast<PyTypeObject*>(cls));
    }
    return PyObject_IsSubclass(reinterpret_cast<PyObject*>(derived), cls);
}

bool truth(PyObject* value, bool& out) {
    int r = PyObject_IsTrue(value);
    if (r < 0) return false;
    out = r != 0;
    return true;
}

}  // namespace frame
