// orvalt.parser.tarnwick: support for host containers, items, states, the grammar and the
// closure caches.

#include "orvalt/parser/tarnwick_internal.hpp"

namespace orvalt::tarnwick::steps {

// ---------------------------------------------------------------- small host helpers

// set |= iterable, in the iterable's order.
int set_update(PyObject* set, PyObject* iterable) {
    Ref it = Ref::steal(PyObject_GetIter(iterable));
    if (!it) return -1;
    while (PyObject* e = PyIter_Next(it.get())) {
        int r = PySet_Add(set, e);
        Py_DECREF(e);
        if (r < 0) return -1;
    }
    return PyErr_Occurred() ? -1 : 0;
}

// obj[key] for a dict field (None is not subscriptable); a new reference or null.
Ref subscript(PyObject* mapping, PyObject* key) {
    if (mapping == Py_None) {
        frame::raise_not_subscriptable(mapping);
        return {};
    }
    if (PyDict_CheckExact(mapping)) {
        PyObject* v = nullptr;
        if (PyDict_GetItemRef(mapping, key, &v) == 0) frame::raise_key_error(key);
        return Ref::steal(v);
    }
    return Ref::steal(PyObject_GetItem(mapping, key));
}

// `in` for a set or dict field.
int contains(PyObject* container, PyObject* key) {
    if (container == Py_None) {
        frame::raise_not_container(container);
        return -1;
    }
    return PySequence_Contains(container, key);
}

// Symbol truth tests on fields read directly.
bool is_terminal(PyObject* symbol, bool& out) {
    if (!check_instance(symbol, types::Symbol.type)) return false;
    out = types::as_symbol(symbol)->_is_terminal;
    return true;
}


// ---------------------------------------------------------------- items and states



PyTypeObject* item_class(Method m) {
    switch (m) {
        case Method::LR0: return dorsely::LR0Item.type;
        case Method::LR1: return corvask::LR1Item.type;
        default: return fennock::LALRItem.type;
    }
}

// A new item of method m: `left` and `right` are new lists that the item adopts (stolen, on
// failure too); `extra` is the lookahead (LR(1)) or the lookahead set, copied (LALR), borrowed.
Ref new_item(Method m, PyObject* head, PyObject* left, PyObject* right, PyObject* extra) {
    switch (m) {
        case Method::LR0: return dorsely::new_lr0_item_adopt(head, left, right);
        case Method::LR1: return corvask::Items::new_item_adopt(head, left, right, extra);
        default: return fennock::Items::new_item_adopt(head, left, right, PySet_New(extra));
    }
}

// A new state of method m holding `items`, adopted (stolen, on failure too): a new exact set
// that nothing else refers to. Only for states that no caller sees: a state's own set is a
// copy, and a copy iterates in another order than the set it was made from.
Ref new_state_adopt(Method m, PyObject* items, int32_t index) {
    switch (m) {
        case Method::LR0: return dorsely::new_lr0_state_adopt(items, index);
        case Method::LR1: return corvask::Items::new_state_adopt(items, index);
        default: return fennock::Items::new_state_adopt(items, index);
    }
}

// A new state of method m holding a copy of `items`.
Ref new_state(Method m, PyObject* items, int32_t index) {
    switch (m) {
        case Method::LR0: return dorsely::new_lr0_state(items, index);
        case Method::LR1: return corvask::Items::new_state(items, index);
        default: return fennock::Items::new_state(items, index);
    }
}

Ref slice_list(PyObject* list, Py_ssize_t from) {
    return Ref::steal(PyList_GetSlice(list, from, PyList_GET_SIZE(list)));
}

// Host code run since a caller looked at an item changed it so that the step cannot go on.
void raise_item_changed() {
    PyErr_SetString(PyExc_RuntimeError, "an item changed while the construction used it");
}

// The item with the dot moved over the first symbol of its right side. The fields are read
// here, as they are now: host code may have changed them since the caller looked.
Ref advanced_item(Method m, PyObject* it) {
    ItemObject* item = item_of(it);
    if (!check_list_len(item->_left) || !check_list_len(item->_right)) return {};
    if (PyList_GET_SIZE(item->_right) == 0) {
        raise_item_changed();
        return {};
    }
    Ref left = slice_list(item->_left, 0);
    if (!left || PyList_Append(left.get(), PyList_GET_ITEM(item->_right, 0)) < 0) return {};
    Ref right = slice_list(item->_right, 1);
    if (!right) return {};
    // Held: making the item formats its head, which may run host code.
    Ref head = Ref::borrow(item->_head);
    Ref extra = m == Method::LR0 ? Ref() : Ref::borrow(lookahead_of(it));
    if (m == Method::LALR && !check_exact(extra.get(), &PySet_Type)) return {};
    return new_item(m, head.get(), left.release(), right.release(), extra.get());
}

// ---------------------------------------------------------------- grammar access



Ref grammar_first(PyObject* g, PyObject* list) {
    return Ref::steal(as_grammar(g)->vtab->first(as_grammar(g), list, false));
}

Ref grammar_follow(PyObject* g, PyObject* symbol) {
    return Ref::steal(as_grammar(g)->vtab->follow(as_grammar(g), symbol, false));
}

// The set of productions of head B.
Ref productions_of(PyObject* g, PyObject* head) {
    // Held: hashing the head runs host code, which may replace the field.
    Ref by_symbol = Ref::borrow(as_grammar(g)->_productions_by_symbol);
    Ref prods = subscript(by_symbol.get(), head);
    if (prods && !check_iterable_set(prods.get())) return {};
    return prods;
}

// Iterates a set, calling fn(element) -> bool; false stops with an error.

// ---------------------------------------------------------------- closures

Ref cache_dict(Method m) {
    switch (m) {
        case Method::LR0: return Ref::steal(module().global(FRAME_STR("_closures")));
        case Method::LR1: return Ref::steal(module().global(FRAME_STR("_closures_lr1")));
        default: return Ref::steal(module().global(FRAME_STR("_closures_lalr")));
    }
}

// Looks the key up in the named cache: 1 with a new reference in `out`, 0 when absent.
int cache_lookup(PyObject* cache, PyObject* key, Ref& out) {
    PyObject* v = nullptr;
    int found;
    if (PyDict_CheckExact(cache)) found = PyDict_GetItemRef(cache, key, &v);
    else {
        // Membership first: a mapping with a default (a defaultdict) must miss, not hand
        // out its default as a closure.
        found = PySequence_Contains(cache, key);
        if (found > 0 && !(v = PyObject_GetItem(cache, key))) return -1;
    }
    if (found <= 0) return found;
    out = Ref::steal(v);
    if (v != Py_None && !check_exact(v, &PySet_Type)) return -1;
    return 1;
}

}  // namespace orvalt::tarnwick::steps
