// The one implementation of LR items and item-set states: their texts, identities,
// construction, comparison and properties (lrcore.cpp, a library of its own). dorsely,
// corvask and fennock build their classes on it (the last two through lookahead_items.hpp),
// and their headers' fast constructors use it in whichever module includes them; every
// module that includes this header links it.
#pragma once
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "frame/frame.hpp"
#include "orvalt/common/types.hpp"

namespace orvalt::lr {

// Instance layout of LR0Item, the first part of every item.
struct ItemObject {
    PyObject_HEAD
    PyObject* _head;   // Symbol or None
    PyObject* _left;   // list of Symbol, or None
    PyObject* _right;  // list of Symbol, or None
    int32_t _hash;     // text hash of `_id`
    PyObject* _id;     // str or None: the item text
};

// What an item class adds to the LR(0) parts, in the one field after them.
enum class Extra {
    None,        // LR0Item
    Lookahead,   // LR1Item: `_lookahead`, a Symbol
    Lookaheads,  // LALRItem: `_lookaheads`, a set
};

struct ExtendedItemObject {
    ItemObject base;
    PyObject* extra;  // `_lookahead` or `_lookaheads`
};

// Instance layout shared by LR0State, LR1State and LALRState.
struct StateObject {
    PyObject_HEAD
    PyObject* _items;  // set of items, or None
    PyObject* _id;     // str or None: SHA-256 hex digest of the sorted member texts
    int32_t _index;
    int32_t _hash;     // text hash of `_id`
};

// Where the stores of a state's construction put `_hash`: LR0State stores it right after
// `_id`, the other two last.
enum class HashStore { AfterId, Last };

// How a fast constructor takes its containers: copied (any iterable for the symbol lists,
// an exact set for lookaheads and items, all borrowed) or adopted (new exact lists and sets
// that nothing else refers to; the references are stolen, on failure too, and a null one,
// the result of a failed creation, fails the call with the pending exception).
enum class Take { Copy, Adopt };

// ---------------------------------------------------------------- items

// LR0Item.__init__ after its arguments are parsed: the text and hash from the arguments,
// then the stores. Returns 0, or -1 with an exception set; fields stored before a failure
// keep their new values.
int init_lr0(ItemObject* self, PyObject* head, PyObject* left, PyObject* right, const frame::TextHash& th);

// LR1Item.__init__ and LALRItem.__init__ after argument parsing: the stores first, then the
// text from the stored parts, then the hash. `extra` is the lookahead symbol or the set of
// lookaheads (copied; null for the empty set).
template <Extra E>
int init_extended(ExtendedItemObject* self, PyObject* head, PyObject* left, PyObject* right, PyObject* extra,
                  const frame::TextHash& th);

// A new item of exactly `type`, equal in every field to what the class's constructor makes
// from the same arguments. With Take::Copy `left` and `right` are read once into new lists
// and `extra` (Lookaheads) is copied, null meaning the empty set; with Take::Adopt the two
// lists and the set are new exact containers whose references are stolen.
template <Extra E>
frame::Ref make_item(PyTypeObject* type, const frame::TextHash& th, PyObject* head, PyObject* left, PyObject* right,
                     PyObject* extra, Take take);

// `item == other` and `item != other`: only instances of `own` (the class whose comparison
// this is) can be equal; the parts compare with the host's equality, stopping at the first
// false one, whose result `==` returns.
template <Extra E>
PyObject* item_richcompare(PyObject* a, PyObject* b, int op, PyTypeObject* own);

Py_hash_t item_hash(PyObject* o);
PyObject* item_str(PyObject* o);
// `repr(item)` is `str(item)`, so a subclass's own text shows.
PyObject* item_repr(PyObject* o);

// The copy that the list and set properties return; a field emptied by `__new__` or a
// restore has nothing to copy.
PyObject* copy_list(PyObject* field);
PyObject* copy_set(PyObject* field);

// The saved fields of LR0Item (in the header: importers that bind LR0Item give them to the
// frame for classes derived from it), and the own field of the item classes that add
// `_lookahead` (LR1Item) or `_lookaheads` (LALRItem) to them.
inline const frame::Field kLR0ItemFields[5] = {
    {"_head", frame::Kind::Class, offsetof(ItemObject, _head), &types::Symbol.type},
    {"_left", frame::Kind::List, offsetof(ItemObject, _left)},
    {"_right", frame::Kind::List, offsetof(ItemObject, _right)},
    {"_hash", frame::Kind::Int, offsetof(ItemObject, _hash)},
    {"_id", frame::Kind::Str, offsetof(ItemObject, _id)},
};
extern const frame::Field kLookaheadItemFields[1];
extern const frame::Field kLookaheadsItemFields[1];

// LR1Item or LALRItem: LR0Item (bound as `base`) with one more field; `str` and `repr` come
// from LR0Item.
template <Extra E, frame::ClassImport& Self>
struct ExtendedItemKind {
    static_assert(E != Extra::None);
    static PyObject* richcompare(PyObject* a, PyObject* b, int op) { return item_richcompare<E>(a, b, op, Self.type); }
    static frame::Class make(const char* name, frame::ClassImport& base, PyGetSetDef* getset, frame::Init init) {
        return {.name = name,
                .size = sizeof(ExtendedItemObject),
                .fields = E == Extra::Lookahead ? std::span<const frame::Field>(kLookaheadItemFields)
                                                : std::span<const frame::Field>(kLookaheadsItemFields),
                .imported_base = &base,
                .getset = getset,
                .init = init,
                .richcompare = richcompare,
                .hash = item_hash,
                .binding = &Self};
    }
};

// ---------------------------------------------------------------- states

inline constexpr frame::Signature kStateInit{"__init__", {{"items"}, {"index", {}, "0"}}};

// The initializer of the three state classes: `items` and `index` (optional, 0). Members
// must be instances of `member` or None; a member whose class keeps the items' own `str`
// (`item_text`) gives its text without a call.
template <HashStore H>
int init_state(StateObject* self, PyObject* args, PyObject* kwds, PyTypeObject* member, reprfunc item_text,
               const frame::TextHash& th);

// A new state of exactly `type`, equal in every field to `type(items, index)`. `items` is an
// exact set: copied (Take::Copy, borrowed) or adopted (Take::Adopt, a new set nothing else
// refers to, reference stolen also on failure).
frame::Ref make_state(PyTypeObject* type, PyTypeObject* member, reprfunc item_text, const frame::TextHash& th,
                      PyObject* items, int32_t index, Take take);

// `state == other`: instances of `own` with equal `_id` texts; `_index` plays no part.
PyObject* state_richcompare(PyObject* a, PyObject* b, int op, PyTypeObject* own);
Py_hash_t state_hash(PyObject* o);

// The saved fields and the properties of every state class.
extern const frame::Field kStateFields[4];
extern PyGetSetDef kStateGetset[];

// One of the three state classes: the class itself, the class its members must be of (the
// member's text is its `str`), the module's text hash and where construction stores `_hash`.
template <HashStore H, frame::ClassImport& Self, frame::ClassImport& Member, frame::TextHash& TH>
struct StateKind {
    static int init(PyObject* o, PyObject* args, PyObject* kwds) {
        return init_state<H>(reinterpret_cast<StateObject*>(o), args, kwds, Member.type, Member.type->tp_str, TH);
    }
    static PyObject* richcompare(PyObject* a, PyObject* b, int op) { return state_richcompare(a, b, op, Self.type); }
    static frame::Class make(const char* name) {
        return {.name = name,
                .size = sizeof(StateObject),
                .fields = kStateFields,
                .getset = kStateGetset,
                .init = {init, &kStateInit},
                .richcompare = richcompare,
                .hash = state_hash,
                .binding = &Self};
    }
};

}  // namespace orvalt::lr
