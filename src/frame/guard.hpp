// The edge between C++ and the host: no C++ exception crosses into the host. The frame's
// own slots and functions run module code inside this guard, which turns an escaping C++
// exception into the host's exception (MemoryError for std::bad_alloc) and returns the
// slot's failure value (null, -1, false).
//
// Module code reaches the guard through the frame: class slots (init, richcompare, hash,
// str, repr) through `Class`, functions through `FunctionDef`, methods through method.hpp's
// `frame::method<kDecl, body>()`; a slot a module fills itself (in `customize`) takes
// `frame::guarded<fn>`:
//
//   seq.sq_item = frame::guarded<view_item>;
//   frame::CollectorPause pause;   // no cycle collection while this scope makes objects in bulk
#pragma once
#include <Python.h>

#include <type_traits>

namespace frame {

// Holds the host's cyclic garbage collector off over a native stretch that makes many host
// objects and no cycles among them: a collection in the middle would only cost time, and one
// run by the stretch's own looks at signals would scan all it has made so far, again and
// again. The host schedules no collection while it is off, so none is pending at those
// looks (were one pending, a look would run it: time lost, nothing else).
// The setting stays the caller's: host code in the stretch runs through `host()` (signal
// handlers through `check_signals()`), which turns the collector back on for the call when
// it was on and takes what the host code leaves as the caller's setting from then on; so a
// pause must not enclose another one except through `host()`. Native code that such host code
// reaches may hold the same pause and call `host()` again: the collector is the caller's
// already, so the body runs as it is. `hold` false makes a pause that holds nothing, for a
// stretch that may meet host code elsewhere.
class CollectorPause {
public:
    explicit CollectorPause(bool hold = true) noexcept : held_(hold), enabled_(hold && PyGC_Disable()) {}
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;
    ~CollectorPause() {
        if (enabled_) PyGC_Enable();
    }

    template <typename Body>
    auto host(Body&& body) -> decltype(body()) {
        if (!held_ || lifted_) return body();
        struct Lift {
            CollectorPause& p;
            explicit Lift(CollectorPause& pause) : p(pause) {
                p.lifted_ = true;
                if (p.enabled_) PyGC_Enable();
            }
            ~Lift() {
                p.enabled_ = PyGC_Disable();
                p.lifted_ = false;
            }
        } lift{*this};
        return body();
    }

    // Runs the host's pending signal handlers: false when one raised.
    bool check_signals() {
        return host([] { return PyErr_CheckSignals() == 0; });
    }

private:
    bool held_;
    bool lifted_ = false;  // inside `host()`
    int enabled_;          // the caller's setting
};

// Gives the host's signal handlers their turn once every `Stride` steps of a long native loop,
// so Ctrl-C is taken within a few thousand steps: false when a handler raised.
template <unsigned Stride>
class SignalPoll {
public:
    bool operator()() { return ++steps_ % Stride != 0 || PyErr_CheckSignals() == 0; }

private:
    unsigned steps_ = 0;
};

// Sets the host exception for the C++ exception being handled (call inside a catch block).
void raise_from_cpp_exception() noexcept;

namespace detail {
template <typename R>
R failure() noexcept {
    if constexpr (std::is_pointer_v<R>) return nullptr;
    else if constexpr (std::is_same_v<R, bool>) return false;
    else if constexpr (std::is_void_v<R>) return;
    else return R(-1);
}

template <auto F, typename Sig = decltype(F)>
struct Guard;

template <auto F, typename R, typename... A>
struct Guard<F, R (*)(A...)> {
    static R call(A... a) noexcept {
        try {
            return F(a...);
        } catch (...) {
            raise_from_cpp_exception();
            if constexpr (std::is_void_v<R>) PyErr_WriteUnraisable(nullptr);
            return failure<R>();
        }
    }
};
}  // namespace detail

// `fn` with the guard around it, of the same type.
template <auto F>
inline constexpr auto guarded = &detail::Guard<F>::call;

// Runs `body()` inside the guard; for slots that reach module code through a pointer.
template <typename Body>
auto guard(Body&& body) noexcept -> decltype(body()) {
    using R = decltype(body());
    try {
        return body();
    } catch (...) {
        raise_from_cpp_exception();
        if constexpr (std::is_void_v<R>) PyErr_WriteUnraisable(nullptr);
        return detail::failure<R>();
    }
}

// The signature of every method a module defines: the host's fast call with keywords.
using FastMethod = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

inline PyMethodDef method_end() { return {nullptr, nullptr, 0, nullptr}; }

// What the method table holds for `fn`: an override check compares against this.
template <FastMethod F>
void* method_address() { return reinterpret_cast<void*>(guarded<F>); }

}  // namespace frame
