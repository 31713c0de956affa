#include "klass.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "args.hpp"
#include "ref.hpp"

namespace frame {

// ---------------------------------------------------------------- saved state

namespace {

long checksum_of(const std::string& hex) { return std::strtol(hex.substr(0, 7).c_str(), nullptr, 16); }

bool host_checksum(const char* algorithm, const std::string& text, long& out) {
    Ref hashlib = Ref::steal(PyImport_ImportModule("hashlib"));
    if (!hashlib) return false;
    Ref h = Ref::steal(PyObject_CallMethod(hashlib.get(), algorithm, "y#", text.data(), Py_ssize_t(text.size())));
    if (!h) return false;
    Ref hex = Ref::steal(PyObject_CallMethod(h.get(), "hexdigest", nullptr));
    if (!hex) return false;
    const char* s = PyUnicode_AsUTF8(hex.get());
    if (!s) return false;
    out = checksum_of(s);
    return true;
}

std::string hex_checksum(long v) {
    char buf[32];
    if (v < 0) std::snprintf(buf, sizeof buf, "0x-%lx", -v);
    else std::snprintf(buf, sizeof buf, "0x%lx", v);
    return buf;
}

}  // namespace

bool SavedState::compute(std::span<const Field> fields) {
    sorted.clear();
    for (const Field& f : fields) sorted.push_back(&f);
    std::sort(sorted.begin(), sorted.end(),
              [](const Field* a, const Field* b) { return std::strcmp(a->name, b->name) < 0; });
    std::string joined;
    names.clear();
    for (const Field* f : sorted) {
        if (!joined.empty()) { joined += ' '; names += ", "; }
        joined += f->name;
        names += f->name;
    }
    Digest d = frame::sha256(joined);
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[size_t(i)]);
    sha256 = checksum_of(hex);
    return host_checksum("sha1", joined, sha1) && host_checksum("md5", joined, md5);
}

PyObject* SavedState::reduce(PyObject* self, PyObject* module_dict, const char* restore_name) const {
    Py_ssize_t n = Py_ssize_t(sorted.size());
    PyObject* dict = nullptr;
    if (PyObject_GetOptionalAttr(self, FRAME_STR("__dict__"), &dict) < 0) return nullptr;
    Ref instance_dict = Ref::steal(dict);
    bool with_dict = false;
    if (dict && dict != Py_None) {
        int t = PyObject_IsTrue(dict);
        if (t < 0) return nullptr;
        with_dict = t;
    }
    Ref state = Ref::steal(PyTuple_New(n + (with_dict ? 1 : 0)));
    if (!state) return nullptr;
    bool any_object = false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Field* f = sorted[size_t(i)];
        PyObject* v;
        switch (f->kind) {
            case Kind::Int: v = PyLong_FromLong(f->int32(self)); break;
            case Kind::Bool: v = boolean(f->flag(self)); break;
            default:
                v = new_ref(f->object(self));
                any_object |= v != Py_None;
        }
        if (!v) return nullptr;
        PyTuple_SET_ITEM(state.get(), i, v);
    }
    if (with_dict) PyTuple_SET_ITEM(state.get(), n, instance_dict.release());

    PyObject* restore = nullptr;
    if (PyDict_GetItemStringRef(module_dict, restore_name, &restore) < 0) return nullptr;
    if (!restore && PyDict_GetItemStringRef(PyEval_GetBuiltins(), restore_name, &restore) < 0) return nullptr;
    if (!restore) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", restore_name);
        return nullptr;
    }
    Ref fn = Ref::steal(restore);
    Ref checksum = Ref::steal(PyLong_FromLong(sha256));
    if (!checksum) return nullptr;
    PyObject* cls = reinterpret_cast<PyObject*>(Py_TYPE(self));
    if (with_dict || any_object)
        return Py_BuildValue("(O(OOO)O)", fn.get(), cls, checksum.get(), Py_None, state.get());
    return Py_BuildValue("(O(OOO))", fn.get(), cls, checksum.get(), state.get());
}

bool SavedState::apply(PyObject* self, PyObject* state) const {
    Py_ssize_t size = PyTuple_GET_SIZE(state);
    Py_ssize_t n = Py_ssize_t(sorted.size());
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (i >= size) {
            PyErr_SetString(PyExc_IndexError, "tuple index out of range");
            return false;
        }
        const Field* f = sorted[size_t(i)];
        PyObject* v = PyTuple_GET_ITEM(state, i);
        switch (f->kind) {
            case Kind::Int:
                if (!to_int32(v, f->int32(self))) return false;
                continue;
            case Kind::Bool:
                if (!truth(v, f->flag(self))) return false;
                continue;
            case Kind::Str: if (!check_exact_or_none(v, &PyUnicode_Type)) return false; break;
            case Kind::List: if (!check_exact_or_none(v, &PyList_Type)) return false; break;
            case Kind::Set: if (!check_exact_or_none(v, &PySet_Type)) return false; break;
            case Kind::Dict: if (!check_exact_or_none(v, &PyDict_Type)) return false; break;
            case Kind::Class: if (!check_instance_or_none(v, *f->cls)) return false; break;
            case Kind::Any: break;
        }
        assign(f->object(self), v);
    }
    if (size > n) {
        PyObject* extra = PyTuple_GET_ITEM(state, n);
        int t = PyObject_IsTrue(extra);
        if (t < 0) return false;
        if (t) {
            Ref dict = Ref::steal(PyObject_GetAttr(self, FRAME_STR("__dict__")));
            if (!dict) return false;
            // dict.update semantics: a mapping or a sequence of pairs.
            if (PyDict_CheckExact(dict.get()) && PyDict_CheckExact(extra)) return PyDict_Update(dict.get(), extra) == 0;
            Ref r = Ref::steal(PyObject_CallMethodOneArg(dict.get(), FRAME_STR("update"), extra));
            return bool(r);
        }
    }
    return true;
}

PyObject* SavedState::restore(PyTypeObject* own, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) const {
    std::string func = std::string("__pyx_unpickle_") + (std::strrchr(own->tp_name, '.') + 1);
    static const Params params{nullptr, {"__pyx_type", "__pyx_checksum", "__pyx_state"}, 3};
    Params named{func.c_str(), params.names, 3};
    PyObject* v[3];
    if (!parse(named, args, nargs, kwnames, v)) return nullptr;
    int32_t checksum;
    if (!to_int32(v[1], checksum)) return nullptr;
    PyObject* state = v[2];
    if (state != Py_None && !check_arg(state, &PyTuple_Type, "__pyx_state", true, true)) return nullptr;
    if (checksum != sha256 && checksum != sha1 && checksum != md5) {
        Ref pickle = Ref::steal(PyImport_ImportModule("pickle"));
        if (!pickle) return nullptr;
        Ref error = Ref::steal(PyObject_GetAttrString(pickle.get(), "PickleError"));
        if (!error) return nullptr;
        std::string msg = "Incompatible checksums (" + hex_checksum(checksum) + " vs (" + hex_checksum(sha256) +
                          ", " + hex_checksum(sha1) + ", " + hex_checksum(md5) + ") = (" + names + "))";
        PyErr_SetString(error.get(), msg.c_str());
        return nullptr;
    }
    Ref obj = Ref::steal(PyObject_CallMethodOneArg(reinterpret_cast<PyObject*>(own), FRAME_STR("__new__"), v[0]));
    if (!obj) return nullptr;
    if (state != Py_None && !apply(obj.get(), state)) return nullptr;
    return obj.release();
}

// ---------------------------------------------------------------- classes

bool Class::is_exception() const {
    return base_type && PyType_IsSubtype(base_type, reinterpret_cast<PyTypeObject*>(PyExc_BaseException));
}

// The host part of the package's exception classes. They derive from Exception, which adds
// nothing to BaseException; the field lists cover every package class in between, so the
// slots below go straight to the host's and never visit a field twice.
static PyTypeObject* host_exception() { return reinterpret_cast<PyTypeObject*>(PyExc_BaseException); }

PyObject* generic_new(Class& c, PyTypeObject* t, PyObject* args, PyObject* kwds) {
    PyObject* o = c.is_exception() ? host_exception()->tp_new(t, args, kwds) : t->tp_alloc(t, 0);
    if (!o) return nullptr;
    if (c.vtable) *reinterpret_cast<void**>(reinterpret_cast<char*>(o) + sizeof(PyObject)) = c.vtable;
    for (const Field& f : c.fields)
        if (f.is_object() && !f.object(o)) f.object(o) = none();
    return o;
}

void generic_dealloc(Class& c, PyObject* o) {
    bool gc = PyType_HasFeature(&c.type, Py_TPFLAGS_HAVE_GC);
    if (gc) PyObject_GC_UnTrack(o);
    if (c.clear_native) c.clear_native(o);
    for (const Field& f : c.fields)
        if (f.is_object()) Py_CLEAR(f.object(o));
    if (c.is_exception()) host_exception()->tp_dealloc(o);
    else Py_TYPE(o)->tp_free(o);
}

int generic_traverse(Class& c, PyObject* o, visitproc visit, void* arg) {
    for (const Field& f : c.fields)
        if (f.is_object()) Py_VISIT(f.object(o));
    if (c.traverse_native) {
        if (int r = c.traverse_native(o, visit, arg)) return r;
    }
    return c.is_exception() ? host_exception()->tp_traverse(o, visit, arg) : 0;
}

int generic_clear(Class& c, PyObject* o) {
    for (const Field& f : c.fields)
        if (f.is_object()) assign(f.object(o), Py_None);
    if (c.clear_native) c.clear_native(o);
    return c.is_exception() ? host_exception()->tp_clear(o) : 0;
}

PyObject* generic_reduce(Class& c, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Params params{"__reduce__", {}, 0};
    if (!parse(params, args, nargs, kwnames, nullptr)) return nullptr;
    return c.state.reduce(self, c.module->dict, c.restore_name.c_str());
}

PyObject* generic_setstate(Class& c, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Params params{"__setstate__", {"__pyx_state"}, 1};
    PyObject* state;
    if (!parse(params, args, nargs, kwnames, &state)) return nullptr;
    if (!check_exact_not_none(state, &PyTuple_Type)) return nullptr;
    if (!c.state.apply(self, state)) return nullptr;
    return none();
}

PyObject* generic_restore(Class& c, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return c.state.restore(&c.type, args, nargs, kwnames);
}

namespace {

bool needs_gc(const Class& c) {
    if (c.is_exception() || c.traverse_native) return true;
    for (const Field& f : c.fields)
        if (f.is_object() && f.kind != Kind::Str) return true;
    return false;
}

// Gives the class's own slot wrapper `name` the docstring `doc` (through a copy of its
// wrapper record that `storage` keeps alive).
void attach_slot_doc(Class& c, const char* name, const char* doc, wrapperbase& storage) {
    PyObject* descr = PyDict_GetItemString(c.type.tp_dict, name);  // borrowed
    if (!descr || !Py_IS_TYPE(descr, &PyWrapperDescr_Type)) return;
    auto* d = reinterpret_cast<PyWrapperDescrObject*>(descr);
    if (PyDescr_TYPE(d) != &c.type) return;
    storage = *d->d_base;
    storage.doc = doc;
    d->d_base = &storage;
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
    if (c.prepare_vtable && !c.prepare_vtable()) return false;
    if (!c.state.compute(c.fields)) return false;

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
    c.method_table.push_back({nullptr, nullptr, 0, nullptr});

    PyTypeObject& t = c.type;
    t.tp_name = c.full_name.c_str();
    t.tp_basicsize = c.size;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | (needs_gc(c) ? Py_TPFLAGS_HAVE_GC : 0);
    t.tp_doc = c.doc;
    t.tp_base = c.base_type;
    t.tp_new = slots.tp_new;
    t.tp_dealloc = slots.dealloc;
    if (needs_gc(c)) {
        t.tp_traverse = slots.traverse;
        t.tp_clear = slots.clear;
    }
    t.tp_init = c.init;
    t.tp_richcompare = c.richcompare;
    t.tp_hash = c.hash;
    t.tp_str = c.str;
    t.tp_repr = c.repr;
    t.tp_methods = c.method_table.data();
    t.tp_getset = c.getset;
    if (c.customize) c.customize(&t);
    if (PyType_Ready(&t) < 0) return false;

    if (c.vtable) {
        Ref capsule = Ref::steal(PyCapsule_New(c.vtable, nullptr, nullptr));
        if (!capsule || PyDict_SetItemString(t.tp_dict, "__pyx_vtable__", capsule.get()) < 0) return false;
    }
    if (c.init_doc) attach_slot_doc(c, "__init__", c.init_doc, c.init_wrapper);
    c.slot_wrappers.assign(c.slot_docs.size(), wrapperbase{});
    size_t k = 0;
    for (auto& [name, doc] : c.slot_docs) attach_slot_doc(c, name, doc, c.slot_wrappers[k++]);
    PyType_Modified(&t);
    if (c.binding) {
        c.binding->type = reinterpret_cast<PyTypeObject*>(Py_NewRef(&t));
        c.binding->vtable = c.vtable;
        if (c.binding->text_hash && !c.binding->text_hash->init(m.dict)) return false;
    }
    if (PyModule_AddObjectRef(m.module, c.name, reinterpret_cast<PyObject*>(&t)) < 0) return false;

    c.restore_def = {c.restore_name.c_str(), reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(slots.restore)),
                     METH_FASTCALL | METH_KEYWORDS, nullptr};
    return true;
}

}  // namespace frame
