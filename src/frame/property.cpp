/*
 * Reads and writes a class's described fields through host properties. store checks a value
 * against its field's kind and the field's own test, and store_field adds the written notice.
 * get_field and set_field are the getter and setter, and they find their Field through the closure
 * pointer that field_property sets.
 */
#include "property.hpp"

#include "checks.hpp"
#include "ref.hpp"

namespace frame {

namespace {

bool store(const Field& f, PyObject* self, PyObject* value) {
    switch (f.kind) {
        case Kind::Int: {
            int32_t v;
            // An int or a flag is converted first, and `accept` sees the unconverted value; the
            // field is written only once both checks pass.
            if (!to_int32(value, v) || (f.accept && !f.accept(f, value))) return false;
            f.int32(self) = v;
            return true;
        }
        case Kind::Bool: {
            bool v;
            if (!truth(value, v) || (f.accept && !f.accept(f, value))) return false;
            f.flag(self) = v;
            return true;
        }
        case Kind::Str: if (!check_exact_or_none(value, &PyUnicode_Type)) return false; break;
        case Kind::List: if (!check_exact_or_none(value, &PyList_Type)) return false; break;
        case Kind::Set: if (!check_exact_or_none(value, &PySet_Type)) return false; break;
        case Kind::Dict: if (!check_exact_or_none(value, &PyDict_Type)) return false; break;
        case Kind::Class: if (!check_instance_or_none(value, *f.cls)) return false; break;
        case Kind::Any: break;
    }
    if (f.accept && !f.accept(f, value)) return false;
    // Only object kinds reach this point, after their kind check and `accept`.
    assign(f.object(self), value);
    return true;
}

}  // namespace

bool store_field(const Field& f, PyObject* self, PyObject* value) {
    if (!store(f, self, value)) return false;
    if (f.written) f.written(self);
    return true;
}

namespace {

PyObject* get_field(PyObject* self, void* closure) {
    const Field& f = *static_cast<const Field*>(closure);
    switch (f.kind) {
        case Kind::Int: return PyLong_FromLong(f.int32(self));
        case Kind::Bool: return boolean(f.flag(self));
        // An owned list is tracked again here, before the host gets a reference to it.
        default: return new_ref(shared_field_value(f, f.object(self)));
    }
}

int set_field(PyObject* self, PyObject* value, void* closure) {
    // A null value is the host asking to delete the attribute.
    if (!value) {
        PyErr_SetString(PyExc_NotImplementedError, "__del__");
        return -1;
    }
    return store_field(*static_cast<const Field*>(closure), self, value) ? 0 : -1;
}

}  // namespace

PyGetSetDef field_property(const Field& f, const char* doc) {
    return PyGetSetDef{f.name, get_field, set_field, doc, const_cast<Field*>(&f)};
}

}  // namespace frame
