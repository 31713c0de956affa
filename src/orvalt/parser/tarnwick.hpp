// orvalt.parser.tarnwick as other modules see it: the conflict exceptions' layouts and the
// 28 C-level construction functions published in __pyx_capi__.
//
// Conventions: results are new references, or null with an exception set. Parameters typed
// with a class of the package are not tested: pass an instance of that class, never None.
#pragma once
#include <Python.h>

#include <cstdint>

#include "frame/capi.hpp"
#include "orvalt/common/types.hpp"
#include "orvalt/grammar/grammar.hpp"
#include "orvalt/parser/lrcore.hpp"
#include "orvalt/parser/parser.hpp"

namespace orvalt::tarnwick {

struct ConflictObject {
    PyBaseExceptionObject base;
    PyObject* _symbol;      // Symbol or None
    PyObject* _production;  // Production or None
};
struct FamilyConflictObject {
    ConflictObject base;
    PyObject* _state;  // the family's state class, or None
    PyObject* _next;
};
using ShiftReduceConflictObject = FamilyConflictObject;
struct ReduceReduceConflictObject {
    FamilyConflictObject base;
    PyObject* _old;  // Production or None
    PyObject* _new;
};

// The optional-arguments record of _get_canonical_lalr_states: a null record, or count 1
// followed by the flag.
struct OptionalLalrArgs {
    int32_t count;
    bool collect_final_lookaheads;
};

// The three state classes as parameter types: one layout, three declarations, so that the
// kernel functions' signature texts tell them apart.
struct LR0StateObject : lr::StateObject {};
struct LR1StateObject : lr::StateObject {};
struct LALRStateObject : lr::StateObject {};

using grammar::AttributedGrammarObject;
using grammar::GrammarObject;

PyObject* _plain_action_table_lalr(PyObject* action);
PyObject* _plain_action_table_lr1(PyObject* action);
PyObject* _plain_action_table_slr(PyObject* action);
PyObject* _plain_goto_table_lalr(PyObject* goto_table);
PyObject* _plain_goto_table_lr1(PyObject* goto_table);
PyObject* _plain_goto_table_slr(PyObject* goto_table);
PyObject* _goto_lalr(PyObject* items, types::SymbolObject* x, GrammarObject* g);
PyObject* _goto_lr0(PyObject* items, types::SymbolObject* x, GrammarObject* g);
PyObject* _goto_lr1(PyObject* items, types::SymbolObject* x, GrammarObject* g);
PyObject* _closure_lalr(PyObject* items, GrammarObject* g);
PyObject* _closure_lr0(PyObject* items, GrammarObject* g);
PyObject* _closure_lr1(PyObject* items, GrammarObject* g);
PyObject* _get_kernel_items_lr0(LR0StateObject* state, GrammarObject* g);
PyObject* _get_kernel_items_lr1(LR1StateObject* state, GrammarObject* g);
PyObject* _get_kernel_items_lalr(LALRStateObject* state, GrammarObject* g);
PyObject* _build_lookaheads_propagation_edges(GrammarObject* g);
PyObject* _get_canonical_lr0_states(GrammarObject* g);
PyObject* _get_canonical_lr1_states(GrammarObject* g);
PyObject* _get_goto_action_tables_lalr(GrammarObject* g);
PyObject* _get_goto_action_tables_lr1(GrammarObject* g);
PyObject* _get_goto_action_tables_slr(GrammarObject* g);
PyObject* _get_canonical_lalr_states(GrammarObject* g, OptionalLalrArgs* optional);
parser::BottomUpParserObject* _build_fennock_from_attributed(AttributedGrammarObject* g);
parser::BottomUpParserObject* _build_corvask_from_attributed(AttributedGrammarObject* g);
parser::BottomUpParserObject* _build_slr_parser_from_attributed(AttributedGrammarObject* g);
parser::BottomUpParserObject* _build_fennock(GrammarObject* g);
parser::BottomUpParserObject* _build_corvask(GrammarObject* g);
parser::BottomUpParserObject* _build_slr_parser(GrammarObject* g);

inline constexpr const char* kModuleName = "orvalt.parser.tarnwick";
inline frame::FunctionImport<decltype(_build_fennock_from_attributed)> build_fennock_from_attributed{
    kModuleName, "_build_fennock_from_attributed"};

inline frame::ClassImport ParserBuildingConflictException{kModuleName, "ParserBuildingConflictException",
                                                          sizeof(ConflictObject)};

}  // namespace orvalt::tarnwick
