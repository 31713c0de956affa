/*
 * Looks up host-language overrides of native methods and runs the host's super().__init__ chain
 * from native initializers. find_override compares what the instance's attribute resolves to with
 * the native entry it would otherwise reach. The memo form skips that lookup while the class's
 * version tag stays unchanged. call_override hands an override's result to check_result.
 * init_super builds on super_init and calls the base's tp_init with a tuple itself when super_init
 * reports that the next initializer is that native one.
 */
#include "dispatch.hpp"

#include "checks.hpp"

namespace frame {

bool find_override(PyObject* self, PyObject* name, void* own, Ref& out) {
    out.reset();
    PyTypeObject* t = Py_TYPE(self);
    // The package's own classes as such cannot be overridden: no lookup on the hot path.
    if (!t->tp_dictoffset && !PyType_HasFeature(t, Py_TPFLAGS_HEAPTYPE | Py_TPFLAGS_IS_ABSTRACT)) return true;
    Ref attr = Ref::steal(PyObject_GetAttr(self, name));
    if (!attr) return false;
    PyObject* fn = PyMethod_Check(attr.get()) ? PyMethod_GET_FUNCTION(attr.get()) : attr.get();
    // A bound builtin method is itself a PyCFunction, so its C pointer is compared with `own`
    // directly; a host-language method arrives wrapped in PyMethod and is unwrapped first.
    if (PyCFunction_Check(fn) && reinterpret_cast<void*>(PyCFunction_GET_FUNCTION(fn)) == own) return true;
    // The attribute is kept whole, so the override is later called already bound to `self`.
    out = std::move(attr);
    return true;
}

bool find_override(PyObject* self, PyObject* name, void* own, Ref& out, OverrideMemo& memo) {
    PyTypeObject* t = Py_TYPE(self);
    if (memo.holds(self)) {
        out.reset();
        return true;
    }
    // Cleared before the lookup, so an error or a found override leaves no stale memo behind.
    memo = {};
    if (!find_override(self, name, own, out)) return false;
    bool own_dict = t->tp_dictoffset || PyType_HasFeature(t, Py_TPFLAGS_MANAGED_DICT);
    // An instance dict, own or managed, can hold a per-instance override that never touches the
    // class's version tag, so such classes are not memoized. A failed tag assignment leaves the
    // memo empty.
    if (!out && !own_dict && PyUnstable_Type_AssignVersionTag(t)) memo = {t, t->tp_version_tag};
    return true;
}

Ref call_override(PyObject* callable, PyObject* const* args, size_t nargs, ResultType result) {
    return check_result(Ref::steal(PyObject_Vectorcall(callable, args, nargs, nullptr)), result);
}

bool super_init(PyTypeObject* cls, PyObject* self, PyTypeObject* native, PyObject* const* args, size_t nargs,
                bool& ran) {
    ran = false;
    PyTypeObject* t = Py_TYPE(self);
    PyObject* mro = t->tp_mro;
    Py_ssize_t n = PyTuple_GET_SIZE(mro), i = 0;
    while (i < n && PyTuple_GET_ITEM(mro, i) != reinterpret_cast<PyObject*>(cls)) ++i;
    for (++i; i < n; ++i) {
        auto* next = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
        Ref dict = Ref::steal(PyType_GetDict(next));
        PyObject* found = nullptr;
        if (!dict || PyDict_GetItemRef(dict.get(), FRAME_STR("__init__"), &found) < 0) return false;
        if (!found) continue;
        Ref init = Ref::steal(found);
        // `init` already owns `found`, so this early return releases it.
        if (native && Py_IS_TYPE(found, &PyWrapperDescr_Type) &&
            reinterpret_cast<PyWrapperDescrObject*>(found)->d_wrapped == reinterpret_cast<void*>(native->tp_init))
            return true;
        descrgetfunc get = Py_TYPE(found)->tp_descr_get;
        Ref bound = get ? Ref::steal(get(found, self, reinterpret_cast<PyObject*>(t))) : std::move(init);
        if (!bound) return false;
        ran = true;
        return bool(Ref::steal(PyObject_Vectorcall(bound.get(), args, nargs, nullptr)));
    }
    return true;
}

bool init_super(PyTypeObject* cls, PyObject* self, PyObject* const* args, size_t nargs) {
    PyTypeObject* base = cls->tp_base;
    bool ran;
    if (!super_init(cls, self, base, args, nargs, ran)) return false;
    if (ran) return true;
    Ref tuple = Ref::steal(PyTuple_New(Py_ssize_t(nargs)));
    if (!tuple) return false;
    for (size_t i = 0; i < nargs; ++i) PyTuple_SET_ITEM(tuple.get(), Py_ssize_t(i), Py_NewRef(args[i]));
    return base->tp_init(self, tuple.get(), nullptr) == 0;
}

}  // namespace frame
