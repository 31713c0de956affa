// orvalt.analysis.lexical as other modules see it: the instance layout and method table of
// LexicalRule, and the binding an importer makes (the lexer calls `check` through slot 1).
#pragma once
#include <Python.h>

#include <cstddef>

#include "frame/capi.hpp"
#include "frame/state.hpp"

namespace orvalt::lexical {

struct LexicalRuleObject;

// Both slots are overridable: called with `skip_dispatch` false, they honour a method of the
// same name written in a host-language subclass. A subclass's table begins with these two.
struct LexicalRuleVTable {
    // 0: whether `text` (a str, or None) is acceptable: 1, 0, or -1 with the exception set.
    // Abstract in LexicalRule.
    int (*_check)(LexicalRuleObject* self, PyObject* text, bool skip_dispatch);
    // 1: None when the rule accepts the token's text, else a new LexicalError at the token's
    // place; null with the exception set (a `token` that is not a Token is refused).
    PyObject* (*check)(LexicalRuleObject* self, PyObject* token, bool skip_dispatch);
};
static_assert(sizeof(LexicalRuleVTable) == 2 * sizeof(void*));

struct LexicalRuleObject {
    PyObject_HEAD
    LexicalRuleVTable* vtab;
    PyObject* _msg;  // str or None
};

// The saved fields of LexicalRule; the frame gives them to a class derived from it at the C
// level (whose instance struct begins with a LexicalRuleObject).
inline const frame::Field kLexicalRuleFields[] = {{"_msg", frame::Kind::Str, offsetof(LexicalRuleObject, _msg)}};

inline frame::ClassImport LexicalRule{"orvalt.analysis.lexical", "LexicalRule", sizeof(LexicalRuleObject), true,
                                      kLexicalRuleFields};

}  // namespace orvalt::lexical
