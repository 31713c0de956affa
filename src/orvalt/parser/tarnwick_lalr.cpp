// orvalt.parser.tarnwick: LALR(1) lookaheads by propagation over the LR(0) collection, and
// the canonical LALR states.
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orvalt/parser/tarnwick_internal.hpp"

namespace orvalt::tarnwick {

using namespace steps;

// ---------------------------------------------------------------- LALR propagation

namespace steps {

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
Ref core_item(PyObject* it, Memo* b) {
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


Ref edges_impl(PyObject* g, Memo* b) {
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

}  // namespace steps

PyObject* _build_lookaheads_propagation_edges(GrammarObject* gobj) {
    Memo b(as_g(gobj));
    return edges_impl(as_g(gobj), &b).release();
}

namespace steps {

// The LALR kernel of a collection state: its kernel items as LALR items with the lookaheads
// that `lookaheads(kernel item)` gives.
template <typename Lookaheads>
Ref lalr_kernel(PyObject* s, PyObject* g, Memo* b, Lookaheads&& lookaheads) {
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

}  // namespace steps

namespace steps {

// The state of the lookahead passes over one collection: P (`propagated`), the final
// lookaheads along the edges, and which states' closures and edges have anything new to do.
struct LalrPasses {
    PyObject* g;
    bool collect;
    Memo* b;
    GrammarObject* gobj = as_grammar(g);
    Ref propagated = Ref::steal(PyDict_New());
    Ref finals = Ref::steal(PyDict_New());
    Ref lalr_states = Ref::steal(PySet_New(nullptr));
    Ref built = {};  // (edges, collection)
    PyObject* edges = nullptr;
    PyObject* collection = nullptr;
    Ref end = Ref::borrow(gobj->_end_symbol);
    // States whose lookahead sets grew since their closure (resp. their propagation edges)
    // were last taken: the others would only repeat what they did, so they are passed over.
    std::unordered_set<PyObject*> dirty_closure = {}, dirty_edges = {};
    // The collection state that a kernel (or GOTO target) state stands for: the LR(0) closure
    // of its items with its index. The same for every pass, so made once.
    std::unordered_map<PyObject*, Ref> closed = {};
    Ref by_state = Ref::steal(PyDict_New());  // the collection's own object for an equal state

    // The LR(0) collection and its propagation edges; every state has work to do.
    bool prepare() {
        if (!propagated || !finals || !lalr_states || !by_state) return false;
        built = edges_impl(g, b);
        if (!built) return false;
        edges = PyTuple_GET_ITEM(built.get(), 0);
        collection = PyTuple_GET_ITEM(built.get(), 1);
        return for_each(collection, [&](PyObject* s) {
            dirty_closure.insert(s);
            dirty_edges.insert(s);
            return PyDict_SetItem(by_state.get(), s, s) == 0;
        });
    }

    // Spontaneous lookaheads: every kernel with empty lookaheads ({E} for the augmented start
    // item) closed, and P(S, i) a copy of each closure item's set.
    bool seed() {
        bool unused = false;
        return for_each(collection, [&](PyObject* s) {
            if (PyErr_CheckSignals() < 0) return false;
            Ref kernel = lalr_kernel(s, g, b, [&](PyObject* k) { return seed_lookaheads(k); });
            return kernel && store_closure(s, kernel.get(), true, unused);
        });
    }

    // One closure phase: every state whose kernel lookaheads grew closes its kernel with its
    // current lookaheads and merges the closure's lookaheads into P.
    bool close(bool& changed) {
        return for_each(collection, [&](PyObject* s) {
            if (!dirty_closure.erase(s)) return true;
            if (PyErr_CheckSignals() < 0) return false;
            Ref kernel = lalr_kernel(s, g, b, [&](PyObject* k) { return lookup(s, k); });
            return kernel && store_closure(s, kernel.get(), false, changed);
        });
    }

    // One propagation phase: lookaheads flow along every edge of a state whose sets grew.
    bool propagate(bool& changed) {
        return for_each(edges, [&](PyObject* k) {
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
                if (!along(s, PyTuple_GET_ITEM(key, 0), PyTuple_GET_ITEM(key, 1), PyTuple_GET_ITEM(value, 0),
                           PyTuple_GET_ITEM(value, 1), changed))
                    return false;
            }
            return true;
        });
    }

    // The LALR states: every item of every state with a copy of P(S, item); then the result.
    Ref assemble() {
        bool ok = for_each(collection, [&](PyObject* s) {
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

private:
    // One edge (item, X) -> (T, advanced) of state s: P(s, item) into P(N, advanced), N being
    // the collection's state for T.
    bool along(PyObject* s, PyObject* item, PyObject* x, PyObject* t, PyObject* advanced, bool& changed) {
        Ref p = lookup(s, item);
        if (!p) return false;
        if (PySet_GET_SIZE(p.get()) == 0) return true;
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
        return for_each(p.get(), [&](PyObject* a) {
            int has = PySet_Contains(target.get(), a);
            if (has) return has > 0;
            changed = true;
            return grew(target_state, advanced) && PySet_Add(target.get(), a) == 0;
        });
    }

    // `k`'s head is a non-terminal of g: 1, 0, or -1 with an exception set. Both are held
    // while hashing the head runs host code.
    int head_is_nonterminal(PyObject* k) {
        Ref non_terminals = Ref::borrow(gobj->_non_terminals), head = Ref::borrow(item_of(k)->_head);
        return contains(non_terminals.get(), head.get());
    }

    // Seed lookaheads: empty, but {E} for the augmented start item.
    Ref seed_lookaheads(PyObject* k) {
        int nt = head_is_nonterminal(k);
        if (nt < 0 || !check_list_len(item_of(k)->_left)) return {};
        Ref set = Ref::steal(PySet_New(nullptr));
        if (set && !nt && PyList_GET_SIZE(item_of(k)->_left) == 0 && PySet_Add(set.get(), end.get()) < 0) return {};
        return set;
    }

    // P(s, core) grew. A closure depends on the kernel's lookaheads only: the start item and
    // the items with a non-empty left side.
    bool grew(PyObject* s, PyObject* core) {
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
    }

    // The LALR closure of a kernel, walked in the order of the LALRState that holds it (a copy
    // of the closure), merged into P: copied at the seed, added to afterwards.
    bool store_closure(PyObject* s, PyObject* kernel, bool seed, bool& changed) {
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
    }

    Ref lookup(PyObject* s, PyObject* core) {
        Ref key = pair(s, core);
        Ref set = key ? subscript(propagated.get(), key.get()) : Ref();
        return set && check_exact(set.get(), &PySet_Type) ? set : Ref();
    }

    PyObject* closed_state(PyObject* k) {
        Ref& s = closed[k];
        if (!s) {
            Ref c = closure_impl(Method::LR0, state_of(k)->_items, g, b);
            if (!c) return {};
            s = new_state(Method::LR0, c.get(), state_of(k)->_index);
        }
        return s.get();
    }

    PyObject* member(PyObject* s) {
        PyObject* m = PyDict_GetItemWithError(by_state.get(), s);
        if (!m && !PyErr_Occurred()) frame::raise_key_error(s);
        return m;
    }
};

// LALR(1) lookaheads by propagation, after the dragon book's efficient construction of LALR
// tables: spontaneous lookaheads from the closures of the kernels (seed), then, until nothing
// grows, closures of the kernels with their current lookaheads (close) and propagation along
// the GOTO edges (propagate); LALR closures of whole kernels stand in for its dummy-lookahead
// LR(1) closures. Then the LALR states (assemble).
Ref lalr_states_impl(PyObject* g, bool collect, Memo* b) {
    LalrPasses passes{g, collect, b};
    if (!passes.prepare() || !passes.seed()) return {};
    for (bool changed = true; changed;) {
        changed = false;
        if (!passes.close(changed) || !passes.propagate(changed)) return {};
    }
    return passes.assemble();
}

Ref canonical_lalr_states(GrammarObject* gobj) {
    if (Ref native = native_states(Method::LALR, as_g(gobj), false, true)) return native;
    if (PyErr_Occurred()) return {};
    Memo b(as_g(gobj));
    Ref all = lalr_states_impl(as_g(gobj), false, &b);
    return all ? Ref::borrow(PyTuple_GET_ITEM(all.get(), 0)) : Ref();
}

}  // namespace steps

PyObject* _get_canonical_lalr_states(GrammarObject* gobj, OptionalLalrArgs* optional) {
    bool collect = optional && optional->count >= 1 && optional->collect_final_lookaheads;
    if (Ref native = native_states(Method::LALR, as_g(gobj), collect)) return native.release();
    if (PyErr_Occurred()) return nullptr;
    Memo b(as_g(gobj));
    return lalr_states_impl(as_g(gobj), collect, &b).release();
}
}  // namespace orvalt::tarnwick
