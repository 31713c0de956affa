// The automata of the regex syntax-tree nodes. A leaf's automaton is its word automaton or
// the two-state class automaton of its characters; a bounded repetition asked for itself is a
// chain of named copies of its operand's automaton; every other node's is built with Thompson's
// constructions (those of the automaton module) in one pass over the tree, on integer states
// joined in place, and only its own automaton is written out. The tree is walked with an
// explicit stack, so a deep tree never reaches the C stack; every call builds everything anew.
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
#include "orvalt/regex/quivane_internal.hpp"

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

}  // namespace

// Any text other than a class escape or the dot stands for "\W".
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

namespace {

// The code point of one end of a range.
bool range_end(PyObject* end, Py_UCS4& out) {
    if (!frame::check_instance(end, CharAST.type)) return false;
    return frame::to_ucs4(as<CharASTObject>(end)->_char, out);
}

}  // namespace

bool range_ends(CharRangeASTObject* node, Py_UCS4& low, Py_UCS4& high) {
    Ref left = Ref::borrow(node->_left), right = Ref::borrow(node->_right);
    return range_end(right.get(), high) && range_end(left.get(), low);
}

namespace {

Ref range_chars(CharRangeASTObject* node) {
    Py_UCS4 high, low;
    if (!range_ends(node, low, high)) return {};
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

}  // namespace

bool Bounds::read(RepeatPatternASTObject* node) {
    if (!bound_of(node->_max, high_number, high) || !bound_of(node->_min, low_number, low) ||
        !not_negative(node->_max, high) || !not_negative(node->_min, low))
        return false;
    if (high < low) {
        PyErr_Format(PyExc_ValueError, "repetition {%S,%S}: the upper bound is less than the lower bound",
                     low_number.get(), high_number.get());
        return false;
    }
    return true;
}

bool Bounds::fits(int64_t states, int64_t moves) const {
    if (states <= kMaxRepeatStates / copies() && moves <= kMaxRepeatMoves / copies()) return true;
    PyErr_Format(PyExc_ValueError,
                 "repetition {%S,%S} needs more than %zd states or %zd moves, the most a repetition builds",
                 low_number.get(), high_number.get(), kMaxRepeatStates, kMaxRepeatMoves);
    return false;
}

bool refuse_tree_size() {
    PyErr_Format(PyExc_ValueError,
                 "the automaton of this regex tree would have more than %zd states or %zd moves, the most a tree "
                 "builds",
                 kMaxTreeStates, kMaxTreeMoves);
    return false;
}

namespace {

// The text of a copy's state name: the copy's number, "-", the original name.
Ref copy_name(Py_ssize_t copy, PyObject* name) {
    if (name == Py_None) return Ref::steal(PyUnicode_FromFormat("%zd-None", copy));
    if (!frame::check_exact(name, &PyUnicode_Type)) return {};
    return Ref::steal(PyUnicode_FromFormat("%zd-%U", copy, name));
}

// Whether a move or an empty move of states [first, end) leads into `start`.
bool reenters(const native::Nfa& nfa, native::Id first, native::Id end, native::Id start) {
    for (native::Id s = first; s < end; ++s) {
        for (const native::Move& m : nfa.moves[size_t(s)])
            if (m.target == start) return true;
        for (native::Id t : nfa.empty[size_t(s)])
            if (t == start) return true;
    }
    return false;
}

// From min to max consecutive words of `inner`, and the empty word when min is 0: copies
// 0 .. max-1 of `inner`, copy i accepting when i >= min-1, each copy's accepting states
// joined by an empty move to the next copy's start; the states named "<copy>-<name>".
Ref repeat_chain(RepeatPatternASTObject* node, Ref inner) {
    Bounds bounds;
    if (!bounds.read(node)) return {};
    if (!frame::check_instance(inner.get(), am::Automaton.type)) return {};
    auto* a = am::as_automaton(inner.get());
    if (!frame::check_instance(a->start_state, am::State.type)) return {};
    am::bridge::Read chain;
    if (!am::bridge::read(a, chain, false)) return {};
    const native::Nfa& nfa = chain.nfa;
    int64_t moves = 0;
    for (native::Id s = 0; s < nfa.size(); ++s) moves += int64_t(nfa.moves[size_t(s)].size() + nfa.empty[size_t(s)].size());
    if (!bounds.fits(nfa.size(), moves)) return {};
    int64_t low = bounds.low, high = bounds.high;
    Ref alphabet = a->alphabet == Py_None ? Ref::borrow(Py_None) : new_set(a->alphabet);
    if (!alphabet) return {};
    Ref r = Ref::steal(am::make_automaton(am::NFA, FRAME_STR("start"), FRAME_STR("start"), alphabet.get()));
    if (!r) return {};
    auto* out = am::as_automaton(r.get());

    size_t n = size_t(nfa.size());
    std::vector<Ref> made(size_t(bounds.copies()) * n);
    auto copy = [&](int64_t i, native::Id k) -> PyObject* {
        Ref& slot = made[size_t(i) * n + size_t(k)];
        if (!slot) {
            auto* original = am::as_state(chain.states[size_t(k)].get());
            Ref name = copy_name(Py_ssize_t(i), original->name);
            bool accepting = original->final && i >= low - 1 && high > 0;
            if (!name) return nullptr;
            slot = Ref::steal(am::make_state(name.get(), original->value, accepting));
        }
        return slot.get();
    };
    native::Id start_k = nfa.start;
    PyObject* first = copy(0, start_k);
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
    if (low == 0 && reenters(nfa, 0, nfa.size(), start_k)) {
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
        if (!am::bridge::poll()) return {};
        // The joins into the next copy, once per accepting state the moves of A touch.
        std::vector<uint8_t> joined(i + 1 < high ? n : 0);
        auto join = [&](native::Id k) {
            if (joined.empty() || joined[size_t(k)] || !nfa.accepting[size_t(k)]) return true;
            joined[size_t(k)] = 1;
            return empty(copy(i, k), copy(i + 1, start_k));
        };
        for (native::Id k = 0; k < nfa.size(); ++k) {
            for (const native::Move& m : nfa.moves[size_t(k)])
                if (!move(copy(i, k), copy(i, m.target), chain.symbols[size_t(m.symbol)].get()) || !join(k) ||
                    !join(m.target))
                    return {};
            for (native::Id t : nfa.empty[size_t(k)])
                if (!empty(copy(i, k), copy(i, t)) || !join(k) || !join(t)) return {};
        }
    }
    return r;
}

// ---------------------------------------------------------------- building natively

}  // namespace

// Lists the operands of a composite node, each tested when its turn comes.
bool operands_of(PyObject* o, NodeKind kind, Operands& out) {
    auto need = [&](PyObject* operand, PyTypeObject* cls) { out.push_back({Ref::borrow(operand), cls}); };
    switch (kind) {
        case NodeKind::Or: {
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

namespace {

// A tree that holds itself has no automaton (and would be built without end).
bool refuse_cycle(PyObject* node) {
    PyErr_Format(PyExc_ValueError, "a regex tree must not contain itself: the %.200s node lies among its own operands",
                 Py_TYPE(node)->tp_name);
    return false;
}

// A node of another module's class builds its own automaton through its slot 1.
Ref foreign_automaton(PyObject* node) {
    if (Py_EnterRecursiveCall(" while building the automaton of a regex")) return {};
    Ref out = Ref::steal(frame::vtable_of<RegexASTVTable>(node)->_get_automaton(as<RegexASTObject>(node)));
    Py_LeaveRecursiveCall();
    return out;
}

// The whole tree's automaton on integer states, in one pass: each node's automaton is a
// fragment of one growing automaton, joined in place (Thompson's constructions), and only the
// root's is written out. A shared node is built anew at each of its places, as the tree's
// automaton is defined; a tree whose automaton would grow past the limits is refused.
class TreeBuilder {
public:
    using Fragment = native::Fragment;

    // The tree's automaton as an NFA.
    Ref build(PyObject* root) {
        Fragment f;
        if (!walk(root, f)) return {};
        nfa_.start = f.start;
        am::bridge::Piece piece;
        if (!finish(piece)) return {};
        return Ref::steal(am::bridge::write(am::NFA.type, piece));
    }

    // The symbols of the moves of the node's automaton: a new set.
    Ref alphabet_of(PyObject* node) {
        Fragment f;
        if (!walk(node, f)) return {};
        return alphabet_since(0);
    }

private:
    struct Task {
        Ref node;
        NodeKind kind;
        Operands operands;                                    // the nodes to build first, and their class
        size_t next = 0;                                      // the operand to build next
        native::Id first = 0;                                 // the node's first state
        std::vector<Fragment> built;                          // what the operands gave
    };

    native::Nfa nfa_;
    std::vector<Ref> values_;                          // per state; null for None
    am::bridge::Symbols symbols_;                      // by first appearance until `finish`
    std::vector<std::pair<native::Id, native::Id>> extra_symbols_;  // (state, symbol): alphabets of foreign parts
    int64_t edges_ = 0;

    native::Id add_state(bool accepting, PyObject* value) {
        values_.push_back(value == Py_None ? Ref{} : Ref::borrow(value));
        return nfa_.add_state(accepting);
    }
    void added_states() { values_.resize(size_t(nfa_.size())); }  // the constructions' own states: None
    void truncate(native::Id first) {
        nfa_.accepting.resize(size_t(first));
        nfa_.moves.resize(size_t(first));
        nfa_.empty.resize(size_t(first));
        values_.resize(size_t(first));
        std::erase_if(extra_symbols_, [&](const auto& e) { return e.first >= first; });
    }
    bool within_limits() { return (nfa_.size() <= kMaxTreeStates && edges_ <= kMaxTreeMoves) || refuse_tree_size(); }

    // The symbols that states [first, ...) move on or were given as alphabet, as a new set.
    Ref alphabet_since(native::Id first) {
        Ref set = Ref::steal(PySet_New(nullptr));
        if (!set) return {};
        auto add = [&](native::Id symbol) { return PySet_Add(set.get(), symbols_.objects()[size_t(symbol)].get()) == 0; };
        for (native::Id s = first; s < nfa_.size(); ++s)
            for (const native::Move& m : nfa_.moves[size_t(s)])
                if (!add(m.symbol)) return {};
        for (auto [s, symbol] : extra_symbols_)
            if (s >= first && !add(symbol)) return {};
        return set;
    }

    // ---- leaves

    bool move(native::Id from, native::Id to, PyObject* symbol) {
        native::Id id = symbols_.intern(symbol);
        if (id < 0) return false;
        nfa_.moves[size_t(from)].push_back({id, to});
        ++edges_;
        return true;
    }

    // get_word_automaton's automaton: states along the word, the last accepting.
    bool word(PyObject* node, Fragment& out) {
        Ref c = Ref::borrow(as<CharASTObject>(node)->_char);
        if (!frame::check_exact(c.get(), &PyUnicode_Type)) return false;
        Py_ssize_t n = PyUnicode_GET_LENGTH(c.get());
        native::Id at = add_state(n == 0, Py_None);
        out.start = at;
        for (Py_ssize_t i = 0; i < n; ++i) {
            Ref symbol = Ref::steal(PyUnicode_Substring(c.get(), i, i + 1));
            native::Id next = add_state(i + 1 == n, Py_None);
            if (!symbol || !move(at, next, symbol.get())) return false;
            at = next;
        }
        out.accepting = {at};
        return true;
    }

    // The class automaton over a set of characters: "start" -> "final" on each.
    bool class_fragment(Ref chars, Fragment& out) {
        native::Id start = add_state(false, FRAME_STR("start"));
        out.start = start;
        native::Id final_state = -1;
        frame::SetWalk walk(chars.get());
        Ref c;
        for (int more; (more = walk.next(c));) {
            if (more < 0 || !frame::check_exact(c.get(), &PyUnicode_Type)) return false;
            if (final_state < 0) final_state = add_state(true, FRAME_STR("final"));
            if (!move(start, final_state, c.get())) return false;
        }
        if (final_state >= 0) out.accepting = {final_state};
        return true;
    }

    bool leaf(PyObject* node, NodeKind kind, Fragment& out) {
        Ref chars;
        switch (kind) {
            case NodeKind::Char: return word(node, out);
            case NodeKind::Constant: chars = constant_chars(as<ConstantRegexASTObject>(node)->_re); break;
            case NodeKind::Explicit: {
                Ref set = Ref::borrow(as<CharSetExplicitASTObject>(node)->_char_set);
                if (!frame::check_exact(set.get(), &PySet_Type)) return false;
                chars = new_set(set.get());
                break;
            }
            case NodeKind::Range: chars = range_chars(as<CharRangeASTObject>(node)); break;
            default: PyErr_SetNone(PyExc_NotImplementedError); return false;
        }
        return chars && class_fragment(std::move(chars), out);
    }

    // A foreign node's automaton, read into the fragment.
    bool foreign(PyObject* node, Fragment& out) {
        Ref automaton = foreign_automaton(node);
        if (!automaton || !frame::check_instance(automaton.get(), am::Automaton.type)) return false;
        am::bridge::Read r;
        if (!am::bridge::read(am::as_automaton(automaton.get()), r, true)) return false;
        native::Id first = nfa_.size();
        std::vector<native::Id> symbol(r.symbols.size());
        for (size_t k = 0; k < r.symbols.size(); ++k) {
            if ((symbol[k] = symbols_.intern(r.symbols[k].get())) < 0) return false;
            extra_symbols_.push_back({first, symbol[k]});
        }
        for (native::Id s = 0; s < r.nfa.size(); ++s) {
            native::Id id = add_state(r.nfa.accepting[size_t(s)], am::as_state(r.states[size_t(s)].get())->value);
            for (const native::Move& m : r.nfa.moves[size_t(s)])
                nfa_.moves[size_t(id)].push_back({symbol[size_t(m.symbol)], first + m.target});
            for (native::Id t : r.nfa.empty[size_t(s)]) nfa_.empty[size_t(id)].push_back(first + t);
            edges_ += int64_t(r.nfa.moves[size_t(s)].size() + r.nfa.empty[size_t(s)].size());
        }
        out = native::fragment_of(nfa_, r.nfa.start >= 0 ? first + r.nfa.start : -1, first);
        return true;
    }

    // ---- composites

    // The complement of a set within the universe: the inner automaton only lends its alphabet.
    bool complement(const Task& t, Fragment& out) {
        Ref alphabet = alphabet_since(t.first);
        if (!alphabet) return false;
        truncate(t.first);
        Ref chars = printable_without(alphabet.get());
        return chars && class_fragment(std::move(chars), out);
    }

    // Copies 0 .. max-1 of the operand (copy 0 in place), copy i accepting when i >= min-1,
    // each copy's accepting states leading into the next copy's start.
    bool repeat(const Task& t, Fragment&& a, Fragment& out) {
        Bounds bounds;
        if (!bounds.read(as<RepeatPatternASTObject>(t.node.get()))) return false;
        native::Id first = t.first, end = nfa_.size(), n = end - first;
        int64_t moves = 0;
        for (native::Id s = first; s < end; ++s)
            moves += int64_t(nfa_.moves[size_t(s)].size() + nfa_.empty[size_t(s)].size());
        if (!bounds.fits(n, moves)) return false;
        if (int64_t(nfa_.size()) + (bounds.copies() - 1) * n > kMaxTreeStates ||
            edges_ + (bounds.copies() - 1) * moves > kMaxTreeMoves)
            return refuse_tree_size();
        int64_t low = bounds.low, high = bounds.high;
        bool into_start = low == 0 && a.start >= 0 && reenters(nfa_, first, end, a.start);
        if (high == 0) {  // the empty word alone
            truncate(first);
            native::Id s = add_state(true, Py_None);
            out = {s, {s}};
            return true;
        }
        std::vector<native::Id> accepting = std::move(a.accepting);  // of A, by its own flags
        out = {};
        for (int64_t i = 0; i < high; ++i) {
            if ((i & 63) == 63 && !am::bridge::poll()) return false;
            native::Id offset = native::Id(i) * n;
            if (i > 0) {
                for (native::Id s = first; s < end; ++s) {
                    native::Id id = nfa_.add_state(nfa_.accepting[size_t(s)]);
                    Ref value = values_[size_t(s)];
                    values_.push_back(std::move(value));
                    for (const native::Move& m : nfa_.moves[size_t(s)])
                        nfa_.moves[size_t(id)].push_back({m.symbol, m.target + offset});
                    for (native::Id e : nfa_.empty[size_t(s)]) nfa_.empty[size_t(id)].push_back(e + offset);
                }
                edges_ += moves;
            }
            // Copy 0's flags are A's until its joins are made: the copies above read them.
        }
        for (int64_t i = 0; i < high; ++i) {
            native::Id offset = native::Id(i) * n;
            bool keeps = i >= low - 1;
            for (native::Id s : accepting) {
                native::Id copy = s + offset;
                if (i + 1 < high && a.start >= 0) nfa_.empty[size_t(copy)].push_back(a.start + offset + n);
                if (keeps) out.accepting.push_back(copy);
                else nfa_.accepting[size_t(copy)] = 0;
            }
        }
        out.start = a.start;
        if (low == 0) {
            if (into_start || a.start < 0) {
                native::Id s = add_state(true, Py_None);
                if (a.start >= 0) nfa_.empty[size_t(s)].push_back(a.start);
                out.start = s;
                out.accepting.push_back(s);
            } else if (!nfa_.accepting[size_t(a.start)]) {
                nfa_.accepting[size_t(a.start)] = 1;
                out.accepting.push_back(a.start);
            }
        }
        return within_limits();
    }

    // A built operand joins its node: a concatenation folds it in at once, left to right.
    void accept(Task& t, Fragment&& f) {
        ++t.next;
        if (t.kind == NodeKind::Concatenation && !t.built.empty()) {
            t.built.back() = native::join_concatenation(nfa_, std::move(t.built.back()), std::move(f));
            return;
        }
        t.built.push_back(std::move(f));
    }

    bool finish(Task& t, Fragment& out) {
        std::vector<Fragment>& a = t.built;
        bool ok = true;
        switch (t.kind) {
            case NodeKind::Or:
            case NodeKind::CharSet: out = native::join_union(nfa_, std::move(a)); break;
            case NodeKind::Kleene: out = native::join_closure(nfa_, std::move(a[0]), 0); break;
            case NodeKind::Positive: out = native::join_closure(nfa_, std::move(a[0]), 1); break;
            case NodeKind::Optional: out = native::join_closure(nfa_, std::move(a[0]), 2); break;
            case NodeKind::Concatenation: out = std::move(a.back()); break;
            case NodeKind::Complement: ok = complement(t, out); break;
            case NodeKind::Repeat: ok = repeat(t, std::move(a[0]), out); break;
            default: ok = leaf(t.node.get(), t.kind, out); break;
        }
        added_states();
        return ok && within_limits();
    }

    // Post-order over the tree, operands in order; the stack holds the nodes under construction,
    // a path from the root, so a node met again on it closes a cycle.
    bool walk(PyObject* root, Fragment& out) {
        std::vector<Task> stack;
        std::unordered_set<PyObject*> on_stack;
        auto push = [&](PyObject* node, NodeKind kind) {
            if (!on_stack.insert(node).second) return refuse_cycle(node);
            stack.push_back({Ref::borrow(node), kind, {}, 0, nfa_.size(), {}});
            return operands_of(node, kind, stack.back().operands);
        };
        if (!push(root, node_kind(root, true))) return false;
        std::optional<Fragment> result;
        for (uint32_t steps = 1; !stack.empty(); ++steps) {
            if ((steps & 1023) == 0 && !am::bridge::poll()) return false;
            Task& t = stack.back();
            if (result) accept(t, std::move(*result));
            result.reset();
            if (t.next < t.operands.size()) {
                auto& [operand, cls] = t.operands[t.next];
                if (!frame::check_instance(operand.get(), cls)) return false;
                NodeKind kind = node_kind(operand.get());
                if (kind == NodeKind::Foreign) {
                    result.emplace();
                    if (!foreign(operand.get(), *result) || !within_limits()) return false;
                } else if (!push(operand.get(), kind)) {
                    return false;
                }
                continue;
            }
            result.emplace();
            if (!finish(t, *result)) return false;
            on_stack.erase(t.node.get());
            stack.pop_back();
        }
        out = std::move(*result);
        return true;
    }

    // The symbols in their fixed order, those no move uses and no alphabet lists dropped.
    bool finish(am::bridge::Piece& out) {
        std::vector<native::Id> order;
        if (!symbols_.finish(order)) return false;
        const std::vector<Ref>& objects = symbols_.objects();
        std::vector<uint8_t> used(objects.size(), 0);
        for (auto& moves : nfa_.moves)
            for (native::Move& m : moves) used[size_t(m.symbol = order[size_t(m.symbol)])] = 1;
        for (auto& [s, symbol] : extra_symbols_) used[size_t(order[size_t(symbol)])] = 1;
        std::vector<native::Id> number(objects.size(), -1);
        for (size_t k = 0; k < objects.size(); ++k)
            if (used[k]) {
                number[k] = native::Id(out.symbols.size());
                out.symbols.push_back(objects[k]);
            }
        for (auto& moves : nfa_.moves)
            for (native::Move& m : moves) m.symbol = number[size_t(m.symbol)];
        nfa_.symbols = native::Id(out.symbols.size());
        nfa_.normalize();
        out.nfa = std::move(nfa_);
        out.values = std::move(values_);
        for (Ref& v : out.values)
            if (!v) v = Ref::borrow(Py_None);
        return true;
    }
};

// The characters of a complement's class automaton, as a new set.
Ref complement_chars(PyObject* node) {
    TreeBuilder builder;
    return builder.alphabet_of(node);
}

// A node's automaton as its own class makes it: the leaves their class or word automaton, a
// repetition its named chain, a one-element concatenation its element's; every other
// composite its constructions' NFA, built natively.
Ref node_automaton(PyObject* node, std::unordered_set<PyObject*>& path);

Ref operand_automaton(PyObject* operand, std::unordered_set<PyObject*>& path) {
    if (!frame::check_instance(operand, RegexAST.type)) return {};
    if (node_kind(operand) == NodeKind::Foreign) return foreign_automaton(operand);
    return node_automaton(operand, path);
}

Ref node_automaton(PyObject* node, std::unordered_set<PyObject*>& path) {
    NodeKind kind = node_kind(node, true);
    switch (kind) {
        case NodeKind::Char:
        case NodeKind::Constant:
        case NodeKind::Explicit:
        case NodeKind::Range: return leaf_automaton(node, kind);
        case NodeKind::Complement: {
            // Built natively, its one move per character is its set.
            Ref chars = complement_chars(node);
            return chars ? class_automaton(std::move(chars)) : Ref{};
        }
        case NodeKind::Repeat:
        case NodeKind::Concatenation: {
            Ref inner;
            if (kind == NodeKind::Repeat) {
                inner = Ref::borrow(as<RepeatPatternASTObject>(node)->_regex);
            } else {
                Ref sequence = Ref::borrow(as<ConcatenationASTObject>(node)->_sequence);
                if (!PyList_CheckExact(sequence.get()) || PyList_GET_SIZE(sequence.get()) != 1) break;
                inner = Ref::borrow(PyList_GET_ITEM(sequence.get(), 0));
            }
            if (!path.insert(node).second) return refuse_cycle(node), Ref{};
            if (Py_EnterRecursiveCall(" while building the automaton of a regex")) return {};
            Ref a = operand_automaton(inner.get(), path);
            Py_LeaveRecursiveCall();
            path.erase(node);
            if (!a || kind == NodeKind::Concatenation) return a;
            return repeat_chain(as<RepeatPatternASTObject>(node), std::move(a));
        }
        case NodeKind::Abstract: PyErr_SetNone(PyExc_NotImplementedError); return {};
        default: break;
    }
    TreeBuilder builder;
    return builder.build(node);
}

}  // namespace


PyObject* build_automaton(RegexASTObject* node) {
    return frame::guard([&]() -> PyObject* {
        // Counted first: a tree too large is refused before any of its pieces is built.
        if (!may_build(reinterpret_cast<PyObject*>(node))) return nullptr;
        std::unordered_set<PyObject*> path;
        return node_automaton(reinterpret_cast<PyObject*>(node), path).release();
    });
}

}  // namespace orvalt::quivane
