// LALR lookaheads: the LR(0) automaton, its kernels and propagation edges, the seed and the
// fixed point of the two passes, and the LALR states. The propagation scheme is the dragon
// book's efficient LALR construction, here with LALR closures of whole kernels (with their
// current lookaheads) instead of dummy-lookahead LR(1) closures, repeated to a fixed point.
#include "orvalt/parser/lalr/lalr.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace orvalt::lalr {

// What the collection reads of LR(0) items (cores).
struct LalrBuild::Cores {
    LalrBuild& b;
    size_t space() const { return b.g.cores.size(); }
    int core(int i) const { return i; }
    int32_t hash(int i) const { return b.g.cores[size_t(i)].hash; }
    void text(std::string& out, int i) const { out.assign(b.g.cores[size_t(i)].text); }
    ClosureCache& cache() { return b.lr0_cache_; }
    int advanced(int i) { return b.advanced_closure(i); }
    int start() {
        ShadowSet one;
        one.add(b.g.start_core, b.g.cores[size_t(b.g.start_core)].hash, Distinct{});
        return b.lr0_closure(one, true);
    }
};

void LalrBuild::lr0_automaton() {
    advanced_.assign(g.cores.size(), -1);
    lr0_.build(g, Cores{*this});
}



// The kernels of the states and the propagation edges: for every item of a kernel's LR(0)
// closure with a symbol after its dot, the move to the target state.
void LalrBuild::kernels_and_edges() {
    size_t n = lr0_.states.size();
    kernel_order_.assign(n, {});
    kernel_entry_.assign(n, -1);
    edges_.assign(n, {});
    std::vector<ShadowSet> kernels(n);
    // The edges are keyed by kernel states, which compare by their texts as well.
    Spellings spellings;
    std::vector<std::string_view> texts;
    std::string joined;
    for (int s : lr0_.order) {
        ShadowSet kernel;
        texts.clear();
        for (int c : lr0_.states[size_t(s)].order)
            if (g.kernel_core(c)) {
                kernel.add(c, g.cores[size_t(c)].hash, Distinct{});
                texts.push_back(g.cores[size_t(c)].text);
            }
        std::sort(texts.begin(), texts.end());
        joined.clear();
        for (std::string_view t : texts) joined.append(t).push_back('-');
        spellings.require_new(joined);
        kernel.each([&](int32_t c) { kernel_order_[size_t(s)].push_back(c); });
        kernels[size_t(s)] = std::move(kernel);
    }
    for (int s : lr0_.order) {
        ShadowSet k_items;  // the kernel state's own copy
        k_items.copy_from(kernels[size_t(s)]);
        int e = lr0_closure(k_items, false);
        kernel_entry_[size_t(s)] = e;
        lr0_cache_.entries[size_t(e)].closure.each([&](int32_t c) {
            int x = g.next_symbol(c);
            if (x >= 0) edges_[size_t(s)].push_back(Edge{c, x, lr0_.target(s, x)});
        });
    }
    target_closed_.assign(n, false);
}

// A state's kernel with the lookaheads `la_of(core)`, closed through the cache; then each item
// of the LALR state made of that closure (a copy, iterated) with the lookahead entry of its
// core (made empty if missing).
template <typename InstanceOf, typename Merge>
void LalrBuild::close_kernel(int s, InstanceOf&& instance_of, Merge&& merge) {
    auto eq = same_item();
    ShadowSet kernel;
    for (int c : kernel_order_[size_t(s)]) {
        int i = instance_of(c);
        kernel.add(i, instances_[size_t(i)].hash, eq);
    }
    // The state's copy of the closure, read in place when it would have the very same table.
    const ShadowSet& closure = lalr_cache_.entries[size_t(lalr_closure(kernel))].closure;
    ShadowSet copy;
    if (!closure.copies_as_is()) copy.copy_from(closure);
    (closure.copies_as_is() ? closure : copy).each([&](int32_t i) {
        const Instance& x = instances_[size_t(i)];
        PSlot& slot = p_slot(s, x.core);
        if (slot.core < 0) {
            slot = PSlot{x.core, int32_t(p_.size())};
            p_.emplace_back();
            p_keys_.emplace_back(s, x.core);
            p_made_.push_back({-1, 0});
        }
        merge(x, p_[size_t(slot.at)]);
    });
}

// The LALR item of an item of state s with its propagated lookaheads: made anew only when
// they changed since one was made (an item is a value: the same core and table serve again).
int LalrBuild::p_instance(int s, int core) {
    int at = p_index(s, core);
    Lookaheads& la = p_[size_t(at)];
    auto& [made, version] = p_made_[size_t(at)];
    if (made < 0 || version != la.version) {
        made = new_instance(core, static_cast<const Lookaheads&>(la));
        version = la.version;
    }
    return made;
}

// The seed: every state's kernel with empty lookaheads ({E} for the augmented start item),
// closed; P(S, i) a copy of each closure item's lookaheads.
void LalrBuild::seed() {
    size_t n = lr0_.states.size();
    // Each state's table has room for its closure's items at most half full: an LALR closure
    // holds the cores of the LR(0) closure of the same kernel.
    p_tables_.assign(n, {});
    size_t slots = 0;
    for (int s : lr0_.order) {
        size_t items = lr0_cache_.entries[size_t(kernel_entry_[size_t(s)])].closure.size();
        uint32_t size = std::bit_ceil(uint32_t(2 * items + 2));
        p_tables_[size_t(s)] = PTable{uint32_t(slots), size - 1};
        slots += size;
    }
    p_slots_.assign(slots, PSlot{});
    p_made_.clear();
    dirty_closure_.mark_all(n);
    dirty_edges_.mark_all(n);
    place_.assign(n, 0);
    for (size_t k = 0; k < lr0_.order.size(); ++k) place_[size_t(lr0_.order[k])] = int(k);
    Lookaheads none, end;
    g.add_lookahead(end, g.end);
    for (int s : lr0_.order)
        close_kernel(
            s,
            [&](int c) {
                const Core& core = g.cores[size_t(c)];
                bool start = core.dot == 0 && !g.symbols[size_t(g.productions[size_t(core.production)].head)].nonterminal_of_g;
                return new_instance(c, start ? end : none);
            },
            [&](const Instance& x, Lookaheads& p) { p.copy_from(x.la); });
    for (size_t s = 0; s < n; ++s)
        for (Edge& e : edges_[s]) {
            e.source_p = p_index(int(s), e.core);
            e.target_p = p_index(e.target, e.core + 1);
        }
}

// One closure phase of the fixed point (only states whose kernel lookaheads grew).
bool LalrBuild::close_pass() {
    bool changed = false;
    dirty_closure_.walk([&](size_t place) {
        int s = lr0_.order[place];
        look_for_interrupt(Look::Close);
        close_kernel(
            s, [&](int c) { return p_instance(s, c); },
            [&](const Instance& x, Lookaheads& p) {
                if (x.la.within(p)) return;  // adds nothing
                x.la.table.each([&](int32_t a) {
                    if (g.add_lookahead(p, a)) {
                        changed = true;
                        dirty_edges_.mark(place);
                        if (g.kernel_core(x.core)) dirty_closure_.mark(place);
                    }
                });
            });
    });
    return changed;
}

// One propagation phase: lookaheads flow along every edge of a state whose sets grew.
bool LalrBuild::propagate_pass() {
    bool changed = false;
    std::vector<int> symbols;
    dirty_edges_.walk([&](size_t place) {
        int s = lr0_.order[place];
        look_for_interrupt(Look::Propagate);
        for (size_t k = 0; k < edges_[size_t(s)].size(); ++k) {
            const Edge& edge = edges_[size_t(s)][k];
            const Lookaheads& source = p_[size_t(edge.source_p)];
            if (source.table.size() == 0) continue;
            int n = edge.target;
            if (!target_closed_[size_t(n)]) {
                // The target's closure is asked for with the items of the move as the edge
                // made it: GOTO over the kernel's closure, in that closure's order.
                target_closed_[size_t(n)] = true;
                std::vector<int> order;
                lr0_cache_.entries[size_t(kernel_entry_[size_t(s)])].closure.each([&](int32_t c) { order.push_back(c); });
                ShadowSet j = goto_set(order, edge.symbol);
                ShadowSet t_items;
                t_items.copy_from(j);
                lr0_closure(t_items, false);
            }
            Lookaheads& target = p_[size_t(edge.target_p)];
            if (!collect_ && source.within(target)) continue;  // adds nothing
            // Two entries of P (the cores differ), read in one fixed order.
            symbols.clear();
            source.table.each([&](int32_t a) { symbols.push_back(a); });
            if (collect_) {
                // The set carried along the edge takes every lookahead of the source.
                auto [at, fresh] = finals_at_.try_emplace(int64_t(s) << 32 | int64_t(k), int(finals_.size()));
                if (fresh) finals_.push_back(Final{s, int(k), {}});
                Lookaheads& carried = finals_[size_t(at->second)].la;
                for (int a : symbols) g.add_lookahead(carried, a);
            }
            for (int a : symbols)
                if (g.add_lookahead(target, a)) {
                    changed = true;
                    dirty_edges_.mark(size_t(place_[size_t(n)]));
                    if (g.kernel_core(edge.core + 1)) dirty_closure_.mark(size_t(place_[size_t(n)]));
                }
        }
    });
    return changed;
}

void LalrBuild::release_scratch(bool lookaheads) {
    auto drop = [](auto& x) { x = std::remove_reference_t<decltype(x)>{}; };
    drop(hashes_), drop(texts_), drop(text_owner_), drop(spelled_alike_), drop(layouts_), drop(table_owners_), drop(collided_), drop(holder_of_), drop(held_cores_);
    drop(visited_at_), drop(adds_), drop(adds_ids_), drop(adds_of_text_), drop(grown_), drop(table_grown_), drop(advanced_);
    drop(kernel_order_), drop(kernel_entry_), drop(target_closed_), drop(p_slots_), drop(p_tables_), drop(p_made_);
    drop(dirty_closure_), drop(dirty_edges_), drop(place_);
    if (!lookaheads) drop(p_), drop(p_keys_), drop(finals_), drop(finals_at_), drop(edges_);
#ifdef __GLIBC__
    // Freed blocks amid the heap stay resident, and the host objects come mostly from the
    // interpreter's own arenas, which would not reuse them: hand the pages back now, so the
    // peak holds the host objects beside what the writing still reads, not beside all of it.
    malloc_trim(0);
#endif
}

// The LALR states: every item of every state with a copy of its propagated lookaheads.
void LalrBuild::lalr_states() {
    size_t n = lr0_.states.size();
    result_items_.assign(n, {});
    result_ids_.assign(n, {});
    result_hashes_.assign(n, 0);
    auto eq = same_item();
    Spellings spellings;
    for (int s : lr0_.order) {
        ShadowSet items;
        std::vector<std::string_view> texts;
        for (int c : lr0_.states[size_t(s)].order) {
            int i = p_instance(s, c);
            items.add(i, instances_[size_t(i)].hash, eq);
        }
        result_items_[size_t(s)].copy_from(items);
        result_items_[size_t(s)].each([&](int32_t i) { texts.push_back(texts_[size_t(instances_[size_t(i)].text_id)]); });
        result_ids_[size_t(s)] = g.state_id(texts);
        spellings.require_new(result_ids_[size_t(s)]);
        result_hashes_[size_t(s)] = text_hash(result_ids_[size_t(s)]);
        lalr_states_.add(s, result_hashes_[size_t(s)], Distinct{});
    }
    lalr_states_.each([&](int32_t s) { lalr_order_.push_back(s); });
}

}  // namespace orvalt::lalr
