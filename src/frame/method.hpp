// Methods as data: a method, static method, module function or initializer is declared once
// as a Signature (args.hpp) and its body is a plain C++ function taking converted arguments;
// the frame makes from the two the argument parsing (the host's messages), the conversions,
// the guard, the signature text `inspect.signature` reads, and for an overridable method
// both the C-level table entry (which runs a host override when there is one) and the
// host-visible method (which calls through the object's own table).
//
//   // the declaration: names, how passed, defaults, argument tests, doc, override result
//   constexpr frame::Signature kAddRule{
//       "add_rule", {{"type_"}, {"rule", frame::typed(&lexical::LexicalRule.type)}}, "Adds a rule."};
//   // the body: self first, then one C++ value per parameter
//   PyObject* add_rule(LexerObject* self, PyObject* type_, PyObject* rule) { ... }
//
//   // a plain method:       frame::method<kAddRule, add_rule>()         in the PyMethodDef table
//   // an overridable one:   frame::slot<kAddRule, add_rule, &LexerVTable::add_rule>   in the C-level table
//   //                       (each class that fills the entry: its own body),
//   //                       frame::table_method<kAddRule, &LexerVTable::add_rule>()  in the PyMethodDef table
//   //                       (it calls through the instance's table; also for plain table entries)
//   // a function or static method (no self):  frame::function<kMake, make>()  -> a FunctionDef
//   // an initializer (int body(Self*, ...), 0 or -1):  .init = frame::initializer<kInit, init_body>
//
// Arguments convert by the body's parameter types, as the host's generated wrappers do: first
// every C value in order (int32_t: the host's integer conversion; bool: its truth test), then
// the test of every object argument in order (Param::check). An absent optional argument
// takes its default: an int or flag from its text, an object None/True/False, any other text
// null (the body decides). A body returns a new reference, or an int read by
// Signature::returns (Truth: 1/0/-1, Status: 0/-1, which the host sees as None).
//
// The C-level slot's own signature is the table member's: (Self*, the body's values..., bool
// skip); an override is found by name unless `skip`, called with the values boxed, and its
// result checked by Signature::result.
#pragma once
#include <Python.h>

#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "args.hpp"
#include "checks.hpp"
#include "dispatch.hpp"
#include "function.hpp"
#include "guard.hpp"
#include "ref.hpp"

namespace frame {

// An initializer with its declaration: the class shows the signature and its __init__ the doc.
// A plain initproc converts to one without a declaration.
struct Init {
    initproc fn = nullptr;
    const Signature* signature = nullptr;
    constexpr Init() = default;
    constexpr Init(initproc f, const Signature* s = nullptr) : fn(f), signature(s) {}
    explicit operator bool() const { return fn != nullptr; }
};

namespace detail {

// The value of a default text, for an argument left out.
PyObject* default_object(const char* text);
constexpr int32_t default_int(const char* text) {
    if (!text) return 0;
    bool negative = *text == '-';
    int32_t v = 0;
    for (const char* c = text + negative; *c >= '0' && *c <= '9'; ++c) v = v * 10 + (*c - '0');
    return negative ? -v : v;
}
constexpr bool default_flag(const char* text) { return text && text[0] == 'T'; }

// Per C type: how an argument converts, and how a value is boxed for an override.
template <typename T>
struct Arg;
template <>
struct Arg<PyObject*> {
    static constexpr bool converted = false;
    static PyObject* box(PyObject* v, Ref&) { return v; }
};
template <>
struct Arg<int32_t> {
    static constexpr bool converted = true;
    static bool from(PyObject* v, int32_t& out) { return to_int32(v, out); }
    static PyObject* box(int32_t v, Ref& hold) { return (hold = Ref::steal(PyLong_FromLong(v))).get(); }
};
template <>
struct Arg<bool> {
    static constexpr bool converted = true;
    static bool from(PyObject* v, bool& out) { return truth(v, out); }
    static PyObject* box(bool v, Ref&) { return v ? Py_True : Py_False; }
};

template <const Signature& S, size_t I, typename T>
bool convert_c(PyObject* raw, T& out) {
    if constexpr (!Arg<T>::converted) {
        return true;
    } else if (!raw) {
        if constexpr (std::is_same_v<T, bool>) out = default_flag(S.params[I].fallback);
        else out = default_int(S.params[I].fallback);
        return true;
    } else {
        return Arg<T>::from(raw, out);
    }
}

template <const Signature& S, size_t I, typename T>
bool convert_object(PyObject* raw, T& out) {
    if constexpr (Arg<T>::converted) {
        return true;
    } else {
        if (!raw) {
            out = default_object(S.params[I].fallback);
            return true;
        }
        out = raw;
        if constexpr (S.params[I].check.rule == ArgCheck::Anything) return true;
        else return S.params[I].check(raw, S.params[I].name);
    }
}

template <const Signature& S, typename... A, size_t... I>
bool convert(PyObject* const* raw, std::tuple<A...>& out, std::index_sequence<I...>) {
    return (convert_c<S, I>(raw[I], std::get<I>(out)) && ...) &&
           (convert_object<S, I>(raw[I], std::get<I>(out)) && ...);
}

// Parses and converts a call's arguments into `out`.
template <const Signature& S, typename... A>
bool read(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, std::tuple<A...>& out) {
    constexpr size_t n = sizeof...(A);
    static_assert(n == size_t(S.size()), "the body's parameters and the declaration's differ in number");
    PyObject* raw[n ? n : 1];
    PyObject* const* in = args;
    if (kwnames || nargs != Py_ssize_t(n)) {
        static constexpr Signature::Counts counts = S.counts();
        if (!parse(S, counts, args, nargs, kwnames, raw)) return false;
        in = raw;
    }
    return convert<S>(in, out, std::index_sequence_for<A...>{});
}

// What the host sees of a body's or a slot's result.
template <const Signature& S, typename R>
PyObject* host_result(R r) {
    if constexpr (std::is_pointer_v<R>) return r;
    else if constexpr (S.returns == Returns::Truth) return r < 0 ? nullptr : boolean(r);
    else return r < 0 ? nullptr : none();
}

// An override's result as the slot returns it.
template <const Signature& S, typename R>
R override_result(Ref r) {
    if constexpr (std::is_pointer_v<R>) return reinterpret_cast<R>(r.release());
    else if constexpr (S.returns == Returns::Truth) return r ? PyObject_IsTrue(r.get()) : -1;
    else return r ? 0 : -1;
}

template <typename F>
struct Fn;
template <typename R, typename Self, typename... A>
struct Fn<R (*)(Self, A...)> {
    using Result = R;
    using SelfType = Self;
    using Values = std::tuple<std::remove_cvref_t<A>...>;
};

template <typename T>
T cast_self(PyObject* o) {
    if constexpr (std::is_same_v<T, PyObject*>) return o;
    else return reinterpret_cast<T>(o);
}

// A member of a C-level table: its table, the self type, and the values between self and the
// `skip` flag that ends an overridable member (N of them: the declaration's parameters).
template <auto Member, size_t N>
struct TableOf;
template <typename VT, typename R, typename... P, R (*VT::*M)(P...), size_t N>
struct TableOf<M, N> {
    using VTable = VT;
    using SelfType = std::tuple_element_t<0, std::tuple<P...>>;
    static constexpr bool overridable = sizeof...(P) == N + 2;
    template <size_t... I>
    static auto values(std::index_sequence<I...>)
        -> std::tuple<std::remove_cvref_t<std::tuple_element_t<I + 1, std::tuple<P...>>>...>;
    using Values = decltype(values(std::make_index_sequence<N>{}));
};

// A result the host sees from a call of `fn`; a void body reports failure by leaving an
// exception set.
template <const Signature& S, typename Fn>
PyObject* run_for_host(Fn&& fn) {
    if constexpr (std::is_void_v<decltype(fn())>) {
        fn();
        return PyErr_Occurred() ? nullptr : none();
    } else {
        return host_result<S>(fn());
    }
}

// The host-visible method: parse, convert, then the body.
template <const Signature& S, auto Body>
struct Entry {
    using F = Fn<decltype(Body)>;
    static PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        typename F::Values values{};
        if (!read<S>(args, nargs, kwnames, values)) return nullptr;
        return std::apply(
            [self](auto&... v) {
                return run_for_host<S>([&] { return Body(cast_self<typename F::SelfType>(self), v...); });
            },
            values);
    }
};

// The host-visible method of a table entry: parse, convert, then the entry of the instance's
// own table (with skip = true for an overridable one: the host already chose this method).
// One per entry, shared by the classes whose tables fill it: overrides are found against it.
template <const Signature& S, auto Member>
struct TableEntry {
    using T = TableOf<Member, size_t(S.size())>;
    static PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        typename T::Values values{};
        if (!read<S>(args, nargs, kwnames, values)) return nullptr;
        return std::apply(
            [self](auto&... v) {
                auto* table = vtable_of<typename T::VTable>(self);
                auto me = cast_self<typename T::SelfType>(self);
                if constexpr (T::overridable)
                    return run_for_host<S>([&] { return (table->*Member)(me, v..., true); });
                else
                    return run_for_host<S>([&] { return (table->*Member)(me, v...); });
            },
            values);
    }
};

template <const Signature& S, auto Body>
struct FunctionEntry {
    template <typename F>
    struct Of;
    template <typename R, typename... A>
    struct Of<R (*)(A...)> {
        static PyObject* call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
            std::tuple<std::remove_cvref_t<A>...> values{};
            if (!read<S>(args, nargs, kwnames, values)) return nullptr;
            return std::apply([](auto&... v) { return run_for_host<S>([&] { return Body(v...); }); }, values);
        }
    };
    static PyObject* call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return Of<decltype(Body)>::call(args, nargs, kwnames);
    }
};

template <const Signature& S, auto Body>
struct InitEntry {
    using F = Fn<decltype(Body)>;
    static int call(PyObject* self, PyObject* args, PyObject* kwds) {
        constexpr int n = S.size();
        PyObject* raw[n ? n : 1];
        typename F::Values values{};
        static constexpr Signature::Counts counts = S.counts();
        if (!parse(S, counts, args, kwds, raw) || !convert<S>(raw, values, std::make_index_sequence<n>{})) return -1;
        return std::apply([self](auto&... v) { return Body(cast_self<typename F::SelfType>(self), v...); }, values);
    }
};

template <const Signature& S, auto Body, auto Member, typename M = decltype(Member)>
struct Slot;
template <const Signature& S, auto Body, auto Member, typename VT, typename R, typename... P>
struct Slot<S, Body, Member, R (*VT::*)(P...)> {
    static constexpr size_t K = sizeof...(P) - 2;  // the values between self and skip
    using F = Fn<decltype(Body)>;

    static PyObject* name() {
        static PyObject* const s = PyUnicode_InternFromString(S.name);
        return s;
    }

    template <size_t... I>
    static R run(std::tuple<P&...> p, std::index_sequence<I...>) {
        PyObject* self = reinterpret_cast<PyObject*>(std::get<0>(p));
        if (!std::get<K + 1>(p)) {
            Ref callable;
            if (!find_override(self, name(), method_address<&TableEntry<S, Member>::call>(), callable))
                return detail::failure<R>();
            if (callable) {
                Ref hold[K ? K : 1];
                PyObject* argv[K + 1] = {Arg<std::remove_cvref_t<std::tuple_element_t<I + 1, std::tuple<P...>>>>::box(
                    std::get<I + 1>(p), hold[I])...};
                for (size_t i = 0; i < K; ++i)
                    if (!argv[i]) return detail::failure<R>();
                constexpr ResultType rule = S.returns == Returns::Status ? discard() : S.result;
                return override_result<S, R>(call_override(callable.get(), argv, K, rule));
            }
        }
        return Body(cast_self<typename F::SelfType>(self), std::get<I + 1>(p)...);
    }

    static R call(P... p) { return run(std::tuple<P&...>(p...), std::make_index_sequence<K>{}); }
};

}  // namespace detail

// The method table entry of a declared method.
template <const Signature& S, auto Body>
PyMethodDef method() {
    static const std::string doc = doc_with_signature(S, "$self");
    return {S.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(guarded<&detail::Entry<S, Body>::call>)),
            METH_FASTCALL | METH_KEYWORDS, doc.c_str()};
}

// The method table entry of a C-level table's entry `Member` (an overridable method's, or a
// plain one's): it calls through the instance's own table.
template <const Signature& S, auto Member>
PyMethodDef table_method() {
    static const std::string doc = doc_with_signature(S, "$self");
    return {S.name,
            reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(guarded<&detail::TableEntry<S, Member>::call>)),
            METH_FASTCALL | METH_KEYWORDS, doc.c_str()};
}

// What the method table holds for table_method<S, Member>: a caller that remembers its finding
// about overrides (an OverrideMemo) compares against it.
template <const Signature& S, auto Member>
void* table_method_address() {
    return method_address<&detail::TableEntry<S, Member>::call>();
}

// The C-level table entry of an overridable method, of the type of `Member`; guarded, as
// other modules' native code calls it too.
template <const Signature& S, auto Body, auto Member>
inline constexpr auto slot = guarded<&detail::Slot<S, Body, Member>::call>;

// A module function or static method (frame::make_function, frame::add_static_method); its
// doc is the declaration's.
template <const Signature& S, auto Body>
FunctionDef function() {
    return FunctionDef{S.name, &detail::FunctionEntry<S, Body>::call, S.doc, {}, {}, &S};
}
// The call of one, for a FunctionDef written out with its annotations (a static table, which
// keeps the annotation list alive):
//   {kMake.name, frame::function_call<kMake, make>, nullptr, {{"g", "Grammar"}, {"return", "bool"}}, {}, &kMake}
template <const Signature& S, auto Body>
inline constexpr FastFunction function_call = &detail::FunctionEntry<S, Body>::call;

// A class's initializer with its declaration.
template <const Signature& S, auto Body>
inline constexpr Init initializer{&detail::InitEntry<S, Body>::call, &S};

}  // namespace frame
