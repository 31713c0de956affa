// LALR items and their closures: the LR(0) closures and GOTO through their cache, the texts
// and hashes of LALR items, and the LALR closure, whose passes decide the lookahead orders.
#include <algorithm>
#include <bit>
#include <cstring>

#include "orvalt/parser/lalr/lalr.hpp"

namespace orvalt::lalr {

// ---------------------------------------------------------------- LR(0) closures and GOTO

// What the LR(0) closure adds for a core: the first core of each production of the
// non-terminal after its dot.
auto LalrBuild::lr0_rule(bool augmented) const {
    const auto& by_head = augmented ? g.by_head_ag : g.by_head_g;
    return [this, &by_head](int c, auto&& add) {
        int b = g.expands[size_t(c)];
        if (b >= 0)
            for (int p : by_head[size_t(b)]) {
                int fc = g.productions[size_t(p)].first_core;
                add(fc, [this, fc] { return g.cores[size_t(fc)].hash; });
            }
    };
}

// The LR(0) closure of `given` (cores) under g or the augmented grammar.
int LalrBuild::lr0_closure(const ShadowSet& given, bool augmented) {
    return lr0_cache_.worklist(given, augmented, lr0_rule(augmented));
}

// GOTO over the cores of `order` on x, added in that order.
ShadowSet LalrBuild::goto_set(const std::vector<int>& order, int x) {
    ShadowSet j;
    for (int c : order)
        if (g.next_symbol(c) == x)
            lr0_cache_.entries[size_t(advanced_closure(c))].closure.each(
                [&](int32_t k) { j.add(k, g.cores[size_t(k)].hash, Distinct{}); });
    return j;
}

// The closure of the one-item set of `core` advanced over its next symbol (GOTO's part).
int LalrBuild::advanced_closure(int core) {
    int& e = advanced_[size_t(core)];
    if (e < 0) {
        ShadowSet one;
        one.add(core + 1, g.cores[size_t(core + 1)].hash, Distinct{});
        e = lr0_closure(one, false);
    }
    return e;
}

// ---------------------------------------------------------------- LALR items

// An instance's text: its core's, a space, then its lookaheads as `str(set)` spells them
// (`la_text`, when given, is that last part). Spelled in one buffer, valid until the next.
std::string_view LalrBuild::spell(const Instance& i, std::string_view la_text) {
    const std::string& core = g.cores[size_t(i.core)].text;
    size_t room = core.size() + 1 + g.lookahead_text_bound;
    if (spelling_.size() < room) spelling_.resize(room);
    char* w = spelling_.data();
    std::memcpy(w, core.data(), core.size());
    w[core.size()] = ' ';
    if (!la_text.empty()) {
        std::memcpy(w + core.size() + 1, la_text.data(), la_text.size());
        return {w, core.size() + 1 + la_text.size()};
    }
    return {w, size_t(g.write_lookahead_text(w + core.size() + 1, i.la.table) - w)};
}

// Items with one core and one lookahead order have one text, and it gets one number. The
// text is spelled and hashed (its hash is the item's), and a digest of it finds an earlier
// equal text, confirmed on the spelling; a text whose digest another took first goes to the
// exact map. `la_text`, when given, is the text of the lookaheads (spelled here otherwise).
int32_t LalrBuild::instance_hash(int index, std::string_view la_text) {
    Instance& i = instances_[size_t(index)];
    std::string_view text = spell(i, la_text);
    frame::Digest d = frame::sha256(text);
    int32_t hash = int32_t(frame::host_hash(frame::fold_digest(d.data())));
    uint64_t key;
    std::memcpy(&key, d.data() + 8, sizeof key);
    bool fresh;
    HashMemo* slot = &hashes_.at(key & kDigestMask, fresh);
    if (!fresh) {
        if (texts_[size_t(slot->id)] == text) {
            i.text_id = equal_spelled(slot->id, index);
            return slot->hash;
        }
        auto [at, unseen] = collided_.try_emplace(std::string(text));
        if (!unseen) {
            i.text_id = equal_spelled(at->second.id, index);
            return at->second.hash;
        }
        slot = &at->second;
    }
    *slot = HashMemo{hash, keep_text(text, index)};
    i.text_id = slot->id;
    return hash;
}

// A text kept under a new number, first spelled by instance `index`.
int LalrBuild::keep_text(std::string_view text, int index) {
    text_owner_.push_back(index);
    return texts_.keep(text);
}

// The number of instance `index`, whose text is that of number `id`. Texts are what the passes
// hash, but sets and frozensets tell members apart by equality: an item that only spells like
// another (a symbol text with a space, an empty one, the dot) is another item to them. So a
// number stands for one text of one core with one set of lookaheads (one text has one order),
// and an item that spells like an unequal one gets a number of its own, with the same text.
int LalrBuild::equal_spelled(int id, int index) {
    const Instance& x = instances_[size_t(index)];
    auto equal = [&](int t) {
        const Instance& y = instances_[size_t(text_owner_[size_t(t)])];
        return y.core == x.core && y.la.bits == x.la.bits;
    };
    if (equal(id)) return id;
    std::vector<int>& others = spelled_alike_[id];
    for (int t : others)
        if (equal(t)) return t;
    others.push_back(keep_text(texts_[size_t(id)], index));
    return others.back();
}

// The instance `map` holds under `key` if its lookahead table is `la`'s very table (and its
// core is `core`, unless that is -1), or -1; `slot` is where a new one is to be remembered.
int LalrBuild::same_table(DigestMap<int>& map, uint64_t key, int core, const Lookaheads& la, int*& slot) {
    const ShadowSet& t = la.table;
    bool fresh;
    int& at = map.at(key & kDigestMask, fresh);  // an instance + 1, or 0
    slot = at == 0 ? &at : nullptr;  // a digest another table took first is not remembered
    if (at == 0) return -1;
    const Instance& y = instances_[size_t(at - 1)];
    // Every slot of a table is set (free ones alike), so equal bytes are equal tables; most
    // tables met here are views of the one found.
    if ((core < 0 || y.core == core) && y.la.table.mask() == t.mask() && y.la.table.size() == t.size() &&
        (y.la.table.table() == t.table() ||
         std::memcmp(y.la.table.table(), t.table(), sizeof(ShadowSet::Slot) * (t.mask() + 1)) == 0))
        return at - 1;
    return -1;
}

// Items are values: an instance with this core and this very table serves again (its text,
// hash and host object are the same).
int LalrBuild::same_layout(int core, const Lookaheads& la, int*& slot) {
    uint64_t key = (la.layout() ^ (uint64_t(core) << 32 | la.table.mask())) * 0xD6E8FEB86659FD93ull;
    return same_table(layouts_, key ^ (key >> 32), core, la, slot);
}

// An instance of `core` with `la` (whose copy has `la`'s very table), taken over. Few tables
// occur (PIC: 1061 among 32.6k instances), so an instance whose table another instance of
// any core has already views that one's table, with its text, instead of keeping its own.
int LalrBuild::intern(int core, Lookaheads&& la) {
    int* slot;
    int known = same_layout(core, la, slot);
    if (known >= 0) return known;
    int index = int(instances_.size());
    Instance& i = instances_.emplace_back();
    i.core = core;
    uint64_t key = (la.layout() ^ la.table.mask()) * 0x94D049BB133111EBull;
    int* table_slot;
    int owner = same_table(table_owners_, key ^ (key >> 32), -1, la, table_slot);
    if (owner >= 0) {
        i.hash = view_table(index, owner);
    } else {
        i.la = std::move(la);
        i.table_of = index;
        if (table_slot) *table_slot = index + 1;
        i.hash = instance_hash(index);
    }
    if (slot) *slot = index + 1;
    return index;
}

// Instance `index` made to view the lookahead table of instance `owner` (which keeps it), its
// lookahead text taken from the owner's; its hash.
int32_t LalrBuild::view_table(int index, int owner) {
    Instance& i = instances_[size_t(index)];
    const Instance& o = instances_[size_t(owner)];
    i.la.view(o.la);
    i.table_of = owner;
    return instance_hash(index, texts_[size_t(o.text_id)].substr(g.cores[size_t(o.core)].text.size() + 1));
}

// An instance of `core` with the lookahead table of instance `owner` (which keeps it).
int LalrBuild::with_table(int core, int owner) {
    int* slot;
    int known = same_layout(core, instances_[size_t(owner)].la, slot);
    if (known >= 0) return known;
    int index = int(instances_.size());
    instances_.emplace_back().core = core;
    instances_[size_t(index)].hash = view_table(index, owner);
    if (slot) *slot = index + 1;
    return index;
}

// An instance of `core` with a copy of `la`; `la` may be taken over.
int LalrBuild::new_instance(int core, Lookaheads&& la) {
    if (la.copies_alike()) return intern(core, std::move(la));
    return new_instance(core, static_cast<const Lookaheads&>(la));
}

int LalrBuild::new_instance(int core, const Lookaheads& la) {
    if (la.copies_alike()) {
        int* slot;
        int known = same_layout(core, la, slot);
        if (known >= 0) return known;
    }
    Lookaheads copy;
    copy.copy_from(la);
    return intern(core, std::move(copy));
}

// The number of what a visited instance's lookaheads add to a holder (see Adds).
int LalrBuild::adds_of(int i) {
    const Instance& x = instances_[size_t(i)];
    if (adds_of_text_.size() <= size_t(x.text_id)) adds_of_text_.resize(texts_.size(), -1);
    int& known = adds_of_text_[size_t(x.text_id)];
    if (known >= 0) return known;
    std::vector<int64_t> order;
    BitSet members;
    x.la.table.each([&](int32_t a) {
        for (int s : g.firsts[size_t(g.first_index(x.core + 1, a))])
            if (members.insert(g.symbols[size_t(s)].bit)) order.push_back(s);
    });
    bool fresh;
    int& id = adds_ids_.at(order, fresh);
    if (fresh) {
        id = int(adds_.size());
        adds_.push_back(Adds{std::vector<int>(order.begin(), order.end()), members});
    }
    return known = id;
}

// ---------------------------------------------------------------- the LALR closure

// The LALR closure of `given` (instances) under g, through the cache. Whole passes over a
// snapshot, merging every core's lookaheads into one item; a grown item replaces its holder.
int LalrBuild::lalr_closure(const ShadowSet& given) {
    // Frozensets of items are equal when they hold the same item texts.
    std::vector<int64_t> key;
    given.each([&](int32_t i) { key.push_back(instances_[size_t(i)].text_id); });
    std::sort(key.begin(), key.end());
    bool fresh;
    int index = lalr_cache_.find_or_add(key, fresh);
    if (!fresh) return index;
    CacheEntry& e = lalr_cache_.entries[size_t(index)];
    e.given = given;
    close_lalr(e.given, e.closure);
    return index;
}

// The LALR closure of `given` computed into `closure`, past the cache.
void LalrBuild::close_lalr(const ShadowSet& given, ShadowSet& closure) {
    auto eq = same_item();
    closure.copy_from(given);
    // core -> the instance holding it (-1: none), reset when the closure is done
    for (int c : held_cores_) holder_of_[size_t(c)] = -1;
    held_cores_.clear();
    auto set_holder = [&](int c, int i) {
        if (holder_of_[size_t(c)] < 0) held_cores_.push_back(c);
        holder_of_[size_t(c)] = i;
    };
    given.each([&](int32_t i) { set_holder(instances_[size_t(i)].core, i); });
    std::vector<int> snapshot;
    std::vector<std::pair<int, int>> grows;  // (core, its holder) a visit grows
    // A visit leaves every holder it reaches with the visited item's lookaheads, and holders
    // are only ever replaced by wider ones: an item visited once changes nothing again.
    ++visit_stamp_;
    for (bool changed = true; changed;) {
        changed = false;
        snapshot.clear();
        if (closure.copies_as_is()) {
            // The copy would have this very table: read it in place.
            closure.each([&](int32_t i) { snapshot.push_back(i); });
        } else {
            ShadowSet copy;
            copy.copy_from(closure);
            copy.each([&](int32_t i) { snapshot.push_back(i); });
        }
        for (int i : snapshot) {
            int core = instances_[size_t(i)].core;
            int b = g.expands[size_t(core)];
            if (b < 0) continue;
            if (visited_at_.size() < instances_.size()) visited_at_.resize(instances_.size(), 0);
            if (visited_at_[size_t(i)] == visit_stamp_) continue;
            visited_at_[size_t(i)] = visit_stamp_;
            const std::vector<int>& prods = g.by_head_g[size_t(b)];
            // What the visit adds, as members (to test holders) and in order (to grow them as
            // the passes do). A visit whose holders have all members already changes nothing.
            int adds = adds_of(i);
            const BitSet& need = adds_[size_t(adds)].members;
            // A holder grown by one sequence grows alike wherever it happens: the instance
            // made the first time serves again.
            auto growth_key = [&](int grower) {
                uint64_t digest = (uint64_t(uint32_t(grower)) << 32 | uint64_t(uint32_t(adds))) * 0xBF58476D1CE4E5B9ull;
                return (digest ^ (digest >> 29)) & kDigestMask;
            };
            // The holders this visit reads, asked for all at once; then the memo entries of
            // those it grows (each production has a core of its own: growing one holder
            // leaves the others as they were).
            for (int p : prods) {
                int holder = holder_of_[size_t(g.productions[size_t(p)].first_core)];
                if (holder >= 0) __builtin_prefetch(&instances_[size_t(holder)].la.bits);
            }
            grows.clear();
            for (int p : prods) {
                int fc = g.productions[size_t(p)].first_core;
                int holder = holder_of_[size_t(fc)];
                if (holder >= 0 && need.within(instances_[size_t(holder)].la.bits, g.words)) continue;
                grows.emplace_back(fc, holder);
                grown_.prefetch(growth_key(holder >= 0 ? holder : ~fc));
            }
            for (auto [fc, holder] : grows) {
                int grower = holder >= 0 ? holder : ~fc;
                bool unseen;
                Growth& known = grown_.at(growth_key(grower), unseen);
                if (!unseen && known.grower == grower && known.adds == adds) {
                    int made = known.made;
                    changed = true;
                    if (holder >= 0) closure.discard(holder, instances_[size_t(holder)].hash, eq);
                    closure.add(made, instances_[size_t(made)].hash, eq);
                    set_holder(fc, made);
                    continue;
                }
                int table = holder >= 0 ? instances_[size_t(holder)].table_of : -1;
                uint64_t table_key = (uint64_t(uint32_t(table)) << 32 | uint64_t(uint32_t(adds))) * 0x9E3779B97F4A7C15ull;
                bool table_unseen;
                TableGrowth& by_table = table_grown_.at((table_key ^ (table_key >> 31)) & kDigestMask, table_unseen);
                int made;
                if (!table_unseen && by_table.table == table && by_table.adds == adds) {
                    made = with_table(fc, by_table.grown);
                } else {
                    Lookaheads grown;
                    if (holder >= 0)
                        grown.copy_from(instances_[size_t(holder)].la);
                    else
                        grown.layout();  // kept up to date from the empty table on
                    bool added = false;
                    for (int s : adds_[size_t(adds)].order) added |= g.add_lookahead(grown, s);
                    if (added) changed = true;
                    if (holder >= 0 && !added) continue;
                    made = new_instance(fc, std::move(grown));
                    if (table_unseen) by_table = TableGrowth{table, adds, instances_[size_t(made)].table_of};
                }
                changed = true;
                if (unseen) known = Growth{grower, adds, made};
                if (holder >= 0) closure.discard(holder, instances_[size_t(holder)].hash, eq);
                closure.add(made, instances_[size_t(made)].hash, eq);
                set_holder(fc, made);
            }
        }
    }
}

// ---------------------------------------------------------------- entries read back

namespace {

// Lookahead sets as plain words of terminal places (Symbol::bit), `words` each, end to end in
// one pool, found by a key. A pointer given out is valid until the next set is made.
class WordSets {
public:
    explicit WordSets(size_t words) : words_(words) {}
    uint64_t* at(uint64_t key, bool& fresh) {
        int& place = places_.at(key, fresh);
        if (fresh) {
            place = int(pool_.size());
            pool_.resize(pool_.size() + words_);
        }
        return pool_.data() + place;
    }

private:
    size_t words_;
    DigestMap<int> places_;
    std::vector<uint64_t> pool_;
};

}  // namespace

bool LalrBuild::adopted_closures_hold() {
    if (!lr0_cache_.adopted_are_worklist_closures(g.cores.size(), [&](bool augmented) { return lr0_rule(augmented); }))
        return false;
    // The LALR entries by the lookaheads per core, as plain words: a closure's lookaheads are
    // unions of FIRST sets.
    size_t n = g.cores.size(), words = (g.symbol_of_bit.size() + 63) / 64;
    // By instance read back (entries share them): its place in instance_words, or -1.
    std::vector<int64_t> instance_at(instances_.size(), -1);
    std::vector<uint64_t> instance_words;
    auto words_of = [&](int i) {
        if (size_t(i) >= instance_at.size()) instance_at.resize(instances_.size(), -1);
        int64_t& at = instance_at[size_t(i)];
        if (at < 0) {
            at = int64_t(instance_words.size());
            instance_words.resize(instance_words.size() + words);
            uint64_t* w = instance_words.data() + at;
            instances_[size_t(i)].la.table.each([&](int32_t s) {
                int b = g.symbols[size_t(s)].bit;
                w[size_t(b) / 64] |= uint64_t(1) << (b % 64);
            });
        }
        return instance_words.data() + at;
    };
    WordSets firsts(words);  // FIRST(β a) by (the core after the dot's move, a's place)
    auto first_words = [&](int suffix, size_t a) {
        bool fresh;
        uint64_t* w = firsts.at(pair_key(suffix, int(a)), fresh);
        if (fresh)
            for (int s : g.firsts[size_t(g.first_index(suffix, g.symbol_of_bit[a]))]) {
                int b = g.symbols[size_t(s)].bit;
                w[size_t(b) / 64] |= uint64_t(1) << (b % 64);
            }
        return w;
    };
    // What a core's lookaheads add (the union of FIRST(β a) over them), by core and lookaheads:
    // a core meets few distinct sets across the entries.
    DigestMap<int> adds_at;            // digest of (core, lookaheads) -> the place in known_adds + 1
    std::vector<uint64_t> known_adds;  // by place: the core, the lookaheads, what they add
    std::vector<uint64_t> scratch(words);
    auto adds_of = [&](int c, const uint64_t* la) -> const uint64_t* {
        uint64_t d = uint64_t(c) * 0x9E3779B97F4A7C15ull;
        for (size_t w = 0; w < words; ++w) d = (d ^ la[w]) * 0xBF58476D1CE4E5B9ull, d ^= d >> 31;
        bool fresh;
        int& at = adds_at.at(d & kDigestMask, fresh);
        if (!fresh) {
            const uint64_t* k = known_adds.data() + size_t(at - 1);
            if (k[0] == uint64_t(c) && std::equal(la, la + words, k + 1)) return k + 1 + words;
        }
        std::fill(scratch.begin(), scratch.end(), 0);
        for (size_t w = 0; w < words; ++w)
            for (uint64_t live = la[w]; live; live &= live - 1) {
                const uint64_t* f = first_words(c + 1, w * 64 + size_t(std::countr_zero(live)));
                for (size_t v = 0; v < words; ++v) scratch[v] |= f[v];
            }
        if (!fresh) return scratch.data();  // a digest another key took first is not remembered
        at = int(known_adds.size()) + 1;
        known_adds.push_back(uint64_t(c));
        known_adds.insert(known_adds.end(), la, la + words);
        known_adds.insert(known_adds.end(), scratch.begin(), scratch.end());
        return known_adds.data() + size_t(at - 1) + 1 + words;
    };
    // Per entry: the cores reached, each with the lookaheads the rule gives it so far.
    std::vector<uint32_t> reached_at(n, 0), matched_at(n, 0);  // core -> the last entry that reached, matched it
    std::vector<int> given_of(n, -1);                          // core -> the given instance of that core
    std::vector<size_t> reach_at(n);                           // core -> its lookaheads' place in reach
    std::vector<uint64_t> reach;
    std::vector<char> queued(n, 0);
    std::vector<int> queue;
    uint32_t stamp = 0;
    size_t reached = 0;
    auto reach_core = [&](int c) {
        reached_at[size_t(c)] = stamp;
        ++reached;
        reach_at[size_t(c)] = reach.size();
        reach.resize(reach.size() + words);
        return reach.data() + reach_at[size_t(c)];
    };
    auto enqueue = [&](int c) {
        if (!queued[size_t(c)]) queue.push_back(c);
        queued[size_t(c)] = 1;
    };
    for (const CacheEntry& e : lalr_cache_.entries) {
        if (!e.adopted) continue;
        ++stamp;
        reach.clear();
        reached = 0;
        queue.clear();
        bool shared = false;  // given items that share a core
        e.given.each([&](int32_t i) {
            int c = instances_[size_t(i)].core;
            shared = shared || reached_at[size_t(c)] == stamp;
            uint64_t* to = reach_core(c);
            const uint64_t* from = words_of(i);
            std::copy(from, from + words, to);
            given_of[size_t(c)] = i;
            enqueue(c);
        });
        if (shared) {
            // Which of them holds the core, and which item a grown one may equal, is the
            // passes' history: compared on a closure computed anew.
            for (int c : queue) queued[size_t(c)] = 0;
            auto close = [&](const CacheEntry& x, ShadowSet& out) { close_lalr(x.given, out); };
            if (!ClosureCache::holds_closure(e, close, [&](int i) { return int64_t(instances_[size_t(i)].text_id); }))
                return false;
            continue;
        }
        // The least lookaheads per core that the rule gives (the fixed point of the passes),
        // the cores taken in the order reached: each waits for more of what reaches it.
        for (size_t next = 0; next < queue.size(); ++next) {
            int c = queue[next];
            queued[size_t(c)] = 0;
            int b = g.expands[size_t(c)];
            if (b < 0) continue;
            const uint64_t* adds = adds_of(c, reach.data() + reach_at[size_t(c)]);
            for (int p : g.by_head_g[size_t(b)]) {
                int fc = g.productions[size_t(p)].first_core;
                bool grew = reached_at[size_t(fc)] != stamp;
                uint64_t* to = grew ? reach_core(fc) : reach.data() + reach_at[size_t(fc)];
                if (grew) given_of[size_t(fc)] = -1;
                for (size_t v = 0; v < words; ++v) {
                    grew = grew || (adds[v] & ~to[v]);
                    to[v] |= adds[v];
                }
                if (grew) enqueue(fc);
            }
        }
        // One item per core reached, with those lookaheads; a given item that did not grow is
        // kept as itself. A grown item's lookahead order is not compared: the passes read the
        // item as it lies, and so do the steps here.
        if (e.closure.size() != reached) return false;
        bool same = true;
        e.closure.each([&](int32_t i) {
            const Instance& x = instances_[size_t(i)];
            size_t c = size_t(x.core);
            if (!same || reached_at[c] != stamp || matched_at[c] == stamp) {
                same = false;
                return;
            }
            matched_at[c] = stamp;
            const uint64_t* w = words_of(i);
            same = std::equal(w, w + words, reach.begin() + std::ptrdiff_t(reach_at[c]));
            int kept = given_of[c];
            if (same && kept >= 0 && instances_[size_t(kept)].la.bits == x.la.bits)
                same = instances_[size_t(kept)].text_id == x.text_id;
        });
        if (!same) return false;
    }
    return true;
}

}  // namespace orvalt::lalr
