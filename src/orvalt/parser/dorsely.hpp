// orvalt.parser.dorsely as other modules see it: LR0Item and LR0State (no method tables),
// their bindings and the fast constructors of the parser construction.
#pragma once
#include <Python.h>

#include "frame/capi.hpp"
#include "frame/texthash.hpp"
#include "orvalt/parser/lrcore.hpp"

namespace orvalt::dorsely {

// LR0Item: _head (Symbol), _left (list of Symbol), _right (list of Symbol), _hash, _id (str).
using LR0ItemObject = lr::ItemObject;
// LR0State: _items (set of LR0Item, LR1Item or LALRItem), _id (str), _index, _hash.
using LR0StateObject = lr::StateObject;

// Hashes texts as dorsely does, through dorsely's own `sha256` name; bound with the classes.
inline frame::TextHash Hash;

inline constexpr const char* kModuleName = "orvalt.parser.dorsely";
inline frame::ClassImport LR0Item{.module = kModuleName,
                                  .name = "LR0Item",
                                  .size = sizeof(LR0ItemObject),
                                  .fields = lr::kLR0ItemFields,
                                  .text_hash = &Hash};
inline frame::ClassImport LR0State{
    .module = kModuleName, .name = "LR0State", .size = sizeof(LR0StateObject), .text_hash = &Hash};

inline LR0ItemObject* as_lr0_item(PyObject* o) { return reinterpret_cast<LR0ItemObject*>(o); }

// ---- fast constructors (the module using them binds LR0Item and LR0State at load)
// Each returns an owned reference to an object of exactly that class, equal in every field to
// what the public constructor makes from the same arguments, or empty with the exception
// the constructor would raise. Arguments are borrowed unless marked stolen.

// LR0Item(head, left, right): head a Symbol; left and right any iterables of Symbol, each
// read once into a new list.
inline frame::Ref new_lr0_item(PyObject* head, PyObject* left, PyObject* right) {
    return lr::make_item<lr::Extra::None>(LR0Item.type, Hash, head, left, right, nullptr, lr::Take::Copy);
}
// The same with `left` and `right` stolen (also on failure): new exact lists that nothing
// else refers to, kept as the item's own lists.
inline frame::Ref new_lr0_item_adopt(PyObject* head, PyObject* left, PyObject* right) {
    return lr::make_item<lr::Extra::None>(LR0Item.type, Hash, head, left, right, nullptr, lr::Take::Adopt);
}

// LR0State(items, index): items an exact set whose members are LR0Items (subclasses included) or None,
// copied.
inline frame::Ref new_lr0_state(PyObject* items, int32_t index) {
    return lr::make_state(LR0State.type, LR0Item.type, LR0Item.type->tp_str, Hash, items, index, lr::Take::Copy);
}
// The same with `items` stolen (also on failure): a new exact set nothing else refers to.
inline frame::Ref new_lr0_state_adopt(PyObject* items, int32_t index) {
    return lr::make_state(LR0State.type, LR0Item.type, LR0Item.type->tp_str, Hash, items, index, lr::Take::Adopt);
}

}  // namespace orvalt::dorsely
