// Cross-module binding: C-level functions published in `__pyx_capi__` under a signature
// text, and classes bound by name with an instance-size check and their method table.
#pragma once
#include <Python.h>

#include <string>
#include <string_view>

namespace frame {

class TextHash;

namespace detail {
template <typename T>
constexpr std::string_view pretty() { return __PRETTY_FUNCTION__; }
std::string type_text_from_pretty(std::string_view pretty);
}  // namespace detail

// The text of a type as every module of the package spells it; for a function type this
// is the signature text that exporter and importer compare.
template <typename T>
const char* type_text() {
    static const std::string text = detail::type_text_from_pretty(detail::pretty<T>());
    return text.c_str();
}

// A class bound from another module by name. `size` is the instance size that this
// module's view of the declaration header implies.
struct ClassImport {
    const char* module;
    const char* name;
    Py_ssize_t size;
    bool has_vtable = false;

    PyTypeObject* type = nullptr;  // owned once bound, for the life of the process
    void* vtable = nullptr;
    // When set, bound to the defining module's namespace, so that the importer hashes texts
    // exactly as that module does (through its `sha256` name).
    TextHash* text_hash = nullptr;

    bool bind();
    template <typename VTable>
    VTable* table() const { return static_cast<VTable*>(vtable); }
};

// A C-level function bound from another module by name and signature text.
struct FunctionImportBase {
    const char* module;
    const char* name;
    const char* (*signature)();
    void* address = nullptr;

    bool bind();
};

template <typename Fn>
struct FunctionImport : FunctionImportBase {
    FunctionImport(const char* module, const char* name)
        : FunctionImportBase{module, name, &type_text<Fn>} {}
    template <typename... A>
    auto operator()(A&&... a) const {
        return reinterpret_cast<Fn*>(address)(static_cast<A&&>(a)...);
    }
};

// One entry of a module's `__pyx_capi__`.
struct Export {
    const char* name;
    void* address;
    const char* (*signature)();
};

template <auto Fn>
constexpr Export export_function(const char* name) {
    return Export{name, reinterpret_cast<void*>(Fn), &type_text<std::remove_pointer_t<decltype(Fn)>>};
}

// Publishes entries into the module's `__pyx_capi__`, creating it when absent.
bool publish(PyObject* module, const Export* begin, const Export* end);

}  // namespace frame
