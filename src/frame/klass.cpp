/*
 * Supplies the generic slots behind every class declared with `Class`, and `setup_class`, which
 * turns a declaration into a ready host type while its module loads. `setup_class` resolves the
 * base, joins the base's fields with the class's own, and from them derives the offsets released
 * at deallocation and those shown to the collector. It then adds pickling methods (not for
 * exceptions), fills the type from the `ClassSlots` it is given, readies it and queues the restore
 * function with the module. The generic slots read those vectors and `c.state` at run time, so
 * they rely on `setup_class` having run; for exception classes each also hands on to
 * BaseException's own slot.
 */
#include "klass.hpp"

#include <cstring>

#include "args.hpp"
#include "ref.hpp"

namespace frame {

// ---------------------------------------------------------------- classes

// The host part of the package's exception classes. They derive from Exception, which adds
// nothing to BaseException; the field lists cover every package class in between, so the
// slots below go straight to the host's and never visit a field twice.
static PyTypeObject* host_exception() { return reinterpret_cast<PyTypeObject*>(PyExc_BaseException); }

// Exceptions are made by BaseException's tp_new so the host records their args; other classes get
// zeroed memory from tp_alloc. An object field still null afterwards becomes None, so the other
// slots can read any object field without a null check.
PyObject* generic_new(Class& c, PyTypeObject* t, PyObject* args, PyObject* kwds) {
    PyObject* o = c.is_exception() ? host_exception()->tp_new(t, args, kwds) : t->tp_alloc(t, 0);
    if (!o) return nullptr;
    // The vtable pointer goes in the word right after the object header, so an instance struct
    // with a vtable must begin its own part with that pointer.
    if (c.vtable) *reinterpret_cast<void**>(reinterpret_cast<char*>(o) + sizeof(PyObject)) = c.vtable;
    for (const Field& f : c.all_fields)
        if (f.is_object() && !f.object(o)) f.object(o) = none();
    return o;
}

// The object field at `offset` of `o`.
static PyObject*& field_at(PyObject* o, Py_ssize_t offset) {
    return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(o) + offset);
}

// Untracking comes first so the collector never visits an object whose fields are being released.
void generic_dealloc(Class& c, PyObject* o) {
    bool gc = PyType_HasFeature(&c.type, Py_TPFLAGS_HAVE_GC);
    if (gc) PyObject_GC_UnTrack(o);
    if (c.clear_native) c.clear_native(o);
    for (Py_ssize_t offset : c.object_offsets) Py_CLEAR(field_at(o, offset));
    // BaseException's dealloc frees the memory itself; otherwise the object's actual type frees
    // it, which may be a subclass of `c.type`.
    if (c.is_exception()) host_exception()->tp_dealloc(o);
    else Py_TYPE(o)->tp_free(o);
}

// Py_VISIT returns from this function as soon as a visit gives nonzero.
int generic_traverse(Class& c, PyObject* o, visitproc visit, void* arg) {
    for (const Class::Visit& f : c.visits) {
        PyObject* v = field_at(o, f.offset);
        // A list field that `owned_list` accepts is shown item by item instead of as the list
        // itself.
        if (f.list && owned_list(v)) {
            for (Py_ssize_t i = 0, n = PyList_GET_SIZE(v); i < n; ++i) Py_VISIT(PyList_GET_ITEM(v, i));
        } else {
            Py_VISIT(v);
        }
    }
    if (c.traverse_native) {
        if (int r = c.traverse_native(o, visit, arg)) return r;
    }
    return c.is_exception() ? host_exception()->tp_traverse(o, visit, arg) : 0;
}

// Fields are reset to None, not null, keeping the rule set at construction that an object field is
// never null.
int generic_clear(Class& c, PyObject* o) {
    for (const Field& f : c.all_fields)
        if (f.is_object()) assign(f.object(o), Py_None);
    if (c.clear_native) c.clear_native(o);
    return c.is_exception() ? host_exception()->tp_clear(o) : 0;
}

PyObject* generic_reduce(Class& c, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature kReduce{"__reduce__"};
    if (!parse(kReduce, args, nargs, kwnames, nullptr)) return nullptr;
    // The saved state names the module-level restore function by `restore_name`, looked up in the
    // module's dict.
    return c.state.reduce(self, c.module->dict, c.restore_name.c_str());
}

PyObject* generic_setstate(Class& c, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature kSetState{"__setstate__", {{"__pyx_state"}}};
    PyObject* state;
    if (!parse(kSetState, args, nargs, kwnames, &state)) return nullptr;
    // The state must be a tuple exactly; None or a tuple subclass fails with an exception set.
    if (!check_exact_not_none(state, &PyTuple_Type)) return nullptr;
    if (!c.state.apply(self, state)) return nullptr;
    return none();
}

PyObject* generic_restore(Class& c, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return c.state.restore(&c.type, args, nargs, kwnames);
}

namespace {

// A str field cannot close a cycle, so a class whose only object fields are str ones stays out of
// the collector.
bool needs_gc(const Class& c) {
    if (c.is_exception() || c.traverse_native) return true;
    for (const Field& f : c.all_fields)
        if (f.is_object() && f.kind != Kind::Str) return true;
    return false;
}

// Gives the class's own slot wrapper `name` the docstring `doc` (through a copy of its
// wrapper record that `storage` keeps alive).
void attach_slot_doc(Class& c, const char* name, const char* doc, wrapperbase& storage) {
    // Only a wrapper defined on this very class is changed; an inherited one belongs to the base,
    // and its doc must stay.
    PyObject* descr = PyDict_GetItemString(c.type.tp_dict, name);  // borrowed
    if (!descr || !Py_IS_TYPE(descr, &PyWrapperDescr_Type)) return;
    auto* d = reinterpret_cast<PyWrapperDescrObject*>(descr);
    if (PyDescr_TYPE(d) != &c.type) return;
    // The host's wrapper record is shared, so the descriptor is repointed at a copy; `storage`
    // lives in `Class` and so outlives the type.
    storage = *d->d_base;
    storage.doc = doc;
    d->d_base = &storage;
}

// The host takes a class's signature from the head of its doc: "Name(params)\n--\n\n". A
// class with no initializer of its own nor a base of the package's is made empty: "Name()".
const char* class_doc(Class& c) {
    static constexpr Signature kEmpty{"__init__"};
    // A declared signature wins; an initializer or base of any kind leaves the signature unknown,
    // so none is shown. Example: "Token" with neither gives the doc "Token()\n--\n\n" followed by
    // its own doc.
    const Signature* shown = c.init.signature                                    ? c.init.signature
                             : c.init || c.base || c.imported_base || c.foreign_base ? nullptr
                                                                                     : &kEmpty;
    if (!shown) return c.doc;
    c.doc_text = std::string(c.name) + signature_text(*shown, nullptr) + "\n--\n\n" + (c.doc ? c.doc : "");
    return c.doc_text.c_str();
}

// __init__ gets the declaration's signature line before its doc (the declaration's, or init_doc).
void document_init(Class& c) {
    if (c.init.signature) {
        Signature shown = *c.init.signature;
        if (!shown.doc) shown.doc = c.init_doc;
        c.init_doc_text = doc_with_signature(shown, "$self", "__init__");
        attach_slot_doc(c, "__init__", c.init_doc_text.c_str(), c.init_wrapper);
    } else if (c.init_doc) {
        attach_slot_doc(c, "__init__", c.init_doc, c.init_wrapper);
    }
}

}  // namespace

bool setup_class(Class& c, Module& m, const ClassSlots& slots) {
    c.module = &m;
    c.full_name = std::string(m.name) + "." + c.name;
    c.restore_name = std::string("__pyx_unpickle_") + c.name;

    if (c.base) c.base_type = &c.base->type;
    else if (c.imported_base) {
        if (!c.imported_base->type && !c.imported_base->bind()) return false;
        c.base_type = c.imported_base->type;
    } else if (c.foreign_base) c.base_type = reinterpret_cast<PyTypeObject*>(*c.foreign_base);
    else c.base_type = &PyBaseObject_Type;
    // Decided from the resolved base, so a foreign base of &PyExc_Exception makes the class an
    // exception.
    c.exception = PyType_IsSubtype(c.base_type, host_exception());
    if (c.prepare_vtable && !c.prepare_vtable()) return false;
    // The base's fields first, then the class's own. The saved state knows fields by name, so
    // a class may not name a field its base has.
    std::span<const Field> inherited;
    if (c.base) inherited = c.base->all_fields;
    else if (c.imported_base) inherited = c.imported_base->fields;
    // A shared name would make the saved state, which knows fields by name, ambiguous.
    for (const Field& f : inherited)
        for (const Field& g : c.fields)
            if (std::strcmp(f.name, g.name) == 0) {
                PyErr_Format(PyExc_SystemError, "%s: field %s is its base's", c.full_name.c_str(), g.name);
                return false;
            }
    c.all_fields.assign(inherited.begin(), inherited.end());
    c.all_fields.insert(c.all_fields.end(), c.fields.begin(), c.fields.end());
    c.object_offsets.clear();
    c.visits.clear();
    for (const Field& f : c.all_fields) {
        if (f.is_object()) c.object_offsets.push_back(f.offset);
        if (f.is_object() && f.kind != Kind::Str) c.visits.push_back({f.offset, f.kind == Kind::List});
    }
    if (!c.state.compute(c.all_fields)) return false;

    c.method_table.clear();
    for (PyMethodDef* d = c.methods; d && d->ml_name; ++d) c.method_table.push_back(*d);
    if (!c.is_exception()) {
        // Exceptions keep the host's own pickling (the class is called again with its args).
        c.method_table.push_back({"__reduce__", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(slots.reduce)),
                                  METH_FASTCALL | METH_KEYWORDS, nullptr});
        c.method_table.push_back({"__setstate__",
                                  reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(slots.setstate)),
                                  METH_FASTCALL | METH_KEYWORDS, nullptr});
    }
    // `tp_methods` points into this vector's storage, so it must not grow once the type is set up.
    c.method_table.push_back({nullptr, nullptr, 0, nullptr});

    PyTypeObject& t = c.type;
    t.tp_name = c.full_name.c_str();
    t.tp_basicsize = c.size;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | (needs_gc(c) ? Py_TPFLAGS_HAVE_GC : 0);
    t.tp_doc = class_doc(c);
    t.tp_base = c.base_type;
    t.tp_new = slots.tp_new;
    t.tp_dealloc = slots.dealloc;
    if (needs_gc(c)) {
        t.tp_traverse = slots.traverse;
        t.tp_clear = slots.clear;
    }
    // Undeclared slots stay null so PyType_Ready inherits the base's.
    t.tp_init = c.init ? slots.init : nullptr;
    t.tp_richcompare = c.richcompare ? slots.richcompare : nullptr;
    t.tp_hash = c.hash ? slots.hash : nullptr;
    t.tp_str = c.str ? slots.str : nullptr;
    t.tp_repr = c.repr ? slots.repr : nullptr;
    t.tp_methods = c.method_table.data();
    t.tp_getset = c.getset;
    // Runs before PyType_Ready so the slots it sets get their wrappers and are inherited like the
    // rest.
    if (c.customize) c.customize(&t);
    if (PyType_Ready(&t) < 0) return false;

    // The capsule lets code holding only the type find the vtable.
    if (c.vtable) {
        Ref capsule = Ref::steal(PyCapsule_New(c.vtable, nullptr, nullptr));
        if (!capsule || PyDict_SetItemString(t.tp_dict, "__pyx_vtable__", capsule.get()) < 0) return false;
    }
    // Slot wrappers exist only after PyType_Ready, so docs are attached here, followed by
    // PyType_Modified because descriptors changed.
    document_init(c);
    // Sized before the loop so the records the descriptors point to never move.
    c.slot_wrappers.assign(c.slot_docs.size(), wrapperbase{});
    size_t k = 0;
    for (auto& [name, doc] : c.slot_docs) attach_slot_doc(c, name, doc, c.slot_wrappers[k++]);
    PyType_Modified(&t);
    if (c.binding) {
        // The binding holds its own reference to the type.
        c.binding->type = reinterpret_cast<PyTypeObject*>(Py_NewRef(&t));
        c.binding->vtable = c.vtable;
        if (c.binding->fields.empty()) c.binding->fields = c.all_fields;
        if (c.binding->text_hash && !c.binding->text_hash->init(m.dict)) return false;
    }
    if (PyModule_AddObjectRef(m.module, c.name, reinterpret_cast<PyObject*>(&t)) < 0) return false;

    c.restore_def = {c.restore_name.c_str(), reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(slots.restore)),
                     METH_FASTCALL | METH_KEYWORDS, nullptr};
    // The module makes the restore function from `restore_def` later, so both must stay at fixed
    // addresses in `c`.
    m.restores.push_back({&c, &c.restore_def});
    return true;
}

}  // namespace frame
