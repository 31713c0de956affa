// Test-only probe: runs the frame's binding checks on demand, with the expectations the
// caller gives, and runs a module's exec slot on another module object.
#include <string>

#include "frame/frame.hpp"

namespace {

// Builds a one-off ClassImport from (module, name, size, has_vtable) and runs its bind check at
// once, so a test can try the check with any expectations it likes; on success the bound type
// object is the result.
PyObject* bind_class(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    const char *module, *name;
    Py_ssize_t size;
    int has_vtable;
    // The || chain stops at the first failure, and PyUnicode_AsUTF8 sets its own error for a
    // non-string, so the usage TypeError is only set when no error is already pending, as with a
    // wrong argument count.
    if (nargs != 4 || !(module = PyUnicode_AsUTF8(args[0])) || !(name = PyUnicode_AsUTF8(args[1]))) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "bind_class(module, name, size, has_vtable)");
        return nullptr;
    }
    // PyLong_AsSsize_t returns -1 for errors too, so -1 counts as a failure only when an exception
    // is pending; a size of -1 with none pending goes on to the import.
    if ((size = PyLong_AsSsize_t(args[2])) == -1 && PyErr_Occurred()) return nullptr;
    // PyObject_IsTrue gives -1 on error, otherwise 0 or 1, which is then narrowed to bool.
    if ((has_vtable = PyObject_IsTrue(args[3])) < 0) return nullptr;
    frame::ClassImport c{module, name, size, bool(has_vtable)};
    if (!c.bind()) return nullptr;
    return reinterpret_cast<PyObject*>(c.type);
}

// EntryImport takes a function that yields the expected signature, not a string, so the caller's
// text is kept here at file scope and expected() returns its c_str. That pointer holds only until
// the next bind_entry call replaces the string.
std::string expected_signature;
const char* expected() { return expected_signature.c_str(); }

// Shared body of bind_function and bind_variable: it takes (module, name, signature), passes
// `variable` to EntryImport unchanged and returns True once bind() succeeds.
PyObject* bind_entry(PyObject* const* args, Py_ssize_t nargs, bool variable) {
    const char *module, *name, *sig;
    if (nargs != 3 || !(module = PyUnicode_AsUTF8(args[0])) || !(name = PyUnicode_AsUTF8(args[1])) ||
        !(sig = PyUnicode_AsUTF8(args[2]))) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "bind_function(module, name, signature)");
        return nullptr;
    }
    // Must be stored before bind() so that expected() yields this call's signature and not the
    // previous one's.
    expected_signature = sig;
    frame::EntryImport f{module, name, expected, nullptr, variable};
    if (!f.bind()) return nullptr;
    Py_RETURN_TRUE;
}

PyObject* bind_function(PyObject*, PyObject* const* args, Py_ssize_t nargs) { return bind_entry(args, nargs, false); }
PyObject* bind_variable(PyObject*, PyObject* const* args, Py_ssize_t nargs) { return bind_entry(args, nargs, true); }

// signature_of(module, name): reads the module's __pyx_capi__ mapping, looks up the capsule under
// `name`, and returns that capsule's name as a str.
PyObject* signature_of(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2) return nullptr;
    frame::Ref capi = frame::Ref::steal(PyObject_GetAttrString(args[0], "__pyx_capi__"));
    if (!capi) return nullptr;
    PyObject* capsule = PyDict_GetItemWithError(capi.get(), args[1]);
    if (!capsule) return nullptr;
    return PyUnicode_FromString(PyCapsule_GetName(capsule));
}

// exec_on(source, target): takes the PyModuleDef of the first module and runs its exec slots on
// the second module object, so one module's initialisation can be run against a different module
// object.
PyObject* exec_on(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2) return nullptr;
    PyModuleDef* def = PyModule_GetDef(args[0]);
    // PyModule_GetDef returns null for a module with no definition, which need not set an error,
    // hence the fallback TypeError.
    if (!def) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "not an extension module");
        return nullptr;
    }
    if (PyModule_ExecDef(args[1], def) < 0) return nullptr;
    Py_RETURN_NONE;
}

// sha256(data, extensions) -> hex digest, with or without the processor's SHA extensions;
// None when the extensions were asked for and the processor has none.
PyObject* sha256_hex(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    char* data;
    Py_ssize_t size;
    int on;
    if (nargs != 2 || PyBytes_AsStringAndSize(args[0], &data, &size) < 0 || (on = PyObject_IsTrue(args[1])) < 0) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "sha256_hex(data, extensions)");
        return nullptr;
    }
    // The returned flag tells whether the extensions are really in use after the request, which
    // can differ from `on` when the processor lacks them.
    bool used = frame::detail::use_sha_extensions(on);
    frame::Digest d = frame::sha256(std::string_view(data, size_t(size)));
    // Sets the request back to true so hashing after this call is not left on the path this test
    // chose.
    frame::detail::use_sha_extensions(true);
    // None whenever the path taken differs from the one asked for: on=1 on a processor without the
    // extensions gives used=0, so the digest is dropped.
    if (bool(on) != used) Py_RETURN_NONE;
    // The 32-byte digest becomes 64 hex characters in a fixed array with no terminator, so the
    // length is passed explicitly.
    std::array<char, 64> hex = frame::hex_digits(d);
    return PyUnicode_FromStringAndSize(hex.data(), 64);
}

// Two classes readied on demand into a scratch module: a base with one field, and a subclass
// that names that field again (refused) or only its own (accepted).
struct Base {
    // Object header followed by one object slot; offsetof(Base, _a) therefore lies past the
    // header.
    PyObject_HEAD
    PyObject* _a;
};
// Base comes first, so a Derived pointer is also a valid Base pointer and _a keeps the same offset
// in both layouts.
struct Derived {
    Base base;
    PyObject* _b;
};
const frame::Field kBaseFields[] = {{"_a", frame::Kind::Any, offsetof(Base, _a)}};
// Names _a again at Base's offset next to _b; the subclass built from this table is the one
// expected to be refused.
const frame::Field kRepeatFields[] = {{"_a", frame::Kind::Any, offsetof(Base, _a)},
                                      {"_b", frame::Kind::Any, offsetof(Derived, _b)}};
const frame::Field kOwnFields[] = {{"_b", frame::Kind::Any, offsetof(Derived, _b)}};
frame::Class ProbeBase{.name = "ProbeBase", .size = sizeof(Base), .fields = kBaseFields};
frame::Class Repeats{.name = "Repeats", .size = sizeof(Derived), .fields = kRepeatFields, .base = &ProbeBase};
frame::Class OwnOnly{.name = "OwnOnly", .size = sizeof(Derived), .fields = kOwnFields, .base = &ProbeBase};
// Only its name is set here; ready_classes fills in module and dict on each call.
frame::Module scratch{.name = "frame_probe_scratch"};

// ready_classes(module) -> the names of OwnOnly's saved fields; Repeats is refused.
PyObject* ready_classes(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 1 || !PyModule_Check(args[0])) {
        PyErr_SetString(PyExc_TypeError, "ready_classes(module)");
        return nullptr;
    }
    // Setup reads the target module through `scratch`, so both fields are re-pointed to the
    // caller's module before any class is readied.
    scratch.module = args[0];
    scratch.dict = PyModule_GetDict(args[0]);
    // The base must be readied first because both subclasses name ProbeBase as their .base.
    if (!frame::Slots<ProbeBase>::setup(scratch)) return nullptr;
    // Repeats must fail setup; if it succeeds, that success is reported as the test's failure.
    if (frame::Slots<Repeats>::setup(scratch)) {
        PyErr_SetString(PyExc_AssertionError, "a repeated field was accepted");
        return nullptr;
    }
    // Taking the exception off the thread clears it before OwnOnly's setup and keeps it as a value
    // for the result.
    frame::Ref refused = frame::Ref::steal(PyErr_GetRaisedException());
    if (!frame::Slots<OwnOnly>::setup(scratch)) return nullptr;
    // Returns (the refused setup's exception, OwnOnly's saved field names as one str).
    return Py_BuildValue("(Os)", refused.get(), OwnOnly.state.names.c_str());
}

// raise_message(kind, value): sets the frame's message of that kind for `value` and fails.
PyObject* raise_message(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    const char* kind;
    // Each branch below leaves an exception set and falls through to the final return nullptr; the
    // only success is the ucs4 kind, which returns the code point.
    if (nargs != 2 || !(kind = PyUnicode_AsUTF8(args[0]))) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "raise_message(kind, value)");
        return nullptr;
    }
    std::string k = kind;
    PyObject* v = args[1];
    if (k == "not_iterable") frame::raise_not_iterable(v);
    else if (k == "not_subscriptable") frame::raise_not_subscriptable(v);
    else if (k == "no_len") frame::raise_no_len(v);
    else if (k == "not_container") frame::raise_not_container(v);
    else if (k == "no_attribute") frame::raise_no_attribute(v, "missing");
    else if (k == "key_error") frame::raise_key_error(v);
    else if (k == "list_index") frame::raise_index_out_of_range("list");
    else if (k == "tuple_index") frame::raise_index_out_of_range("tuple");
    else if (k == "dict_changed") frame::raise_changed_size("dictionary");
    else if (k == "set_changed") frame::raise_changed_size("Set");
    else if (k == "non_string") frame::raise_non_string("__str__", v);
    else if (k == "join_item") frame::raise_join_item(1, v);
    else if (k == "unpack") {
        // The unpack kind reads `value` as an integer count rather than passing it on as an
        // object.
        Py_ssize_t n = PyLong_AsSsize_t(v);
        if (n == -1 && PyErr_Occurred()) return nullptr;
        frame::raise_unpack(2, n);
    } else if (k == "unexpected_keyword") frame::raise_unexpected_keyword("f", v);
    else if (k == "multiple_values") frame::raise_multiple_values("f", v);
    else if (k == "int_too_large") frame::raise_int_too_large();
    else if (k == "ucs4") {
        Py_UCS4 c;
        // If the conversion fails, its error stays pending and control falls through to the final
        // return nullptr.
        if (frame::to_ucs4(v, c)) return PyLong_FromUnsignedLong(c);
    }
    else PyErr_SetString(PyExc_ValueError, "unknown kind");
    return nullptr;
}

// countdown(log, n, fail_at): a pass yielding n, n-1, ..., 1 that appends "start" to the
// list `log` at its first step and raises ValueError instead of yielding `fail_at`.
PyObject* countdown_step(frame::PassState& s) {
    // Stage 0 marks the first step; the log entry is written once, before any counting, and
    // s.owner is the list handed to new_pass.
    if (s.stage == 0) {
        s.stage = 1;
        if (PyList_Append(s.owner, FRAME_STR("start")) < 0) return nullptr;
    }
    // Returning null with no exception set once the counter reaches 0 ends the sequence.
    if (s.ints[0] <= 0) return nullptr;
    // Post-decrement: n is the value to yield while ints[0] already holds the next one. With n=3,
    // fail_at=2: yields 3, then raises at 2; with fail_at=0 it yields 3, 2, 1.
    int32_t n = s.ints[0]--;
    if (n == s.ints[1]) {
        PyErr_SetString(PyExc_ValueError, "failed");
        return nullptr;
    }
    return PyLong_FromLong(n);
}

// How many countdown passes have run their finish step.
long finished_passes = 0;

// Counts calls to the finish hook; finished() reads the total.
void countdown_finish(frame::PassState&) { ++finished_passes; }

PyObject* finished(PyObject*, PyObject* const*, Py_ssize_t) { return PyLong_FromLong(finished_passes); }

PyObject* countdown(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    int32_t n, fail_at;
    if (nargs != 3 || !PyList_Check(args[0]) || !frame::to_int32(args[1], n) || !frame::to_int32(args[2], fail_at)) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "countdown(log, n, fail_at)");
        return nullptr;
    }
    // ints[0] is the counter and ints[1] the failing value; the last two slots are not used by
    // this pass.
    return frame::new_pass(args[0], countdown_step, {n, fail_at, 0, 0}, countdown_finish);
}

// None where the interpreter's private layouts are read, else why not.
PyObject* internals_road(PyObject*, PyObject* const*, Py_ssize_t) {
    const char* why = frame::internals::public_road_reason();
    // A null reason becomes None; any reason is returned as a str.
    return why ? PyUnicode_FromString(why) : frame::none();
}

// The fastcall functions are cast through void* to PyCFunction; METH_FASTCALL makes the
// interpreter call them with (self, args, nargs).
PyMethodDef functions[] = {
    {"internals_road", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(internals_road)), METH_FASTCALL, nullptr},
    {"ready_classes", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(ready_classes)), METH_FASTCALL, nullptr},
    {"countdown", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(countdown)), METH_FASTCALL, nullptr},
    {"finished", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(finished)), METH_FASTCALL, nullptr},
    {"raise_message", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(raise_message)), METH_FASTCALL, nullptr},
    {"sha256_hex", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(sha256_hex)), METH_FASTCALL, nullptr},
    {"bind_class", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(bind_class)), METH_FASTCALL, nullptr},
    {"bind_function", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(bind_function)), METH_FASTCALL, nullptr},
    {"bind_variable", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(bind_variable)), METH_FASTCALL, nullptr},
    {"signature_of", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(signature_of)), METH_FASTCALL, nullptr},
    {"exec_on", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(exec_on)), METH_FASTCALL, nullptr},
    {nullptr, nullptr, 0, nullptr}};

// An m_size of -1 means the module has no per-module state and cannot be re-initialised in a
// sub-interpreter; its state lives in this file's globals.
PyModuleDef def = {PyModuleDef_HEAD_INIT, "frame_probe", nullptr, -1, functions, nullptr, nullptr, nullptr, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_frame_probe() {
    // The frame's texts are interned first; if that fails, no module is created.
    return frame::intern_texts() ? PyModule_Create(&def) : nullptr;
}
