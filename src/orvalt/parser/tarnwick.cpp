// orvalt.parser.tarnwick: closures, GOTO, the canonical collections of the SLR, LR(1) and
// LALR(1) methods, their GOTO and ACTION tables, conflict exceptions and parser builders.
//
// Every set and dict a caller can see is a host container filled in the documented order:
// state numbering follows from their iteration order. C++ containers hold private scratch
// only, whose order never shows.
#include "orvalt/parser/tarnwick.hpp"

#include <array>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "frame/frame.hpp"
#include "orvalt/common/types.hpp"
#include "orvalt/grammar/grammar.hpp"
#include "orvalt/parser/corvask.hpp"
#include "orvalt/parser/dorsely.hpp"
#include "orvalt/parser/fennock.hpp"
#include "orvalt/parser/lalr/engine.hpp"
#include "orvalt/parser/parser.hpp"

namespace orvalt::tarnwick {
namespace {

using frame::Ref;
using grammar::GrammarObject;
using lr::ItemObject;
using lr::StateObject;

frame::Module& module();

// ---------------------------------------------------------------- small host helpers

using frame::check_exact;
using frame::check_instance;
using frame::check_iterable_set;
using frame::check_list_len;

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

Ref pair(PyObject* a, PyObject* b) { return Ref::steal(PyTuple_Pack(2, a, b)); }

// ---------------------------------------------------------------- items and states

ItemObject* item_of(PyObject* o) { return reinterpret_cast<ItemObject*>(o); }
StateObject* state_of(PyObject* o) { return reinterpret_cast<StateObject*>(o); }
PyObject* lookahead_of(PyObject* o) { return reinterpret_cast<lr::ExtendedItemObject*>(o)->extra; }

// The three methods differ in their item and state classes and in how a fresh or advanced
// item carries its lookahead(s).
enum class Method { LR0, LR1, LALR };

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
        case Method::LR1: return corvask::new_lr1_item_adopt(head, left, right, extra);
        default: return fennock::new_lalr_item_adopt(head, left, right, PySet_New(extra));
    }
}

// A new state of method m holding `items`, adopted (stolen, on failure too): a new exact set
// that nothing else refers to. Only for states that no caller sees: a state's own set is a
// copy, and a copy iterates in another order than the set it was made from.
Ref new_state_adopt(Method m, PyObject* items, int32_t index) {
    switch (m) {
        case Method::LR0: return dorsely::new_lr0_state_adopt(items, index);
        case Method::LR1: return corvask::new_lr1_state_adopt(items, index);
        default: return fennock::new_lalr_state_adopt(items, index);
    }
}

// A new state of method m holding a copy of `items`.
Ref new_state(Method m, PyObject* items, int32_t index) {
    switch (m) {
        case Method::LR0: return dorsely::new_lr0_state(items, index);
        case Method::LR1: return corvask::new_lr1_state(items, index);
        default: return fennock::new_lalr_state(items, index);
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

GrammarObject* as_grammar(PyObject* g) { return reinterpret_cast<GrammarObject*>(g); }

Ref grammar_id(PyObject* g) { return Ref::steal(as_grammar(g)->vtab->_id(as_grammar(g))); }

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
template <typename Fn>
bool for_each(PyObject* iterable, Fn&& fn) {
    Ref it = Ref::steal(PyObject_GetIter(iterable));
    if (!it) return false;
    while (PyObject* e = PyIter_Next(it.get())) {
        Ref element = Ref::steal(e);
        if (!fn(e)) return false;
    }
    return !PyErr_Occurred();
}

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

// What one construction over one grammar memoises. None of it shows: identities, GOTO sets
// and kernels are recomputed by the definition with the same values, in the same order.
struct Build {
    explicit Build(PyObject* grammar) : g(grammar) {
        // Only the package's own grammar classes run no host code while a collection is
        // built, so only for them can the identity be taken once.
        PyTypeObject* t = Py_TYPE(grammar);
        cache_id = t == grammar::Grammar.type || t == grammar::AttributedGrammar.type;
    }
    PyObject* g;
    bool cache_id;
    Ref id = {};
    // item -> the closure of the one-item set of its advanced item (GOTO's building block)
    std::unordered_map<PyObject*, std::pair<Ref, Ref>> advanced = {};
    // state -> its kernel items
    std::unordered_map<PyObject*, std::pair<Ref, Ref>> kernels = {};
    // FIRST(β a) by the objects of β and a
    struct PointersHash {
        template <typename Pointers>
        size_t operator()(const Pointers& v) const {
            size_t h = v.size();
            for (PyObject* o : v) h = h * 1000003u ^ std::hash<PyObject*>()(o);
            return h;
        }
    };
    std::unordered_map<std::vector<PyObject*>, Ref, PointersHash> firsts = {};
    std::vector<PyObject*> first_key = {};
    // core items by (head, left..., null, right...)
    std::unordered_map<std::vector<PyObject*>, Ref, PointersHash> core_items = {};
    // fresh items by (head, production, lookahead)
    std::unordered_map<std::array<PyObject*, 3>, Ref, PointersHash> fresh = {};
    // (head, production) -> the core of the fresh item
    std::unordered_map<std::array<PyObject*, 2>, Ref, PointersHash> cores = {};
    std::vector<Ref> keep = {};  // the objects whose addresses key the maps above

    // Grammar-dependent memos apply to the grammar of the build, when it runs no host code.
    bool pure(PyObject* grammar) const { return g == grammar && cache_id; }
    void hold(PyObject* o) { keep.push_back(Ref::borrow(o)); }
};

// Fresh LR(1) or LALR items need FIRST(β a): β is `right` without its first symbol.
Ref first_of_rest(PyObject* g, PyObject* right, PyObject* lookahead, Build* b) {
    bool memo = b && b->pure(g);
    if (memo) {
        // The key buffer is reused: the memo copies it only when it stores an entry.
        std::vector<PyObject*>& key = b->first_key;
        key.clear();
        for (Py_ssize_t i = 1; i < PyList_GET_SIZE(right); ++i) key.push_back(PyList_GET_ITEM(right, i));
        key.push_back(lookahead);
        auto found = b->firsts.find(key);
        if (found != b->firsts.end()) return Ref::borrow(found->second.get());
    }
    Ref beta = slice_list(right, 1);
    if (!beta || PyList_Append(beta.get(), lookahead) < 0) return {};
    Ref f = grammar_first(g, beta.get());
    if (f && !check_iterable_set(f.get())) return {};
    if (f && memo) {
        for (PyObject* o : b->first_key) b->hold(o);
        b->firsts.emplace(b->first_key, f);
    }
    return f;
}

Ref fresh_item(Method m, PyObject* head, PyObject* production, PyObject* extra);

// The same, shared within a build: items are values, so one object serves every closure.
Ref shared_fresh_item(Method m, PyObject* head, PyObject* production, PyObject* extra, Build* b) {
    if (!b) return fresh_item(m, head, production, extra);
    std::array<PyObject*, 3> key{head, production, extra};
    auto found = b->fresh.find(key);
    if (found != b->fresh.end()) return Ref::borrow(found->second.get());
    Ref item = fresh_item(m, head, production, extra);
    if (item) {
        b->hold(head);
        b->hold(production);
        if (extra) b->hold(extra);
        b->fresh.emplace(key, item);
    }
    return item;
}

// The item fresh for head B and production p (lists copied from p's body).
Ref fresh_item(Method m, PyObject* head, PyObject* production, PyObject* extra) {
    if (!check_instance(production, grammar::Production.type)) return {};
    PyObject* body = grammar::as_production(production)->_production;
    if (!PyList_Check(body)) {
        frame::raise_not_iterable(body);
        return {};
    }
    Ref left = Ref::steal(PyList_New(0));
    Ref right = slice_list(body, 0);
    if (!left || !right) return {};
    return new_item(m, head, left.release(), right.release(), extra);
}

// The symbol after the dot, or null (no error) when the dot is at the end or before a
// terminal; sets `error` on failure.
PyObject* nonterminal_after_dot(PyObject* it, bool& error) {
    error = false;
    PyObject* right = item_of(it)->_right;
    if (!check_list_len(right)) return error = true, nullptr;
    if (PyList_GET_SIZE(right) == 0) return nullptr;
    PyObject* b = PyList_GET_ITEM(right, 0);
    bool terminal;
    if (!is_terminal(b, terminal)) return error = true, nullptr;
    return terminal ? nullptr : b;
}

// The worklist closure of the LR(0) and LR(1) methods.
bool close_worklist(Method m, PyObject* closure, PyObject* items, PyObject* g, Build* build) {
    PyTypeObject* cls = item_class(m);
    Ref stack = Ref::steal(PySequence_List(items));
    if (!stack) return false;
    while (Py_ssize_t n = PyList_GET_SIZE(stack.get())) {
        Ref it = Ref::borrow(PyList_GET_ITEM(stack.get(), n - 1));
        if (PyList_SetSlice(stack.get(), n - 1, n, nullptr) < 0) return false;
        if (!check_instance(it.get(), cls)) return false;
        bool error;
        PyObject* b = nonterminal_after_dot(it.get(), error);
        if (error) return false;
        if (!b) continue;
        Ref head = Ref::borrow(b);
        // What FIRST(β a) needs, read before any host code can change the item.
        Ref right, lookahead;
        if (m != Method::LR0) {
            right = slice_list(item_of(it.get())->_right, 0);
            lookahead = Ref::borrow(lookahead_of(it.get()));
            if (!right) return false;
        }
        Ref prods = productions_of(g, head.get());
        if (!prods) return false;
        auto add = [&](Ref item) {
            if (!item) return false;
            int has = PySet_Contains(closure, item.get());
            if (has < 0) return false;
            if (!has && (PySet_Add(closure, item.get()) < 0 || PyList_Append(stack.get(), item.get()) < 0))
                return false;
            return true;
        };
        bool ok = for_each(prods.get(), [&](PyObject* p) {
            if (m == Method::LR0) return add(shared_fresh_item(m, head.get(), p, nullptr, build));
            Ref first = first_of_rest(g, right.get(), lookahead.get(), build);
            if (!first) return false;
            return for_each(first.get(), [&](PyObject* b2) {
                if (!check_instance(b2, types::Symbol.type)) return false;
                return add(shared_fresh_item(m, head.get(), p, b2, build));
            });
        });
        if (!ok) return false;
    }
    return true;
}

// The core of an item: (head, tuple(left), tuple(right)).
Ref core_of(PyObject* head, PyObject* left, PyObject* right) {
    Ref l = Ref::steal(PySequence_Tuple(left));
    Ref r = Ref::steal(PySequence_Tuple(right));
    if (!l || !r) return {};
    return Ref::steal(PyTuple_Pack(3, head, l.get(), r.get()));
}

// The core (B, (), body of p) of the item fresh for B and p.
Ref fresh_core(PyObject* head, PyObject* p, Build* b) {
    std::array<PyObject*, 2> key{head, p};
    if (b) {
        auto found = b->cores.find(key);
        if (found != b->cores.end()) return Ref::borrow(found->second.get());
    }
    Ref empty = Ref::steal(PyTuple_New(0));
    Ref body = Ref::steal(PySequence_Tuple(grammar::as_production(p)->_production));
    if (!empty || !body) return {};
    Ref core = Ref::steal(PyTuple_Pack(3, head, empty.get(), body.get()));
    if (core && b) {
        b->hold(head);
        b->hold(p);
        b->cores.emplace(key, core);
    }
    return core;
}

// The LALR closure: whole passes until no core or lookahead is added.
bool close_lalr(PyObject* closure, PyObject* items, PyObject* g, Build* build) {
    PyTypeObject* cls = item_class(Method::LALR);
    Ref holders = Ref::steal(PyDict_New());
    if (!holders) return false;
    bool ok = for_each(items, [&](PyObject* it) {
        if (!check_instance(it, cls)) return false;
        ItemObject* item = item_of(it);
        if (!check_list_len(item->_left) || !check_list_len(item->_right)) return false;
        Ref core = core_of(item->_head, item->_left, item->_right);
        return core && PyDict_SetItem(holders.get(), core.get(), it) == 0;
    });
    if (!ok) return false;
    // item -> (the item, the holders its productions had after its last visit)
    std::unordered_map<PyObject*, std::pair<Ref, std::vector<Ref>>> seen;
    for (bool changed = true; changed;) {
        changed = false;
        Ref snapshot = Ref::steal(PySet_New(closure));
        if (!snapshot) return false;
        ok = for_each(snapshot.get(), [&](PyObject* it) {
            bool error;
            PyObject* b = nonterminal_after_dot(it, error);
            if (error) return false;
            if (!b) return true;
            Ref head = Ref::borrow(b);
            // The item's parts, read before any host code can change it.
            Ref right = slice_list(item_of(it)->_right, 0);
            Ref lookaheads = Ref::borrow(lookahead_of(it));
            if (!right || !check_iterable_set(lookaheads.get())) return false;
            Ref prods = productions_of(g, head.get());
            if (!prods) return false;
            // FIRST(β a) for every lookahead a, in order, concatenated. It does not depend on
            // the production, so a grammar that runs no host code computes it once per visit.
            bool pure = build && build->pure(g);
            // Held: the symbols' own __eq__ may empty the sets they came from.
            std::vector<Ref> seq;
            auto collect = [&]() {
                seq.clear();
                return for_each(lookaheads.get(), [&](PyObject* a) {
                    Ref first = first_of_rest(g, right.get(), a, build);
                    if (!first) return false;
                    return for_each(first.get(), [&](PyObject* sym) {
                        if (!check_instance(sym, types::Symbol.type)) return false;
                        seq.push_back(Ref::borrow(sym));
                        return true;
                    });
                });
            };
            // A visit repeats its last one, and so changes nothing, when the item and the
            // holders of all its productions' cores are the ones it left behind.
            std::vector<Ref>* last = nullptr;
            if (pure) {
                auto [entry, fresh] = seen.try_emplace(it);
                if (!fresh) {
                    bool same = true;
                    size_t i = 0;
                    bool ok2 = for_each(prods.get(), [&](PyObject* p) {
                        if (!check_instance(p, grammar::Production.type)) return false;
                        Ref core = fresh_core(head.get(), p, build);
                        if (!core) return false;
                        PyObject* holder = PyDict_GetItemWithError(holders.get(), core.get());
                        if (!holder && PyErr_Occurred()) return false;
                        if (i >= entry->second.second.size() || entry->second.second[i].get() != holder) same = false;
                        ++i;
                        return true;
                    });
                    if (!ok2) return false;
                    if (same && i == entry->second.second.size()) return true;
                } else {
                    entry->second.first = Ref::borrow(it);
                }
                last = &entry->second.second;
            }
            if (pure && !collect()) return false;
            bool visited = for_each(prods.get(), [&](PyObject* p) {
                if (!check_instance(p, grammar::Production.type)) return false;
                if (!pure && !collect()) return false;
                Ref core = fresh_core(head.get(), p, build);
                if (!core) return false;
                PyObject* holder = nullptr;
                if (PyDict_GetItemRef(holders.get(), core.get(), &holder) < 0) return false;
                Ref holder_ref = Ref::steal(holder);
                // Held: probing it runs the symbols' __eq__, which may give the holder a new set.
                Ref held;
                if (holder) {
                    // Nothing changes when the holder has every symbol already.
                    held = Ref::borrow(lookahead_of(holder));
                    if (!check_iterable_set(held.get())) return false;
                    bool missing = false;
                    for (const Ref& sym : seq) {
                        int has = PySet_Contains(held.get(), sym.get());
                        if (has < 0) return false;
                        if (!has) {
                            missing = true;
                            break;
                        }
                    }
                    if (!missing) return true;
                }
                Ref grown = Ref::steal(PySet_New(held.get()));
                if (!grown) return false;
                bool added = false;
                for (const Ref& sym : seq) {
                    int has = PySet_Contains(grown.get(), sym.get());
                    if (has < 0) return false;
                    if (!has) {
                        if (PySet_Add(grown.get(), sym.get()) < 0) return false;
                        added = changed = true;
                    }
                }
                if (holder && !added) return true;
                Ref fresh = fresh_item(Method::LALR, head.get(), p, grown.get());
                if (!fresh) return false;
                if (holder && PySet_Discard(closure, holder) < 0) return false;
                if (PySet_Add(closure, fresh.get()) < 0) return false;
                if (PyDict_SetItem(holders.get(), core.get(), fresh.get()) < 0) return false;
                changed = true;
                return true;
            });
            if (!visited || !last) return visited;
            last->clear();
            return for_each(prods.get(), [&](PyObject* p) {
                Ref core = fresh_core(head.get(), p, build);
                if (!core) return false;
                PyObject* holder = PyDict_GetItemWithError(holders.get(), core.get());
                if (!holder && PyErr_Occurred()) return false;
                last->push_back(Ref::borrow(holder));
                return true;
            });
        });
        if (!ok) return false;
    }
    return true;
}

Ref identity(PyObject* g, Build* b) {
    if (!b || b->g != g || !b->cache_id) return grammar_id(g);
    if (!b->id) b->id = grammar_id(g);
    return Ref::borrow(b->id.get());
}

Ref closure_impl(Method m, PyObject* items_arg, PyObject* g, Build* b = nullptr) {
    Ref hold_items = Ref::borrow(items_arg);  // often a state's field, which host code may replace
    PyObject* items = hold_items.get();
    Ref id = identity(g, b);
    if (!id) return {};
    Ref frozen = Ref::steal(PyFrozenSet_New(items));
    if (!frozen) return {};
    Ref key = pair(id.get(), frozen.get());
    if (!key) return {};
    Ref cache = cache_dict(m);
    if (!cache) return {};
    Ref hit;
    int found = cache_lookup(cache.get(), key.get(), hit);
    if (found < 0) return {};
    if (found) return hit;
    Ref closure = Ref::steal(PySet_New(items));
    if (!closure) return {};
    if (b && b->g != g) b = nullptr;
    bool ok = m == Method::LALR ? close_lalr(closure.get(), items, g, b)
                                : close_worklist(m, closure.get(), items, g, b);
    if (!ok) return {};
    if (PyObject_SetItem(cache.get(), key.get(), closure.get()) < 0) return {};
    return closure;
}

}  // namespace

PyObject* _closure_lr0(PyObject* items, GrammarObject* g) {
    return closure_impl(Method::LR0, items, reinterpret_cast<PyObject*>(g)).release();
}
PyObject* _closure_lr1(PyObject* items, GrammarObject* g) {
    return closure_impl(Method::LR1, items, reinterpret_cast<PyObject*>(g)).release();
}
PyObject* _closure_lalr(PyObject* items, GrammarObject* g) {
    return closure_impl(Method::LALR, items, reinterpret_cast<PyObject*>(g)).release();
}

namespace {

// ---------------------------------------------------------------- GOTO

// The closure of {the item advanced over its first right symbol}, memoised per build.
Ref advanced_closure(Method m, PyObject* it, PyObject* g, Build* b) {
    if (b && b->g == g) {
        auto found = b->advanced.find(it);
        if (found != b->advanced.end()) return Ref::borrow(found->second.second.get());
    }
    Ref advanced = advanced_item(m, it);
    if (!advanced) return {};
    Ref one = Ref::steal(PySet_New(nullptr));
    if (!one || PySet_Add(one.get(), advanced.get()) < 0) return {};
    Ref closure = closure_impl(m, one.get(), g, b);
    if (closure && b && b->g == g) b->advanced.emplace(it, std::pair{Ref::borrow(it), closure});
    return closure;
}

// GOTO of `items` on the items whose right side starts with x; `moving` lists them in the
// order of `items`.
Ref goto_of(Method m, const std::vector<PyObject*>& moving, PyObject* g, Build* b) {
    Ref result = Ref::steal(PySet_New(nullptr));
    if (!result) return {};
    for (PyObject* it : moving) {
        Ref closure = advanced_closure(m, it, g, b);
        if (!closure) return {};
        if (closure.get() != Py_None && set_update(result.get(), closure.get()) < 0) return {};
    }
    return result;
}

Ref goto_impl(Method m, PyObject* items, PyObject* x_arg, PyObject* g, Build* b = nullptr) {
    PyTypeObject* cls = item_class(m);
    std::vector<PyObject*> moving;
    Ref hold = Ref::steal(PySequence_List(items));  // keeps the items alive while they are used
    if (!hold) return {};
    Ref x = Ref::borrow(x_arg);  // often read from an item, which the comparisons may change
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(hold.get()); ++i) {
        PyObject* it = PyList_GET_ITEM(hold.get(), i);
        if (!check_instance(it, cls)) return {};
        PyObject* right = item_of(it)->_right;
        if (!check_list_len(right)) return {};
        if (PyList_GET_SIZE(right) == 0) continue;
        Ref first = Ref::borrow(PyList_GET_ITEM(right, 0));
        int eq = PyObject_RichCompareBool(first.get(), x.get(), Py_EQ);
        if (eq < 0) return {};
        if (eq) moving.push_back(it);
    }
    return goto_of(m, moving, g, b);
}

// The items of a state grouped by the symbol after their dot, in the state's item order: a
// dict from symbol to a list of items (symbols compare by value, as GOTO's test does).
Ref moves_of(Method m, PyObject* items) {
    PyTypeObject* cls = item_class(m);
    Ref groups = Ref::steal(PyDict_New());
    if (!groups) return {};
    bool ok = for_each(items, [&](PyObject* it) {
        if (!check_instance(it, cls)) return false;
        PyObject* right = item_of(it)->_right;
        if (!check_list_len(right)) return false;
        if (PyList_GET_SIZE(right) == 0) return true;
        Ref x = Ref::borrow(PyList_GET_ITEM(right, 0));  // hashing it may change the item
        PyObject* group = PyDict_GetItemWithError(groups.get(), x.get());
        if (!group) {
            if (PyErr_Occurred()) return false;
            Ref fresh = Ref::steal(PyList_New(0));
            if (!fresh || PyDict_SetItem(groups.get(), x.get(), fresh.get()) < 0) return false;
            group = fresh.get();
        }
        return PyList_Append(group, it) == 0;
    });
    return ok ? std::move(groups) : Ref();
}

// GOTO on x from the groups of moves_of: an empty set when no item moves on x.
Ref goto_grouped(Method m, PyObject* groups, PyObject* x, PyObject* g, Build* b) {
    PyObject* group = PyDict_GetItemWithError(groups, x);
    if (!group) return Ref::steal(PyErr_Occurred() ? nullptr : PySet_New(nullptr));
    std::vector<PyObject*> moving(size_t(PyList_GET_SIZE(group)));
    for (size_t i = 0; i < moving.size(); ++i) moving[i] = PyList_GET_ITEM(group, Py_ssize_t(i));
    return goto_of(m, moving, g, b);
}

// ---------------------------------------------------------------- kernel items

Ref kernel_impl(Method m, PyObject* state, PyObject* g, Build* b = nullptr) {
    // A memoised kernel is rebuilt by the same adds in the same order, so that it iterates
    // exactly as a set made afresh (a copy of a set may iterate in another order).
    auto rebuild = [](PyObject* order) -> Ref {
        Ref set = Ref::steal(PySet_New(nullptr));
        if (!set) return {};
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(order); ++i)
            if (PySet_Add(set.get(), PyList_GET_ITEM(order, i)) < 0) return {};
        return set;
    };
    if (b && b->g == g) {
        auto found = b->kernels.find(state);
        if (found != b->kernels.end()) return rebuild(found->second.second.get());
    }
    Ref order = Ref::steal(PyList_New(0));
    if (!order) return {};
    PyTypeObject* cls = item_class(m);
    PyObject* items = state_of(state)->_items;
    if (!check_iterable_set(items)) return {};
    bool ok = for_each(items, [&](PyObject* it) {
        if (!check_instance(it, cls)) return false;
        ItemObject* item = item_of(it);
        if (!check_list_len(item->_left)) return false;
        if (PyList_GET_SIZE(item->_left) != 0) return PyList_Append(order.get(), it) == 0;
        // Held: hashing the head runs host code, which may replace either.
        Ref non_terminals = Ref::borrow(as_grammar(g)->_non_terminals), head = Ref::borrow(item->_head);
        int nt = contains(non_terminals.get(), head.get());
        if (nt < 0) return false;
        return nt ? true : PyList_Append(order.get(), it) == 0;
    });
    if (!ok) return {};
    if (b && b->g == g) b->kernels.emplace(state, std::pair{Ref::borrow(state), order});
    return rebuild(order.get());
}

// ---------------------------------------------------------------- canonical collections

// [S' -> . S] for the augmented grammar `ag` of `g` (with lookahead E for LR(1)).
Ref start_item(Method m, PyObject* ag, PyObject* g) {
    Ref left = Ref::steal(PyList_New(0));
    Ref right = Ref::steal(PyList_New(0));
    if (!left || !right || PyList_Append(right.get(), as_grammar(g)->_start_symbol) < 0) return {};
    // Held: making the item runs host code (the head's __format__).
    Ref head = Ref::borrow(as_grammar(ag)->_start_symbol);
    Ref end = m == Method::LR1 ? Ref::borrow(as_grammar(g)->_end_symbol) : Ref();
    return new_item(m, head.get(), left.release(), right.release(), end.get());
}

Ref canonical_impl(Method m, PyObject* g, Build* b) {
    Ref ag = Ref::steal(grammar::augment_grammar(as_grammar(g)));
    if (!ag) return {};
    Ref start = start_item(m, ag.get(), g);
    if (!start) return {};
    Ref one = Ref::steal(PySet_New(nullptr));
    if (!one || PySet_Add(one.get(), start.get()) < 0) return {};
    Ref closure = closure_impl(m, one.get(), ag.get());
    if (!closure) return {};
    Ref i0 = new_state(m, closure.get(), 0);
    if (!i0) return {};
    Ref states = Ref::steal(PySet_New(nullptr));
    Ref stack = Ref::steal(PyList_New(0));
    if (!states || !stack || PySet_Add(states.get(), i0.get()) < 0 || PyList_Append(stack.get(), i0.get()) < 0)
        return {};
    Ref end = Ref::borrow(as_grammar(ag.get())->_end_symbol);  // held across the host code below
    PyObject* symbols = as_grammar(g)->_symbols;
    if (!check_iterable_set(symbols)) return {};
    Ref symbol_list = Ref::steal(PySequence_List(symbols));
    if (!symbol_list) return {};
    while (Py_ssize_t n = PyList_GET_SIZE(stack.get())) {
        Ref state = Ref::borrow(PyList_GET_ITEM(stack.get(), n - 1));
        if (PyList_SetSlice(stack.get(), n - 1, n, nullptr) < 0) return {};
        Ref groups = moves_of(m, state_of(state.get())->_items);
        if (!groups) return {};
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(symbol_list.get()); ++i) {
            PyObject* x = PyList_GET_ITEM(symbol_list.get(), i);
            int is_end = PyObject_RichCompareBool(x, end.get(), Py_EQ);
            if (is_end < 0) return {};
            if (is_end) continue;
            Ref j = goto_grouped(m, groups.get(), x, g, b);
            if (!j) return {};
            if (PySet_GET_SIZE(j.get()) == 0) continue;
            Ref next = new_state(m, j.get(), int32_t(PySet_GET_SIZE(states.get())));
            if (!next) return {};
            int has = PySet_Contains(states.get(), next.get());
            if (has < 0) return {};
            if (!has && (PySet_Add(states.get(), next.get()) < 0 || PyList_Append(stack.get(), next.get()) < 0))
                return {};
        }
    }
    return states;
}

}  // namespace

PyObject* _goto_lr0(PyObject* items, types::SymbolObject* x, GrammarObject* g) {
    return goto_impl(Method::LR0, items, reinterpret_cast<PyObject*>(x), reinterpret_cast<PyObject*>(g)).release();
}
PyObject* _goto_lr1(PyObject* items, types::SymbolObject* x, GrammarObject* g) {
    return goto_impl(Method::LR1, items, reinterpret_cast<PyObject*>(x), reinterpret_cast<PyObject*>(g)).release();
}
PyObject* _goto_lalr(PyObject* items, types::SymbolObject* x, GrammarObject* g) {
    return goto_impl(Method::LALR, items, reinterpret_cast<PyObject*>(x), reinterpret_cast<PyObject*>(g)).release();
}
PyObject* _get_kernel_items_lr0(LR0StateObject* state, GrammarObject* g) {
    return kernel_impl(Method::LR0, reinterpret_cast<PyObject*>(state), reinterpret_cast<PyObject*>(g)).release();
}
PyObject* _get_kernel_items_lr1(LR1StateObject* state, GrammarObject* g) {
    return kernel_impl(Method::LR1, reinterpret_cast<PyObject*>(state), reinterpret_cast<PyObject*>(g)).release();
}
PyObject* _get_kernel_items_lalr(LALRStateObject* state, GrammarObject* g) {
    return kernel_impl(Method::LALR, reinterpret_cast<PyObject*>(state), reinterpret_cast<PyObject*>(g)).release();
}
PyObject* _get_canonical_lr0_states(GrammarObject* g) {
    Build b(reinterpret_cast<PyObject*>(g));
    return canonical_impl(Method::LR0, reinterpret_cast<PyObject*>(g), &b).release();
}
PyObject* _get_canonical_lr1_states(GrammarObject* g) {
    Build b(reinterpret_cast<PyObject*>(g));
    return canonical_impl(Method::LR1, reinterpret_cast<PyObject*>(g), &b).release();
}

// ---------------------------------------------------------------- LALR propagation

namespace {

// The LR(0) item with the core of `it`, made afresh.
Ref core_item(PyObject* it) {
    ItemObject* item = item_of(it);
    if (!check_list_len(item->_left) || !check_list_len(item->_right)) return {};
    Ref left = slice_list(item->_left, 0);
    Ref right = slice_list(item->_right, 0);
    if (!left || !right) return {};
    Ref head = Ref::borrow(item->_head);  // held: making the item runs host code
    return new_item(Method::LR0, head.get(), left.release(), right.release(), nullptr);
}

// The LR(0) item with the core of `it`, shared within a build (items are values).
Ref core_item(PyObject* it, Build* b) {
    ItemObject* item = item_of(it);
    if (!check_list_len(item->_left) || !check_list_len(item->_right)) return {};
    std::vector<PyObject*> key;
    std::vector<Ref> held;  // the key's objects: making the core runs host code, which may drop them
    if (b) {
        key.reserve(size_t(2 + PyList_GET_SIZE(item->_left) + PyList_GET_SIZE(item->_right)));
        key.push_back(item->_head);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(item->_left); ++i) key.push_back(PyList_GET_ITEM(item->_left, i));
        key.push_back(nullptr);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(item->_right); ++i) key.push_back(PyList_GET_ITEM(item->_right, i));
        auto found = b->core_items.find(key);
        if (found != b->core_items.end()) return Ref::borrow(found->second.get());
        held.reserve(key.size());
        for (PyObject* o : key)
            if (o) held.push_back(Ref::borrow(o));
    }
    Ref core = core_item(it);
    if (core && b) {
        for (Ref& o : held) b->keep.push_back(std::move(o));
        b->core_items.emplace(std::move(key), core);
    }
    return core;
}

PyObject* as_g(GrammarObject* g) { return reinterpret_cast<PyObject*>(g); }

Ref edges_impl(PyObject* g, Build* b) {
    Ref collection = canonical_impl(Method::LR0, g, b);
    if (!collection) return {};
    Ref edges = Ref::steal(PyDict_New());
    if (!edges) return {};
    bool ok = for_each(collection.get(), [&](PyObject* s) {
        Ref kernel = kernel_impl(Method::LR0, s, g, b);
        if (!kernel) return false;
        Ref k = new_state(Method::LR0, kernel.get(), state_of(s)->_index);
        Ref inner = Ref::steal(PyDict_New());
        return k && inner && PyDict_SetItem(edges.get(), k.get(), inner.get()) == 0;
    });
    if (!ok) return {};
    ok = for_each(edges.get(), [&](PyObject* k) {
        Ref inner = subscript(edges.get(), k);
        if (!inner) return false;
        Ref c = closure_impl(Method::LR0, state_of(k)->_items, g, b);
        if (!c) return false;
        Ref groups = moves_of(Method::LR0, c.get());
        if (!groups) return false;
        // symbol object -> (the symbol, T): one GOTO per symbol
        std::unordered_map<PyObject*, std::pair<Ref, Ref>> targets;
        return for_each(c.get(), [&](PyObject* it) {
            if (!check_instance(it, dorsely::LR0Item.type)) return false;
            PyObject* right = item_of(it)->_right;
            if (!check_list_len(right)) return false;
            if (PyList_GET_SIZE(right) == 0) return true;
            Ref x = Ref::borrow(PyList_GET_ITEM(right, 0));  // hashing the key may change the item
            Ref key = pair(it, x.get());
            if (!key) return false;
            int has = PyDict_Contains(inner.get(), key.get());
            if (has) return has > 0;
            auto& [symbol, t] = targets[x.get()];
            if (!t) {
                symbol = x;
                Ref j = goto_grouped(Method::LR0, groups.get(), x.get(), g, b);
                if (!j) return false;
                t = new_state(Method::LR0, j.get(), 0);
                if (!t) return false;
            }
            Ref adv = advanced_item(Method::LR0, it);
            if (!adv) return false;
            Ref value = pair(t.get(), adv.get());
            return value && PyDict_SetItem(inner.get(), key.get(), value.get()) == 0;
        });
    });
    if (!ok) return {};
    Ref keys = Ref::steal(PyDict_Keys(edges.get()));
    if (!keys) return {};
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
        PyObject* k = PyList_GET_ITEM(keys.get(), i);
        Ref inner = subscript(edges.get(), k);
        if (!inner) return {};
        if (PyObject_Length(inner.get()) == 0 && PyDict_DelItem(edges.get(), k) < 0) return {};
    }
    return pair(edges.get(), collection.get());
}

}  // namespace

PyObject* _build_lookaheads_propagation_edges(GrammarObject* gobj) {
    Build b(as_g(gobj));
    return edges_impl(as_g(gobj), &b).release();
}

namespace {

// The LALR kernel of a collection state: its kernel items as LALR items with the lookaheads
// that `lookaheads(kernel item)` gives.
template <typename Lookaheads>
Ref lalr_kernel(PyObject* s, PyObject* g, Build* b, Lookaheads&& lookaheads) {
    Ref kernel = kernel_impl(Method::LR0, s, g, b);
    if (!kernel) return {};
    Ref result = Ref::steal(PySet_New(nullptr));
    if (!result) return {};
    bool ok = for_each(kernel.get(), [&](PyObject* k) {
        ItemObject* item = item_of(k);
        Ref set = lookaheads(k);
        // The fields are read after that host code, and the head held across the next.
        if (!set || !check_list_len(item->_left) || !check_list_len(item->_right)) return false;
        Ref left = slice_list(item->_left, 0);
        Ref right = slice_list(item->_right, 0);
        if (!left || !right) return false;
        Ref head = Ref::borrow(item->_head);
        Ref lalr = new_item(Method::LALR, head.get(), left.release(), right.release(), set.get());
        return lalr && PySet_Add(result.get(), lalr.get()) == 0;
    });
    return ok ? std::move(result) : Ref();
}

}  // namespace

namespace {

Ref lalr_states_impl(PyObject* g, bool collect, Build* b) {
    GrammarObject* gobj = as_grammar(g);
    Ref propagated = Ref::steal(PyDict_New());
    Ref finals = Ref::steal(PyDict_New());
    Ref lalr_states = Ref::steal(PySet_New(nullptr));
    if (!propagated || !finals || !lalr_states) return {};
    Ref built = edges_impl(g, b);
    if (!built) return {};
    PyObject* edges = PyTuple_GET_ITEM(built.get(), 0);
    PyObject* collection = PyTuple_GET_ITEM(built.get(), 1);

    // `k`'s head is a non-terminal of g: 1, 0, or -1 with an exception set. Both are held
    // while hashing the head runs host code.
    auto head_is_nonterminal = [&](PyObject* k) {
        Ref non_terminals = Ref::borrow(gobj->_non_terminals), head = Ref::borrow(item_of(k)->_head);
        return contains(non_terminals.get(), head.get());
    };
    // Seed lookaheads: empty, but {E} for the augmented start item.
    Ref end = Ref::borrow(gobj->_end_symbol);
    auto seed_lookaheads = [&](PyObject* k) -> Ref {
        int nt = head_is_nonterminal(k);
        if (nt < 0 || !check_list_len(item_of(k)->_left)) return {};
        Ref set = Ref::steal(PySet_New(nullptr));
        if (set && !nt && PyList_GET_SIZE(item_of(k)->_left) == 0 && PySet_Add(set.get(), end.get()) < 0) return {};
        return set;
    };
    // The LALR closure of a kernel, walked in the order of the LALRState that holds it (a copy
    // of the closure), merged into P: copied at the seed, added to afterwards.
    // States whose lookahead sets grew since their closure (resp. their propagation edges)
    // were last taken: the others would only repeat what they did, so they are passed over.
    std::unordered_set<PyObject*> dirty_closure, dirty_edges;
    // A closure depends on the kernel's lookaheads only: the start item and the items with a
    // non-empty left side.
    auto grew = [&](PyObject* s, PyObject* core) {
        dirty_edges.insert(s);
        if (!check_list_len(item_of(core)->_left)) return false;
        int kernel = PyList_GET_SIZE(item_of(core)->_left) != 0;
        if (!kernel) {
            kernel = head_is_nonterminal(core);
            if (kernel < 0) return false;
            kernel = !kernel;
        }
        if (kernel) dirty_closure.insert(s);
        return true;
    };
    auto store_closure = [&](PyObject* s, PyObject* kernel, bool seed, bool& changed) {
        Ref closure = closure_impl(Method::LALR, kernel, g, b);
        if (!closure) return false;
        Ref items = Ref::steal(PySet_New(closure.get()));
        if (!items) return false;
        return for_each(items.get(), [&](PyObject* i) {
            if (!check_instance(i, fennock::LALRItem.type)) return false;
            Ref core = core_item(i, b);
            if (!core) return false;
            Ref key = pair(s, core.get());
            if (!key) return false;
            Ref la_ref = Ref::borrow(lookahead_of(i));  // held: the probes below run host code
            PyObject* la = la_ref.get();
            if (!check_iterable_set(la)) return false;
            if (seed) {
                Ref copy = Ref::steal(PySet_New(la));
                return copy && PyDict_SetItem(propagated.get(), key.get(), copy.get()) == 0;
            }
            PyObject* have = nullptr;
            if (PyDict_GetItemRef(propagated.get(), key.get(), &have) < 0) return false;
            Ref have_ref = Ref::steal(have);
            if (!have) {
                have_ref = Ref::steal(PySet_New(nullptr));
                if (!have_ref || PyDict_SetItem(propagated.get(), key.get(), have_ref.get()) < 0) return false;
            }
            return for_each(la, [&](PyObject* a) {
                int has = PySet_Contains(have_ref.get(), a);
                if (has) return has > 0;
                changed = true;
                return grew(s, core.get()) && PySet_Add(have_ref.get(), a) == 0;
            });
        });
    };
    bool unused = false;
    bool ok = for_each(collection, [&](PyObject* s) {
        Ref kernel = lalr_kernel(s, g, b, seed_lookaheads);
        return kernel && store_closure(s, kernel.get(), true, unused);
    });
    if (!ok) return {};

    auto lookup = [&](PyObject* s, PyObject* core) -> Ref {
        Ref key = pair(s, core);
        Ref set = key ? subscript(propagated.get(), key.get()) : Ref();
        return set && check_exact(set.get(), &PySet_Type) ? set : Ref();
    };
    // The collection state that a kernel (or GOTO target) state stands for: the LR(0) closure
    // of its items with its index. The same for every pass, so made once.
    std::unordered_map<PyObject*, Ref> closed;
    auto closed_state = [&](PyObject* k) -> PyObject* {
        Ref& s = closed[k];
        if (!s) {
            Ref c = closure_impl(Method::LR0, state_of(k)->_items, g, b);
            if (!c) return {};
            s = new_state(Method::LR0, c.get(), state_of(k)->_index);
        }
        return s.get();
    };
    // The collection's own object for a state equal to it.
    Ref by_state = Ref::steal(PyDict_New());
    if (!by_state) return {};
    ok = for_each(collection, [&](PyObject* s) {
        dirty_closure.insert(s);
        dirty_edges.insert(s);
        return PyDict_SetItem(by_state.get(), s, s) == 0;
    });
    if (!ok) return {};
    auto member = [&](PyObject* s) -> PyObject* {
        PyObject* m = PyDict_GetItemWithError(by_state.get(), s);
        if (!m && !PyErr_Occurred()) frame::raise_key_error(s);
        return m;
    };
    for (bool changed = true; changed;) {
        changed = false;
        ok = for_each(collection, [&](PyObject* s) {
            if (!dirty_closure.erase(s)) return true;
            Ref kernel = lalr_kernel(s, g, b, [&](PyObject* k) { return lookup(s, k); });
            return kernel && store_closure(s, kernel.get(), false, changed);
        });
        if (!ok) return {};
        ok = for_each(edges, [&](PyObject* k) {
            Ref inner = subscript(edges, k);
            if (!inner || !check_exact(inner.get(), &PyDict_Type)) return false;
            PyObject* s = closed_state(k);
            if (!s) return false;
            PyObject* source = member(s);
            if (!source) return false;
            if (!dirty_edges.erase(source)) return true;
            Py_ssize_t pos = 0;
            PyObject *key, *value;
            while (PyDict_Next(inner.get(), &pos, &key, &value)) {
                Ref key_ref = Ref::borrow(key), value_ref = Ref::borrow(value);
                PyObject* item = PyTuple_GET_ITEM(key, 0);
                PyObject* x = PyTuple_GET_ITEM(key, 1);
                PyObject* t = PyTuple_GET_ITEM(value, 0);
                PyObject* advanced = PyTuple_GET_ITEM(value, 1);
                Ref p = lookup(s, item);
                if (!p) return false;
                if (PySet_GET_SIZE(p.get()) == 0) continue;
                PyObject* n = closed_state(t);
                if (!n) return false;
                PyObject* target_state = member(n);
                if (!target_state) return false;
                Ref target = lookup(n, advanced);
                if (!target) return false;
                Ref fset;
                if (collect) {
                    Ref fkey = Ref::steal(PyTuple_Pack(5, state_of(s)->_id, item, x, state_of(n)->_id, advanced));
                    if (!fkey) return false;
                    PyObject* found = nullptr;
                    if (PyDict_GetItemRef(finals.get(), fkey.get(), &found) < 0) return false;
                    fset = Ref::steal(found);
                    if (!found) {
                        fset = Ref::steal(PySet_New(nullptr));
                        if (!fset || PyDict_SetItem(finals.get(), fkey.get(), fset.get()) < 0) return false;
                    }
                    if (set_update(fset.get(), p.get()) < 0) return false;
                }
                bool ok2 = for_each(p.get(), [&](PyObject* a) {
                    int has = PySet_Contains(target.get(), a);
                    if (has) return has > 0;
                    changed = true;
                    return grew(target_state, advanced) && PySet_Add(target.get(), a) == 0;
                });
                if (!ok2) return false;
            }
            return true;
        });
        if (!ok) return {};
    }

    ok = for_each(collection, [&](PyObject* s) {
        Ref items = Ref::steal(PySet_New(nullptr));
        if (!items) return false;
        bool ok2 = for_each(state_of(s)->_items, [&](PyObject* i) {
            Ref p = lookup(s, i);
            if (!p) return false;
            ItemObject* item = item_of(i);
            if (!check_list_len(item->_left) || !check_list_len(item->_right)) return false;
            Ref left = slice_list(item->_left, 0);
            Ref right = slice_list(item->_right, 0);
            if (!left || !right) return false;
            Ref head = Ref::borrow(item->_head);  // held: making the item runs host code
            Ref lalr = new_item(Method::LALR, head.get(), left.release(), right.release(), p.get());
            return lalr && PySet_Add(items.get(), lalr.get()) == 0;
        });
        if (!ok2) return false;
        Ref state = new_state(Method::LALR, items.get(), state_of(s)->_index);
        return state && PySet_Add(lalr_states.get(), state.get()) == 0;
    });
    if (!ok) return {};
    return Ref::steal(PyTuple_Pack(3, lalr_states.get(), propagated.get(), finals.get()));
}

}  // namespace

PyObject* _get_canonical_lalr_states(GrammarObject* gobj, OptionalLalrArgs* optional) {
    Build b(as_g(gobj));
    bool collect = optional && optional->count >= 1 && optional->collect_final_lookaheads;
    return lalr_states_impl(as_g(gobj), collect, &b).release();
}

// ---------------------------------------------------------------- conflict exceptions

namespace {

using frame::Field;
using frame::Kind;

// Which state class a family's exceptions carry.
PyTypeObject* const* family_state(Method m) {
    switch (m) {
        case Method::LR0: return &dorsely::LR0State.type;
        case Method::LR1: return &corvask::LR1State.type;
        default: return &fennock::LALRState.type;
    }
}

const Field kBaseConflictFields[] = {
    {"_symbol", Kind::Class, offsetof(ConflictObject, _symbol), &types::Symbol.type},
    {"_production", Kind::Class, offsetof(ConflictObject, _production), &grammar::Production.type},
};

template <Method M>
const Field kFamilyFields[] = {
    {"_state", Kind::Class, offsetof(FamilyConflictObject, _state), family_state(M)},
    {"_next", Kind::Class, offsetof(FamilyConflictObject, _next), family_state(M)},
};

template <Method M>
const Field kReduceReduceFields[] = {
    {"_old", Kind::Class, offsetof(ReduceReduceConflictObject, _old), &grammar::Production.type},
    {"_new", Kind::Class, offsetof(ReduceReduceConflictObject, _new), &grammar::Production.type},
};

FamilyConflictObject* family(PyObject* o) { return reinterpret_cast<FamilyConflictObject*>(o); }
ReduceReduceConflictObject* rr(PyObject* o) { return reinterpret_cast<ReduceReduceConflictObject*>(o); }

template <Method M>
bool check_state(PyObject* v, const char* name) {
    return frame::check_typed_arg(v, *family_state(M), name, false);
}

// The family initializer: (state, symbol).
template <Method M>
int family_init(PyObject* self, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {"state", "symbol"}, 2};
    PyObject* a[2];
    if (!frame::parse(params, args, kwds, a)) return -1;
    if (!check_state<M>(a[0], "state") || !frame::check_typed_arg(a[1], types::Symbol.type, "symbol", false))
        return -1;
    frame::assign(family(self)->_state, a[0]);
    frame::assign(family(self)->base._symbol, a[1]);
    return 0;
}

PyTypeObject* shift_reduce_class(Method m);
PyTypeObject* reduce_reduce_class(Method m);

// Shift/reduce (state, symbol, next_state, production) and reduce/reduce (state, symbol, old, new_).
template <Method M, bool ShiftReduce>
int conflict_init(PyObject* self, PyObject* args, PyObject* kwds) {
    static const frame::Params sr{"__init__", {"state", "symbol", "next_state", "production"}, 4};
    static const frame::Params rr_params{"__init__", {"state", "symbol", "old", "new_"}, 4};
    const frame::Params& params = ShiftReduce ? sr : rr_params;
    PyObject* a[4];
    if (!frame::parse(params, args, kwds, a)) return -1;
    if (!check_state<M>(a[0], "state") || !frame::check_typed_arg(a[1], types::Symbol.type, "symbol", false))
        return -1;
    if (ShiftReduce) {
        if (!check_state<M>(a[2], "next_state") ||
            !frame::check_typed_arg(a[3], grammar::Production.type, "production", false))
            return -1;
    } else if (!frame::check_typed_arg(a[2], grammar::Production.type, "old", false) ||
               !frame::check_typed_arg(a[3], grammar::Production.type, "new_", false)) {
        return -1;
    }
    // super().__init__(state, symbol): a host subclass may put its own initializer between
    // this class and the family's.
    PyTypeObject* own = ShiftReduce ? shift_reduce_class(M) : reduce_reduce_class(M);
    if (!frame::init_super(own, self, a, 2)) return -1;
    if (ShiftReduce) {
        frame::assign(family(self)->_next, a[2]);
        frame::assign(family(self)->base._production, a[3]);
    } else {
        frame::assign(rr(self)->_new, a[3]);
        frame::assign(rr(self)->_old, a[2]);
    }
    return 0;
}

PyObject* get_state(PyObject* o, void*) { return frame::new_ref(family(o)->_state); }
PyObject* get_symbol(PyObject* o, void*) { return frame::new_ref(family(o)->base._symbol); }
PyObject* get_next(PyObject* o, void*) { return frame::new_ref(family(o)->_next); }
PyObject* get_production(PyObject* o, void*) { return frame::new_ref(family(o)->base._production); }
PyObject* get_old(PyObject* o, void*) { return frame::new_ref(rr(o)->_old); }
PyObject* get_new(PyObject* o, void*) { return frame::new_ref(rr(o)->_new); }

PyGetSetDef family_getset[] = {{"state", get_state, nullptr, nullptr, nullptr},
                               {"symbol", get_symbol, nullptr, nullptr, nullptr},
                               {nullptr, nullptr, nullptr, nullptr, nullptr}};
PyGetSetDef shift_reduce_getset[] = {{"next_state", get_next, nullptr, nullptr, nullptr},
                                     {"production", get_production, nullptr, nullptr, nullptr},
                                     {nullptr, nullptr, nullptr, nullptr, nullptr}};
PyGetSetDef reduce_reduce_getset[] = {{"old", get_old, nullptr, nullptr, nullptr},
                                      {"new_", get_new, nullptr, nullptr, nullptr},
                                      {nullptr, nullptr, nullptr, nullptr, nullptr}};

frame::Class ParserBuildingConflictClass{
    .name = "ParserBuildingConflictException",
    .size = sizeof(ConflictObject),
    .fields = kBaseConflictFields,
    .foreign_base = &PyExc_Exception,
    .binding = &ParserBuildingConflictException,
};

#define FAMILY_CLASS(Var, Name, M)                                                                       \
    frame::Class Var{.name = Name, .size = sizeof(FamilyConflictObject), .fields = kFamilyFields<M>,   \
                     .base = &ParserBuildingConflictClass, .getset = family_getset, .init = family_init<M>}
#define CONFLICT_CLASS(Var, Name, M, Base, SR)                                                            \
    frame::Class Var{.name = Name,                                                                        \
                     .size = SR ? sizeof(FamilyConflictObject) : sizeof(ReduceReduceConflictObject),     \
                     .fields = SR ? std::span<const Field>() : std::span<const Field>(kReduceReduceFields<M>), \
                     .base = &Base,                                                                        \
                     .getset = SR ? shift_reduce_getset : reduce_reduce_getset,                           \
                     .init = conflict_init<M, SR>}

FAMILY_CLASS(SLRFamilyClass, "SLRParserBuildingConflictException", Method::LR0);
FAMILY_CLASS(CorvaskFamilyClass, "CorvaskBuildingConflictException", Method::LR1);
FAMILY_CLASS(FennockFamilyClass, "FennockBuildingConflictException", Method::LALR);
CONFLICT_CLASS(SLRShiftReduceClass, "SLRShiftReduceConflictException", Method::LR0, SLRFamilyClass, true);
CONFLICT_CLASS(LR1ShiftReduceClass, "LR1ShiftReduceConflictException", Method::LR1, CorvaskFamilyClass, true);
CONFLICT_CLASS(LALRShiftReduceClass, "LALRShiftReduceConflictException", Method::LALR, FennockFamilyClass, true);
CONFLICT_CLASS(LALRReduceReduceClass, "LALRReduceReduceConflictException", Method::LALR, FennockFamilyClass, false);
CONFLICT_CLASS(SLRReduceReduceClass, "SLRReduceReduceConflictException", Method::LR0, SLRFamilyClass, false);
CONFLICT_CLASS(LR1ReduceReduceClass, "LR1ReduceReduceConflictException", Method::LR1, CorvaskFamilyClass, false);
#undef FAMILY_CLASS
#undef CONFLICT_CLASS

frame::Class TarnwickClass{.name = "Tarnwick", .size = sizeof(PyObject)};

PyTypeObject* shift_reduce_class(Method m) {
    switch (m) {
        case Method::LR0: return SLRShiftReduceClass.pytype();
        case Method::LR1: return LR1ShiftReduceClass.pytype();
        default: return LALRShiftReduceClass.pytype();
    }
}

PyTypeObject* reduce_reduce_class(Method m) {
    switch (m) {
        case Method::LR0: return SLRReduceReduceClass.pytype();
        case Method::LR1: return LR1ReduceReduceClass.pytype();
        default: return LALRReduceReduceClass.pytype();
    }
}

// Raises cls(state, symbol, third, fourth); always returns false.
bool raise_conflict(PyTypeObject* cls, PyObject* state, PyObject* symbol, PyObject* third, PyObject* fourth) {
    PyObject* args[] = {state, symbol, third, fourth};
    Ref e = Ref::steal(PyObject_Vectorcall(reinterpret_cast<PyObject*>(cls), args, 4, nullptr));
    if (e) PyErr_SetObject(reinterpret_cast<PyObject*>(cls), e.get());
    return false;
}

// ---------------------------------------------------------------- GOTO and ACTION tables

// The kind texts, from the outside enumeration, looked up at each build.
struct Kinds {
    Ref shift, reduce, accept;

    static bool text(PyObject* enumeration, const char* member, Ref& out) {
        Ref m = Ref::steal(PyObject_GetAttrString(enumeration, member));
        if (!m) return false;
        out = PyUnicode_CheckExact(m.get()) ? m : Ref::steal(PyObject_Format(m.get(), FRAME_STR("")));
        if (out && !PyUnicode_Check(out.get())) {
            frame::raise_expected("str", out.get());
            return false;
        }
        return bool(out);
    }
    bool load() {
        Ref e = Ref::steal(module().global(FRAME_STR("BottomUpParserAction")));
        return e && text(e.get(), "SHIFT", shift) && text(e.get(), "REDUCE", reduce) &&
               text(e.get(), "ACCEPT", accept);
    }
};

enum class EntryKind { Shift, Reduce, Other };

// The kind of an existing ACTION entry.
bool entry_kind(PyObject* entry, const Kinds& kinds, EntryKind& out) {
    out = EntryKind::Other;
    if (entry == Py_None) return true;
    if (!check_exact(entry, &PyTuple_Type)) return false;
    if (PyTuple_GET_SIZE(entry) < 2) {
        frame::raise_index_out_of_range("tuple");
        return false;
    }
    PyObject* kind = PyTuple_GET_ITEM(entry, 0);
    if (kind == Py_None) return true;
    if (!PyUnicode_Check(kind)) {
        frame::raise_expected("str", kind);
        return false;
    }
    if (PyUnicode_Compare(kind, kinds.shift.get()) == 0) out = EntryKind::Shift;
    else if (PyUnicode_Compare(kind, kinds.reduce.get()) == 0) out = EntryKind::Reduce;
    return !PyErr_Occurred();
}

struct TableBuilder {
    Method m;
    PyObject* g;
    Kinds kinds = {};
    Ref goto_table = Ref::steal(PyDict_New());
    Ref action = Ref::steal(PyDict_New());

    bool set_action(PyObject* key, PyObject* kind, PyObject* target) {
        Ref v = pair(kind, target);
        return v && PyDict_SetItem(action.get(), key, v.get()) == 0;
    }

    // A shift on `x` into `next` at `key`: a terminal keeps an earlier shift and clashes with
    // a reduce (or the accept entry); a non-terminal is written without a check.
    bool shift(PyObject* key, PyObject* state, PyObject* x, PyObject* next, bool terminal) {
        if (terminal) {
            PyObject* entry = nullptr;
            if (PyDict_GetItemRef(action.get(), key, &entry) < 0) return false;
            Ref e = Ref::steal(entry);
            if (entry) {
                EntryKind k;
                if (!entry_kind(entry, kinds, k)) return false;
                if (k == EntryKind::Shift) return true;
                PyObject* production = PyTuple_GET_ITEM(entry, 1);
                if (production == Py_None) production = accepting_production();
                if (!production) return false;
                return raise_conflict(shift_reduce_class(m), state, x, next, production);
            }
        }
        return set_action(key, kinds.shift.get(), next);
    }

    // A reduce by `p` at `key`.
    bool reduce(PyObject* key, PyObject* state, PyObject* a, PyObject* p) {
        PyObject* entry = nullptr;
        if (PyDict_GetItemRef(action.get(), key, &entry) < 0) return false;
        Ref e = Ref::steal(entry);
        if (!entry) return set_action(key, kinds.reduce.get(), p);
        EntryKind k;
        if (!entry_kind(entry, kinds, k)) return false;
        PyObject* target = PyTuple_GET_ITEM(entry, 1);
        if (k == EntryKind::Shift) return raise_conflict(shift_reduce_class(m), state, a, target, p);
        if (k == EntryKind::Other) {
            // The accept entry: the augmented start production stands for it.
            PyObject* accepting = accepting_production();
            return accepting && raise_conflict(reduce_reduce_class(m), state, a, accepting, p);
        }
        int differs = PyObject_RichCompareBool(target, p, Py_NE);
        if (differs < 0) return false;
        return differs ? raise_conflict(reduce_reduce_class(m), state, a, target, p) : true;
    }

    // The accept entry at (state, end); an entry already there is a conflict with the
    // augmented start production.
    bool accept(PyObject* state, PyObject* accepting_item) {
        Ref end_ref = Ref::borrow(as_grammar(g)->_end_symbol);  // held across the host code below
        PyObject* end = end_ref.get();
        Ref key = pair(state, end);
        if (!key) return false;
        if (!accepting) {
            ItemObject* item = item_of(accepting_item);
            if (!check_list_len(item->_left)) return false;
            Ref head = Ref::borrow(item->_head), body = Ref::borrow(item->_left);
            accepting = Ref::steal(grammar::make_production(head.get(), body.get()));
            if (!accepting) return false;
        }
        PyObject* entry = nullptr;
        if (PyDict_GetItemRef(action.get(), key.get(), &entry) < 0) return false;
        Ref e = Ref::steal(entry);
        if (entry) {
            EntryKind k;
            if (!entry_kind(entry, kinds, k)) return false;
            PyObject* target = PyTuple_GET_ITEM(entry, 1);
            if (k == EntryKind::Shift)
                return raise_conflict(shift_reduce_class(m), state, end, target, accepting.get());
            if (k == EntryKind::Reduce)
                return raise_conflict(reduce_reduce_class(m), state, end, target, accepting.get());
        }
        return set_action(key.get(), kinds.accept.get(), Py_None);
    }

    // The augmented start production, once the accepting item has been met; before that, a
    // clash with an accept entry cannot happen.
    Ref accepting = {};
    PyObject* accepting_production() {
        if (!accepting) PyErr_SetString(PyExc_RuntimeError, "accept entry without its production");
        return accepting.get();
    }
};

// (state, symbol) -> the collection's state reached, computed once per pair.
struct Moves {
    Method m;
    PyObject* g;
    Build* b;
    Ref by_state = Ref::steal(PyDict_New());  // state -> itself, to find the collection's object
    std::unordered_map<PyObject*, std::unordered_map<PyObject*, PyObject*>> memo = {};  // borrowed
    std::vector<Ref> keep = {};  // the symbols whose addresses key the rows

    bool index(PyObject* collection) {
        return for_each(collection, [&](PyObject* s) { return PyDict_SetItem(by_state.get(), s, s) == 0; });
    }
    // A borrowed reference to the target state (kept alive by by_state), or null.
    PyObject* target(PyObject* state, PyObject* items, PyObject* x) {
        auto& row = memo[state];
        auto found = row.find(x);
        if (found != row.end()) return found->second;
        Ref j = goto_impl(m, items, x, g, b);
        if (!j) return nullptr;
        Ref candidate = new_state_adopt(m, j.release(), 0);
        if (!candidate) return nullptr;
        PyObject* t = PyDict_GetItemWithError(by_state.get(), candidate.get());
        if (!t) {
            if (!PyErr_Occurred()) frame::raise_key_error(candidate.get());
            return nullptr;
        }
        keep.push_back(Ref::borrow(x));
        row[x] = t;
        return t;
    }
};

// Cyclic garbage collection is held off while tables are built: the construction makes many
// objects and no cycles, and a collection in its middle would only cost time.
struct CollectionPause {
    int was = PyGC_Disable();
    ~CollectionPause() {
        if (was) PyGC_Enable();
    }
};

template <Method M>
bool shift_reduce_of(PyObject* state, PyObject* symbol, PyObject* next, PyObject* production) {
    return raise_conflict(shift_reduce_class(M), state, symbol, next, production);
}
template <Method M>
bool reduce_reduce_of(PyObject* state, PyObject* symbol, PyObject* old, PyObject* production) {
    return raise_conflict(reduce_reduce_class(M), state, symbol, old, production);
}

// The native construction (LALR(1) or canonical LR(1)), for the package's own grammar
// classes, whose methods run no host code; it declines whatever it cannot reproduce exactly,
// and gives `out` null then.
bool native_tables(Method m, PyObject* g, const TableBuilder& tb, PyObject*& out) {
    out = nullptr;
    PyTypeObject* t = Py_TYPE(g);
    if (t != grammar::Grammar.type && t != grammar::AttributedGrammar.type) return true;
    Ref first = cache_dict(m == Method::LR1 ? Method::LR1 : Method::LR0);
    Ref second = first && m == Method::LALR ? cache_dict(Method::LALR) : Ref();
    if (!first || (m == Method::LALR && !second)) {
        PyErr_Clear();  // the step-by-step construction meets the missing name itself
        return true;
    }
    lalr::Env env{first.get(), second.get(), first.get(), tb.kinds.shift.get(), tb.kinds.reduce.get(),
                  tb.kinds.accept.get(), m == Method::LR1 ? shift_reduce_of<Method::LR1> : shift_reduce_of<Method::LALR>,
                  m == Method::LR1 ? reduce_reduce_of<Method::LR1> : reduce_reduce_of<Method::LALR>};
    lalr::Outcome o = m == Method::LR1 ? lalr::tables_lr1(g, env, out) : lalr::tables(g, env, out);
    return o != lalr::Outcome::Failed;
}

Ref tables_lr(Method m, PyObject* g) {
    CollectionPause pause;
    TableBuilder tb{m, g};
    if (!tb.goto_table || !tb.action || !tb.kinds.load()) return {};
    if (m == Method::LR1) {
        PyObject* native = nullptr;
        if (!native_tables(m, g, tb, native)) return {};
        if (native) return Ref::steal(native);
    }
    Build b(g);
    Ref collection = canonical_impl(m, g, &b);
    if (!collection) return {};
    Moves moves{m, g, &b};
    if (!moves.by_state || !moves.index(collection.get())) return {};
    GrammarObject* gobj = as_grammar(g);
    PyTypeObject* cls = item_class(m);
    bool ok = for_each(collection.get(), [&](PyObject* s) {
        Ref items = Ref::borrow(state_of(s)->_items);
        return for_each(items.get(), [&](PyObject* it) {
            if (!check_instance(it, cls)) return false;
            ItemObject* item = item_of(it);
            if (!check_list_len(item->_right) || !check_list_len(item->_left)) return false;
            if (PyList_GET_SIZE(item->_right)) {
                Ref x = Ref::borrow(PyList_GET_ITEM(item->_right, 0));  // held: GOTO runs host code
                bool terminal;
                if (!is_terminal(x.get(), terminal)) return false;
                Ref key = pair(s, x.get());
                if (!key) return false;
                PyObject* next = moves.target(s, items.get(), x.get());
                if (!next || PyDict_SetItem(tb.goto_table.get(), key.get(), next) < 0) return false;
                return tb.shift(key.get(), s, x.get(), next, terminal);
            }
            // The reduce by head -> left, both held across the host code below.
            Ref head = Ref::borrow(item->_head), body = Ref::borrow(item->_left);
            Ref non_terminals = Ref::borrow(gobj->_non_terminals);
            int nt = contains(non_terminals.get(), head.get());
            if (nt < 0) return false;
            if (!nt) return tb.accept(s, it);
            Ref lookaheads;
            if (m == Method::LR0) {
                lookaheads = grammar_follow(g, head.get());
                if (!lookaheads || !check_iterable_set(lookaheads.get())) return false;
            } else {
                lookaheads = Ref::steal(PyTuple_Pack(1, lookahead_of(it)));
                if (!lookaheads) return false;
            }
            return for_each(lookaheads.get(), [&](PyObject* a) {
                Ref key = pair(s, a);
                Ref p = Ref::steal(grammar::make_production(head.get(), body.get()));
                return key && p && tb.reduce(key.get(), s, a, p.get());
            });
        });
    });
    if (!ok) return {};
    return pair(tb.goto_table.get(), tb.action.get());
}

Ref tables_lalr(PyObject* g) {
    GrammarObject* gobj = as_grammar(g);
    CollectionPause pause;
    TableBuilder tb{Method::LALR, g};
    if (!tb.goto_table || !tb.action || !tb.kinds.load()) return {};
    PyObject* native = nullptr;
    if (!native_tables(Method::LALR, g, tb, native)) return {};
    if (native) return Ref::steal(native);
    Build b(g);
    Ref all = lalr_states_impl(g, false, &b);
    if (!all) return {};
    PyObject* lalr_states = PyTuple_GET_ITEM(all.get(), 0);
    if (!check_exact(lalr_states, &PySet_Type)) return {};
    Ref core_map = Ref::steal(PyDict_New());
    Ref lookahead_map = Ref::steal(PyDict_New());
    Ref production_map = Ref::steal(PyDict_New());
    if (!core_map || !lookahead_map || !production_map) return {};

    bool ok = for_each(lalr_states, [&](PyObject* s) {
        Ref core = Ref::steal(PySet_New(nullptr));
        if (!core) return false;
        bool ok2 = for_each(state_of(s)->_items, [&](PyObject* it) {
            if (!check_instance(it, fennock::LALRItem.type)) return false;
            Ref c = core_item(it, &b);
            if (!c || PySet_Add(core.get(), c.get()) < 0) return false;
            Ref key = pair(s, c.get());
            Ref lookaheads = Ref::borrow(lookahead_of(it));  // held: hashing the key runs host code
            if (!key || PyDict_SetItem(lookahead_map.get(), key.get(), lookaheads.get()) < 0) return false;
            ItemObject* ci = item_of(c.get());
            if (!check_list_len(ci->_right) || !check_list_len(ci->_left)) return false;
            if (PyList_GET_SIZE(ci->_right) != 0) return true;
            // The core's head and body, held across the comparisons (host code).
            Ref head = Ref::borrow(ci->_head), body = Ref::borrow(ci->_left);
            Ref non_terminals = Ref::borrow(gobj->_non_terminals);
            int nt = contains(non_terminals.get(), head.get());
            if (nt <= 0) return nt == 0;
            Ref prods = productions_of(g, head.get());
            if (!prods) return false;
            return for_each(prods.get(), [&](PyObject* q) {
                if (!check_instance(q, grammar::Production.type)) return false;
                Ref q_head = Ref::borrow(grammar::as_production(q)->_head);
                Ref q_body = Ref::borrow(grammar::as_production(q)->_production);
                int same = PyObject_RichCompareBool(q_head.get(), head.get(), Py_EQ);
                if (same > 0) same = PyObject_RichCompareBool(q_body.get(), body.get(), Py_EQ);
                if (same < 0) return false;
                return !same || PyDict_SetItem(production_map.get(), c.get(), q) == 0;
            });
        });
        if (!ok2) return false;
        Ref k = new_state(Method::LR0, core.get(), state_of(s)->_index);
        return k && PyDict_SetItem(core_map.get(), k.get(), s) == 0;
    });
    if (!ok) return {};

    Ref end_ref = Ref::borrow(gobj->_end_symbol);  // held across the host code below
    PyObject* end = end_ref.get();
    Moves moves{Method::LR0, g, &b};
    ok = for_each(core_map.get(), [&](PyObject* k) {
        PyObject* s = PyDict_GetItemWithError(core_map.get(), k);
        if (!s) return false;
        Ref state = Ref::borrow(s);
        Ref items_ref = Ref::borrow(state_of(k)->_items);
        PyObject* items = items_ref.get();
        return for_each(items, [&](PyObject* it) {
            if (!check_instance(it, dorsely::LR0Item.type)) return false;
            ItemObject* item = item_of(it);
            if (!check_list_len(item->_right)) return false;
            if (PyList_GET_SIZE(item->_right)) {
                Ref x_ref = Ref::borrow(PyList_GET_ITEM(item->_right, 0));  // held: GOTO runs host code
                PyObject* x = x_ref.get();
                bool terminal;
                if (!is_terminal(x, terminal)) return false;
                auto& row = moves.memo[k];
                PyObject* t;
                auto found = row.find(x);
                if (found != row.end()) t = found->second;
                else {
                    Ref j = goto_impl(Method::LR0, items, x, g, &b);
                    if (!j) return false;
                    Ref mstate = new_state_adopt(Method::LR0, j.release(), 0);
                    if (!mstate) return false;
                    t = PyDict_GetItemWithError(core_map.get(), mstate.get());
                    if (!t) {
                        if (!PyErr_Occurred()) frame::raise_key_error(mstate.get());
                        return false;
                    }
                    moves.keep.push_back(x_ref);
                    row[x] = t;
                }
                Ref key = pair(s, x);
                if (!key || PyDict_SetItem(tb.goto_table.get(), key.get(), t) < 0) return false;
                return tb.shift(key.get(), s, x, t, terminal);
            }
            Ref lkey = pair(s, it);
            if (!lkey) return false;
            Ref lookaheads = subscript(lookahead_map.get(), lkey.get());
            if (!lookaheads || !check_iterable_set(lookaheads.get())) return false;
            return for_each(lookaheads.get(), [&](PyObject* a) {
                Ref key = pair(s, a);
                if (!key) return false;
                int is_end = PyObject_RichCompareBool(a, end, Py_EQ);
                if (is_end < 0) return false;
                if (is_end) {
                    Ref non_terminals = Ref::borrow(gobj->_non_terminals), head = Ref::borrow(item->_head);
                    int nt = contains(non_terminals.get(), head.get());
                    if (nt < 0) return false;
                    if (!nt) return tb.accept(s, it);
                }
                Ref p = subscript(production_map.get(), it);
                return p && tb.reduce(key.get(), s, a, p.get());
            });
        });
    });
    if (!ok) return {};
    return pair(tb.goto_table.get(), tb.action.get());
}

}  // namespace

PyObject* _get_goto_action_tables_slr(GrammarObject* g) { return tables_lr(Method::LR0, as_g(g)).release(); }
PyObject* _get_goto_action_tables_lr1(GrammarObject* g) { return tables_lr(Method::LR1, as_g(g)).release(); }
PyObject* _get_goto_action_tables_lalr(GrammarObject* g) { return tables_lalr(as_g(g)).release(); }


// ---------------------------------------------------------------- plain tables

namespace {

// "I" followed by the state's index.
Ref state_name(PyObject* state, PyTypeObject* cls) {
    if (cls && !check_instance(state, cls)) return {};
    return Ref::steal(PyUnicode_FromFormat("I%d", state_of(state)->_index));
}

// Both plain tables: every state becomes its name; `shift_only` names only shift targets.
Ref plain_table(PyObject* table, PyTypeObject* cls, bool action) {
    if (table == Py_None) {
        frame::raise_no_attribute(table, "items");
        return {};
    }
    if (!PyDict_Check(table)) {
        frame::raise_cannot_convert(table, &PyDict_Type);
        return {};
    }
    Ref plain = Ref::steal(PyDict_New());
    if (!plain) return {};
    Ref shift;
    if (action) {
        Ref e = Ref::steal(module().global(FRAME_STR("BottomUpParserAction")));
        if (!e) return {};
        shift = Ref::steal(PyObject_GetAttrString(e.get(), "SHIFT"));
        if (!shift) return {};
    }
    Py_ssize_t pos = 0, size = PyDict_GET_SIZE(table);
    PyObject *key, *value;
    while (PyDict_Next(table, &pos, &key, &value)) {
        Ref k = Ref::borrow(key), v = Ref::borrow(value);
        if (!check_exact(key, &PyTuple_Type) || PyTuple_GET_SIZE(key) != 2) {
            if (!PyErr_Occurred()) frame::raise_index_out_of_range("tuple");
            return {};
        }
        Ref name = state_name(PyTuple_GET_ITEM(key, 0), cls);
        if (!name) return {};
        Ref new_key = pair(name.get(), PyTuple_GET_ITEM(key, 1));
        if (!new_key) return {};
        Ref new_value;
        if (!action) {
            new_value = state_name(value, cls);
        } else {
            if (!check_exact(value, &PyTuple_Type)) return {};
            if (PyTuple_GET_SIZE(value) != 2) {
                frame::raise_index_out_of_range("tuple");
                return {};
            }
            int is_shift = PyObject_RichCompareBool(PyTuple_GET_ITEM(value, 0), shift.get(), Py_EQ);
            if (is_shift < 0) return {};
            if (is_shift) {
                Ref target = state_name(PyTuple_GET_ITEM(value, 1), cls);
                if (!target) return {};
                new_value = pair(PyTuple_GET_ITEM(value, 0), target.get());
            } else {
                new_value = pair(PyTuple_GET_ITEM(value, 0), PyTuple_GET_ITEM(value, 1));
            }
        }
        if (!new_value || PyDict_SetItem(plain.get(), new_key.get(), new_value.get()) < 0) return {};
        if (PyDict_GET_SIZE(table) != size) {
            frame::raise_changed_size("dictionary");
            return {};
        }
    }
    return plain;
}

}  // namespace

PyObject* _plain_goto_table_slr(PyObject* t) { return plain_table(t, dorsely::LR0State.type, false).release(); }
PyObject* _plain_goto_table_lr1(PyObject* t) { return plain_table(t, corvask::LR1State.type, false).release(); }
PyObject* _plain_goto_table_lalr(PyObject* t) { return plain_table(t, fennock::LALRState.type, false).release(); }
PyObject* _plain_action_table_slr(PyObject* t) { return plain_table(t, dorsely::LR0State.type, true).release(); }
PyObject* _plain_action_table_lr1(PyObject* t) { return plain_table(t, corvask::LR1State.type, true).release(); }
PyObject* _plain_action_table_lalr(PyObject* t) { return plain_table(t, fennock::LALRState.type, true).release(); }

// ---------------------------------------------------------------- parser builders

namespace {

parser::BottomUpParserObject* build(PyObject* (*tables)(GrammarObject*), PyObject* (*plain_goto)(PyObject*),
                                    PyObject* (*plain_action)(PyObject*), GrammarObject* g) {
    Ref both = Ref::steal(tables(g));
    if (!both) return nullptr;
    Ref goto_table = Ref::borrow(PyTuple_GET_ITEM(both.get(), 0));
    Ref action = Ref::borrow(PyTuple_GET_ITEM(both.get(), 1));
    if (!check_exact(goto_table.get(), &PyDict_Type) || !check_exact(action.get(), &PyDict_Type)) return nullptr;
    Ref plain_g = Ref::steal(plain_goto(goto_table.get()));
    if (!plain_g) return nullptr;
    Ref plain_a = Ref::steal(plain_action(action.get()));
    if (!plain_a) return nullptr;
    PyObject* args[] = {FRAME_STR("I0"), plain_g.get(), plain_a.get()};
    PyObject* p = PyObject_Vectorcall(reinterpret_cast<PyObject*>(parser::BottomUpParser.type), args, 3, nullptr);
    return reinterpret_cast<parser::BottomUpParserObject*>(p);
}

parser::BottomUpParserObject* with_reductors(parser::BottomUpParserObject* (*plain)(GrammarObject*),
                                             AttributedGrammarObject* g) {
    Ref parser_obj = Ref::steal(reinterpret_cast<PyObject*>(plain(&g->base)));
    if (!parser_obj) return nullptr;
    auto* p = reinterpret_cast<parser::BottomUpParserObject*>(parser_obj.get());
    PyObject* by_symbol = g->base._productions_by_symbol;
    if (by_symbol == Py_None) {
        frame::raise_no_attribute(by_symbol, "values");
        return nullptr;
    }
    if (!check_exact(by_symbol, &PyDict_Type)) return nullptr;
    auto* vtab = reinterpret_cast<grammar::AttributedGrammarVTable*>(g->base.vtab);
    // A snapshot of the sets: an override of get_reductor may replace or change the field.
    Ref sets = Ref::steal(PyDict_Values(by_symbol));
    if (!sets) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sets.get()); ++i) {
        PyObject* productions = PyList_GET_ITEM(sets.get(), i);
        if (!check_exact(productions, &PySet_Type)) return nullptr;
        bool ok = for_each(productions, [&](PyObject* production) {
            if (!check_instance(production, grammar::Production.type)) return false;
            Ref reductor = Ref::steal(vtab->get_reductor(g, production, false));
            if (!reductor) return false;
            reinterpret_cast<parser::BottomUpParserVTable*>(p->base.vtab)->_add_reductor(p, production, reductor.get());
            return !PyErr_Occurred();
        });
        if (!ok) return nullptr;
    }
    return reinterpret_cast<parser::BottomUpParserObject*>(parser_obj.release());
}

}  // namespace

parser::BottomUpParserObject* _build_slr_parser(GrammarObject* g) {
    return build(_get_goto_action_tables_slr, _plain_goto_table_slr, _plain_action_table_slr, g);
}
parser::BottomUpParserObject* _build_corvask(GrammarObject* g) {
    return build(_get_goto_action_tables_lr1, _plain_goto_table_lr1, _plain_action_table_lr1, g);
}
parser::BottomUpParserObject* _build_fennock(GrammarObject* g) {
    return build(_get_goto_action_tables_lalr, _plain_goto_table_lalr, _plain_action_table_lalr, g);
}
parser::BottomUpParserObject* _build_slr_parser_from_attributed(AttributedGrammarObject* g) {
    return with_reductors(_build_slr_parser, g);
}
parser::BottomUpParserObject* _build_corvask_from_attributed(AttributedGrammarObject* g) {
    return with_reductors(_build_corvask, g);
}
parser::BottomUpParserObject* _build_fennock_from_attributed(AttributedGrammarObject* g) {
    return with_reductors(_build_fennock, g);
}

// ---------------------------------------------------------------- Tarnwick

namespace {

PyObject* as_object(parser::BottomUpParserObject* p) { return reinterpret_cast<PyObject*>(p); }

// Argument checks of the static methods: an exact set for `items`, package classes otherwise.
bool items_arg(PyObject* v) { return frame::check_typed_arg(v, &PySet_Type, "items", true); }
bool grammar_arg(PyObject* v, const char* name = "g") {
    return frame::check_typed_arg(v, grammar::Grammar.type, name, false);
}

template <PyObject* (*Fn)(PyObject*, GrammarObject*)>
PyObject* closure_method(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::Params params{name, {"items", "g"}, 2};
    PyObject* a[2];
    if (!frame::parse(params, args, nargs, kwnames, a) || !items_arg(a[0]) || !grammar_arg(a[1])) return nullptr;
    return Fn(a[0], as_grammar(a[1]));
}

template <PyObject* (*Fn)(PyObject*, types::SymbolObject*, GrammarObject*)>
PyObject* goto_method(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::Params params{name, {"items", "x", "g"}, 3};
    PyObject* a[3];
    if (!frame::parse(params, args, nargs, kwnames, a) || !items_arg(a[0]) ||
        !frame::check_typed_arg(a[1], types::Symbol.type, "x", false) || !grammar_arg(a[2]))
        return nullptr;
    return Fn(a[0], types::as_symbol(a[1]).get(), as_grammar(a[2]));
}

template <typename State, PyObject* (*Fn)(State*, GrammarObject*)>
PyObject* kernel_method(const char* name, PyTypeObject* cls, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    frame::Params params{name, {"state", "g"}, 2};
    PyObject* a[2];
    if (!frame::parse(params, args, nargs, kwnames, a) || !frame::check_typed_arg(a[0], cls, "state", false) ||
        !grammar_arg(a[1]))
        return nullptr;
    return Fn(reinterpret_cast<State*>(a[0]), as_grammar(a[1]));
}

// One argument `g` of class `cls`.
PyObject* grammar_only(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                       PyTypeObject* cls, PyObject*& g) {
    frame::Params params{name, {"g"}, 1};
    if (!frame::parse(params, args, nargs, kwnames, &g) || !frame::check_typed_arg(g, cls, "g", false)) return nullptr;
    return Py_None;
}

template <PyObject* (*Fn)(GrammarObject*)>
PyObject* grammar_method(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* g;
    if (!grammar_only(name, args, nargs, kwnames, grammar::Grammar.type, g)) return nullptr;
    return Fn(as_grammar(g));
}

PyObject* clear_cache(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"clear_cache", {}, 0};
    if (!frame::parse(params, args, nargs, kwnames, nullptr)) return nullptr;
    for (PyObject* name : {FRAME_STR("_closures"), FRAME_STR("_closures_lr1"), FRAME_STR("_closures_lalr")}) {
        Ref cache = Ref::steal(module().global(name));
        if (!cache) return nullptr;
        Ref r = Ref::steal(PyObject_CallMethod(cache.get(), "clear", nullptr));
        if (!r) return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* get_canonical_lalr_states(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* g;
    if (!grammar_only("get_canonical_lalr_states", args, nargs, kwnames, grammar::Grammar.type, g)) return nullptr;
    Ref all = Ref::steal(_get_canonical_lalr_states(as_grammar(g), nullptr));
    if (!all) return nullptr;
    PyObject* states = PyTuple_GET_ITEM(all.get(), 0);
    if (states != Py_None && !check_exact(states, &PySet_Type)) return nullptr;
    return frame::new_ref(states);
}

PyObject* get_propagated_lookaheads(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* g;
    if (!grammar_only("get_propagated_lookaheads", args, nargs, kwnames, grammar::Grammar.type, g)) return nullptr;
    OptionalLalrArgs optional{1, true};
    Ref all = Ref::steal(_get_canonical_lalr_states(as_grammar(g), &optional));
    if (!all) return nullptr;
    return PyTuple_GetSlice(all.get(), 1, 3);
}

// build_parser and build_parser_from_attributed: the method chosen by `type_`.
template <typename G>
PyObject* choose(PyObject* type_, G* g, parser::BottomUpParserObject* (*lalr)(G*),
                 parser::BottomUpParserObject* (*slr)(G*), parser::BottomUpParserObject* (*lr1)(G*)) {
    for (auto [member, builder] : {std::pair{"LALR1", lalr}, std::pair{"SLR", slr}, std::pair{"LR1", lr1}}) {
        Ref parser_type = Ref::steal(module().global(FRAME_STR("ParserType")));
        if (!parser_type) return nullptr;
        Ref m = Ref::steal(PyObject_GetAttrString(parser_type.get(), member));
        if (!m) return nullptr;
        int eq = PyObject_RichCompareBool(type_, m.get(), Py_EQ);
        if (eq < 0) return nullptr;
        if (eq) return as_object(builder(g));
    }
    PyErr_SetNone(PyExc_NotImplementedError);
    return nullptr;
}

PyObject* build_parser(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"build_parser", {"g", "type_"}, 2};
    PyObject* a[2];
    if (!frame::parse(params, args, nargs, kwnames, a) || !grammar_arg(a[0])) return nullptr;
    return choose<GrammarObject>(a[1], as_grammar(a[0]), _build_fennock, _build_slr_parser, _build_corvask);
}

PyObject* build_parser_from_attributed(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"build_parser_from_attributed", {"g", "type_"}, 2};
    PyObject* a[2];
    if (!frame::parse(params, args, nargs, kwnames, a) ||
        !frame::check_typed_arg(a[0], grammar::AttributedGrammar.type, "g", false))
        return nullptr;
    return choose<AttributedGrammarObject>(a[1], reinterpret_cast<AttributedGrammarObject*>(a[0]),
                                           _build_fennock_from_attributed, _build_slr_parser_from_attributed,
                                           _build_corvask_from_attributed);
}

#define STATIC(Name, Body) \
    [](PyObject* const* a, Py_ssize_t n, PyObject* k) -> PyObject* { return Body(Name, a, n, k); }

const frame::FunctionDef kStaticMethods[] = {
    {"clear_cache", clear_cache, nullptr, {{"return", "None"}}},
    {"closure_lr0", STATIC("closure_lr0", closure_method<_closure_lr0>),
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("items (Set[LR0Item])")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Set[LR0Item]: the closure of the given set")),
     {{"items", "Set[LR0Item]"}, {"g", "Grammar"}, {"return", "Set[LR0Item]"}}},
    {"closure_lr1", STATIC("closure_lr1", closure_method<_closure_lr1>),
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("items (Set[LR1Item])")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Set[LR1Item]: the closure of the given set")),
     {{"items", "Set[LR1Item]"}, {"g", "Grammar"}, {"return", "Set[LR1Item]"}}},
    {"closure_lalr", STATIC("closure_lalr", closure_method<_closure_lalr>),
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("items (Set[LALRItem])")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Set[LALRItem]: the closure of the given set")),
     {{"items", "Set[LALRItem]"}, {"g", "Grammar"}, {"return", "Set[LALRItem]"}}},
    {"goto_lr0", STATIC("goto_lr0", goto_method<_goto_lr0>),
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("items (Set[LR0Item])")
               FRAME_DOC_LINE("x (Symbol)")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Set[LR0Item]: The next state for the given state and the symbol x")),
     {{"items", "Set[LR0Item]"}, {"x", "Symbol"}, {"g", "Grammar"}, {"return", "Set[LR0Item]"}}},
    {"goto_lr1", STATIC("goto_lr1", goto_method<_goto_lr1>),
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("items (Set[LR1Item])")
               FRAME_DOC_LINE("x (Symbol)")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Set[LR1Item]: The next state for the given state and the symbol x")),
     {{"items", "Set[LR1Item]"}, {"x", "Symbol"}, {"g", "Grammar"}, {"return", "Set[LR1Item]"}}},
    {"goto_lalr", STATIC("goto_lalr", goto_method<_goto_lalr>),
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("items (Set[LALRItem])")
               FRAME_DOC_LINE("x (Symbol)")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Set[LALRItem]: The next state for the given state and the symbol x")),
     {{"items", "Set[LALRItem]"}, {"x", "Symbol"}, {"g", "Grammar"}, {"return", "Set[LALRItem]"}}},
    {"get_canonical_lr0_states", STATIC("get_canonical_lr0_states", grammar_method<_get_canonical_lr0_states>),
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Set[LR0State]: the set of lr0 states canonical")),
     {{"g", "Grammar"}, {"return", "Set[LR0State]"}}},
    {"get_canonical_lr1_states", STATIC("get_canonical_lr1_states", grammar_method<_get_canonical_lr1_states>),
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Set[LR1State]: the set of lr1 states canonical")),
     {{"g", "Grammar"}, {"return", "Set[LR1State]"}}},
    {"get_kernel_items_lr0",
     [](PyObject* const* a, Py_ssize_t n, PyObject* k) -> PyObject* {
         return kernel_method<LR0StateObject, _get_kernel_items_lr0>("get_kernel_items_lr0",
                                                                         dorsely::LR0State.type, a, n, k);
     },
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("state (LR0State)")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Set[LR0Item]: the items kernel of the given state")),
     {{"state", "LR0State"}, {"g", "Grammar"}, {"return", "Set[LR0Item]"}}},
    {"get_kernel_items_lr1",
     [](PyObject* const* a, Py_ssize_t n, PyObject* k) -> PyObject* {
         return kernel_method<LR1StateObject, _get_kernel_items_lr1>("get_kernel_items_lr1",
                                                                         corvask::LR1State.type, a, n, k);
     },
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("state (LR1State)")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Set[LR1Item]: the items kernel of the given state")),
     {{"state", "LR1State"}, {"g", "Grammar"}, {"return", "Set[LR1Item]"}}},
    {"get_kernel_items_lalr",
     [](PyObject* const* a, Py_ssize_t n, PyObject* k) -> PyObject* {
         return kernel_method<LALRStateObject, _get_kernel_items_lalr>("get_kernel_items_lalr",
                                                                           fennock::LALRState.type, a, n, k);
     },
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("state (LALRState)")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Set[LALRItem]: the items kernel of the given state")),
     {{"state", "LALRState"}, {"g", "Grammar"}, {"return", "Set[LALRItem]"}}},
    {"build_lookaheads_propagation_edges",
     STATIC("build_lookaheads_propagation_edges", grammar_method<_build_lookaheads_propagation_edges>),
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Tuple[Dict[LR0State,Dict[Tuple[LR0Item,Symbol],Tuple[LR0State,set[LR0Item]]]],"
                              "Set[LR0State]]: the propagation edges and the lr0 states")),
     {{"g", "Grammar"},
      {"return",
       "Tuple[Dict[LR0State, Dict[Tuple[LR0Item, Symbol], Tuple[LR0State, LR0Item]]], Set[LR0State]]"}}},
    {"get_canonical_lalr_states", get_canonical_lalr_states,
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Set[LALRState]: canonical states for LALR(1) parser")),
     {{"g", "Grammar"}, {"return", "Set[LALRState]"}}},
    {"get_goto_action_tables_slr", STATIC("get_goto_action_tables_slr", grammar_method<_get_goto_action_tables_slr>),
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Tuple[Dict[Tuple[LR0State,Symbol],LR0State],Dict[Tuple[LR0State,Symbol],"
                              "Tuple[str,LR0State | "
                              "Production]]]:")
               FRAME_DOC_MORE("The ACTION and GOTO tables for a SLR parser from the given grammar "
                              "in a tuple (GOTO,ACTION)")),
     {{"g", "Grammar"},
      {"return", "tuple[dict[tuple[LR0State, Symbol], LR0State], dict[tuple[LR0State, Symbol], tuple[str, "
                 "LR0State | Production]]]"}}},
    {"get_goto_action_tables_lr1", STATIC("get_goto_action_tables_lr1", grammar_method<_get_goto_action_tables_lr1>),
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Tuple[Dict[Tuple[LR1State,Symbol],LR1State],Dict[Tuple[LR1State,Symbol],"
                              "Tuple[str,LR1State | "
                              "Production]]]:")
               FRAME_DOC_MORE("The ACTION and GOTO tables for a LR(1) parser from the given grammar "
                              "in a tuple (GOTO,ACTION)")),
     {{"g", "Grammar"},
      {"return", "tuple[dict[tuple[LR1State, Symbol], LR1State], dict[tuple[LR1State, Symbol], tuple[str, "
                 "LR1State | Production]]]"}}},
    {"get_goto_action_tables_lalr",
     STATIC("get_goto_action_tables_lalr", grammar_method<_get_goto_action_tables_lalr>),
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Tuple[Dict[Tuple[LALRState,Symbol],LALRState],Dict[Tuple[LALRState,Symbol],"
                              "Tuple[str,LALRState | "
                              "Production]]]:")
               FRAME_DOC_MORE("The ACTION and GOTO tables for a LALR(1) parser from the given "
                              "grammar in a tuple (GOTO,ACTION)")),
     {{"g", "Grammar"},
      {"return", "tuple[dict[tuple[LALRState, Symbol], LALRState], dict[tuple[LALRState, Symbol], tuple[str, "
                 "LALRState | Production]]]"}}},
    {"build_parser", build_parser,
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_LINE("type_ (ParserType)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Parser: a parser builded for the given grammar")),
     {{"g", "Grammar"}, {"type_", "ParserType"}, {"return", "Parser"}}},
    {"build_parser_from_attributed", build_parser_from_attributed,
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("g (AttributedGrammar)")
               FRAME_DOC_LINE("type_ (ParserType)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Parser: a parser builded for the given attributed grammar")),
     {{"g", "AttributedGrammar"}, {"type_", "ParserType"}, {"return", "Parser"}}},
    {"get_propagated_lookaheads", get_propagated_lookaheads,
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Tuple[Dict[Tuple[LR0State,LR0Item],Set[Symbol]],Dict[Tuple[str,LR0Item,Symbol,"
                              "str,LR0Item],"
                              "Set[Symbol]]]")),
     {{"g", "Grammar"},
      {"return", "tuple[dict[tuple[LR0State, LR0Item], set[Symbol]], dict[tuple[str, LR0Item, Symbol, str, "
                 "LR0Item], set[Symbol]]]"}}},
};
#undef STATIC

// ---------------------------------------------------------------- module

bool top_level(frame::Module& m) {
    if (!m.import_from("typing", {"Set", "Tuple", "Dict"}) || !m.import_from("hashlib", {"sha256"}) ||
        !m.import_from("orvalt.parser.parser_type", {"ParserType"}) ||
        !m.import_from("orvalt.parser.bottom_up_parser_actions", {"BottomUpParserAction"}))
        return false;
    if (!m.set("_closures", PyDict_New()) || !m.set("_closures_lr1", PyDict_New()) ||
        !m.set("_closures_lalr", PyDict_New()))
        return false;
    for (const frame::FunctionDef& def : kStaticMethods)
        if (!frame::add_static_method(TarnwickClass.pytype(), def, m.name)) return false;
    return true;
}

frame::Module kModule{
    .name = kModuleName,
    .exports =
        {
            frame::export_function<_plain_action_table_lalr>("_plain_action_table_lalr"),
            frame::export_function<_plain_action_table_lr1>("_plain_action_table_lr1"),
            frame::export_function<_plain_action_table_slr>("_plain_action_table_slr"),
            frame::export_function<_plain_goto_table_lalr>("_plain_goto_table_lalr"),
            frame::export_function<_plain_goto_table_lr1>("_plain_goto_table_lr1"),
            frame::export_function<_plain_goto_table_slr>("_plain_goto_table_slr"),
            frame::export_function<_goto_lalr>("_goto_lalr"),
            frame::export_function<_goto_lr0>("_goto_lr0"),
            frame::export_function<_goto_lr1>("_goto_lr1"),
            frame::export_function<_closure_lalr>("_closure_lalr"),
            frame::export_function<_closure_lr0>("_closure_lr0"),
            frame::export_function<_closure_lr1>("_closure_lr1"),
            frame::export_function<_get_kernel_items_lr0>("_get_kernel_items_lr0"),
            frame::export_function<_get_kernel_items_lr1>("_get_kernel_items_lr1"),
            frame::export_function<_get_kernel_items_lalr>("_get_kernel_items_lalr"),
            frame::export_function<_build_lookaheads_propagation_edges>("_build_lookaheads_propagation_edges"),
            frame::export_function<_get_canonical_lr0_states>("_get_canonical_lr0_states"),
            frame::export_function<_get_canonical_lr1_states>("_get_canonical_lr1_states"),
            frame::export_function<_get_goto_action_tables_lalr>("_get_goto_action_tables_lalr"),
            frame::export_function<_get_goto_action_tables_lr1>("_get_goto_action_tables_lr1"),
            frame::export_function<_get_goto_action_tables_slr>("_get_goto_action_tables_slr"),
            frame::export_function<_get_canonical_lalr_states>("_get_canonical_lalr_states"),
            frame::export_function<_build_fennock_from_attributed>("_build_fennock_from_attributed"),
            frame::export_function<_build_corvask_from_attributed>("_build_corvask_from_attributed"),
            frame::export_function<_build_slr_parser_from_attributed>("_build_slr_parser_from_attributed"),
            frame::export_function<_build_fennock>("_build_fennock"),
            frame::export_function<_build_corvask>("_build_corvask"),
            frame::export_function<_build_slr_parser>("_build_slr_parser"),
        },
    .classes = {frame::class_step<ParserBuildingConflictClass>, frame::class_step<SLRFamilyClass>,
                frame::class_step<CorvaskFamilyClass>, frame::class_step<FennockFamilyClass>,
                frame::class_step<SLRShiftReduceClass>, frame::class_step<LR1ShiftReduceClass>,
                frame::class_step<LALRShiftReduceClass>, frame::class_step<LALRReduceReduceClass>,
                frame::class_step<SLRReduceReduceClass>, frame::class_step<LR1ReduceReduceClass>,
                frame::class_step<TarnwickClass>},
    .source_order = {&ParserBuildingConflictClass, &SLRFamilyClass, &CorvaskFamilyClass, &FennockFamilyClass,
                     &SLRShiftReduceClass, &LR1ShiftReduceClass, &LALRShiftReduceClass, &SLRReduceReduceClass,
                     &LR1ReduceReduceClass, &LALRReduceReduceClass, &TarnwickClass},
    .imported_classes = {ORVALT_TYPES_CLASSES, ORVALT_GRAMMAR_CLASSES, ORVALT_PARSER_CLASSES, &dorsely::LR0Item,
                         &dorsely::LR0State, &corvask::LR1Item, &corvask::LR1State, &fennock::LALRItem,
                         &fennock::LALRState},
    .imported_functions = {&grammar::augment_grammar},
    .top_level = top_level,
};

frame::Module& module() { return kModule; }

}  // namespace
}  // namespace orvalt::tarnwick

FRAME_MODULE(tarnwick, orvalt::tarnwick::kModule)
