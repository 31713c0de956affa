/*
 * Builds the package's native function type: a collected object holding the metadata host
 * functions carry, called through a vectorcall field that runs the declared FastFunction inside
 * the guard. make_function fills every field before tracking the object, and add_static_method
 * stores one as a staticmethod in a class dictionary. The name setters keep both names str,
 * `__globals__` finds the defining module from the `__module__` name, and `__signature__` is
 * assembled with the inspect module from the FunctionDef and cached on the object. function_type
 * readies one static type per module.
 */
#include "function.hpp"

#include <cstddef>
#include <cstring>
#include <string>

#include "guard.hpp"
#include "method.hpp"
#include "ref.hpp"

namespace frame {
namespace {

// `vectorcall` must sit where tp_vectorcall_offset points, and `dict` where tp_dictoffset points.
struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    FastFunction impl;
    PyObject* name;
    PyObject* qualname;
    PyObject* doc;
    PyObject* module;
    PyObject* annotations;
    PyObject* dict;
    const FunctionDef* def;  // static, as every FunctionDef is
    PyObject* signature;     // made when first asked, or null
};

PyObject* call(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    FastFunction impl = reinterpret_cast<FunctionObject*>(self)->impl;
    // PyVectorcall_NARGS strips the offset flag a caller may set, leaving the positional count;
    // keyword names pass through to impl unchanged.
    return guard([&] { return impl(args, PyVectorcall_NARGS(nargsf), kwnames); });
}

int traverse(PyObject* o, visitproc visit, void* arg) {
    auto* f = reinterpret_cast<FunctionObject*>(o);
    Py_VISIT(f->annotations);
    Py_VISIT(f->dict);
    Py_VISIT(f->doc);
    Py_VISIT(f->module);
    Py_VISIT(f->signature);
    return 0;
}

// Py_CLEAR nulls each field it releases, so a later dealloc after the collector's clear has
// nothing left to drop twice.
int clear(PyObject* o) {
    auto* f = reinterpret_cast<FunctionObject*>(o);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->module);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->signature);
    return 0;
}

void dealloc(PyObject* o) {
    PyObject_GC_UnTrack(o);
    clear(o);
    Py_TYPE(o)->tp_free(o);
}

PyObject* repr(PyObject* o) {
    return PyUnicode_FromFormat("<function %U at %p>", reinterpret_cast<FunctionObject*>(o)->qualname, o);
}

// These three can be replaced or deleted; with Py_T_OBJECT_EX a deleted one reads as
// AttributeError, not None.
PyMemberDef members[] = {
    {"__doc__", Py_T_OBJECT_EX, offsetof(FunctionObject, doc), 0, nullptr},
    {"__module__", Py_T_OBJECT_EX, offsetof(FunctionObject, module), 0, nullptr},
    {"__annotations__", Py_T_OBJECT_EX, offsetof(FunctionObject, annotations), 0, nullptr},
    {"__dictoffset__", Py_T_PYSSIZET, offsetof(FunctionObject, dict), Py_READONLY, nullptr},
    {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(FunctionObject, vectorcall), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr}};

// The names stay strings, as on the host's own functions: the repr reads them as such.
template <PyObject* FunctionObject::*Field>
PyObject* get_name(PyObject* o, void*) {
    return Py_NewRef(reinterpret_cast<FunctionObject*>(o)->*Field);
}

template <PyObject* FunctionObject::*Field>
int set_name(PyObject* o, PyObject* value, void* which) {
    // A null value is a delete, refused like a non-str; `which` carries the attribute name into
    // the message.
    if (!value || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", static_cast<const char*>(which));
        return -1;
    }
    Py_XSETREF(reinterpret_cast<FunctionObject*>(o)->*Field, Py_NewRef(value));
    return 0;
}

// The namespace of the defining module, as a host function's: text annotations resolve in it
// (typing.get_type_hints, a caller's own evaluation). Empty when the module is gone.
PyObject* get_globals(PyObject* o, void*) {
    PyObject* name = reinterpret_cast<FunctionObject*>(o)->module;
    // The module is found by the `__module__` name in the host's module registry, so setting
    // `__module__` changes the namespace returned; a non-str name counts as gone.
    PyObject* module = name && PyUnicode_Check(name) ? PyImport_GetModule(name) : nullptr;
    // A missing module with no error pending gives a fresh empty dict; a lookup error propagates
    // as null.
    if (!module) return PyErr_Occurred() ? nullptr : PyDict_New();
    PyObject* dict = PyModule_Check(module) ? Py_XNewRef(PyModule_GetDict(module)) : PyDict_New();
    Py_DECREF(module);
    return dict;
}

// `__signature__` as the host's own functions report it: the declared parameters (their kinds
// and defaults), or the listed names, with the annotations.
PyObject* build_signature(FunctionObject* f) {
    const FunctionDef& def = *f->def;
    Ref inspect = Ref::steal(PyImport_ImportModule("inspect"));
    if (!inspect) return nullptr;
    Ref parameter = Ref::steal(PyObject_GetAttrString(inspect.get(), "Parameter"));
    Ref signature = Ref::steal(PyObject_GetAttrString(inspect.get(), "Signature"));
    if (!parameter || !signature) return nullptr;
    Ref empty = Ref::steal(PyObject_GetAttrString(parameter.get(), "empty"));
    Ref params = Ref::steal(PyList_New(0));
    if (!empty || !params) return nullptr;
    // The stored annotation, Parameter.empty when absent, or an empty Ref with the error set when
    // the lookup fails.
    auto annotation = [&](const char* name) {
        PyObject* v = nullptr;
        if (PyDict_GetItemStringRef(f->annotations, name, &v) < 0) return Ref{};
        return v ? Ref::steal(v) : empty;
    };
    auto add = [&](const char* name, Pass pass, const char* fallback) {
        const char* kind_name = pass == Pass::Positional ? "POSITIONAL_ONLY"
                                : pass == Pass::Keyword  ? "KEYWORD_ONLY"
                                                         : "POSITIONAL_OR_KEYWORD";
        Ref kind = Ref::steal(PyObject_GetAttrString(parameter.get(), kind_name));
        Ref a = annotation(name);
        Ref value = empty;
        if (fallback) {
            // A default comes as text: default_object may supply its object, else the text is read
            // as a base-10 int, so "-1" becomes -1; any other text fails the parse, and with it
            // the whole build.
            PyObject* known = detail::default_object(fallback);
            value = known ? Ref::borrow(known) : Ref::steal(PyLong_FromString(fallback, nullptr, 10));
        }
        // Each step runs only when the ones before it succeeded, so the first failure's error
        // stays set and add returns false.
        Ref args = kind ? Ref::steal(Py_BuildValue("(sO)", name, kind.get())) : Ref{};
        Ref kw = a && value ? Ref::steal(Py_BuildValue("{sOsO}", "annotation", a.get(), "default", value.get()))
                            : Ref{};
        Ref p = args && kw ? Ref::steal(PyObject_Call(parameter.get(), args.get(), kw.get())) : Ref{};
        return p && PyList_Append(params.get(), p.get()) == 0;
    };
    // A declaration gives kinds and defaults; without one, each name in def.params becomes a
    // positional-or-keyword parameter with no default.
    if (def.signature) {
        for (int i = 0; i < def.signature->size(); ++i) {
            const Param& p = def.signature->params[i];
            if (!add(p.name, p.pass, p.fallback)) return nullptr;
        }
    } else {
        for (const char* name : def.params)
            if (!add(name, Pass::Either, nullptr)) return nullptr;
    }
    Ref result = annotation("return");
    if (!result) return nullptr;
    Ref args = Ref::steal(PyTuple_Pack(1, params.get()));
    Ref kw = Ref::steal(Py_BuildValue("{sO}", "return_annotation", result.get()));
    if (!args || !kw) return nullptr;
    // inspect.Signature validates the order, so a declaration with kinds out of order, or a
    // parameter without a default after one with a default, makes this raise ValueError.
    return PyObject_Call(signature.get(), args.get(), kw.get());
}

PyObject* get_signature(PyObject* o, void*) {
    auto* f = reinterpret_cast<FunctionObject*>(o);
    if (!f->signature) {
        // With neither a declaration nor names, the attribute reads as absent.
        if (!f->def->signature && !f->def->params.size()) {
            PyErr_SetString(PyExc_AttributeError, "__signature__");
            return nullptr;
        }
        // Built once and cached: later changes to `__annotations__` do not reach it. On failure
        // the field stays null, Py_XNewRef returns null with the build's error, and the next read
        // tries again.
        f->signature = build_signature(f);
    }
    return Py_XNewRef(f->signature);
}

PyObject* get_text_signature(PyObject* o, void*) {
    const FunctionDef& def = *reinterpret_cast<FunctionObject*>(o)->def;
    if (!def.signature) return none();
    return PyUnicode_FromString(signature_text(*def.signature, nullptr).c_str());
}

PyGetSetDef getset[] = {{"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
                        {"__globals__", get_globals, nullptr, nullptr, nullptr},
                        {"__name__", get_name<&FunctionObject::name>, set_name<&FunctionObject::name>, nullptr,
                         const_cast<char*>("__name__")},
                        {"__qualname__", get_name<&FunctionObject::qualname>, set_name<&FunctionObject::qualname>,
                         nullptr, const_cast<char*>("__qualname__")},
                        {"__signature__", guarded<get_signature>, nullptr, nullptr, nullptr},
                        {"__text_signature__", guarded<get_text_signature>, nullptr, nullptr, nullptr},
                        {nullptr, nullptr, nullptr, nullptr, nullptr}};

// Each module's frame makes a type of its own by this name.
constexpr const char* kFunctionTypeName = "orvalt_function";

PyTypeObject* function_type() {
    // The static type is filled once; a failed PyType_Ready returns null and leaves the next call
    // to try again.
    static PyTypeObject type = [] {
        PyTypeObject t = blank_type();
        t.tp_name = kFunctionTypeName;
        t.tp_basicsize = sizeof(FunctionObject);
        t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL;
        t.tp_vectorcall_offset = offsetof(FunctionObject, vectorcall);
        // Calls arriving through tp_call are routed to the same vectorcall field.
        t.tp_call = PyVectorcall_Call;
        t.tp_dealloc = dealloc;
        t.tp_traverse = traverse;
        t.tp_clear = clear;
        t.tp_repr = repr;
        t.tp_members = members;
        t.tp_getset = getset;
        t.tp_dictoffset = offsetof(FunctionObject, dict);
        // Read through a class or an instance a function stays itself, as the host's builtin
        // functions do; having the hook is what makes inspect.isroutine, help() and the type
        // checkers' tools take it for a function.
        t.tp_descr_get = [](PyObject* self, PyObject*, PyObject*) { return Py_NewRef(self); };
        return t;
    }();
    if (!PyType_HasFeature(&type, Py_TPFLAGS_READY) && PyType_Ready(&type) < 0) return nullptr;
    return &type;
}

}  // namespace

bool is_native_function(PyObject* o) {
    PyTypeObject* t = Py_TYPE(o);
    // The name alone identifies the type across modules; the heap-type test keeps a host-language
    // class of that name from counting.
    return !(t->tp_flags & Py_TPFLAGS_HEAPTYPE) && std::strcmp(t->tp_name, kFunctionTypeName) == 0;
}

PyObject* make_function(const FunctionDef& def, const char* module, const char* owner) {
    PyTypeObject* type = function_type();
    if (!type) return nullptr;
    Ref annotations = Ref::steal(PyDict_New());
    if (!annotations) return nullptr;
    for (auto& [param, text] : def.annotations) {
        Ref value = Ref::steal(PyUnicode_FromString(text));
        if (!value || PyDict_SetItemString(annotations.get(), param, value.get()) < 0) return nullptr;
    }
    // With owner "Widget" and name "make" the qualified name is "Widget.make"; with no owner it is
    // just "make".
    std::string qualname = owner ? std::string(owner) + "." + def.name : def.name;
    Ref f = Ref::steal(reinterpret_cast<PyObject*>(PyObject_GC_New(FunctionObject, type)));
    if (!f) return nullptr;
    auto* fo = reinterpret_cast<FunctionObject*>(f.get());
    fo->vectorcall = call;
    fo->impl = def.impl;
    fo->name = PyUnicode_FromString(def.name);
    fo->qualname = PyUnicode_FromString(qualname.c_str());
    // The FunctionDef's docstring, else the declaration's, else None.
    const char* doc = def.doc ? def.doc : def.signature ? def.signature->doc : nullptr;
    fo->doc = doc ? PyUnicode_FromString(doc) : none();
    fo->module = PyUnicode_FromString(module);
    fo->annotations = annotations.release();
    fo->dict = nullptr;
    fo->def = &def;
    fo->signature = nullptr;
    // Every field is set before tracking, so traversal never reads an unset pointer. A failed
    // string leaves its field null, and dropping f on return runs dealloc, whose clear skips
    // nulls.
    PyObject_GC_Track(f.get());
    if (!fo->name || !fo->qualname || !fo->doc || !fo->module) return nullptr;
    return f.release();
}

bool add_static_method(PyTypeObject* type, const FunctionDef& def, const char* module) {
    // The owner is what follows the last dot of tp_name: "pkg.Widget" gives "Widget".
    const char* dot = std::strrchr(type->tp_name, '.');
    Ref f = Ref::steal(make_function(def, module, dot ? dot + 1 : type->tp_name));
    if (!f) return false;
    Ref sm = Ref::steal(PyStaticMethod_New(f.get()));
    if (!sm || PyDict_SetItemString(type->tp_dict, def.name, sm.get()) < 0) return false;
    // The dictionary is written directly, so PyType_Modified must follow to drop cached lookups
    // and renew the version tag that an OverrideMemo compares.
    PyType_Modified(type);
    return true;
}

}  // namespace frame
