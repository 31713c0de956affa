// The native form a DFA runs on (see `run` in automaton.hpp).
#pragma once
#include <Python.h>

#include "frame/dispatch.hpp"
#include "orvalt/automaton/automaton.hpp"

namespace orvalt::automaton::compiled {

// One move from the current state through the native form: true when done (current_state
// and stuck updated), false when the caller must take the host path (nothing changed).
bool feed(AutomatonObject* a, PyObject* symbol);
// The whole of `run` through the native form: 1 when done, 0 when the caller must take the
// host path (nothing changed), -1 on error.
int run(DFAObject* dfa, PyObject* text, Py_ssize_t start, Py_ssize_t end, PyObject* stop, RunResult* out);
// What the run remembers of the automaton's class: that it has no override of `feed`.
frame::OverrideMemo& feed_memo(AutomatonObject* a);
// `scan` through the native forms: 1 when done, 0 when nothing was done.
int scan(DFAObject* dfa, DFAObject* companion, PyObject* text, Py_ssize_t start, Py_ssize_t end, PyObject* stop,
         ScanResult* out);
// To be called after the name or the accepting flag of `state` changed: the forms that read
// it are rebuilt before they serve again.
void state_written(StateObject* state);
int traverse(AutomatonObject* a, visitproc visit, void* arg);
void drop(AutomatonObject* a);

}  // namespace orvalt::automaton::compiled
