// The native LALR(1) and canonical LR(1) table constructions: the automata, the lookahead
// passes and the GOTO and ACTION tables computed on integer-coded symbols, items and states,
// with every host-visible result (closure cache entries, states, items, tables, the first
// conflict) made exactly as the step-by-step construction makes it.
#pragma once
#include <Python.h>

namespace orvalt::lalr {

// What the construction needs from the module that runs it.
struct Env {
    PyObject* closures_lr0;   // the dict `_closures`, borrowed
    PyObject* closures_lalr;  // the dict `_closures_lalr`, borrowed
    PyObject* closures_lr1;   // the dict `_closures_lr1`, borrowed
    PyObject* shift;          // the kind texts, borrowed
    PyObject* reduce;
    PyObject* accept;
    // Raise the conflict exceptions (always return false).
    bool (*shift_reduce)(PyObject* state, PyObject* symbol, PyObject* next, PyObject* production);
    bool (*reduce_reduce)(PyObject* state, PyObject* symbol, PyObject* old, PyObject* production);
};

enum class Outcome {
    Done,      // `out` holds the (GOTO, ACTION) pair
    Failed,    // an exception is set (a conflict, or a host failure)
    Declined,  // nothing was done: the grammar or the caches need the step-by-step construction
};

// The LALR(1) tables of `g`, an instance of exactly Grammar or AttributedGrammar.
Outcome tables(PyObject* g, const Env& env, PyObject*& out);

// The canonical LR(1) tables of `g` (the raisers of `env` raise the LR(1) conflicts).
Outcome tables_lr1(PyObject* g, const Env& env, PyObject*& out);

// Checks the set mirror against host sets once; false (with no exception) if they differ,
// in which case the construction always declines.
bool mirror_agrees();

#ifdef ORVALT_LALR_PROBE
// A build of the construction for the tests only: makes mirror_agrees() fail while set.
extern bool probe_mirror_fails;
#endif

}  // namespace orvalt::lalr
