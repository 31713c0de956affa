// Test-only build of the native LALR(1) and LR(1) constructions with narrow digests (every
// cache, memo and sharing decision meets colliding keys and must confirm them) and with a
// switch that makes the set-mirror check fail. It runs on the closure caches it is given.
#include "frame/frame.hpp"
#include "orvalt/common/types.hpp"
#include "orvalt/grammar/grammar.hpp"
#include "orvalt/parser/corvask.hpp"
#include "orvalt/parser/dorsely.hpp"
#include "orvalt/parser/fennock.hpp"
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

// held_bytes(): the heap that the last build's own data held once its computation was done.
PyObject* held_bytes(PyObject*, PyObject*) { return PyLong_FromSize_t(lalr::probe_held_bytes); }

// fail_allocation(flag): while true, every build fails as if an allocation had.
PyObject* fail_allocation(PyObject*, PyObject* flag) {
    int on = PyObject_IsTrue(flag);
    if (on < 0) return nullptr;
    lalr::probe_fail_allocation = on == 1;
    Py_RETURN_NONE;
}

PyMethodDef functions[] = {{"tables", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(tables)), METH_FASTCALL, nullptr},
                           {"states", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(states)), METH_FASTCALL, nullptr},
                           {"held_bytes", held_bytes, METH_NOARGS, nullptr},
                           {"fail_allocation", fail_allocation, METH_O, nullptr},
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
