// Test-only build of the native LALR(1) and LR(1) constructions with narrow digests (every
// cache, memo and sharing decision meets colliding keys and must confirm them), with a
// switch that makes the set-mirror check fail, and with the engine's looks for Ctrl-C
// recorded and tripped at will; it tells why its last build declined. It runs on the closure
// caches it is given. It also stops any build, the package's own included, at the n-th look
// at the interrupt flag.
#include <csignal>
#include <iterator>

#include "frame/frame.hpp"
#include "orvalt/common/types.hpp"
#include "orvalt/grammar/grammar.hpp"
#include "orvalt/parser/corvask.hpp"
#include "orvalt/parser/dorsely.hpp"
#include "orvalt/parser/fennock.hpp"
#include "orvalt/parser/lalr/encoded.hpp"
#include "orvalt/parser/lalr/engine.hpp"

namespace {

namespace lalr = orvalt::lalr;

// The conflict classes of the running call.
PyObject* conflict_classes[2];

bool conflict(PyObject* cls, PyObject* state, PyObject* symbol, PyObject* third, PyObject* fourth) {
    PyObject* args[] = {state, symbol, third, fourth};
    PyObject* e = PyObject_Vectorcall(cls, args, 4, nullptr);
    if (e) {
        PyErr_SetObject(cls, e);
        Py_DECREF(e);
    }
    return false;
}
bool shift_reduce(PyObject* s, PyObject* x, PyObject* a, PyObject* b) { return conflict(conflict_classes[0], s, x, a, b); }
bool reduce_reduce(PyObject* s, PyObject* x, PyObject* a, PyObject* b) { return conflict(conflict_classes[1], s, x, a, b); }

// tables(g, lr1, closures, closures_lalr, (shift, reduce, accept), (shift-reduce class,
// reduce-reduce class), mirror_fails): the (GOTO, ACTION) pair, or None where the
// construction declines.
PyObject* tables(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 7) return PyErr_Format(PyExc_TypeError, "tables() takes 7 arguments");
    PyObject* g = args[0];
    if (!PyObject_TypeCheck(g, orvalt::grammar::Grammar.type)) return PyErr_Format(PyExc_TypeError, "not a grammar");
    PyObject *kinds = args[4], *classes = args[5];
    if (!PyTuple_Check(kinds) || PyTuple_GET_SIZE(kinds) != 3 || !PyTuple_Check(classes) || PyTuple_GET_SIZE(classes) != 2)
        return PyErr_Format(PyExc_TypeError, "kinds and classes are tuples of 3 and 2");
    conflict_classes[0] = PyTuple_GET_ITEM(classes, 0);
    conflict_classes[1] = PyTuple_GET_ITEM(classes, 1);
    lalr::probe_mirror_fails = PyObject_IsTrue(args[6]) == 1;
    bool lr1 = PyObject_IsTrue(args[1]) == 1;
    lalr::Env env{args[2], args[3], args[2], PyTuple_GET_ITEM(kinds, 0), PyTuple_GET_ITEM(kinds, 1),
                  PyTuple_GET_ITEM(kinds, 2), shift_reduce, reduce_reduce};
    PyObject* out = nullptr;
    lalr::Outcome o = lr1 ? lalr::tables_lr1(g, env, out) : lalr::tables(g, env, out);
    lalr::probe_mirror_fails = false;
    if (o == lalr::Outcome::Failed) return nullptr;
    if (o == lalr::Outcome::Declined) Py_RETURN_NONE;
    return out;
}

// states(g, lr1, closures, closures_lalr, collect): the (LALR states, propagated
// lookaheads, final lookaheads) tuple or the LR(1) collection, or None where the
// construction declines.
PyObject* states(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 5) return PyErr_Format(PyExc_TypeError, "states() takes 5 arguments");
    PyObject* g = args[0];
    if (!PyObject_TypeCheck(g, orvalt::grammar::Grammar.type)) return PyErr_Format(PyExc_TypeError, "not a grammar");
    lalr::Env env{args[2], args[3], args[2], nullptr, nullptr, nullptr, nullptr, nullptr};
    PyObject* out = nullptr;
    lalr::Outcome o = PyObject_IsTrue(args[1]) == 1 ? lalr::lr1_states(g, env, out)
                                                    : lalr::lalr_states(g, env, PyObject_IsTrue(args[4]) == 1, out);
    if (o == lalr::Outcome::Failed) return nullptr;
    if (o == lalr::Outcome::Declined) Py_RETURN_NONE;
    return out;
}

// declined(): why the last build declined (the name of its reason), or None when it did not.
PyObject* declined(PyObject*, PyObject*) {
    static const char* const kNames[] = {"foreign object", "symbol text", "lookahead", "body symbol",
                                         "foreign cache", "edited cache", "unchecked"};
    static_assert(std::size(kNames) == lalr::kWhys);
    if (lalr::probe_declined < 0) Py_RETURN_NONE;
    return PyUnicode_FromString(kNames[lalr::probe_declined]);
}

// held_bytes(): the heap that the last build's own data held once its computation was done.
PyObject* held_bytes(PyObject*, PyObject*) { return PyLong_FromSize_t(lalr::probe_held_bytes); }

// fail_allocation(flag): while true, every build fails as if an allocation had.
PyObject* fail_allocation(PyObject*, PyObject* flag) {
    int on = PyObject_IsTrue(flag);
    if (on < 0) return nullptr;
    lalr::probe_fail_allocation = on == 1;
    Py_RETURN_NONE;
}

// What a call that failed raised, as an object (for a result tuple).
PyObject* result_or_raised(PyObject* result) { return result ? result : PyErr_GetRaisedException(); }

// looks(trip_at, fn, *args): fn(*args) with the looks of this build of the engine recorded
// and the interrupt flag raised at look `trip_at` (from 1; 0: never). Returns (the kinds of
// the looks in order, fn's result or the exception it raised).
PyObject* looks(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs < 2) return PyErr_Format(PyExc_TypeError, "looks() takes trip_at, fn and fn's arguments");
    size_t trip_at = PyLong_AsSize_t(args[0]);
    if (trip_at == size_t(-1) && PyErr_Occurred()) return nullptr;
    lalr::LookProbe probe{trip_at, {}};
    lalr::probe_looks = &probe;
    PyObject* outcome = result_or_raised(PyObject_Vectorcall(args[1], args + 2, size_t(nargs - 2), nullptr));
    lalr::probe_looks = nullptr;
    static const char* const kNames[] = {"collection", "close", "propagate", "table"};
    PyObject* kinds = PyList_New(0);
    for (lalr::Look l : probe.seen) {
        PyObject* name = kinds ? PyUnicode_FromString(kNames[int(l)]) : nullptr;
        if (!name || PyList_Append(kinds, name) < 0) Py_CLEAR(kinds);
        Py_XDECREF(name);
    }
    if (!kinds) {
        Py_DECREF(outcome);
        return nullptr;
    }
    return Py_BuildValue("(NN)", kinds, outcome);
}

// One interrupted() call: its SIGINT handler acts as a signal that arrives again each time the
// flag is looked at, until the n-th look, which runs the caller's handler.
struct Rearm {
    size_t n;
    size_t looks;
    frame::Ref handler;
};

void drop_rearm(PyObject* capsule) { delete static_cast<Rearm*>(PyCapsule_GetPointer(capsule, "rearm")); }

PyObject* rearming_handler(PyObject* capsule, PyObject* const* args, Py_ssize_t nargs) {
    auto* r = static_cast<Rearm*>(PyCapsule_GetPointer(capsule, "rearm"));
    if (!r) return nullptr;
    if (++r->looks < r->n) {
        PyErr_SetInterruptEx(SIGINT);  // set from C: no host code looks before the build does
        Py_RETURN_NONE;
    }
    return PyObject_Vectorcall(r->handler.get(), args, size_t(nargs), nullptr);
}

PyMethodDef rearming_def = {"rearming_handler", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(rearming_handler)),
                            METH_FASTCALL, nullptr};

PyObject* set_sigint(PyObject* signal_module, PyObject* handler) {
    return PyObject_CallMethod(signal_module, "signal", "iO", SIGINT, handler);
}

// interrupted(n, handler, fn, *args): fn(*args) called with SIGINT pending from its first
// step and pending again after each look at the flag up to the n-th, which calls
// handler(signum, frame) as the host calls a SIGINT handler. The package's builds look at
// the flag once a state (the engine takes it at its first look and hands it to the host
// once it has let go of its data). Returns (the looks, fn's result or the exception it
// raised); the caller's SIGINT handler is in place again after.
PyObject* interrupted(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs < 3) return PyErr_Format(PyExc_TypeError, "interrupted() takes n, handler, fn and fn's arguments");
    size_t n = PyLong_AsSize_t(args[0]);
    if (n == size_t(-1) && PyErr_Occurred()) return nullptr;
    frame::Ref signal_module = frame::Ref::steal(PyImport_ImportModule("signal"));
    if (!signal_module) return nullptr;
    frame::Ref old = frame::Ref::steal(PyObject_CallMethod(signal_module.get(), "getsignal", "i", SIGINT));
    if (!old) return nullptr;
    auto* rearm = new Rearm{n, 0, frame::Ref::borrow(args[1])};
    frame::Ref capsule = frame::Ref::steal(PyCapsule_New(rearm, "rearm", drop_rearm));
    if (!capsule) delete rearm;
    frame::Ref handler = frame::Ref::steal(capsule ? PyCFunction_New(&rearming_def, capsule.get()) : nullptr);
    if (!handler) return nullptr;
    frame::Ref set = frame::Ref::steal(set_sigint(signal_module.get(), handler.get()));
    if (!set) return nullptr;
    PyErr_SetInterruptEx(SIGINT);
    PyObject* outcome = result_or_raised(PyObject_Vectorcall(args[2], args + 3, size_t(nargs - 3), nullptr));
    PyOS_InterruptOccurred();  // takes back a flag that no look took
    frame::Ref restored = frame::Ref::steal(set_sigint(signal_module.get(), old.get()));
    if (!restored) {
        Py_DECREF(outcome);
        return nullptr;
    }
    return Py_BuildValue("(nN)", Py_ssize_t(rearm->looks), outcome);
}

PyMethodDef functions[] = {{"tables", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(tables)), METH_FASTCALL, nullptr},
                           {"states", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(states)), METH_FASTCALL, nullptr},
                           {"declined", declined, METH_NOARGS, nullptr},
                           {"held_bytes", held_bytes, METH_NOARGS, nullptr},
                           {"fail_allocation", fail_allocation, METH_O, nullptr},
                           {"looks", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(looks)), METH_FASTCALL, nullptr},
                           {"interrupted", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(interrupted)), METH_FASTCALL,
                            nullptr},
                           {nullptr, nullptr, 0, nullptr}};

bool top_level(frame::Module& m) { return PyModule_AddFunctions(m.module, functions) == 0; }

frame::Module kModule{
    .name = "lalr_probe",
    .imported_classes = {ORVALT_TYPES_CLASSES, ORVALT_GRAMMAR_CLASSES, &orvalt::dorsely::LR0Item,
                         &orvalt::dorsely::LR0State, &orvalt::corvask::LR1Item, &orvalt::corvask::LR1State,
                         &orvalt::fennock::LALRItem, &orvalt::fennock::LALRState},
    .imported_functions = {&orvalt::grammar::augment_grammar},
    .top_level = top_level,
};

}  // namespace

FRAME_MODULE(lalr_probe, kModule)
