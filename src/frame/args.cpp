/*
 * Turns a call's positional and keyword arguments into one slot per declared parameter, and builds
 * the signature text placed before a docstring. Each parse entry wraps the Signature and its
 * Counts in a SignatureView. Then start copies the positionals and nulls the other slots,
 * place_keyword puts each keyword into its slot, and finish rejects any required slot still empty.
 * The first failure sets the host's TypeError and stops, so out may be left partly filled. The
 * raise_ helpers keep the host's wording and serve functions that read keywords themselves.
 */
#include "args.hpp"

namespace frame {

void raise_arg_count(const char* func, bool exact, Py_ssize_t min, Py_ssize_t max, Py_ssize_t given) {
    // expected is the bound the call broke: min when too few were given, otherwise max. With min 1
    // and max 3, given 0 reports "at least 1" and given 4 reports "at most 3"; when exact is set,
    // min equals max and "exactly" is used either way.
    Py_ssize_t expected = given < min ? min : max;
    const char* how = exact ? "exactly" : given < min ? "at least" : "at most";
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", func, how,
                 expected, expected == 1 ? "" : "s", given);
}

// %S formats the key with str(), so any key object can be named; raise_multiple_values uses %U,
// which needs a str key.
void raise_unexpected_keyword(const char* func, PyObject* key) {
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", func, key);
}

void raise_multiple_values(const char* func, PyObject* key) {
    PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", func, key);
}

// Typed and Plain use the builtin class when one was given, otherwise they read the class through
// bound at call time, so a class bound at load after the Signature was built is seen. Only Plain
// passes none_ok on. A false result comes with the check's error already set.
bool ArgCheck::operator()(PyObject* value, const char* name) const {
    switch (rule) {
        case Anything: return true;
        case Typed: return check_typed_arg(value, type ? type : *bound, name, exact);
        case Plain: return check_arg(value, type ? type : *bound, name, none_ok, exact);
        case Custom: return custom(value, name);
    }
    return true;
}

namespace {

// A parameter list as parsing reads it: names, how each is passed, which are required.
// Positional parameters come first; `positional` counts them, `minimum` the required ones.
struct SignatureView {
    const Signature& s;
    int n, positional, minimum;
    SignatureView(const Signature& sig, const Signature::Counts& c)
        : s(sig), n(c.taken), positional(c.positional), minimum(c.minimum) {}
    const char* func() const { return s.name; }
    const char* name(int i) const { return s.params[i].name; }
    Pass pass(int i) const { return s.params[i].pass; }
    bool required(int i) const { return !s.params[i].fallback; }
};

int index_of(const SignatureView& v, PyObject* key) {
    for (int i = 0; i < v.n; ++i)
        if (PyUnicode_EqualToUTF8(key, v.name(i))) return i;
    return -1;
}

// Places one keyword argument; the positional ones are already in `out`.
bool place_keyword(const SignatureView& v, Py_ssize_t nargs, PyObject* key, PyObject* value, PyObject** out) {
    // Dict keys in a (tuple, dict) call need not be strings, so the type is tested before any name
    // comparison.
    if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", v.func());
        return false;
    }
    int i = index_of(v, key);
    if (i < 0) {
        raise_unexpected_keyword(v.func(), key);
        return false;
    }
    // A positional-only parameter named by keyword gets its own message rather than "unexpected
    // keyword".
    if (v.pass(i) == Pass::Positional) {
        PyErr_Format(PyExc_TypeError,
                     "%.200s() got some positional-only arguments passed as keyword arguments: '%U'", v.func(), key);
        return false;
    }
    // The slot is already taken, either by a positional argument or by an earlier keyword. For
    // f(a, b), the call f(1, a=2) fails here.
    if (i < nargs || out[i]) {
        raise_multiple_values(v.func(), key);
        return false;
    }
    out[i] = value;
    return true;
}

bool start(const SignatureView& v, PyObject* const* args, Py_ssize_t nargs, PyObject** out) {
    // Too many positionals is caught before any slot is written; keyword-only parameters don't
    // count. With two required positionals and three given, exact holds: "takes exactly 2
    // positional arguments (3 given)".
    if (nargs > v.positional) {
        raise_arg_count(v.func(), v.minimum == v.positional, v.minimum, v.positional, nargs);
        return false;
    }
    // Slots past nargs start null so that place_keyword can detect duplicates and finish can
    // detect what is missing.
    for (int i = 0; i < v.n; ++i) out[i] = i < nargs ? args[i] : nullptr;
    return true;
}

bool finish(const SignatureView& v, Py_ssize_t nargs, PyObject** out) {
    // Slots below nargs are filled by position. A missing keyword-only parameter gets its own
    // message; for a missing positional one, given is reported as i, its index. For three required
    // positionals called with f(1): "takes exactly 3 positional arguments (1 given)".
    for (int i = int(nargs); i < v.n; ++i) {
        if (out[i] || !v.required(i)) continue;
        if (v.pass(i) == Pass::Keyword)
            PyErr_Format(PyExc_TypeError, "%.200s() needs keyword-only argument %s", v.func(), v.name(i));
        else
            raise_arg_count(v.func(), v.minimum == v.positional, v.minimum, v.positional, i);
        return false;
    }
    return true;
}

bool parse_fast(const SignatureView& v, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    if (!start(v, args, nargs, out)) return false;
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    // In a vectorcall the keyword values follow the positionals in args, in kwnames order, hence
    // args[nargs + k].
    for (Py_ssize_t k = 0; k < nkw; ++k)
        if (!place_keyword(v, nargs, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], out)) return false;
    return finish(v, nargs, out);
}

bool parse_tuple(const SignatureView& v, PyObject* args, PyObject* kwds, PyObject** out) {
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    // The address of item 0 is the tuple's item array, used as a vectorcall args pointer; start
    // reads it only below nargs.
    if (!start(v, &PyTuple_GET_ITEM(args, 0), nargs, out)) return false;
    if (kwds) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        // PyDict_Next yields borrowed references, so the slots borrow from kwds just as positional
        // slots borrow from args.
        while (PyDict_Next(kwds, &pos, &key, &value))
            if (!place_keyword(v, nargs, key, value, out)) return false;
    }
    return finish(v, nargs, out);
}

}  // namespace

// The first two overloads take Counts worked out by the caller; the last two compute them from the
// Signature on every call.
bool parse(const Signature& s, const Signature::Counts& c, PyObject* const* args, Py_ssize_t nargs,
           PyObject* kwnames, PyObject** out) {
    return parse_fast(SignatureView(s, c), args, nargs, kwnames, out);
}
bool parse(const Signature& s, const Signature::Counts& c, PyObject* args, PyObject* kwds, PyObject** out) {
    return parse_tuple(SignatureView(s, c), args, kwds, out);
}
bool parse(const Signature& s, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    return parse(s, s.counts(), args, nargs, kwnames, out);
}
bool parse(const Signature& s, PyObject* args, PyObject* kwds, PyObject** out) {
    return parse(s, s.counts(), args, kwds, out);
}

// Appends pieces through add, which puts ", " before every piece but the first.
std::string signature_text(const Signature& s, const char* self) {
    std::string text = "(";
    bool first = true;
    auto add = [&](const char* piece) {
        if (!first) text += ", ";
        text += piece;
        first = false;
    };
    if (self) add(self);
    int n = s.size();
    bool any_positional_only = false;
    for (int i = 0; i < n; ++i) any_positional_only |= s.params[i].pass == Pass::Positional;
    // The bound argument is positional-only; the rest of a method's parameters follow "/".
    bool slash = (self && !any_positional_only) || any_positional_only;
    bool star = false;
    for (int i = 0; i < n; ++i) {
        const Param& p = s.params[i];
        // "/" is emitted once, before the first parameter that is not positional-only. If none
        // follows, it is emitted at the end: "$self" with a positional-only a and an ordinary b
        // gives "($self, a, /, b)", and a method with only x gives "($self, /, x)".
        if (slash && p.pass != Pass::Positional) {
            add("/");
            slash = false;
        }
        // A bare "*" comes before the first keyword-only parameter, unless a "*name" entry has
        // already closed the positional ones.
        if (p.pass == Pass::Keyword && !star) {
            add("*");
            star = true;
        }
        std::string piece = p.pass == Pass::Rest ? std::string("*") + p.name
                            : p.pass == Pass::Keywords ? std::string("**") + p.name
                                                       : p.name;
        star |= p.pass == Pass::Rest;
        // The default is shown as its text, so b with fallback "None" becomes "b=None".
        if (p.fallback) piece += std::string("=") + p.fallback;
        add(piece.c_str());
    }
    if (slash) add("/");
    return text + ")";
}

std::string doc_with_signature(const Signature& s, const char* self, const char* name) {
    // A null doc leaves only the name, the signature and the "\n--\n\n" separator.
    return std::string(name ? name : s.name) + signature_text(s, self) + "\n--\n\n" + (s.doc ? s.doc : "");
}

}  // namespace frame
