// Between the host-visible automata and their native form: reading the fields of an
// automaton into integers, and writing a native result out as a new DFA or NFA.
#pragma once
#include <Python.h>

#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frame/frame.hpp"
#include "native.hpp"
#include "orvalt/automaton/automaton.hpp"

namespace orvalt::automaton::bridge {

using frame::Ref;
using native::Id;

// Polls for a pending interrupt (long loops stay interruptible).
bool poll();

// An instance of the module's classes as the host sees it.
inline PyObject* obj(void* o) { return static_cast<PyObject*>(o); }

// State names (str or None) to numbers, by the text of the name.
class Names {
public:
    // False with TypeError ("Expected str, got ...") when `name` is neither str nor None.
    bool find(PyObject* name, Id& id) const;  // id -1 when absent
    bool add(PyObject* name, Id id);          // keeps the first id of a name
    size_t size() const { return ids_.size() + (none_ >= 0); }

private:
    static bool key(PyObject* name, std::string_view& out);
    // Keys are views of the UTF-8 text of the names held in `held_`.
    std::unordered_map<std::string_view, Id> ids_;
    std::vector<Ref> held_;
    // The names written as their own number (as written automata name their states), by
    // number: a lookup with the very object is answered without hashing its text.
    std::vector<PyObject*> numbered_;
    Id none_ = -1;
};

// Symbols (any hashable object) to numbers, in a fixed order: str symbols by code points,
// then the others in order of first appearance. Single characters (exact str), the symbols of
// every automaton of text, are told apart by code point; a dict of the symbols is made only
// when another kind of symbol comes, or when asked for.
class Symbols {
public:
    // The number of `symbol` in order of first appearance (-1 on error).
    Id intern(PyObject* symbol);
    // Sorts the symbols; `order[old] = new`.
    bool finish(std::vector<Id>& order);
    const std::vector<Ref>& objects() const { return objects_; }
    // dict symbol -> number (numbers of `objects` as they stand), a borrowed reference; null
    // with an exception set when it cannot be made.
    PyObject* ids();

private:
    Id* slot(Py_UCS4 c);  // the number of a character, -1 while it has none
    Ref ids_;  // null while every symbol is a single character
    // Numbers of characters: by code point below kLow, in a map above.
    static constexpr Py_UCS4 kLow = 0x800;
    std::vector<Id> low_;
    std::unordered_map<Py_UCS4, Id> high_;
    std::vector<Ref> objects_;
};

// An automaton read into native form.
struct Read {
    native::Nfa nfa;
    std::vector<Ref> states;   // by number: the State objects, in `states` order
    std::vector<Ref> names;    // by number: the keys of `states`
    std::vector<Ref> symbols;  // by number
    Ref alphabet;              // a new set: the alphabet and the symbols of every move
    Names index;
    bool branching = false;    // some state has several moves on one symbol

    PyObject* symbol_ids() const;        // a new dict symbol -> number
    Id state_of(PyObject* state) const;  // number of a State by its name; -1 absent, -2 error
};

// A move's destination is one name (str or None) or a sequence of names (an NFA's several).
inline bool is_name(PyObject* value) { return value == Py_None || PyUnicode_Check(value); }
// The names of a destination that is not one name, as a new list; TypeError naming the move
// (`entries` key, or the source of empty moves) when it is not a sequence.
Ref target_list(PyObject* move, PyObject* value);

// A name whose hashing and comparison no host code defines: exactly a str, or None.
inline bool is_plain_name(PyObject* o) { return o == Py_None || PyUnicode_CheckExact(o); }
// Whether every move of `entries` (a dict) is keyed by an exact (name, one-character str)
// tuple and leads to one name, names being exact str or None: walking such moves hashes and
// compares nothing that host code defines, so the dict can be walked in place.
bool plain_moves(PyObject* entries);

// Reads `a`'s fields as they stand. `with_alphabet` also collects the alphabet.
bool read(AutomatonObject* a, Read& out, bool with_alphabet);

// A result to write: states numbered breadth-first from `nfa.start` (empty moves first, then
// moves in symbol order), the unreached ones after, in their own order.
struct Out {
    native::Nfa nfa;
    std::vector<Ref> values;   // per state
    std::vector<Ref> symbols;  // per symbol
    Ref alphabet;              // set, or null for a new set of the move symbols
};
PyObject* write(PyTypeObject* cls, Out& out);

// An automaton as it reads back once written with a new alphabet of its symbols: states
// numbered breadth-first, symbols in the fixed order, a value per state. The constructions
// below give their results in this form, so that chaining them on pieces gives what chaining
// the module's functions through host objects gives, without the objects in between.
struct Piece {
    native::Nfa nfa;
    std::vector<Ref> values;   // per state
    std::vector<Ref> symbols;  // per symbol
};
Piece piece_of(const Read& r);  // the states' values as they stand
PyObject* write(PyTypeObject* cls, const Piece& p);

// Thompson's constructions over copies of the operands (states keep their values).
// `unordered`: the union takes its parts in an order fixed by their contents (as a set of
// automata is taken), otherwise as given.
bool union_of(const std::vector<const Piece*>& parts, bool unordered, Piece& out);
// The union of the automata of `automata` (an iterable of them; a set is taken in the order
// union_of fixes), each read as it stands. `take(read)` false for an automaton the caller
// leaves to another road: then false with no exception.
bool united(PyObject* automata, Piece& out, const std::function<bool(const Read&)>& take = {});
// kind 0: zero or more, 1: one or more, 2: zero or one times `a`.
bool closure(const Piece& a, int kind, Piece& out);
bool concatenation(const Piece& a, const Piece& b, Piece& out);

// Each state of `dfa` valued the set of the `states` it stands for (by number); the symbols
// and alphabet are the caller's to set.
bool member_values(const std::vector<Ref>& states, const native::Dfa& dfa, Out& out);
// Subset construction, the members of each subset listed; MemoryError when the result would
// be too large.
bool determinized(const native::Nfa& nfa, native::Dfa& out);
// The DFA that a.to_deterministic().minimize(None) gives for an automaton of the module's own
// classes, less the states from which nothing is accepted, without the DFA in between as a
// host object (only its States, which the result's values hold, each valued None). `taken`
// false (and null, no exception) when `a` has a symbol that is not a str, whose order would
// depend on the DFA in between: the methods are for those. Once taken, `a` is let go as soon
// as it is read, so that an automaton nothing else holds is gone before the subsets grow.
PyObject* minimal_dfa(Ref& a, bool& taken);

// The block of each read state in `partition` (an iterable of iterables of its States; None
// for none), -1 for a state in no block.
bool blocks_of(const Read& r, PyObject* partition, std::vector<Id>& blocks);
// What `minimize(partition)` gives for the DFA `r` was read from.
PyObject* minimized(const Read& r, PyObject* partition);
// What a lexer's token automaton is made by: u = _automaton_union(automata), d =
// u.to_deterministic(), d.complete(), d.minimize(partition_of(d's States in `states` order, a
// list)); the same DFA, with the same States in its values, without the automata in between
// (their States alone are made). `taken` false (and null, no exception) when a symbol is not
// exactly a str: their order would depend on the automata in between, the methods are for
// those.
PyObject* minimal_union(PyObject* automata, const std::function<Ref(PyObject*)>& partition_of, bool& taken);

// The module's host-visible functions.
bool add_functions(frame::Module& m);

// A new State with the given fields (no host code runs).
PyObject* new_state(PyObject* name, PyObject* value, bool final);

// Checks and conversions shared by the methods.
bool check_state(PyObject* o);  // "Cannot convert %.200s to %.200s"
bool dict_field(PyObject* value, PyObject*& out);   // exactly a dict: "Expected dict, got ..."
bool entries_of(AutomatonObject* a, PyObject*& out);  // transition_table.entries

}  // namespace orvalt::automaton::bridge
