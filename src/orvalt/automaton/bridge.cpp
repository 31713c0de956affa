/*
 * Reads an automaton's host-visible fields (the states dict, the transition table's entries, the
 * empty moves and the alphabet) into a native NFA of integer states and symbols, and writes a
 * native result back as a new automaton object. `Names` maps state names to numbers by their text.
 * `Symbols` numbers symbols in order of first appearance, then `finish` sorts them and gives the
 * renumbering. `read` fills a `Read` in a fixed order: states, start state, moves, empty moves,
 * alphabet, then the symbol renumbering. `write_states` numbers states breadth-first and names
 * each by its decimal number.
 */
#include "bridge.hpp"

#include <algorithm>
#include <numeric>

namespace orvalt::automaton::bridge {

// PyErr_CheckSignals returns 0 unless a signal handler raised, so false means an exception is now
// set and the caller must unwind.
bool poll() { return PyErr_CheckSignals() == 0; }

bool check_state(PyObject* o) {
    if (is_state(o)) return true;
    // Returns false after raising, so callers can pass the failure straight up.
    frame::raise_cannot_convert(o, State.type);
    return false;
}

bool dict_field(PyObject* value, PyObject*& out) {
    // `out` is set even when the check fails; callers use it only after a true result.
    out = value;
    return frame::check_exact(value, &PyDict_Type);
}

bool entries_of(AutomatonObject* a, PyObject*& out) {
    PyObject* table = a->transition_table;
    if (!table::is_table(table)) {
        frame::raise_cannot_convert(table, table::Table.type);
        return false;
    }
    return dict_field(table::as_table(table)->entries, out);
}

// ---------------------------------------------------------------- names and symbols

bool Names::key(PyObject* name, std::string_view& out) {
    // Only str is accepted; the view points into the str's own UTF-8 buffer, so it is valid only
    // while that object lives.
    if (!PyUnicode_Check(name)) {
        frame::raise_expected("str", name);
        return false;
    }
    Py_ssize_t n;
    const char* s = PyUnicode_AsUTF8AndSize(name, &n);
    if (!s) return false;
    out = std::string_view(s, size_t(n));
    return true;
}

namespace {

// The number a name's text writes in decimal (no sign, no leading zero), or -1.
Id written_number(std::string_view text) {
    // At most nine digits keeps the value below one billion, so the loop cannot overflow; "0" is
    // accepted, "07", "" and "-1" give -1, "42" gives 42.
    if (text.empty() || text.size() > 9 || (text[0] == '0' && text.size() > 1)) return -1;
    Id n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

bool Names::find(PyObject* name, Id& id) const {
    if (name == Py_None) {
        id = none_;
        return true;
    }
    // Fast path for an exact compact-ASCII str, whose data is its 1-byte text: when the text is a
    // number k and `numbered_[k]` is this very object, k is returned without hashing. An equal
    // text in another object falls through to the hash lookup.
    if (PyUnicode_CheckExact(name) && PyUnicode_IS_COMPACT_ASCII(name)) {
        Py_ssize_t n = PyUnicode_GET_LENGTH(name);
        Id k = written_number(std::string_view(static_cast<const char*>(PyUnicode_DATA(name)), size_t(n)));
        if (k >= 0 && size_t(k) < numbered_.size() && numbered_[size_t(k)] == name) {
            id = k;
            return true;
        }
    }
    std::string_view k;
    if (!key(name, k)) return false;
    auto it = ids_.find(k);
    // An absent name is not an error: the result is true with id -1; false comes only from `key`
    // rejecting a non-str.
    id = it == ids_.end() ? -1 : it->second;
    return true;
}

bool Names::add(PyObject* name, Id id) {
    if (name == Py_None) {
        // The first id given to None is kept, as for str names.
        if (none_ < 0) none_ = id;
        return true;
    }
    std::string_view k;
    if (!key(name, k)) return false;
    // A repeated text keeps its first id, and the second object is not held, since the map key
    // already views the first one's buffer.
    if (!ids_.emplace(k, id).second) return true;
    // Holding the name keeps the buffer that the map key views alive.
    held_.push_back(Ref::borrow(name));
    // Only a name whose text is its own number is recorded, e.g. "3" added as id 3; `numbered_`
    // grows with null holes for numbers not yet seen.
    if (id >= 0 && written_number(k) == id) {
        if (numbered_.size() <= size_t(id)) numbered_.resize(size_t(id) + 1, nullptr);
        numbered_[size_t(id)] = name;
    }
    return true;
}

namespace {

// A single character of an exact str, as its code point; false for any other symbol.
bool one_char(PyObject* symbol, Py_UCS4& c) {
    if (!PyUnicode_CheckExact(symbol) || PyUnicode_GET_LENGTH(symbol) != 1) return false;
    c = PyUnicode_READ_CHAR(symbol, 0);
    return true;
}

}  // namespace

PyObject* Symbols::ids() {
    // Built once; after that the character tables are cleared and `intern` always goes through the
    // dict, since its fast path requires `ids_` to be null.
    if (ids_) return ids_.get();
    Ref ids = Ref::steal(PyDict_New());
    if (!ids) return nullptr;
    for (size_t k = 0; k < objects_.size(); ++k) {
        Ref number = Ref::steal(PyLong_FromSsize_t(Py_ssize_t(k)));
        // On failure the partial dict is discarded and `ids_` stays null, so the character tables
        // remain in use.
        if (!number || PyDict_SetItem(ids.get(), objects_[k].get(), number.get()) < 0) return nullptr;
    }
    ids_ = std::move(ids);
    low_.clear();
    high_.clear();
    return ids_.get();
}

Id* Symbols::slot(Py_UCS4 c) {
    // Code points from kLow up live in the map; below it the vector grows to at least c+1 and at
    // least double, capped at kLow. From empty, c=5 gives size 6; then c=10 gives max(11, 12) =
    // 12.
    if (c >= kLow) return &high_.try_emplace(c, -1).first->second;
    if (c >= low_.size()) low_.resize(std::min<size_t>(kLow, std::max<size_t>(c + 1, low_.size() * 2)), -1);
    return &low_[c];
}

Id Symbols::intern(PyObject* symbol) {
    Py_UCS4 c;
    if (!ids_ && one_char(symbol, c)) {
        Id* id = slot(c);
        if (*id < 0) {
            *id = Id(objects_.size());
            objects_.push_back(Ref::borrow(symbol));
        }
        return *id;
    }
    // Another kind of symbol may equal a character: from here on the dict tells them apart.
    PyObject* ids = this->ids();
    if (!ids) return -1;
    PyObject* found = nullptr;
    // The lookup may run host-defined hashing and equality; -1 means an exception is set.
    if (PyDict_GetItemRef(ids, symbol, &found) < 0) return -1;
    if (found) {
        // `found` is a new reference; `keep` releases it once the number has been read.
        Ref keep = Ref::steal(found);
        return Id(PyLong_AsLong(found));
    }
    Id id = Id(objects_.size());
    Ref number = Ref::steal(PyLong_FromLong(id));
    if (!number || PyDict_SetItem(ids, symbol, number.get()) < 0) return -1;
    objects_.push_back(Ref::borrow(symbol));
    return id;
}

bool Symbols::finish(std::vector<Id>& order) {
    size_t n = objects_.size();
    // `sorted[k]` will hold the old number of the symbol that takes place k.
    std::vector<Id> sorted(n);
    if (!ids_) {  // single characters alone: by code point
        size_t k = 0;
        // Walking `low_` by index yields ascending code points, and every code point in `high_` is
        // above them, so the result is sorted by code point. While `ids_` is null every symbol has
        // exactly one slot, so k ends at n.
        for (Id id : low_)
            if (id >= 0) sorted[k++] = id;
        std::vector<std::pair<Py_UCS4, Id>> high(high_.begin(), high_.end());
        std::sort(high.begin(), high.end());
        for (auto& [c, id] : high) sorted[k++] = id;
    } else {
        std::iota(sorted.begin(), sorted.end(), 0);
        // Str symbols come before all others. Non-str symbols compare equal, so the stable sort
        // keeps them in order of first appearance. Single characters order by code point, longer
        // strs by PyUnicode_Compare.
        std::stable_sort(sorted.begin(), sorted.end(), [&](Id a, Id b) {
            PyObject *x = objects_[size_t(a)].get(), *y = objects_[size_t(b)].get();
            bool sx = PyUnicode_Check(x), sy = PyUnicode_Check(y);
            if (sx != sy) return sx;
            if (!sx) return false;
            Py_UCS4 cx, cy;
            if (one_char(x, cx) && one_char(y, cy)) return cx < cy;
            return PyUnicode_Compare(x, y) < 0;
        });
    }
    order.assign(n, 0);
    std::vector<Ref> objects(n);
    for (size_t k = 0; k < n; ++k) {
        // With objects ["b", "a"], sorted is [1, 0], so order[1] = 0 and order[0] = 1.
        order[size_t(sorted[k])] = Id(k);
        objects[k] = std::move(objects_[size_t(sorted[k])]);
    }
    objects_ = std::move(objects);
    if (!ids_) {
        // The tables are renumbered too, so later lookups by code point give the sorted numbers.
        for (Id& id : low_)
            if (id >= 0) id = order[size_t(id)];
        for (auto& [c, id] : high_) id = order[size_t(id)];
        return true;
    }
    // Every key is already in the dict, so each SetItem only replaces its number with the sorted
    // one.
    for (size_t k = 0; k < n; ++k) {
        Ref number = Ref::steal(PyLong_FromSsize_t(Py_ssize_t(k)));
        if (!number || PyDict_SetItem(ids_.get(), objects_[k].get(), number.get()) < 0) return false;
    }
    return true;
}

// ---------------------------------------------------------------- reading

PyObject* Read::symbol_ids() const {
    // A fresh dict is made on each call, and the caller owns it.
    Ref ids = Ref::steal(PyDict_New());
    if (!ids) return nullptr;
    for (size_t k = 0; k < symbols.size(); ++k) {
        Ref number = Ref::steal(PyLong_FromSsize_t(Py_ssize_t(k)));
        if (!number || PyDict_SetItem(ids.get(), symbols[k].get(), number.get()) < 0) return nullptr;
    }
    return ids.release();
}

Id Read::state_of(PyObject* state) const {
    Id id;
    // -2 passes on `find`'s error (a name that is neither str nor None); -1 means no state has
    // that name.
    if (!index.find(as_state(state)->name, id)) return -2;
    return id;
}

namespace {

// Raises `type` with "<the move>: <what>", the move keyed as in `entries`, or the source
// of empty moves.
void raise_at(PyObject* type, PyObject* move, const char* what, PyObject* name) {
    // A tuple is a key of `entries`; anything else is the source name of empty moves. `what` takes
    // the move text for %U and the name for %R. If formatting the text fails, that error stays
    // set.
    Ref text = Ref::steal(PyTuple_Check(move) ? PyUnicode_FromFormat("the move %R", move)
                                              : PyUnicode_FromFormat("the empty moves of %R", move));
    if (text) PyErr_Format(type, what, text.get(), name);
}

bool missing(PyObject* move, PyObject* name) {
    raise_at(PyExc_ValueError, move, "%U: the state %R is not in the automaton's states", name);
    return false;
}

}  // namespace

Ref target_list(PyObject* move, PyObject* value) {
    // Any iterable or sequence is accepted; PySequence_List consumes it and may run host code.
    if (!Py_TYPE(value)->tp_iter && !PySequence_Check(value)) {
        raise_at(PyExc_TypeError, move, "%U: %R is neither a state name nor a list of them", value);
        return Ref();
    }
    return Ref::steal(PySequence_List(value));
}

namespace {

// The destinations of a move or of an entry of empty moves: one name, or a sequence of them.
template <typename F>
bool each_target(const Read& r, PyObject* move, PyObject* value, F&& add) {
    auto one = [&](PyObject* name) {
        Id id;
        if (!r.index.find(name, id)) return false;
        if (id < 0) return missing(move, name);
        add(id);
        return true;
    };
    // A str or None counts as one name and is never iterated character by character.
    if (is_name(value)) return one(value);
    Ref list = target_list(move, value);
    if (!list) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i)
        if (!one(PyList_GET_ITEM(list.get(), i))) return false;
    return true;
}

}  // namespace

// Whether every move is keyed by an exact (name, one-character str) tuple and leads to one
// name, names being exact str or None: reading such moves compares and hashes nothing that
// host code defines, so the dict can be walked in place, without a snapshot of its items.
bool plain_moves(PyObject* entries) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    // Any key or value that is not of the plain shape ends the walk at once with false.
    while (PyDict_Next(entries, &pos, &key, &value)) {
        if (!is_plain_name(value) || !PyTuple_CheckExact(key) || PyTuple_GET_SIZE(key) != 2 ||
            !is_plain_name(PyTuple_GET_ITEM(key, 0)))
            return false;
        PyObject* symbol = PyTuple_GET_ITEM(key, 1);
        if (!PyUnicode_CheckExact(symbol) || PyUnicode_GET_LENGTH(symbol) != 1) return false;
    }
    return true;
}

bool read(AutomatonObject* a, Read& out, bool with_alphabet) {
    native::Nfa& nfa = out.nfa;
    PyObject* states;
    if (!dict_field(a->states, states)) return false;
    // The states are read from a list of items rather than from the dict itself.
    Ref state_items = Ref::steal(PyDict_Items(states));
    if (!state_items) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(state_items.get()); ++i) {
        PyObject* item = PyList_GET_ITEM(state_items.get(), i);
        PyObject *name = PyTuple_GET_ITEM(item, 0), *state = PyTuple_GET_ITEM(item, 1);
        if (!check_state(state)) return false;
        // States are numbered in dict order. When two keys share a text, both still become NFA
        // states, but `index` keeps the first number.
        Id id = nfa.add_state(as_state(state)->final);
        out.states.push_back(Ref::borrow(state));
        out.names.push_back(Ref::borrow(name));
        if (!out.index.add(name, id)) return false;
    }
    Ref start = Ref::borrow(a->start_state);
    // A start State is looked up by its name; None leaves `nfa.start` untouched, and any other
    // object raises through `check_state`.
    if (is_state(start.get())) {
        Id id = out.state_of(start.get());
        if (id == -2) return false;
        if (id < 0) {  // a start state that was never entered in `states`
            id = nfa.add_state(as_state(start.get())->final);
            out.states.push_back(start);
            out.names.push_back(Ref::borrow(as_state(start.get())->name));
            if (!out.index.add(as_state(start.get())->name, id)) return false;
        }
        nfa.start = id;
    } else if (start.get() != Py_None && !check_state(start.get())) {
        return false;
    }

    // Polled before the table is fetched and its moves found plain: a collector pass that the
    // poll runs can run finalizers that change it, and nothing may run between that check and
    // the walk in place.
    if (!poll()) return false;
    Symbols symbols;
    PyObject* entries;
    if (!entries_of(a, entries)) return false;
    // The extra reference keeps the entries dict alive even if host code replaces the table's
    // field during the walk.
    Ref keep_entries = Ref::borrow(entries);
    // Each move checks the key's shape, resolves its source, interns its symbol, and adds one
    // native move per destination.
    auto move = [&](PyObject* key, PyObject* value) {
        if (!PyTuple_Check(key)) {
            frame::raise_expected("tuple", key);
            return false;
        }
        if (PyTuple_GET_SIZE(key) != 2) {
            PyErr_Format(PyExc_ValueError, "a move is keyed by (source name, symbol), got a tuple of %zd items",
                         PyTuple_GET_SIZE(key));
            return false;
        }
        Id source;
        if (!out.index.find(PyTuple_GET_ITEM(key, 0), source)) return false;
        if (source < 0) return missing(key, PyTuple_GET_ITEM(key, 0));
        Id symbol = symbols.intern(PyTuple_GET_ITEM(key, 1));
        if (symbol < 0) return false;
        return each_target(out, key, value, [&](Id t) { nfa.moves[size_t(source)].push_back({symbol, t}); });
    };
    if (plain_moves(entries)) {
        // Nothing below can run host code: the dict is walked in place.
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(entries, &pos, &key, &value))
            if (!move(key, value)) return false;
    } else {
        // Otherwise the walk goes over a snapshot of the items, polling for interrupts every 4096
        // items (i = 4095, 8191, ...).
        Ref entry_items = Ref::steal(PyDict_Items(entries));
        if (!entry_items) return false;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entry_items.get()); ++i) {
            if ((i & 4095) == 4095 && !poll()) return false;
            PyObject* item = PyList_GET_ITEM(entry_items.get(), i);
            if (!move(PyTuple_GET_ITEM(item, 0), PyTuple_GET_ITEM(item, 1))) return false;
        }
    }

    // None means the automaton has no empty moves.
    if (a->epsilon_transitions != Py_None) {
        PyObject* empty;
        if (!dict_field(a->epsilon_transitions, empty)) return false;
        Ref empty_items = Ref::steal(PyDict_Items(empty));
        if (!empty_items) return false;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(empty_items.get()); ++i) {
            PyObject* item = PyList_GET_ITEM(empty_items.get(), i);
            Id source;
            if (!out.index.find(PyTuple_GET_ITEM(item, 0), source)) return false;
            PyObject* from = PyTuple_GET_ITEM(item, 0);
            // The source name is not a tuple, so the message reads "the empty moves of ...".
            if (source < 0) return missing(from, from);
            if (!each_target(out, from, PyTuple_GET_ITEM(item, 1), [&](Id t) { nfa.empty[size_t(source)].push_back(t); }))
                return false;
        }
    }

    // Alphabet members are interned as well, so symbols used by no move still get numbers and take
    // part in the sorted order.
    if (with_alphabet && a->alphabet != Py_None) {
        if (!PySet_Check(a->alphabet) && !PyFrozenSet_Check(a->alphabet)) {
            frame::raise_expected("set", a->alphabet);
            return false;
        }
        Ref members = Ref::steal(PySequence_List(a->alphabet));
        if (!members) return false;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(members.get()); ++i)
            if (symbols.intern(PyList_GET_ITEM(members.get(), i)) < 0) return false;
    }

    std::vector<Id> order;
    if (!symbols.finish(order)) return false;
    // The moves are rewritten to the sorted symbol numbers before `normalize`.
    for (auto& moves : nfa.moves)
        for (native::Move& m : moves) m.symbol = order[size_t(m.symbol)];
    nfa.symbols = Id(order.size());
    nfa.normalize();
    for (auto& moves : nfa.moves)
        for (size_t k = 1; k < moves.size() && !out.branching; ++k) out.branching = moves[k].symbol == moves[k - 1].symbol;
    out.symbols = symbols.objects();
    if (with_alphabet) {
        // The new set holds every interned symbol: the given alphabet plus the symbols of every
        // move.
        out.alphabet = Ref::steal(PySet_New(nullptr));
        if (!out.alphabet) return false;
        for (const Ref& s : out.symbols)
            if (PySet_Add(out.alphabet.get(), s.get()) < 0) return false;
    }
    return true;
}

// ---------------------------------------------------------------- writing

PyObject* new_state(PyObject* name, PyObject* value, bool final) {
    PyTypeObject* t = State.type;
    Ref empty = Ref::steal(PyTuple_New(0));
    if (!empty) return nullptr;
    // tp_new runs with no arguments and no __init__, and the fields are then assigned directly.
    PyObject* o = t->tp_new(t, empty.get(), nullptr);
    if (!o) return nullptr;
    auto* s = as_state(o);
    frame::assign(s->name, name);
    frame::assign(s->value, value);
    s->final = final;
    return o;
}

namespace {

PyObject* write_states(PyTypeObject* cls, const native::Nfa& nfa, const std::vector<Ref>& values,
                       const std::vector<Ref>& symbols, PyObject* given_alphabet) {
    // The objects of a result are made in bulk and hold no cycles among themselves: the
    // collector waits, unless a symbol's hash may run host code.
    frame::CollectorPause pause(
        std::all_of(symbols.begin(), symbols.end(), [](const Ref& s) { return PyUnicode_CheckExact(s.get()); }));
    Id n = nfa.size();
    // `by_number[k]` is the native state that takes number k; `number` is its inverse. For [2, 0,
    // 1], number[2] = 0, number[0] = 1 and number[1] = 2.
    std::vector<Id> by_number = native::breadth_first(nfa);
    std::vector<Id> number(static_cast<size_t>(n));
    for (Id k = 0; k < n; ++k) number[size_t(by_number[size_t(k)])] = k;

    Ref empty_args = Ref::steal(PyTuple_New(0));
    if (!empty_args) return nullptr;
    Ref automaton = Ref::steal(cls->tp_new(cls, empty_args.get(), nullptr));
    Ref states = Ref::steal(PyDict_New()), entries_table = Ref::steal(table::make_table());
    Ref empty_moves = Ref::steal(PyDict_New());
    // On any failure, null is returned and the Refs release whatever was made.
    if (!automaton || !states || !entries_table || !empty_moves) return nullptr;
    PyObject* entries = table::as_table(entries_table.get())->entries;

    std::vector<Ref> names(static_cast<size_t>(n)), objects(static_cast<size_t>(n));
    for (Id k = 0; k < n; ++k) {
        // The loop polls for interrupts every 4096 states, through the pause.
        if ((k & 4095) == 4095 && !pause.check_signals()) return nullptr;
        Id s = by_number[size_t(k)];
        // Each state is named by its new number ("0", "1", ...), which `Names::add` records for
        // the identity lookup when the result is read again.
        names[size_t(k)] = Ref::steal(PyUnicode_FromFormat("%d", int(k)));
        if (!names[size_t(k)]) return nullptr;
        // An empty `values`, or a null entry in it, gives None.
        PyObject* value = values.empty() || !values[size_t(s)] ? Py_None : values[size_t(s)].get();
        objects[size_t(k)] = Ref::steal(new_state(names[size_t(k)].get(), value, nfa.accepting[size_t(s)]));
        if (!objects[size_t(k)] || PyDict_SetItem(states.get(), names[size_t(k)].get(), objects[size_t(k)].get()) < 0)
            return nullptr;
    }
    std::vector<Id> targets;
    // Destinations are mapped in place to their new numbers and sorted, so a list's order depends
    // only on the numbering.
    auto name_list = [&](std::vector<Id>& ts) -> Ref {
        for (Id& t : ts) t = number[size_t(t)];
        std::sort(ts.begin(), ts.end());
        Ref list = Ref::steal(PyList_New(Py_ssize_t(ts.size())));
        if (!list) return list;
        for (size_t i = 0; i < ts.size(); ++i) PyList_SET_ITEM(list.get(), Py_ssize_t(i), Py_NewRef(names[size_t(ts[i])].get()));
        return list;
    };
    for (Id k = 0; k < n; ++k) {
        if ((k & 4095) == 4095 && !pause.check_signals()) return nullptr;
        Id s = by_number[size_t(k)];
        const auto& moves = nfa.moves[size_t(s)];
        // Consecutive moves on one symbol make one entry: a single destination is written as a
        // bare name, several as a sorted list.
        for (size_t i = 0; i < moves.size();) {
            size_t j = i;
            targets.clear();
            while (j < moves.size() && moves[j].symbol == moves[i].symbol) targets.push_back(moves[j++].target);
            Ref key = Ref::steal(PyTuple_Pack(2, names[size_t(k)].get(), symbols[size_t(moves[i].symbol)].get()));
            Ref value = targets.size() == 1 ? names[size_t(number[size_t(targets[0])])] : name_list(targets);
            if (!key || !value || PyDict_SetItem(entries, key.get(), value.get()) < 0) return nullptr;
            i = j;
        }
        if (!nfa.empty[size_t(s)].empty()) {
            targets = nfa.empty[size_t(s)];
            Ref list = name_list(targets);
            if (!list || PyDict_SetItem(empty_moves.get(), names[size_t(k)].get(), list.get()) < 0) return nullptr;
        }
    }
    // A given alphabet is stored as that object itself; only without one is a new set built from
    // the symbols.
    Ref alphabet = Ref::borrow(given_alphabet);
    if (!alphabet) {
        alphabet = Ref::steal(PySet_New(nullptr));
        if (!alphabet) return nullptr;
        for (const Ref& s : symbols)
            if (PySet_Add(alphabet.get(), s.get()) < 0) return nullptr;
    }
    auto* a = as_automaton(automaton.get());
    frame::assign(a->states, states.get());
    frame::assign(a->alphabet, alphabet.get());
    // Breadth-first numbering from `nfa.start` puts the start state at number 0.
    PyObject* start = nfa.start >= 0 ? objects[0].get() : Py_None;
    frame::assign(a->start_state, start);
    // The new automaton stands at its start and is not stuck.
    frame::assign(a->current_state, start);
    frame::assign(a->transition_table, entries_table.get());
    frame::assign(a->epsilon_transitions, empty_moves.get());
    a->stuck = false;
    return automaton.release();
}

}  // namespace

PyObject* write(PyTypeObject* cls, Out& out) {
    return write_states(cls, out.nfa, out.values, out.symbols, out.alphabet.get());
}

// A `Piece` carries no alphabet, so the result gets a new set of its symbols.
PyObject* write(PyTypeObject* cls, const Piece& p) { return write_states(cls, p.nfa, p.values, p.symbols, nullptr); }

}  // namespace orvalt::automaton::bridge
