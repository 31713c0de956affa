// Sets of items: the closure caches as the engine keeps them, and the canonical collection
// (the sets-of-items construction) shared by the LR(0) automaton of LALR(1) and by LR(1).
#pragma once
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "orvalt/parser/lalr/encoded.hpp"

namespace orvalt::lalr {

// A closure as a cache holds it: the set it was asked for and the set built (items are
// cores, LR(1) item numbers or LALR instances, by cache).
struct CacheEntry {
    bool augmented = false;  // under the augmented grammar's identity
    bool adopted = false;    // read back from the host cache, which holds it already
    ShadowSet given;
    ShadowSet closure;
};

// One closure cache: entries in the order first computed, found by a key that is equal
// exactly when the host's frozensets of the given items are.
class ClosureCache {
public:
    std::deque<CacheEntry> entries;

    // The entry under `key`; `fresh` when it was made now (empty, to be filled).
    int find_or_add(std::span<const int64_t> key, bool& fresh) {
        int& at = keys_.at(key, fresh);
        if (fresh) {
            at = int(entries.size());
            entries.emplace_back();
        }
        return at;
    }

    // An entry the host cache holds already; false if its key is here (never, with keys
    // that are equal exactly when the host's are).
    bool adopt(std::span<const int64_t> key, CacheEntry&& e) {
        bool fresh;
        int at = find_or_add(key, fresh);
        if (fresh) entries[size_t(at)] = std::move(e);
        return fresh;
    }

    // The closure by a worklist with a stack, as the step-by-step construction does it, for
    // items that are their own keys, through the cache. `fresh(item, add)` calls add(new item,
    // hash) for each item the rule adds for `item`, hash() giving the new item's hash.
    template <typename Fresh>
    int worklist(const ShadowSet& given, bool augmented, Fresh&& fresh) {
        std::vector<int64_t> key{augmented};
        given.each([&](int32_t i) { key.push_back(i); });
        std::sort(key.begin() + 1, key.end());
        bool is_new;
        int at = find_or_add(key, is_new);
        if (!is_new) return at;
        CacheEntry& e = entries[size_t(at)];
        e.augmented = augmented;
        e.given = given;
        close(given, e.closure, fresh);
        return at;
    }

    // The same closure computed into `closure`, past the cache.
    template <typename Fresh>
    static void close(const ShadowSet& given, ShadowSet& closure, Fresh&& fresh) {
        closure.copy_from(given);
        std::vector<int> stack;
        given.each([&](int32_t i) { stack.push_back(i); });
        while (!stack.empty()) {
            int i = stack.back();
            stack.pop_back();
            fresh(i, [&](int item, auto&& hash) {
                if (closure.add(item, hash(), Distinct{})) stack.push_back(item);
            });
        }
    }

    // Whether every entry read back from the host holds exactly the worklist closure of what
    // it was asked for. A caller who changes a closure it was handed changes the cache, and
    // the step-by-step passes then read the edited set (or fail on it); the steps here assume
    // true closures, so a build over an edited cache declines. Tested on marks, not built
    // anew: every given item is a member, every item the rule adds for a member is one, and
    // every member is reached so from the given items. `rule(augmented)` is the `fresh` of
    // worklist(); items are below `space`.
    template <typename Rule>
    bool adopted_are_worklist_closures(size_t space, Rule&& rule) {
        std::vector<uint32_t> mark(space, 0);  // 2n: a member of the n-th entry checked; 2n + 1: reached
        std::vector<int> stack;
        uint32_t n = 0;
        for (const CacheEntry& e : entries) {
            if (!e.adopted) continue;
            uint32_t member = 2 * ++n, reached = member + 1;
            e.closure.each([&](int32_t i) { mark[size_t(i)] = member; });
            size_t count = 0;
            bool closed = true;
            auto reach = [&](int i) {
                uint32_t& m = mark[size_t(i)];
                if (m == reached) return;
                if (m != member) {
                    closed = false;
                    return;
                }
                m = reached;
                ++count;
                stack.push_back(i);
            };
            e.given.each([&](int32_t i) { reach(i); });
            auto fresh = rule(e.augmented);
            while (closed && !stack.empty()) {
                int i = stack.back();
                stack.pop_back();
                fresh(i, [&](int item, auto&&) { reach(item); });  // no hash asked
            }
            stack.clear();
            if (!closed || count != e.closure.size()) return false;
        }
        return true;
    }

    // Whether entry `e` holds exactly the closure of what it was asked for, computed anew past
    // the cache by `close(e, out)`; `id(item)` is what makes two items one to the host.
    template <typename Close, typename Id>
    static bool holds_closure(const CacheEntry& e, Close&& close, Id&& id) {
        ShadowSet fresh;
        close(e, fresh);
        if (fresh.size() != e.closure.size()) return false;
        std::vector<int64_t> have, want;
        e.closure.each([&](int32_t i) { have.push_back(id(i)); });
        fresh.each([&](int32_t i) { want.push_back(id(i)); });
        std::sort(have.begin(), have.end());
        std::sort(want.begin(), want.end());
        return have == want;
    }

private:
    KeyMap keys_;
};

struct State {
    ShadowSet items;         // `_items`
    std::vector<int> order;  // the items in iteration order
    int32_t hash = 0;
    std::string id;          // `_id`, the text `hash` is of
};

// The canonical collection: states numbered on discovery, successors in the order of g's
// `_symbols`, the last pushed expanded first; GOTO as the union of the closures of the
// advanced items; every move kept as a transition.
class Automaton {
public:
    std::vector<State> states;     // by index
    ShadowSet set;                 // the collection (state indices), as the host set holds it
    std::vector<int> order;        // the collection in iteration order

    // The state that s moves to over x, or -1. A state's moves lie together, by symbol.
    int target(int s, int x) const {
        if (size_t(s) >= moves_at_.size()) return -1;
        auto [from, to] = moves_at_[size_t(s)];
        auto at = std::lower_bound(moves_.begin() + from, moves_.begin() + to, x,
                                   [](const Move& m, int symbol) { return m.symbol < symbol; });
        return at != moves_.begin() + to && at->symbol == x ? at->target : -1;
    }

    // `items` tells what the collection reads of its kind of item: space(), core(i),
    // hash(i), text(out, i), cache(), advanced(i) (the cache entry of GOTO's part for i) and
    // start() (the entry of the start closure).
    template <typename Items>
    void build(const EncodedGrammar& g, Items&& items);

private:
    template <typename Items>
    int add_state(Items& items, const ShadowSet& set, bool stamped);

    struct Move {
        int symbol, target;
    };
    std::vector<Move> moves_;                        // every transition, each state's together
    std::vector<std::pair<size_t, size_t>> moves_at_;  // state -> its range of moves_
    size_t nsym_ = 0;
    KeyMap ids_;              // an order-free digest of the members -> the first such state
    std::vector<int> next_;   // state -> the next state with the same digest, or -1
    std::vector<uint32_t> in_j_;  // item -> the GOTO set it was last added to
    uint32_t stamp_ = 0;
    Spellings spellings_;     // the states' texts (`_id`)
};

// A state for `set`, or ~index of the equal one already there. With `stamped`, the members
// of `set` are the items with in_j_[item] == stamp_.
template <typename Items>
int Automaton::add_state(Items& items, const ShadowSet& set, bool stamped) {
    // Equal item sets by a digest that does not depend on the order of the items.
    uint64_t mixed = 0, summed = 0;
    set.each([&](int32_t i) {
        uint64_t z = (uint64_t(i) + 1) * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        mixed ^= z ^ (z >> 31);
        summed += z * 0xD6E8FEB86659FD93ull + (z >> 17);
    });
    std::vector<int64_t> key{int64_t(set.size()), int64_t(mixed & kDigestMask), int64_t(summed & kDigestMask)};
    int index = int(states.size());
    bool fresh;
    int& first = ids_.at(key, fresh);
    if (fresh) {
        first = index;
    } else {
        // The same members, confirmed (a digest is no proof).
        for (int at = first;; at = next_[size_t(at)]) {
            bool same = true;
            if (stamped)  // as many members, each one of the set's
                states[size_t(at)].items.each([&](int32_t k) { same = same && in_j_[size_t(k)] == stamp_; });
            else
                set.each([&](int32_t k) { same = same && states[size_t(at)].items.contains(k, items.hash(k), Distinct{}); });
            if (same) return ~at;
            if (next_[size_t(at)] < 0) {
                next_[size_t(at)] = index;
                break;
            }
        }
    }
    next_.push_back(-1);
    State s;
    s.items.copy_from(set);
    s.items.each([&](int32_t i) { s.order.push_back(i); });
    std::vector<std::string> texts;
    std::string text;
    for (int i : s.order) {
        items.text(text, i);
        texts.push_back(text);
    }
    s.id = EncodedGrammar::state_id(texts);
    spellings_.require_new(s.id);
    s.hash = text_hash(s.id);
    states.push_back(std::move(s));
    this->set.add(index, states.back().hash, Distinct{});
    return index;
}

template <typename Items>
void Automaton::build(const EncodedGrammar& g, Items&& items) {
    nsym_ = g.symbols.size();
    in_j_.assign(items.space(), 0);
    int i0 = add_state(items, items.cache().entries[size_t(items.start())].closure, false);
    std::vector<int> stack{i0};
    std::vector<std::vector<int>> moving(nsym_);  // symbol -> the items moving over it, in order
    std::vector<int> touched;                     // the symbols with items moving over them
    while (!stack.empty()) {
        look_for_interrupt(Look::Collection);
        int i = stack.back();
        stack.pop_back();
        touched.clear();
        for (int item : states[size_t(i)].order) {
            int x = g.next_symbol(items.core(item));
            if (x < 0) continue;
            if (moving[size_t(x)].empty()) touched.push_back(x);
            moving[size_t(x)].push_back(item);
        }
        // The symbols moved over, in the order of g's symbols (not a pass over all of them).
        std::sort(touched.begin(), touched.end());
        size_t from = moves_.size();
        for (int sx : touched) {
            size_t x = size_t(sx);
            if (x + 1 >= nsym_ || sx == g.end) {
                moving[x].clear();
                continue;
            }
            ShadowSet j;
            ++stamp_;  // adding a member again changes nothing: each is added once
            for (int item : moving[x])
                items.cache().entries[size_t(items.advanced(item))].closure.each([&](int32_t k) {
                    if (in_j_[size_t(k)] == stamp_) return;
                    in_j_[size_t(k)] = stamp_;
                    j.add(k, items.hash(k), Distinct{});
                });
            moving[x].clear();
            int t = add_state(items, j, true);
            if (t >= 0) stack.push_back(t);
            else t = ~t;
            moves_.push_back(Move{int(x), t});
        }
        if (moves_at_.size() <= size_t(i)) moves_at_.resize(size_t(i) + 1);
        moves_at_[size_t(i)] = {from, moves_.size()};
    }
    set.each([&](int32_t s) { order.push_back(s); });
}

}  // namespace orvalt::lalr
