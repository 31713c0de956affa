// The automata of the regex syntax-tree nodes. A node's automaton is built from its
// operands' with the automaton module's Thompson constructions (union, concatenation,
// closures); a set of characters becomes the two-state class automaton; a bounded
// repetition chains copies of its operand's automaton. The tree is walked with an explicit
// stack, so a deep tree never reaches the C stack; every call builds everything anew.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orvalt/automaton/automaton.hpp"
#include "orvalt/automaton/bridge.hpp"
#include "orvalt/regex/quivane_module.hpp"

namespace orvalt::quivane {
namespace {

namespace am = orvalt::automaton;
namespace native = orvalt::automaton::native;
using frame::Ref;

using frame::as;

// ---------------------------------------------------------------- class automata

// The class automaton: "start" -> "final" on each character of `chars`, a set that the new
// automaton owns alone.
Ref class_automaton(Ref chars) {
    PyObject *final_name = FRAME_STR("final"), *start_name = FRAME_STR("start");
    Ref final_state = Ref::steal(am::make_state(final_name, final_name, true));
    if (!final_state) return {};
    Ref dfa = Ref::steal(am::make_automaton(am::DFA, start_name, start_name, chars.get()));
    if (!dfa) return {};
    auto* automaton = am::as_automaton(dfa.get());
    Ref start = Ref::borrow(automaton->start_state);
    frame::SetWalk walk(chars.get());
    Ref c;
    for (int more; (more = walk.next(c));) {
        if (more < 0 || !frame::check_exact(c.get(), &PyUnicode_Type)) return {};
        if (automaton->vtab->add_transition(automaton, start.get(), final_state.get(), c.get(), false) < 0) return {};
    }
    return dfa;
}

Ref new_set(PyObject* iterable) { return Ref::steal(PySet_New(iterable)); }

Ref printable_without(PyObject* removed) {
    Ref all = new_set(PRINTABLE);
    if (!all) return all;
    return Ref::steal(PyObject_CallMethodOneArg(all.get(), FRAME_STR("difference"), removed));
}

// The word characters of the class escapes: digits, ASCII letters and the underscore.
Ref word_chars() {
    Ref digits = global("digits"), letters = global("ascii_letters");
    if (!digits || !letters) return {};
    Ref chars = new_set(digits.get());
    if (!chars || PySet_Add(chars.get(), FRAME_STR("_")) < 0) return {};
    Ref updated = Ref::steal(PyObject_CallMethodOneArg(chars.get(), FRAME_STR("update"), letters.get()));
    return updated ? chars : Ref{};
}

// The characters of a class escape or the dot; any other text stands for "\W".
Ref constant_chars(PyObject* escape) {
    Ref re = Ref::borrow(escape);  // the module's constants may be host objects that rebind the field
    auto is = [&](const char* t) { return PyUnicode_Check(re.get()) && PyUnicode_EqualToUTF8(re.get(), t); };
    for (auto [plain, negated, name] : {std::tuple{"\\d", "\\D", "digits"}, std::tuple{"\\s", "\\S", "whitespace"}}) {
        if (!is(plain) && !is(negated)) continue;
        Ref chars = global(name);
        if (!chars) return {};
        return is(plain) ? new_set(chars.get()) : printable_without(chars.get());
    }
    if (is(".")) {
        return printable_without(FRAME_STR("\n"));
    }
    Ref word = word_chars();
    if (!word || is("\\w")) return word;
    return printable_without(word.get());
}

// The code point of one end of a range.
bool range_end(PyObject* end, Py_UCS4& out) {
    if (!frame::check_instance(end, CharAST.type)) return false;
    return frame::to_ucs4(as<CharASTObject>(end)->_char, out);
}

Ref range_chars(CharRangeASTObject* node) {
    Ref left = Ref::borrow(node->_left), right = Ref::borrow(node->_right);
    Py_UCS4 high, low;
    if (!range_end(right.get(), high) || !range_end(left.get(), low)) return {};
    Ref chars = Ref::steal(PySet_New(nullptr));
    if (!chars) return {};
    for (Py_UCS4 c = low; c <= high; ++c) {
        Ref ch = Ref::steal(PyUnicode_FromOrdinal(int(c)));
        if (!ch || PySet_Add(chars.get(), ch.get()) < 0) return {};
    }
    return chars;
}

// The leaves: the automaton of a character, an escape class, an explicit set or a range.
Ref leaf_automaton(PyObject* node, NodeKind kind) {
    switch (kind) {
        case NodeKind::Char: {
            Ref c = Ref::borrow(as<CharASTObject>(node)->_char);
            if (!frame::check_exact(c.get(), &PyUnicode_Type)) return {};
            return Ref::steal(reinterpret_cast<PyObject*>(am::bind_get_word_automaton(c.get(), 0)));
        }
        case NodeKind::Constant: {
            Ref chars = constant_chars(as<ConstantRegexASTObject>(node)->_re);
            return chars ? class_automaton(std::move(chars)) : Ref{};
        }
        case NodeKind::Explicit: {
            Ref chars = Ref::borrow(as<CharSetExplicitASTObject>(node)->_char_set);
            if (!frame::check_exact(chars.get(), &PySet_Type)) return {};
            Ref own = new_set(chars.get());  // the automaton never shares the node's set
            return own ? class_automaton(std::move(own)) : Ref{};
        }
        case NodeKind::Range: {
            Ref chars = range_chars(as<CharRangeASTObject>(node));
            return chars ? class_automaton(std::move(chars)) : Ref{};
        }
        default: PyErr_SetNone(PyExc_NotImplementedError); return {};
    }
}

// ---------------------------------------------------------------- bounded repetition

// A bound's text as the host's int() reads it, narrowed to 32 bits: the host's ValueError for
// a text that is not an integer, its OverflowError past the range.
bool bound_of(PyObject* bound, Ref& number, int64_t& out) {
    if (!frame::check_instance(bound, StringAST.type)) return false;
    Ref string = Ref::borrow(as<StringASTObject>(bound)->_string);
    if (!frame::check_exact(string.get(), &PyUnicode_Type)) return false;
    number = Ref::steal(PyLong_FromUnicodeObject(string.get(), 10));
    int32_t value;
    if (!number || !frame::to_int32(number.get(), value)) return false;
    out = value;
    return true;
}

// A negative bound, named as written, is refused once both bounds are read.
bool not_negative(PyObject* bound, int64_t value) {
    if (value >= 0) return true;
    PyErr_Format(PyExc_ValueError, "bound %R of a repetition is negative", as<StringASTObject>(bound)->_string);
    return false;
}

// The text of a copy's state name: the copy's number, "-", the original name.
Ref copy_name(Py_ssize_t copy, PyObject* name) {
    if (name == Py_None) return Ref::steal(PyUnicode_FromFormat("%zd-None", copy));
    if (!frame::check_exact(name, &PyUnicode_Type)) return {};
    return Ref::steal(PyUnicode_FromFormat("%zd-%U", copy, name));
}

// A's structure, read once: its states in `states` order, moves and empty moves by index.
struct Chain {
    std::vector<Ref> states;  // A's States
    std::unordered_map<PyObject*, size_t> index;  // by name object
    std::vector<std::pair<size_t, size_t>> empty;  // (from, to)
    struct Move {
        size_t from, to;
        Ref symbol;
    };
    std::vector<Move> moves;
    size_t start = 0;

    // Whether a move or an empty move of A leads into its start state.
    bool reenters_start() const {
        for (const Move& m : moves)
            if (m.to == start) return true;
        for (auto [from, to] : empty)
            if (to == start) return true;
        return false;
    }

    bool find(PyObject* states_dict, PyObject* name, size_t& out) {
        if (name != Py_None && !frame::check_exact(name, &PyUnicode_Type)) return false;
        PyObject* state = nullptr;
        if (PyDict_GetItemRef(states_dict, name, &state) < 0) return false;
        Ref held = Ref::steal(state);
        if (!held) {
            frame::raise_key_error(name);
            return false;
        }
        auto it = index.find(held.get());
        if (it == index.end()) {
            frame::raise_key_error(name);
            return false;
        }
        out = it->second;
        return true;
    }

    bool read(am::AutomatonObject* a) {
        Ref states_dict = Ref::borrow(a->states);
        if (!frame::check_exact(states_dict.get(), &PyDict_Type)) return false;
        Py_ssize_t pos = 0;
        PyObject *name, *state;
        while (PyDict_Next(states_dict.get(), &pos, &name, &state)) {
            if (name != Py_None && !frame::check_exact(name, &PyUnicode_Type)) return false;
            if (!frame::check_instance(state, am::State.type)) return false;
            index.emplace(state, states.size());
            states.push_back(Ref::borrow(state));
        }
        if (!frame::check_instance(a->start_state, am::State.type) ||
            !find(states_dict.get(), am::as_state(a->start_state)->name, start))
            return false;
        if (!frame::check_instance(a->transition_table, table::Table.type)) return false;
        Ref entries = Ref::borrow(table::as_table(a->transition_table)->entries);
        if (!frame::check_exact(entries.get(), &PyDict_Type)) return false;
        Ref items = Ref::steal(PyDict_Items(entries.get()));
        if (!items) return false;
        for (Py_ssize_t e = 0; e < PyList_GET_SIZE(items.get()); ++e) {
            PyObject* key = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), e), 0);
            PyObject* dest = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), e), 1);
            if (!frame::check_exact(key, &PyTuple_Type)) return false;
            if (PyTuple_GET_SIZE(key) != 2) {
                frame::raise_unpack(2, PyTuple_GET_SIZE(key));
                return false;
            }
            size_t from, to;
            if (!find(states_dict.get(), PyTuple_GET_ITEM(key, 0), from)) return false;
            auto add = [&](PyObject* d) {
                if (!find(states_dict.get(), d, to)) return false;
                moves.push_back({from, to, Ref::borrow(PyTuple_GET_ITEM(key, 1))});
                return true;
            };
            if (PyList_CheckExact(dest)) {
                for (Py_ssize_t k = 0; k < PyList_GET_SIZE(dest); ++k)
                    if (!add(PyList_GET_ITEM(dest, k))) return false;
            } else if (!add(dest))
                return false;
        }
        Ref empties = Ref::borrow(a->epsilon_transitions);
        if (!frame::check_exact(empties.get(), &PyDict_Type)) return false;
        Ref empty_items = Ref::steal(PyDict_Items(empties.get()));
        if (!empty_items) return false;
        for (Py_ssize_t e = 0; e < PyList_GET_SIZE(empty_items.get()); ++e) {
            PyObject* source = PyTuple_GET_ITEM(PyList_GET_ITEM(empty_items.get(), e), 0);
            PyObject* targets = PyTuple_GET_ITEM(PyList_GET_ITEM(empty_items.get(), e), 1);
            size_t from, to;
            if (!find(states_dict.get(), source, from)) return false;
            Ref list = Ref::steal(PySequence_List(targets));
            if (!list) return false;
            for (Py_ssize_t k = 0; k < PyList_GET_SIZE(list.get()); ++k) {
                if (!find(states_dict.get(), PyList_GET_ITEM(list.get(), k), to)) return false;
                empty.push_back({from, to});
            }
        }
        return true;
    }
};

// From min to max consecutive words of `inner`, and the empty word when min is 0: copies
// 0 .. max-1 of `inner`, copy i accepting when i >= min-1, each copy's accepting states
// joined by an empty move to the next copy's start.
Ref repeat_chain(RepeatPatternASTObject* node, Ref inner) {
    int64_t high, low;
    Ref high_number, low_number;
    if (!bound_of(node->_max, high_number, high) || !bound_of(node->_min, low_number, low) ||
        !not_negative(node->_max, high) || !not_negative(node->_min, low))
        return {};
    if (high < low) {
        PyErr_Format(PyExc_ValueError, "repetition {%S,%S}: the upper bound is less than the lower bound",
                     low_number.get(), high_number.get());
        return {};
    }
    if (!frame::check_instance(inner.get(), am::Automaton.type)) return {};
    auto* a = am::as_automaton(inner.get());
    Chain chain;
    if (!chain.read(a)) return {};
    int64_t copies = high ? high : 1;  // {0,0}: the start copy alone
    int64_t moves = int64_t(chain.moves.size() + chain.empty.size());
    if (copies * int64_t(chain.states.size()) > kMaxRepeatStates || copies * moves > kMaxRepeatMoves) {
        PyErr_Format(PyExc_ValueError,
                     "repetition {%S,%S} needs more than %zd states or %zd moves, the most a repetition builds",
                     low_number.get(), high_number.get(), kMaxRepeatStates, kMaxRepeatMoves);
        return {};
    }
    Ref alphabet = a->alphabet == Py_None ? Ref::borrow(Py_None) : new_set(a->alphabet);
    if (!alphabet) return {};
    Ref r = Ref::steal(am::make_automaton(am::NFA, FRAME_STR("start"), FRAME_STR("start"), alphabet.get()));
    if (!r) return {};
    auto* out = am::as_automaton(r.get());

    size_t n = chain.states.size();
    std::vector<Ref> made(size_t(copies) * n);
    auto copy = [&](int64_t i, size_t k) -> PyObject* {
        Ref& slot = made[size_t(i) * n + k];
        if (!slot) {
            auto* original = am::as_state(chain.states[k].get());
            Ref name = copy_name(Py_ssize_t(i), original->name);
            bool accepting = original->final && i >= low - 1 && high > 0;
            if (!name) return nullptr;
            slot = Ref::steal(am::make_state(name.get(), original->value, accepting));
        }
        return slot.get();
    };
    PyObject* first = copy(0, chain.start);
    if (!first) return {};
    auto move = [&](PyObject* from, PyObject* to, PyObject* symbol) {
        return from && to && out->vtab->add_transition(out, from, to, symbol, false) == 0;
    };
    auto empty = [&](PyObject* from, PyObject* to) {
        return from && to && out->vtab->add_epsilon_transition(out, from, to, false) == 0;
    };
    // With no lower bound the empty word is accepted. Marking the first copy's start accepting
    // would also accept every word that leads back into it (a partial match of `(a+b){0,1}`),
    // so when A moves back into its start the constructor's own start state, accepting, leads
    // into the first copy instead.
    Ref start = Ref::borrow(first);
    if (low == 0 && chain.reenters_start()) {
        start = Ref::borrow(out->start_state);
        if (!frame::check_instance(start.get(), am::State.type)) return {};
        am::as_state(start.get())->final = true;
        if (!empty(start.get(), first)) return {};
    } else if (low == 0) {
        am::as_state(first)->final = true;
    }
    // Otherwise the constructor's own start state stays in `states`, reached by nothing.
    frame::assign(out->start_state, start.get());
    frame::assign(out->current_state, start.get());
    Ref states = Ref::borrow(out->states);
    if (!frame::check_exact(states.get(), &PyDict_Type) ||
        PyDict_SetItem(states.get(), am::as_state(first)->name, first) < 0)
        return {};

    for (int64_t i = 0; i < high; ++i) {
        // The joins into the next copy, once per accepting state the moves of A touch.
        std::vector<uint8_t> joined(i + 1 < high ? n : 0);
        auto join = [&](size_t k) {
            if (joined.empty() || joined[k] || !am::as_state(chain.states[k].get())->final) return true;
            joined[k] = 1;
            return empty(copy(i, k), copy(i + 1, chain.start));
        };
        for (const Chain::Move& m : chain.moves)
            if (!move(copy(i, m.from), copy(i, m.to), m.symbol.get()) || !join(m.from) || !join(m.to)) return {};
        for (auto [from, to] : chain.empty)
            if (!empty(copy(i, from), copy(i, to)) || !join(from) || !join(to)) return {};
    }
    return r;
}

// ---------------------------------------------------------------- building on host objects

// Each step makes the automaton the step's node has, through the automaton module's functions
// and the automata's methods. Used for trees that a piece cannot stand for.
struct HostOps {
    using Value = Ref;

    static bool leaf(PyObject* node, NodeKind kind, Value& out) { return bool(out = leaf_automaton(node, kind)); }
    static bool foreign(PyObject* node, Value& out);
    static bool repeat(PyObject* node, const Value& a, Value& out) {
        return bool(out = repeat_chain(as<RepeatPatternASTObject>(node), a));
    }
    static bool complement(const Value& a, Value& out) {
        if (!frame::check_instance(a.get(), am::Automaton.type)) return false;
        Ref alphabet = Ref::borrow(am::as_automaton(a.get())->alphabet);
        Ref chars = printable_without(alphabet.get());
        return chars && (out = class_automaton(std::move(chars)));
    }
    static bool concatenation(const Value& a, const Value& b, Value& out) {
        return bool(out = Ref::steal(reinterpret_cast<PyObject*>(
                        am::bind_automaton_concatenation(am::as_automaton(a.get()), am::as_automaton(b.get())))));
    }
    static bool union_of(const Value& a, const Value& b, Value& out) {
        Ref set = Ref::steal(PySet_New(nullptr));
        if (!set || PySet_Add(set.get(), a.get()) < 0 || PySet_Add(set.get(), b.get()) < 0) return false;
        return bool(out = Ref::steal(reinterpret_cast<PyObject*>(am::bind_automaton_union(set.get()))));
    }
    static bool closure(const Value& a, int kind, Value& out) {
        return bool(out = Ref::steal(reinterpret_cast<PyObject*>(am::bind_automaton_closure(am::as_automaton(a.get()), kind))));
    }
};

// A node of another module's class builds its own automaton through its slot 1.
bool HostOps::foreign(PyObject* node, Value& out) {
    if (Py_EnterRecursiveCall(" while building the automaton of a regex")) return false;
    out = Ref::steal(frame::vtable_of<RegexASTVTable>(node)->_get_automaton(as<RegexASTObject>(node)));
    Py_LeaveRecursiveCall();
    return bool(out);
}

// ---------------------------------------------------------------- building on pieces

// The same steps on integer states: each step's piece is what the host step's automaton reads
// as, so only the root's automaton is written. A tree of the module's own nodes whose leaves
// are characters and sets of single characters is built so; anything else (a repetition, a
// node of another class, a field of an unexpected kind) declines, with no host code run and
// nothing raised, and the tree is built on host objects instead.
struct PieceOps {
    struct Value {
        am::bridge::Piece piece;
        bool composed = false;  // made by a construction, so written as an NFA
    };
    static bool decline() { return false; }

    // The characters of the language's universe, read once per tree.
    std::vector<Py_UCS4> printable;
    bool printable_read = false;

    // The code points of a str, a set or a frozenset of single characters (exact str).
    bool code_points(PyObject* chars, std::vector<Py_UCS4>& out) {
        if (PyUnicode_CheckExact(chars)) {
            for (Py_ssize_t i = 0; i < PyUnicode_GET_LENGTH(chars); ++i) out.push_back(PyUnicode_READ_CHAR(chars, i));
            return true;
        }
        if (!PySet_CheckExact(chars) && !PyFrozenSet_CheckExact(chars)) return decline();
        frame::SetWalk walk(chars);
        Ref c;
        for (int more; (more = walk.next(c));) {
            if (more < 0) return false;
            if (!PyUnicode_CheckExact(c.get()) || PyUnicode_GET_LENGTH(c.get()) != 1) return decline();
            out.push_back(PyUnicode_READ_CHAR(c.get(), 0));
        }
        return true;
    }
    bool global_points(const char* name, std::vector<Py_UCS4>& out) {
        Ref chars = global(name);
        if (!chars) return false;
        return code_points(chars.get(), out);
    }
    // The universe without `removed` (sorted, no repeats).
    bool printable_without(std::vector<Py_UCS4> removed, std::vector<Py_UCS4>& out) {
        if (!printable_read) {
            Ref universe = Ref::borrow(PRINTABLE);
            if (!code_points(universe.get(), printable)) return false;
            std::sort(printable.begin(), printable.end());
            printable.erase(std::unique(printable.begin(), printable.end()), printable.end());
            printable_read = true;
        }
        std::sort(removed.begin(), removed.end());
        std::set_difference(printable.begin(), printable.end(), removed.begin(), removed.end(), std::back_inserter(out));
        return true;
    }

    // The class automaton as it reads: "start" (0) -> "final" (1) on each character; "start"
    // alone when there are none.
    bool class_piece(std::vector<Py_UCS4> chars, Value& out) {
        std::sort(chars.begin(), chars.end());
        chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
        am::bridge::Piece& p = out.piece;
        p.nfa.start = p.nfa.add_state(false);
        p.values.push_back(Ref::borrow(FRAME_STR("start")));
        if (!chars.empty()) {
            native::Id final_state = p.nfa.add_state(true);
            p.values.push_back(Ref::borrow(FRAME_STR("final")));
            for (Py_UCS4 c : chars) {
                Ref symbol = Ref::steal(PyUnicode_FromOrdinal(int(c)));
                if (!symbol) return false;
                p.nfa.moves[0].push_back({native::Id(p.symbols.size()), final_state});
                p.symbols.push_back(std::move(symbol));
            }
        }
        p.nfa.symbols = native::Id(p.symbols.size());
        return true;
    }

    // The characters of a class escape or the dot; any other text stands for "\W".
    bool constant_points(PyObject* escape, std::vector<Py_UCS4>& out) {
        if (!PyUnicode_CheckExact(escape)) return decline();
        auto is = [&](const char* t) { return PyUnicode_EqualToUTF8(escape, t); };
        if (is("\\d")) return global_points("digits", out);
        if (is("\\s")) return global_points("whitespace", out);
        std::vector<Py_UCS4> removed;
        if (is("\\D") || is("\\S")) {
            return global_points(is("\\D") ? "digits" : "whitespace", removed) && printable_without(removed, out);
        }
        if (is(".")) return printable_without({'\n'}, out);
        std::vector<Py_UCS4> word{'_'};
        if (!global_points("digits", word) || !global_points("ascii_letters", word)) return false;
        if (is("\\w")) {
            out = std::move(word);
            return true;
        }
        return printable_without(word, out);
    }

    bool range_points(CharRangeASTObject* node, std::vector<Py_UCS4>& out) {
        Py_UCS4 ends[2];
        PyObject* nodes[2] = {node->_left, node->_right};
        for (int i = 0; i < 2; ++i) {
            if (!PyObject_TypeCheck(nodes[i], CharAST.type)) return decline();
            PyObject* c = as<CharASTObject>(nodes[i])->_char;
            if (!PyUnicode_Check(c) || PyUnicode_GET_LENGTH(c) != 1) return decline();
            ends[i] = PyUnicode_READ_CHAR(c, 0);
        }
        if (ends[0] <= ends[1] && ends[1] - ends[0] > (1u << 16)) return decline();  // huge sets stay with the host
        for (Py_UCS4 c = ends[0]; c <= ends[1]; ++c) out.push_back(c);
        return true;
    }

    // get_word_automaton's automaton: states 0 .. n along the word, the last accepting.
    bool word_piece(PyObject* word, Value& out) {
        am::bridge::Symbols symbols;
        std::vector<native::Id> ids, order;
        for (Py_ssize_t i = 0; i < PyUnicode_GET_LENGTH(word); ++i) {
            Ref c = Ref::steal(PyUnicode_Substring(word, i, i + 1));
            native::Id id = c ? symbols.intern(c.get()) : -1;
            if (id < 0) return false;
            ids.push_back(id);
        }
        if (!symbols.finish(order)) return false;
        am::bridge::Piece& p = out.piece;
        p.nfa.start = 0;
        p.nfa.symbols = native::Id(order.size());
        for (size_t i = 0; i <= ids.size(); ++i) {
            native::Id s = p.nfa.add_state(i == ids.size());
            p.values.push_back(Ref::borrow(Py_None));
            if (i) p.nfa.moves[size_t(s) - 1].push_back({order[size_t(ids[i - 1])], s});
        }
        p.symbols = symbols.objects();
        return true;
    }

    bool leaf(PyObject* node, NodeKind kind, Value& out) {
        std::vector<Py_UCS4> chars;
        switch (kind) {
            case NodeKind::Char: {
                PyObject* c = as<CharASTObject>(node)->_char;
                return PyUnicode_CheckExact(c) ? word_piece(c, out) : decline();
            }
            case NodeKind::Constant:
                return constant_points(as<ConstantRegexASTObject>(node)->_re, chars) && class_piece(std::move(chars), out);
            case NodeKind::Explicit:
                return code_points_of_set(as<CharSetExplicitASTObject>(node)->_char_set, chars) &&
                       class_piece(std::move(chars), out);
            case NodeKind::Range:
                return range_points(as<CharRangeASTObject>(node), chars) && class_piece(std::move(chars), out);
            default: return decline();
        }
    }
    bool code_points_of_set(PyObject* set, std::vector<Py_UCS4>& out) {
        return PySet_CheckExact(set) ? code_points(set, out) : decline();
    }

    bool foreign(PyObject*, Value&) { return decline(); }
    bool repeat(PyObject*, const Value&, Value&) { return decline(); }
    bool complement(const Value& a, Value& out) {
        std::vector<Py_UCS4> alphabet, chars;
        for (const Ref& symbol : a.piece.symbols) {
            PyObject* c = symbol.get();
            if (!PyUnicode_CheckExact(c) || PyUnicode_GET_LENGTH(c) != 1) return decline();
            alphabet.push_back(PyUnicode_READ_CHAR(c, 0));
        }
        return printable_without(std::move(alphabet), chars) && class_piece(std::move(chars), out);
    }
    bool concatenation(const Value& a, const Value& b, Value& out) {
        out.composed = true;
        return am::bridge::concatenation(a.piece, b.piece, out.piece);
    }
    bool union_of(const Value& a, const Value& b, Value& out) {
        out.composed = true;
        return am::bridge::union_of({&a.piece, &b.piece}, true, out.piece);
    }
    bool closure(const Value& a, int kind, Value& out) {
        out.composed = true;
        return am::bridge::closure(a.piece, kind, out.piece);
    }
};

// ---------------------------------------------------------------- the walk

// One node under construction: its operands are built in turn, then joined.
template <typename Ops>
struct Task {
    Ref node;
    NodeKind kind;
    std::vector<std::pair<Ref, PyTypeObject*>> operands;  // the nodes to build first, and their class
    std::vector<typename Ops::Value> automata;            // what they gave
    size_t next = 0;                                      // the operand to build next
};

// A tree that holds itself has no automaton (and would be built without end).
bool refuse_cycle(PyObject* node) {
    PyErr_Format(PyExc_ValueError, "a regex tree must not contain itself: the %.200s node lies among its own operands",
                 Py_TYPE(node)->tp_name);
    return false;
}

// Concatenations up to this length fold left one element at a time, as the sequence reads,
// and alternations nest as the tree does; longer ones join halves, so that each state is
// copied log2(n) times rather than n times (every join copies its operands).
constexpr size_t kFoldLength = 32;

// parts[begin:end] joined by `join`, halves first.
template <typename Ops, typename Join>
bool join_halves(const std::vector<typename Ops::Value>& parts, size_t begin, size_t end, Join join,
                 typename Ops::Value& out) {
    if (end - begin == 1) {
        out = parts[begin];
        return true;
    }
    size_t middle = begin + (end - begin) / 2;
    typename Ops::Value left, right;
    return join_halves<Ops>(parts, begin, middle, join, left) && join_halves<Ops>(parts, middle, end, join, right) &&
           join(left, right, out);
}

// The alternatives of a large tree of alternations (left-nested as the grammar nests them, or
// nested in groups), left to right; empty for a small one, which is built as it nests.
bool many_alternatives(PyObject* node, std::vector<PyObject*>& leaves) {
    // Depth first with the path kept: an alternation that holds itself is refused.
    std::vector<std::pair<PyObject*, bool>> pending{{node, false}};  // node, leaving it
    std::unordered_set<PyObject*> path;
    while (!pending.empty()) {
        auto [at, leaving] = pending.back();
        pending.pop_back();
        if (leaving) {
            path.erase(at);
        } else if (PyObject_TypeCheck(at, RegexAST.type) && node_kind(at) == NodeKind::Or) {
            if (!path.insert(at).second) return refuse_cycle(at);
            pending.push_back({at, true});
            pending.push_back({as<RegexBinaryASTObject>(at)->_right, false});
            pending.push_back({as<RegexBinaryASTObject>(at)->_left, false});
        } else {
            leaves.push_back(at);
        }
    }
    if (leaves.size() <= kFoldLength) leaves.clear();
    return true;
}

// Lists the operands of a composite node, each tested when its turn comes.
template <typename Ops>
bool operands_of(Task<Ops>& t) {
    PyObject* o = t.node.get();
    auto need = [&](PyObject* operand, PyTypeObject* cls) { t.operands.push_back({Ref::borrow(operand), cls}); };
    switch (t.kind) {
        case NodeKind::Or: {
            std::vector<PyObject*> alternatives;
            if (!many_alternatives(o, alternatives)) return false;
            if (!alternatives.empty()) {
                t.kind = NodeKind::Alternatives;
                for (PyObject* a : alternatives) need(a, RegexAST.type);
                return true;
            }
            auto* n = as<RegexBinaryASTObject>(o);
            need(n->_left, RegexAST.type);
            need(n->_right, RegexAST.type);
            return true;
        }
        case NodeKind::Kleene:
        case NodeKind::Positive:
        case NodeKind::Optional: need(as<RegexUnaryASTObject>(o)->_regex, RegexAST.type); return true;
        case NodeKind::CharSet: {
            auto* n = as<CharSetASTObject>(o);
            need(n->_preceding, CharSetAST.type);
            need(n->_next, CharSetAST.type);
            return true;
        }
        case NodeKind::Complement: need(as<ComplementCharSetASTObject>(o)->_char_set, CharSetAST.type); return true;
        case NodeKind::Repeat: need(as<RepeatPatternASTObject>(o)->_regex, RegexAST.type); return true;
        case NodeKind::Concatenation: {
            Ref sequence = Ref::borrow(as<ConcatenationASTObject>(o)->_sequence);
            if (sequence.get() == Py_None) {
                frame::raise_not_subscriptable(sequence.get());
                return false;
            }
            if (!frame::check_exact(sequence.get(), &PyList_Type)) return false;
            if (!PyList_GET_SIZE(sequence.get())) {
                frame::raise_index_out_of_range("list");
                return false;
            }
            // The length is taken once, as the fold takes it.
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sequence.get()); ++i)
                need(PyList_GET_ITEM(sequence.get(), i), RegexAST.type);
            return true;
        }
        default: return true;
    }
}

template <typename Ops>
bool folds(const Task<Ops>& t) {
    return t.kind == NodeKind::Concatenation && t.operands.size() <= kFoldLength;
}

// A built operand joins its node: a short concatenation folds it in at once.
template <typename Ops>
bool accept(Ops& ops, Task<Ops>& t, typename Ops::Value&& automaton) {
    ++t.next;
    if (folds(t) && !t.automata.empty()) {
        typename Ops::Value joined;
        if (!ops.concatenation(t.automata.back(), automaton, joined)) return false;
        t.automata.back() = std::move(joined);
        return true;
    }
    t.automata.push_back(std::move(automaton));
    return true;
}

// Joins the operands' automata into the node's.
template <typename Ops>
bool finish(Ops& ops, Task<Ops>& t, typename Ops::Value& out) {
    using Value = typename Ops::Value;
    const std::vector<Value>& a = t.automata;
    auto union_of = [&](const Value& x, const Value& y, Value& r) { return ops.union_of(x, y, r); };
    auto concatenation = [&](const Value& x, const Value& y, Value& r) { return ops.concatenation(x, y, r); };
    switch (t.kind) {
        case NodeKind::Or:
        case NodeKind::CharSet: return ops.union_of(a[0], a[1], out);
        case NodeKind::Alternatives: return join_halves<Ops>(a, 0, a.size(), union_of, out);
        case NodeKind::Kleene: return ops.closure(a[0], 0, out);
        case NodeKind::Positive: return ops.closure(a[0], 1, out);
        case NodeKind::Optional: return ops.closure(a[0], 2, out);
        case NodeKind::Complement: return ops.complement(a[0], out);
        case NodeKind::Repeat: return ops.repeat(t.node.get(), a[0], out);
        case NodeKind::Concatenation:
            if (!folds(t)) return join_halves<Ops>(a, 0, a.size(), concatenation, out);
            out = a.back();
            return true;
        default: return ops.leaf(t.node.get(), t.kind, out);
    }
}

// Post-order over the tree, operands in order; the stack holds the nodes under construction.
template <typename Ops>
bool build(Ops& ops, PyObject* root, typename Ops::Value& out) {
    std::vector<Task<Ops>> stack;
    std::unordered_set<PyObject*> on_stack;  // the nodes under construction: a path from the root
    auto push = [&](PyObject* node, NodeKind kind) {
        if (!on_stack.insert(node).second) return refuse_cycle(node);
        stack.push_back({Ref::borrow(node), kind, {}, {}});
        return operands_of(stack.back());
    };
    if (!push(root, node_kind(root, true))) return false;
    std::optional<typename Ops::Value> result;
    while (!stack.empty()) {
        Task<Ops>& t = stack.back();
        if (result && !accept(ops, t, std::move(*result))) return false;
        result.reset();
        if (t.next < t.operands.size()) {
            auto& [operand, cls] = t.operands[t.next];
            if (!frame::check_instance(operand.get(), cls)) return false;
            NodeKind kind = node_kind(operand.get());
            if (kind == NodeKind::Foreign) {
                result.emplace();
                if (!ops.foreign(operand.get(), *result)) return false;
            } else if (!push(operand.get(), kind)) {
                return false;
            }
            continue;
        }
        result.emplace();
        if (!finish(ops, t, *result)) return false;
        on_stack.erase(t.node.get());
        stack.pop_back();
    }
    out = std::move(*result);
    return true;
}

PyObject* build_tree(RegexASTObject* node) {
    PyObject* root = reinterpret_cast<PyObject*>(node);
    {
        PieceOps ops;
        PieceOps::Value built;
        if (build(ops, root, built) && built.composed)
            return am::bridge::write(am::NFA.type, built.piece);
        // A tree the pieces decline, a failure, or a root whose automaton is not a
        // construction's: built again on host objects, which raise what is wrong with the tree
        // as they always have (the pieces ran no host code).
        PyErr_Clear();
    }
    HostOps ops;
    Ref built;
    return build(ops, root, built) ? built.release() : nullptr;
}

}  // namespace

PyObject* build_automaton(RegexASTObject* node) {
    return frame::guard([&]() -> PyObject* { return build_tree(node); });
}

}  // namespace orvalt::quivane
