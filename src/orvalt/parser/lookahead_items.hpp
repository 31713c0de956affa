// The two item modules whose items carry lookaheads, declared once by their kind (lr::Extra):
// corvask (LR1Item with one lookahead symbol, LR1State) and fennock (LALRItem with a set of
// lookaheads, LALRState). What other modules bind and build is LookaheadItems; the module
// itself is LookaheadModule. corvask.hpp and fennock.hpp name the parts as their users do.
#pragma once
#include <Python.h>

#include <cstdint>

#include "frame/capi.hpp"
#include "frame/frame.hpp"
#include "frame/texthash.hpp"
#include "orvalt/parser/dorsely.hpp"

namespace orvalt::lr {

// The module of kind E as other modules see it: its two classes (no method tables), its text
// hash (through the module's own `sha256` name, bound with the classes) and the fast
// constructors. The module using them binds dorsely's LR0Item and these classes at load. As
// in dorsely.hpp: a fast constructor returns a new object of exactly the class, equal in
// every field to the public constructor's, or empty with its exception; arguments borrowed
// unless marked stolen.
template <Extra E>
struct LookaheadItems {
    static_assert(E != Extra::None);
    static constexpr bool kLR1 = E == Extra::Lookahead;
    static constexpr const char* kModuleName = kLR1 ? "orvalt.parser.corvask" : "orvalt.parser.fennock";

    static inline frame::TextHash hash;
    // The LR0Item fields, then `_lookahead` (a Symbol) or `_lookaheads` (a set).
    static inline frame::ClassImport item{.module = kModuleName,
                                          .name = kLR1 ? "LR1Item" : "LALRItem",
                                          .size = sizeof(ExtendedItemObject),
                                          .text_hash = &hash};
    // _items (a set of the items), _id (str), _index, _hash.
    static inline frame::ClassImport state{.module = kModuleName,
                                           .name = kLR1 ? "LR1State" : "LALRState",
                                           .size = sizeof(StateObject),
                                           .text_hash = &hash};

    // Item(head, left, right, extra): head a Symbol; left and right any iterables of Symbol,
    // each read once into a new list; extra the lookahead Symbol, or an exact set of
    // lookaheads (copied; null for the empty set).
    static frame::Ref new_item(PyObject* head, PyObject* left, PyObject* right, PyObject* extra) {
        return make_item<E>(item.type, hash, head, left, right, extra, Take::Copy);
    }
    // The same with `left` and `right` (and a set of lookaheads) stolen, also on failure: new
    // exact containers that nothing else refers to.
    static frame::Ref new_item_adopt(PyObject* head, PyObject* left, PyObject* right, PyObject* extra) {
        return make_item<E>(item.type, hash, head, left, right, extra, Take::Adopt);
    }
    // State(items, index): items an exact set whose members are such items or None, copied.
    static frame::Ref new_state(PyObject* items, int32_t index) {
        return make_state(state.type, item.type, dorsely::LR0Item.type->tp_str, hash, items, index, Take::Copy);
    }
    // The same with `items` stolen (also on failure): a new exact set nothing else refers to.
    static frame::Ref new_state_adopt(PyObject* items, int32_t index) {
        return make_state(state.type, item.type, dorsely::LR0Item.type->tp_str, hash, items, index, Take::Adopt);
    }
};

// The module of kind E itself: the item class (dorsely's LR0Item bound as its base, with a
// property for its own field), the state class, and what the module imports at load.
template <Extra E>
struct LookaheadModule {
    using Items = LookaheadItems<E>;
    static constexpr bool kLR1 = Items::kLR1;

    // An LR(1) item takes its lookahead; an LALR item's lookaheads are optional, the empty set.
    static constexpr frame::Signature kItemInit =
        kLR1 ? frame::Signature{"__init__", {{"head"}, {"left"}, {"right"}, {"lookahead"}}}
             : frame::Signature{"__init__", {{"head"}, {"left"}, {"right"}, {"lookaheads", {}, "..."}}};
    static int item_init(ExtendedItemObject* self, PyObject* head, PyObject* left, PyObject* right, PyObject* extra) {
        return init_extended<E>(self, head, left, right, extra, Items::hash);
    }

    // `lookahead` is the symbol itself; `lookaheads` a copy of the set.
    static PyObject* get_extra(PyObject* o, void*) {
        PyObject* extra = reinterpret_cast<ExtendedItemObject*>(o)->extra;
        return kLR1 ? Py_NewRef(extra) : copy_set(extra);
    }
    static inline PyGetSetDef item_getset[] = {
        {kLR1 ? "lookahead" : "lookaheads", get_extra, nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr}};

    static inline frame::Class item_class = ExtendedItemKind<E, Items::item>::make(
        Items::item.name, dorsely::LR0Item, item_getset, frame::initializer<kItemInit, item_init>);
    static inline frame::Class state_class =
        StateKind<HashStore::Last, Items::state, Items::item, Items::hash>::make(Items::state.name);

    // Each module has always bound the names of `typing` in its own order.
    static bool top_level(frame::Module& m) {
        return m.import_from("hashlib", {"sha256"}) &&
               (kLR1 ? m.import_from("typing", {"Sequence", "Set"}) : m.import_from("typing", {"Set", "Sequence"}));
    }

    static inline frame::Module module{
        .name = Items::kModuleName,
        .classes = {frame::class_step<item_class>, frame::class_step<state_class>},
        .imported_classes = {ORVALT_TYPES_CLASSES, &dorsely::LR0State},
        .top_level = top_level,
    };
};

}  // namespace orvalt::lr
