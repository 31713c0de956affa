#include "dispatch.hpp"

#include "args.hpp"
#include "module.hpp"

namespace frame {

int find_override(PyObject* self, PyObject* name, void* own, Ref& out) {
    PyTypeObject* t = Py_TYPE(self);
    // The package's own classes as such cannot be overridden: no lookup on the hot path.
    if (!t->tp_dictoffset && !PyType_HasFeature(t, Py_TPFLAGS_HEAPTYPE | Py_TPFLAGS_IS_ABSTRACT)) return 0;
    Ref attr = Ref::steal(PyObject_GetAttr(self, name));
    if (!attr) return -1;
    PyObject* fn = PyMethod_Check(attr.get()) ? PyMethod_GET_FUNCTION(attr.get()) : attr.get();
    if (PyCFunction_Check(fn) && reinterpret_cast<void*>(PyCFunction_GET_FUNCTION(fn)) == own) return 0;
    out = std::move(attr);
    return 1;
}

PyObject* call_override(PyObject* callable, PyObject* const* args, size_t nargs, ResultType result) {
    Ref r = Ref::steal(PyObject_Vectorcall(callable, args, nargs, nullptr));
    if (!r) return nullptr;
    switch (result.rule) {
        case ResultType::Exact:
            if (!check_exact_or_none(r.get(), result.type)) return nullptr;
            break;
        case ResultType::Instance:
            if (!check_instance_or_none(r.get(), result.type)) return nullptr;
            break;
        case ResultType::Any: break;
        case ResultType::Discard: return none();
    }
    return r.release();
}

int find_super_init(PyTypeObject* cls, PyObject* self, initproc own, Ref& out) {
    PyTypeObject* t = Py_TYPE(self);
    PyObject* mro = t->tp_mro;
    Py_ssize_t n = PyTuple_GET_SIZE(mro), i = 0;
    while (i < n && PyTuple_GET_ITEM(mro, i) != reinterpret_cast<PyObject*>(cls)) ++i;
    for (++i; i < n; ++i) {
        auto* next = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
        Ref dict = Ref::steal(PyType_GetDict(next));
        PyObject* found = nullptr;
        if (!dict || PyDict_GetItemRef(dict.get(), FRAME_STR("__init__"), &found) < 0) return -1;
        if (!found) continue;
        Ref init = Ref::steal(found);
        if (Py_IS_TYPE(found, &PyWrapperDescr_Type) &&
            reinterpret_cast<PyWrapperDescrObject*>(found)->d_wrapped == reinterpret_cast<void*>(own))
            return 0;
        descrgetfunc get = Py_TYPE(found)->tp_descr_get;
        out = get ? Ref::steal(get(found, self, reinterpret_cast<PyObject*>(t))) : std::move(init);
        return out ? 1 : -1;
    }
    return 0;
}

bool init_super(PyTypeObject* cls, PyObject* self, PyObject* const* args, size_t nargs) {
    initproc own = cls->tp_base->tp_init;
    Ref init;
    int found = find_super_init(cls, self, own, init);
    if (found < 0) return false;
    if (found) return bool(Ref::steal(PyObject_Vectorcall(init.get(), args, nargs, nullptr)));
    Ref tuple = Ref::steal(PyTuple_New(Py_ssize_t(nargs)));
    if (!tuple) return false;
    for (size_t i = 0; i < nargs; ++i) PyTuple_SET_ITEM(tuple.get(), Py_ssize_t(i), Py_NewRef(args[i]));
    return own(self, tuple.get(), nullptr) == 0;
}

}  // namespace frame
