// The native form of a parser's tables: states and symbols numbered, both tables in grids
// of int32 cells, symbols found by their stored hash without calling into the host.
#include "orvalt/parser/parser_internal.hpp"

namespace orvalt::parser {

// These three kind texts are filled at module load, and `kind_of` compares each ACTION entry's
// kind with them, so `compile` relies on them being set before any table is built.
PyObject* g_shift_text = nullptr;
PyObject* g_reduce_text = nullptr;
PyObject* g_accept_text = nullptr;

// The grid is dense when it has at most 65536 cells, or when the entries fill at least one cell in
// sixteen. For example, 100 states × 50 symbols gives 5000 cells, so it is dense. 2000 states ×
// 500 symbols gives 1,000,000 cells, so it is dense only with 62,500 or more entries. Otherwise
// only the non-empty cells are kept, in rows sorted by symbol.
void Grid::build(size_t nstates, size_t nsymbols, const std::vector<std::pair<uint32_t, Entry>>& entries) {
    nsymbols_ = nsymbols;
    const size_t cells = nstates * nsymbols;
    // If `nstates * nsymbols` wrapped around, dividing back no longer gives `nstates`, and this
    // throws as if the cells could not be allocated.
    if (nsymbols && cells / nsymbols != nstates) throw std::bad_alloc();
    dense_ = cells <= kDenseFloor || cells / 16 <= entries.size();
    if (dense_) {
        cells_.assign(cells, 0);
        // Entries are written in input order, so of two entries for one cell the later one
        // overwrites the earlier, as the header promises.
        for (const auto& [state, e] : entries) cells_[size_t(state) * nsymbols + size_t(e.symbol)] = e.value;
        return;
    }
    // The sort is stable, so within a run of entries for one cell the input order survives, and
    // the last of the run is the later entry, which wins as in the dense case.
    std::vector<std::pair<uint32_t, Entry>> sorted(entries);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.symbol < b.second.symbol;
    });
    offsets_.assign(nstates + 1, 0);
    entries_.clear();
    entries_.reserve(sorted.size());
    for (size_t i = 0; i < sorted.size(); ++i) {
        // Only the last entry of each (state, symbol) run is kept. A kept value of 0 is dropped,
        // because 0 means an empty cell, and `each` must report only non-empty cells.
        const bool last_of_cell = i + 1 == sorted.size() || sorted[i + 1].first != sorted[i].first ||
                                  sorted[i + 1].second.symbol != sorted[i].second.symbol;
        if (!last_of_cell || sorted[i].second.value == 0) continue;
        entries_.push_back(sorted[i].second);
        // `offsets_[s + 1]` first counts row s's entries. Because `sorted` is ordered by state,
        // `entries_` is filled row after row.
        ++offsets_[sorted[i].first + 1];
    }
    // The prefix sum turns counts into bounds. Counts 2, 0, 3 for states 0..2 become offsets [0,
    // 2, 2, 5], so row 1 is the empty range [2, 2) and row 2 is [2, 5).
    for (size_t s = 0; s < nstates; ++s) offsets_[s + 1] += offsets_[s];
}

namespace {

// Symbol equality as the host's dict sees it: the same stored hash, text and flags.
bool same_symbol(const SymbolObject* a, const SymbolObject* b) {
    // The cheap checks come first: the same object, then the stored hash and both flags. Texts are
    // compared only when both are str objects; a missing or non-str text counts as different
    // unless it is the same object.
    if (a == b) return true;
    if (a->_hash != b->_hash || a->_is_terminal != b->_is_terminal || a->_is_epsilon != b->_is_epsilon) return false;
    if (a->_symbol == b->_symbol) return true;
    if (!a->_symbol || !b->_symbol || !PyUnicode_Check(a->_symbol) || !PyUnicode_Check(b->_symbol)) return false;
    return PyUnicode_Equal(a->_symbol, b->_symbol) == 1;
}

}  // namespace

// This returns -1 before any symbol is interned, and for null or a non-Symbol. Slots hold id + 1,
// and probing is linear from `slot_of(hash)` until a 0 slot. `intern` keeps the slots at most half
// full, so the probe always meets a 0 slot.
int32_t Tables::find(PyObject* sym) const {
    if (slots.empty() || !sym || !PyObject_TypeCheck(sym, types::Symbol.type)) return -1;
    const SymbolObject* s = types::as_symbol(sym).get();
    for (size_t i = slot_of(s->_hash);; i = (i + 1) & mask()) {
        int32_t e = slots[i];
        if (!e) return -1;
        if (same_symbol(types::as_symbol(symbols[size_t(e - 1)].get()).get(), s)) return e - 1;
    }
}

int32_t Tables::intern(PyObject* sym) {
    if (int32_t id = find(sym); id >= 0) return id;
    // The table grows before it would pass half full. With 8 slots the 4th symbol fits (4 × 2 =
    // 8), but the 5th gives 10 > 8. Bits then rise until 2^bits ≥ 20, giving 32 slots, and every
    // existing id is placed again.
    if ((symbols.size() + 1) * 2 > slots.size()) {
        unsigned bits = 3;
        while ((size_t(1) << bits) < (symbols.size() + 1) * 4) ++bits;
        slots.assign(size_t(1) << bits, 0);
        // `slot_of` keeps the top `bits` bits of the multiplied hash, so with 32 slots the shift
        // is 27.
        shift = 32 - bits;
        for (size_t id = 0; id < symbols.size(); ++id) {
            size_t i = slot_of(types::as_symbol(symbols[id].get())->_hash);
            while (slots[i]) i = (i + 1) & mask();
            slots[i] = int32_t(id + 1);
        }
    }
    size_t i = slot_of(types::as_symbol(sym)->_hash);
    while (slots[i]) i = (i + 1) & mask();
    symbols.push_back(Ref::borrow(sym));
    // The slot holds the new id plus one, so that 0 stays the empty mark.
    slots[i] = int32_t(symbols.size());
    return int32_t(symbols.size() - 1);
}

// ---------------------------------------------------------------- making the native tables

struct Cell {
    // `value` is the encoded cell: target + 1 for GOTO and SHIFT, -(p + 1) for a reduce, or
    // kAccept.
    int32_t state, symbol, value;
};

// Builder fills one Tables from the host dicts. Equal productions share one index through
// `production_ids`, so each is read and stored once.
struct Builder {
    Tables& t;
    Ref production_ids = Ref::steal(PyDict_New());  // production -> index (by its equality)

    // State names are numbered in first-seen order, with -1 on a dict error. `run` numbers the
    // initial state first, so it is id 0, the state `drive` starts from.
    int32_t state_id(PyObject* name) {
        PyObject* found = nullptr;
        if (PyDict_GetItemRef(t.state_ids.get(), name, &found) < 0) return -1;
        if (found) {
            Ref r = Ref::steal(found);
            return int32_t(PyLong_AsLong(found));
        }
        Ref id = Ref::steal(PyLong_FromSize_t(t.state_names.size()));
        if (!id || PyDict_SetItem(t.state_ids.get(), name, id.get()) < 0) return -1;
        t.state_names.push_back(Ref::borrow(name));
        return int32_t(t.state_names.size() - 1);
    }

    // Checks a key (state name, Symbol) and numbers both parts.
    bool key(const char* table, PyObject* key, int32_t& state, int32_t& symbol) {
        // The second part must be a Symbol because `intern` and `find` read its stored hash
        // directly.
        if (!PyTuple_Check(key) || PyTuple_GET_SIZE(key) != 2 || !PyUnicode_Check(PyTuple_GET_ITEM(key, 0)) ||
            !PyObject_TypeCheck(PyTuple_GET_ITEM(key, 1), types::Symbol.type)) {
            PyErr_Format(PyExc_TypeError, "%s table keys must be (state name, Symbol) pairs, got %R", table, key);
            return false;
        }
        state = state_id(PyTuple_GET_ITEM(key, 0));
        symbol = t.intern(PyTuple_GET_ITEM(key, 1));
        return state >= 0;
    }

    // A REDUCE target: its head and body are read once, here.
    int32_t production(PyObject* key, PyObject* p) {
        PyObject* found = nullptr;
        if (PyDict_GetItemRef(production_ids.get(), p, &found) < 0) return -1;
        if (found) {
            Ref r = Ref::steal(found);
            return int32_t(PyLong_AsLong(found));
        }
        Ref head = Ref::steal(PyObject_GetAttrString(p, "head"));
        Ref body = head ? Ref::steal(PyObject_GetAttrString(p, "production")) : Ref();
        if (!body) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "REDUCE target of %R must be a production (with head and production), got %.200s",
                         key, Py_TYPE(p)->tp_name);
            return -1;
        }
        if (!PyObject_TypeCheck(head.get(), types::Symbol.type)) {
            PyErr_Format(PyExc_TypeError, "head of the REDUCE target of %R must be a Symbol, got %.200s", key,
                         Py_TYPE(head.get())->tp_name);
            return -1;
        }
        if (!PyList_Check(body.get()) && !PyTuple_Check(body.get())) {
            PyErr_Format(PyExc_TypeError, "body of the REDUCE target of %R must be a list, got %.200s", key,
                         Py_TYPE(body.get())->tp_name);
            return -1;
        }
        // The body's length is the number of nodes a reduce by this production pops;
        // `PySequence_Fast_GET_SIZE` reads it from a list or a tuple alike.
        Py_ssize_t length = PySequence_Fast_GET_SIZE(body.get());
        if (length > INT32_MAX) {
            PyErr_SetString(PyExc_OverflowError, "production body too long");
            return -1;
        }
        Ref id = Ref::steal(PyLong_FromSize_t(t.productions.size()));
        if (!id || PyDict_SetItem(production_ids.get(), p, id.get()) < 0) return -1;
        // The head is interned here, so a head that appears in no key still has the id that the
        // GOTO lookup after a reduce uses.
        t.productions.push_back(Production{Ref::borrow(p), t.intern(head.get()), int32_t(length), false, Ref()});
        return int32_t(t.productions.size() - 1);
    }

    // The kind of an ACTION entry: 0 shift, 1 reduce, 2 accept, -1 none of them.
    static int kind_of(PyObject* kind) {
        if (!PyUnicode_Check(kind)) return -1;
        if (PyUnicode_Equal(kind, g_shift_text) == 1) return 0;
        if (PyUnicode_Equal(kind, g_reduce_text) == 1) return 1;
        if (PyUnicode_Equal(kind, g_accept_text) == 1) return 2;
        return -1;
    }

    bool run(PyObject* initial, PyObject* goto_table, PyObject* action_table) {
        // A fresh `state_ids` is made so that the initial name always takes id 0.
        if (!production_ids || !(t.state_ids = Ref::steal(PyDict_New()))) return false;
        if (state_id(initial) < 0) return false;
        // Snapshots: hashing and comparing productions runs host code that could change the dicts.
        Ref gotos = Ref::steal(PyDict_Items(goto_table));
        Ref actions = gotos ? Ref::steal(PyDict_Items(action_table)) : Ref();
        if (!actions) return false;

        std::vector<Cell> goto_cells, action_cells;
        // `PyDict_Items` yields a list of 2-tuples, so items are read without checks.
        for (Py_ssize_t i = 0, n = PyList_GET_SIZE(gotos.get()); i < n; ++i) {
            PyObject* item = PyList_GET_ITEM(gotos.get(), i);
            PyObject *k = PyTuple_GET_ITEM(item, 0), *v = PyTuple_GET_ITEM(item, 1);
            Cell c;
            if (!key("GOTO", k, c.state, c.symbol)) return false;
            if (!PyUnicode_Check(v)) {
                PyErr_Format(PyExc_TypeError, "GOTO target of %R must be a state name (str), got %.200s", k,
                             Py_TYPE(v)->tp_name);
                return false;
            }
            if ((c.value = state_id(v)) < 0) return false;
            // The stored value is the target + 1, so target state 0 is stored as 1 and 0 keeps
            // meaning "no entry".
            c.value += 1;
            goto_cells.push_back(c);
        }

        bool accepted = false;
        for (Py_ssize_t i = 0, n = PyList_GET_SIZE(actions.get()); i < n; ++i) {
            PyObject* item = PyList_GET_ITEM(actions.get(), i);
            PyObject *k = PyTuple_GET_ITEM(item, 0), *v = PyTuple_GET_ITEM(item, 1);
            Cell c;
            if (!key("ACTION", k, c.state, c.symbol)) return false;
            if (!PyTuple_Check(v) || PyTuple_GET_SIZE(v) != 2) {
                PyErr_Format(PyExc_TypeError, "ACTION entry of %R must be a (kind, target) pair, got %R", k, v);
                return false;
            }
            PyObject* target = PyTuple_GET_ITEM(v, 1);
            switch (kind_of(PyTuple_GET_ITEM(v, 0))) {
                case 0:
                    if (!PyUnicode_Check(target)) {
                        PyErr_Format(PyExc_TypeError, "SHIFT target of %R must be a state name (str), got %.200s", k,
                                     Py_TYPE(target)->tp_name);
                        return false;
                    }
                    if ((c.value = state_id(target)) < 0) return false;
                    c.value += 1;
                    break;
                case 1:
                    if ((c.value = production(k, target)) < 0) return false;
                    // Production p is stored as -(p + 1): production 0 becomes -1 and production 4
                    // becomes -5, so reduces are negative and never collide with an error cell.
                    c.value = -c.value - 1;
                    break;
                case 2:
                    if (target != Py_None) {
                        PyErr_Format(PyExc_TypeError, "ACCEPT target of %R must be None, got %.200s", k,
                                     Py_TYPE(target)->tp_name);
                        return false;
                    }
                    // All ACCEPT entries must sit under one symbol, which becomes `t.end`, the
                    // lookahead `drive` uses at the end of input.
                    if (accepted && t.end != c.symbol) {
                        PyErr_Format(PyExc_ValueError, "ACCEPT entries under two different symbols: %R and %R",
                                     t.symbols[size_t(t.end)].get(), t.symbols[size_t(c.symbol)].get());
                        return false;
                    }
                    accepted = true;
                    t.end = c.symbol;
                    c.value = kAccept;
                    break;
                default:
                    PyErr_Format(PyExc_ValueError, "ACTION entry of %R has an unknown kind %R", k,
                                 PyTuple_GET_ITEM(v, 0));
                    return false;
            }
            action_cells.push_back(c);
        }
        if (!accepted) {
            PyErr_SetString(PyExc_ValueError, "the ACTION table has no ACCEPT entry");
            return false;
        }
        // State 0 is the initial state, and it needs an ACTION entry for any parse to start.
        bool initial_acts = false;
        for (const Cell& c : action_cells) initial_acts |= c.state == 0;
        if (!initial_acts) {
            PyErr_Format(PyExc_ValueError, "the initial state %R has no ACTION entry", initial);
            return false;
        }
        // At most one epsilon symbol is allowed. Its id is what `drive` tries when the lookahead
        // has no action.
        for (size_t id = 0; id < t.symbols.size(); ++id) {
            if (!types::as_symbol(t.symbols[id].get())->_is_epsilon) continue;
            if (t.epsilon >= 0) {
                PyErr_Format(PyExc_ValueError, "the tables hold two epsilon symbols: %R and %R",
                             t.symbols[size_t(t.epsilon)].get(), t.symbols[id].get());
                return false;
            }
            t.epsilon = int32_t(id);
        }

        t.nsymbols = t.symbols.size();
        t.nonterminal.assign(t.nsymbols, false);
        for (size_t id = 0; id < t.nsymbols; ++id)
            t.nonterminal[id] = !types::as_symbol(t.symbols[id].get())->_is_terminal;
        // A production head counts as a nonterminal even if its flag says terminal. `drive` treats
        // a token of such a symbol as unknown, and `expected_symbols` leaves it out.
        for (const Production& p : t.productions) t.nonterminal[size_t(p.head)] = true;
        auto entries = [](const std::vector<Cell>& cells) {
            std::vector<std::pair<uint32_t, Grid::Entry>> out;
            out.reserve(cells.size());
            for (const Cell& c : cells) out.push_back({uint32_t(c.state), {c.symbol, c.value}});
            return out;
        };
        // `nstates()` counts every name seen in a key or a target, so each row index used by a
        // cell is in range.
        t.go.build(t.nstates(), t.nsymbols, entries(goto_cells));
        t.action.build(t.nstates(), t.nsymbols, entries(action_cells));
        return true;
    }
};

void raise_no_tables() {
    PyErr_SetString(PyExc_TypeError, "this BottomUpParser has no tables (it was made without its initializer)");
}

// The fields must be a str and two dicts; anything else means the parser was never initialised.
Tables* compile(PyObject* initial, PyObject* goto_table, PyObject* action_table) {
    if (!PyUnicode_Check(initial) || !PyDict_Check(goto_table) || !PyDict_Check(action_table)) {
        raise_no_tables();
        return nullptr;
    }
    // The new tables start with one count. `Hold` drops it on every early return, so a failed
    // build frees them.
    Hold owner(new Tables);  // released unless handed out, also when a container throws
    Tables* t = owner.t;
    t->initial = Ref::borrow(initial);
    t->goto_src = Ref::borrow(goto_table);
    t->action_src = Ref::borrow(action_table);
    if (!Builder{*t}.run(initial, goto_table, action_table)) return nullptr;
    // Clearing `owner.t` hands that count to the caller.
    owner.t = nullptr;
    return t;
}

// The slot points at the new tables before the old count is dropped, so code that runs while the
// old tables are freed already finds the new ones.
void install(BottomUpParserObject* self, Tables* t) {
    Tables* old = tables_of(self);
    tables_of(self) = t;
    release(old);
}

Tables* acquire(BottomUpParserObject* self) {
    Tables* t = tables_of(self);
    // Tables are remade whenever any source field is no longer the same object it was built from,
    // as after a restore.
    if (!t || t->initial.get() != self->_initial_state || t->goto_src.get() != self->_goto_table ||
        t->action_src.get() != self->_action_table) {
        t = compile(self->_initial_state, self->_goto_table, self->_action_table);
        if (!t) return nullptr;
        install(self, t);
    }
    // A different reductor dict, by identity, makes every cached resolution stale, so all are
    // cleared and resolved again on their next reduce.
    if (t->reductors_src.get() != self->_reductors) {
        t->reset_reductors();
        t->reductors_src = Ref::borrow(self->_reductors);
    }
    // This is the caller's count, dropped through `release` or a `Hold`; a reductor that installs
    // new tables then cannot free these mid-parse.
    ++t->refs;
    return t;
}

void clear_native(PyObject* o) {
    auto* self = reinterpret_cast<BottomUpParserObject*>(o);
    // The slot is nulled before the release, so nothing reached during the free sees tables being
    // deleted.
    Tables* t = tables_of(self);
    tables_of(self) = nullptr;
    release(t);
}

// Every object the native tables hold is visited, so reference cycles through them can be
// collected.
int traverse_native(PyObject* o, visitproc visit, void* arg) {
    Tables* t = tables_of(reinterpret_cast<BottomUpParserObject*>(o));
    if (!t) return 0;
    Py_VISIT(t->initial.get());
    Py_VISIT(t->goto_src.get());
    Py_VISIT(t->action_src.get());
    Py_VISIT(t->reductors_src.get());
    Py_VISIT(t->state_ids.get());
    for (const Ref& s : t->symbols) Py_VISIT(s.get());
    for (const Production& p : t->productions) {
        Py_VISIT(p.object.get());
        Py_VISIT(p.reductor.get());
    }
    return 0;
}


PyObject* expected_symbols(const Tables& t, const std::vector<int32_t>& states) {
    // `seen` dedupes by symbol id across all the states: if states 3 and 7 both accept one
    // terminal, it is listed once, in first-seen order before sorting.
    std::vector<bool> seen(t.nsymbols);
    std::vector<int32_t> ids;
    for (int32_t s : states)
        t.action.each(s, [&](int32_t x, int32_t) {
            if (seen[size_t(x)] || x == t.epsilon || t.nonterminal[size_t(x)]) return;
            seen[size_t(x)] = true;
            ids.push_back(x);
        });
    bool failed = false;
    std::stable_sort(ids.begin(), ids.end(), [&](int32_t a, int32_t b) {
        PyObject* x = types::as_symbol(t.symbols[size_t(a)].get())->_symbol;
        PyObject* y = types::as_symbol(t.symbols[size_t(b)].get())->_symbol;
        bool xs = x && PyUnicode_Check(x), ys = y && PyUnicode_Check(y);
        // Symbols without a str text sort before those with one, and two such symbols compare
        // equal.
        if (!xs || !ys) return !xs && ys;
        // After one failed comparison every later one answers "not less", so the sort still ends.
        // The result is then null with that exception set.
        if (failed) return false;
        int c = PyUnicode_Compare(x, y);
        if (c == -1 && PyErr_Occurred()) failed = true;
        return c < 0;
    });
    if (failed) return nullptr;
    PyObject* tuple = PyTuple_New(Py_ssize_t(ids.size()));
    if (!tuple) return nullptr;
    for (size_t i = 0; i < ids.size(); ++i)
        PyTuple_SET_ITEM(tuple, Py_ssize_t(i), Py_NewRef(t.symbols[size_t(ids[i])].get()));
    return tuple;
}

}  // namespace orvalt::parser
