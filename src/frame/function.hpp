// A native function object that carries `__name__`, `__qualname__`, `__doc__`,
// `__module__` and `__annotations__` (which builtin functions cannot), for module functions
// and static methods. Its call runs `impl` inside the frame's guard; `inspect.signature`
// reads its declaration (or its parameter names) through `__signature__`, made when first asked.
//
//   static const frame::FunctionDef def{"make", make, "Makes a count.", {{"count", "int"}, {"return", "int"}}};
//   frame::add_static_method(WidgetClass.pytype(), def, "frame_exporter");   // in top_level
#pragma once
#include <Python.h>

#include <initializer_list>
#include <utility>

#include "args.hpp"

// Docstrings in the package's one layout: an empty first line, section headings ("Args:",
// "Returns:") indented by eight blanks, their lines by twelve (continuations by sixteen), the
// closing line of eight blanks:
//   FRAME_DOC(FRAME_DOC_SECTION("Args:") FRAME_DOC_LINE("g (Grammar): a grammar")
//             FRAME_DOC_SECTION("Returns:") FRAME_DOC_LINE("bool: says if ..."))
#define FRAME_DOC(...) "\n" __VA_ARGS__ "        "
#define FRAME_DOC_SECTION(heading) "        " heading "\n"
#define FRAME_DOC_LINE(text) "            " text "\n"
#define FRAME_DOC_MORE(text) "                " text "\n"
#define FRAME_DOC_BLANK "        \n"

namespace frame {

using FastFunction = PyObject* (*)(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

struct FunctionDef {
    const char* name;
    FastFunction impl;
    const char* doc = nullptr;
    // Annotations as (parameter, annotation text) pairs, "return" last when present.
    std::initializer_list<std::pair<const char*, const char*>> annotations = {};
    // When given, the parameter names that `inspect.signature` reports (with the annotations
    // above), for callers that check a function's signature.
    std::initializer_list<const char*> params = {};
    // The declaration (method.hpp's frame::function): the parameters' kinds and defaults, and
    // the signature text.
    const Signature* signature = nullptr;
};

// A new function object; `owner` (a class name or null) makes the qualified name.
PyObject* make_function(const FunctionDef& def, const char* module, const char* owner);
// Whether `o` is a function that make_function made, in any of the package's modules: its
// call runs the module's own code. (Each module's frame has a type of its own, of one name.)
bool is_native_function(PyObject* o);

// Wraps a new function in the host's staticmethod and stores it in the class dictionary.
bool add_static_method(PyTypeObject* type, const FunctionDef& def, const char* module);

}  // namespace frame
