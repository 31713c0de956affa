// Canonical LR(1): items, their texts and hashes, closures through the cache, and the
// sets-of-items construction over them.
#include "orvalt/parser/lalr/lr1.hpp"

namespace orvalt::lalr {

Lr1Build::Lr1Build(EncodedGrammar& g, const Env& env) : g(g), env_(env), host_(g) {
    while ((size_t(1) << shift_) < g.symbol_of_bit.size()) ++shift_;
    size_t items = g.cores.size() << shift_;
    hashes_.assign(items, 0);
    hash_known_.assign(items, 0);
    advanced_.assign(items, -1);
    objects_.assign(items, nullptr);
}

void Lr1Build::item_text(std::string& out, int item) const {
    out.assign(g.cores[size_t(core_of(item))].text);
    out += " (";
    out += g.symbols[size_t(la_of(item))].text;
    out += ')';
}

int32_t Lr1Build::item_hash(int item) {
    int32_t& h = hashes_[size_t(item)];
    if (!hash_known_[size_t(item)]) {
        hash_known_[size_t(item)] = 1;
        item_text(text_, item);
        h = text_hash(text_);
    }
    return h;
}

// The LR(1) closure: every production of the non-terminal after the dot with every symbol of
// FIRST(β a). With `once`, an item adds nothing when one before it in the same use of the rule
// had the same non-terminal and FIRST(β a), so the same items to add (for a caller to whom
// adding a member again is nothing).
auto Lr1Build::rule(bool augmented, bool once) {
    const auto& by_head = augmented ? g.by_head_ag : g.by_head_g;
    return [this, &by_head, augmented, once, added_for = DigestMap<char>()](int i, auto&& add) mutable {
        int core = core_of(i);
        int b = g.expands[size_t(core)];
        if (b < 0) return;
        int f = g.first_index(augmented, core + 1, la_of(i));
        if (once) {
            bool fresh;
            added_for.at(pair_key(b, f), fresh);
            if (!fresh) return;
        }
        const std::vector<int>& first = g.firsts[size_t(f)];
        for (int p : by_head[size_t(b)]) {
            int fc = g.productions[size_t(p)].first_core;
            for (int x : first) {
                int added = item(fc, x);
                add(added, [this, added] { return item_hash(added); });
            }
        }
    };
}

int Lr1Build::closure(const ShadowSet& given, bool augmented) {
    return cache_.worklist(given, augmented, rule(augmented));
}

// The closure of the one-item set of `i` advanced over its next symbol (GOTO's part).
int Lr1Build::advanced(int i) {
    int& e = advanced_[size_t(i)];
    if (e < 0) {
        ShadowSet adv;
        int next = i + (1 << shift_);  // the same lookahead, the dot one further
        adv.add(next, item_hash(next), Distinct{});
        e = closure(adv, false);
    }
    return e;
}

struct Lr1Build::Items {
    Lr1Build& b;
    size_t space() const { return b.g.cores.size() << b.shift_; }
    int core(int i) const { return b.core_of(i); }
    int32_t hash(int i) { return b.item_hash(i); }
    void text(std::string& out, int i) const { b.item_text(out, i); }
    ClosureCache& cache() { return b.cache_; }
    int advanced(int i) { return b.advanced(i); }
    int start() {
        ShadowSet one;
        int i = b.item(b.g.start_core, b.g.end);
        one.add(i, b.item_hash(i), Distinct{});
        return b.closure(one, true);
    }
};

void Lr1Build::lr1_automaton() { lr1_.build(g, Items{*this}); }

bool Lr1Build::adopted_closures_hold() {
    return cache_.adopted_are_worklist_closures(g.cores.size() << shift_,
                                               [&](bool augmented) { return rule(augmented, true); });
}

}  // namespace orvalt::lalr
