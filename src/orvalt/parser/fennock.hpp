// orvalt.parser.fennock as other modules see it: LALRItem (derived from dorsely's LR0Item)
// and LALRState (no method tables), their bindings and the fast constructors.
#pragma once
#include <Python.h>

#include <cstddef>

#include "frame/capi.hpp"
#include "frame/texthash.hpp"
#include "orvalt/parser/dorsely.hpp"

namespace orvalt::fennock {

// LALRItem: the LR0Item fields, then _lookaheads (set of Symbol).
struct LALRItemObject {
    dorsely::LR0ItemObject base;
    PyObject* _lookaheads;  // set or None
};
static_assert(offsetof(LALRItemObject, _lookaheads) == offsetof(lr::ExtendedItemObject, extra));
// LALRState: _items (set of LALRItem), _id (str), _index, _hash.
using LALRStateObject = lr::StateObject;

// Hashes texts as fennock does, through fennock's own `sha256` name; bound with the classes.
inline frame::TextHash Hash;

inline constexpr const char* kModuleName = "orvalt.parser.fennock";
inline frame::ClassImport LALRItem{
    .module = kModuleName, .name = "LALRItem", .size = sizeof(LALRItemObject), .text_hash = &Hash};
inline frame::ClassImport LALRState{
    .module = kModuleName, .name = "LALRState", .size = sizeof(LALRStateObject), .text_hash = &Hash};

inline LALRItemObject* as_lalr_item(PyObject* o) { return reinterpret_cast<LALRItemObject*>(o); }

// ---- fast constructors (the module using them binds dorsely's LR0Item and fennock's
// LALRItem and LALRState at load). As in dorsely.hpp: a new object of exactly the class,
// equal in every field to the public constructor's, or empty with its exception; arguments
// borrowed unless marked stolen.

// LALRItem(head, left, right, lookaheads): head a Symbol; left and right any iterables of
// Symbol, each read once into a new list; lookaheads an exact set (copied), or null for
// the empty set.
inline frame::Ref new_lalr_item(PyObject* head, PyObject* left, PyObject* right, PyObject* lookaheads) {
    return lr::make_item<lr::Extra::Lookaheads>(LALRItem.type, Hash, head, left, right, lookaheads, lr::Take::Copy);
}
// The same with `left`, `right` and `lookaheads` stolen (also on failure): new exact lists
// and a new exact set that nothing else refers to.
inline frame::Ref new_lalr_item_adopt(PyObject* head, PyObject* left, PyObject* right, PyObject* lookaheads) {
    return lr::make_item<lr::Extra::Lookaheads>(LALRItem.type, Hash, head, left, right, lookaheads, lr::Take::Adopt);
}

// LALRState(items, index): items an exact set whose members are LALRItems or None, copied.
inline frame::Ref new_lalr_state(PyObject* items, int32_t index) {
    return lr::make_state(LALRState.type, LALRItem.type, dorsely::LR0Item.type->tp_str, Hash, items, index,
                          lr::Take::Copy);
}
// The same with `items` stolen (also on failure): a new exact set nothing else refers to.
inline frame::Ref new_lalr_state_adopt(PyObject* items, int32_t index) {
    return lr::make_state(LALRState.type, LALRItem.type, dorsely::LR0Item.type->tp_str, Hash, items, index,
                          lr::Take::Adopt);
}

}  // namespace orvalt::fennock
