// Checks and the host's own messages, one function per kind: every module calls these by
// name and spells no message format itself (as every generated argument wrapper of the host
// calls one routine for a bad argument).
//
// The error convention of the whole package: a function that can fail returns false, or an
// empty handle (Ref, a null pointer), with the host's exception set; raise_* functions
// set the exception and return nothing.
//
//   if (!frame::check_typed_arg(a[0], types::Symbol.type, "symbol", false)) return nullptr;
//   Ref r = call_override(...);
//   if (!frame::check_instance_or_none(r.get(), types::AST.type)) return nullptr;
//   if (!found) { frame::raise_key_error(key); return nullptr; }
#pragma once
#include <Python.h>

#include <cstdint>
#include <string>

#include "ref.hpp"

namespace frame {

// ---- arguments: "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"

void raise_bad_argument(const char* name, const char* expected, PyObject* value);

// An argument of type `type` (exactly, or a subclass when `exact` is false), or None when
// `none_ok`; a None that is refused gets the same message, naming NoneType.
bool check_arg(PyObject* value, PyTypeObject* type, const char* name, bool none_ok, bool exact);

// An argument declared with a type annotation: None is refused like any other wrong type,
// with the host's generic argument error naming NoneType; with `exact`, an instance of a
// subclass is refused too and the error carries the host's note saying so.
bool check_typed_arg(PyObject* value, PyTypeObject* type, const char* name, bool exact);

// What a C-level argument declared 'not None' of exact type `type` accepts.
bool check_exact_not_none(PyObject* value, PyTypeObject* type);

// ---- values read from fields or returned by overrides

// "Expected %s, got %.200s": a builtin container taken exactly.
void raise_expected(const char* type_name, PyObject* value);
bool check_exact(PyObject* value, PyTypeObject* type);
bool check_exact_or_none(PyObject* value, PyTypeObject* type);

// "Cannot convert %.200s to %.200s": an instance of a class of the package (or a subclass).
void raise_cannot_convert(PyObject* value, PyTypeObject* type);
bool check_instance(PyObject* value, PyTypeObject* type);
bool check_instance_or_none(PyObject* value, PyTypeObject* type);

// `value` viewed through the layout T of `type` once it is an instance of it; empty with
// "Cannot convert" otherwise.
template <typename T>
Borrowed<T> as_instance(PyObject* value, PyTypeObject* type) {
    return check_instance(value, type) ? Borrowed<T>(value) : Borrowed<T>();
}

// A reference of one's own to a value (a field, say) that must be exactly of `type`
// ("Expected %s, got %.200s"), held across the host code that may replace the field.
Ref hold_exact(PyObject* value, PyTypeObject* type);

// What an override's result must be (the method declaration names it): exact(t) "Expected %s,
// got %.200s", instance(t) "Cannot convert %.200s to %.200s", both taking None; discard() for
// methods without a result, whose override's result becomes None. A class bound at load is
// named by where its pointer will be (&types::State.type).
struct ResultType {
    enum Rule : uint8_t { Any, Exact, Instance, Discard } rule = Any;
    PyTypeObject* type = nullptr;
    PyTypeObject* const* bound = nullptr;

    PyTypeObject* resolve() const { return type ? type : bound ? *bound : nullptr; }
};
constexpr ResultType exact(PyTypeObject* t) { return {ResultType::Exact, t}; }
constexpr ResultType instance(PyTypeObject* t) { return {ResultType::Instance, t}; }
constexpr ResultType instance(PyTypeObject* const* bound) { return {ResultType::Instance, nullptr, bound}; }
constexpr ResultType discard() { return {ResultType::Discard}; }
// An override's result under `rule`: the result itself, None for Discard, empty on failure.
Ref check_result(Ref result, ResultType rule);

// ---- the host's messages for operations on a value of the wrong kind

void raise_key_error(PyObject* key);                  // KeyError(key), a tuple key kept whole
void raise_not_iterable(PyObject* value);             // "'%.200s' object is not iterable"
void raise_not_subscriptable(PyObject* value);        // "'%.200s' object is not subscriptable"
void raise_no_len(PyObject* value);                   // "object of type '%.200s' has no len()"
void raise_not_container(PyObject* value);            // "argument of type ... is not a container or iterable"
void raise_no_attribute(PyObject* value, const char* name);  // "'%.50s' object has no attribute '%.400s'"
void raise_index_out_of_range(const char* what);      // "<what> index out of range"
void raise_changed_size(const char* what);            // "<what> changed size during iteration"
void raise_non_string(const char* method, PyObject* result);  // "__str__ returned non-string (type %.200s)"
void raise_join_item(Py_ssize_t index, PyObject* item);       // str.join's "sequence item %zd: ..."
// Unpacking into `expected` names a sequence of `got` items (the host's two ValueErrors).
void raise_unpack(Py_ssize_t expected, Py_ssize_t got);

// Operations that refuse a value of the wrong kind with the messages above.
bool check_iterable_set(PyObject* value);  // a set or frozenset to iterate
bool check_list_len(PyObject* value);      // a list whose len() is taken
// d[key] of an exact dict, a new reference; KeyError when absent.
Ref dict_item(PyObject* dict, PyObject* key);

// ---- conversions with the host's rules

// The host's integer conversion to a 32-bit signed integer: ints, or objects with
// __int__ (floats truncate); "an integer is required" otherwise, OverflowError out of range.
bool to_int32(PyObject* value, int32_t& out);
// Its two steps: the int the value stands for (a new reference, null with the error set),
// and that int as a 32-bit signed integer (OverflowError out of range).
Ref to_int(PyObject* value);
bool int32_of(PyObject* number, int32_t& out);
// The host's OverflowError for a value past a C int ("value too large to convert to int"):
// a 32-bit position (a column, say) that a sum would carry past its range.
void raise_int_too_large();
// The host's conversion of a one-character str to a code point: TypeError naming the type
// of a value that is not a str, ValueError naming the length of one that is not one long.
bool to_ucs4(PyObject* value, Py_UCS4& out);
// Truth value with errors propagated.
bool truth(PyObject* value, bool& out);
// The host's issubclass(derived, cls), without its host-level __subclasscheck__ call when
// the metaclass of `cls` keeps the one of `type` (as enumeration classes do).
bool is_subclass(PyTypeObject* derived, PyObject* cls, bool& out);
// Appends the UTF-8 text of a str.
bool append_utf8(std::string& out, PyObject* text);
// Whether `o` hashes and compares as str does (a str, or an enumeration member derived from
// str that keeps both): looking it up in a dict or set runs no host code.
inline bool str_like(PyObject* o) {
    return PyUnicode_Check(o) && Py_TYPE(o)->tp_hash == PyUnicode_Type.tp_hash &&
           Py_TYPE(o)->tp_richcompare == PyUnicode_Type.tp_richcompare;
}

}  // namespace frame
