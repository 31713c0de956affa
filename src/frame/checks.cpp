/*
 * Gathers the type tests and raisers that give argument, value, operation and conversion errors
 * the host's own wording. Each check_ function returns true when the value passes, and otherwise
 * sets a TypeError and returns false. hold_exact, dict_item and to_int instead return a Ref that
 * is empty on failure. The conversions return false with a TypeError or OverflowError set, and
 * they write their output only on success.
 */
#include "checks.hpp"

#include <climits>

#include "internals.hpp"

namespace frame {

// ---------------------------------------------------------------- arguments

void raise_bad_argument(const char* name, const char* expected, PyObject* value) {
    // The value's class comes from Py_TYPE, so value must not be null.
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name, expected,
                 Py_TYPE(value)->tp_name);
}

namespace {
bool is_of(PyObject* value, PyTypeObject* type, bool exact) {
    // With exact only the very class passes; otherwise instances of subclasses pass as well.
    return exact ? Py_IS_TYPE(value, type) : PyObject_TypeCheck(value, type);
}
}  // namespace

bool check_arg(PyObject* value, PyTypeObject* type, const char* name, bool none_ok, bool exact) {
    // None passes only when none_ok is set. Otherwise it goes to the class test like any other
    // value.
    if (value == Py_None && none_ok) return true;
    if (is_of(value, type, exact)) return true;
    raise_bad_argument(name, type->tp_name, value);
    return false;
}

// Unlike check_arg, None has no special case here.
bool check_typed_arg(PyObject* value, PyTypeObject* type, const char* name, bool exact) {
    if (is_of(value, type, exact)) return true;
    raise_bad_argument(name, type->tp_name, value);
    // A subclass instance rejected only because exact is set gets a note added to the raised
    // error. PyErr_GetRaisedException takes the error out of the thread state, so it must be set
    // back on success.
    if (exact && PyObject_TypeCheck(value, type)) {
        PyObject* error = PyErr_GetRaisedException();
        Ref added = Ref::steal(PyObject_CallMethod(error, "add_note", "s",
                                                   "Note that subclasses of built-in types are not accepted here."));
        if (added) PyErr_SetRaisedException(error);
        else Py_DECREF(error);  // the failure of add_note is the error to report
    }
    return false;
}

// None gets the 'not None' message; any other value must be exactly type.
bool check_exact_not_none(PyObject* value, PyTypeObject* type) {
    if (value == Py_None) {
        PyErr_SetString(PyExc_TypeError, "cannot pass None into a C function argument that is declared 'not None'");
        return false;
    }
    return check_exact_or_none(value, type);
}

// ---------------------------------------------------------------- values

void raise_expected(const char* type_name, PyObject* value) {
    PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", type_name, Py_TYPE(value)->tp_name);
}

bool check_exact(PyObject* value, PyTypeObject* type) {
    if (Py_IS_TYPE(value, type)) return true;
    raise_expected(type->tp_name, value);
    return false;
}

Ref hold_exact(PyObject* value, PyTypeObject* type) {
    // On success the Ref holds value through Ref::borrow; on failure it is empty and the error is
    // set.
    return check_exact(value, type) ? Ref::borrow(value) : Ref();
}

bool check_exact_or_none(PyObject* value, PyTypeObject* type) {
    return value == Py_None || check_exact(value, type);
}

void raise_cannot_convert(PyObject* value, PyTypeObject* type) {
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(value)->tp_name, type->tp_name);
}

bool check_instance(PyObject* value, PyTypeObject* type) {
    // Accepts subclasses, unlike check_exact, and words the failure as a conversion.
    if (PyObject_TypeCheck(value, type)) return true;
    raise_cannot_convert(value, type);
    return false;
}

bool check_instance_or_none(PyObject* value, PyTypeObject* type) {
    return value == Py_None || check_instance(value, type);
}

// ---------------------------------------------------------------- operations

void raise_key_error(PyObject* key) {
    // Wrapped, so that a tuple key is shown as itself rather than as the exception's args.
    Ref args = Ref::steal(PyTuple_Pack(1, key));
    // When PyTuple_Pack fails, its own error stays set instead of the KeyError.
    if (args) PyErr_SetObject(PyExc_KeyError, args.get());
}

void raise_not_iterable(PyObject* value) {
    PyErr_Format(PyExc_TypeError, "'%.200s' object is not iterable", Py_TYPE(value)->tp_name);
}

void raise_not_subscriptable(PyObject* value) {
    PyErr_Format(PyExc_TypeError, "'%.200s' object is not subscriptable", Py_TYPE(value)->tp_name);
}

void raise_no_len(PyObject* value) {
    PyErr_Format(PyExc_TypeError, "object of type '%.200s' has no len()", Py_TYPE(value)->tp_name);
}

void raise_not_container(PyObject* value) {
    PyErr_Format(PyExc_TypeError, "argument of type '%.200s' is not a container or iterable", Py_TYPE(value)->tp_name);
}

void raise_no_attribute(PyObject* value, const char* name) {
    PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute '%.400s'", Py_TYPE(value)->tp_name, name);
}

void raise_index_out_of_range(const char* what) { PyErr_Format(PyExc_IndexError, "%s index out of range", what); }

void raise_changed_size(const char* what) {
    PyErr_Format(PyExc_RuntimeError, "%s changed size during iteration", what);
}

void raise_non_string(const char* method, PyObject* result) {
    PyErr_Format(PyExc_TypeError, "%s returned non-string (type %.200s)", method, Py_TYPE(result)->tp_name);
}

void raise_join_item(Py_ssize_t index, PyObject* item) {
    PyErr_Format(PyExc_TypeError, "sequence item %zd: expected str instance, %.80s found", index,
                 Py_TYPE(item)->tp_name);
}

void raise_unpack(Py_ssize_t expected, Py_ssize_t got) {
    // More values than expected names only the expected count; fewer names the count received, so
    // got 1 gives "need more than 1 value to unpack".
    if (got > expected) PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", expected);
    else PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", got, got == 1 ? "" : "s");
}

bool check_iterable_set(PyObject* value) {
    // Only a set or frozenset passes; anything else is reported as not iterable.
    if (PyAnySet_Check(value)) return true;
    raise_not_iterable(value);
    return false;
}

bool check_list_len(PyObject* value) {
    // Only a list passes; anything else is reported as having no len().
    if (PyList_Check(value)) return true;
    raise_no_len(value);
    return false;
}

Ref dict_item(PyObject* dict, PyObject* key) {
    PyObject* v = nullptr;
    // PyDict_GetItemRef returns 0 when the key is absent and -1 on error. Only the absent case
    // raises KeyError here, and an error such as an unhashable key passes through with v null.
    if (PyDict_GetItemRef(dict, key, &v) == 0) raise_key_error(key);
    return Ref::steal(v);
}

// ---------------------------------------------------------------- conversions

Ref to_int(PyObject* value) {
    // An int or int subclass is returned as it is. Otherwise only the class's nb_int slot is
    // tried, and its result must itself be an int.
    if (PyLong_Check(value)) return Ref::borrow(value);
    PyNumberMethods* nb = Py_TYPE(value)->tp_as_number;
    if (!nb || !nb->nb_int) {
        PyErr_SetString(PyExc_TypeError, "an integer is required");
        return Ref();
    }
    Ref owned = Ref::steal(nb->nb_int(value));
    if (owned && !PyLong_Check(owned.get())) {
        PyErr_Format(PyExc_TypeError, "__int__ returned non-int (type %.200s)", Py_TYPE(owned.get())->tp_name);
        return Ref();
    }
    return owned;
}

bool int32_of(PyObject* number, int32_t& out) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(number, &overflow);
    // -1 with an error set means the conversion failed, while a real -1 has no error.
    if (v == -1 && PyErr_Occurred()) return false;
    // The range test catches values that fit long long but not int32. The sign picks the message:
    // 3000000000 is "too large" and -3000000000 is "too small".
    if (overflow || v < INT32_MIN || v > INT32_MAX) {
        if (overflow < 0 || (!overflow && v < 0))  // v is -1 whenever overflow is set
            PyErr_SetString(PyExc_OverflowError, "value too small to convert to int");
        else
            raise_int_too_large();
        return false;
    }
    out = int32_t(v);
    return true;
}

bool to_int32(PyObject* value, int32_t& out) {
    Ref number = to_int(value);
    return number && int32_of(number.get(), out);
}

void raise_int_too_large() { PyErr_SetString(PyExc_OverflowError, "value too large to convert to int"); }

bool to_ucs4(PyObject* value, Py_UCS4& out) {
    if (!PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "ord() expected string of length 1, but %.200s found", Py_TYPE(value)->tp_name);
        return false;
    }
    // Exactly one code point is required; the messages follow ord() for a non-string and report
    // the length otherwise.
    if (PyUnicode_GET_LENGTH(value) != 1) {
        PyErr_Format(PyExc_ValueError, "only single character unicode strings can be converted to Py_UCS4, got length %zd",
                     PyUnicode_GET_LENGTH(value));
        return false;
    }
    out = PyUnicode_READ_CHAR(value, 0);
    return true;
}

bool truth(PyObject* value, bool& out) {
    int r = PyObject_IsTrue(value);
    // PyObject_IsTrue returns -1 when the value's truth test raised.
    if (r < 0) return false;
    out = r != 0;
    return true;
}

bool is_subclass(PyTypeObject* derived, PyObject* cls, bool& out) {
    int r;
    // type's own entry, a reference held for the life of the process.
    static PyObject* const own = [] {
        Ref found;
        // If type's own entry can't be looked up, the error is cleared and own stays null, which
        // sends every call down the general path.
        if (internals::type_lookup(&PyType_Type, FRAME_STR("__subclasscheck__"), found) < 0) PyErr_Clear();
        return found.release();
    }();
    Ref check;
    // When cls is a class whose metaclass's __subclasscheck__ is type's own, PyType_IsSubtype
    // tests the class structure directly without a call. An override, a non-class cls, or a null
    // own goes through PyObject_IsSubclass instead. A lookup error fails the call.
    if (PyType_Check(cls) && own && internals::type_lookup(Py_TYPE(cls), FRAME_STR("__subclasscheck__"), check) < 0)
        return false;
    if (check && check.get() == own)
        r = PyType_IsSubtype(derived, reinterpret_cast<PyTypeObject*>(cls));
    else r = PyObject_IsSubclass(reinterpret_cast<PyObject*>(derived), cls);
    if (r < 0) return false;
    out = r != 0;
    return true;
}

bool append_utf8(std::string& out, PyObject* text) {
    Py_ssize_t n;
    // Fails for a non-str or for text that can't be encoded as UTF-8, leaving out unchanged.
    const char* s = PyUnicode_AsUTF8AndSize(text, &n);
    if (!s) return false;
    out.append(s, size_t(n));
    return true;
}

Ref check_result(Ref r, ResultType rule) {
    // An empty r passes through with its error. Exact and Instance accept None as well as the
    // class, and Discard replaces the result with what none() returns.
    if (!r) return r;
    switch (rule.rule) {
        case ResultType::Exact:
            if (!check_exact_or_none(r.get(), rule.resolve())) return Ref();
            break;
        case ResultType::Instance:
            if (!check_instance_or_none(r.get(), rule.resolve())) return Ref();
            break;
        case ResultType::Any: break;
        case ResultType::Discard: return Ref::steal(none());
    }
    return r;
}

}  // namespace frame
