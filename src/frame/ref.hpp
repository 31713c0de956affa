// References to host objects, the base of the frame (it includes nothing of the frame).
//
//   Ref          owns one reference; what a function that makes a new reference returns.
//   Borrowed<T>  a typed view of an object someone else keeps alive; never kept across a
//                call into host code unless a Ref holds the object too.
//
// T is PyObject or an instance struct that begins with the object head (SymbolObject, ...):
//
//   frame::Ref s = frame::Ref::steal(PyObject_CallNoArgs(cls));
//   if (!s) return {};            // failed: the host's exception is set
//   frame::as<SymbolObject>(s.get())->_is_terminal = true;
//   return s;                     // hands the reference on
//
// Raw PyObject* appear only at the C-API boundary: get()/obj() to pass an object in,
// steal() to take a result over, release() to hand a reference to the host.
#pragma once
#include <Python.h>

#include <cstddef>
#include <type_traits>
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
    // Inlined: handles come and go on every hot path, and a call costs more than the release.
    [[gnu::always_inline]] ~Ref() {
        if (p_) Py_DECREF(p_);
    }

    PyObject* get() const noexcept { return p_; }
    PyObject* obj() const noexcept { return p_; }
    PyObject* operator->() const noexcept { return p_; }
    // Hands the reference to the caller (a C API result, a field).
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void reset(PyObject* stolen = nullptr) noexcept { Ref old = steal(std::exchange(p_, stolen)); }

private:
    PyObject* p_ = nullptr;
};

template <typename T>
class Borrowed {
public:
    Borrowed() noexcept = default;
    explicit Borrowed(PyObject* o) noexcept : p_(o) {}
    explicit Borrowed(T* o) noexcept requires(!std::is_same_v<T, PyObject>) : p_(reinterpret_cast<PyObject*>(o)) {}

    T* get() const noexcept { return reinterpret_cast<T*>(p_); }
    PyObject* obj() const noexcept { return p_; }
    T* operator->() const noexcept { return get(); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// A typed view of `o`, whose layout the caller has checked (or that a field declares).
template <typename T>
Borrowed<T> view(PyObject* o) noexcept { return Borrowed<T>(o); }

// The instance struct of `o`, and the object of an instance struct, for code that has
// checked the layout already.
template <typename T>
T* as(PyObject* o) noexcept { return reinterpret_cast<T*>(o); }
template <typename T>
PyObject* obj(T* o) noexcept { return reinterpret_cast<PyObject*>(o); }

// Replaces an owned field with a new reference to `value`, releasing the old one last
// (its destructor may run arbitrary code that reads the field).
[[gnu::always_inline]] inline void assign(PyObject*& field, PyObject* value) noexcept {
    PyObject* old = field;
    Py_INCREF(value);
    field = value;
    if (old) Py_DECREF(old);
}

// Same, taking over a new reference.
[[gnu::always_inline]] inline void assign_steal(PyObject*& field, PyObject* value) noexcept {
    PyObject* old = field;
    field = value;
    if (old) Py_DECREF(old);
}

inline PyObject* new_ref(PyObject* o) noexcept { return Py_NewRef(o); }
inline PyObject* none() noexcept { return Py_NewRef(Py_None); }
inline PyObject* boolean(bool b) noexcept { return Py_NewRef(b ? Py_True : Py_False); }

// A zeroed static class object with the head the host expects.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
inline PyTypeObject blank_type() { return PyTypeObject{PyVarObject_HEAD_INIT(nullptr, 0)}; }
#pragma GCC diagnostic pop

}  // namespace frame

// Interned texts kept for the life of the process (names of methods and attributes):
// `FRAME_STR("update")` is the text, never null. Each text a module names is listed as the
// module's library is loaded and interned by `intern_texts()` at the module's load (the
// frame's load steps run it; a module made otherwise calls it from its PyInit), which fails
// the load when a text cannot be made.
namespace frame {
namespace detail {

struct InternedText;
inline InternedText* interned_texts = nullptr;  // this library's, newest first

struct InternedText {
    const char* text;
    PyObject* value = nullptr;
    InternedText* next;
    explicit InternedText(const char* t) noexcept : text(t), next(std::exchange(interned_texts, this)) {}
};

template <size_t N>
struct TextLiteral {
    char text[N];
    consteval TextLiteral(const char (&s)[N]) {
        for (size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};

// One per text and library, listed before the module's load runs.
template <TextLiteral L>
struct Interned {
    static inline InternedText entry{L.text};
};

}  // namespace detail

// Interns every listed text not interned yet: false with the host's error.
inline bool intern_texts() {
    for (detail::InternedText* t = detail::interned_texts; t; t = t->next)
        if (!t->value && !(t->value = PyUnicode_InternFromString(t->text))) return false;
    return true;
}

}  // namespace frame

#define FRAME_STR(text) (::frame::detail::Interned<::frame::detail::TextLiteral(text)>::entry.value)
