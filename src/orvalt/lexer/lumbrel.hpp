// orvalt.lexer.lumbrel as other modules see it: the instance layout and method table of
// Lumbrel (which Lexer extends), and the class bindings every importer makes.
//
// Conventions of the table: object results are new references, or null with an exception
// set; `_add_token` reports failure by leaving an exception set (test PyErr_Occurred()
// after it); the int results are 1 (true), 0 (false) or -1 (error); the overridable entries
// take a last `skip_dispatch` flag that native callers pass as false, so overrides written
// in the host language apply.
//
// A class derived at C level keeps Lumbrel's native scanner alive: it must declare
// `.traverse_native = lumbrel::traverse_native, .clear_native = lumbrel::clear_native`
// (or call them from its own).
#pragma once
#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "frame/capi.hpp"
#include "frame/checks.hpp"
#include "frame/ref.hpp"
#include "frame/state.hpp"
#include "orvalt/automaton/automaton.hpp"
#include "orvalt/common/types.hpp"

namespace orvalt::lumbrel {

struct LumbrelObject;

struct LumbrelVTable {
    // 0: the token for the lexeme `text` from the state the token DFA stands in, or None.
    PyObject* (*_get_token)(LumbrelObject* self, PyObject* text, int32_t line, int32_t column);
    // 1: registers `automaton` for `type_` under `priority`.
    void (*_add_token)(LumbrelObject* self, int32_t priority, PyObject* type_, PyObject* automaton);
    // 2: the Symbol (or None) the symbol function gives for a lexeme.
    PyObject* (*_get_symbol)(LumbrelObject* self, PyObject* type_, PyObject* text);
    // 3: a new set of the token types a state accepts.
    PyObject* (*_get_dfa_state_values)(LumbrelObject* self, PyObject* state);
    // 4: scans the next token into `_current_token`; 1 when one was made, 0 at the end of
    //    the text. A lexeme that the ignore automaton accepts is skipped before any token
    //    (or symbol function call) is made of it, and the step leaves `_ignore` as it stood
    //    after reading the returned token's lexeme, so a caller's test of `_ignore` finds it
    //    not accepting.
    int (*_move_next)(LumbrelObject* self);
    // 5: `_current_token`.
    PyObject* (*_current)(LumbrelObject* self);
    // 6: whether `state` is a dead state of `_dfa`.
    int (*_is_fault_state)(LumbrelObject* self, PyObject* state);
    // 7: merges the registered automata into `_dfa` (once); None.
    PyObject* (*initialize)(LumbrelObject* self, bool skip_dispatch);
    // 8: starts a text (str or None); None.
    PyObject* (*load_text)(LumbrelObject* self, PyObject* text, bool skip_dispatch);
};

// Private native form of the automata a scan runs on; opaque outside the module.
struct Scanner {
    void (*destroy)(Scanner* self);
    PyObject* keep;  // a list of every object the native form refers to
};

struct LumbrelObject {
    PyObject_HEAD
    LumbrelVTable* vtab;
    PyObject* _text;                  // str or None
    PyObject* _text_readed;           // str or None
    int32_t _text_position_pointer;
    int32_t _line;
    int32_t _column;
    PyObject* _fault_state;           // State or None
    PyObject* _automatons;            // set of DFA, or None
    bool _initialized;
    PyObject* _priorites;             // dict: int -> token type, or None
    PyObject* _priorities_sorted;     // list of int, or None
    PyObject* _dfa_transition_function;  // dict or None
    PyObject* _dfa;                   // DFA or None
    PyObject* _get_symbol_function;
    PyObject* _types_by_state;        // dict: state name -> set of token types, or None
    PyObject* _current_token;         // Token or None
    PyObject* _ignore;                // DFA or None
    PyObject* _enum_type;
    Scanner* _scanner;                // null until a scan needs it; never saved
};

inline int traverse_native(PyObject* o, visitproc visit, void* arg) {
    Scanner* s = reinterpret_cast<LumbrelObject*>(o)->_scanner;
    if (s) Py_VISIT(s->keep);
    return 0;
}

inline void clear_native(PyObject* o) {
    auto* self = reinterpret_cast<LumbrelObject*>(o);
    if (Scanner* s = self->_scanner) {
        self->_scanner = nullptr;
        s->destroy(s);
    }
}

// The saved fields of Lumbrel, for the classes that derive from it (their instance struct
// begins with a LumbrelObject).
inline const frame::Field kLumbrelFields[] = {
    {"_text", frame::Kind::Str, offsetof(LumbrelObject, _text)},
    {"_text_readed", frame::Kind::Str, offsetof(LumbrelObject, _text_readed)},
    {"_text_position_pointer", frame::Kind::Int, offsetof(LumbrelObject, _text_position_pointer)},
    {"_line", frame::Kind::Int, offsetof(LumbrelObject, _line)},
    {"_column", frame::Kind::Int, offsetof(LumbrelObject, _column)},
    {"_fault_state", frame::Kind::Class, offsetof(LumbrelObject, _fault_state), &automaton::State.type},
    {"_automatons", frame::Kind::Set, offsetof(LumbrelObject, _automatons)},
    {"_initialized", frame::Kind::Bool, offsetof(LumbrelObject, _initialized)},
    {"_priorites", frame::Kind::Dict, offsetof(LumbrelObject, _priorites)},
    {"_priorities_sorted", frame::Kind::List, offsetof(LumbrelObject, _priorities_sorted)},
    {"_dfa_transition_function", frame::Kind::Dict, offsetof(LumbrelObject, _dfa_transition_function)},
    {"_dfa", frame::Kind::Class, offsetof(LumbrelObject, _dfa), &automaton::DFA.type},
    {"_get_symbol_function", frame::Kind::Any, offsetof(LumbrelObject, _get_symbol_function)},
    {"_types_by_state", frame::Kind::Dict, offsetof(LumbrelObject, _types_by_state)},
    {"_current_token", frame::Kind::Class, offsetof(LumbrelObject, _current_token), &types::Token.type},
    {"_ignore", frame::Kind::Class, offsetof(LumbrelObject, _ignore), &automaton::DFA.type},
    {"_enum_type", frame::Kind::Any, offsetof(LumbrelObject, _enum_type)},
};

inline constexpr const char* kModuleName = "orvalt.lexer.lumbrel";

// C-level functions, published in __pyx_capi__.

// Starts watching the exact dict `dict` and gives the count of edits made so far to every
// dict watched so: while the count stays, none of them has changed. Null (no error) when the
// process has no dict watcher to spare.
const uint64_t* watched_edits(PyObject* dict);
inline frame::FunctionImport<decltype(watched_edits)> bind_watched_edits{kModuleName, "watched_edits"};

inline frame::ClassImport LexerNotInitializedException{kModuleName, "LexerNotInitializedException",
                                                       sizeof(PyBaseExceptionObject)};
inline frame::ClassImport LexerNotTokensProvidedException{kModuleName, "LexerNotTokensProvidedException",
                                                          sizeof(PyBaseExceptionObject)};
inline frame::ClassImport Lumbrel{kModuleName, "Lumbrel", sizeof(LumbrelObject), true, kLumbrelFields};

#define ORVALT_LUMBREL_CLASSES                                                  \
    &orvalt::lumbrel::LexerNotInitializedException,                             \
        &orvalt::lumbrel::LexerNotTokensProvidedException, &orvalt::lumbrel::Lumbrel

inline LumbrelVTable* table(PyObject* o) { return reinterpret_cast<LumbrelObject*>(o)->vtab; }

// The key of `lexer[priority, type_] = ...`, an exact tuple the caller holds: at least two
// items, the first an int priority; `type_` is borrowed from the tuple.
inline bool token_key(PyObject* key, int32_t& priority, PyObject*& type_) {
    if (PyTuple_GET_SIZE(key) < 2) {
        PyErr_SetString(PyExc_ValueError, "the key must hold a priority and a token type");
        return false;
    }
    type_ = PyTuple_GET_ITEM(key, 1);
    return frame::to_int32(PyTuple_GET_ITEM(key, 0), priority);
}

// The token enumeration of a lexer (a Lumbrel or a class derived from it). A lexer
// constructed without the annotation check has none, and every call that needs one says so.
inline frame::Ref enumeration(PyObject* self) {
    PyObject* e = reinterpret_cast<LumbrelObject*>(self)->_enum_type;
    if (e == Py_None) {
        PyErr_SetString(PyExc_TypeError,
                        "the lexer has no token enumeration (it was constructed with check_annotation false)");
        return {};
    }
    return frame::Ref::borrow(e);
}

// ValueError "<what> must be a member of <enumeration>" unless `value` is a member.
inline bool check_member(PyObject* self, PyObject* value, const char* what) {
    frame::Ref e = enumeration(self);
    if (!e) return false;
    int member = PyObject_IsInstance(value, e.get());
    if (member < 0) return false;
    if (member) return true;
    frame::Ref text = frame::Ref::steal(PyObject_Format(e.get(), FRAME_STR("")));
    if (text) PyErr_Format(PyExc_ValueError, "%s must be a member of %U", what, text.get());
    return false;
}

}  // namespace orvalt::lumbrel
