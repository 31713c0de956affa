// The automata on integers: states 0..n-1, symbols 0..k-1 in a fixed order, moves as
// sorted lists. The algorithms here know nothing of the host; the module reads its objects
// into these forms and writes the results back.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace orvalt::automaton::native {

using Id = int32_t;

struct Move {
    Id symbol, target;
    friend bool operator<(const Move& a, const Move& b) {
        return a.symbol != b.symbol ? a.symbol < b.symbol : a.target < b.target;
    }
    friend bool operator==(const Move&, const Move&) = default;
};

// An automaton with empty moves and several targets per symbol allowed.
struct Nfa {
    Id start = -1;  // -1: no start state, nothing is accepted
    Id symbols = 0;
    std::vector<uint8_t> accepting;
    std::vector<std::vector<Move>> moves;  // per state, sorted, no duplicates
    std::vector<std::vector<Id>> empty;    // per state, empty moves

    Id size() const { return Id(accepting.size()); }
    Id add_state(bool accept) {
        accepting.push_back(accept);
        moves.emplace_back();
        empty.emplace_back();
        return Id(accepting.size() - 1);
    }
    void normalize();  // sorts and dedups every list
};

// A deterministic automaton, possibly partial. `members[d]` lists the states of the
// automaton it was made from that d stands for (sorted).
struct Dfa {
    Id start = 0;
    Id symbols = 0;
    std::vector<uint8_t> accepting;
    std::vector<std::vector<Move>> moves;  // per state, sorted by symbol, one per symbol
    std::vector<std::vector<Id>> members;

    Id size() const { return Id(accepting.size()); }
};

// Thompson's constructions, in place: a fragment is a part of an automaton under construction,
// its start and its accepting states, and each construction joins fragments by adding states
// and empty moves, so that a whole expression costs time linear in its size. The new states
// are added at the end. Every construction leaves the accepting states of a closure or a
// concatenation's first part non-accepting, so that a nested closure adds one empty move, not
// one per accepting state below it.
struct Fragment {
    Id start = -1;              // -1: nothing is accepted
    std::vector<Id> accepting;  // the fragment's accepting states, their flags set
};
// The accepting states of `nfa` from `first` on, as a fragment starting at `start`.
Fragment fragment_of(const Nfa& nfa, Id start, Id first);
// A new start with an empty move into each part's; the accepting states of all.
Fragment join_union(Nfa& nfa, std::vector<Fragment>&& parts);
// `a` then `b`: `a`'s accepting states lead into `b`'s start.
Fragment join_concatenation(Nfa& nfa, Fragment&& a, Fragment&& b);
// kind 0: zero or more, 1: one or more, 2: zero or one times `a`.
Fragment join_closure(Nfa& nfa, Fragment&& a, int kind);

// Polled now and then by long loops; false stops the work (an interrupt is pending).
using Poll = std::function<bool()>;

// Subset construction from the empty-move closure of the start state, states numbered in
// breadth-first order over the symbols in their order.
enum class Outcome { Done, Stopped, TooLarge };
// Beyond these the result could not be written out as host objects within a few GB (a DFA's
// state costs about 700 bytes as host objects, a move about 110), nor its subsets kept: as
// lists of members, or as shared sets (their tries and the moves of their nodes, in bytes).
inline constexpr size_t kMaxStates = size_t(1) << 20, kMaxMoves = size_t(1) << 23, kMaxMembers = size_t(1) << 25,
                        kMaxSharedBytes = size_t(1) << 30;
// What a subset construction may take before it stops with TooLarge: the DFA's states, its
// moves symbol by symbol, the bytes its subsets take, and those the DFA itself holds with what
// minimising it and naming its states take.
struct Room {
    size_t states, moves, subset_bytes, held_bytes;
};
// The DFA on the way to its minimal form holds up to this beside its subsets: with them and
// the minimal automaton written out, the work stays within a few GB.
inline constexpr size_t kMaxHeldBytes = size_t(3) << 29;
// The DFA as it is written out, each state's subset in `members`, within kMaxStates, kMaxMoves
// and kMaxMembers.
Outcome determinize(const Nfa& nfa, Dfa& out, const Poll& poll);
// The DFA on the way to its minimal form, limited by the room it holds alone: its moves are on
// the classes of symbols that every state of `nfa` moves on alike (`out.symbols` classes,
// numbered in the order of their first symbol; `class_of[a]` the class of symbol a, -1 when no
// state moves on it), so that a class of thousands of characters costs one move per state; its
// states are numbered as determinize numbers them. `members` stays empty (the subsets are
// kept shared where lists would grow with the square of the automaton).
Outcome determinize_classes(const Nfa& nfa, Dfa& out, std::vector<Id>& class_of, const Poll& poll);
// How many moves a DFA on classes has symbol by symbol, and those moves written out (`symbols`
// symbols, in their order).
size_t spelled_moves(const Dfa& dfa, const std::vector<Id>& class_of);
void spell_out(Dfa& dfa, const std::vector<Id>& class_of, Id symbols);

// The coarsest partition of the states reachable from `dfa.start` that refines `blocks`
// (block number per state; -1 for none, then by acceptance) and is stable under the moves,
// a missing move counting as a move to a state of its own (Valmari and Lehtinen's
// formulation of Hopcroft's algorithm for partial automata). Writes the minimal automaton,
// its states numbered in breadth-first order, each standing for its block's members.
bool minimize(const Dfa& dfa, const std::vector<Id>& blocks, Dfa& out, const Poll& poll);

// Drops the moves into states from which no accepting state can be reached, so that the
// reachable part holds live states only (the start stays, with no moves when it is dead).
void drop_dead_moves(Dfa& dfa);

// The states in breadth-first order from `nfa.start`: empty moves first, then moves in
// symbol order, each list in the order of its targets; the unreached states after, in their
// own order.
std::vector<Id> breadth_first(const Nfa& nfa);

// The same automaton with its states renumbered: state order[k] becomes k. Lists sorted.
Nfa renumbered(const Nfa& nfa, const std::vector<Id>& order);

// Epsilon closure of `from` (sorted), with `mark` as scratch (size nfa.size(), all zero on
// entry and exit).
void closure(const Nfa& nfa, std::vector<Id>& from, std::vector<uint8_t>& mark);

}  // namespace orvalt::automaton::native
