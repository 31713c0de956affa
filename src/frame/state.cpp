/*
 * Builds and checks the saved state of classes described by Field lists. compute sorts the fields
 * by name at module load and derives three checksums from the joined names. reduce turns an
 * instance into a restore call plus a tuple of field values in that sorted order. restore checks
 * the given checksum against the three, makes the object and hands the tuple to apply, which
 * stores each value through store_field, so the same kind checks and written notices run as for a
 * property.
 */
#include "state.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "args.hpp"
#include "checks.hpp"
#include "property.hpp"
#include "ref.hpp"
#include "texthash.hpp"

namespace frame {

namespace {

// Takes the first 7 hex digits as a number, so it stays below 2^28 and fits a signed 32-bit int:
// "a1b2c3d4..." gives 0xa1b2c3d, 169552957.
long checksum_of(const std::string& hex) { return std::strtol(hex.substr(0, 7).c_str(), nullptr, 16); }

bool host_checksum(const char* algorithm, const std::string& text, long& out) {
    Ref hashlib = Ref::steal(PyImport_ImportModule("hashlib"));
    if (!hashlib) return false;
    // Calls hashlib.<algorithm> with the text as bytes; on any failure it returns false with the
    // host's error set.
    Ref h = Ref::steal(PyObject_CallMethod(hashlib.get(), algorithm, "y#", text.data(), Py_ssize_t(text.size())));
    if (!h) return false;
    Ref hex = Ref::steal(PyObject_CallMethod(h.get(), "hexdigest", nullptr));
    if (!hex) return false;
    const char* s = PyUnicode_AsUTF8(hex.get());
    if (!s) return false;
    out = checksum_of(s);
    return true;
}

// An int in hex as hex() writes it, whatever its size: a negative one with its sign ahead
// of the prefix (-0x1), where '0x%x' would write 0x-1.
Ref hex_text(PyObject* number) { return Ref::steal(PyNumber_ToBase(number, 16)); }
Ref hex_text(long number) {
    Ref n = Ref::steal(PyLong_FromLong(number));
    return n ? hex_text(n.get()) : n;
}

}  // namespace

bool refuse_none(const Field& f, PyObject* value) {
    if (value != Py_None) return true;
    // Only None is refused; the message follows the field's kind, and a class field names its
    // bound class.
    switch (f.kind) {
        case Kind::Str: raise_expected("str", value); break;
        case Kind::List: raise_expected("list", value); break;
        case Kind::Set: raise_expected("set", value); break;
        case Kind::Dict: raise_expected("dict", value); break;
        default: raise_cannot_convert(value, *f.cls);
    }
    return false;
}

bool SavedState::compute(std::span<const Field> fields) {
    sorted.clear();
    for (const Field& f : fields) sorted.push_back(&f);
    // Sorting by name keeps the state layout and the checksums independent of the order the fields
    // are declared in.
    std::sort(sorted.begin(), sorted.end(),
              [](const Field* a, const Field* b) { return std::strcmp(a->name, b->name) < 0; });
    std::string joined;
    names.clear();
    for (const Field* f : sorted) {
        // For fields _symbol and _hash, joined becomes "_hash _symbol", which is the hashed text,
        // and names becomes "_hash, _symbol", which errors quote.
        if (!joined.empty()) { joined += ' '; names += ", "; }
        joined += f->name;
        names += f->name;
    }
    // The SHA-256 is computed here; the SHA-1 and MD5 come from the host's hashlib, and only they
    // can fail.
    Digest d = frame::sha256(joined);
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[size_t(i)]);
    sha256 = checksum_of(hex);
    return host_checksum("sha1", joined, sha1) && host_checksum("md5", joined, md5);
}

PyObject* SavedState::reduce(PyObject* self, PyObject* module_dict, const char* restore_name) const {
    Py_ssize_t n = Py_ssize_t(sorted.size());
    PyObject* dict = nullptr;
    // An instance __dict__ that is present and non-empty is carried as one slot past the fields.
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
                // Object values pass through shared_field_value, so an owned list is tracked
                // before the tuple holds it.
                v = new_ref(shared_field_value(*f, f->object(self)));
                any_object |= v != Py_None;
        }
        if (!v) return nullptr;
        PyTuple_SET_ITEM(state.get(), i, v);
    }
    if (with_dict) PyTuple_SET_ITEM(state.get(), n, instance_dict.release());

    PyObject* restore = nullptr;
    // The restore function is looked up by name in the module, then in builtins, as a global name
    // would be.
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
    // With a dict or a non-None object the state goes third, for the host's pickle to apply
    // through __setstate__ once the object exists; otherwise restore receives it among its
    // arguments and applies it itself.
    if (with_dict || any_object)
        return Py_BuildValue("(O(OOO)O)", fn.get(), cls, checksum.get(), Py_None, state.get());
    return Py_BuildValue("(O(OOO))", fn.get(), cls, checksum.get(), state.get());
}

bool SavedState::apply(PyObject* self, PyObject* state) const {
    // state must be a tuple, since its size is read unchecked. Values are stored in the sorted
    // field order.
    Py_ssize_t size = PyTuple_GET_SIZE(state);
    Py_ssize_t n = Py_ssize_t(sorted.size());
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (i >= size) {
            PyErr_Format(PyExc_IndexError, "the saved state of %s holds %zd of its %zd fields (%s)",
                         Py_TYPE(self)->tp_name, size, n, names.c_str());
            return false;
        }
        if (!store_field(*sorted[size_t(i)], self, PyTuple_GET_ITEM(state, i))) return false;
    }
    // A slot past the fields is the saved __dict__; an empty one is skipped, and nothing after it
    // is read.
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
    // The name used in errors is built from the class name after its last dot, so tp_name is
    // expected to hold a dot.
    std::string func = std::string("__pyx_unpickle_") + (std::strrchr(own->tp_name, '.') + 1);
    const Signature named{func.c_str(), {{"__pyx_type"}, {"__pyx_checksum"}, {"__pyx_state"}}};
    PyObject* v[3];
    if (!parse(named, args, nargs, kwnames, v)) return nullptr;
    Ref number = to_int(v[1]);
    if (!number) return nullptr;
    int32_t checksum;
    if (!int32_of(number.get(), checksum)) {
        // Only an overflow is reworded, quoting the value in hex: 2**40 gives "checksum
        // 0x10000000000 is out of the signed 32-bit range".
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return nullptr;
        PyErr_Clear();
        Ref given = hex_text(number.get());
        if (given) PyErr_Format(PyExc_OverflowError, "checksum %U is out of the signed 32-bit range", given.get());
        return nullptr;
    }
    PyObject* state = v[2];
    if (state != Py_None && !check_arg(state, &PyTuple_Type, "__pyx_state", true, true)) return nullptr;
    // A checksum from any of the three algorithms is accepted.
    if (checksum != sha256 && checksum != sha1 && checksum != md5) {
        Ref pickle = Ref::steal(PyImport_ImportModule("pickle"));
        if (!pickle) return nullptr;
        Ref error = Ref::steal(PyObject_GetAttrString(pickle.get(), "PickleError"));
        if (!error) return nullptr;
        Ref given = hex_text(number.get()), a = hex_text(sha256), b = hex_text(sha1), c = hex_text(md5);
        if (!given || !a || !b || !c) return nullptr;
        Ref msg = Ref::steal(PyUnicode_FromFormat("Incompatible checksums (%U vs (%U, %U, %U) = (%s))", given.get(),
                                                  a.get(), b.get(), c.get(), names.c_str()));
        if (msg) PyErr_SetObject(error.get(), msg.get());
        return nullptr;
    }
    // own.__new__ is called with the class passed in, so the object made is of that class, not
    // necessarily of own.
    Ref obj = Ref::steal(PyObject_CallMethodOneArg(reinterpret_cast<PyObject*>(own), FRAME_STR("__new__"), v[0]));
    if (!obj) return nullptr;
    if (state != Py_None && !apply(obj.get(), state)) return nullptr;
    return obj.release();
}

}  // namespace frame
