// Cross-module binding. A module publishes C-level functions and variables in its
// `__pyx_capi__` (name -> capsule named by the entry's signature text), and binds classes
// of other modules by name with an instance-size check and their method table.
//
//   // exporter (its Module):   .exports = {frame::export_variable<&PRINTABLE>("PRINTABLE"),
//   //                                      frame::export_function<get_word>("get_word")},
//   // importer (a header):     inline frame::FunctionImport<PyObject*(PyObject*, int)> get_word{"m", "get_word"};
//   //                          inline frame::VariableImport<PyObject*> PRINTABLE{"m", "PRINTABLE"};
//   // importer (its Module):   .imported_functions = {&get_word}, .imported_variables = {&PRINTABLE},
//   // then:                    get_word(x, 1); PyObject* p = *PRINTABLE;  // the exporter's current value
//
// Signature texts follow one rule, the same for every module and for both sides: a type is
// spelled as in C, `PyObject` for the host object, a pointer as "T *"; a function as its
// result followed by its parameters in parentheses, "(void)" for none. So "PyObject *" for a
// variable, "PyObject *(void)", "int(int)", "PyObject *(PyObject *, orvalt::types::SymbolObject *)".
#pragma once
#include <Python.h>

#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "state.hpp"

namespace frame {

class TextHash;

// ---------------------------------------------------------------- type texts

namespace detail {
template <typename T>
constexpr std::string_view pretty() { return __PRETTY_FUNCTION__; }
std::string type_text_from_pretty(std::string_view pretty);

template <typename T>
struct TypeText {
    static std::string text() { return type_text_from_pretty(pretty<T>()); }
};
template <>
struct TypeText<PyObject> {
    static std::string text() { return "PyObject"; }
};
template <>
struct TypeText<PyTypeObject> {
    static std::string text() { return "PyTypeObject"; }
};
template <typename T>
struct TypeText<const T> {
    static std::string text() { return "const " + TypeText<T>::text(); }
};
template <typename T>
struct TypeText<T*> {
    static std::string text() {
        std::string s = TypeText<T>::text();
        return s + (s.ends_with('*') ? "*" : " *");
    }
};
template <typename R, typename... A>
struct TypeText<R(A...)> {
    static std::string text() {
        std::string s = TypeText<R>::text() + "(";
        if constexpr (sizeof...(A) == 0) s += "void";
        else {
            bool first = true;
            ((s += (first ? "" : ", ") + TypeText<A>::text(), first = false), ...);
        }
        return s + ")";
    }
};
}  // namespace detail

// The text of a type under the rule above; for a function type, its signature text.
template <typename T>
const char* type_text() {
    static const std::string text = detail::TypeText<T>::text();
    return text.c_str();
}

// ---------------------------------------------------------------- classes

// A class bound from another module by name. `size` is the instance size that this
// module's view of the declaration header implies.
struct ClassImport {
    const char* module;
    const char* name;
    Py_ssize_t size;
    bool has_vtable = false;
    // The saved fields of the class, inherited ones included, for a class that others derive
    // from at the C level (the frame appends them to the derived class's own).
    std::span<const Field> fields = {};

    PyTypeObject* type = nullptr;  // owned once bound, for the life of the process
    void* vtable = nullptr;
    // When set, bound to the defining module's namespace, so that the importer hashes texts
    // exactly as that module does (through its `sha256` name).
    TextHash* text_hash = nullptr;

    bool bind();
    template <typename VTable>
    VTable* table() const { return static_cast<VTable*>(vtable); }
};

// ---------------------------------------------------------------- functions and variables

// A C-level entry bound from another module by name and signature text.
struct EntryImport {
    const char* module;
    const char* name;
    const char* (*signature)();
    void* address = nullptr;
    bool variable = false;

    bool bind();
};
using FunctionImportBase = EntryImport;

template <typename Fn>
struct FunctionImport : EntryImport {
    FunctionImport(const char* module, const char* name) : EntryImport{module, name, &type_text<Fn>} {}
    template <typename... A>
    auto operator()(A&&... a) const {
        return reinterpret_cast<Fn*>(address)(static_cast<A&&>(a)...);
    }
};

// The importer reads the exporter's variable itself, so it sees what the exporter's load
// assigned, whenever that happened.
template <typename T>
struct VariableImport : EntryImport {
    VariableImport(const char* module, const char* name) : EntryImport{module, name, &type_text<T>, nullptr, true} {}
    T& operator*() const { return *static_cast<T*>(address); }
};

// One entry of a module's `__pyx_capi__`.
struct Export {
    const char* name;
    void* address;
    const char* (*signature)();
    bool variable = false;
};

template <auto Fn>
Export export_function(const char* name) {
    return Export{name, reinterpret_cast<void*>(Fn), &type_text<std::remove_pointer_t<decltype(Fn)>>};
}

template <auto Var>
Export export_variable(const char* name) {
    return Export{name, static_cast<void*>(Var), &type_text<std::remove_pointer_t<decltype(Var)>>, true};
}

// Publishes entries into the module's `__pyx_capi__`, creating it when absent: the
// variables first, then the functions, each in the given order.
bool publish(PyObject* module, const Export* begin, const Export* end);

}  // namespace frame
