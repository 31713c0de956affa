// The size of a node's automaton, counted from the tree before anything is built: the states
// and moves that each construction of quivane_node_automata.cpp adds, worked out bottom-up in
// the order the builders take the nodes, with their checks at the same points. A tree whose
// automaton would pass a limit is refused at once, not after the pieces before the refusal
// are built (a few repetitions can ask for millions of states).
//
// A count is a range [lo, hi]: exact for most of the module's own nodes (a complement's class
// is known to lie between what the distinct characters its operand may spell leave of the
// universe and the universe), open above for a part known only once built (a foreign node's
// automaton); a check refuses when even `lo` passes the limit. A node that the build would
// refuse for another reason (its type, a bound that is not a number, a cycle) stops the
// count, and the build meets it and raises as it always did.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orvalt/automaton/bridge.hpp"
#include "orvalt/regex/quivane_internal.hpp"

namespace orvalt::quivane {
namespace {

using frame::Ref;
using frame::as;

// ---------------------------------------------------------------- ranges

constexpr int64_t kOpen = int64_t(1) << 60;  // no bound known

int64_t bounded(int64_t v) { return std::min(v, kOpen); }
int64_t times(int64_t a, int64_t k) { return k && a > kOpen / k ? kOpen : a * k; }

struct Span {
    int64_t lo = 0, hi = 0;
    static Span of(int64_t v) { return {v, v}; }
    static Span open() { return {0, kOpen}; }
    static Span flag(bool lo, bool hi) { return {lo, hi}; }
    friend Span operator+(Span a, Span b) { return {bounded(a.lo + b.lo), bounded(a.hi + b.hi)}; }
    friend Span operator*(Span a, int64_t k) { return {times(a.lo, k), times(a.hi, k)}; }
    friend Span operator*(Span a, Span b) { return {times(a.lo, b.lo), times(a.hi, b.hi)}; }
    Span& operator+=(Span b) { return *this = *this + b; }
    bool some() const { return hi > 0; }  // as a flag: may be set
    bool sure() const { return lo > 0; }  // as a flag: is set
};
Span hull(Span a, Span b) { return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)}; }
// The values a flag may take.
std::vector<int> cases(Span flag) {
    std::vector<int> out;
    if (!flag.sure()) out.push_back(0);
    if (flag.some()) out.push_back(1);
    return out;
}

// ---------------------------------------------------------------- the tree's own constructions

// A fragment of the tree's automaton (Thompson's constructions, on the builder's integer
// states): its states, the moves and empty moves among them, its accepting states, and the
// flags the constructions above it read: whether it has a start, whether a move leads back
// into the start, whether the start accepts. `bare` bounds the states that no move touches.
struct Part {
    Span states, live, accepting, start, reenters, start_accepts;
    int64_t bare = 0;
};

Part class_part(Span chars) {
    Span some = Span::flag(chars.sure(), chars.some());
    return {Span::of(1) + some, chars, some, Span::of(1), Span::of(0), Span::of(0), chars.sure() ? 0 : 1};
}

Part word_part(int64_t length) {
    return {Span::of(length + 1), Span::of(length), Span::of(1), Span::of(1), Span::of(0), Span::of(length == 0),
            length == 0};
}

// What the builders count of a node they cannot see into until it is built.
Part open_part() {
    return {Span::open(), Span::open(), Span::open(), Span::flag(false, true), Span::flag(false, true),
            Span::flag(false, true), kOpen};
}

// Outcome of a count: go on, stop (the build decides), or refused (an exception set).
enum class Step { Go, Stop, Refused };

// Code points as sorted, disjoint, inclusive ranges.
using Ranges = std::vector<std::pair<Py_UCS4, Py_UCS4>>;
constexpr Py_UCS4 kLastChar = 0x10FFFF;

void merge(Ranges& r, size_t from) {
    std::sort(r.begin() + Py_ssize_t(from), r.end());
    size_t out = from;
    for (size_t i = from; i < r.size(); ++i) {
        if (out > from && r[i].first <= r[out - 1].second + 1)
            r[out - 1].second = std::max(r[out - 1].second, r[i].second);
        else
            r[out++] = r[i];
    }
    r.resize(out);
}

// The code points of a set's members, merged into ranges: 1; 0 when a member is not one
// character (the build refuses it or keeps it apart); -1 when the walk failed (raised).
int ranges_of(PyObject* set, Ranges& out) {
    frame::SetWalk walk(set);
    Ref c;
    Py_UCS4 code;
    for (int more; (more = walk.next(c));) {
        if (more < 0) return -1;
        if (!PyUnicode_CheckExact(c.get()) || PyUnicode_GET_LENGTH(c.get()) != 1) return 0;
        code = PyUnicode_READ_CHAR(c.get(), 0);
        out.push_back({code, code});
    }
    merge(out, 0);
    return 1;
}

class Counter {
public:
    // The fragment of `root` as TreeBuilder makes it, with the builder's checks.
    Step tree(PyObject* root, Part& out) {
        states_ = edges_ = Span{};
        spelled_.clear();
        complements_ = 0;
        std::vector<Task> stack;
        std::unordered_set<PyObject*> on_stack;
        auto push = [&](PyObject* node, NodeKind kind) {
            if (!on_stack.insert(node).second) return false;
            complements_ += kind == NodeKind::Complement;
            stack.push_back({Ref::borrow(node), kind, {}, 0, states_, spelled_.size(), {}});
            return operands_of(node, kind, stack.back().operands);
        };
        if (!push(root, node_kind(root, true))) return stop();
        std::optional<Part> result;
        for (uint32_t steps = 1; !stack.empty(); ++steps) {
            if ((steps & 1023) == 0 && !automaton::bridge::poll()) return Step::Refused;
            Task& t = stack.back();
            if (result) accept(t, std::move(*result));
            result.reset();
            if (t.next < t.operands.size()) {
                auto& [operand, cls] = t.operands[t.next];
                if (!frame::check_instance(operand.get(), cls)) return stop();
                NodeKind kind = node_kind(operand.get());
                if (kind == NodeKind::Foreign) {
                    result = open_part();
                    states_ += result->states;
                    edges_ += Span::open();
                    spell({0, kLastChar});
                    if (Step s = check(); s != Step::Go) return s;
                } else if (!push(operand.get(), kind)) {
                    return stop();
                }
                continue;
            }
            result.emplace();
            if (Step s = finish(t, *result); s != Step::Go) return s;
            on_stack.erase(t.node.get());
            stack.pop_back();
        }
        out = std::move(*result);
        return Step::Go;
    }

private:
    struct Task {
        Ref node;
        NodeKind kind;
        Operands operands;
        size_t next = 0;
        Span first;            // the builder's states when the node begins
        size_t spelled_first;  // the length of `spelled_` then
        std::vector<Part> built;
    };

    Span states_, edges_;  // the builder's states and its count of moves
    // Within a complement: the characters the moves built since may spell, at most. Its class
    // is the universe less the distinct ones among them, however many moves spell each.
    Ranges spelled_;
    int complements_ = 0;  // complements under construction
    std::unordered_map<std::string, std::pair<int64_t, Ranges>> escapes_;  // per class escape text
    std::optional<Ranges> universe_;  // PRINTABLE's code points, read once
    bool universe_plain_ = false;     // every member of PRINTABLE is one character

    void spell(std::pair<Py_UCS4, Py_UCS4> range) {
        if (complements_) spelled_.push_back(range);
    }

    // How many characters of the universe the ranges from `from` on hold (them merged); -1
    // when the universe could not be read (raised).
    int64_t spelled_in_universe(size_t from) {
        if (!universe_) {
            Ranges universe;
            int read = PyAnySet_Check(PRINTABLE) ? ranges_of(PRINTABLE, universe) : 0;
            if (read < 0) return -1;
            universe_ = std::move(universe);
            universe_plain_ = read > 0;
        }
        merge(spelled_, from);
        int64_t n = 0;
        auto u = universe_->begin();
        for (size_t i = from; i < spelled_.size(); ++i) {
            auto [low, high] = spelled_[i];
            while (u != universe_->end() && u->second < low) ++u;
            for (auto v = u; v != universe_->end() && v->first <= high; ++v)
                n += int64_t(std::min(v->second, high)) - std::max(v->first, low) + 1;
        }
        return n;
    }

    static Step stop() {
        PyErr_Clear();
        return Step::Stop;
    }

    Step check() {
        if (states_.lo > kMaxTreeStates || edges_.lo > kMaxTreeMoves) return refuse_tree_size(), Step::Refused;
        return Step::Go;
    }

    // A concatenation folds each operand in as it comes.
    static void accept(Task& t, Part&& b) {
        ++t.next;
        if (t.kind != NodeKind::Concatenation || t.built.empty()) {
            t.built.push_back(std::move(b));
            return;
        }
        Part& a = t.built.back();
        a = {a.states + b.states, a.live + b.live + b.start * a.accepting, b.accepting, a.start, a.reenters,
             Span::of(0), bounded(a.bare + b.bare)};
    }

    Step finish(Task& t, Part& out) {
        std::vector<Part>& a = t.built;
        switch (t.kind) {
            case NodeKind::Or:
            case NodeKind::CharSet: {
                out = {Span::of(1), {}, {}, Span::of(1), Span::of(0), Span::of(0), 1};
                for (const Part& p : a) {
                    out.states += p.states;
                    out.live += p.live + p.start;
                    out.accepting += p.accepting;
                    out.bare = bounded(out.bare + p.bare);
                }
                states_ += Span::of(1);
                break;
            }
            case NodeKind::Kleene:
            case NodeKind::Positive: {
                const Part& p = a[0];
                Span leads_back = Span::flag(p.accepting.sure(), p.accepting.some());
                bool star = t.kind == NodeKind::Kleene;
                out = {p.states + Span::of(1), p.live + p.accepting + p.start, Span::of(1),
                       star ? Span::of(1) : p.start, star ? leads_back : p.start, star ? Span::of(1) : Span::of(0),
                       bounded(p.bare + 1)};
                states_ += Span::of(1);
                break;
            }
            case NodeKind::Optional: {
                const Part& p = a[0];
                out = {p.states + Span::of(1), p.live + p.start, p.accepting + Span::of(1), Span::of(1), Span::of(0),
                       Span::of(1), bounded(p.bare + 1)};
                states_ += Span::of(1);
                break;
            }
            case NodeKind::Concatenation: out = std::move(a.back()); break;
            case NodeKind::Complement: {
                // Built, then its states dropped for the class of the universe's characters that
                // none of its moves spells: at most the universe, at least what the characters
                // its operand may spell leave of it.
                int64_t universe = PyAnySet_Check(PRINTABLE) ? PySet_GET_SIZE(PRINTABLE) : 0;
                int64_t taken = spelled_in_universe(t.spelled_first);
                if (taken < 0) return Step::Refused;
                if (!universe_plain_) taken = a[0].live.hi;  // members the count cannot place
                Span chars{std::max<int64_t>(universe - taken, 0), universe};
                out = class_part(chars);
                states_ = t.first + out.states;
                edges_ += chars;
                spelled_.resize(t.spelled_first);
                --complements_;
                spell({0, kLastChar});
                break;
            }
            case NodeKind::Repeat: {
                Step s = repeat(t, a[0], out);
                if (s != Step::Go) return s;
                break;
            }
            default: {
                Step s = leaf(t.node.get(), t.kind, out);
                if (s != Step::Go) return s;
                states_ += out.states;
                edges_ += out.live;
                break;
            }
        }
        return check();
    }

    // The characters of a class escape, the same for every escape of one text: how many, and
    // the ranges they make.
    Step escape_chars(PyObject* escape, int64_t& out) {
        std::string key;
        if (PyUnicode_CheckExact(escape)) {
            Py_ssize_t n;
            const char* text = PyUnicode_AsUTF8AndSize(escape, &n);
            if (!text) return stop();
            key.assign(text, size_t(n));
            if (auto it = escapes_.find(key); it != escapes_.end()) {
                spell_all(it->second.second);
                return out = it->second.first, Step::Go;
            }
        }
        Ref chars = constant_chars(escape);
        if (!chars || !PyAnySet_Check(chars.get())) return stop();
        out = PySet_GET_SIZE(chars.get());
        Ranges ranges;
        int read = ranges_of(chars.get(), ranges);
        if (read < 0) return Step::Refused;
        if (!read) ranges = {{0, kLastChar}};
        spell_all(ranges);
        if (PyUnicode_CheckExact(escape)) escapes_.emplace(std::move(key), std::pair{out, std::move(ranges)});
        return Step::Go;
    }

    void spell_all(const Ranges& ranges) {
        if (complements_) spelled_.insert(spelled_.end(), ranges.begin(), ranges.end());
    }

public:
    // A leaf's automaton: a word's states along it, a class's start and final state.
    Step leaf(PyObject* node, NodeKind kind, Part& out) {
        switch (kind) {
            case NodeKind::Char: {
                PyObject* c = as<CharASTObject>(node)->_char;
                if (!PyUnicode_CheckExact(c)) return stop();
                out = word_part(PyUnicode_GET_LENGTH(c));
                for (Py_ssize_t i = 0; complements_ && i < PyUnicode_GET_LENGTH(c); ++i)
                    spell({PyUnicode_READ_CHAR(c, i), PyUnicode_READ_CHAR(c, i)});
                return Step::Go;
            }
            case NodeKind::Constant: {
                int64_t n;
                Ref escape = Ref::borrow(as<ConstantRegexASTObject>(node)->_re);
                if (Step s = escape_chars(escape.get(), n); s != Step::Go) return s;
                out = class_part(Span::of(n));
                return Step::Go;
            }
            case NodeKind::Explicit: {
                Ref set = Ref::borrow(as<CharSetExplicitASTObject>(node)->_char_set);
                if (!PySet_CheckExact(set.get())) return stop();
                // A member that is not a str is the build's to refuse.
                frame::SetWalk walk(set.get());
                Ref c;
                for (int more; (more = walk.next(c));) {
                    if (more < 0 || !PyUnicode_CheckExact(c.get())) return stop();
                    // A longer text is a symbol of its own, in no universe of characters.
                    if (PyUnicode_GET_LENGTH(c.get()) == 1)
                        spell({PyUnicode_READ_CHAR(c.get(), 0), PyUnicode_READ_CHAR(c.get(), 0)});
                }
                out = class_part(Span::of(PySet_GET_SIZE(set.get())));
                return Step::Go;
            }
            case NodeKind::Range: {
                Py_UCS4 low, high;
                if (!range_ends(as<CharRangeASTObject>(node), low, high)) return stop();
                out = class_part(Span::of(high >= low ? int64_t(high) - low + 1 : 0));
                if (high >= low) spell({low, high});
                return Step::Go;
            }
            default: return stop();
        }
    }

private:
    // Copies of the operand, each one's accepting states leading into the next one's start.
    Step repeat(const Task& t, const Part& a, Part& out) {
        Bounds bounds;
        if (!bounds.read(as<RepeatPatternASTObject>(t.node.get()))) return stop();
        int64_t copies = bounds.copies(), low = bounds.low, high = bounds.high;
        Span n = a.states, moves = a.live;
        if (!bounds.fits(std::min(n.lo, kOpen), moves.lo)) return Step::Refused;
        if (states_.lo + times(n.lo, copies - 1) > kMaxTreeStates ||
            edges_.lo + times(moves.lo, copies - 1) > kMaxTreeMoves)
            return refuse_tree_size(), Step::Refused;
        if (high == 0) {
            out = {Span::of(1), Span::of(0), Span::of(1), Span::of(1), Span::of(0), Span::of(1), 1};
            states_ = t.first + Span::of(1);
            spelled_.resize(std::min(spelled_.size(), t.spelled_first));  // its moves are dropped
            return Step::Go;
        }
        int64_t kept = high - std::max<int64_t>(low - 1, 0);
        bool first = true;
        for (int start : cases(a.start))
            for (int back : cases(a.reenters))
                for (int accepts : cases(a.start_accepts)) {
                    Part p{n * high, moves * high + (start ? a.accepting * (high - 1) : Span{}), a.accepting * kept,
                           Span::of(start), Span::of(back), Span::of(low <= 1 && accepts), times(a.bare, high)};
                    if (low == 0 && (!start || back)) {  // a new accepting start
                        p.states += Span::of(1);
                        p.live += Span::of(start);
                        p.accepting += Span::of(1);
                        p = {p.states, p.live, p.accepting, Span::of(1), Span::of(0), Span::of(1), bounded(p.bare + 1)};
                    } else if (low == 0 && !accepts) {
                        p.accepting += Span::of(1);
                        p.start_accepts = Span::of(1);
                    }
                    if (first) out = p;
                    out = {hull(out.states, p.states), hull(out.live, p.live), hull(out.accepting, p.accepting),
                           hull(out.start, p.start), hull(out.reenters, p.reenters),
                           hull(out.start_accepts, p.start_accepts), std::max(out.bare, p.bare)};
                    first = false;
                }
        states_ = t.first + out.states;
        edges_ += moves * (high - 1);
        return Step::Go;
    }
};

// ---------------------------------------------------------------- the automata a node's class makes

// An automaton as the host holds it: its states, its moves and empty moves, the states some
// move or empty move touches, its accepting states.
struct Held {
    Span states, moves, touched, accepting;
};

Held held_class(Span chars) {
    Span some = Span::flag(chars.sure(), chars.some());
    return {Span::of(1) + some, chars, some * 2, some};
}

class HeldCounter {
public:
    Counter counter;

    // What node_automaton makes of `node`, with the checks of the builders it calls.
    Step node(PyObject* node, Held& out) {
        NodeKind kind = node_kind(node, true);
        switch (kind) {
            case NodeKind::Char:
            case NodeKind::Constant:
            case NodeKind::Explicit:
            case NodeKind::Range:
            case NodeKind::Complement: {
                Part p;
                Step s = kind == NodeKind::Complement ? counter.tree(node, p) : counter.leaf(node, kind, p);
                if (s != Step::Go) return s;
                if (kind == NodeKind::Char) {
                    int64_t length = p.live.lo;
                    out = {p.states, p.live, Span::of(length ? length + 1 : 0), Span::of(1)};
                } else {
                    out = held_class(p.live);
                }
                return Step::Go;
            }
            case NodeKind::Repeat:
            case NodeKind::Concatenation: {
                PyObject* inner;
                if (kind == NodeKind::Repeat) {
                    inner = as<RepeatPatternASTObject>(node)->_regex;
                } else {
                    PyObject* sequence = as<ConcatenationASTObject>(node)->_sequence;
                    if (!PyList_CheckExact(sequence) || PyList_GET_SIZE(sequence) != 1) break;
                    inner = PyList_GET_ITEM(sequence, 0);
                }
                if (!path_.insert(node).second || !frame::check_instance(inner, RegexAST.type)) return stop();
                Ref keep = Ref::borrow(inner);
                Held a;
                Step s;
                if (node_kind(inner) == NodeKind::Foreign) {
                    a = {Span::open(), Span::open(), Span::open(), Span::open()};
                    s = Step::Go;
                } else {
                    // As deep as the build goes, and refused as it would be.
                    if (Py_EnterRecursiveCall(" while building the automaton of a regex")) return Step::Refused;
                    s = this->node(inner, a);
                    Py_LeaveRecursiveCall();
                }
                path_.erase(node);
                if (s != Step::Go) return s;
                if (kind == NodeKind::Concatenation) return out = a, Step::Go;
                return chain(as<RepeatPatternASTObject>(node), a, out);
            }
            case NodeKind::Abstract: return stop();
            default: break;
        }
        Part p;
        if (Step s = counter.tree(node, p); s != Step::Go) return s;
        out = {p.states, p.live, {std::max<int64_t>(p.states.lo - p.bare, 0), p.states.hi}, p.accepting};
        return Step::Go;
    }

private:
    std::unordered_set<PyObject*> path_;

    static Step stop() {
        PyErr_Clear();
        return Step::Stop;
    }

    // The named chain of copies: a copy of each touched state per copy, and the constructor's
    // own start state; the moves of every copy and the joins between them.
    Step chain(RepeatPatternASTObject* node, const Held& a, Held& out) {
        Bounds bounds;
        if (!bounds.read(node)) return stop();
        int64_t high = bounds.high;
        if (!bounds.fits(std::min(a.states.lo, kOpen), a.moves.lo)) return Step::Refused;
        if (high == 0) {
            out = {Span::of(2), {0, 1}, {0, 2}, {1, 2}};
            return Step::Go;
        }
        Span states{bounded(1 + times(a.touched.lo, high)), bounded(1 + times(bounded(a.states.hi + 1), high))};
        Span moves{times(a.moves.lo, high), bounded(times(a.moves.hi, high) + times(a.accepting.hi, high - 1) + 1)};
        out = {states, moves, {times(a.touched.lo, high), states.hi}, {0, bounded(times(a.accepting.hi, high) + 1)}};
        return Step::Go;
    }
};

}  // namespace

bool may_build(PyObject* node) {
    HeldCounter count;
    Held held;
    return count.node(node, held) != Step::Refused;
}

}  // namespace orvalt::quivane
