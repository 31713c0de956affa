// orvalt.regex.engine as other modules see it: the C-level function that turns a regular
// expression into a DFA, and the classes an importer binds.
//
// The language: a plain character stands for itself; "." any character of the universe
// (quivane's PRINTABLE); "\d", "\D", "\s", "\S", "\w", "\W" the classes; "(...)" groups;
// "|" alternation; postfix "*", "+", "?"; "{m,n}" a bounded repetition of a character, class,
// group or bracket set; "[...]" a set of characters and ranges "a-z", "[^...]" its complement.
// A metacharacter "( ) [ ] { } - * + ? ^ | . ," stands for itself when escaped with a
// backslash; a backslash before any other character is a plain backslash (there is no
// escape for the backslash itself).
#pragma once
#include <Python.h>

#include "frame/capi.hpp"
#include "orvalt/automaton/automaton.hpp"

namespace orvalt::engine {

// A new deterministic, minimised DFA accepting exactly the texts `text` (a str) matches; its
// `states` hold every state and its accepting states are final. A malformed expression
// raises RegexParsingException (with the line and column where it goes wrong); a non-str,
// the host's argument TypeError. Null with the exception set on failure.
automaton::DFAObject* _parse(PyObject* text);

inline constexpr const char* kModuleName = "orvalt.regex.engine";

// args: (message, line, column).
inline frame::ClassImport RegexParsingException{kModuleName, "RegexParsingException", sizeof(PyBaseExceptionObject)};

struct RegexEngineObject {
    PyObject_HEAD
    PyObject* _pattern;  // str or None
    PyObject* _dfa;      // DFA or None
};
inline frame::ClassImport RegexEngine{kModuleName, "RegexEngine", sizeof(RegexEngineObject)};

inline frame::FunctionImport<decltype(_parse)> parse{kModuleName, "_parse"};

}  // namespace orvalt::engine
