// The regex engine's own parts, shared by its files: the regex language cut into tokens and
// parsed natively, from the tables and reductors of orvalt.regex.quivane.
#pragma once
#include <Python.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "frame/frame.hpp"

namespace orvalt::engine {

// Raises RegexParsingException(message, line, column), chained to the exception being
// handled; null.
std::nullptr_t raise_at(PyObject* message, int32_t line, int32_t column);

// The tokens of the regex language, as the lexer quivane builds (`_build_regex_lexer`) cuts a
// text: the longest match, the lowest priority among texts of equal length, a character that
// begins no token an INVALID_TOKEN token (which the symbol function refuses). That lexer's
// token automaton spans the whole universe of characters and its build dominated a first
// parse; the language is read from the same tables instead, and cut natively.
struct Tokenizer {
    frame::Ref symbol_function;  // quivane's get_symbol_function
    frame::Ref invalid;          // ReTokenType.INVALID_TOKEN
    struct Word {
        std::u32string text;
        int32_t priority;
        frame::Ref kind;
    };
    std::vector<Word> words;  // by priority, as listed
    frame::Ref char_kind;     // ReTokenType.CHAR, priority 1
    std::vector<uint8_t> plain_low;
    std::unordered_set<Py_UCS4> plain_high;

    bool plain(Py_UCS4 c) const { return c < plain_low.size() ? plain_low[c] : plain_high.count(c) > 0; }
    // From quivane's namespace as it stands and its universe of characters `printable`.
    bool build(PyObject* quivane, PyObject* printable);
};

// The tokens of `text` (a str), as a new tuple (host code that the reductors run cannot take
// a token from under the parse); RegexParsingException at a character outside the language.
// Signal handlers run through `pause`.
frame::Ref lex(const Tokenizer& t, PyObject* text, frame::CollectorPause& pause);

// The regex grammar's terminals and the reductors of its productions, as quivane's
// `_build_quivane` registers them.
struct Grammar {
    enum Terminal {
        kChar, kEscape, kConstant, kLp, kRp, kLb, kRb, kLc, kRc, kMinus, kCom, kStar, kPlus, kOr, kOptional, kAccent,
        kTerminals
    };
    enum Reductor {
        kSingle, kUnion, kConcatenation, kCharacter, kConstantAtom, kKleene, kPositive, kOptionalAtom, kGroup, kRepeat,
        kRepeatConstant, kCharSet, kSetAtom, kSetSequence, kString, kReductors
    };
    frame::Ref terminals[kTerminals];
    frame::Ref reductors[kReductors];

    bool build(PyObject* quivane);
};

// The tree of `tokens` (a tuple of Tokens), by recursive descent calling the reductors in the
// order the LALR(1) parser calls them: 1 with `tree` set; 0 when the tokens are not a
// sentence (or nest too deep), nothing raised: the parser is the one to report it; -1 when a
// reductor raised. Signal handlers run through `pause`.
int descend(const Grammar& g, PyObject* tokens, frame::Ref& tree, frame::CollectorPause& pause);

}  // namespace orvalt::engine
