// orvalt.automaton.automaton as other modules see it: instance layouts, method tables, the
// class bindings every importer makes, the module's C-level functions and the native scan.
//
// Conventions of the tables: entries without an object result return 0, or -1 with the
// host's exception set; truth results are 1, 0 or -1; object results are new references,
// or null with an exception set. Overridable entries take a last `skip_dispatch` flag:
// native callers pass false, so that a host-language subclass's method of the same name runs
// instead (its result checked as the entry says), and pass true to run the class's own body.
//
// States are named by str (or None) and every structure refers to them by name:
//   states               dict  name -> State
//   transition_table     Table whose `entries` dict maps (source name, symbol) -> destination
//                        name (in an NFA a destination may also be a list of names)
//   epsilon_transitions  dict  name -> list of destination names (repeats allowed)
// Callers may write any field directly; every operation reads the fields as they stand.
#pragma once
#include <Python.h>

#include <cstdint>

#include "frame/capi.hpp"
#include "frame/ref.hpp"
#include "orvalt/common/table.hpp"

namespace orvalt::automaton {

// No method table: made by calling the class (make_state below), read field by field.
struct StateObject {
    PyObject_HEAD
    PyObject* name;   // str or None: the state's key in its automaton
    PyObject* value;  // anything: a token type, or the set of States a built state stands for
    bool final;       // accepting
    bool compiled;    // read into some automaton's native form: a rename or a change of `final` is announced
};

struct AutomatonObject;
struct DFAObject;

// Native form of an automaton, owned by the object (opaque; see `run` below).
struct Compiled;

struct AutomatonVTable {
    // 0: adds the move from_state --symbol--> to_state (two States) and enters both states
    //    in `states` under their names when the name is not there yet.
    int (*add_transition)(AutomatonObject* self, PyObject* from_state, PyObject* to_state, PyObject* symbol,
                          bool skip_dispatch);
    // 1: enters a State in `states` under its name when the name is not there yet.
    int (*add_state)(AutomatonObject* self, PyObject* state, bool skip_dispatch);
    // 2: 1 when `current_state` is accepting and the automaton is not stuck.
    int (*is_final)(AutomatonObject* self, bool skip_dispatch);
    // 3: `current_state` becomes `start_state`; `stuck` is cleared.
    int (*restart)(AutomatonObject* self, bool skip_dispatch);
    // 4: the State reached from `state` on `symbol` (no empty moves), or None.
    PyObject* (*next_state)(AutomatonObject* self, PyObject* state, PyObject* symbol, bool skip_dispatch);
    // 5: adds a dead state and the moves to it that the alphabet lacks (nothing when none lack).
    int (*complete)(AutomatonObject* self, bool skip_dispatch);
    // 6: 1 when the automaton accepts the str `word` (empty moves followed).
    int (*accepts)(AutomatonObject* self, PyObject* word, bool skip_dispatch);
    // 7: the set of States reachable from `state` by empty moves, `state` included.
    PyObject* (*epsilon_closure)(AutomatonObject* self, PyObject* state, bool skip_dispatch);
    // 8: `states[name]`, or None.
    PyObject* (*get_state)(AutomatonObject* self, PyObject* name, bool skip_dispatch);
    // 9: 1 when no state has an empty move.
    int (*is_deterministic)(AutomatonObject* self, bool skip_dispatch);
    // 10: adds the empty move from_state -> to_state, entering new states.
    int (*add_epsilon_transition)(AutomatonObject* self, PyObject* from_state, PyObject* to_state,
                                  bool skip_dispatch);
    // 11: a new DFA by subset construction; each of its states has as value the set of
    //     States it stands for and accepts when one of them accepts.
    PyObject* (*to_deterministic)(AutomatonObject* self, bool skip_dispatch);
    // 12: the accepting States, in `states` order (a new list).
    PyObject* (*final_states)(AutomatonObject* self, bool skip_dispatch);
};

struct AutomatonObject {
    PyObject_HEAD
    AutomatonVTable* vtab;
    PyObject* states;               // dict name -> State, or None
    PyObject* alphabet;             // set or None
    PyObject* start_state;          // State or None
    PyObject* current_state;        // State or None
    PyObject* transition_table;     // Table or None
    PyObject* epsilon_transitions;  // dict or None
    bool stuck;
    Compiled* compiled;  // native form, rebuilt when the fields it was read from change
};

struct DFAVTable {
    AutomatonVTable base;  // 0 to 12
    // 13: follows the move on `symbol` from `current_state`, or sets `stuck` (stays stuck
    //     once stuck). Never fails by itself: only an override can report an error.
    int (*feed)(DFAObject* self, PyObject* symbol, bool skip_dispatch);
    // 14: a new minimal DFA for the reachable part of this one (which must have no empty
    //     moves). `partition` (an iterable of disjoint iterables of this DFA's States, or
    //     None) is never merged across; states outside it form one more block, and every
    //     block is split by acceptance first. Each new state has as value the set of States
    //     it stands for.
    PyObject* (*minimize)(DFAObject* self, PyObject* partition, bool skip_dispatch);
};
struct DFAObject {
    AutomatonObject base;
};

// `restart` as the classes themselves do it, for callers that know no override applies.
inline int restart_own(AutomatonObject* a) {
    frame::assign(a->current_state, a->start_state);
    a->stuck = false;
    return 0;
}

using NFAVTable = AutomatonVTable;
struct NFAObject {
    AutomatonObject base;
};

// ---------------------------------------------------------------- C-level functions
// Published in __pyx_capi__ under these names; bind them with the FunctionImports below.

// Optional arguments of get_words_automaton_with_value: `given` counts the fields set.
struct WordsOptions {
    int given;
    int option;  // 1 (the default): the words share their common prefixes
};

// A DFA accepting exactly the str `word`. `skip_dispatch` is unused (pass 0).
DFAObject* get_word_automaton(PyObject* word, int skip_dispatch);
// An NFA for the union of an iterable of automata; their states are copied (values and
// accepting flags kept). A set is taken in an order fixed by the automata's contents, so
// equal inputs give equal results in every run.
NFAObject* _automaton_union(PyObject* automata);
// An NFA accepting exactly the str items of the iterable `words`, its accepting states
// valued `value`. `options` may be null.
NFAObject* get_words_automaton_with_value(PyObject* words, PyObject* value, int skip_dispatch,
                                          WordsOptions* options);
// kind 0: zero or more, 1: one or more, 2: zero or one times `a`.
NFAObject* _automaton_closure(AutomatonObject* a, int kind);
// A word of `a` followed by a word of `b`.
NFAObject* _automaton_concatenation(AutomatonObject* a, AutomatonObject* b);

// ---------------------------------------------------------------- the native scan

// What `run` reports.
struct RunResult {
    // Index of the character that left the DFA stuck or in the stop state (it was fed), or
    // `end` when every character from `start` kept it going.
    Py_ssize_t stop;
    // One past the longest prefix text[start:match_end] after which the DFA stood in an
    // accepting state, or -1 when none did (the state before `start` is not looked at).
    Py_ssize_t match_end;
    // The accepting State at match_end (a new reference), or null when match_end is -1.
    PyObject* match_state;
};

// Feeds text[start:end] (a str) to `dfa` from its current state, one character at a time,
// exactly as repeated calls of `feed` would (host-language overrides of `feed` are
// honoured, through the method table), and stops after the character that leaves it stuck
// or in a state whose name equals the name of `stop_state` (a State, or null for none).
// `current_state` and `stuck` end as those feeds leave them.
//
// This is the lexer's longest-match step: restart the DFA, run it from the lexeme's start
// with the dead state as `stop_state`, and the lexeme is text[start:match_end]. For a DFA
// without overrides the characters go through the native form of the automaton (integer
// states, a table per character class), rebuilt only when the automaton's fields have
// changed since the last run, so the cost per character is a few array reads.
// Returns 0, or -1 with an exception set (a wrong argument, or an override's error).
int run(DFAObject* dfa, PyObject* text, Py_ssize_t start, Py_ssize_t end, PyObject* stop_state, RunResult* out);

// What `scan` reports.
struct ScanResult {
    // Where the lexeme it stopped at starts: text[start:next] is the lexemes passed over.
    Py_ssize_t next;
    // Whether `run` holds the run over the lexeme at `next`, as `run` reports it.
    bool ran;
    RunResult run;
};

// The lexer's longest match and its ignore test in one pass over the text, lexeme after
// lexeme while `companion` accepts them. A lexeme at p is the run of `dfa` from its start
// state over text[p:end] (what `run` does, with `stop_state`) up to the match's end e, or
// p + 1 when nothing matched; `companion` is restarted and fed text[p:e]. A lexeme the
// companion accepts is passed over (the DFA stands restarted after it); at the first it
// does not accept, `ran` is set, `run` holds that lexeme's run and both automata stand as
// those steps leave them. Without it (the end of the text, a batch of lexemes done, or a
// lexeme the native forms cannot decide), `ran` is clear, the DFA stands restarted and the
// companion as after the last lexeme passed over. `dfa` must stand in its start state,
// not stuck.
// Done only when both run natively: no host code can be involved (both are of the class
// itself, neither class overrides `feed`, as far as earlier runs found) and both native
// forms are ready. Returns 1 when done, 0 when nothing was done and the caller takes those
// steps one by one; never fails.
int scan(DFAObject* dfa, DFAObject* companion, PyObject* text, Py_ssize_t start, Py_ssize_t end,
         PyObject* stop_state, ScanResult* out);

// ---------------------------------------------------------------- bindings

inline constexpr const char* kModuleName = "orvalt.automaton.automaton";
inline frame::ClassImport State{kModuleName, "State", sizeof(StateObject)};
inline frame::ClassImport Automaton{kModuleName, "Automaton", sizeof(AutomatonObject), true};
inline frame::ClassImport DFA{kModuleName, "DFA", sizeof(DFAObject), true};
inline frame::ClassImport NFA{kModuleName, "NFA", sizeof(NFAObject), true};

#define ORVALT_AUTOMATON_CLASSES                                                                \
    &orvalt::automaton::State, &orvalt::automaton::Automaton, &orvalt::automaton::DFA,          \
        &orvalt::automaton::NFA

inline frame::FunctionImport<decltype(get_word_automaton)> bind_get_word_automaton{kModuleName,
                                                                                   "get_word_automaton"};
inline frame::FunctionImport<decltype(_automaton_union)> bind_automaton_union{kModuleName, "_automaton_union"};
inline frame::FunctionImport<decltype(get_words_automaton_with_value)> bind_get_words_automaton_with_value{
    kModuleName, "get_words_automaton_with_value"};
inline frame::FunctionImport<decltype(_automaton_closure)> bind_automaton_closure{kModuleName,
                                                                                  "_automaton_closure"};
inline frame::FunctionImport<decltype(_automaton_concatenation)> bind_automaton_concatenation{
    kModuleName, "_automaton_concatenation"};
inline frame::FunctionImport<decltype(run)> bind_run{kModuleName, "run"};
inline frame::FunctionImport<decltype(scan)> bind_scan{kModuleName, "scan"};

#define ORVALT_AUTOMATON_FUNCTIONS                                                                  \
    &orvalt::automaton::bind_get_word_automaton, &orvalt::automaton::bind_automaton_union,          \
        &orvalt::automaton::bind_get_words_automaton_with_value,                                    \
        &orvalt::automaton::bind_automaton_closure, &orvalt::automaton::bind_automaton_concatenation, \
        &orvalt::automaton::bind_run, &orvalt::automaton::bind_scan

// State(name, value, final) as the host's call of the class makes it.
inline PyObject* make_state(PyObject* name, PyObject* value, bool final) {
    PyObject* args[] = {name, value, final ? Py_True : Py_False};
    return PyObject_Vectorcall(reinterpret_cast<PyObject*>(State.type), args, 3, nullptr);
}
// DFA(name, value, alphabet) / NFA(...) as the host's call of the class makes it.
inline PyObject* make_automaton(frame::ClassImport& cls, PyObject* name, PyObject* value, PyObject* alphabet) {
    PyObject* args[] = {name, value, alphabet};
    return PyObject_Vectorcall(reinterpret_cast<PyObject*>(cls.type), args, 3, nullptr);
}

inline bool is_state(PyObject* o) { return PyObject_TypeCheck(o, State.type); }
inline StateObject* as_state(PyObject* o) { return reinterpret_cast<StateObject*>(o); }
inline bool is_automaton(PyObject* o) { return PyObject_TypeCheck(o, Automaton.type); }
inline AutomatonObject* as_automaton(PyObject* o) { return reinterpret_cast<AutomatonObject*>(o); }
inline DFAObject* as_dfa(PyObject* o) { return reinterpret_cast<DFAObject*>(o); }
inline DFAVTable* dfa_table(DFAObject* o) { return reinterpret_cast<DFAVTable*>(o->base.vtab); }

}  // namespace orvalt::automaton
