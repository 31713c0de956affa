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

// The automaton of a node (slot 1 of its table), and the node's own builders.
PyObject* automaton_of(PyObject* node);
PyObject* char_automaton(RegexASTObject* self);
PyObject* concatenation_automaton(RegexASTObject* self);
PyObject* or_automaton(RegexASTObject* self);
PyObject* kleene_automaton(RegexASTObject* self);
PyObject* positive_closure_automaton(RegexASTObject* self);
PyObject* optional_automaton(RegexASTObject* self);
PyObject* constant_automaton(RegexASTObject* self);
PyObject* char_set_automaton(RegexASTObject* self);
PyObject* explicit_set_automaton(RegexASTObject* self);
PyObject* range_automaton(RegexASTObject* self);
PyObject* complement_automaton(RegexASTObject* self);
PyObject* repeat_automaton(RegexASTObject* self);

// Bindings the automata need, made at load.
bool bind_automata();

}  // namespace orvalt::quivane
