/*
 * Carries out both sides of cross-module binding. One side publishes this module's entries as
 * capsules in its __pyx_capi__. The other imports another module and checks the class or capsule
 * it finds before keeping its address. Every function returns false with a host exception set on
 * any failure.
 */
#include "capi.hpp"

#include <cstring>
#include <string>

#include "ref.hpp"
#include "texthash.hpp"

namespace frame {

// Takes the text after "T = " up to the next ';', or up to the last ']' when no ';' follows.
// "[with T = int; ...]" gives "int", and text without "T = " is returned whole.
std::string detail::type_text_from_pretty(std::string_view pretty) {
    // "... pretty() [with T = <type>; std::string_view = ...]"
    auto start = pretty.find("T = ");
    if (start == std::string_view::npos) return std::string(pretty);
    start += 4;
    auto end = pretty.find(';', start);
    if (end == std::string_view::npos) end = pretty.rfind(']');
    return std::string(pretty.substr(start, end - start));
}

bool publish(PyObject* module, const Export* begin, const Export* end) {
    Ref capi;
    PyObject* found = nullptr;
    // A missing attribute is not an error: found stays null, and a new dict is made and attached
    // to the module.
    if (PyObject_GetOptionalAttrString(module, "__pyx_capi__", &found) < 0) return false;
    capi = Ref::steal(found);
    if (!capi) {
        capi = Ref::steal(PyDict_New());
        if (!capi || PyObject_SetAttrString(module, "__pyx_capi__", capi.get()) < 0) return false;
    }
    for (bool variables : {true, false}) {
        for (const Export* e = begin; e != end; ++e) {
            if (e->variable != variables) continue;
            Ref key = Ref::steal(PyUnicode_FromString(e->name));
            // The capsule's name is the signature text that EntryImport::bind compares with its
            // own. It points into a function-local static string, so it outlives the capsule; a
            // repeated name keeps the last entry set.
            Ref capsule = Ref::steal(PyCapsule_New(e->address, e->signature(), nullptr));
            if (!key || !capsule || PyObject_SetItem(capi.get(), key.get(), capsule.get()) < 0) return false;
        }
    }
    return true;
}

bool ClassImport::bind() {
    Ref mod = Ref::steal(PyImport_ImportModule(module));
    if (!mod) return false;
    Ref cls = Ref::steal(PyObject_GetAttrString(mod.get(), name));
    if (!cls) return false;
    if (!PyType_Check(cls.get())) {
        PyErr_Format(PyExc_TypeError, "%.200s.%.200s is not a type object", module, name);
        return false;
    }
    auto* t = reinterpret_cast<PyTypeObject*>(cls.get());
    const char* text = "%.200s.%.200s size changed, may indicate binary incompatibility. "
                       "Expected %zd from C header, got %zd from PyObject";
    // A class smaller than this module's view of it is an error. A larger one only warns, and
    // fails only when warnings are turned into errors.
    if (t->tp_basicsize < size) {
        PyErr_Format(PyExc_ValueError, text, module, name, size, t->tp_basicsize);
        return false;
    }
    if (t->tp_basicsize > size && PyErr_WarnFormat(nullptr, 0, text, module, name, size, t->tp_basicsize) < 0)
        return false;
    if (has_vtable) {
        PyObject* capsule = PyDict_GetItemWithError(t->tp_dict, FRAME_STR("__pyx_vtable__"));  // borrowed
        if (!capsule) {
            // PyDict_GetItemWithError returns null with no error when the key is absent, so that
            // case gets a KeyError here.
            if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, FRAME_STR("__pyx_vtable__"));
            return false;
        }
        void* table = PyCapsule_GetPointer(capsule, nullptr);
        if (!table) {
            if (!PyErr_Occurred())
                PyErr_SetString(PyExc_RuntimeError, "invalid vtable found for imported type");
            return false;
        }
        vtable = table;
    }
    // The text hash is set up from the defining module's namespace before type is assigned.
    if (text_hash && !text_hash->init(PyModule_GetDict(mod.get()))) return false;
    // release hands the reference over to type, which keeps the class alive for the process.
    type = reinterpret_cast<PyTypeObject*>(cls.release());
    return true;
}

bool EntryImport::bind() {
    Ref mod = Ref::steal(PyImport_ImportModule(module));
    if (!mod) return false;
    Ref capi = Ref::steal(PyObject_GetAttrString(mod.get(), "__pyx_capi__"));
    if (!capi) return false;
    const char* kind = variable ? "variable" : "function";
    // A __pyx_capi__ that is not a dict counts as not exporting the name.
    PyObject* capsule = PyDict_Check(capi.get()) ? PyDict_GetItemString(capi.get(), name) : nullptr;
    if (!capsule) {
        PyErr_Format(PyExc_ImportError, "%.200s does not export expected C %.8s %.200s", module, kind, name);
        return false;
    }
    const char* expected = signature();
    const char* actual = PyCapsule_GetName(capsule);
    // The capsule's name must equal the importer's signature text exactly; a capsule with no name
    // reports "NULL".
    if (!PyCapsule_IsValid(capsule, actual) || !actual || std::strcmp(actual, expected) != 0) {
        PyErr_Format(PyExc_TypeError, "C %.8s %.200s.%.200s has wrong signature (expected %.500s, got %.500s)",
                     kind, module, name, expected, actual ? actual : "NULL");
        return false;
    }
    address = PyCapsule_GetPointer(capsule, actual);
    return address != nullptr;
}

}  // namespace frame
