// Thompson's constructions on pieces: copies of the operands joined by empty moves, the
// result renumbered as writing and reading it back would number it.
#include <algorithm>
#include <string>
#include <utility>

#include "bridge.hpp"

namespace orvalt::automaton::bridge {

namespace {

// Builds a new automaton from copies of pieces and new states; the symbols are merged.
class Composer {
public:
    // Copies every state of `p`, accepting as it was when `keep_accepting`; returns the number
    // of its first state (its state k becomes first + k). -1 on error.
    Id copy(const Piece& p, bool keep_accepting) {
        std::vector<Id> symbol(p.symbols.size());
        for (size_t k = 0; k < p.symbols.size(); ++k)
            if ((symbol[k] = symbols_.intern(p.symbols[k].get())) < 0) return -1;
        native::Nfa& nfa = out_.nfa;
        Id first = nfa.size();
        for (Id s = 0; s < p.nfa.size(); ++s) {
            Id id = nfa.add_state(keep_accepting && p.nfa.accepting[size_t(s)]);
            out_.values.push_back(p.values[size_t(s)]);
            for (const native::Move& m : p.nfa.moves[size_t(s)])
                nfa.moves[size_t(id)].push_back({symbol[size_t(m.symbol)], first + m.target});
            for (Id t : p.nfa.empty[size_t(s)]) nfa.empty[size_t(id)].push_back(first + t);
        }
        return first;
    }
    // The copy of `p` whose first state is `first`, as a fragment.
    native::Fragment fragment(const Piece& p, Id first) const {
        native::Fragment f = native::fragment_of(out_.nfa, p.nfa.start >= 0 ? first + p.nfa.start : -1, first);
        return f;
    }
    native::Nfa& nfa() { return out_.nfa; }

    // The symbols in their fixed order, the states breadth-first from the fragment's start
    // (the states the constructions added valued None).
    bool finish(const native::Fragment& f, Piece& out) {
        out_.nfa.start = f.start;
        out_.values.resize(size_t(out_.nfa.size()));
        for (Ref& v : out_.values)
            if (!v) v = Ref::borrow(Py_None);
        std::vector<Id> order;
        if (!symbols_.finish(order)) return false;
        for (auto& moves : out_.nfa.moves)
            for (native::Move& m : moves) m.symbol = order[size_t(m.symbol)];
        out_.nfa.symbols = Id(order.size());
        out_.nfa.normalize();
        std::vector<Id> by_number = native::breadth_first(out_.nfa);
        out.nfa = native::renumbered(out_.nfa, by_number);
        out.values.clear();
        out.values.reserve(by_number.size());
        for (Id s : by_number) out.values.push_back(std::move(out_.values[size_t(s)]));
        out.symbols = symbols_.objects();
        return true;
    }

private:
    Piece out_;
    Symbols symbols_;
};

// What sets apart automata that are not equal: their shape, then the values of their states.
// The parts of an unordered union are taken in the order of these keys, so that the union
// does not depend on where the automata lie in memory.
bool append_text(std::string& out, PyObject* o) {
    Ref text = PyUnicode_Check(o) ? Ref::borrow(o) : Ref::steal(PyObject_Repr(o));
    if (!text) return false;
    Py_ssize_t n;
    const char* s = PyUnicode_AsUTF8AndSize(text.get(), &n);
    if (!s) return false;
    if (!PyUnicode_Check(o)) out += Py_TYPE(o)->tp_name;
    out += std::to_string(n) + ':';
    out.append(s, size_t(n));
    return true;
}

bool order_key(const Piece& p, std::string& key) {
    const native::Nfa& nfa = p.nfa;
    key = std::to_string(nfa.size()) + '/' + std::to_string(nfa.start) + '/';
    for (Id s = 0; s < nfa.size(); ++s) {
        key += nfa.accepting[size_t(s)] ? 'F' : 'N';
        for (const native::Move& m : nfa.moves[size_t(s)]) {
            if (!append_text(key, p.symbols[size_t(m.symbol)].get())) return false;
            key += '>' + std::to_string(m.target) + ',';
        }
        for (Id t : nfa.empty[size_t(s)]) key += '~' + std::to_string(t) + ',';
        key += ';';
    }
    key += '\0';
    for (const Ref& value : p.values) {
        PyObject* v = value.get();
        if (v == Py_None) key += 'N';
        else if (PyAnySet_Check(v)) key += 'Z' + std::to_string(PySet_GET_SIZE(v));
        else if (is_state(v)) {
            key += 'T';
            if (!append_text(key, as_state(v)->name)) return false;
        } else if (!append_text(key, v)) return false;
        key += ';';
    }
    return true;
}

}  // namespace

Piece piece_of(const Read& r) {
    Piece p;
    p.nfa = r.nfa;
    p.symbols = r.symbols;
    p.values.reserve(r.states.size());
    for (const Ref& state : r.states) p.values.push_back(Ref::borrow(as_state(state.get())->value));
    return p;
}

namespace {

// The parts in the order of their keys. A key begins "size/start/": parts that differ there
// are ordered by that alone, and the whole keys are made only for parts that do not.
bool in_key_order(const std::vector<const Piece*>& parts, std::vector<size_t>& order) {
    size_t n = parts.size();
    std::vector<std::string> heads(n), keys(n);
    for (size_t i = 0; i < n; ++i)
        heads[i] = std::to_string(parts[i]->nfa.size()) + '/' + std::to_string(parts[i]->nfa.start) + '/';
    bool failed = false;
    auto key = [&](size_t i) -> const std::string& {
        if (keys[i].empty() && !failed && !order_key(*parts[i], keys[i])) failed = true;
        return keys[i];
    };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (heads[a] != heads[b]) return heads[a] < heads[b];
        return !failed && key(a) < key(b);
    });
    return !failed;
}

}  // namespace

bool union_of(const std::vector<const Piece*>& parts, bool unordered, Piece& out) {
    std::vector<size_t> order(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) order[i] = i;
    if (unordered && !in_key_order(parts, order)) return false;
    Composer c;
    std::vector<native::Fragment> fragments;
    for (size_t i : order) {
        Id first = c.copy(*parts[i], true);
        if (first < 0) return false;
        fragments.push_back(c.fragment(*parts[i], first));
    }
    native::Fragment f = native::join_union(c.nfa(), std::move(fragments));
    return c.finish(f, out);
}

bool united(PyObject* automata, Piece& out, const std::function<bool(const Read&)>& take) {
    bool unordered = PyAnySet_Check(automata);
    Ref list = Ref::steal(PySequence_List(automata));
    if (!list) return false;
    size_t n = size_t(PyList_GET_SIZE(list.get()));
    std::vector<Piece> pieces(n);
    std::vector<const Piece*> parts;
    for (size_t i = 0; i < n; ++i) {
        PyObject* a = PyList_GET_ITEM(list.get(), Py_ssize_t(i));
        if (!is_automaton(a)) {
            frame::raise_cannot_convert(a, Automaton.type);
            return false;
        }
        Read r;
        if (!read(as_automaton(a), r, true) || (take && !take(r))) return false;
        pieces[i] = piece_of(r);
        parts.push_back(&pieces[i]);
    }
    return union_of(parts, unordered, out);
}

bool closure(const Piece& a, int kind, Piece& out) {
    Composer c;
    Id first = c.copy(a, true);
    if (first < 0) return false;
    native::Fragment f = native::join_closure(c.nfa(), c.fragment(a, first), kind);
    return c.finish(f, out);
}

bool concatenation(const Piece& a, const Piece& b, Piece& out) {
    Composer c;
    Id first = c.copy(a, true);
    native::Fragment fa = c.fragment(a, first);
    Id second = first < 0 ? -1 : c.copy(b, true);
    if (second < 0) return false;
    native::Fragment f = native::join_concatenation(c.nfa(), std::move(fa), c.fragment(b, second));
    return c.finish(f, out);
}

}  // namespace orvalt::automaton::bridge
