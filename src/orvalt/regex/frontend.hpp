// What the front-end sources of orvalt.regex.quivane (the reductors, the grammar, the tree
// checks and the regex lexer) give the module's load.
#pragma once
#include <Python.h>

#include "frame/frame.hpp"
#include "orvalt/analysis/context.hpp"
#include "orvalt/analysis/visitor.hpp"
#include "orvalt/automaton/automaton.hpp"
#include "orvalt/common/table.hpp"
#include "orvalt/grammar/grammar.hpp"
#include "orvalt/lexer/lumbrel.hpp"
#include "orvalt/parser/corvask.hpp"
#include "orvalt/parser/dorsely.hpp"
#include "orvalt/parser/fennock.hpp"
#include "orvalt/parser/parser.hpp"
#include "orvalt/parser/tarnwick.hpp"

namespace orvalt::quivane {

// The fifteen reductors as module-level functions, bound in the module's namespace.
bool add_reductors(frame::Module& m);

// The tokenizer of the regex language, initialised; a new one per call.
lumbrel::LumbrelObject* _build_regex_lexer();

// The LALR(1) parser of the regex grammar, its reductors registered; a new one per call.
parser::BottomUpParserObject* _build_quivane();

// (walker, context): the walk that checks the bounds of repetitions; new objects per call.
PyObject* _get_regex_ast_walker();

// The classes of the tree checks, readied after the node classes.
extern frame::Class RegexContextClass, RegexASTChildrenSelectorClass, RepeatPatternASTVisitorClass,
    PostOrderStrategyClass;
#define ORVALT_QUIVANE_CHECK_STEPS                                                                           \
    frame::class_step<orvalt::quivane::RegexContextClass>,                                                   \
        frame::class_step<orvalt::quivane::RegexASTChildrenSelectorClass>,                                   \
        frame::class_step<orvalt::quivane::RepeatPatternASTVisitorClass>,                                    \
        frame::class_step<orvalt::quivane::PostOrderStrategyClass>

// The classes of the parser construction module, bound for their size only.
extern frame::ClassImport SLRParserBuildingConflictException, CorvaskBuildingConflictException,
    FennockBuildingConflictException, SLRShiftReduceConflictException, LR1ShiftReduceConflictException,
    LALRShiftReduceConflictException, LALRReduceReduceConflictException, SLRReduceReduceConflictException,
    LR1ReduceReduceConflictException, Tarnwick;

}  // namespace orvalt::quivane

// What the module binds of other modules, module by module, in the order it binds them.
#define ORVALT_QUIVANE_IMPORTED_CLASSES                                                                        \
    &orvalt::context::Context, ORVALT_TYPES_CLASSES, &orvalt::table::Table, ORVALT_AUTOMATON_CLASSES,         \
        ORVALT_GRAMMAR_CLASSES, ORVALT_PARSER_CLASSES, ORVALT_LUMBREL_CLASSES,                               \
        &orvalt::visitor::ASTChildrenSelector, &orvalt::visitor::ASTVisitor, &orvalt::visitor::TraversalStrategy, \
        &orvalt::visitor::ASTWalker, &orvalt::dorsely::LR0Item,                                              \
        &orvalt::dorsely::LR0State, &orvalt::corvask::LR1Item, &orvalt::corvask::LR1State,                     \
        &orvalt::fennock::LALRItem, &orvalt::fennock::LALRState, &orvalt::tarnwick::ParserBuildingConflictException, \
        &orvalt::quivane::SLRParserBuildingConflictException, &orvalt::quivane::CorvaskBuildingConflictException, \
        &orvalt::quivane::FennockBuildingConflictException, &orvalt::quivane::SLRShiftReduceConflictException, \
        &orvalt::quivane::LR1ShiftReduceConflictException, &orvalt::quivane::LALRShiftReduceConflictException, \
        &orvalt::quivane::LALRReduceReduceConflictException, &orvalt::quivane::SLRReduceReduceConflictException, \
        &orvalt::quivane::LR1ReduceReduceConflictException, &orvalt::quivane::Tarnwick
#define ORVALT_QUIVANE_IMPORTED_FUNCTIONS                                                                     \
    &orvalt::automaton::bind_get_word_automaton, &orvalt::automaton::bind_automaton_union,                    \
        &orvalt::automaton::bind_get_words_automaton_with_value, &orvalt::automaton::bind_automaton_closure, \
        &orvalt::automaton::bind_automaton_concatenation, &orvalt::tarnwick::build_fennock_from_attributed
