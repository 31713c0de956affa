// What the source files of orvalt.regex.quivane share among themselves: the module record,
// the C-level variables and the node classes.
#pragma once
#include <Python.h>

#include "frame/frame.hpp"
#include "orvalt/regex/quivane.hpp"

namespace orvalt::quivane {

frame::Module& module();

// The universe of characters of the language and its punctuation: set by the module's
// top-level code, None before; published to other native modules by address.
extern PyObject* PRINTABLE;
extern PyObject* PUNCTUATION;

PyObject* get_latin_letters();
PyObject* get_latin_punctuation();

// A module-level name, read at each use so that rebinding it from the host takes effect.
frame::Ref global(const char* name);

// Node classes, in the order the module readies them.
extern frame::Class RegexASTClass, CharASTClass, RegexBinaryASTClass, OrASTClass, ConcatenationASTClass,
    RegexUnaryASTClass, KleeneStarASTClass, PositiveClosureASTClass, OptionalASTClass, ConstantRegexASTClass,
    CharSetASTClass, CharSetExplicitASTClass, CharRangeASTClass, ComplementCharSetASTClass, StringASTClass,
    RepeatPatternASTClass;

#define ORVALT_QUIVANE_NODE_STEPS                                                                          \
    frame::class_step<RegexASTClass>, frame::class_step<CharASTClass>, frame::class_step<RegexBinaryASTClass>, \
        frame::class_step<OrASTClass>, frame::class_step<ConcatenationASTClass>,                           \
        frame::class_step<RegexUnaryASTClass>, frame::class_step<KleeneStarASTClass>,                      \
        frame::class_step<PositiveClosureASTClass>, frame::class_step<OptionalASTClass>,                   \
        frame::class_step<ConstantRegexASTClass>, frame::class_step<CharSetASTClass>,                      \
        frame::class_step<CharSetExplicitASTClass>, frame::class_step<CharRangeASTClass>,                  \
        frame::class_step<ComplementCharSetASTClass>, frame::class_step<StringASTClass>,                   \
        frame::class_step<RepeatPatternASTClass>

// What a node's automaton is made of, told by its method table: the package's own node
// classes are built natively; a class of another module through its slot 1, unless
// `own_slot` (this module's slot 1 was called on the node itself).
enum class NodeKind {
    Foreign, Abstract, Char, Concatenation, Or, Kleene, Positive, Optional, Constant, CharSet, Explicit, Range,
    Complement, Repeat
};
NodeKind node_kind(PyObject* node, bool own_slot = false);

// The automaton of a regex node, built from its operands' with an explicit stack (slot 1 of
// every node class of the module).
PyObject* build_automaton(RegexASTObject* node);

// The largest automaton a bounded repetition builds, in states and in moves.
inline constexpr Py_ssize_t kMaxRepeatStates = 1 << 20;
inline constexpr Py_ssize_t kMaxRepeatMoves = 1 << 22;
// The largest automaton a tree builds (a node shared by many parents is built at each place).
inline constexpr Py_ssize_t kMaxTreeStates = 1 << 22;
inline constexpr Py_ssize_t kMaxTreeMoves = 1 << 24;

}  // namespace orvalt::quivane
