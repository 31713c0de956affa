// orvalt.parser.tarnwick: closures and their caches, GOTO, kernel items and the canonical
// LR(0) and LR(1) collections (the sets-of-items construction).
#include <array>
#include <unordered_map>
#include <vector>

#include "orvalt/parser/tarnwick_internal.hpp"

namespace orvalt::tarnwick {

using namespace steps;

namespace steps {

// ---------------------------------------------------------------- closures

// Fresh LR(1) or LALR items need FIRST(β a): β is `right` without its first symbol.
Ref first_of_rest(PyObject* g, PyObject* right, PyObject* lookahead, Memo* b) {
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
Ref shared_fresh_item(Method m, PyObject* head, PyObject* production, PyObject* extra, Memo* b) {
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
bool close_worklist(Method m, PyObject* closure, PyObject* items, PyObject* g, Memo* build) {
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
Ref fresh_core(PyObject* head, PyObject* p, Memo* b) {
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
bool close_lalr(PyObject* closure, PyObject* items, PyObject* g, Memo* build) {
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

Ref identity(PyObject* g, Memo* b) {
    if (!b || b->g != g || !b->cache_id) return grammar_id(g);
    if (!b->id) b->id = grammar_id(g);
    return Ref::borrow(b->id.get());
}

Ref closure_impl(Method m, PyObject* items_arg, PyObject* g, Memo* b) {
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

}  // namespace steps

PyObject* _closure_lr0(PyObject* items, GrammarObject* g) {
    return closure_impl(Method::LR0, items, reinterpret_cast<PyObject*>(g)).release();
}
PyObject* _closure_lr1(PyObject* items, GrammarObject* g) {
    return closure_impl(Method::LR1, items, reinterpret_cast<PyObject*>(g)).release();
}
PyObject* _closure_lalr(PyObject* items, GrammarObject* g) {
    return closure_impl(Method::LALR, items, reinterpret_cast<PyObject*>(g)).release();
}

namespace steps {

// ---------------------------------------------------------------- GOTO

// The closure of {the item advanced over its first right symbol}, memoised per build.
Ref advanced_closure(Method m, PyObject* it, PyObject* g, Memo* b) {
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
Ref goto_of(Method m, const std::vector<PyObject*>& moving, PyObject* g, Memo* b) {
    Ref result = Ref::steal(PySet_New(nullptr));
    if (!result) return {};
    for (PyObject* it : moving) {
        Ref closure = advanced_closure(m, it, g, b);
        if (!closure) return {};
        if (closure.get() != Py_None && set_update(result.get(), closure.get()) < 0) return {};
    }
    return result;
}

Ref goto_impl(Method m, PyObject* items, PyObject* x_arg, PyObject* g, Memo* b) {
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
Ref goto_grouped(Method m, PyObject* groups, PyObject* x, PyObject* g, Memo* b) {
    PyObject* group = PyDict_GetItemWithError(groups, x);
    if (!group) return Ref::steal(PyErr_Occurred() ? nullptr : PySet_New(nullptr));
    std::vector<PyObject*> moving(size_t(PyList_GET_SIZE(group)));
    for (size_t i = 0; i < moving.size(); ++i) moving[i] = PyList_GET_ITEM(group, Py_ssize_t(i));
    return goto_of(m, moving, g, b);
}

// ---------------------------------------------------------------- kernel items

Ref kernel_impl(Method m, PyObject* state, PyObject* g, Memo* b) {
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

Ref canonical_impl(Method m, PyObject* g, Memo* b) {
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
        if (PyErr_CheckSignals() < 0) return {};  // a state costs host work enough to look each time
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

}  // namespace steps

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
    Memo b(reinterpret_cast<PyObject*>(g));
    return canonical_impl(Method::LR0, reinterpret_cast<PyObject*>(g), &b).release();
}
PyObject* _get_canonical_lr1_states(GrammarObject* g) {
    if (Ref native = native_states(Method::LR1, reinterpret_cast<PyObject*>(g), false)) return native.release();
    if (PyErr_Occurred()) return nullptr;
    Memo b(reinterpret_cast<PyObject*>(g));
    return canonical_impl(Method::LR1, reinterpret_cast<PyObject*>(g), &b).release();
}
}  // namespace orvalt::tarnwick
