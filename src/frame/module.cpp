/*
 * Creates and executes the package's extension modules against one process-wide Module record.
 * module_create ties the record to the first interpreter that loads it, and hands back the module
 * already executed when there is one. module_exec takes a reference to the module and runs the
 * load steps in order. On failure it adds a traceback entry naming the init, then resets the
 * record's module and dict. The lookup, set and import helpers all work on the module dict that
 * module_exec stores.
 */
#include "module.hpp"

#include <frameobject.h>

#include <cstring>
#include <string>

#include "internals.hpp"
#include "ref.hpp"

namespace frame {

// ---------------------------------------------------------------- module create/exec

const char* Module::short_name() const {
    // The part after the last dot: "a.b.c" gives "c"; a name without a dot comes back whole.
    const char* dot = std::strrchr(name, '.');
    return dot ? dot + 1 : name;
}

// Looks in the module dict, then in the builtins; a found value is a new reference, and an error
// in either lookup returns null with that error kept.
PyObject* Module::global(PyObject* key) const {
    PyObject* v = nullptr;
    if (PyDict_GetItemRef(dict, key, &v) < 0) return nullptr;
    if (!v && PyDict_GetItemRef(PyEval_GetBuiltins(), key, &v) < 0) return nullptr;
    // Neither lookup had the name: v stays null and NameError is set.
    if (!v) PyErr_Format(PyExc_NameError, "name '%U' is not defined", key);
    return v;
}

// Takes the reference in every case: a null value, such as a failed constructor's, returns false
// with its error left set. The dict keeps its own reference, so the Ref can drop ours.
bool Module::set(const char* key, PyObject* value_stolen) {
    Ref v = Ref::steal(value_stolen);
    return v && PyDict_SetItemString(dict, key, v.get()) == 0;
}

bool Module::import_from(const char* from, std::initializer_list<const char*> names) {
    Ref mod = Ref::steal(PyImport_ImportModule(from));
    if (!mod) return false;
    for (const char* n : names) {
        PyObject* v = nullptr;
        // A name missing as an attribute may still be a submodule that is loaded but not set on
        // its package, so sys.modules is checked under the dotted name: from "a" with name "b"
        // looks up "a.b".
        if (PyObject_GetOptionalAttrString(mod.get(), n, &v) < 0) return false;
        if (!v) {
            std::string sub = std::string(from) + "." + n;
            PyObject* loaded = PyImport_GetModuleDict();
            if (PyDict_GetItemStringRef(loaded, sub.c_str(), &v) < 0) return false;
            if (!v) {
                Ref text = Ref::steal(PyUnicode_FromString(n));
                // If the name text cannot be made, that error stands in place of ImportError.
                if (text) PyErr_Format(PyExc_ImportError, "cannot import name %S", text.get());
                return false;
            }
        }
        // set steals v, the new reference from whichever lookup found it.
        if (!set(n, v)) return false;
    }
    return true;
}

PyObject* module_create(Module& m, PyObject* spec, PyModuleDef*) {
    int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    // The first creation records the interpreter id; every later creation must come from the same
    // interpreter.
    if (m.interpreter == -1) m.interpreter = id;
    else if (m.interpreter != id) {
        PyErr_SetString(
            PyExc_ImportError,
            "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        return nullptr;
    }
    if (m.module) {
        // The host gives a module handed back here a fresh state block (its marker of a
        // module already executed) and forgets the old one: release that one first.
        PyMem_Free(PyModule_GetState(m.module));
        // Returns a new reference to the executed module; module_exec then sees the same object
        // and returns 0.
        return new_ref(m.module);
    }
    Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
    if (!name) return nullptr;
    Ref module = Ref::steal(PyModule_NewObject(name.get()));
    if (!module) return nullptr;
    // Copies the spec attributes a module normally carries. Attributes missing on the spec are
    // skipped, and a None search path is not set, so a non-package module gets no __path__.
    static const char* const copies[][2] = {
        {"loader", "__loader__"}, {"origin", "__file__"}, {"parent", "__package__"},
        {"submodule_search_locations", "__path__"}};
    for (auto& [from, to] : copies) {
        PyObject* v = nullptr;
        if (PyObject_GetOptionalAttrString(spec, from, &v) < 0) return nullptr;
        Ref value = Ref::steal(v);
        if (!value) continue;
        if (std::strcmp(to, "__path__") == 0 && value.get() == Py_None) continue;
        if (PyObject_SetAttrString(module.get(), to, value.get()) < 0) return nullptr;
    }
    return module.release();
}

namespace {

// Adds an entry naming `where` in `file` to the traceback of the exception set, through a
// frame of an empty code object; the exception is kept whatever fails meanwhile.
void add_traceback(const char* where, const char* file) {
    // The pending exception is taken out so that building the frame runs with no exception set.
    // Any error from that building is cleared, and the original is restored before the entry is
    // added.
    PyObject* pending = PyErr_GetRaisedException();
    Ref globals = Ref::steal(PyDict_New());
    Ref code = Ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty(file, where, 0)));
    PyFrameObject* frame = globals && code ? PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.get()),
                                                         globals.get(), nullptr)
                                           : nullptr;
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
    if (frame) PyTraceBack_Here(frame);
    Py_XDECREF(frame);
}

bool run_steps(Module& m) {
    // An exec that runs again drops the restore functions recorded by an earlier failed run.
    m.restores.clear();
    if (!intern_texts()) return false;
    Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
    if (!builtins || PyDict_SetItemString(m.dict, "__builtins__", builtins.get()) < 0) return false;

    // Py_Version holds the runtime major number in its top byte and the minor number in the next
    // byte. A mismatch with the compile-time headers only warns, and fails only when the warning
    // is raised as an error.
    int major = (Py_Version >> 24) & 0xff, minor = (Py_Version >> 16) & 0xff;
    if ((major != PY_MAJOR_VERSION || minor != PY_MINOR_VERSION) &&
        PyErr_WarnFormat(nullptr, 1, "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
                         PY_MAJOR_VERSION, PY_MINOR_VERSION, m.name, "does not match", major, minor) < 0)
        return false;
    // Also only a warning, and fatal only when warnings raise.
    if (!internals::usable() && internals::self_test_failed() &&
        PyErr_WarnFormat(PyExc_RuntimeWarning, 1, "module '%.100s' takes the slower road of public calls: %s", m.name,
                         internals::public_road_reason()) < 0)
        return false;

    if (!m.text_hash.init(m.dict)) return false;

    PyObject* loaded = PyImport_GetModuleDict();
    // Adds the module to sys.modules only when its full name is absent, so an entry the import
    // system already placed there is kept.
    int present = PyDict_ContainsString(loaded, m.name);
    if (present < 0 || (!present && PyDict_SetItemString(loaded, m.name, m.module) < 0)) return false;

    // Every declared builtin must exist before any class or function is set up.
    for (const char* b : m.builtins) {
        int has = PyDict_ContainsString(PyEval_GetBuiltins(), b);
        if (has < 0) return false;
        if (!has) {
            PyErr_Format(PyExc_NameError, "name '%s' is not defined", b);
            return false;
        }
    }

    if (m.exports.size() && !publish(m.module, m.exports.begin(), m.exports.end())) return false;
    for (const ClassStep& step : m.classes)
        if (!step.setup(m)) return false;
    // Imported classes bind only while unbound; imported functions and variables bind again on
    // each run.
    for (ClassImport* c : m.imported_classes)
        if (!c->type && !c->bind()) return false;
    for (EntryImport* f : m.imported_functions)
        if (!f->bind()) return false;
    for (EntryImport* v : m.imported_variables)
        if (!v->bind()) return false;

    // Top level runs after every class and import is bound.
    if (m.top_level && !m.top_level(m)) return false;
    // The functions carry the module's name, so pickling finds them without a search.
    Ref module_name = Ref::steal(PyUnicode_FromString(m.name));
    if (!module_name) return false;
    auto bind_restore = [&](PyMethodDef* def) {
        Ref fn = Ref::steal(PyCFunction_NewEx(def, nullptr, module_name.get()));
        return fn && PyDict_SetItemString(m.dict, def->ml_name, fn.get()) == 0;
    };
    // With a source order, restores bind class by class in that order, and a class missing from it
    // has its restore left unbound. Without one, they bind in the order recorded.
    if (m.source_order.size()) {
        for (const Class* c : m.source_order)
            for (auto& [cls, def] : m.restores)
                if (cls == c && !bind_restore(def)) return false;
    } else {
        for (auto& [cls, def] : m.restores)
            if (!bind_restore(def)) return false;
    }
    // set steals the new dict; if PyDict_New fails, set returns false with its error.
    return m.set("__test__", PyDict_New());
}

}  // namespace

int module_exec(Module& m, PyObject* module) {
    // A record that is already executed accepts only the same module object again, which is what
    // module_create returns; any other object is refused.
    if (m.module) {
        if (m.module == module) return 0;
        PyErr_Format(PyExc_RuntimeError,
                     "Module '%.200s' has already been imported. Re-initialisation is not supported.", m.short_name());
        return -1;
    }
    // run_steps relies on both module and dict being set from here.
    m.module = new_ref(module);
    m.dict = PyModule_GetDict(module);
    if (run_steps(m)) return 0;

    std::string where = std::string("init ") + m.name;
    // The failure gets a traceback entry "init <name>"; a failure with no exception set becomes an
    // ImportError with that text.
    if (PyErr_Occurred()) add_traceback(where.c_str(), m.name);
    else PyErr_SetString(PyExc_ImportError, where.c_str());
    // Resets the record so a later exec can run again; the recorded interpreter stays.
    m.dict = nullptr;
    Py_CLEAR(m.module);
    return -1;
}

}  // namespace frame
