// From an automaton to its deterministic and minimal forms, with the values the methods give
// the new states: the set of the States each stands for.
#include "bridge.hpp"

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

bool determinized(const native::Nfa& nfa, native::Dfa& out, bool with_members) {
    switch (native::determinize(nfa, out, poll, with_members)) {
        case native::Outcome::Done: return true;
        case native::Outcome::Stopped: return false;
        case native::Outcome::TooLarge: break;
    }
    PyErr_Format(PyExc_MemoryError,
                 "the deterministic automaton would be too large (over %zu states, or subsets of over %zu parts)",
                 native::kMaxStates, native::kMaxMembers);
    return false;
}

PyObject* minimal_dfa(AutomatonObject* a, bool& taken) {
    taken = false;
    Read r;
    if (!read(a, r, true)) return nullptr;
    for (const Ref& symbol : r.symbols)
        if (!PyUnicode_Check(symbol.get())) return nullptr;
    taken = true;
    native::Dfa dfa;
    if (!determinized(r.nfa, dfa, false)) return nullptr;
    // The States of the DFA in between, as writing it would name them (subset construction
    // numbers its states breadth-first already, as writing does), valued None: the subsets
    // they stand for are not written out, their sizes may add up to the square of the
    // automaton's.
    std::vector<Ref> states(static_cast<size_t>(dfa.size()));
    for (Id d = 0; d < dfa.size(); ++d) {
        Ref name = Ref::steal(PyUnicode_FromFormat("%d", int(d)));
        if (!name) return nullptr;
        states[size_t(d)] = Ref::steal(new_state(name.get(), Py_None, dfa.accepting[size_t(d)]));
        if (!states[size_t(d)]) return nullptr;
    }
    // A minimal automaton has no state from which nothing is accepted (a part of the pattern
    // that matches nothing leaves such states).
    native::drop_dead_moves(dfa);
    native::Dfa minimal;
    if (!native::minimize(dfa, std::vector<Id>(size_t(dfa.size()), -1), minimal, poll)) return nullptr;
    Out out;
    if (!member_values(states, minimal, out)) return nullptr;
    out.symbols = r.symbols;
    out.alphabet = r.alphabet;
    return write(DFA.type, out);
}

}  // namespace orvalt::automaton::bridge
