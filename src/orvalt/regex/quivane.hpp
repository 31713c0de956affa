// orvalt.regex.quivane as other modules see it: the layouts and method tables of the regex
// syntax-tree nodes, the class bindings an importer makes, and the C-level entries the module
// publishes.
#pragma once
#include <Python.h>

#include "frame/capi.hpp"
#include "orvalt/common/types.hpp"
#include "orvalt/parser/parser.hpp"

namespace orvalt::quivane {

// Every regex node begins its method table with these two slots.
struct RegexASTObject;
struct RegexASTVTable {
    types::ASTVTable base;                              // 0: children
    PyObject* (*_get_automaton)(RegexASTObject* self);  // 1: a new automaton on every call
};
struct RegexASTObject {
    types::ASTObject base;
};

struct CharASTObject {
    RegexASTObject base;
    PyObject* _char;  // str or None
};

struct RegexBinaryASTObject {
    RegexASTObject base;
    PyObject* _left;   // RegexAST or None
    PyObject* _right;  // RegexAST or None
};
using OrASTObject = RegexBinaryASTObject;

struct ConcatenationASTObject {
    RegexASTObject base;
    PyObject* _sequence;  // list (of RegexAST) or None
};

struct RegexUnaryASTObject {
    RegexASTObject base;
    PyObject* _regex;  // RegexAST or None
};
using KleeneStarASTObject = RegexUnaryASTObject;
using PositiveClosureASTObject = RegexUnaryASTObject;
using OptionalASTObject = RegexUnaryASTObject;

struct ConstantRegexASTObject {
    RegexASTObject base;
    PyObject* _re;  // str or None
};

struct CharSetASTObject {
    RegexASTObject base;
    PyObject* _next;       // CharSetAST or None
    PyObject* _preceding;  // CharSetAST or None
};

struct CharSetExplicitASTObject;
struct CharSetExplicitASTVTable {
    RegexASTVTable base;
    // 2: adds one character and widens the end column by its length; failures raised.
    void (*_add_char)(CharSetExplicitASTObject* self, PyObject* c);
};
struct CharSetExplicitASTObject {
    CharSetASTObject base;
    PyObject* _char_set;  // set or None
};

struct CharRangeASTObject {
    CharSetASTObject base;
    PyObject* _left;   // CharAST or None
    PyObject* _right;  // CharAST or None
};

struct ComplementCharSetASTObject {
    CharSetASTObject base;
    PyObject* _char_set;  // CharSetAST or None
};

struct StringASTObject {
    types::ASTObject base;
    PyObject* _string;  // str or None
};

struct RepeatPatternASTObject {
    RegexASTObject base;
    PyObject* _min;    // StringAST or None
    PyObject* _max;    // StringAST or None
    PyObject* _regex;  // RegexAST or None
};

inline constexpr const char* kModuleName = "orvalt.regex.quivane";
inline frame::ClassImport RegexAST{kModuleName, "RegexAST", sizeof(RegexASTObject), true};
inline frame::ClassImport CharAST{kModuleName, "CharAST", sizeof(CharASTObject), true};
inline frame::ClassImport RegexBinaryAST{kModuleName, "RegexBinaryAST", sizeof(RegexBinaryASTObject), true};
inline frame::ClassImport OrAST{kModuleName, "OrAST", sizeof(OrASTObject), true};
inline frame::ClassImport ConcatenationAST{kModuleName, "ConcatenationAST", sizeof(ConcatenationASTObject), true};
inline frame::ClassImport RegexUnaryAST{kModuleName, "RegexUnaryAST", sizeof(RegexUnaryASTObject), true};
inline frame::ClassImport KleeneStarAST{kModuleName, "KleeneStarAST", sizeof(KleeneStarASTObject), true};
inline frame::ClassImport PositiveClosureAST{kModuleName, "PositiveClosureAST", sizeof(PositiveClosureASTObject),
                                             true};
inline frame::ClassImport OptionalAST{kModuleName, "OptionalAST", sizeof(OptionalASTObject), true};
inline frame::ClassImport ConstantRegexAST{kModuleName, "ConstantRegexAST", sizeof(ConstantRegexASTObject), true};
inline frame::ClassImport CharSetAST{kModuleName, "CharSetAST", sizeof(CharSetASTObject), true};
inline frame::ClassImport CharSetExplicitAST{kModuleName, "CharSetExplicitAST", sizeof(CharSetExplicitASTObject),
                                             true};
inline frame::ClassImport CharRangeAST{kModuleName, "CharRangeAST", sizeof(CharRangeASTObject), true};
inline frame::ClassImport ComplementCharSetAST{kModuleName, "ComplementCharSetAST",
                                               sizeof(ComplementCharSetASTObject), true};
inline frame::ClassImport StringAST{kModuleName, "StringAST", sizeof(StringASTObject), true};
inline frame::ClassImport RepeatPatternAST{kModuleName, "RepeatPatternAST", sizeof(RepeatPatternASTObject), true};

#define ORVALT_QUIVANE_NODE_CLASSES                                                                          \
    &orvalt::quivane::RegexAST, &orvalt::quivane::CharAST, &orvalt::quivane::RegexBinaryAST,                \
        &orvalt::quivane::OrAST, &orvalt::quivane::ConcatenationAST, &orvalt::quivane::RegexUnaryAST,       \
        &orvalt::quivane::KleeneStarAST, &orvalt::quivane::PositiveClosureAST, &orvalt::quivane::OptionalAST, \
        &orvalt::quivane::ConstantRegexAST, &orvalt::quivane::CharSetAST, &orvalt::quivane::CharSetExplicitAST, \
        &orvalt::quivane::CharRangeAST, &orvalt::quivane::ComplementCharSetAST, &orvalt::quivane::StringAST,  \
        &orvalt::quivane::RepeatPatternAST

// C-level entries of the module's published table.
using CharacterSetFunction = PyObject*();  // get_latin_letters, get_latin_punctuation
// PRINTABLE and PUNCTUATION are published as the addresses of PyObject* variables.
// _build_quivane: a new LALR(1) parser of the regex language, its reductors registered.
using BuildParserFunction = parser::BottomUpParserObject*();

}  // namespace orvalt::quivane
