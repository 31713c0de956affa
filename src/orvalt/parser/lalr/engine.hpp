// The native LALR(1) and canonical LR(1) constructions of tarnwick.
//
// THE CONTRACT
//
// What is identical. A build through the engine leaves a caller exactly what tarnwick's
// step-by-step construction (the closures through their caches, the canonical collection,
// the propagation edges, the seed and the fixed point of the lookahead passes, the LALR
// states, the table pass) leaves: the same tables or the same first conflict with the same
// arguments; the same states with the same indices, items and lookahead sets; the same
// propagated and final lookaheads, keyed and ordered alike; the same entries added to
// `_closures`, `_closures_lalr` and `_closures_lr1`, in the order the passes first compute
// them, each key and value iterating in the same order. Entries a cache holds already under
// g's identities (warm caches) are read back as the host sets lay them out and found where
// the passes would find them: a hit gives the stored set's order, and such an entry is
// neither stored again nor replaced. Every item and state text (`_id`) is spelled as its
// object would spell it, every hash is that text's, and every set whose order a caller can
// see, or whose order decides one, is a ShadowSet that repeats the host set's table
// operation for operation. Object identity is kept where it
// shows: table keys and targets are the built states, LALR reduces hold g's own productions,
// LR(1) reduces and conflicts new ones; items are values, so one object may serve every set
// that holds an equal item laid out alike.
//
// When it declines (Outcome::Declined; the step-by-step construction then runs, and nothing
// observable has happened, nor any host code run): g is not exactly Grammar or
// AttributedGrammar; a symbol, text, production, container (what g's own methods read while
// the build augments g and asks FIRST, a planted key included) or FIRST result is not of the
// package's own classes; two symbols share a text, or two unequal states (or the kernels the
// propagation edges are keyed by) spell alike, which the passes take as one (items that only
// spell alike, as an empty epsilon's do, are unequal to them as to the engine); a FIRST set
// names a symbol that is no terminal nor the end symbol (lookahead sets number only those); a
// body names the end symbol or S', or a non-terminal without
// productions (in both g and its augmented grammar: a head a caller took out of g's
// non-terminals has none in the latter); a closure cache is not a plain dict, or holds a key that is not (str,
// frozenset), or under g's identities a value that is not a set or an item that is not of the
// package's own classes naming g's symbols (lookaheads among its terminals) with its own text
// hash; a value under g's identities is not exactly the closure of its
// key (a caller changed a closure it was handed: the step-by-step passes read the edited
// set, or fail on it, and no step here follows an edit; only the lookahead order of an LALR
// item that the closure grew is left unchecked, as both read such an item as it lies); the
// hash function of a module the build reaches is rebound (`native_hashes`); or the
// set-layout mirror disagrees with the host.
// Each reason is a `Why` (encoded.hpp), and `decline(why)` is the only way a step gives up;
// the test build tells the last one (`probe_declined`).
//
// When it fails (Outcome::Failed): a host call fails (the first error is the build's, as on
// the step-by-step road, and no host code runs a second time), or a conflict is raised.
//
// Ctrl-C: the steps look for SIGINT once a state (`look_for_interrupt`) and unwind with
// nothing made; the driver then lets the host's handler run. When it raises, the build fails
// with its exception; when it raises nothing, the build declines. A handler that runs inside
// a host call of the steps and raises fails the build with what it raised. The test build
// records the looks and trips one chosen look (`LookProbe`, encoded.hpp).
//
// How the mirror is checked. `mirror_agrees()` runs once per process: random adds, discards
// and copies on host sets of ints and on ShadowSets, comparing whole tables slot by slot
// after every operation, with the set object's size checked first. If they ever differ, the
// engine declines every build of the process. A table read back from a host set (warm
// caches) is taken slot by slot as it stands, so it needs no mirror of its history.
//
// THE STEPS, by source:
//   encode.cpp     the encoded grammar: symbols, productions, cores, FIRST(β a)     encoded.hpp
//   items.hpp      the closure caches and the canonical collection (sets of items)
//   caches.cpp     reading back what the closure caches hold already under g's identities
//   lalr_closure.cpp   LALR items, their texts and hashes, the LALR closure         lalr.hpp
//   lookaheads.cpp the LR(0) automaton, kernels and edges, the seed and the fixed point,
//                  the LALR states
//   lr1.cpp        canonical LR(1): items, closure, collection                      lr1.hpp
//   tables.cpp     the table passes of both methods                                 tables.hpp
//   host.cpp       writing the host objects: cache entries, states, tables, conflict host.hpp
//   engine.cpp     the drivers below, and the mirror check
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
    Done,      // `out` holds the result
    Failed,    // an exception is set (a conflict, or a host failure)
    Declined,  // nothing was done: the step-by-step construction runs instead
};

// The LALR(1) tables of `g`, an instance of exactly Grammar or AttributedGrammar: `out` the
// (GOTO, ACTION) pair.
Outcome tables(PyObject* g, const Env& env, PyObject*& out);

// The LALR states of `g` without the tables: `out` the tuple (LALR states, propagated
// lookaheads, final lookaheads), the last filled only when `collect`; with `states_only`,
// the set of LALR states alone, no lookahead set made for a caller who would drop it.
Outcome lalr_states(PyObject* g, const Env& env, bool collect, PyObject*& out, bool states_only = false);

// The canonical LR(1) tables of `g` (the raisers of `env` raise the LR(1) conflicts).
Outcome tables_lr1(PyObject* g, const Env& env, PyObject*& out);

// The canonical LR(1) collection of `g`: `out` the set of LR1State.
Outcome lr1_states(PyObject* g, const Env& env, PyObject*& out);

// Whether every module whose `sha256` name a build of the method reaches (the grammar and
// types modules, the item modules of LALR(1) or of canonical LR(1)) has it bound to the
// host's own: a rebound name is host code, run in the middle of a build.
bool native_hashes(bool lr1);

// Checks the set mirror against host sets once; false (with no exception) if they differ,
// in which case the construction always declines.
bool mirror_agrees();

#ifdef ORVALT_LALR_PROBE
// A build of the construction for the tests only: makes mirror_agrees() fail while set.
extern bool probe_mirror_fails;
// The heap the last build's own data held once its computation was done (before any host
// object was made): what a build holds besides what it leaves.
extern size_t probe_held_bytes;
// While set, a build fails as if an allocation had, once its computation is done.
extern bool probe_fail_allocation;
#endif

}  // namespace orvalt::lalr
