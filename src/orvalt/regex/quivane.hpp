// orvalt.regex.quivane as other modules see it: the layouts and method tables of the regex
// syntax-tree nodes, the class bindings an importer makes, and the C-level entries the module
// publishes.
#pragma once
#include <Python.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "frame/capi.hpp"
#include "frame/checks.hpp"
#include "frame/ref.hpp"
#include "frame/sets.hpp"
#include "orvalt/common/types.hpp"
#include "orvalt/lexer/lumbrel.hpp"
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

// Forward entries, so that the field lists below can name the classes.
extern inline frame::ClassImport RegexAST, CharAST, CharSetAST, StringAST;

// ---------------------------------------------------------------- saved fields
// Each class's own fields; a class of another module that derives from a node class at the C
// level receives them, inherited ones included, through the class's entry below.

namespace fields {

// A sub-expression, a character or a bound that a restore must not leave None.
constexpr frame::Field operand(const char* name, Py_ssize_t offset, PyTypeObject* const* cls) {
    return frame::Field{name, frame::Kind::Class, offset, cls, frame::refuse_none};
}

// A concatenation's elements are sub-expressions: none may be missing.
inline bool no_missing_elements(const frame::Field&, PyObject* sequence) {
    if (sequence == Py_None) return true;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sequence); ++i)
        if (PyList_GET_ITEM(sequence, i) == Py_None) {
            frame::raise_cannot_convert(Py_None, RegexAST.type);
            return false;
        }
    return true;
}

inline const frame::Field kChar[] = {
    {"_char", frame::Kind::Str, offsetof(CharASTObject, _char), nullptr, frame::refuse_none}};
inline const frame::Field kBinary[] = {operand("_left", offsetof(RegexBinaryASTObject, _left), &RegexAST.type),
                                       operand("_right", offsetof(RegexBinaryASTObject, _right), &RegexAST.type)};
inline const frame::Field kConcatenation[] = {
    {"_sequence", frame::Kind::List, offsetof(ConcatenationASTObject, _sequence), nullptr, no_missing_elements}};
inline const frame::Field kUnary[] = {operand("_regex", offsetof(RegexUnaryASTObject, _regex), &RegexAST.type)};
inline const frame::Field kConstant[] = {{"_re", frame::Kind::Str, offsetof(ConstantRegexASTObject, _re)}};
inline const frame::Field kCharSet[] = {
    {"_next", frame::Kind::Class, offsetof(CharSetASTObject, _next), &CharSetAST.type},
    {"_preceding", frame::Kind::Class, offsetof(CharSetASTObject, _preceding), &CharSetAST.type}};
inline const frame::Field kExplicit[] = {
    {"_char_set", frame::Kind::Set, offsetof(CharSetExplicitASTObject, _char_set)}};
inline const frame::Field kRange[] = {operand("_left", offsetof(CharRangeASTObject, _left), &CharAST.type),
                                      operand("_right", offsetof(CharRangeASTObject, _right), &CharAST.type)};
inline const frame::Field kComplement[] = {
    operand("_char_set", offsetof(ComplementCharSetASTObject, _char_set), &CharSetAST.type)};
inline const frame::Field kString[] = {{"_string", frame::Kind::Str, offsetof(StringASTObject, _string)}};
inline const frame::Field kRepeat[] = {operand("_max", offsetof(RepeatPatternASTObject, _max), &StringAST.type),
                                       operand("_min", offsetof(RepeatPatternASTObject, _min), &StringAST.type),
                                       operand("_regex", offsetof(RepeatPatternASTObject, _regex), &RegexAST.type)};

inline std::vector<frame::Field> joined(std::initializer_list<std::span<const frame::Field>> parts) {
    std::vector<frame::Field> all;
    for (auto part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
inline const std::span<const frame::Field> kAST = types::kASTFields;
inline const std::vector<frame::Field> kAllChar = joined({kAST, kChar}), kAllBinary = joined({kAST, kBinary}),
                                       kAllConcatenation = joined({kAST, kConcatenation}),
                                       kAllUnary = joined({kAST, kUnary}), kAllConstant = joined({kAST, kConstant}),
                                       kAllCharSet = joined({kAST, kCharSet}),
                                       kAllExplicit = joined({kAST, kCharSet, kExplicit}),
                                       kAllRange = joined({kAST, kCharSet, kRange}),
                                       kAllComplement = joined({kAST, kCharSet, kComplement}),
                                       kAllString = joined({kAST, kString}), kAllRepeat = joined({kAST, kRepeat});

}  // namespace fields

// ---------------------------------------------------------------- bindings

inline frame::ClassImport RegexAST{kModuleName, "RegexAST", sizeof(RegexASTObject), true, fields::kAST};
inline frame::ClassImport CharAST{kModuleName, "CharAST", sizeof(CharASTObject), true, fields::kAllChar};
inline frame::ClassImport RegexBinaryAST{kModuleName, "RegexBinaryAST", sizeof(RegexBinaryASTObject), true,
                                         fields::kAllBinary};
inline frame::ClassImport OrAST{kModuleName, "OrAST", sizeof(OrASTObject), true, fields::kAllBinary};
inline frame::ClassImport ConcatenationAST{kModuleName, "ConcatenationAST", sizeof(ConcatenationASTObject), true,
                                           fields::kAllConcatenation};
inline frame::ClassImport RegexUnaryAST{kModuleName, "RegexUnaryAST", sizeof(RegexUnaryASTObject), true,
                                        fields::kAllUnary};
inline frame::ClassImport KleeneStarAST{kModuleName, "KleeneStarAST", sizeof(KleeneStarASTObject), true,
                                        fields::kAllUnary};
inline frame::ClassImport PositiveClosureAST{kModuleName, "PositiveClosureAST", sizeof(PositiveClosureASTObject),
                                             true, fields::kAllUnary};
inline frame::ClassImport OptionalAST{kModuleName, "OptionalAST", sizeof(OptionalASTObject), true,
                                      fields::kAllUnary};
inline frame::ClassImport ConstantRegexAST{kModuleName, "ConstantRegexAST", sizeof(ConstantRegexASTObject), true,
                                           fields::kAllConstant};
inline frame::ClassImport CharSetAST{kModuleName, "CharSetAST", sizeof(CharSetASTObject), true,
                                     fields::kAllCharSet};
inline frame::ClassImport CharSetExplicitAST{kModuleName, "CharSetExplicitAST", sizeof(CharSetExplicitASTObject),
                                             true, fields::kAllExplicit};
inline frame::ClassImport CharRangeAST{kModuleName, "CharRangeAST", sizeof(CharRangeASTObject), true,
                                       fields::kAllRange};
inline frame::ClassImport ComplementCharSetAST{kModuleName, "ComplementCharSetAST",
                                               sizeof(ComplementCharSetASTObject), true, fields::kAllComplement};
inline frame::ClassImport StringAST{kModuleName, "StringAST", sizeof(StringASTObject), true, fields::kAllString};
inline frame::ClassImport RepeatPatternAST{kModuleName, "RepeatPatternAST", sizeof(RepeatPatternASTObject), true,
                                           fields::kAllRepeat};

#define ORVALT_QUIVANE_NODE_CLASSES                                                                          \
    &orvalt::quivane::RegexAST, &orvalt::quivane::CharAST, &orvalt::quivane::RegexBinaryAST,                \
        &orvalt::quivane::OrAST, &orvalt::quivane::ConcatenationAST, &orvalt::quivane::RegexUnaryAST,       \
        &orvalt::quivane::KleeneStarAST, &orvalt::quivane::PositiveClosureAST, &orvalt::quivane::OptionalAST, \
        &orvalt::quivane::ConstantRegexAST, &orvalt::quivane::CharSetAST, &orvalt::quivane::CharSetExplicitAST, \
        &orvalt::quivane::CharRangeAST, &orvalt::quivane::ComplementCharSetAST, &orvalt::quivane::StringAST,  \
        &orvalt::quivane::RepeatPatternAST

// ---------------------------------------------------------------- the regex lexer's tokens

// The token kinds with more than the plain characters: their words, by priority (the plain
// characters are priority 1, kind CHAR).
struct WordList {
    int32_t priority;
    const char* kind;  // the ReTokenType member
    std::initializer_list<const char*> words;
};
inline const WordList kWordLists[] = {
    {2, "CONSTANT_RE", {"\\d", "\\D", "\\s", "\\S", "\\w", "\\W", "."}},
    {3, "OPERATOR", {"*", "+", "|", "?", "^"}},
    {4, "SYMBOL", {"(", ")", "[", "]", "-", "{", "}", ","}},
    {5, "ESCAPE_CHAR",
     {"\\(", "\\)", "\\[", "\\]", "\\{", "\\}", "\\-", "\\*", "\\+", "\\?", "\\^", "\\|", "\\.", "\\,"}},
};

// The plain characters (kind CHAR): the universe `printable` without the texts keyed in the
// two dicts (the metacharacters) and without the dot; a new set.
inline frame::Ref plain_characters(PyObject* printable, PyObject* symbols_by_text, PyObject* operatos_by_text) {
    using frame::Ref;
    Ref metacharacters = Ref::steal(PySet_New(nullptr));
    if (!metacharacters) return {};
    for (PyObject* by_text : {symbols_by_text, operatos_by_text}) {
        Ref keys = Ref::steal(PyMapping_Keys(by_text));
        if (!keys) return {};
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i)
            if (PySet_Add(metacharacters.get(), PyList_GET_ITEM(keys.get(), i)) < 0) return {};
    }
    Ref universe = Ref::borrow(printable);
    Ref chars = Ref::steal(PyNumber_Subtract(universe.get(), metacharacters.get()));
    if (!chars || !frame::check_exact_not_none(chars.get(), &PySet_Type)) return {};
    Ref dot = Ref::steal(PyUnicode_FromString("."));
    if (!dot || PySet_Discard(chars.get(), dot.get()) < 0) return {};
    return chars;
}

// Calls `each(c)` (false to stop) for every member of the set of plain characters `chars`,
// in the set's order, each checked to be a str ("Expected str, got ..."). False on failure.
template <typename Each>
bool each_plain_character(PyObject* chars, Each&& each) {
    frame::SetWalk walk(chars);
    frame::Ref c;
    int more;
    while ((more = walk.next(c)) > 0) {
        if (!PyUnicode_Check(c.get())) {
            frame::raise_expected("str", c.get());
            return false;
        }
        if (!each(c.get())) return false;
    }
    return more == 0;
}

// C-level entries of the module's published table.
using CharacterSetFunction = PyObject*();  // get_latin_letters, get_latin_punctuation
// PRINTABLE and PUNCTUATION are published as the addresses of PyObject* variables.
// _build_regex_lexer: a new, initialised Lumbrel tokenizing the regex language.
using BuildLexerFunction = lumbrel::LumbrelObject*();
// _build_quivane: a new LALR(1) parser of the regex language, its reductors registered.
using BuildParserFunction = parser::BottomUpParserObject*();

}  // namespace orvalt::quivane
