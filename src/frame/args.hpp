// Argument lists with the host's own messages. A host-callable function declares its
// parameters once, as a Signature: names, how each may be passed, defaults, the test an
// object argument passes; the frame fills them in order, positional or by keyword, and makes
// the signature text `inspect` reads from it. method.hpp builds method table entries,
// functions and the dispatch of overridable methods from the same declaration.
//
//   constexpr frame::Signature kSymbolInit{
//       "__init__", {{"symbol"}, {"is_terminal", {}, "False"}, {"is_epsilon", {}, "False"}}};
//   PyObject* a[3];
//   if (!frame::parse(kSymbolInit, args, kwds, a)) return -1;   // absent optional: null
//
// Type checks of the values themselves are in checks.hpp.
#pragma once
#include <Python.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "checks.hpp"

namespace frame {

// How a parameter may be passed: by position or keyword (the usual), by position only, by
// keyword only. The signature text shows the first two apart with "/", keyword-only ones after "*".
// Rest stands for the positional arguments after the others ("*args"), Keywords for the
// keyword arguments no parameter names ("**kwds"): the signature text shows them, parse()
// does not take them (a function that accepts them reads them itself).
enum class Pass : uint8_t { Either, Positional, Keyword, Rest, Keywords };

// The test an object argument passes before the body sees it; the message is the host's
// generic argument error naming the parameter.
//   typed(&PyUnicode_Type)        exactly that builtin class, None refused (an annotated argument)
//   typed(&types::Symbol.type)    a bound class or a subclass of it, None refused
//   typed_or_none(...)            the same, None accepted
//   not_none(t, exact)            a C-level argument declared 'not None' (check_arg's wording)
//   checked(fn)                   the module's own test, fn(value, parameter name)
struct ArgCheck {
    enum Rule : uint8_t { Anything, Typed, Plain, Custom } rule = Anything;
    PyTypeObject* type = nullptr;          // a builtin class
    PyTypeObject* const* bound = nullptr;  // where a class bound at load will be
    bool exact = false;
    bool none_ok = false;
    bool (*custom)(PyObject* value, const char* name) = nullptr;

    bool operator()(PyObject* value, const char* name) const;
};
constexpr ArgCheck typed(PyTypeObject* t) { return {ArgCheck::Typed, t, nullptr, true}; }
constexpr ArgCheck typed(PyTypeObject* const* c) { return {ArgCheck::Typed, nullptr, c, false}; }
constexpr ArgCheck typed_or_none(PyTypeObject* t) { return {ArgCheck::Plain, t, nullptr, true, true}; }
constexpr ArgCheck typed_or_none(PyTypeObject* const* c) { return {ArgCheck::Plain, nullptr, c, false, true}; }
constexpr ArgCheck not_none(PyTypeObject* t, bool exact) { return {ArgCheck::Plain, t, nullptr, exact, false}; }
constexpr ArgCheck checked(bool (*fn)(PyObject*, const char*)) {
    return {ArgCheck::Custom, nullptr, nullptr, false, false, fn};
}

// One parameter. `fallback` is the default as the signature shows it ("None", "True", "0",
// "'\\x00'"; "..." for a default no literal can show, such as a fresh set); a parameter
// without one is required.
struct Param {
    const char* name = nullptr;
    ArgCheck check = {};
    const char* fallback = nullptr;
    Pass pass = Pass::Either;
};

inline constexpr int kMaxParams = 8;

// What the body of a method returns: an object (a new reference, null on error), or an int
// read as a truth value (1, 0, -1 on error) or as a status (0, -1 on error; the host sees None).
enum class Returns : uint8_t { Object, Truth, Status };

// The declaration of one host-callable function, method or initializer.
struct Signature {
    const char* name;              // as messages and the method table show it
    Param params[kMaxParams] = {};
    const char* doc = nullptr;     // kept exactly in __doc__; the signature line goes before it
    ResultType result = {};        // what an override's result must be (overridable methods)
    Returns returns = Returns::Object;

    constexpr int size() const {
        int n = 0;
        while (n < kMaxParams && params[n].name) ++n;
        return n;
    }

    // What parsing needs of the list: the parameters it fills (those before *args/**kwds),
    // how many of them take a position, how many positions are required.
    struct Counts {
        int taken = 0, positional = 0, minimum = 0;
    };
    constexpr Counts counts() const {
        Counts c;
        while (c.taken < size() && params[c.taken].pass != Pass::Rest && params[c.taken].pass != Pass::Keywords)
            ++c.taken;
        for (int i = 0; i < c.taken; ++i)
            if (params[i].pass != Pass::Keyword) {
                ++c.positional;
                if (!params[i].fallback) c.minimum = c.positional;
            }
        return c;
    }
};

// The initializer of an exception class that keeps the host's own: it takes what the host's
// Exception takes, any positional arguments and no keyword. Declared as the class's
// `.init = {nullptr, &frame::kExceptionInit}`.
inline constexpr Signature kExceptionInit{"__init__", {{"args", {}, nullptr, Pass::Rest}}};

// Fills out[0 .. s.size()) from a vectorcall-style call; an absent optional argument is left
// null. No test of ArgCheck runs here (method.hpp runs them after the conversions, in order).
// Returns false with the host's TypeError set.
bool parse(const Signature& s, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);
// The same for a (tuple, dict) call, as tp_init and tp_new receive it.
bool parse(const Signature& s, PyObject* args, PyObject* kwds, PyObject** out);
// Both with the counts worked out before (method.hpp: at compile time).
bool parse(const Signature& s, const Signature::Counts& c, PyObject* const* args, Py_ssize_t nargs,
           PyObject* kwnames, PyObject** out);
bool parse(const Signature& s, const Signature::Counts& c, PyObject* args, PyObject* kwds, PyObject** out);

// The signature text the host strips from a docstring and `inspect` reads back:
// "name($self, a, b=None)\n--\n\n" followed by the doc. `self` is "$self", "$type", or null
// for a function; `name` replaces s.name (a class shows its own name for its initializer).
std::string doc_with_signature(const Signature& s, const char* self, const char* name = nullptr);
// Only the parenthesised part: "(a, b=None)".
std::string signature_text(const Signature& s, const char* self);

// "%s() got an unexpected keyword argument '%S'" and "%s() got multiple values for keyword
// argument '%U'", for functions that read their keywords themselves.
void raise_unexpected_keyword(const char* func, PyObject* key);
void raise_multiple_values(const char* func, PyObject* key);

// "%.200s() takes %.8s %zd positional argument%.1s (%zd given)".
void raise_arg_count(const char* func, bool exact, Py_ssize_t min, Py_ssize_t max, Py_ssize_t given);

}  // namespace frame
