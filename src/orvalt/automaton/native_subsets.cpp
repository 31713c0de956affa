// Subset construction over shared sets. The subsets of a DFA state are sets of NFA states
// kept as hash-consed binary tries: equal sets are one node, and the sets of different DFA
// states share their equal parts, so that subsets which mostly overlap (those of a run of
// optional parts, `(a?)(a?)...`) cost the parts they differ in, not their whole size. The
// moves of a set are computed once per trie node and reused by every set holding that node.
#include <algorithm>
#include <map>
#include <unordered_map>

#include "native.hpp"

namespace orvalt::automaton::native {

namespace {

// The symbols split into classes of those on which every state has the same targets, numbered
// from 0 in order of their first symbol; -1 for a symbol no state moves on.
std::vector<Id> symbol_classes(const Nfa& nfa, Id& count) {
    std::vector<Id> cls(size_t(nfa.symbols), -1), fresh(size_t(nfa.symbols));
    for (const auto& moves : nfa.moves)
        for (const Move& m : moves) cls[size_t(m.symbol)] = 0;
    Id next = 1;
    // State by state, a symbol's class becomes (its class, its targets in that state).
    std::map<std::pair<Id, Id>, Id> single;
    std::map<std::pair<Id, std::vector<Id>>, Id> several;
    std::vector<Id> targets;
    for (const auto& moves : nfa.moves) {
        single.clear();
        several.clear();
        for (size_t i = 0; i < moves.size();) {
            Id a = moves[i].symbol;
            targets.clear();
            for (; i < moves.size() && moves[i].symbol == a; ++i) targets.push_back(moves[i].target);
            Id& c = targets.size() == 1 ? single.try_emplace({cls[size_t(a)], targets[0]}, -1).first->second
                                        : several.try_emplace({cls[size_t(a)], targets}, -1).first->second;
            if (c < 0) c = next++;
            fresh[size_t(a)] = c;
        }
        for (size_t i = 0; i < moves.size(); ++i) cls[size_t(moves[i].symbol)] = fresh[size_t(moves[i].symbol)];
    }
    std::vector<Id> number(size_t(next), -1);
    count = 0;
    for (Id& c : cls)
        if (c >= 0) {
            if (number[size_t(c)] < 0) number[size_t(c)] = count++;
            c = number[size_t(c)];
        }
    return cls;
}


// Each state's moves on symbol classes, sorted, no repeats.
std::vector<std::vector<Move>> moves_by_class(const Nfa& nfa, const std::vector<Id>& class_of) {
    std::vector<std::vector<Move>> class_moves(nfa.moves.size());
    for (size_t s = 0; s < nfa.moves.size(); ++s) {
        for (const Move& m : nfa.moves[s]) class_moves[s].push_back({class_of[size_t(m.symbol)], m.target});
        std::sort(class_moves[s].begin(), class_moves[s].end());
        class_moves[s].erase(std::unique(class_moves[s].begin(), class_moves[s].end()), class_moves[s].end());
    }
    return class_moves;
}

std::vector<size_t> class_sizes(const std::vector<Id>& class_of, Id count) {
    std::vector<size_t> size(size_t(count), 0);
    for (Id c : class_of)
        if (c >= 0) ++size[size_t(c)];
    return size;
}

struct SetHash {
    size_t operator()(const std::vector<Id>& v) const noexcept {
        uint64_t h = 0x9e3779b97f4a7c15ull ^ v.size();
        for (Id x : v) h = (h ^ uint64_t(uint32_t(x))) * 0x100000001b3ull;
        return size_t(h ^ (h >> 29));
    }
};


// The symbols in classes, and each state's moves on them.
struct Classes {
    Id count = 0;
    std::vector<Id> of;                    // per symbol, -1 for none
    std::vector<size_t> size;              // symbols per class
    std::vector<std::vector<Move>> moves;  // per NFA state

    explicit Classes(const Nfa& nfa)
        : of(symbol_classes(nfa, count)), size(class_sizes(of, count)), moves(moves_by_class(nfa, of)) {}
};

// What a construction holds beside its subsets: per DFA state and per move on a class, the
// automaton, its index and what minimising it takes, and per state the host State that stands
// for it in the minimal automaton's values.
constexpr size_t kHeldStateBytes = 448, kHeldMoveBytes = 64;

// Whether a DFA of `states` states, `moves` moves on classes (`spelled` symbol by symbol) and
// subsets of `subset_bytes` passes the room.
bool over(const Room& room, size_t states, size_t moves, size_t spelled, size_t subset_bytes) {
    return states > room.states || spelled > room.moves || subset_bytes > room.subset_bytes ||
           states * kHeldStateBytes + moves * kHeldMoveBytes > room.held_bytes;
}

// Each subset kept as a sorted list: the fastest while the subsets stay small. Stops with
// TooLarge past the room, or once the lists hold more than `budget` members (`crowded` set).
Outcome determinize_listed(const Nfa& nfa, const Classes& classes, Dfa& out, const Poll& poll, const Room& room,
                           size_t budget, bool& crowded) {
    out = Dfa{};
    out.symbols = classes.count;
    // Subsets by hash; the subsets themselves live once, in out.members.
    std::unordered_multimap<size_t, Id> index;
    std::vector<uint8_t> mark(size_t(nfa.size()), 0);
    size_t members = 0, moves = 0, spelled = 0;
    SetHash hash;

    auto intern = [&](std::vector<Id>& set) -> Id {
        size_t h = hash(set);
        auto [b, e] = index.equal_range(h);
        for (auto it = b; it != e; ++it)
            if (out.members[size_t(it->second)] == set) return it->second;
        Id id = out.size();
        bool accept = false;
        for (Id s : set) accept |= nfa.accepting[size_t(s)] != 0;
        out.accepting.push_back(accept);
        out.moves.emplace_back();
        out.members.push_back(set);
        members += set.size();
        index.emplace(h, id);
        return id;
    };

    std::vector<Id> first;
    if (nfa.start >= 0) first.push_back(nfa.start);
    closure(nfa, first, mark);
    intern(first);

    // The work is done once per class of symbols that every state moves on alike (a
    // character class of a regex is one). New subsets are numbered in the order of their
    // class, which is that of the first symbol leading to them.
    std::vector<std::vector<Id>> bucket(static_cast<size_t>(classes.count));
    std::vector<Id> touched;
    for (Id d = 0; d < out.size(); ++d) {
        if ((d & 255) == 0 && !poll()) return Outcome::Stopped;
        if (members > budget) return crowded = true, Outcome::TooLarge;
        if (over(room, size_t(out.size()), moves, spelled, members * sizeof(Id))) return Outcome::TooLarge;
        touched.clear();
        for (Id s : out.members[size_t(d)]) {
            for (const Move& m : classes.moves[size_t(s)]) {
                auto& b = bucket[size_t(m.symbol)];
                if (b.empty()) touched.push_back(m.symbol);
                b.push_back(m.target);
            }
        }
        std::sort(touched.begin(), touched.end());
        for (Id c : touched) {
            auto& b = bucket[size_t(c)];
            std::sort(b.begin(), b.end());
            b.erase(std::unique(b.begin(), b.end()), b.end());
            closure(nfa, b, mark);
            Id target = intern(b);
            out.moves[size_t(d)].push_back({c, target});
            spelled += classes.size[size_t(c)];
            b.clear();
        }
        moves += touched.size();
    }
    return Outcome::Done;
}

using Node = uint32_t;  // 0: the empty set

// Sets of the integers below 64 << height, as tries: a node at level 0 is a word of 64 bits, a
// node at level k > 0 has two halves at level k-1. A node is made once per (level, position,
// contents); the position (the block of integers it covers) is part of its identity, so that
// what a node stands for is fixed.
class Tries {
public:
    explicit Tries(Id size) {
        while ((int64_t(64) << height_) < int64_t(size)) ++height_;
        nodes_.push_back({});  // the empty set
        // Room for the few dozen nodes per state that runs of optional parts make, up to a bound.
        nodes_.reserve(std::min(size_t(size) * 32, size_t(1) << 21));
        index_.assign(size_t(1) << 10, 0);
        united_.assign(size_t(1) << 10, {0, 0});
    }
    int height() const { return height_; }
    size_t size() const { return nodes_.size(); }
    // The room the tries take: the nodes, the index and the table of unions done.
    size_t bytes() const {
        return nodes_.capacity() * sizeof(Entry) + index_.capacity() * sizeof(Node) +
               united_.capacity() * sizeof(united_[0]);
    }

    Node singleton(Id s) { return single(height_, 0, uint32_t(s)); }

    Node unite(Node a, Node b) {
        if (a == b || !b) return a;
        if (!a) return b;
        if (a > b) std::swap(a, b);
        uint64_t key = uint64_t(a) << 32 | b;  // never 0: a > 0
        size_t mask = united_.size() - 1, i = slot(key, mask);
        for (; united_[i].first; i = (i + 1) & mask)
            if (united_[i].first == key) return united_[i].second;
        const Entry x = nodes_[a], y = nodes_[b];
        Node r = x.level == 0 ? make(0, x.position, 0, 0, x.bits | y.bits)
                              : make(x.level, x.position, unite(x.left, y.left), unite(x.right, y.right), 0);
        // The recursion may have grown the table: find the free slot again.
        if (2 * (united_count_ + 1) > united_.size()) grow_united();
        mask = united_.size() - 1;
        for (i = slot(key, mask); united_[i].first; i = (i + 1) & mask) {}
        united_[i] = {key, r};
        ++united_count_;
        return r;
    }

    struct Entry {
        uint8_t level = 0;
        uint32_t position = 0;  // the block: integers from position << (level + 6)
        Node left = 0, right = 0;
        uint64_t bits = 0;
    };
    const Entry& operator[](Node n) const { return nodes_[n]; }

    template <typename F>
    void each(Node n, F&& f) const {
        if (!n) return;
        const Entry e = nodes_[n];  // a copy: `f` may add nodes
        if (e.level == 0) {
            for (uint64_t bits = e.bits; bits; bits &= bits - 1)
                f(Id((e.position << 6) + uint32_t(__builtin_ctzll(bits))));
            return;
        }
        each(e.left, f);
        each(e.right, f);
    }

private:
    // Both tables are open-addressed (linear probing, at most half full): a node-based map
    // spends most of the work allocating and chasing its nodes once the tries grow large.
    static size_t slot(uint64_t h, size_t mask) {  // mixes every bit into the low ones
        h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
        h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
        return size_t(h ^ (h >> 31)) & mask;
    }
    static uint64_t hash(uint8_t level, uint32_t position, Node left, Node right, uint64_t bits) {
        uint64_t h = (uint64_t(level) << 56) ^ (uint64_t(position) << 24) ^ bits * 0x9e3779b97f4a7c15ull;
        h ^= (uint64_t(left) << 32 | right) * 0xc2b2ae3d27d4eb4full;
        return h ^ (h >> 31);
    }
    static uint64_t hash(const Entry& e) { return hash(e.level, e.position, e.left, e.right, e.bits); }

    Node make(uint8_t level, uint32_t position, Node left, Node right, uint64_t bits) {
        if (level == 0 ? bits == 0 : (!left && !right)) return 0;
        uint64_t h = hash(level, position, left, right, bits);
        size_t mask = index_.size() - 1, i = slot(h, mask);
        for (; index_[i]; i = (i + 1) & mask) {
            const Entry& e = nodes_[index_[i]];
            if (e.level == level && e.position == position && e.left == left && e.right == right && e.bits == bits)
                return index_[i];
        }
        Node n = Node(nodes_.size());
        nodes_.push_back({level, position, left, right, bits});
        if (2 * nodes_.size() > index_.size()) {
            grow_index();
        } else {
            index_[i] = n;
        }
        return n;
    }
    // Node 0 is never in the index: a slot holding 0 is free.
    void grow_index() {
        std::vector<Node> old(index_.size() * 2, 0);
        old.swap(index_);
        size_t mask = index_.size() - 1;
        for (Node n = 1; n < Node(nodes_.size()); ++n) {
            size_t i = slot(hash(nodes_[n]), mask);
            while (index_[i]) i = (i + 1) & mask;
            index_[i] = n;
        }
    }
    void grow_united() {
        std::vector<std::pair<uint64_t, Node>> old(united_.size() * 2, {0, 0});
        old.swap(united_);
        size_t mask = united_.size() - 1;
        for (const auto& [key, value] : old) {
            if (!key) continue;
            size_t i = slot(key, mask);
            while (united_[i].first) i = (i + 1) & mask;
            united_[i] = {key, value};
        }
    }
    Node single(int level, uint32_t position, uint32_t s) {
        if (level == 0) return make(0, position, 0, 0, uint64_t(1) << (s & 63));
        bool right = (s >> (level + 5)) & 1;
        Node child = single(level - 1, position * 2 + right, s);
        return make(uint8_t(level), position, right ? 0 : child, right ? child : 0, 0);
    }

    int height_ = 0;
    std::vector<Entry> nodes_;
    std::vector<Node> index_;
    std::vector<std::pair<uint64_t, Node>> united_;
    size_t united_count_ = 0;
};

// The empty-move closure of every state as a set, through the strongly connected components
// of the empty moves (Tarjan's algorithm, iterative): a component's closure is its members and
// the closures of the components it leads to, which the algorithm completes first.
std::vector<Node> closures(const Nfa& nfa, Tries& sets, const Poll& poll, Outcome& outcome) {
    Id n = nfa.size();
    std::vector<Node> of(size_t(n), 0);
    std::vector<Id> index(size_t(n), -1), low(size_t(n), 0), stack, component;
    std::vector<uint8_t> on_stack(size_t(n), 0);
    std::vector<std::pair<Id, size_t>> calls;  // state, next empty move to follow
    Id counter = 0;
    for (Id root = 0; root < n; ++root) {
        if (index[size_t(root)] >= 0) continue;
        if ((root & 1023) == 0) {
            // Each closure adds a path of the tries: past the room allowed, the subsets would not fit.
            if (!poll()) return outcome = Outcome::Stopped, std::vector<Node>{};
            if (sets.bytes() > kMaxSharedBytes) return outcome = Outcome::TooLarge, std::vector<Node>{};
        }
        calls.push_back({root, 0});
        index[size_t(root)] = low[size_t(root)] = counter++;
        stack.push_back(root);
        on_stack[size_t(root)] = 1;
        while (!calls.empty()) {
            auto& [s, next] = calls.back();
            const auto& targets = nfa.empty[size_t(s)];
            if (next < targets.size()) {
                Id t = targets[next++];
                if (index[size_t(t)] < 0) {
                    index[size_t(t)] = low[size_t(t)] = counter++;
                    stack.push_back(t);
                    on_stack[size_t(t)] = 1;
                    calls.push_back({t, 0});
                } else if (on_stack[size_t(t)]) {
                    low[size_t(s)] = std::min(low[size_t(s)], index[size_t(t)]);
                }
                continue;
            }
            Id done = s;
            calls.pop_back();
            if (!calls.empty()) low[size_t(calls.back().first)] = std::min(low[size_t(calls.back().first)], low[size_t(done)]);
            if (low[size_t(done)] != index[size_t(done)]) continue;
            component.clear();
            Id m;
            do {
                m = stack.back();
                stack.pop_back();
                on_stack[size_t(m)] = 0;
                component.push_back(m);
            } while (m != done);
            Node set = 0;
            for (Id member : component) {
                set = sets.unite(set, sets.singleton(member));
                for (Id t : nfa.empty[size_t(member)])
                    if (!on_stack[size_t(t)]) set = sets.unite(set, of[size_t(t)]);  // a finished component
            }
            for (Id member : component) of[size_t(member)] = set;
        }
    }
    return of;
}

}  // namespace

namespace {

Outcome determinize_shared(const Nfa& nfa, const Classes& classes, Dfa& out, const Poll& poll, const Room& room) {
    out = Dfa{};
    out.symbols = classes.count;
    Tries sets(nfa.size());
    Outcome outcome = Outcome::Done;
    std::vector<Node> closure_of = closures(nfa, sets, poll, outcome);
    if (outcome != Outcome::Done) return outcome;
    const std::vector<std::vector<Move>>& class_moves = classes.moves;

    // Per trie node, computed once: where its states lead on each class (the closure of the
    // targets), sorted by class, and whether one of them accepts.
    using Image = std::vector<std::pair<Id, Node>>;
    std::vector<int32_t> image_of;  // node -> index in images, -1 while not computed
    std::vector<Image> images;
    std::vector<int8_t> accepts;
    size_t image_bytes = 0;
    auto merged = [&](const Image& x, const Image& y) {
        Image r;
        r.reserve(x.size() + y.size());
        size_t i = 0, j = 0;
        while (i < x.size() || j < y.size()) {
            if (j == y.size() || (i < x.size() && x[i].first < y[j].first)) r.push_back(x[i++]);
            else if (i == x.size() || y[j].first < x[i].first) r.push_back(y[j++]);
            else {
                r.push_back({x[i].first, sets.unite(x[i].second, y[j].second)});
                ++i, ++j;
            }
        }
        return r;
    };
    // Depth-first over the trie (its height bounds the recursion).
    auto image = [&](auto&& self, Node n) -> int32_t {
        if (image_of.size() <= n) {
            image_of.resize(sets.size(), -1);
            accepts.resize(sets.size(), 0);
        }
        if (image_of[n] >= 0) return image_of[n];
        Image r;
        bool accepting = false;
        const auto e = sets[n];
        if (n == 0) {
        } else if (e.level == 0) {
            std::map<Id, Node> by_class;
            sets.each(n, [&](Id s) {
                accepting |= nfa.accepting[size_t(s)] != 0;
                for (const Move& m : class_moves[size_t(s)]) {
                    Node& to = by_class[m.symbol];
                    to = sets.unite(to, closure_of[size_t(m.target)]);
                }
            });
            r.assign(by_class.begin(), by_class.end());
        } else {
            int32_t left = self(self, e.left), right = self(self, e.right);
            r = merged(images[size_t(left)], images[size_t(right)]);
            accepting = accepts[size_t(e.left)] || accepts[size_t(e.right)];
        }
        if (image_of.size() <= n) {
            image_of.resize(sets.size(), -1);
            accepts.resize(sets.size(), 0);
        }
        image_of[n] = int32_t(images.size());
        accepts[n] = accepting;
        image_bytes += sizeof(Image) + r.capacity() * sizeof(r[0]) + sizeof(int32_t) + sizeof(int8_t);
        images.push_back(std::move(r));
        return image_of[n];
    };

    std::unordered_map<Node, Id> dfa_state;
    std::vector<Node> subset;
    size_t moves = 0, spelled = 0;
    auto intern = [&](Node set) -> Id {
        auto [it, fresh] = dfa_state.try_emplace(set, out.size());
        if (!fresh) return it->second;
        out.accepting.push_back(0);
        out.moves.emplace_back();
        subset.push_back(set);
        return it->second;
    };
    intern(nfa.start >= 0 ? closure_of[size_t(nfa.start)] : 0);
    for (Id d = 0; d < out.size(); ++d) {
        if ((d & 255) == 0 && !poll()) return Outcome::Stopped;
        if (over(room, size_t(out.size()), moves, spelled, sets.bytes() + image_bytes)) return Outcome::TooLarge;
        int32_t at = image(image, subset[size_t(d)]);
        out.accepting[size_t(d)] = accepts[size_t(subset[size_t(d)])];
        const Image targets = images[size_t(at)];  // a copy: interning below may add images
        // By class: new subsets are numbered in the order of their first symbol.
        for (auto [c, set] : targets) {
            Id target = intern(set);  // may grow out.moves
            out.moves[size_t(d)].push_back({c, target});
            spelled += classes.size[size_t(c)];
        }
        moves += targets.size();
    }
    return Outcome::Done;
}

}  // namespace

Outcome determinize(const Nfa& nfa, Dfa& out, const Poll& poll) {
    Classes classes(nfa);
    bool crowded = false;
    Room room{kMaxStates, kMaxMoves, SIZE_MAX, SIZE_MAX};
    Outcome outcome = determinize_listed(nfa, classes, out, poll, room, kMaxMembers, crowded);
    if (outcome == Outcome::Done) spell_out(out, classes.of, nfa.symbols);
    return outcome;
}

Outcome determinize_classes(const Nfa& nfa, Dfa& out, std::vector<Id>& class_of, const Poll& poll) {
    Classes classes(nfa);
    // Lists while their members stay within a few times the automaton's size; shared sets past
    // that, where the lists would grow with the square of it.
    size_t size = size_t(nfa.size());
    for (const auto& moves : nfa.moves) size += moves.size();
    Room room{size_t(INT32_MAX) - 1, SIZE_MAX, kMaxSharedBytes, kMaxHeldBytes};  // states: 32-bit numbers
    bool crowded = false;
    size_t budget = std::min(kMaxMembers, 16 * size + 4096);
    Outcome outcome = determinize_listed(nfa, classes, out, poll, room, budget, crowded);
    if (outcome == Outcome::TooLarge && crowded) outcome = determinize_shared(nfa, classes, out, poll, room);
    out.members.clear();
    class_of = std::move(classes.of);
    return outcome;
}

size_t spelled_moves(const Dfa& dfa, const std::vector<Id>& class_of) {
    std::vector<size_t> size = class_sizes(class_of, dfa.symbols);
    size_t n = 0;
    for (const auto& moves : dfa.moves)
        for (const Move& m : moves) n += size[size_t(m.symbol)];
    return n;
}

void spell_out(Dfa& dfa, const std::vector<Id>& class_of, Id symbols) {
    std::vector<Id> target(size_t(dfa.symbols), -1);
    std::vector<Move> spelled;
    for (auto& moves : dfa.moves) {
        if (moves.empty()) continue;
        for (const Move& m : moves) target[size_t(m.symbol)] = m.target;
        spelled.clear();
        for (Id a = 0; a < symbols; ++a)
            if (Id c = class_of[size_t(a)]; c >= 0 && target[size_t(c)] >= 0) spelled.push_back({a, target[size_t(c)]});
        for (const Move& m : moves) target[size_t(m.symbol)] = -1;
        moves.assign(spelled.begin(), spelled.end());
    }
    dfa.symbols = symbols;
}

}  // namespace orvalt::automaton::native
