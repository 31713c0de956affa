// Owning reference to a host object.
#pragma once
#include <Python.h>
#include <utility>

namespace frame {

class Ref {
public:
    Ref() noexcept = default;
    // Takes over a new reference (null allowed: the failed result of a C API call).
    static Ref steal(PyObject* o) noexcept { Ref r; r.p_ = o; return r; }
    // Adds a reference of its own to a borrowed object.
    static Ref borrow(PyObject* o) noexcept { Py_XINCREF(o); return steal(o); }

    Ref(const Ref& o) noexcept : p_(o.p_) { Py_XINCREF(p_); }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref o) noexcept { std::swap(p_, o.p_); return *this; }
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const noexcept { return p_; }
    // Hands the reference to the caller (a C API result, a field).
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void reset(PyObject* stolen = nullptr) noexcept { Ref old = steal(std::exchange(p_, stolen)); }

private:
    PyObject* p_ = nullptr;
};

// Replaces an owned field with a new reference to `value`, releasing the old one last
// (its destructor may run arbitrary code that reads the field).
inline void assign(PyObject*& field, PyObject* value) noexcept {
    PyObject* old = field;
    Py_INCREF(value);
    field = value;
    Py_XDECREF(old);
}

// Same, taking over a new reference.
inline void assign_steal(PyObject*& field, PyObject* value) noexcept {
    PyObject* old = field;
    field = value;
    Py_XDECREF(old);
}

inline PyObject* new_ref(PyObject* o) noexcept { return Py_NewRef(o); }
inline PyObject* none() noexcept { return Py_NewRef(Py_None); }
inline PyObject* boolean(bool b) noexcept { return Py_NewRef(b ? Py_True : Py_False); }

}  // namespace frame
