// orvalt.parser.corvask as other modules see it: LR1Item (derived from dorsely's LR0Item)
// and LR1State (no method tables), their bindings and the fast constructors.
#pragma once
#include <Python.h>

#include <cstddef>

#include "frame/capi.hpp"
#include "frame/texthash.hpp"
#include "orvalt/parser/dorsely.hpp"

namespace orvalt::corvask {

// LR1Item: the LR0Item fields, then _lookahead (Symbol).
struct LR1ItemObject {
    dorsely::LR0ItemObject base;
    PyObject* _lookahead;  // Symbol or None
};
static_assert(offsetof(LR1ItemObject, _lookahead) == offsetof(lr::ExtendedItemObject, extra));
// LR1State: _items (set of LR1Item), _id (str), _index, _hash.
using LR1StateObject = lr::StateObject;

// Hashes texts as corvask does, through corvask's own `sha256` name; bound with the classes.
inline frame::TextHash Hash;

inline constexpr const char* kModuleName = "orvalt.parser.corvask";
inline frame::ClassImport LR1Item{
    .module = kModuleName, .name = "LR1Item", .size = sizeof(LR1ItemObject), .text_hash = &Hash};
inline frame::ClassImport LR1State{
    .module = kModuleName, .name = "LR1State", .size = sizeof(LR1StateObject), .text_hash = &Hash};

inline LR1ItemObject* as_lr1_item(PyObject* o) { return reinterpret_cast<LR1ItemObject*>(o); }

// ---- fast constructors (the module using them binds dorsely's LR0Item and corvask's
// LR1Item and LR1State at load). As in dorsely.hpp: a new object of exactly the class, equal
// in every field to the public constructor's, or empty with its exception; arguments
// borrowed unless marked stolen.

// LR1Item(head, left, right, lookahead): head and lookahead Symbols; left and right any
// iterables of Symbol, each read once into a new list.
inline frame::Ref new_lr1_item(PyObject* head, PyObject* left, PyObject* right, PyObject* lookahead) {
    return lr::make_item<lr::Extra::Lookahead>(LR1Item.type, Hash, head, left, right, lookahead, lr::Take::Copy);
}
// The same with `left` and `right` stolen (also on failure): new exact lists that nothing
// else refers to.
inline frame::Ref new_lr1_item_adopt(PyObject* head, PyObject* left, PyObject* right, PyObject* lookahead) {
    return lr::make_item<lr::Extra::Lookahead>(LR1Item.type, Hash, head, left, right, lookahead, lr::Take::Adopt);
}

// LR1State(items, index): items an exact set whose members are LR1Items or None, copied.
inline frame::Ref new_lr1_state(PyObject* items, int32_t index) {
    return lr::make_state(LR1State.type, LR1Item.type, dorsely::LR0Item.type->tp_str, Hash, items, index,
                          lr::Take::Copy);
}
// The same with `items` stolen (also on failure): a new exact set nothing else refers to.
inline frame::Ref new_lr1_state_adopt(PyObject* items, int32_t index) {
    return lr::make_state(LR1State.type, LR1Item.type, dorsely::LR0Item.type->tp_str, Hash, items, index,
                          lr::Take::Adopt);
}

}  // namespace orvalt::corvask
