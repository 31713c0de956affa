// orvalt.analysis.visitor as other modules see it: the instance layouts and method tables of
// ASTVisitor, ASTChildrenSelector, TraversalStrategy and ASTWalker, and the bindings an
// importer makes. Other modules derive their visitors, selectors and strategies from these
// at the C level: a subclass's struct begins with the base's, its field list with the base's
// fields (the macros below), its table with the base's slots (copied from the bound table
// when the module loads, then the slots it supplies written over them).
//
// Overridable slots take `skip_dispatch`: false honours a method of the same name written in
// a host-language subclass. Slots returning PyObject* give a new reference (None for the
// operations without a result) or null with the exception set; those returning int give 1
// or 0, or -1 with the exception set.
#pragma once
#include <Python.h>

#include <cstddef>

#include "frame/args.hpp"
#include "frame/capi.hpp"
#include "frame/checks.hpp"
#include "frame/state.hpp"
#include "orvalt/analysis/context.hpp"
#include "orvalt/common/types.hpp"

namespace orvalt::visitor {

// ---------------------------------------------------------------- ASTVisitor

struct ASTVisitorObject;
struct ASTVisitorVTable {
    // 0: visits `ast` (an AST, or None) within `context`. Abstract in ASTVisitor.
    PyObject* (*visit)(ASTVisitorObject* self, PyObject* ast, PyObject* context, bool skip_dispatch);
    // 1: refuses (TypeError) a context that is not an instance of `_context_type`; any
    // context passes when `_context_type` is None.
    PyObject* (*check_context)(ASTVisitorObject* self, PyObject* context, bool skip_dispatch);
};
static_assert(sizeof(ASTVisitorVTable) == 2 * sizeof(void*));

struct ASTVisitorObject {
    PyObject_HEAD
    ASTVisitorVTable* vtab;
    PyObject* _context_type;  // exactly a class object, or None
};

// ---------------------------------------------------------------- ASTChildrenSelector

struct ASTChildrenSelectorObject;
struct ASTChildrenSelectorVTable {
    // 0: as ASTVisitor's slot 1.
    PyObject* (*check_context)(ASTChildrenSelectorObject* self, PyObject* context, bool skip_dispatch);
    // 1: the list of the children of `ast` that a walk visits. Abstract in ASTChildrenSelector.
    PyObject* (*select_children)(ASTChildrenSelectorObject* self, PyObject* ast, PyObject* context, bool skip_dispatch);
};
static_assert(sizeof(ASTChildrenSelectorVTable) == 2 * sizeof(void*));

struct ASTChildrenSelectorObject {
    PyObject_HEAD
    ASTChildrenSelectorVTable* vtab;
    PyObject* _context_type;  // exactly a class object, or None
};

// ---------------------------------------------------------------- TraversalStrategy

struct TraversalStrategyObject;
struct TraversalStrategyVTable {
    // 0: checks `context` against `_context_type` and against every selector's own check.
    PyObject* (*check_context)(TraversalStrategyObject* self, PyObject* context, bool skip_dispatch);
    // 1: begins a walk at `root` (an AST, or None): stores it in `_root`.
    PyObject* (*init)(TraversalStrategyObject* self, PyObject* root, bool skip_dispatch);
    // 2: whether `current` has another node to hand out. Abstract.
    int (*has_next)(TraversalStrategyObject* self, bool skip_dispatch);
    // 3: hands out the next node (an AST, or None). Abstract.
    PyObject* (*current)(TraversalStrategyObject* self, PyObject* context, bool skip_dispatch);
    // 4: forgets the walk: `_root` becomes None (a subclass empties its own state instead).
    PyObject* (*reset)(TraversalStrategyObject* self, bool skip_dispatch);
    // 5: the selector for `ast`: the one added for the nearest class in the order of the
    // node's method resolution, else the default selector; KeyError naming the node's class
    // when there is neither.
    PyObject* (*get_children_selector)(TraversalStrategyObject* self, PyObject* ast, bool skip_dispatch);
    // 6: uses `selector` (an ASTChildrenSelector) for the nodes of class `node_type` and its
    // subclasses.
    PyObject* (*add_selector)(TraversalStrategyObject* self, PyObject* node_type, PyObject* selector,
                              bool skip_dispatch);
    // 7: forgets the selector added for `node_type` (KeyError when there is none).
    PyObject* (*remove_selector)(TraversalStrategyObject* self, PyObject* node_type, bool skip_dispatch);
    // 8: sets the default selector (an ASTChildrenSelector, or None) through slot 9.
    PyObject* (*set_default_selector)(TraversalStrategyObject* self, PyObject* selector, bool skip_dispatch);
    // 9: C-level only: stores `selector` as `_default_selector`; 0, or -1 with TypeError for
    // anything but an ASTChildrenSelector or None.
    int (*_set_default_selector)(TraversalStrategyObject* self, PyObject* selector);
};
static_assert(sizeof(TraversalStrategyVTable) == 10 * sizeof(void*));

struct TraversalStrategyObject {
    PyObject_HEAD
    TraversalStrategyVTable* vtab;
    PyObject* _context_type;      // exactly a class object, or None
    PyObject* _root;              // AST or None
    PyObject* _selectors;         // dict: node class -> ASTChildrenSelector, or None
    PyObject* _default_selector;  // ASTChildrenSelector or None
};

// ---------------------------------------------------------------- ASTWalker

struct ASTWalkerObject;
struct ASTWalkerVTable {
    // 0: walks the tree under `root`: resets the strategy, starts it at `root` and, while it
    // has a next node, takes it and visits it through slot 2.
    PyObject* (*walk)(ASTWalkerObject* self, PyObject* root, bool skip_dispatch);
    // 1: registers `visitor` (an ASTVisitor that accepts the walker's context) for the nodes
    // of class `node_type` and its subclasses, after those registered before.
    PyObject* (*_add_visitor)(ASTWalkerObject* self, PyObject* node_type, PyObject* visitor, bool skip_dispatch);
    // 2: calls the visitors registered for each class in the order of the node's method
    // resolution (its own class first), each with the node and the walker's context.
    PyObject* (*_visit)(ASTWalkerObject* self, PyObject* ast, bool skip_dispatch);
};
static_assert(sizeof(ASTWalkerVTable) == 3 * sizeof(void*));

struct ASTWalkerObject {
    PyObject_HEAD
    ASTWalkerVTable* vtab;
    PyObject* _context;   // Context or None
    PyObject* _strategy;  // TraversalStrategy or None
    PyObject* _visitors;  // dict: node class -> list of ASTVisitor, or None
};

// ---------------------------------------------------------------- fields and bindings

// A restored `_context_type` is exactly a class object (of the host's own class of classes),
// or None: "Expected type, got %.200s".
inline bool accept_class_object(const frame::Field&, PyObject* value) {
    return frame::check_exact_or_none(value, &PyType_Type);
}

// The saved fields of each class; the frame gives them to a class derived from it at the C
// level (whose instance struct begins with the base's).
inline const frame::Field kASTVisitorFields[] = {
    {"_context_type", frame::Kind::Any, offsetof(ASTVisitorObject, _context_type), nullptr, accept_class_object},
};
inline const frame::Field kASTChildrenSelectorFields[] = {
    {"_context_type", frame::Kind::Any, offsetof(ASTChildrenSelectorObject, _context_type), nullptr,
     accept_class_object},
};
inline constexpr const char* kModuleName = "orvalt.analysis.visitor";
inline frame::ClassImport ASTVisitor{kModuleName, "ASTVisitor", sizeof(ASTVisitorObject), true, kASTVisitorFields};
inline frame::ClassImport ASTChildrenSelector{kModuleName, "ASTChildrenSelector", sizeof(ASTChildrenSelectorObject),
                                              true, kASTChildrenSelectorFields};
inline const frame::Field kTraversalStrategyFields[] = {
    {"_context_type", frame::Kind::Any, offsetof(TraversalStrategyObject, _context_type), nullptr, accept_class_object},
    {"_root", frame::Kind::Class, offsetof(TraversalStrategyObject, _root), &types::AST.type},
    {"_selectors", frame::Kind::Dict, offsetof(TraversalStrategyObject, _selectors)},
    {"_default_selector", frame::Kind::Class, offsetof(TraversalStrategyObject, _default_selector),
     &ASTChildrenSelector.type},
};
inline frame::ClassImport TraversalStrategy{kModuleName, "TraversalStrategy", sizeof(TraversalStrategyObject), true,
                                            kTraversalStrategyFields};
inline const frame::Field kASTWalkerFields[] = {
    {"_context", frame::Kind::Class, offsetof(ASTWalkerObject, _context), &context::Context.type},
    {"_strategy", frame::Kind::Class, offsetof(ASTWalkerObject, _strategy), &TraversalStrategy.type},
    {"_visitors", frame::Kind::Dict, offsetof(ASTWalkerObject, _visitors)},
};
inline frame::ClassImport ASTWalker{kModuleName, "ASTWalker", sizeof(ASTWalkerObject), true, kASTWalkerFields};

// ---------------------------------------------------------------- the host-visible methods
// Declared once for every class that fills the same entry, here and in modules that derive
// from these classes.

namespace methods {

inline constexpr frame::Param kAst{"ast", frame::typed_or_none(&types::AST.type)};
inline constexpr frame::Param kContext{"context", frame::typed_or_none(&context::Context.type)};
// A node class: exactly a class object or an instance of a metaclass.
inline constexpr frame::ArgCheck kClass{frame::ArgCheck::Typed, &PyType_Type, nullptr, false};
inline constexpr frame::Param kNodeType{"node_type", kClass};

inline constexpr frame::Signature kInit{"__init__", {{"context_type", frame::typed_or_none(&PyType_Type)}}};
inline constexpr frame::Signature kVisit{
    "visit", {kAst, kContext}, "Visits the node within the context.", frame::discard()};
inline constexpr frame::Signature kCheckContext{
    "check_context", {{"context"}}, "Refuses a context that is not of the context class.", frame::discard()};
inline constexpr frame::Signature kSelectChildren{
    "select_children", {kAst, kContext}, "The children of the node that a walk visits.", frame::exact(&PyList_Type)};

inline constexpr frame::Signature kStrategyInit{
    "init", {{"root", frame::typed_or_none(&types::AST.type)}}, "Begins a walk at the root.", frame::discard()};
inline constexpr frame::Signature kHasNext{
    "has_next", {}, "Whether the walk has another node to hand out.", {}, frame::Returns::Truth};
inline constexpr frame::Signature kCurrent{
    "current", {kContext}, "Hands out the next node of the walk.", frame::instance(&types::AST.type)};
inline constexpr frame::Signature kReset{"reset", {}, "Forgets the walk.", frame::discard()};
inline constexpr frame::Signature kGetChildrenSelector{
    "get_children_selector", {kAst}, "The selector for the node's class, or the default one.",
    frame::instance(&ASTChildrenSelector.type)};
inline constexpr frame::Signature kAddSelector{
    "add_selector", {kNodeType, {"selector", frame::typed(&ASTChildrenSelector.type)}},
    "Uses the selector for the nodes of the class and its subclasses.", frame::discard()};
inline constexpr frame::Signature kRemoveSelector{
    "remove_selector", {kNodeType}, "Forgets the selector added for the class.", frame::discard()};
inline constexpr frame::Signature kSetDefaultSelector{
    "set_default_selector", {{"selector", frame::typed_or_none(&ASTChildrenSelector.type)}},
    "Sets the selector for the nodes of the classes that have none.", frame::discard()};

inline constexpr frame::Signature kWalkerInit{
    "__init__", {kContext, {"strategy", frame::typed(&TraversalStrategy.type)}}};
inline constexpr frame::Signature kWalk{
    "walk", {{"root", frame::typed(&types::AST.type)}}, "Walks the tree under the root.", frame::discard()};
inline constexpr frame::Signature kAddVisitor{
    "_add_visitor", {kNodeType, {"visitor", frame::typed(&ASTVisitor.type)}},
    "Registers the visitor for the nodes of the class and its subclasses.", frame::discard()};
inline constexpr frame::Signature kWalkerVisit{
    "_visit", {kAst}, "Calls the visitors registered for the node's classes.", frame::discard()};

}  // namespace methods

#define ORVALT_VISITOR_CLASSES                                                                                \
    &orvalt::visitor::ASTVisitor, &orvalt::visitor::ASTChildrenSelector, &orvalt::visitor::TraversalStrategy, \
        &orvalt::visitor::ASTWalker

}  // namespace orvalt::visitor
