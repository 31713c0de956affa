// orvalt.parser.tarnwick: the GOTO and ACTION tables of the three methods, their plain
// name-keyed forms and the parser builders.
#include <unordered_map>
#include <vector>

#include "orvalt/parser/tarnwick_internal.hpp"

#include "orvalt/parser/lalr/engine.hpp"

namespace orvalt::tarnwick {

using namespace steps;

namespace steps {

// ---------------------------------------------------------------- GOTO and ACTION tables

// The kind texts, from the outside enumeration, looked up at each build.
struct Kinds {
    // Each field is a str: the text that ACTION entries carry as their kind, compared with
    // PyUnicode_Compare in entry_kind.
    Ref shift, reduce, accept;

    // Reads `member` from the enumeration. An exact str is used as it is; any other value goes
    // through format(value, ""), and the result must be a str. Returns false, with the host error
    // set, on any failure.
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
    // The enumeration is read from the module globals on each call, so a rebinding of
    // BottomUpParserAction is seen by the next build. The && chain stops at the first member that
    // fails.
    bool load() {
        Ref e = Ref::steal(module().global(FRAME_STR("BottomUpParserAction")));
        return e && text(e.get(), "SHIFT", shift) && text(e.get(), "REDUCE", reduce) &&
               text(e.get(), "ACCEPT", accept);
    }
};

// Other covers a None entry, an entry whose kind is None, and any kind that equals neither shift
// nor reduce, such as the accept entry.
enum class EntryKind { Shift, Reduce, Other };

// The kind of an existing ACTION entry.
bool entry_kind(PyObject* entry, const Kinds& kinds, EntryKind& out) {
    // Set first, so `out` is defined on every return, including the error paths.
    out = EntryKind::Other;
    if (entry == Py_None) return true;
    if (!check_exact(entry, &PyTuple_Type)) return false;
    // The entry is read as (kind, target), so fewer than two elements raises the same index error
    // that entry[1] would.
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
    // PyUnicode_Compare returns -1 with an error set on failure. That case is caught by the
    // PyErr_Occurred check below, not by the result.
    if (PyUnicode_Compare(kind, kinds.shift.get()) == 0) out = EntryKind::Shift;
    else if (PyUnicode_Compare(kind, kinds.reduce.get()) == 0) out = EntryKind::Reduce;
    return !PyErr_Occurred();
}

// Builds one pair of tables. GOTO entries are written directly by the table functions; every
// ACTION entry goes through shift, reduce or accept, which compare it with what is already stored
// at the key.
struct TableBuilder {
    Method m;
    PyObject* g;
    Kinds kinds = {};
    Ref goto_table = Ref::steal(PyDict_New());
    Ref action = Ref::steal(PyDict_New());

    // Stores (kind, target) at key, replacing any entry already there; callers check for a
    // conflict before they call this.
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
            // An accept entry has None as its target, so it is reported through the augmented
            // start production. accepting_production raises if that production has not been built
            // yet.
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
        // The lookup leaves `entry` null on a miss, and the first reduce at a key is then written
        // without any comparison.
        PyObject* entry = nullptr;
        if (PyDict_GetItemRef(action.get(), key, &entry) < 0) return false;
        Ref e = Ref::steal(entry);
        if (!entry) return set_action(key, kinds.reduce.get(), p);
        EntryKind k;
        if (!entry_kind(entry, kinds, k)) return false;
        PyObject* target = PyTuple_GET_ITEM(entry, 1);
        if (k == EntryKind::Shift) return raise_conflict(shift_reduce_class(m), state, a, target, p);
        // Other covers the accept entry, the only non-shift, non-reduce kind that accept() writes.
        if (k == EntryKind::Other) {
            // The accept entry: the augmented start production stands for it.
            PyObject* accepting = accepting_production();
            return accepting && raise_conflict(reduce_reduce_class(m), state, a, accepting, p);
        }
        // The productions are compared with !=, not by identity. Each reduce gets a freshly made
        // production, so an equal one arriving again at the same key (for example from a second
        // item with the same core) is accepted without a conflict.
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
        // Built lazily from the first accepting item. Its right side is empty, so head -> left is
        // the whole augmented start production.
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
        // An entry whose kind is neither shift nor reduce, such as an earlier accept, is
        // overwritten without a conflict.
        if (entry) {
            EntryKind k;
            if (!entry_kind(entry, kinds, k)) return false;
            PyObject* target = PyTuple_GET_ITEM(entry, 1);
            if (k == EntryKind::Shift)
                return raise_conflict(shift_reduce_class(m), state, end, target, accepting.get());
            if (k == EntryKind::Reduce)
                return raise_conflict(reduce_reduce_class(m), state, end, target, accepting.get());
        }
        // The accept entry stores None as its target. shift() and reduce() rely on that None to
        // recognise it.
        return set_action(key.get(), kinds.accept.get(), Py_None);
    }

    // The augmented start production, once the accepting item has been met; before that, a
    // clash with an accept entry cannot happen.
    Ref accepting = {};
    // Returns a borrowed pointer, or null with a RuntimeError set when no accepting item has been
    // met yet.
    PyObject* accepting_production() {
        if (!accepting) PyErr_SetString(PyExc_RuntimeError, "accept entry without its production");
        return accepting.get();
    }
};

// (state, symbol) -> the collection's state reached, computed once per pair.
struct Moves {
    Method m;
    PyObject* g;
    Memo* b;
    // Finds the collection's object by equality: a freshly built GOTO state that equals a
    // collection state is swapped for that collection state.
    Ref by_state = Ref::steal(PyDict_New());  // state -> itself, to find the collection's object
    // Keyed by the addresses of the state and the symbol, so one GOTO is computed per (state,
    // symbol) even when several items share the symbol.
    std::unordered_map<PyObject*, std::unordered_map<PyObject*, PyObject*>> memo = {};  // borrowed
    // Holding each symbol keeps its address from being reused by another object while the address
    // is a memo key.
    std::vector<Ref> keep = {};  // the symbols whose addresses key the rows

    // Must run before target(), which raises KeyError for any GOTO result that has no equal state
    // in the index.
    bool index(PyObject* collection) {
        return for_each(collection, [&](PyObject* s) { return PyDict_SetItem(by_state.get(), s, s) == 0; });
    }
    // A borrowed reference to the target state (kept alive by by_state), or null.
    PyObject* target(PyObject* state, PyObject* items, PyObject* x) {
        // On a miss, GOTO(items, x) is computed and wrapped in a throwaway state with index 0.
        // That state is used only to look up the collection's equal state, which is then cached
        // under (state, x).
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

// Templates give plain function pointers that fit the Env callbacks, with the conflict class fixed
// per method.
template <Method M>
bool shift_reduce_of(PyObject* state, PyObject* symbol, PyObject* next, PyObject* production) {
    return raise_conflict(shift_reduce_class(M), state, symbol, next, production);
}
template <Method M>
bool reduce_reduce_of(PyObject* state, PyObject* symbol, PyObject* old, PyObject* production) {
    return raise_conflict(reduce_reduce_class(M), state, symbol, old, production);
}

// The native construction (LALR(1) or canonical LR(1)), for the package's own grammar
// classes, whose methods run no host code; it declines whatever it cannot reproduce exactly.
// `run(env)` calls it with the caches as they are bound now; false when a host error is
// set, else `out` holds the result or null (declined).
template <typename Run>
bool native(Method m, PyObject* g, const TableBuilder* tb, Run&& run) {
    // Only the exact grammar classes go to the native construction. Subclasses return true with
    // `out` left untouched, which the callers treat as a decline.
    PyTypeObject* t = Py_TYPE(g);
    if (t != grammar::Grammar.type && t != grammar::AttributedGrammar.type) return true;
    // LR(1) uses its own closure cache; LALR needs the LR(0) cache and also the LALR cache.
    Ref first = cache_dict(m == Method::LR1 ? Method::LR1 : Method::LR0);
    Ref second = first && m == Method::LALR ? cache_dict(Method::LALR) : Ref();
    if (!first || (m == Method::LALR && !second)) {
        PyErr_Clear();  // the step-by-step construction meets the missing name itself
        return true;
    }
    // Without a TableBuilder (building states only), the kind texts and conflict callbacks stay
    // null.
    lalr::Env env{first.get(), second.get(), first.get(), nullptr, nullptr, nullptr, nullptr, nullptr};
    if (tb) {
        env.shift = tb->kinds.shift.get();
        env.reduce = tb->kinds.reduce.get();
        env.accept = tb->kinds.accept.get();
        env.shift_reduce = m == Method::LR1 ? shift_reduce_of<Method::LR1> : shift_reduce_of<Method::LALR>;
        env.reduce_reduce = m == Method::LR1 ? reduce_reduce_of<Method::LR1> : reduce_reduce_of<Method::LALR>;
    }
    // Only Failed counts as an error. A declined run also returns true, and `out` stays null.
    return run(env) != lalr::Outcome::Failed;
}

bool native_tables(Method m, PyObject* g, const TableBuilder& tb, PyObject*& out) {
    out = nullptr;
    return native(m, g, &tb, [&](const lalr::Env& env) {
        return m == Method::LR1 ? lalr::tables_lr1(g, env, out) : lalr::tables(g, env, out);
    });
}

// The native LALR states (with the final lookaheads when `collect`; the set of states alone
// when `states_only`) or LR(1) collection of g; null, with no error set, when the
// construction declines.
Ref native_states(Method m, PyObject* g, bool collect, bool states_only) {
    PyObject* out = nullptr;
    // The boolean result is dropped. On a failure `out` is null with an error set, so callers
    // check PyErr_Occurred after a null result.
    native(m, g, nullptr, [&](const lalr::Env& env) {
        return m == Method::LR1 ? lalr::lr1_states(g, env, out) : lalr::lalr_states(g, env, collect, out, states_only);
    });
    return Ref::steal(out);
}

// LR0 here gives SLR tables: reduces use FOLLOW(head). LR1 uses each item's own lookahead. Only
// LR1 tries the native construction first.
Ref tables_lr(Method m, PyObject* g) {
    TableBuilder tb{m, g};
    if (!tb.goto_table || !tb.action || !tb.kinds.load()) return {};
    if (m == Method::LR1) {
        PyObject* native = nullptr;
        if (!native_tables(m, g, tb, native)) return {};
        if (native) return Ref::steal(native);
    }
    Memo b(g);
    Ref collection = canonical_impl(m, g, &b);
    if (!collection) return {};
    Moves moves{m, g, &b};
    // The index of the collection's states must exist before Moves::target is used.
    if (!moves.by_state || !moves.index(collection.get())) return {};
    GrammarObject* gobj = as_grammar(g);
    PyTypeObject* cls = item_class(m);
    bool ok = for_each(collection.get(), [&](PyObject* s) {
        // Held: GOTO and hashing run host code, which may replace the state's item field.
        Ref items = Ref::borrow(state_of(s)->_items);
        return for_each(items.get(), [&](PyObject* it) {
            if (!check_instance(it, cls)) return false;
            ItemObject* item = item_of(it);
            if (!check_list_len(item->_right) || !check_list_len(item->_left)) return false;
            // Each symbol after the dot gets a GOTO entry and a shift entry, whether it is a
            // terminal or not. shift() checks for conflicts only on terminals.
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
            // A complete item whose head is not among g's non-terminals is taken as the augmented
            // start item, and it produces the accept entry instead of a reduce.
            Ref non_terminals = Ref::borrow(gobj->_non_terminals);
            int nt = contains(non_terminals.get(), head.get());
            if (nt < 0) return false;
            if (!nt) return tb.accept(s, it);
            Ref lookaheads;
            // FOLLOW must be a set. For LR(1), the single lookahead is wrapped in a one-tuple so
            // both paths share the loop below.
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

// Falls back from the native construction to the propagated LALR states. It then builds three
// maps: the LR(0) core state of each LALR state to that LALR state, (LALR state, core item) to its
// lookahead set, and each complete core to the grammar's own production object.
Ref tables_lalr(PyObject* g) {
    GrammarObject* gobj = as_grammar(g);
    TableBuilder tb{Method::LALR, g};
    if (!tb.goto_table || !tb.action || !tb.kinds.load()) return {};
    PyObject* native = nullptr;
    if (!native_tables(Method::LALR, g, tb, native)) return {};
    if (native) return Ref::steal(native);
    Memo b(g);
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
        // Fills core_map, lookahead_map and production_map for one LALR state. Its cores are
        // collected into `core`, which becomes its LR(0) key.
        bool ok2 = for_each(state_of(s)->_items, [&](PyObject* it) {
            if (!check_instance(it, fennock::LALRItem.type)) return false;
            Ref c = core_item(it, &b);
            if (!c || PySet_Add(core.get(), c.get()) < 0) return false;
            Ref key = pair(s, c.get());
            Ref lookaheads = Ref::borrow(lookahead_of(it));  // held: hashing the key runs host code
            if (!key || PyDict_SetItem(lookahead_map.get(), key.get(), lookaheads.get()) < 0) return false;
            ItemObject* ci = item_of(c.get());
            if (!check_list_len(ci->_right) || !check_list_len(ci->_left)) return false;
            // Only complete items reduce, so only they need a production.
            if (PyList_GET_SIZE(ci->_right) != 0) return true;
            // The core's head and body, held across the comparisons (host code).
            Ref head = Ref::borrow(ci->_head), body = Ref::borrow(ci->_left);
            Ref non_terminals = Ref::borrow(gobj->_non_terminals);
            int nt = contains(non_terminals.get(), head.get());
            // A negative result is an error. Zero is the augmented start item, which gets no
            // production because it yields the accept entry.
            if (nt <= 0) return nt == 0;
            Ref prods = productions_of(g, head.get());
            if (!prods) return false;
            // The grammar's production with an equal head and body is stored, so reduce entries
            // carry the grammar's own objects. When several match, the last one visited is the one
            // kept.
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
        // The LR(0) state of the cores keeps the LALR state's index. GOTO results are looked up by
        // equality against these keys.
        Ref k = new_state(Method::LR0, core.get(), state_of(s)->_index);
        return k && PyDict_SetItem(core_map.get(), k.get(), s) == 0;
    });
    if (!ok) return {};

    Ref end_ref = Ref::borrow(gobj->_end_symbol);  // held across the host code below
    PyObject* end = end_ref.get();
    Moves moves{Method::LR0, g, &b};
    // Walks the LR(0) core states, but writes every table entry under the matching LALR state `s`.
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
                // Reuses Moves' memo and keep, but resolves targets in core_map instead of
                // by_state. A GOTO on the cores thus lands on the LALR state whose cores equal the
                // result.
                auto& row = moves.memo[k];
                PyObject* t;
                auto found = row.find(x);
                if (found != row.end()) t = found->second;
                else {
                    Ref j = goto_impl(Method::LR0, items, x, g, &b);
                    if (!j) return false;
                    Ref mstate = new_state_adopt(Method::LR0, j.release(), 0);
                    if (!mstate) return false;
                    // Raises KeyError when no LALR state has exactly the cores of the GOTO result.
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
            // `it` is a core item equal to the core stored in the first pass, so (s, it) finds
            // that item's lookahead set.
            Ref lkey = pair(s, it);
            if (!lkey) return false;
            Ref lookaheads = subscript(lookahead_map.get(), lkey.get());
            if (!lookaheads || !check_iterable_set(lookaheads.get())) return false;
            return for_each(lookaheads.get(), [&](PyObject* a) {
                Ref key = pair(s, a);
                if (!key) return false;
                // Only a lookahead equal to the end symbol can turn into an accept, and only for
                // the augmented start item. Every other lookahead reduces by the production stored
                // for the core.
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

}  // namespace steps

// The public table functions: SLR uses LR(0) items with FOLLOW sets, then LR(1), then LALR by
// lookahead propagation.
PyObject* _get_goto_action_tables_slr(GrammarObject* g) { return tables_lr(Method::LR0, as_g(g)).release(); }
PyObject* _get_goto_action_tables_lr1(GrammarObject* g) { return tables_lr(Method::LR1, as_g(g)).release(); }
PyObject* _get_goto_action_tables_lalr(GrammarObject* g) { return tables_lalr(as_g(g)).release(); }


// ---------------------------------------------------------------- plain tables

namespace steps {

// "I" followed by the state's index.
Ref state_name(PyObject* state, PyTypeObject* cls) {
    // A null class skips the type check. An index of 3 gives "I3".
    if (cls && !check_instance(state, cls)) return {};
    return Ref::steal(PyUnicode_FromFormat("I%d", state_of(state)->_index));
}

// Both plain tables: every state key becomes its name; in the ACTION table (`action`), of the
// targets only shift targets are named.
Ref plain_table(PyObject* table, PyTypeObject* cls, bool action) {
    // None raises the error that calling .items() on None would raise; any other non-dict raises a
    // conversion error.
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
    // Kinds are matched by == against the enumeration's SHIFT member as read now.
    Ref shift;
    if (action) {
        Ref e = Ref::steal(module().global(FRAME_STR("BottomUpParserAction")));
        if (!e) return {};
        shift = Ref::steal(PyObject_GetAttrString(e.get(), "SHIFT"));
        if (!shift) return {};
    }
    // The size is taken once and checked after each insertion. Host code run by hashing or
    // comparing may resize `table`, and continuing PyDict_Next over a resized dict is not allowed.
    Py_ssize_t pos = 0, size = PyDict_GET_SIZE(table);
    PyObject *key, *value;
    while (PyDict_Next(table, &pos, &key, &value)) {
        Ref k = Ref::borrow(key), v = Ref::borrow(value);
        // Each key must be an exact (state, symbol) pair; only the state is renamed.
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
            // Shift targets are states and get names. Reduce productions and the accept entry's
            // None are copied unchanged.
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

}  // namespace steps

PyObject* _plain_goto_table_slr(PyObject* t) { return plain_table(t, dorsely::LR0State.type, false).release(); }
PyObject* _plain_goto_table_lr1(PyObject* t) { return plain_table(t, corvask::LR1State.type, false).release(); }
PyObject* _plain_goto_table_lalr(PyObject* t) { return plain_table(t, fennock::LALRState.type, false).release(); }
PyObject* _plain_action_table_slr(PyObject* t) { return plain_table(t, dorsely::LR0State.type, true).release(); }
PyObject* _plain_action_table_lr1(PyObject* t) { return plain_table(t, corvask::LR1State.type, true).release(); }
PyObject* _plain_action_table_lalr(PyObject* t) { return plain_table(t, fennock::LALRState.type, true).release(); }

// ---------------------------------------------------------------- parser builders

namespace steps {

// Gets the (GOTO, ACTION) pair from `tables`, requires both to be exact dicts, and converts them
// to plain form. It then calls BottomUpParser with "I0" as the start state's name.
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

// Builds the plain parser first, then registers one reductor per production, read from g's
// productions_by_symbol.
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
    // The values are copied into a list, so the loop does not depend on the field keeping its
    // value.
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
            // _add_reductor returns nothing that is checked here, so a failure is detected through
            // the pending host error.
            return !PyErr_Occurred();
        });
        if (!ok) return nullptr;
    }
    return reinterpret_cast<parser::BottomUpParserObject*>(parser_obj.release());
}

}  // namespace steps

// Each builder pairs a table function with the plain-table converters of the same method's state
// class.
parser::BottomUpParserObject* _build_slr_parser(GrammarObject* g) {
    return build(_get_goto_action_tables_slr, _plain_goto_table_slr, _plain_action_table_slr, g);
}
parser::BottomUpParserObject* _build_corvask(GrammarObject* g) {
    return build(_get_goto_action_tables_lr1, _plain_goto_table_lr1, _plain_action_table_lr1, g);
}
parser::BottomUpParserObject* _build_fennock(GrammarObject* g) {
    return build(_get_goto_action_tables_lalr, _plain_goto_table_lalr, _plain_action_table_lalr, g);
}
// The attributed builders run the plain builder on the base grammar, then add the reductors.
parser::BottomUpParserObject* _build_slr_parser_from_attributed(AttributedGrammarObject* g) {
    return with_reductors(_build_slr_parser, g);
}
parser::BottomUpParserObject* _build_corvask_from_attributed(AttributedGrammarObject* g) {
    return with_reductors(_build_corvask, g);
}
parser::BottomUpParserObject* _build_fennock_from_attributed(AttributedGrammarObject* g) {
    return with_reductors(_build_fennock, g);
}
}  // namespace orvalt::tarnwick
