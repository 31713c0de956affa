// Module create/exec for every extension module of the package: one initialisation per
// process and interpreter, the load steps in a fixed order, and unwinding on failure.
//
//   frame::Module kModule{
//       .name = "orvalt.common.types",
//       .exports = {...},                          // published C-level entries (capi.hpp)
//       .classes = {frame::class_step<SymbolClass>, ...},
//       .imported_classes = {ORVALT_TYPES_CLASSES},
//       .top_level = top_level,                    // imports, module values, functions
//   };
//   FRAME_MODULE(types, kModule)                   // PyInit_types
//
// Load order: the interned texts (FRAME_STR), builtins, version check, publish exports, ready
// the classes, bind classes, bind functions and variables, top level, the restore functions.
#pragma once
#include <Python.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "capi.hpp"
#include "texthash.hpp"

namespace frame {

struct Class;
struct Module;

struct ClassStep {
    Class* cls;
    bool (*setup)(Module&);
};

struct Module {
    // --- declared by the module ---
    const char* name;  // full dotted name, "orvalt.common.types"
    std::initializer_list<Export> exports = {};
    std::initializer_list<ClassStep> classes = {};  // class_step<...>, in class order
    // The classes in source order, where it differs from class order: the reconstructors
    // are bound in this order.
    std::initializer_list<Class*> source_order = {};
    std::initializer_list<ClassImport*> imported_classes = {};
    std::initializer_list<EntryImport*> imported_functions = {};
    std::initializer_list<EntryImport*> imported_variables = {};
    std::initializer_list<const char*> builtins = {};
    bool (*top_level)(Module&) = nullptr;  // imports, module values, functions

    // --- the process-wide record ---
    int64_t interpreter = -1;
    PyObject* module = nullptr;  // owned once execution begins
    PyObject* dict = nullptr;    // borrowed from `module`
    TextHash text_hash = {};
    // The restore function of each class, recorded as the class is readied.
    std::vector<std::pair<const Class*, PyMethodDef*>> restores = {};

    const char* short_name() const;

    // A module-level name, looked up at each call (a new reference, or null with NameError).
    PyObject* global(PyObject* name) const;
    // Runs `from <module> import <names...>` into this module's namespace.
    bool import_from(const char* module, std::initializer_list<const char*> names);
    bool set(const char* name, PyObject* value_stolen);
};

PyObject* module_create(Module& m, PyObject* spec, PyModuleDef* def);
int module_exec(Module& m, PyObject* module);

}  // namespace frame

// Defines PyInit_<short> for `mod` (a frame::Module).
#define FRAME_MODULE(short, mod)                                                                   \
    static PyObject* frame_create_##short(PyObject* s, PyModuleDef* d) { return frame::module_create(mod, s, d); } \
    static int frame_exec_##short(PyObject* m) { return frame::module_exec(mod, m); }             \
    static PyModuleDef_Slot frame_slots_##short[] = {                                               \
        {Py_mod_create, reinterpret_cast<void*>(frame_create_##short)},                            \
        {Py_mod_exec, reinterpret_cast<void*>(frame_exec_##short)},                                \
        {0, nullptr}};                                                                              \
    static PyModuleDef frame_def_##short = {PyModuleDef_HEAD_INIT, #short, nullptr, 0, nullptr,     \
                                            frame_slots_##short, nullptr, nullptr, nullptr};        \
    extern "C" __attribute__((visibility("default"))) PyObject* PyInit_##short() {                  \
        return PyModuleDef_Init(&frame_def_##short);                                                \
    }
