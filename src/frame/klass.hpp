// Native classes declared as data: one `Class` per class names its layout, fields, slots
// and methods; the frame supplies allocation, release, cycle collection and saved state.
#pragma once
#include <Python.h>

#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "capi.hpp"
#include "module.hpp"
#include "state.hpp"

namespace frame {

// A zeroed static class object with the head the host expects.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
inline PyTypeObject blank_type() { return PyTypeObject{PyVarObject_HEAD_INIT(nullptr, 0)}; }
#pragma GCC diagnostic pop

struct Class {
    // --- declared by the module ---
    const char* name;                    // "Symbol"
    const char* doc = nullptr;
    Py_ssize_t size = 0;                 // sizeof the instance struct
    std::span<const Field> fields = {};  // every field, inherited ones included
    Class* base = nullptr;               // a class of the same module
    ClassImport* imported_base = nullptr;  // a class bound from another module
    PyObject* const* foreign_base = nullptr;  // a host class such as &PyExc_Exception
    void* vtable = nullptr;              // the method table; instances point to it
    bool (*prepare_vtable)() = nullptr;  // fills a table whose base is imported
    PyMethodDef* methods = nullptr;
    PyGetSetDef* getset = nullptr;
    initproc init = nullptr;
    const char* init_doc = nullptr;
    // Docstrings of other slot wrappers, such as {"__getitem__", "..."}.
    std::initializer_list<std::pair<const char*, const char*>> slot_docs = {};
    richcmpfunc richcompare = nullptr;
    hashfunc hash = nullptr;
    reprfunc str = nullptr;
    reprfunc repr = nullptr;
    void (*customize)(PyTypeObject*) = nullptr;  // sequence protocol and the like
    // Native state an instance keeps beside its fields (caches and the like): visited and
    // released together with the fields, never saved.
    traverseproc traverse_native = nullptr;
    void (*clear_native)(PyObject*) = nullptr;
    ClassImport* binding = nullptr;      // this module's own entry of its header's bindings

    // --- filled by the frame ---
    PyTypeObject type = blank_type();
    PyTypeObject* base_type = nullptr;
    Module* module = nullptr;
    SavedState state = {};
    std::vector<PyMethodDef> method_table = {};
    wrapperbase init_wrapper = {};
    std::vector<wrapperbase> slot_wrappers = {};
    std::string full_name = {};
    std::string restore_name = {};
    PyMethodDef restore_def = {};

    bool is_exception() const;
    PyTypeObject* pytype() { return &type; }
};

// Generic slots shared by all classes (templates below forward here).
PyObject* generic_new(Class& c, PyTypeObject* t, PyObject* args, PyObject* kwds);
void generic_dealloc(Class& c, PyObject* o);
int generic_traverse(Class& c, PyObject* o, visitproc visit, void* arg);
int generic_clear(Class& c, PyObject* o);
PyObject* generic_reduce(Class& c, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* generic_setstate(Class& c, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* generic_restore(Class& c, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

struct ClassSlots {
    newfunc tp_new;
    destructor dealloc;
    traverseproc traverse;
    inquiry clear;
    PyCFunctionFastWithKeywords reduce, setstate, restore;
};
bool setup_class(Class& c, Module& m, const ClassSlots& slots);

template <Class& C>
struct Slots {
    static PyObject* tp_new(PyTypeObject* t, PyObject* a, PyObject* k) { return generic_new(C, t, a, k); }
    static void dealloc(PyObject* o) { generic_dealloc(C, o); }
    static int traverse(PyObject* o, visitproc v, void* a) { return generic_traverse(C, o, v, a); }
    static int clear(PyObject* o) { return generic_clear(C, o); }
    static PyObject* reduce(PyObject* s, PyObject* const* a, Py_ssize_t n, PyObject* k) {
        return generic_reduce(C, s, a, n, k);
    }
    static PyObject* setstate(PyObject* s, PyObject* const* a, Py_ssize_t n, PyObject* k) {
        return generic_setstate(C, s, a, n, k);
    }
    static PyObject* restore(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* k) {
        return generic_restore(C, a, n, k);
    }
    static bool setup(Module& m) {
        static const ClassSlots slots{tp_new, dealloc, traverse, clear, reduce, setstate, restore};
        return setup_class(C, m, slots);
    }
};

// The step that initialises class C while its module loads.
template <Class& C>
constexpr ClassStep class_step{&C, &Slots<C>::setup};

// The method table an instance points to (its first field after the object head).
template <typename VTable>
inline VTable* vtable_of(PyObject* o) {
    return *reinterpret_cast<VTable**>(reinterpret_cast<char*>(o) + sizeof(PyObject));
}

}  // namespace frame
