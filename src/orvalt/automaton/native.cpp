#include "native.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace orvalt::automaton::native {

void Nfa::normalize() {
    // Lists read from written automata, or copied from them, mostly come sorted already.
    for (auto& m : moves) {
        if (!std::is_sorted(m.begin(), m.end())) std::sort(m.begin(), m.end());
        m.erase(std::unique(m.begin(), m.end()), m.end());
    }
    for (auto& e : empty) {
        if (!std::is_sorted(e.begin(), e.end())) std::sort(e.begin(), e.end());
        e.erase(std::unique(e.begin(), e.end()), e.end());
    }
}

Fragment fragment_of(const Nfa& nfa, Id start, Id first) {
    Fragment f{start, {}};
    for (Id s = first; s < nfa.size(); ++s)
        if (nfa.accepting[size_t(s)]) f.accepting.push_back(s);
    return f;
}

Fragment join_union(Nfa& nfa, std::vector<Fragment>&& parts) {
    Fragment out{nfa.add_state(false), {}};
    size_t largest = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].start >= 0) nfa.empty[size_t(out.start)].push_back(parts[i].start);
        if (parts[i].accepting.size() > parts[largest].accepting.size()) largest = i;
    }
    // The longest list takes the others: a left-deep alternation adds each list once.
    if (!parts.empty()) out.accepting = std::move(parts[largest].accepting);
    for (size_t i = 0; i < parts.size(); ++i)
        if (i != largest) out.accepting.insert(out.accepting.end(), parts[i].accepting.begin(), parts[i].accepting.end());
    return out;
}

Fragment join_concatenation(Nfa& nfa, Fragment&& a, Fragment&& b) {
    for (Id s : a.accepting) {
        nfa.accepting[size_t(s)] = 0;
        if (b.start >= 0) nfa.empty[size_t(s)].push_back(b.start);
    }
    return {a.start, std::move(b.accepting)};
}

Fragment join_closure(Nfa& nfa, Fragment&& a, int kind) {
    if (kind == 2) {  // a new accepting start, into `a`'s
        Id start = nfa.add_state(true);
        if (a.start >= 0) nfa.empty[size_t(start)].push_back(a.start);
        a.accepting.push_back(start);
        return {start, std::move(a.accepting)};
    }
    // One accepting state that every match of `a` reaches: the new start for zero or more,
    // a state that leads back into `a` for one or more.
    Id joint = nfa.add_state(true);
    for (Id s : a.accepting) {
        nfa.accepting[size_t(s)] = 0;
        nfa.empty[size_t(s)].push_back(joint);
    }
    if (a.start >= 0) nfa.empty[size_t(joint)].push_back(a.start);
    return {kind == 0 ? joint : a.start, {joint}};
}

void closure(const Nfa& nfa, std::vector<Id>& from, std::vector<uint8_t>& mark) {
    size_t n = from.size();
    for (Id s : from) mark[size_t(s)] = 1;
    // `from` doubles as the stack: everything past `done` is still to be expanded.
    for (size_t done = 0; done < from.size(); ++done) {
        for (Id t : nfa.empty[size_t(from[done])]) {
            if (mark[size_t(t)]) continue;
            mark[size_t(t)] = 1;
            from.push_back(t);
        }
    }
    for (Id s : from) mark[size_t(s)] = 0;
    if (from.size() != n || !std::is_sorted(from.begin(), from.end())) std::sort(from.begin(), from.end());
}

std::vector<Id> breadth_first(const Nfa& nfa) {
    Id n = nfa.size();
    std::vector<uint8_t> seen(size_t(n), 0);
    std::vector<Id> order;
    order.reserve(size_t(n));
    auto reach = [&](Id s) {
        if (seen[size_t(s)]) return;
        seen[size_t(s)] = 1;
        order.push_back(s);
    };
    if (nfa.start >= 0) reach(nfa.start);
    for (size_t k = 0; k < order.size(); ++k) {
        Id s = order[k];
        for (Id t : nfa.empty[size_t(s)]) reach(t);
        for (const Move& m : nfa.moves[size_t(s)]) reach(m.target);
    }
    for (Id s = 0; s < n; ++s) reach(s);
    return order;
}

Nfa renumbered(const Nfa& nfa, const std::vector<Id>& order) {
    std::vector<Id> number(order.size());
    for (size_t k = 0; k < order.size(); ++k) number[size_t(order[k])] = Id(k);
    Nfa out;
    out.symbols = nfa.symbols;
    out.start = nfa.start >= 0 ? number[size_t(nfa.start)] : -1;
    for (Id old : order) {
        Id s = out.add_state(nfa.accepting[size_t(old)]);
        for (const Move& m : nfa.moves[size_t(old)]) out.moves[size_t(s)].push_back({m.symbol, number[size_t(m.target)]});
        for (Id t : nfa.empty[size_t(old)]) out.empty[size_t(s)].push_back(number[size_t(t)]);
    }
    out.normalize();
    return out;
}

void drop_dead_moves(Dfa& dfa) {
    // Backwards from the accepting states over the reversed moves.
    Id n = dfa.size();
    std::vector<Id> first(size_t(n) + 1, 0), from;
    for (const auto& moves : dfa.moves)
        for (const Move& m : moves) ++first[size_t(m.target)];
    for (Id q = 0; q < n; ++q) first[size_t(q) + 1] += first[size_t(q)];
    from.resize(size_t(first[size_t(n)]));
    for (Id q = 0; q < n; ++q)
        for (const Move& m : dfa.moves[size_t(q)]) from[size_t(--first[size_t(m.target)])] = q;
    std::vector<uint8_t> live(size_t(n), 0);
    std::vector<Id> todo;
    for (Id q = 0; q < n; ++q)
        if (dfa.accepting[size_t(q)]) {
            live[size_t(q)] = 1;
            todo.push_back(q);
        }
    while (!todo.empty()) {
        Id q = todo.back();
        todo.pop_back();
        for (Id i = first[size_t(q)]; i < first[size_t(q) + 1]; ++i)
            if (!live[size_t(from[size_t(i)])]) {
                live[size_t(from[size_t(i)])] = 1;
                todo.push_back(from[size_t(i)]);
            }
    }
    for (auto& moves : dfa.moves)
        std::erase_if(moves, [&](const Move& m) { return !live[size_t(m.target)]; });
}

namespace {

// A partition of 0..n-1 that can be refined by marking elements (Valmari and Lehtinen):
// the elements of set s are E[F[s] .. P[s]), L is the position of each element in E, S its
// set, M the number of marked elements per set (kept at the front of the set), W the sets
// with marks.
struct Refinable {
    Id z = 0;
    std::vector<Id> E, L, S, F, P, M, W;
    Id w = 0;

    void init(Id n) {
        size_t k = size_t(n) + 1;
        E.resize(k); L.resize(k); S.assign(k, 0); F.assign(k, 0); P.assign(k, 0); M.assign(k, 0); W.assign(k, 0);
        for (Id i = 0; i < n; ++i) E[size_t(i)] = L[size_t(i)] = i;
        z = n > 0;
        P[0] = n;
    }
    void mark(Id e) {
        Id s = S[size_t(e)], i = L[size_t(e)], j = F[size_t(s)] + M[size_t(s)];
        E[size_t(i)] = E[size_t(j)];
        L[size_t(E[size_t(i)])] = i;
        E[size_t(j)] = e;
        L[size_t(e)] = j;
        if (!M[size_t(s)]++) W[size_t(w++)] = s;
    }
    // Each set with marks splits into its marked and unmarked parts; the smaller part
    // becomes the new set (Hopcroft's "smaller half").
    void split() {
        while (w) {
            Id s = W[size_t(--w)], j = F[size_t(s)] + M[size_t(s)];
            if (j == P[size_t(s)]) {
                M[size_t(s)] = 0;
                continue;
            }
            if (M[size_t(s)] <= P[size_t(s)] - j) {
                F[size_t(z)] = F[size_t(s)];
                P[size_t(z)] = F[size_t(s)] = j;
            } else {
                P[size_t(z)] = P[size_t(s)];
                F[size_t(z)] = P[size_t(s)] = j;
            }
            for (Id i = F[size_t(z)]; i < P[size_t(z)]; ++i) S[size_t(E[size_t(i)])] = z;
            M[size_t(s)] = M[size_t(z++)] = 0;
        }
    }
};

}  // namespace

bool minimize(const Dfa& dfa, const std::vector<Id>& blocks, Dfa& out, const Poll& poll) {
    out = Dfa{};
    out.symbols = dfa.symbols;
    // The reachable states, numbered in breadth-first order.
    std::vector<Id> local(size_t(dfa.size()), -1), order;
    if (dfa.size() == 0) return true;
    local[size_t(dfa.start)] = 0;
    order.push_back(dfa.start);
    for (size_t i = 0; i < order.size(); ++i)
        for (const Move& m : dfa.moves[size_t(order[i])])
            if (local[size_t(m.target)] < 0) {
                local[size_t(m.target)] = Id(order.size());
                order.push_back(m.target);
            }
    Id nn = Id(order.size());

    // Transitions of the reachable part: tail, label, head.
    std::vector<Id> T, Lb, H;
    for (Id q = 0; q < nn; ++q)
        for (const Move& m : dfa.moves[size_t(order[size_t(q)])]) {
            T.push_back(q);
            Lb.push_back(m.symbol);
            H.push_back(local[size_t(m.target)]);
        }
    Id mm = Id(T.size());

    // The initial partition: the given blocks, each split by acceptance, in order of first
    // appearance.
    Refinable B;
    B.init(nn);
    {
        std::map<std::pair<Id, int>, std::vector<Id>> groups;
        std::vector<std::pair<Id, int>> seen;
        for (Id q = 0; q < nn; ++q) {
            Id old = order[size_t(q)];
            Id block = size_t(old) < blocks.size() ? blocks[size_t(old)] : -1;
            std::pair<Id, int> key{block, dfa.accepting[size_t(old)] ? 1 : 0};
            auto& g = groups[key];
            if (g.empty()) seen.push_back(key);
            g.push_back(q);
        }
        for (auto& key : seen) {
            for (Id q : groups[key]) B.mark(q);
            B.split();
        }
    }
    if (!poll()) return false;

    // Cords: the transitions grouped by label.
    Refinable C;
    C.init(mm);
    if (mm) {
        // By label, counting: the labels are symbol numbers.
        std::vector<Id> start(size_t(dfa.symbols) + 1, 0);
        for (Id t = 0; t < mm; ++t) ++start[size_t(Lb[size_t(t)]) + 1];
        for (size_t a = 1; a < start.size(); ++a) start[a] += start[a - 1];
        for (Id t = 0; t < mm; ++t) C.E[size_t(start[size_t(Lb[size_t(t)])]++)] = t;
        C.z = 0;
        Id label = Lb[size_t(C.E[0])];
        for (Id i = 0; i < mm; ++i) {
            Id t = C.E[size_t(i)];
            if (Lb[size_t(t)] != label) {
                label = Lb[size_t(t)];
                C.P[size_t(C.z++)] = i;
                C.F[size_t(C.z)] = i;
            }
            C.S[size_t(t)] = C.z;
            C.L[size_t(t)] = i;
        }
        C.P[size_t(C.z++)] = mm;
    }

    // Incoming transitions per state.
    std::vector<Id> first(size_t(nn) + 1, 0), incoming(static_cast<size_t>(mm));
    for (Id t = 0; t < mm; ++t) ++first[size_t(H[size_t(t)])];
    for (Id q = 0; q < nn; ++q) first[size_t(q) + 1] += first[size_t(q)];
    for (Id t = mm; t-- > 0;) incoming[size_t(--first[size_t(H[size_t(t)])])] = t;

    Id b = 1, c = 0;
    uint32_t steps = 0;
    while (c < C.z) {
        for (Id i = C.F[size_t(c)]; i < C.P[size_t(c)]; ++i) B.mark(T[size_t(C.E[size_t(i)])]);
        B.split();
        ++c;
        while (b < B.z) {
            for (Id i = B.F[size_t(b)]; i < B.P[size_t(b)]; ++i) {
                Id q = B.E[size_t(i)];
                for (Id j = first[size_t(q)]; j < first[size_t(q) + 1]; ++j) C.mark(incoming[size_t(j)]);
            }
            C.split();
            ++b;
        }
        if ((++steps & 1023) == 0 && !poll()) return false;
    }

    // The quotient, numbered breadth-first from the start's block.
    std::vector<Id> number(size_t(B.z), -1), reps;
    number[size_t(B.S[0])] = 0;
    reps.push_back(B.S[0]);
    for (size_t k = 0; k < reps.size(); ++k) {
        Id block = reps[k];
        Id q = B.E[size_t(B.F[size_t(block)])];
        Id old = order[size_t(q)];
        out.accepting.push_back(dfa.accepting[size_t(old)]);
        std::vector<Id> members;
        for (Id i = B.F[size_t(block)]; i < B.P[size_t(block)]; ++i) members.push_back(order[size_t(B.E[size_t(i)])]);
        std::sort(members.begin(), members.end());
        out.members.push_back(std::move(members));
        std::vector<Move> moves;
        for (const Move& m : dfa.moves[size_t(old)]) {
            Id target = B.S[size_t(local[size_t(m.target)])];
            if (number[size_t(target)] < 0) {
                number[size_t(target)] = Id(reps.size());
                reps.push_back(target);
            }
            moves.push_back({m.symbol, number[size_t(target)]});
        }
        out.moves.push_back(std::move(moves));
    }
    return true;
}

}  // namespace orvalt::automaton::native
