// From an automaton to its deterministic and minimal forms, with the values the methods give
// the new states: the set of the States each stands for.
#include "bridge.hpp"

#include <algorithm>

namespace orvalt::automaton::bridge {

bool member_values(const std::vector<Ref>& states, const native::Dfa& dfa, Out& out) {
    out.nfa.start = dfa.size() ? 0 : -1;
    out.nfa.symbols = dfa.symbols;
    for (Id d = 0; d < dfa.size(); ++d) {
        out.nfa.add_state(dfa.accepting[size_t(d)]);
        out.nfa.moves.back() = dfa.moves[size_t(d)];
        Ref set = Ref::steal(PySet_New(nullptr));
        if (!set) return false;
        for (Id m : dfa.members[size_t(d)])
            if (PySet_Add(set.get(), states[size_t(m)].get()) < 0) return false;
        out.values.push_back(std::move(set));
    }
    return true;
}

namespace {

bool too_large() {
    PyErr_Format(PyExc_MemoryError,
                 "the deterministic automaton would be too large (over %zu states or %zu moves, or subsets of over "
                 "%zu parts)",
                 native::kMaxStates, native::kMaxMoves, native::kMaxMembers);
    return false;
}

bool done(native::Outcome outcome) {
    switch (outcome) {
        case native::Outcome::Done: return true;
        case native::Outcome::Stopped: return false;
        case native::Outcome::TooLarge: break;
    }
    return too_large();
}

}  // namespace

bool determinized(const native::Nfa& nfa, native::Dfa& out) { return done(native::determinize(nfa, out, poll)); }

PyObject* minimal_dfa(Ref& a, bool& taken) {
    taken = false;
    Read r;
    if (!read(as_automaton(a.get()), r, true)) return nullptr;
    for (const Ref& symbol : r.symbols)
        if (!PyUnicode_Check(symbol.get())) return nullptr;
    taken = true;
    native::Nfa nfa = std::move(r.nfa);
    std::vector<Ref> symbols = std::move(r.symbols);
    Ref alphabet = std::move(r.alphabet);
    r = Read{};
    a = Ref{};
    // The DFA in between is bounded only by the room it takes: the limits of what is written
    // out apply to the minimal one.
    native::Dfa dfa;
    std::vector<Id> class_of;
    if (!done(native::determinize_classes(nfa, dfa, class_of, poll))) return nullptr;
    nfa = native::Nfa{};
    // A minimal automaton has no state from which nothing is accepted (a part of the pattern
    // that matches nothing leaves such states).
    native::drop_dead_moves(dfa);
    native::Dfa minimal;
    if (!native::minimize(dfa, std::vector<Id>(size_t(dfa.size()), -1), minimal, poll)) return nullptr;
    std::vector<uint8_t> accepting = std::move(dfa.accepting);
    dfa = native::Dfa{};
    if (size_t(minimal.size()) > native::kMaxStates || native::spelled_moves(minimal, class_of) > native::kMaxMoves)
        return too_large(), nullptr;
    native::spell_out(minimal, class_of, Id(symbols.size()));
    // The States of the DFA in between, as writing it would name them (subset construction
    // numbers its states breadth-first already, as writing does), valued None: the subsets
    // they stand for are not written out, their sizes may add up to the square of the
    // automaton's.
    std::vector<Ref> states(accepting.size());
    for (size_t d = 0; d < accepting.size(); ++d) {
        Ref name = Ref::steal(PyUnicode_FromFormat("%zu", d));
        if (!name) return nullptr;
        states[d] = Ref::steal(new_state(name.get(), Py_None, accepting[d]));
        if (!states[d]) return nullptr;
    }
    Out out;
    if (!member_values(states, minimal, out)) return nullptr;
    out.symbols = std::move(symbols);
    out.alphabet = std::move(alphabet);
    return write(DFA.type, out);
}

// The block of each read state in `partition`: an iterable of iterables of States.
bool blocks_of(const Read& r, PyObject* partition, std::vector<Id>& blocks) {
    blocks.assign(size_t(r.nfa.size()), -1);
    if (partition == Py_None) return true;
    Ref outer = Ref::steal(PySequence_List(partition));
    if (!outer) return false;
    for (Py_ssize_t b = 0; b < PyList_GET_SIZE(outer.get()); ++b) {
        Ref members = Ref::steal(PySequence_List(PyList_GET_ITEM(outer.get(), b)));
        if (!members) return false;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(members.get()); ++i) {
            PyObject* m = PyList_GET_ITEM(members.get(), i);
            if (!check_state(m)) return false;
            Id id = r.state_of(m);
            if (id == -2) return false;
            if (id < 0) {
                PyErr_Format(PyExc_ValueError, "the partition holds a state named %R that is not in the automaton",
                             as_state(m)->name);
                return false;
            }
            if (blocks[size_t(id)] >= 0 && blocks[size_t(id)] != Id(b)) {
                PyErr_Format(PyExc_ValueError, "the state named %R is in two blocks of the partition",
                             as_state(m)->name);
                return false;
            }
            blocks[size_t(id)] = Id(b);
        }
    }
    return true;
}

PyObject* minimized(const Read& r, PyObject* partition) {
    for (const auto& e : r.nfa.empty)
        if (!e.empty() || r.branching) {
            PyErr_SetString(PyExc_ValueError, "minimize needs a deterministic automaton: one move per symbol, no empty moves");
            return nullptr;
        }
    std::vector<Id> blocks;
    if (!blocks_of(r, partition, blocks)) return nullptr;
    native::Dfa dfa, minimal;
    dfa.symbols = r.nfa.symbols;
    if (r.nfa.start < 0) {  // nothing is reachable: one state that accepts nothing
        dfa.accepting.push_back(0);
        dfa.moves.emplace_back();
        dfa.members.emplace_back();
        minimal = dfa;
    } else {
        dfa.start = r.nfa.start;
        dfa.accepting = r.nfa.accepting;
        dfa.moves = r.nfa.moves;
        if (!native::minimize(dfa, blocks, minimal, poll)) return nullptr;
    }
    Out out;
    if (!member_values(r.states, minimal, out)) return nullptr;
    out.symbols = r.symbols;
    out.alphabet = r.alphabet;
    return write(DFA.type, out);
}

namespace {

// The States that writing `nfa` makes (numbered breadth-first, named by their numbers), in
// the order reading the written automaton finds them; `nfa` becomes what that reading gives.
// No transition table is made.
bool written_states(native::Nfa& nfa, const std::vector<Ref>& values, Read& r) {
    frame::CollectorPause pause;
    std::vector<Id> order = native::breadth_first(nfa);
    for (size_t k = 0; k < order.size(); ++k) {
        if ((k & 4095) == 4095 && !pause.check_signals()) return false;
        Id s = order[k];
        Ref name = Ref::steal(PyUnicode_FromFormat("%d", int(k)));
        PyObject* value = values.empty() || !values[size_t(s)] ? Py_None : values[size_t(s)].get();
        Ref state = name ? Ref::steal(new_state(name.get(), value, nfa.accepting[size_t(s)])) : Ref();
        if (!state || !r.index.add(name.get(), Id(k))) return false;
        r.states.push_back(std::move(state));
        r.names.push_back(std::move(name));
    }
    nfa = native::renumbered(nfa, order);
    return true;
}

// What complete() adds to a written DFA: a dead state, standing for no state at all, named by
// the first number no state has, and the moves to it that the alphabet lacks.
bool completed(Read& r) {
    native::Nfa& nfa = r.nfa;
    bool lacking = false;
    for (Id s = 0; s < nfa.size() && !lacking; ++s) lacking = Id(nfa.moves[size_t(s)].size()) < nfa.symbols;
    if (!lacking) return true;
    Ref name;
    for (size_t k = r.index.size();; ++k) {
        name = Ref::steal(PyUnicode_FromFormat("%zu", k));
        Id id;
        if (!name || !r.index.find(name.get(), id)) return false;
        if (id < 0) break;
    }
    Ref nothing = Ref::steal(PySet_New(nullptr));
    Ref dead_state = nothing ? Ref::steal(new_state(name.get(), nothing.get(), false)) : Ref();
    Id dead = nfa.add_state(false);
    if (!dead_state || !r.index.add(name.get(), dead)) return false;
    r.states.push_back(std::move(dead_state));
    r.names.push_back(std::move(name));
    std::vector<uint8_t> has(size_t(nfa.symbols));
    for (Id s = 0; s <= dead; ++s) {
        auto& moves = nfa.moves[size_t(s)];
        std::fill(has.begin(), has.end(), 0);
        for (const native::Move& m : moves) has[size_t(m.symbol)] = 1;
        for (Id a = 0; a < nfa.symbols; ++a)
            if (!has[size_t(a)]) moves.push_back({a, dead});
    }
    nfa.normalize();
    return true;
}

}  // namespace

PyObject* minimal_union(PyObject* automata, const std::function<Ref(PyObject*)>& partition_of, bool& taken) {
    // Other symbols are ordered by where they first appear, which the automata in between
    // would change: the methods are for those.
    auto str_symbols = [](const Read& r) {
        for (const Ref& symbol : r.symbols)
            if (!PyUnicode_CheckExact(symbol.get())) return false;
        return true;
    };
    Piece united;
    taken = bridge::united(automata, united, str_symbols);
    if (!taken) return nullptr;
    Ref alphabet = Ref::steal(PySet_New(nullptr));
    if (!alphabet) return nullptr;
    for (const Ref& s : united.symbols)
        if (PySet_Add(alphabet.get(), s.get()) < 0) return nullptr;

    Read u;
    u.nfa = std::move(united.nfa);
    if (!written_states(u.nfa, united.values, u)) return nullptr;
    native::Dfa dfa;
    if (!determinized(u.nfa, dfa)) return nullptr;
    Out det;
    if (!member_values(u.states, dfa, det)) return nullptr;
    Read d;
    d.nfa = std::move(det.nfa);
    if (!written_states(d.nfa, det.values, d) || !completed(d)) return nullptr;
    d.symbols = united.symbols;
    d.alphabet = std::move(alphabet);

    Ref states = Ref::steal(PyList_New(Py_ssize_t(d.states.size())));
    if (!states) return nullptr;
    for (size_t k = 0; k < d.states.size(); ++k) PyList_SET_ITEM(states.get(), Py_ssize_t(k), Py_NewRef(d.states[k].get()));
    Ref partition = partition_of(states.get());
    return partition ? minimized(d, partition.get()) : nullptr;
}

}  // namespace orvalt::automaton::bridge
