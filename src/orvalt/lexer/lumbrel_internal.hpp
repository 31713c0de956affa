// What the two sources of orvalt.lexer.lumbrel share: the scan step (lumbrel.cpp) asks the
// scanner cache (lumbrel_cache.cpp) what a state of the token DFA makes of its lexemes, and
// the cache works a verdict out with the token lookup of the scan step's file.
#pragma once
#include <Python.h>

#include "frame/frame.hpp"
#include "orvalt/lexer/lumbrel.hpp"

namespace orvalt::lumbrel {

frame::Module& module();

// Drops the native form of the automata; the next scan makes it again.
inline void forget_scanner(LumbrelObject* self) { clear_native(reinterpret_cast<PyObject*>(self)); }

// ---- lumbrel.cpp: the token lookup as `_get_token` of the class itself does it

// The token types `_types_by_state` gives the state named `name`: a set (or frozenset).
frame::Ref state_kinds(LumbrelObject* self, PyObject* name);
// Of the token types `kinds`, the first in the order of `_priorities_sorted`; None when none
// of them has a priority.
frame::Ref winning_type(LumbrelObject* self, PyObject* kinds);
// The enumeration's INVALID_TOKEN, the type of an unmatched character.
frame::Ref invalid_type(LumbrelObject* self);

// ---- lumbrel_cache.cpp: the kept verdicts

// What a state of `_dfa` makes of its lexemes.
struct Verdict {
    PyObject* kind;  // the token type, or None for no token
    bool kind_ok;    // the type's class derives from TokenType
    bool invalid;    // the type equals "INVALID_TOKEN"
};

// Starts the dict watcher of the module's load (without one, no verdict is kept); true.
bool start_watching();
// The kept verdict on `state` while the cache vouches for it, else false (no error).
bool kept_verdict(LumbrelObject* self, PyObject* state, Verdict& out);
// The verdict on `state` worked out, `fresh` holding its type, and kept when it may be.
bool verdict_of(LumbrelObject* self, PyObject* state, Verdict& out, frame::Ref& fresh);
// Fetches what the check of the kept verdict on `state` will read into the processor's cache.
void prefetch_verdict(LumbrelObject* self, PyObject* state);

}  // namespace orvalt::lumbrel
