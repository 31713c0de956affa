// What the source files of orvalt.regex.quivane (quivane_*.cpp) share among themselves: the
// module record, the C-level variables and the node classes; then what the front-end sources
// (the reductors, the grammar, the tree checks and the regex lexer) give the module's load.
#pragma once
#include <Python.h>

#include <cstdint>
#include <utility>
#include <vector>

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
// The largest automaton a tree builds (a node shared by many parents is built at each place):
// written out as host objects (about 360 bytes a state, 110 a move) it stays under 2 GB.
inline constexpr Py_ssize_t kMaxTreeStates = 1 << 21;
inline constexpr Py_ssize_t kMaxTreeMoves = 1 << 23;

// ---------------------------------------------------------------- what the builders share with the counts

// The two bounds of a repetition, read after the repeated automaton is built (the upper one
// first): the host's ValueError of int() for a text that is not an integer, its OverflowError
// past 32 bits, then a negative bound or bounds out of order refused.
struct Bounds {
    int64_t low = 0, high = 0;
    frame::Ref low_number, high_number;

    bool read(RepeatPatternASTObject* node);
    int64_t copies() const { return high ? high : 1; }  // {0,0}: the start copy alone
    // Whether `copies()` copies of an automaton of `states` states and `moves` moves (empty
    // ones included) stay within a repetition's limits; ValueError when they do not.
    bool fits(int64_t states, int64_t moves) const;
};

// ValueError: the tree's automaton would grow past the limits.
bool refuse_tree_size();

// The characters of a class escape or the dot, as a new set (from the module's names as they
// stand); the code points of a range's ends.
frame::Ref constant_chars(PyObject* escape);
bool range_ends(CharRangeASTObject* node, Py_UCS4& low, Py_UCS4& high);

// The operands of a composite node, each with the class it must be an instance of.
using Operands = std::vector<std::pair<frame::Ref, PyTypeObject*>>;
bool operands_of(PyObject* node, NodeKind kind, Operands& out);

// Counts the states and moves that building `node`'s automaton makes before anything is
// built (quivane_node_sizes.cpp): false with ValueError when the build would be refused for
// its size, or with the exception of an interrupt or a failure (MemoryError); true when the
// build may go on (it keeps its own checks).
bool may_build(PyObject* node);

// ---------------------------------------------------------------- the front end

// The fifteen reductors as module-level functions, bound in the module's namespace.
bool add_reductors(frame::Module& m);

// Sets the collector pause the regex engine holds on this thread while its descent calls
// the reductors (null: none), returning the one set before; what a reductor reads from the
// namespace may have been replaced by host code, which runs through it. Each thread has its
// own: another thread given the interpreter in the middle of host code may parse too.
frame::CollectorPause* _exchange_reductor_pause(frame::CollectorPause* pause);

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
