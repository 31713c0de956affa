// orvalt.automaton.automaton: states, automata and their operations. The classes keep their
// structure in host-visible dicts that callers read and write freely; the operations read
// those dicts into native form (bridge.hpp) and run on integers (native.hpp).
#include "orvalt/automaton/automaton.hpp"

#include <algorithm>

#include "bridge.hpp"
#include "compiled.hpp"

namespace orvalt::automaton {
namespace {

using bridge::obj;
using bridge::Read;
using frame::Field;
using frame::Kind;
using frame::Ref;
using native::Id;

// ---------------------------------------------------------------- State

// A native form trusts the names and flags it read until it hears of a change.
void state_written(PyObject* self) { compiled::state_written(as_state(self)); }

// Writing name or final through its property calls state_written, so a compiled native form drops
// the names and flags it read; writing value notifies nothing.
const Field kStateFields[] = {
    {.name = "name", .kind = Kind::Str, .offset = offsetof(StateObject, name), .written = state_written},
    {"value", Kind::Any, offsetof(StateObject, value)},
    {.name = "final", .kind = Kind::Bool, .offset = offsetof(StateObject, final), .written = state_written},
};

// name is a str or None, value is anything, and final defaults to False when the caller leaves it
// out.
constexpr frame::Signature kStateInit{
    "__init__", {{"name", frame::typed_or_none(&PyUnicode_Type)}, {"value"}, {"final", {}, "False"}}};

// frame::assign writes the fields directly and skips the properties' written hook, so the native
// form is told of the change here. This also covers __init__ being called again on a live State.
int state_init(StateObject* self, PyObject* name, PyObject* value, bool final) {
    frame::assign(self->name, name);
    frame::assign(self->value, value);
    self->final = final;
    compiled::state_written(self);
    return 0;
}

// Each field becomes one get/set property. The empty entry at the end closes the table.
PyGetSetDef state_getset[] = {frame::field_property(kStateFields[0]), frame::field_property(kStateFields[1]),
                              frame::field_property(kStateFields[2]), {}};

// ---------------------------------------------------------------- Automaton fields

const Field kAutomatonFields[] = {
    {"states", Kind::Dict, offsetof(AutomatonObject, states)},
    {"alphabet", Kind::Set, offsetof(AutomatonObject, alphabet)},
    {"start_state", Kind::Class, offsetof(AutomatonObject, start_state), &State.type},
    {"current_state", Kind::Class, offsetof(AutomatonObject, current_state), &State.type},
    {"transition_table", Kind::Class, offsetof(AutomatonObject, transition_table), &table::Table.type},
    {"epsilon_transitions", Kind::Dict, offsetof(AutomatonObject, epsilon_transitions)},
    {"stuck", Kind::Bool, offsetof(AutomatonObject, stuck)},
};

// All seven fields are exposed this way, so callers can replace states, alphabet, the table or
// stuck at will. Every operation below therefore rereads them instead of trusting an earlier read.
PyGetSetDef automaton_getset[] = {
    frame::field_property(kAutomatonFields[0]), frame::field_property(kAutomatonFields[1]),
    frame::field_property(kAutomatonFields[2]), frame::field_property(kAutomatonFields[3]),
    frame::field_property(kAutomatonFields[4]), frame::field_property(kAutomatonFields[5]),
    frame::field_property(kAutomatonFields[6]), {}};

// name and value describe the start state. alphabet is a set, or None.
constexpr frame::Signature kAutomatonInit{
    "__init__",
    {{"name", frame::typed_or_none(&PyUnicode_Type)}, {"value"}, {"alphabet", frame::typed_or_none(&PySet_Type)}}};

// Builds the start state, the states dict, the empty-move dict and the transition table before
// touching any field. Any failure then returns -1 with the object unchanged, and the Refs release
// whatever was already made.
int automaton_init(AutomatonObject* self, PyObject* name, PyObject* value, PyObject* alphabet) {
    Ref start = Ref::steal(bridge::new_state(name, value, false));
    Ref states = Ref::steal(PyDict_New()), empty_moves = Ref::steal(PyDict_New());
    Ref moves = Ref::steal(table::make_table());
    // The start state goes into states under its own name, so a None name becomes the key None.
    if (!start || !states || !empty_moves || !moves || PyDict_SetItem(states.get(), name, start.get()) < 0) return -1;
    frame::assign(self->states, states.get());
    frame::assign(self->alphabet, alphabet);
    frame::assign(self->start_state, start.get());
    frame::assign(self->current_state, start.get());
    frame::assign(self->transition_table, moves.get());
    frame::assign(self->epsilon_transitions, empty_moves.get());
    self->stuck = false;
    return 0;
}

// ---------------------------------------------------------------- helpers of the bodies

// Enters `state` in `states` under its name unless the name is there already.
bool enter(AutomatonObject* self, PyObject* state) {
    // dict_field fails with an error when states no longer holds a dict.
    PyObject* states;
    if (!bridge::dict_field(self->states, states)) return false;
    // Keeps the dict alive while the name is hashed and compared, since that can run host code
    // that replaces self->states.
    Ref keep = Ref::borrow(states);
    // PyDict_SetDefaultRef gives 0 when it inserted and 1 when the name was present, so both count
    // as success. A second State with a taken name is not entered, and moves to that name still
    // lead to the first one.
    return PyDict_SetDefaultRef(states, as_state(state)->name, state, nullptr) >= 0;
}

// The destination State of the move (state name, symbol), a new reference; null without an
// error when there is none.
PyObject* lookup_move(AutomatonObject* self, PyObject* name, PyObject* symbol) {
    // entries is the transition table's dict, keyed by (source name, symbol) tuples.
    PyObject* entries;
    if (!bridge::entries_of(self, entries)) return nullptr;
    Ref keep = Ref::borrow(entries);
    Ref key = Ref::steal(PyTuple_Pack(2, name, symbol));
    if (!key) return nullptr;
    PyObject* found = nullptr;
    // A result of 0 means no such move and leaves no error set. A result of -1 leaves the lookup's
    // error set. Callers tell these apart with PyErr_Occurred.
    if (PyDict_GetItemRef(entries, key.get(), &found) <= 0) return nullptr;
    Ref dest = Ref::steal(found);
    // An NFA entry may hold several names. Only the first of target_list's names is followed, and
    // an empty list counts as no move.
    if (!bridge::is_name(dest.get())) {  // several destinations (an NFA): the first
        Ref names = bridge::target_list(key.get(), dest.get());
        if (!names || !PyList_GET_SIZE(names.get())) return nullptr;
        dest = Ref::borrow(PyList_GET_ITEM(names.get(), 0));
    }
    PyObject* states;
    if (!bridge::dict_field(self->states, states)) return nullptr;
    Ref keep_states = Ref::borrow(states);
    PyObject* state = nullptr;
    // A destination name absent from states is also treated as no move, without an error.
    if (PyDict_GetItemRef(states, dest.get(), &state) <= 0) return nullptr;
    // A non-State value stored under the name makes check_state set the error, and the reference
    // is dropped on the way out.
    if (!is_state(state)) {
        Ref drop = Ref::steal(state);
        bridge::check_state(state);
        return nullptr;
    }
    return state;
}

// ---------------------------------------------------------------- methods

constexpr frame::ArgCheck kState = frame::typed(&State.type);
// Returns::Status means the body answers 0 or -1, and the host caller sees None or the exception.
constexpr frame::Signature kAddTransition{"add_transition",
                                          {{"from_state", kState}, {"to_state", kState}, {"symbol"}},
                                          "Adds the move from_state --symbol--> to_state.",
                                          frame::discard(),
                                          frame::Returns::Status};

// An NFA keeps every destination of a (source, symbol) pair (`branching`); a DFA the last.
template <bool branching>
int add_transition_body(AutomatonObject* self, PyObject* from, PyObject* to, PyObject* symbol) {
    // Holds both states across enter, whose dict work can run host code.
    Ref f = Ref::borrow(from), t = Ref::borrow(to);
    // Both ends are entered in states first, so a move never names a state that add_state would
    // not have entered.
    if (!enter(self, from) || !enter(self, to)) return -1;
    PyObject* entries;
    if (!bridge::entries_of(self, entries)) return -1;
    Ref keep = Ref::borrow(entries);
    // The move is keyed by the source's name, not the State object, so renaming a state leaves its
    // old moves under the old name.
    Ref key = Ref::steal(PyTuple_Pack(2, as_state(from)->name, symbol));
    if (!key) return -1;
    Ref dest = Ref::borrow(as_state(to)->name);
    // For a DFA this block is compiled out, and the SetItem below overwrites any earlier
    // destination.
    if constexpr (branching) {
        // A second destination turns the entry into a list of names.
        PyObject* found = nullptr;
        if (PyDict_GetItemRef(entries, key.get(), &found) < 0) return -1;
        Ref old = Ref::steal(found);
        // The entry is already a list, so the name is appended unless present. The append changes
        // the stored list in place, so no SetItem follows.
        if (old && PyList_CheckExact(old.get())) {
            int has = PySequence_Contains(old.get(), dest.get());
            if (has < 0) return -1;
            return has ? 0 : PyList_Append(old.get(), dest.get());
        }
        // A single name becomes a list only when it differs. For example, q0 on 'a' to q1 and then
        // to q2 stores ['q1', 'q2']; adding q0 on 'a' to q1 again stores 'q1' unchanged.
        if (old) {
            int same = PyObject_RichCompareBool(old.get(), dest.get(), Py_EQ);
            if (same < 0) return -1;
            if (!same) dest = Ref::steal(Py_BuildValue("[OO]", old.get(), dest.get()));
            if (!dest) return -1;
        }
    }
    return PyDict_SetItem(entries, key.get(), dest.get());
}

constexpr frame::Signature kAddState{"add_state", {{"state", kState}},
                                     "Enters a state under its name unless the name is taken.", frame::discard(),
                                     frame::Returns::Status};

// Never replaces an existing entry and fails only on an error.
int add_state_body(AutomatonObject* self, PyObject* state) { return enter(self, state) ? 0 : -1; }

constexpr frame::Signature kIsFinal{
    "is_final", {}, "Whether the current state accepts (and the automaton is not stuck).", {}, frame::Returns::Truth};

// Answers 0 while stuck, or when a caller has set current_state to something other than a State.
int is_final_body(AutomatonObject* self) {
    PyObject* cur = self->current_state;
    return !self->stuck && is_state(cur) && as_state(cur)->final;
}

constexpr frame::Signature kRestart{"restart", {}, "Goes back to the start state and clears `stuck`.",
                                   frame::discard(), frame::Returns::Status};

// Exposes restart_own as the table's restart slot.
int restart_body(AutomatonObject* self) { return restart_own(self); }

// Returns None when no move exists, rather than raising.
constexpr frame::Signature kNextState{"next_state",
                                     {{"state", kState}, {"symbol"}},
                                     "The state reached from `state` on `symbol`, or None.",
                                     frame::instance(&State.type)};

// Keeps `state` alive because hashing its name during the lookup can run host code.
PyObject* next_state_body(AutomatonObject* self, PyObject* state, PyObject* symbol) {
    Ref keep = Ref::borrow(state);
    PyObject* next = lookup_move(self, as_state(state)->name, symbol);
    // Null without an error means there was no move, which the host sees as None.
    if (!next && !PyErr_Occurred()) return frame::none();
    return next;
}

constexpr frame::Signature kComplete{"complete", {}, "Adds a dead state and the moves to it that the alphabet lacks.",
                                    frame::discard(), frame::Returns::Status};

// Reads the automaton into native form first. If every state already has at least one move per
// alphabet symbol, nothing is added and no dead state appears.
int complete_body(AutomatonObject* self) {
    Read r;
    if (!bridge::read(self, r, true)) return -1;
    const native::Nfa& nfa = r.nfa;
    std::vector<uint8_t> has(size_t(nfa.symbols));
    bool lacking = false;
    // This compares the count of a state's moves against the count of symbols, and stops at the
    // first state that has fewer.
    for (Id s = 0; s < nfa.size() && !lacking; ++s) lacking = Id(nfa.moves[size_t(s)].size()) < nfa.symbols;
    if (!lacking) return 0;
    // The dead state stands for no state at all, as the empty set of subset construction.
    Ref name;
    // The dead state's name is the first unused decimal string counting up from the number of read
    // states. With states q0, q1 and q2 it is "3"; if "3" were already a name, it would be "4".
    for (size_t k = r.index.size();; ++k) {
        name = Ref::steal(PyUnicode_FromFormat("%zu", k));
        Id id;
        // find returning false signals an error. A negative id means the name is unused.
        if (!name || !r.index.find(name.get(), id)) return -1;
        if (id < 0) break;
    }
    // The dead state's value is an empty set, and it does not accept.
    Ref nothing = Ref::steal(PySet_New(nullptr));
    Ref dead = nothing ? Ref::steal(bridge::new_state(name.get(), nothing.get(), false)) : Ref();
    if (!dead || !enter(self, dead.get())) return -1;
    PyObject* entries;
    if (!bridge::entries_of(self, entries)) return -1;
    Ref keep = Ref::borrow(entries);
    // For one source, marks the symbols it already has moves on and writes a move to the dead
    // state for each other symbol. With alphabet {a, b} and q0 moving only on a, this adds (q0, b)
    // -> "3".
    auto fill = [&](PyObject* source, const std::vector<native::Move>& moves) {
        std::fill(has.begin(), has.end(), 0);
        for (const native::Move& m : moves) has[size_t(m.symbol)] = 1;
        for (Id a = 0; a < nfa.symbols; ++a) {
            if (has[size_t(a)]) continue;
            Ref key = Ref::steal(PyTuple_Pack(2, source, r.symbols[size_t(a)].get()));
            if (!key || PyDict_SetItem(entries, key.get(), name.get()) < 0) return false;
        }
        return true;
    };
    // Covers every read state. Empty moves are neither consulted nor changed.
    for (Id s = 0; s < nfa.size(); ++s)
        if (!fill(r.names[size_t(s)].get(), nfa.moves[size_t(s)])) return -1;
    // An empty move list makes the dead state loop to itself on every symbol, so a run that enters
    // it never leaves.
    return fill(name.get(), {}) ? 0 : -1;
}

constexpr frame::Signature kAccepts{"accepts",
                                   {{"word", frame::typed(&PyUnicode_Type)}},
                                   "Whether the automaton accepts the text `word`.",
                                   {},
                                   frame::Returns::Truth};

// Keeps the word alive, then simulates the automaton as an NFA on sets of state ids, closing each
// set under empty moves.
int accepts_body(AutomatonObject* self, PyObject* word) {
    Ref keep = Ref::borrow(word);
    Read r;
    if (!bridge::read(self, r, false)) return -1;
    const native::Nfa& nfa = r.nfa;
    // A negative start id means there is no start state to read, so every word is rejected.
    if (nfa.start < 0) return 0;
    std::vector<uint8_t> mark(size_t(nfa.size()), 0);
    std::vector<Id> current{nfa.start}, next;
    native::closure(nfa, current, mark);
    // Maps each alphabet symbol to its integer id. A one-character string is looked up here.
    Ref symbol_ids = Ref::steal(r.symbol_ids());
    if (!symbol_ids) return -1;
    Py_ssize_t n = PyUnicode_GET_LENGTH(word);
    // Each step reads one character. The loop ends early when the set of live states becomes
    // empty, since no later character can revive it.
    for (Py_ssize_t i = 0; i < n && !current.empty(); ++i) {
        Ref c = Ref::steal(PyUnicode_Substring(word, i, i + 1));
        if (!c) return -1;
        PyObject* found = nullptr;
        if (PyDict_GetItemRef(symbol_ids.get(), c.get(), &found) < 0) return -1;
        // A character outside the alphabet rejects the word at once.
        if (!found) return 0;
        Id symbol = Id(PyLong_AsLong(found));
        Py_DECREF(found);
        next.clear();
        for (Id s : current)
            for (const native::Move& m : nfa.moves[size_t(s)])
                if (m.symbol == symbol) next.push_back(m.target);
        // Sorting and deduplicating makes a state reached by several moves appear once before the
        // closure runs.
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        native::closure(nfa, next, mark);
        current.swap(next);
    }
    // For the empty word, current is just the closure of the start, so the word is accepted
    // exactly when that closure holds an accepting state.
    for (Id s : current)
        if (nfa.accepting[size_t(s)]) return 1;
    return 0;
}

constexpr frame::Signature kEpsilonClosure{"epsilon_closure",
                                          {{"state", kState}},
                                          "The states reachable from `state` by empty moves.",
                                          frame::exact(&PySet_Type)};

// Reads the automaton into native form and maps `state` to its id.
PyObject* epsilon_closure_body(AutomatonObject* self, PyObject* state) {
    Ref keep = Ref::borrow(state);
    Read r;
    if (!bridge::read(self, r, false)) return nullptr;
    Id id = r.state_of(state);
    // state_of answers -2 on error. Any other negative id means the state is not in the read form,
    // and the answer is a set holding only that state.
    if (id == -2) return nullptr;
    Ref out = Ref::steal(PySet_New(nullptr));
    if (!out) return nullptr;
    if (id < 0) return PySet_Add(out.get(), state) < 0 ? nullptr : out.release();
    std::vector<uint8_t> mark(size_t(r.nfa.size()), 0);
    std::vector<Id> ids{id};
    native::closure(r.nfa, ids, mark);
    // The set holds the State objects of the read form for each id in the closure, starting state
    // included.
    for (Id s : ids)
        if (PySet_Add(out.get(), r.states[size_t(s)].get()) < 0) return nullptr;
    return out.release();
}

constexpr frame::Signature kGetState{"get_state", {{"name"}}, "The state named `name`, or None.",
                                    frame::instance(&State.type)};

// Looks the name up directly in the current states dict, with no native read, and answers None
// when it is absent.
PyObject* get_state_body(AutomatonObject* self, PyObject* name) {
    PyObject* states;
    if (!bridge::dict_field(self->states, states)) return nullptr;
    Ref keep = Ref::borrow(states);
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(states, name, &found) < 0) return nullptr;
    return found ? found : frame::none();
}

constexpr frame::Signature kIsDeterministic{"is_deterministic",
                                           {},
                                           "Whether no state has an empty move or two moves on one symbol.",
                                           {},
                                           frame::Returns::Truth};

// Any empty move makes the automaton nondeterministic. Otherwise the answer is the read's
// branching flag.
int is_deterministic_body(AutomatonObject* self) {
    Read r;
    if (!bridge::read(self, r, false)) return -1;
    for (const auto& e : r.nfa.empty)
        if (!e.empty()) return 0;
    return !r.branching;
}

constexpr frame::Signature kAddEpsilon{"add_epsilon_transition",
                                      {{"from_state", kState}, {"to_state", kState}},
                                      "Adds an empty move from_state -> to_state.",
                                      frame::discard(),
                                      frame::Returns::Status};

// Both states are entered by name, as in add_transition, before the empty move is stored.
int add_epsilon_body(AutomatonObject* self, PyObject* from, PyObject* to) {
    Ref f = Ref::borrow(from), t = Ref::borrow(to);
    if (!enter(self, from) || !enter(self, to)) return -1;
    PyObject* moves;
    if (!bridge::dict_field(self->epsilon_transitions, moves)) return -1;
    Ref keep = Ref::borrow(moves);
    PyObject* source = as_state(from)->name;
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(moves, source, &found) < 0) return -1;
    Ref list = Ref::steal(found);
    // A source with no entry gets a new list. An entry a caller stored as another sequence is
    // copied into a list and stored back; for example, ('q1',) becomes ['q1'] before q2 is
    // appended.
    if (!list || !PyList_CheckExact(list.get())) {
        list = Ref::steal(list ? PySequence_List(list.get()) : PyList_New(0));
        if (!list || PyDict_SetItem(moves, source, list.get()) < 0) return -1;
    }
    // Appends without checking for duplicates, so the same empty move may be listed twice.
    return PyList_Append(list.get(), as_state(to)->name);
}

// Each new state stands for the set of read states listed in `members`.
bool member_values(const Read& r, const native::Dfa& dfa, bridge::Out& out) {
    // The new automaton reuses the read symbols and alphabet, so it has the same alphabet as this
    // one.
    if (!bridge::member_values(r.states, dfa, out)) return false;
    out.symbols = r.symbols;
    out.alphabet = r.alphabet;
    return true;
}

constexpr frame::Signature kToDeterministic{"to_deterministic", {}, "An equivalent DFA, by subset construction.",
                                           frame::instance(&DFA.type)};

// Reads, determinizes by subset construction, gives each new state its member values, and builds
// the result as a new DFA.
PyObject* to_deterministic_body(AutomatonObject* self) {
    Read r;
    if (!bridge::read(self, r, true)) return nullptr;
    native::Dfa dfa;
    if (!bridge::determinized(r.nfa, dfa)) return nullptr;
    bridge::Out out;
    if (!member_values(r, dfa, out)) return nullptr;
    // The result is written as a DFA whatever the class of self.
    return bridge::write(DFA.type, out);
}

constexpr frame::Signature kFinalStates{"final_states", {}, "The accepting states, in `states` order.",
                                       frame::exact(&PyList_Type)};

// PyDict_Values takes a snapshot list, so the checks walk a fixed sequence even if host code
// changes the dict meanwhile.
PyObject* final_states_body(AutomatonObject* self) {
    PyObject* states;
    if (!bridge::dict_field(self->states, states)) return nullptr;
    Ref values = Ref::steal(PyDict_Values(states));
    Ref out = Ref::steal(PyList_New(0));
    if (!values || !out) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.get()); ++i) {
        PyObject* s = PyList_GET_ITEM(values.get(), i);
        // A non-State value in states raises instead of being skipped.
        if (!bridge::check_state(s)) return nullptr;
        if (as_state(s)->final && PyList_Append(out.get(), s) < 0) return nullptr;
    }
    return out.release();
}

constexpr frame::Signature kFeed{"feed", {{"symbol"}}, "Follows the move on `symbol`, or becomes stuck.",
                                frame::discard(), frame::Returns::Status};

// A stuck automaton ignores further symbols until restart clears stuck.
int feed_body(DFAObject* self, PyObject* symbol) {
    AutomatonObject* a = &self->base;
    if (a->stuck) return 0;
    // compiled::feed returns true when the native form has made the move.
    if (compiled::feed(a, symbol)) return 0;
    // Feeding never fails: a move that cannot be followed leaves the automaton stuck.
    Ref cur = Ref::borrow(a->current_state);
    // A current_state that is not a State leaves the automaton stuck.
    PyObject* next = is_state(cur.get()) ? lookup_move(a, as_state(cur.get())->name, symbol) : nullptr;
    if (next) frame::assign_steal(a->current_state, next);
    else a->stuck = true;
    // Discards any error the lookup set, for example from an unhashable symbol, so such a symbol
    // only makes the automaton stuck.
    PyErr_Clear();
    return 0;
}

constexpr frame::Signature kMinimize{
    "minimize",
    {{"partition", {}, "None"}},
    "The minimal equivalent DFA; states of different blocks of `partition` stay apart.",
    frame::instance(&DFA.type)};

// partition defaults to None, and bridge::minimized does all the work on a fresh read.
PyObject* minimize_body(DFAObject* self, PyObject* partition) {
    Ref keep = Ref::borrow(partition);
    Read r;
    if (!bridge::read(&self->base, r, true)) return nullptr;
    return bridge::minimized(r, partition);
}

// ---------------------------------------------------------------- method tables

AutomatonVTable kAutomatonVTable = {
    frame::slot<kAddTransition, add_transition_body<false>, &AutomatonVTable::add_transition>,
    frame::slot<kAddState, add_state_body, &AutomatonVTable::add_state>,
    frame::slot<kIsFinal, is_final_body, &AutomatonVTable::is_final>,
    frame::slot<kRestart, restart_body, &AutomatonVTable::restart>,
    frame::slot<kNextState, next_state_body, &AutomatonVTable::next_state>,
    frame::slot<kComplete, complete_body, &AutomatonVTable::complete>,
    frame::slot<kAccepts, accepts_body, &AutomatonVTable::accepts>,
    frame::slot<kEpsilonClosure, epsilon_closure_body, &AutomatonVTable::epsilon_closure>,
    frame::slot<kGetState, get_state_body, &AutomatonVTable::get_state>,
    frame::slot<kIsDeterministic, is_deterministic_body, &AutomatonVTable::is_deterministic>,
    frame::slot<kAddEpsilon, add_epsilon_body, &AutomatonVTable::add_epsilon_transition>,
    frame::slot<kToDeterministic, to_deterministic_body, &AutomatonVTable::to_deterministic>,
    frame::slot<kFinalStates, final_states_body, &AutomatonVTable::final_states>};
// DFA's table starts with a copy of the Automaton table, then adds feed and minimize.
DFAVTable kDFAVTable = {kAutomatonVTable, frame::slot<kFeed, feed_body, &DFAVTable::feed>,
                        frame::slot<kMinimize, minimize_body, &DFAVTable::minimize>};
// NFA's table is the Automaton table with add_transition swapped for the branching form. An NFA
// therefore keeps every destination, while Automaton and DFA keep the last.
NFAVTable kNFAVTable = [] {
    NFAVTable t = kAutomatonVTable;
    t.add_transition = frame::slot<kAddTransition, add_transition_body<true>, &AutomatonVTable::add_transition>;
    return t;
}();

// One host-visible method per entry: it calls through the instance's own table, so an NFA's
// add_transition is its table's.
PyMethodDef automaton_methods[] = {
    frame::table_method<kAddTransition, &AutomatonVTable::add_transition>(),
    frame::table_method<kAddState, &AutomatonVTable::add_state>(),
    frame::table_method<kIsFinal, &AutomatonVTable::is_final>(),
    frame::table_method<kRestart, &AutomatonVTable::restart>(),
    frame::table_method<kNextState, &AutomatonVTable::next_state>(),
    frame::table_method<kComplete, &AutomatonVTable::complete>(),
    frame::table_method<kAccepts, &AutomatonVTable::accepts>(),
    frame::table_method<kEpsilonClosure, &AutomatonVTable::epsilon_closure>(),
    frame::table_method<kGetState, &AutomatonVTable::get_state>(),
    frame::table_method<kIsDeterministic, &AutomatonVTable::is_deterministic>(),
    frame::table_method<kAddEpsilon, &AutomatonVTable::add_epsilon_transition>(),
    frame::table_method<kToDeterministic, &AutomatonVTable::to_deterministic>(),
    frame::table_method<kFinalStates, &AutomatonVTable::final_states>(),
    frame::method_end()};
// DFA lists only its own methods. The others come from the Automaton base and call through the
// instance's table.
PyMethodDef dfa_methods[] = {frame::table_method<kFeed, &DFAVTable::feed>(),
                             frame::table_method<kMinimize, &DFAVTable::minimize>(), frame::method_end()};

// ---------------------------------------------------------------- classes and module

frame::Class StateClass{
    .name = "State",
    .doc = "A state of an automaton: its name, a value and whether it accepts",
    .size = sizeof(StateObject),
    .fields = kStateFields,
    .getset = state_getset,
    .init = frame::initializer<kStateInit, state_init>,
    .binding = &State,
};

// Lets the garbage collector see, and later clear, the references the compiled native form holds.
int traverse_compiled(PyObject* o, visitproc visit, void* arg) {
    return compiled::traverse(as_automaton(o), visit, arg);
}
void clear_compiled(PyObject* o) { compiled::drop(as_automaton(o)); }

frame::Class AutomatonClass{
    .name = "Automaton",
    .doc = "Base of the finite automata",
    .size = sizeof(AutomatonObject),
    .fields = kAutomatonFields,
    .vtable = &kAutomatonVTable,
    .methods = automaton_methods,
    .getset = automaton_getset,
    .init = frame::initializer<kAutomatonInit, automaton_init>,
    .traverse_native = traverse_compiled,
    .clear_native = clear_compiled,
    .binding = &Automaton,
};
// DFA and NFA reuse Automaton's initializer and the same native hooks, so they differ only in
// their tables and methods.
frame::Class DFAClass{
    .name = "DFA",
    .doc = "A deterministic finite automaton",
    .size = sizeof(DFAObject),
    .base = &AutomatonClass,
    .vtable = &kDFAVTable,
    .methods = dfa_methods,
    .init = frame::initializer<kAutomatonInit, automaton_init>,
    .traverse_native = traverse_compiled,
    .clear_native = clear_compiled,
    .binding = &DFA,
};
frame::Class NFAClass{
    .name = "NFA",
    .doc = "A nondeterministic finite automaton with empty moves",
    .size = sizeof(NFAObject),
    .base = &AutomatonClass,
    .vtable = &kNFAVTable,
    .init = frame::initializer<kAutomatonInit, automaton_init>,
    .traverse_native = traverse_compiled,
    .clear_native = clear_compiled,
    .binding = &NFA,
};

// Adds the bridge's own functions to the module alongside the exports below.
bool top_level(frame::Module& m) { return bridge::add_functions(m); }

// Classes are built in the listed order, with Automaton ahead of DFA and NFA, which name it as
// their base. The table classes come from another module.
frame::Module kModule{
    .name = "orvalt.automaton.automaton",
    .exports = {frame::export_function<get_word_automaton>("get_word_automaton"),
                frame::export_function<_automaton_union>("_automaton_union"),
                frame::export_function<get_words_automaton_with_value>("get_words_automaton_with_value"),
                frame::export_function<_automaton_closure>("_automaton_closure"),
                frame::export_function<_automaton_concatenation>("_automaton_concatenation"),
                frame::export_function<run>("run"), frame::export_function<scan>("scan")},
    .classes = {frame::class_step<StateClass>, frame::class_step<AutomatonClass>, frame::class_step<DFAClass>,
                frame::class_step<NFAClass>},
    .imported_classes = {ORVALT_TABLE_CLASSES},
    .top_level = top_level,
};

}  // namespace

// ---------------------------------------------------------------- the native scan

int run(DFAObject* dfa, PyObject* text, Py_ssize_t start, Py_ssize_t end, PyObject* stop_state, RunResult* out) {
    // The result gets values before any check, so a caller sees defined fields even when -1 is
    // returned.
    out->stop = start;
    out->match_end = -1;
    out->match_state = nullptr;
    if (!PyUnicode_Check(text)) {
        frame::raise_expected("str", text);
        return -1;
    }
    if (!stop_state) stop_state = Py_None;
    // An exact State passes at once. Anything else must pass check_state, which sets the error
    // when it fails.
    if (stop_state != Py_None && !Py_IS_TYPE(stop_state, State.type) && !bridge::check_state(stop_state)) return -1;
    Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    // start and end are clamped to the text. With n = 5, start = -2 and end = 9 become 0 and 5.
    if (start < 0) start = 0;
    if (end > n) end = n;
    out->stop = start;
    // The native form serves unless a host-language subclass feeds in its own way. While the
    // class is known to have none, no host code runs before the native run is done and the
    // caller's references keep the arguments; the lookup itself may run host code.
    frame::OverrideMemo& memo = compiled::feed_memo(&dfa->base);
    Ref keep_text, keep_dfa, stop;
    // holds answers true when this class is already known to have no feed override, which skips
    // the lookup and the references it needs.
    bool native = memo.holds(obj(dfa));
    if (!native) {
        keep_text = Ref::borrow(text), keep_dfa = Ref::borrow(obj(dfa)), stop = Ref::borrow(stop_state);
        Ref override;
        void* own = frame::table_method_address<kFeed, &DFAVTable::feed>();
        if (!frame::find_override(obj(dfa), FRAME_STR("feed"), own, override, memo)) return -1;
        native = !override;
    }
    int r = native ? compiled::run(dfa, text, start, end, stop_state, out) : 0;
    // A positive result means the native run finished the job. Zero means it did not run, so the
    // loop below does the work.
    if (r != 0) return r < 0 ? -1 : 0;
    // The loop calls feed, which may run host code, so text, the DFA and stop_state must now be
    // held.
    if (!stop) keep_text = Ref::borrow(text), keep_dfa = Ref::borrow(obj(dfa)), stop = Ref::borrow(stop_state);
    // Through the method table, one character at a time, as the host would.
    AutomatonObject* a = &dfa->base;
    Ref match;
    // Feeding starts from the current state. Restarting the automaton before a run is up to the
    // caller.
    for (Py_ssize_t i = start; i < end; ++i) {
        Ref c = Ref::steal(PyUnicode_Substring(text, i, i + 1));
        // skip_dispatch is false, so a host-language feed override is honoured on every character.
        if (!c || dfa_table(dfa)->feed(dfa, c.get(), false) < 0) return -1;
        Ref cur = Ref::borrow(a->current_state);
        bool stopped = a->stuck;
        // Reaching stop_state is tested by name equality, not by identity.
        if (!stopped && stop.get() != Py_None && is_state(cur.get())) {
            Ref here = Ref::borrow(as_state(cur.get())->name), there = Ref::borrow(as_state(stop.get())->name);
            int same = PyObject_RichCompareBool(here.get(), there.get(), Py_EQ);
            if (same < 0) return -1;
            stopped = same;
        }
        // stop is the index of the character that made the automaton stuck or reach stop_state.
        // match_state is the last accepting state before it. For a DFA accepting "ab" fed "abx",
        // this gives match_end 2, stop 2, and the state after 'b'.
        if (stopped) {
            out->stop = i;
            out->match_state = match.release();
            return 0;
        }
        // Each accepting state reached overwrites the earlier match, so the longest match wins.
        if (is_state(cur.get()) && as_state(cur.get())->final) {
            out->match_end = i + 1;
            match = cur;
        }
    }
    // Running off the end without stopping reports stop as end.
    out->stop = end;
    out->match_state = match.release();
    return 0;
}

int scan(DFAObject* dfa, DFAObject* companion, PyObject* text, Py_ssize_t start, Py_ssize_t end,
         PyObject* stop_state, ScanResult* out) {
    // ran stays false, and 0 comes back with no error, whenever the case falls outside the native
    // scan.
    out->next = start;
    out->ran = false;
    if (!stop_state) stop_state = Py_None;
    // Both automata must be exact DFAs with no known feed override, text must be a str, and
    // stop_state must be None or an exact State.
    if (!PyUnicode_Check(text) || (stop_state != Py_None && !Py_IS_TYPE(stop_state, State.type)) ||
        !Py_IS_TYPE(obj(dfa), DFA.type) || !Py_IS_TYPE(obj(companion), DFA.type) ||
        !compiled::feed_memo(&dfa->base).holds(obj(dfa)) || !compiled::feed_memo(&companion->base).holds(obj(companion)))
        return 0;
    Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    if (start < 0) start = 0;
    if (end > n) end = n;
    // The run gets the same starting values that run gives its result: stop at start, no match end
    // and no match state.
    out->run = {start, -1, nullptr};
    return compiled::scan(dfa, companion, text, start, end, stop_state, out);
}

}  // namespace orvalt::automaton

// Declares the extension module's entry point for kModule.
FRAME_MODULE(automaton, orvalt::automaton::kModule)
