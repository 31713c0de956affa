// Native classes declared as data: one `Class` per class names its layout, its own fields,
// slots and methods; the frame appends the base's fields and supplies allocation, release,
// cycle collection, saved state (`__reduce__`, `__setstate__`, the module-level restore
// function) and the guard around every slot.
//
//   const frame::Field kTokenFields[] = {            // its own fields only
//       {"_text", Kind::Str, offsetof(TokenObject, _text)},
//       {"_type", Kind::Any, offsetof(TokenObject, _type)},
//   };
//   PyMethodDef token_methods[] = {frame::table_method<kChildren, &ASTVTable::children>(),
//                                  frame::method_end()};                 // method.hpp
//   frame::Class TokenClass{.name = "Token", .size = sizeof(TokenObject), .fields = kTokenFields,
//                           .base = &ASTClass, .vtable = &kTokenVTable, .methods = token_methods,
//                           .init = frame::initializer<kTokenInit, token_init>, .binding = &Token};
//   // and in the Module: .classes = {..., frame::class_step<TokenClass>}
//
// A base bound from another module (`imported_base`) gives its fields through its
// ClassImport. Slots return the host's failure values; a C++ exception never leaves them.
#pragma once
#include <Python.h>

#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "capi.hpp"
#include "guard.hpp"
#include "method.hpp"
#include "module.hpp"
#include "ref.hpp"
#include "state.hpp"

namespace frame {

struct Class {
    // --- declared by the module ---
    const char* name;                    // "Symbol"
    const char* doc = nullptr;
    Py_ssize_t size = 0;                 // sizeof the instance struct
    std::span<const Field> fields = {};  // the class's own fields; the frame adds the base's
    Class* base = nullptr;               // a class of the same module
    ClassImport* imported_base = nullptr;  // a class bound from another module
    PyObject* const* foreign_base = nullptr;  // a host class such as &PyExc_Exception
    void* vtable = nullptr;              // the method table; instances point to it
    bool (*prepare_vtable)() = nullptr;  // fills a table whose base is imported
    PyMethodDef* methods = nullptr;
    PyGetSetDef* getset = nullptr;
    // The initializer: frame::initializer<kInit, body> (method.hpp), {fn, &kInit}, or a bare
    // initproc. With its declaration, the class's doc gets the signature line and `__init__`
    // the declaration's doc. {nullptr, &kInit} declares what an inherited host initializer
    // (an exception's, say) takes.
    Init init = {};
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
    std::vector<Field> all_fields = {};  // the base's fields, then the own ones
    std::vector<Py_ssize_t> object_offsets = {};  // of the object fields among them, for release
    // What the collector is shown: the object fields but the str ones (a str holds no
    // reference), each marked when it holds a list.
    struct Visit {
        Py_ssize_t offset;
        bool list;
    };
    std::vector<Visit> visits = {};
    bool exception = false;              // derives from the host's BaseException
    SavedState state = {};
    std::vector<PyMethodDef> method_table = {};
    wrapperbase init_wrapper = {};
    std::vector<wrapperbase> slot_wrappers = {};
    std::string full_name = {};
    std::string doc_text = {};       // the signature line and `doc`
    std::string init_doc_text = {};
    std::string restore_name = {};
    PyMethodDef restore_def = {};

    bool is_exception() const { return exception; }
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
    initproc init;
    richcmpfunc richcompare;
    hashfunc hash;
    reprfunc str, repr;
};
bool setup_class(Class& c, Module& m, const ClassSlots& slots);

template <Class& C>
struct Slots {
    static PyObject* tp_new(PyTypeObject* t, PyObject* a, PyObject* k) {
        return guard([&] { return generic_new(C, t, a, k); });
    }
    static void dealloc(PyObject* o) { generic_dealloc(C, o); }
    static int traverse(PyObject* o, visitproc v, void* a) { return generic_traverse(C, o, v, a); }
    static int clear(PyObject* o) { return generic_clear(C, o); }
    static PyObject* reduce(PyObject* s, PyObject* const* a, Py_ssize_t n, PyObject* k) {
        return guard([&] { return generic_reduce(C, s, a, n, k); });
    }
    static PyObject* setstate(PyObject* s, PyObject* const* a, Py_ssize_t n, PyObject* k) {
        return guard([&] { return generic_setstate(C, s, a, n, k); });
    }
    static PyObject* restore(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* k) {
        return guard([&] { return generic_restore(C, a, n, k); });
    }
    static int init(PyObject* o, PyObject* a, PyObject* k) { return guard([&] { return C.init.fn(o, a, k); }); }
    static PyObject* richcompare(PyObject* a, PyObject* b, int op) {
        return guard([&] { return C.richcompare(a, b, op); });
    }
    static Py_hash_t hash(PyObject* o) { return guard([&] { return C.hash(o); }); }
    static PyObject* str(PyObject* o) { return guard([&] { return C.str(o); }); }
    static PyObject* repr(PyObject* o) { return guard([&] { return C.repr(o); }); }
    static bool setup(Module& m) {
        static const ClassSlots slots{tp_new, dealloc, traverse, clear, reduce, setstate, restore,
                                      init, richcompare, hash, str, repr};
        return guard([&] { return setup_class(C, m, slots); });
    }
};

// The step that initialises class C while its module loads.
template <Class& C>
constexpr ClassStep class_step{&C, &Slots<C>::setup};

}  // namespace frame
