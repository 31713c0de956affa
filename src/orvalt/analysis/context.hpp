// orvalt.analysis.context as other modules see it: the instance layout and method table of
// Context, and the binding an importer makes (a C-level subclass derives from it).
#pragma once
#include <Python.h>

#include <cstddef>

#include "frame/capi.hpp"
#include "frame/state.hpp"

namespace orvalt::context {

struct ContextObject;

// Every slot is overridable: called with `skip_dispatch` false, it honours a method of the
// same name written in a host-language subclass. Each returns a new reference (None for the
// operations without a result) or null with the exception set. A subclass's table begins
// with these 11 slots.
struct ContextVTable {
    PyObject* (*get_runtime_errors)(ContextObject* self, bool skip_dispatch);                   // 0, abstract
    PyObject* (*push_trace)(ContextObject* self, PyObject* trace, bool skip_dispatch);          // 1
    PyObject* (*pop_trace)(ContextObject* self, bool skip_dispatch);                            // 2
    PyObject* (*push_new_scope)(ContextObject* self, bool skip_dispatch);                       // 3, abstract
    PyObject* (*pop_scope)(ContextObject* self, bool skip_dispatch);                            // 4, abstract
    PyObject* (*reset)(ContextObject* self, bool skip_dispatch);                                // 5
    PyObject* (*clear_errors)(ContextObject* self, bool skip_dispatch);                         // 6
    PyObject* (*clear_semantic_errors)(ContextObject* self, bool skip_dispatch);                // 7
    PyObject* (*clear_runtime_errors)(ContextObject* self, bool skip_dispatch);                 // 8, abstract
    PyObject* (*add_semantic_error)(ContextObject* self, PyObject* error, bool skip_dispatch);  // 9
    PyObject* (*add_runtime_error)(ContextObject* self, PyObject* ast, PyObject* error,
                                   bool skip_dispatch);  // 10, abstract
};
static_assert(sizeof(ContextVTable) == 11 * sizeof(void*));

struct ContextObject {
    PyObject_HEAD
    ContextVTable* vtab;
    PyObject* _stack;   // list of str, or None
    PyObject* _errors;  // list of SemanticError, or None
};

// The saved fields of Context; the frame gives them to a class derived from it at the C level
// (whose instance struct begins with a ContextObject).
inline const frame::Field kContextFields[] = {
    {"_stack", frame::Kind::List, offsetof(ContextObject, _stack)},
    {"_errors", frame::Kind::List, offsetof(ContextObject, _errors)},
};

inline frame::ClassImport Context{"orvalt.analysis.context", "Context", sizeof(ContextObject), true, kContextFields};

}  // namespace orvalt::context
