#include "dispatch.hpp"

#include "args.hpp"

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
    }
    return r.release();
}

}  // namespace frame
