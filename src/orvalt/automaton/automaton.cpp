// orvalt.automaton.automaton: states, automata and their operations. The classes keep their
// structure in host-visible dicts that callers read and write freely; the operations read
// those dicts into native form (bridge.hpp) and run on integers (native.hpp).
#include "orvalt/automaton/automaton.hpp"

#include <algorithm>

#include "bridge.hpp"
#include "compiled.hpp"

namespace orvalt::automaton {
namespace {

using bridge::Read;
using frame::Field;
using frame::Kind;
using frame::Ref;
using native::Id;

PyObject* obj(void* o) { return static_cast<PyObject*>(o); }

// An overridable entry without a result: 0, or -1 with the error set.
int done(PyObject* r) {
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}
PyObject* truth(int t) { return t < 0 ? nullptr : frame::boolean(t); }
PyObject* nothing(int r) { return r < 0 ? nullptr : frame::none(); }

// ---------------------------------------------------------------- State

const Field kStateFields[] = {
    {"name", Kind::Str, offsetof(StateObject, name)},
    {"value", Kind::Any, offsetof(StateObject, value)},
    {"final", Kind::Bool, offsetof(StateObject, final)},
};

int state_init(PyObject* o, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {"name", "value", "final"}, 2};
    PyObject* a[3] = {};
    bool final = false;
    if (!frame::parse(params, args, kwds, a) || (a[2] && !frame::truth(a[2], final)) ||
        !frame::check_arg(a[0], &PyUnicode_Type, "name", true, true))
        return -1;
    auto* s = as_state(o);
    frame::assign(s->name, a[0]);
    frame::assign(s->value, a[1]);
    s->final = final;
    return 0;
}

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

PyGetSetDef automaton_getset[] = {
    frame::field_property(kAutomatonFields[0]), frame::field_property(kAutomatonFields[1]),
    frame::field_property(kAutomatonFields[2]), frame::field_property(kAutomatonFields[3]),
    frame::field_property(kAutomatonFields[4]), frame::field_property(kAutomatonFields[5]),
    frame::field_property(kAutomatonFields[6]), {}};

int automaton_init(PyObject* o, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {"name", "value", "alphabet"}, 3};
    PyObject* a[3];
    if (!frame::parse(params, args, kwds, a) || !frame::check_arg(a[0], &PyUnicode_Type, "name", true, true) ||
        !frame::check_arg(a[2], &PySet_Type, "alphabet", true, true))
        return -1;
    Ref start = Ref::steal(bridge::new_state(a[0], a[1], false));
    Ref states = Ref::steal(PyDict_New()), empty_moves = Ref::steal(PyDict_New());
    Ref moves = Ref::steal(table::make_table());
    if (!start || !states || !empty_moves || !moves || PyDict_SetItem(states.get(), a[0], start.get()) < 0) return -1;
    auto* self = as_automaton(o);
    frame::assign(self->states, states.get());
    frame::assign(self->alphabet, a[2]);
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
    PyObject* states;
    if (!bridge::dict_field(self->states, states)) return false;
    Ref keep = Ref::borrow(states);
    return PyDict_SetDefaultRef(states, as_state(state)->name, state, nullptr) >= 0;
}

bool check_state_arg(PyObject* o, const char* name) { return frame::check_typed_arg(o, State.type, name, false); }

// The destination State of the move (state name, symbol), a new reference; null without an
// error when there is none.
PyObject* lookup_move(AutomatonObject* self, PyObject* name, PyObject* symbol) {
    PyObject* entries;
    if (!bridge::entries_of(self, entries)) return nullptr;
    Ref keep = Ref::borrow(entries);
    Ref key = Ref::steal(PyTuple_Pack(2, name, symbol));
    if (!key) return nullptr;
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(entries, key.get(), &found) <= 0) return nullptr;
    Ref dest = Ref::steal(found);
    if (!bridge::is_name(dest.get())) {  // several destinations (an NFA): the first
        Ref names = bridge::target_list(key.get(), dest.get());
        if (!names || !PyList_GET_SIZE(names.get())) return nullptr;
        dest = Ref::borrow(PyList_GET_ITEM(names.get(), 0));
    }
    PyObject* states;
    if (!bridge::dict_field(self->states, states)) return nullptr;
    Ref keep_states = Ref::borrow(states);
    PyObject* state = nullptr;
    if (PyDict_GetItemRef(states, dest.get(), &state) <= 0) return nullptr;
    if (!is_state(state)) {
        Ref drop = Ref::steal(state);
        bridge::check_state(state);
        return nullptr;
    }
    return state;
}

// ---------------------------------------------------------------- method bodies

int add_transition_body(AutomatonObject* self, PyObject* from, PyObject* to, PyObject* symbol, bool branching) {
    Ref f = Ref::borrow(from), t = Ref::borrow(to);
    if (!enter(self, from) || !enter(self, to)) return -1;
    PyObject* entries;
    if (!bridge::entries_of(self, entries)) return -1;
    Ref keep = Ref::borrow(entries);
    Ref key = Ref::steal(PyTuple_Pack(2, as_state(from)->name, symbol));
    if (!key) return -1;
    Ref dest = Ref::borrow(as_state(to)->name);
    if (branching) {
        // An NFA keeps every destination of a (source, symbol) pair: a second one turns the
        // entry into a list of names.
        PyObject* found = nullptr;
        if (PyDict_GetItemRef(entries, key.get(), &found) < 0) return -1;
        Ref old = Ref::steal(found);
        if (old && PyList_CheckExact(old.get())) {
            int has = PySequence_Contains(old.get(), dest.get());
            if (has < 0) return -1;
            return has ? 0 : PyList_Append(old.get(), dest.get());
        }
        if (old) {
            int same = PyObject_RichCompareBool(old.get(), dest.get(), Py_EQ);
            if (same < 0) return -1;
            if (!same) dest = Ref::steal(Py_BuildValue("[OO]", old.get(), dest.get()));
            if (!dest) return -1;
        }
    }
    return PyDict_SetItem(entries, key.get(), dest.get());
}

int add_state_body(AutomatonObject* self, PyObject* state) { return enter(self, state) ? 0 : -1; }

int is_final_body(AutomatonObject* self) {
    PyObject* cur = self->current_state;
    return !self->stuck && is_state(cur) && as_state(cur)->final;
}

int restart_body(AutomatonObject* self) {
    frame::assign(self->current_state, self->start_state);
    self->stuck = false;
    return 0;
}

PyObject* next_state_body(AutomatonObject* self, PyObject* state, PyObject* symbol) {
    Ref keep = Ref::borrow(state);
    PyObject* next = lookup_move(self, as_state(state)->name, symbol);
    if (!next && !PyErr_Occurred()) return frame::none();
    return next;
}

int complete_body(AutomatonObject* self) {
    Read r;
    if (!bridge::read(self, r, true)) return -1;
    const native::Nfa& nfa = r.nfa;
    std::vector<uint8_t> has(size_t(nfa.symbols));
    bool lacking = false;
    for (Id s = 0; s < nfa.size() && !lacking; ++s) lacking = Id(nfa.moves[size_t(s)].size()) < nfa.symbols;
    if (!lacking) return 0;
    // The dead state stands for no state at all, as the empty set of subset construction.
    Ref name;
    for (size_t k = r.index.size();; ++k) {
        name = Ref::steal(PyUnicode_FromFormat("%zu", k));
        Id id;
        if (!name || !r.index.find(name.get(), id)) return -1;
        if (id < 0) break;
    }
    Ref nothing = Ref::steal(PySet_New(nullptr));
    Ref dead = nothing ? Ref::steal(bridge::new_state(name.get(), nothing.get(), false)) : Ref();
    if (!dead || !enter(self, dead.get())) return -1;
    PyObject* entries;
    if (!bridge::entries_of(self, entries)) return -1;
    Ref keep = Ref::borrow(entries);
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
    for (Id s = 0; s < nfa.size(); ++s)
        if (!fill(r.names[size_t(s)].get(), nfa.moves[size_t(s)])) return -1;
    return fill(name.get(), {}) ? 0 : -1;
}

int accepts_body(AutomatonObject* self, PyObject* word) {
    Ref keep = Ref::borrow(word);
    Read r;
    if (!bridge::read(self, r, false)) return -1;
    const native::Nfa& nfa = r.nfa;
    if (nfa.start < 0) return 0;
    std::vector<uint8_t> mark(size_t(nfa.size()), 0);
    std::vector<Id> current{nfa.start}, next;
    native::closure(nfa, current, mark);
    Ref symbol_ids = Ref::steal(r.symbol_ids());
    if (!symbol_ids) return -1;
    Py_ssize_t n = PyUnicode_GET_LENGTH(word);
    for (Py_ssize_t i = 0; i < n && !current.empty(); ++i) {
        Ref c = Ref::steal(PyUnicode_Substring(word, i, i + 1));
        if (!c) return -1;
        PyObject* found = nullptr;
        if (PyDict_GetItemRef(symbol_ids.get(), c.get(), &found) < 0) return -1;
        if (!found) return 0;
        Id symbol = Id(PyLong_AsLong(found));
        Py_DECREF(found);
        next.clear();
        for (Id s : current)
            for (const native::Move& m : nfa.moves[size_t(s)])
                if (m.symbol == symbol) next.push_back(m.target);
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        native::closure(nfa, next, mark);
        current.swap(next);
    }
    for (Id s : current)
        if (nfa.accepting[size_t(s)]) return 1;
    return 0;
}

PyObject* epsilon_closure_body(AutomatonObject* self, PyObject* state) {
    Ref keep = Ref::borrow(state);
    Read r;
    if (!bridge::read(self, r, false)) return nullptr;
    Id id = r.state_of(state);
    if (id == -2) return nullptr;
    Ref out = Ref::steal(PySet_New(nullptr));
    if (!out) return nullptr;
    if (id < 0) return PySet_Add(out.get(), state) < 0 ? nullptr : out.release();
    std::vector<uint8_t> mark(size_t(r.nfa.size()), 0);
    std::vector<Id> ids{id};
    native::closure(r.nfa, ids, mark);
    for (Id s : ids)
        if (PySet_Add(out.get(), r.states[size_t(s)].get()) < 0) return nullptr;
    return out.release();
}

PyObject* get_state_body(AutomatonObject* self, PyObject* name) {
    PyObject* states;
    if (!bridge::dict_field(self->states, states)) return nullptr;
    Ref keep = Ref::borrow(states);
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(states, name, &found) < 0) return nullptr;
    return found ? found : frame::none();
}

int is_deterministic_body(AutomatonObject* self) {
    Read r;
    if (!bridge::read(self, r, false)) return -1;
    for (const auto& e : r.nfa.empty)
        if (!e.empty()) return 0;
    return !r.branching;
}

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
    if (!list || !PyList_CheckExact(list.get())) {
        list = Ref::steal(list ? PySequence_List(list.get()) : PyList_New(0));
        if (!list || PyDict_SetItem(moves, source, list.get()) < 0) return -1;
    }
    return PyList_Append(list.get(), as_state(to)->name);
}

// Each new state stands for the set of read states listed in `members`.
bool member_values(const Read& r, const native::Dfa& dfa, bridge::Out& out) {
    if (!bridge::member_values(r.states, dfa, out)) return false;
    out.symbols = r.symbols;
    out.alphabet = r.alphabet;
    return true;
}

PyObject* to_deterministic_body(AutomatonObject* self) {
    Read r;
    if (!bridge::read(self, r, true)) return nullptr;
    native::Dfa dfa;
    if (!bridge::determinized(r.nfa, dfa)) return nullptr;
    bridge::Out out;
    if (!member_values(r, dfa, out)) return nullptr;
    return bridge::write(DFA.type, out);
}

PyObject* final_states_body(AutomatonObject* self) {
    PyObject* states;
    if (!bridge::dict_field(self->states, states)) return nullptr;
    Ref values = Ref::steal(PyDict_Values(states));
    Ref out = Ref::steal(PyList_New(0));
    if (!values || !out) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.get()); ++i) {
        PyObject* s = PyList_GET_ITEM(values.get(), i);
        if (!bridge::check_state(s)) return nullptr;
        if (as_state(s)->final && PyList_Append(out.get(), s) < 0) return nullptr;
    }
    return out.release();
}

int feed_body(DFAObject* self, PyObject* symbol) {
    AutomatonObject* a = &self->base;
    if (a->stuck) return 0;
    if (compiled::feed(a, symbol)) return 0;
    // Feeding never fails: a move that cannot be followed leaves the automaton stuck.
    Ref cur = Ref::borrow(a->current_state);
    PyObject* next = is_state(cur.get()) ? lookup_move(a, as_state(cur.get())->name, symbol) : nullptr;
    if (next) frame::assign_steal(a->current_state, next);
    else a->stuck = true;
    PyErr_Clear();
    return 0;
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
            if (!bridge::check_state(m)) return false;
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

PyObject* minimize_body(DFAObject* self, PyObject* partition) {
    Ref keep = Ref::borrow(partition);
    Read r;
    if (!bridge::read(&self->base, r, true)) return nullptr;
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
        if (!native::minimize(dfa, blocks, minimal, bridge::poll)) return nullptr;
    }
    bridge::Out out;
    if (!member_values(r, minimal, out)) return nullptr;
    return bridge::write(DFA.type, out);
}

// ---------------------------------------------------------------- method tables

PyObject* py_add_transition(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_nfa_add_transition(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_add_state(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_is_final(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_restart(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_next_state(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_complete(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_accepts(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_epsilon_closure(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_get_state(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_is_deterministic(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_add_epsilon_transition(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_to_deterministic(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_final_states(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_feed(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_minimize(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

#define DISPATCH(method, wrapper, result, body, ...) \
    frame::overridable<wrapper>(obj(self), skip, FRAME_STR(method), result, [&]() -> PyObject* { return body; }, ##__VA_ARGS__)
#define DISPATCH_TRUTH(method, wrapper, body, ...) \
    frame::overridable_truth<wrapper>(obj(self), skip, FRAME_STR(method), {}, [&]() -> int { return body; }, ##__VA_ARGS__)

int add_transition(AutomatonObject* self, PyObject* from, PyObject* to, PyObject* symbol, bool skip) {
    return done(DISPATCH("add_transition", py_add_transition, frame::discard(),
                         nothing(add_transition_body(self, from, to, symbol, false)), from, to, symbol));
}
int nfa_add_transition(AutomatonObject* self, PyObject* from, PyObject* to, PyObject* symbol, bool skip) {
    return done(DISPATCH("add_transition", py_nfa_add_transition, frame::discard(),
                         nothing(add_transition_body(self, from, to, symbol, true)), from, to, symbol));
}
int add_state(AutomatonObject* self, PyObject* state, bool skip) {
    return done(DISPATCH("add_state", py_add_state, frame::discard(), nothing(add_state_body(self, state)), state));
}
int is_final(AutomatonObject* self, bool skip) {
    return DISPATCH_TRUTH("is_final", py_is_final, is_final_body(self));
}
int restart(AutomatonObject* self, bool skip) {
    return done(DISPATCH("restart", py_restart, frame::discard(), nothing(restart_body(self))));
}
PyObject* next_state(AutomatonObject* self, PyObject* state, PyObject* symbol, bool skip) {
    return DISPATCH("next_state", py_next_state, frame::instance(State.type), next_state_body(self, state, symbol),
                    state, symbol);
}
int complete(AutomatonObject* self, bool skip) {
    return done(DISPATCH("complete", py_complete, frame::discard(), nothing(complete_body(self))));
}
int accepts(AutomatonObject* self, PyObject* word, bool skip) {
    return DISPATCH_TRUTH("accepts", py_accepts, accepts_body(self, word), word);
}
PyObject* epsilon_closure(AutomatonObject* self, PyObject* state, bool skip) {
    return DISPATCH("epsilon_closure", py_epsilon_closure, frame::exact(&PySet_Type),
                    epsilon_closure_body(self, state), state);
}
PyObject* get_state(AutomatonObject* self, PyObject* name, bool skip) {
    return DISPATCH("get_state", py_get_state, frame::instance(State.type), get_state_body(self, name), name);
}
int is_deterministic(AutomatonObject* self, bool skip) {
    return DISPATCH_TRUTH("is_deterministic", py_is_deterministic, is_deterministic_body(self));
}
int add_epsilon_transition(AutomatonObject* self, PyObject* from, PyObject* to, bool skip) {
    return done(DISPATCH("add_epsilon_transition", py_add_epsilon_transition, frame::discard(),
                         nothing(add_epsilon_body(self, from, to)), from, to));
}
PyObject* to_deterministic(AutomatonObject* self, bool skip) {
    return DISPATCH("to_deterministic", py_to_deterministic, frame::instance(DFA.type), to_deterministic_body(self));
}
PyObject* final_states(AutomatonObject* self, bool skip) {
    return DISPATCH("final_states", py_final_states, frame::exact(&PyList_Type), final_states_body(self));
}
int feed(DFAObject* self, PyObject* symbol, bool skip) {
    return done(DISPATCH("feed", py_feed, frame::discard(), nothing(feed_body(self, symbol)), symbol));
}
PyObject* minimize(DFAObject* self, PyObject* partition, bool skip) {
    return DISPATCH("minimize", py_minimize, frame::instance(DFA.type), minimize_body(self, partition), partition);
}

AutomatonVTable kAutomatonVTable = {add_transition, add_state,        is_final,         restart,
                                    next_state,     complete,         accepts,          epsilon_closure,
                                    get_state,      is_deterministic, add_epsilon_transition,
                                    to_deterministic, final_states};
DFAVTable kDFAVTable = {kAutomatonVTable, feed, minimize};
NFAVTable kNFAVTable = [] {
    NFAVTable t = kAutomatonVTable;
    t.add_transition = nfa_add_transition;
    return t;
}();

// ---------------------------------------------------------------- host-visible methods

AutomatonObject* me(PyObject* self) { return as_automaton(self); }

// Parses a method's arguments into `a`.
template <size_t N>
bool args(const char* func, std::initializer_list<const char*> names, PyObject* const* argv, Py_ssize_t nargs,
          PyObject* kwnames, PyObject* (&a)[N]) {
    const frame::Params params{func, names, int(N)};
    return frame::parse(params, argv, nargs, kwnames, a);
}
bool no_args(const char* func, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    const frame::Params params{func, {}, 0};
    return frame::parse(params, argv, nargs, kwnames, nullptr);
}

PyObject* py_add_transition(PyObject* self, PyObject* const* argv, Py_ssize_t n, PyObject* kw) {
    PyObject* a[3];
    if (!args("add_transition", {"from_state", "to_state", "symbol"}, argv, n, kw, a) ||
        !check_state_arg(a[0], "from_state") || !check_state_arg(a[1], "to_state"))
        return nullptr;
    return nothing(add_transition_body(me(self), a[0], a[1], a[2], false));
}
PyObject* py_nfa_add_transition(PyObject* self, PyObject* const* argv, Py_ssize_t n, PyObject* kw) {
    PyObject* a[3];
    if (!args("add_transition", {"from_state", "to_state", "symbol"}, argv, n, kw, a) ||
        !check_state_arg(a[0], "from_state") || !check_state_arg(a[1], "to_state"))
        return nullptr;
    return nothing(add_transition_body(me(self), a[0], a[1], a[2], true));
}
PyObject* py_add_state(PyObject* self, PyObject* const* argv, Py_ssize_t n, PyObject* kw) {
    PyObject* a[1];
    if (!args("add_state", {"state"}, argv, n, kw, a) || !check_state_arg(a[0], "state")) return nullptr;
    return nothing(add_state_body(me(self), a[0]));
}
PyObject* py_is_final(PyObject* self, PyObject* const* argv, Py_ssize_t n, PyObject* kw) {
    return no_args("is_final", argv, n, kw) ? truth(is_final_body(me(self))) : nullptr;
}
PyObject* py_restart(PyObject* self, PyObject* const* argv, Py_ssize_t n, PyObject* kw) {
    return no_args("restart", argv, n, kw) ? nothing(restart_body(me(self))) : nullptr;
}
PyObject* py_next_state(PyObject* self, PyObject* const* argv, Py_ssize_t n, PyObject* kw) {
    PyObject* a[2];
    if (!args("next_state", {"state", "symbol"}, argv, n, kw, a) || !check_state_arg(a[0], "state")) return nullptr;
    return next_state_body(me(self), a[0], a[1]);
}
PyObject* py_complete(PyObject* self, PyObject* const* argv, Py_ssize_t n, PyObject* kw) {
    return no_args("complete", argv, n, kw) ? nothing(complete_body(me(self))) : nullptr;
}
PyObject* py_accepts(PyObject* self, PyObject* const* argv, Py_ssize_t n, PyObject* kw) {
    PyObject* a[1];
    if (!args("accepts", {"word"}, argv, n, kw, a) || !frame::check_typed_arg(a[0], &PyUnicode_Type, "word", true))
        return nullptr;
    return truth(accepts_body(me(self), a[0]));
}
PyObject* py_epsilon_closure(PyObject* self, PyObject* const* argv, Py_ssize_t n, PyObject* kw) {
    PyObject* a[1];
    if (!args("epsilon_closure", {"state"}, argv, n, kw, a) || !check_state_arg(a[0], "state")) return nullptr;
    return epsilon_closure_body(me(self), a[0]);
}
PyObject* py_get_state(PyObject* self, PyObject* const* argv, Py_ssize_t n, PyObject* kw) {
    PyObject* a[1];
    if (!args("get_state", {"name"}, argv, n, kw, a)) return nullptr;
    return get_state_body(me(self), a[0]);
}
PyObject* py_is_deterministic(PyObject* self, PyObject* const* argv, Py_ssize_t n, PyObject* kw) {
    return no_args("is_deterministic", argv, n, kw) ? truth(is_deterministic_body(me(self))) : nullptr;
}
PyObject* py_add_epsilon_transition(PyObject* self, PyObject* const* argv, Py_ssize_t n, PyObject* kw) {
    PyObject* a[2];
    if (!args("add_epsilon_transition", {"from_state", "to_state"}, argv, n, kw, a) ||
        !check_state_arg(a[0], "from_state") || !check_state_arg(a[1], "to_state"))
        return nullptr;
    return nothing(add_epsilon_body(me(self), a[0], a[1]));
}
PyObject* py_to_deterministic(PyObject* self, PyObject* const* argv, Py_ssize_t n, PyObject* kw) {
    return no_args("to_deterministic", argv, n, kw) ? to_deterministic_body(me(self)) : nullptr;
}
PyObject* py_final_states(PyObject* self, PyObject* const* argv, Py_ssize_t n, PyObject* kw) {
    return no_args("final_states", argv, n, kw) ? final_states_body(me(self)) : nullptr;
}
PyObject* py_feed(PyObject* self, PyObject* const* argv, Py_ssize_t n, PyObject* kw) {
    PyObject* a[1];
    if (!args("feed", {"symbol"}, argv, n, kw, a)) return nullptr;
    return nothing(feed_body(as_dfa(self), a[0]));
}
PyObject* py_minimize(PyObject* self, PyObject* const* argv, Py_ssize_t n, PyObject* kw) {
    static const frame::Params params{"minimize", {"partition"}, 0};
    PyObject* a[1] = {};
    if (!frame::parse(params, argv, n, kw, a)) return nullptr;
    return minimize_body(as_dfa(self), a[0] ? a[0] : Py_None);
}

#define METHOD(name, fn, doc) frame::method<fn>(name, doc)

PyMethodDef automaton_methods[] = {
    METHOD("add_transition", py_add_transition, "Adds the move from_state --symbol--> to_state."),
    METHOD("add_state", py_add_state, "Enters a state under its name unless the name is taken."),
    METHOD("is_final", py_is_final, "Whether the current state accepts (and the automaton is not stuck)."),
    METHOD("restart", py_restart, "Goes back to the start state and clears `stuck`."),
    METHOD("next_state", py_next_state, "The state reached from `state` on `symbol`, or None."),
    METHOD("complete", py_complete, "Adds a dead state and the moves to it that the alphabet lacks."),
    METHOD("accepts", py_accepts, "Whether the automaton accepts the text `word`."),
    METHOD("epsilon_closure", py_epsilon_closure, "The states reachable from `state` by empty moves."),
    METHOD("get_state", py_get_state, "The state named `name`, or None."),
    METHOD("is_deterministic", py_is_deterministic, "Whether no state has an empty move or two moves on one symbol."),
    METHOD("add_epsilon_transition", py_add_epsilon_transition, "Adds an empty move from_state -> to_state."),
    METHOD("to_deterministic", py_to_deterministic, "An equivalent DFA, by subset construction."),
    METHOD("final_states", py_final_states, "The accepting states, in `states` order."),
    frame::method_end()};
PyMethodDef dfa_methods[] = {
    METHOD("feed", py_feed, "Follows the move on `symbol`, or becomes stuck."),
    METHOD("minimize", py_minimize, "The minimal equivalent DFA; states of different blocks of `partition` stay apart."),
    frame::method_end()};
PyMethodDef nfa_methods[] = {
    METHOD("add_transition", py_nfa_add_transition, "Adds the move from_state --symbol--> to_state."),
    frame::method_end()};

// ---------------------------------------------------------------- classes and module

frame::Class StateClass{
    .name = "State",
    .doc = "A state of an automaton: its name, a value and whether it accepts",
    .size = sizeof(StateObject),
    .fields = kStateFields,
    .getset = state_getset,
    .init = state_init,
    .binding = &State,
};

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
    .init = automaton_init,
    .traverse_native = traverse_compiled,
    .clear_native = clear_compiled,
    .binding = &Automaton,
};
frame::Class DFAClass{
    .name = "DFA",
    .doc = "A deterministic finite automaton",
    .size = sizeof(DFAObject),
    .base = &AutomatonClass,
    .vtable = &kDFAVTable,
    .methods = dfa_methods,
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
    .methods = nfa_methods,
    .traverse_native = traverse_compiled,
    .clear_native = clear_compiled,
    .binding = &NFA,
};

bool top_level(frame::Module& m) { return bridge::add_functions(m); }

frame::Module kModule{
    .name = "orvalt.automaton.automaton",
    .exports = {frame::export_function<get_word_automaton>("get_word_automaton"),
                frame::export_function<_automaton_union>("_automaton_union"),
                frame::export_function<get_words_automaton_with_value>("get_words_automaton_with_value"),
                frame::export_function<_automaton_closure>("_automaton_closure"),
                frame::export_function<_automaton_concatenation>("_automaton_concatenation"),
                frame::export_function<run>("run"), frame::export_function<run_paired>("run_paired")},
    .classes = {frame::class_step<StateClass>, frame::class_step<AutomatonClass>, frame::class_step<DFAClass>,
                frame::class_step<NFAClass>},
    .imported_classes = {ORVALT_TABLE_CLASSES},
    .top_level = top_level,
};

}  // namespace

// ---------------------------------------------------------------- the native scan

int run(DFAObject* dfa, PyObject* text, Py_ssize_t start, Py_ssize_t end, PyObject* stop_state, RunResult* out) {
    out->stop = start;
    out->match_end = -1;
    out->match_state = nullptr;
    if (!PyUnicode_Check(text)) {
        frame::raise_expected("str", text);
        return -1;
    }
    if (!stop_state) stop_state = Py_None;
    if (stop_state != Py_None && !Py_IS_TYPE(stop_state, State.type) && !bridge::check_state(stop_state)) return -1;
    Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    if (start < 0) start = 0;
    if (end > n) end = n;
    out->stop = start;
    // The native form serves unless a host-language subclass feeds in its own way. While the
    // class is known to have none, no host code runs before the native run is done and the
    // caller's references keep the arguments; the lookup itself may run host code.
    frame::OverrideMemo& memo = compiled::feed_memo(&dfa->base);
    Ref keep_text, keep_dfa, stop;
    bool native = memo.holds(obj(dfa));
    if (!native) {
        keep_text = Ref::borrow(text), keep_dfa = Ref::borrow(obj(dfa)), stop = Ref::borrow(stop_state);
        Ref override;
        if (!frame::find_override(obj(dfa), FRAME_STR("feed"), frame::method_address<py_feed>(), override, memo))
            return -1;
        native = !override;
    }
    int r = native ? compiled::run(dfa, text, start, end, stop_state, out) : 0;
    if (r != 0) return r < 0 ? -1 : 0;
    if (!stop) keep_text = Ref::borrow(text), keep_dfa = Ref::borrow(obj(dfa)), stop = Ref::borrow(stop_state);
    // Through the method table, one character at a time, as the host would.
    AutomatonObject* a = &dfa->base;
    Ref match;
    for (Py_ssize_t i = start; i < end; ++i) {
        Ref c = Ref::steal(PyUnicode_Substring(text, i, i + 1));
        if (!c || dfa_table(dfa)->feed(dfa, c.get(), false) < 0) return -1;
        Ref cur = Ref::borrow(a->current_state);
        bool stopped = a->stuck;
        if (!stopped && stop.get() != Py_None && is_state(cur.get())) {
            Ref here = Ref::borrow(as_state(cur.get())->name), there = Ref::borrow(as_state(stop.get())->name);
            int same = PyObject_RichCompareBool(here.get(), there.get(), Py_EQ);
            if (same < 0) return -1;
            stopped = same;
        }
        if (stopped) {
            out->stop = i;
            out->match_state = match.release();
            return 0;
        }
        if (is_state(cur.get()) && as_state(cur.get())->final) {
            out->match_end = i + 1;
            match = cur;
        }
    }
    out->stop = end;
    out->match_state = match.release();
    return 0;
}

int run_paired(DFAObject* dfa, DFAObject* companion, PyObject* text, Py_ssize_t start, Py_ssize_t end,
               PyObject* stop_state, RunResult* out) {
    out->stop = start;
    out->match_end = -1;
    out->match_state = nullptr;
    if (!stop_state) stop_state = Py_None;
    if (!PyUnicode_Check(text) || (stop_state != Py_None && !Py_IS_TYPE(stop_state, State.type)) ||
        !Py_IS_TYPE(obj(companion), DFA.type) || !compiled::feed_memo(&dfa->base).holds(obj(dfa)) ||
        !compiled::feed_memo(&companion->base).holds(obj(companion)))
        return 0;
    Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    if (start < 0) start = 0;
    if (end > n) end = n;
    out->stop = start;
    return compiled::run_paired(dfa, companion, text, start, end, stop_state, out);
}

}  // namespace orvalt::automaton

FRAME_MODULE(automaton, orvalt::automaton::kModule)
