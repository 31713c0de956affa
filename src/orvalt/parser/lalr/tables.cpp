// The table passes: GOTO and ACTION read off each method's automaton in the order the
// step-by-step pass visits states and items, stopping at the first conflict and keeping
// what it is to be raised with.
#include "orvalt/parser/lalr/lalr.hpp"
#include "orvalt/parser/lalr/lr1.hpp"

namespace orvalt::lalr {

// LALR(1): the LALR states in their set's order, and each state's cores in the order of the
// LR(0) state that the core map keys (a copy of the set filled in the order of the LALR
// state's items); reduces by g's own productions.
void LalrBuild::table_pass() {
    std::vector<int> lookaheads_of(g.cores.size(), -1);  // core -> the current state's instance
    std::vector<int> order, las;
    for (int s : lalr_order_) {
        look_for_interrupt(Look::Table);
        ShadowSet core_set;
        result_items_[size_t(s)].each([&](int32_t i) {
            int c = instances_[size_t(i)].core;
            core_set.add(c, g.cores[size_t(c)].hash, Distinct{});
            lookaheads_of[size_t(c)] = i;
        });
        ShadowSet k_items;
        k_items.copy_from(core_set);
        order.clear();
        k_items.each([&](int32_t c) { order.push_back(c); });
        for (int c : order) {
            int x = g.next_symbol(c);
            if (x >= 0) {
                int t = lr0_.target(s, x);
                tables_.set_goto(s, x, t);
                if (g.terminal(x))
                    if (Entry* e = tables_.action(s, x)) {
                        if (e->act == Act::Shift) continue;
                        Held k = e->act == Act::Reduce ? Held::Production : Held::StartProduction;
                        return tables_.clash(true, s, x, Held::State, t, k, e->target);
                    }
                tables_.set_action(s, x, Act::Shift, t);
                continue;
            }
            bool own_head = g.own_head(c);
            int p = g.cores[size_t(c)].production;
            las.clear();
            instances_[size_t(lookaheads_of[size_t(c)])].la.table.each([&](int32_t a) { las.push_back(a); });
            for (int a : las) {
                Entry* e = tables_.action(s, a);
                if (a == g.end && !own_head) {
                    // The accept entry; one already there clashes with the start production.
                    if (e && e->act == Act::Shift)
                        return tables_.clash(true, s, a, Held::State, e->target, Held::StartProduction, 0);
                    if (e && e->act == Act::Reduce)
                        return tables_.clash(false, s, a, Held::Production, e->target, Held::StartProduction, 0);
                    tables_.set_action(s, a, Act::Accept, -1);
                    continue;
                }
                // Only S' -> S is not g's own, and S' is in no body: its one lookahead is the end
                // symbol. A reduce by it would have no production to hold.
                require(own_head, Why::BodySymbol);
                if (!e) {
                    tables_.set_action(s, a, Act::Reduce, p);
                    continue;
                }
                if (e->act == Act::Shift) return tables_.clash(true, s, a, Held::State, e->target, Held::Production, p);
                if (e->act == Act::Accept)
                    return tables_.clash(false, s, a, Held::StartProduction, 0, Held::Production, p);
                if (e->target != p) return tables_.clash(false, s, a, Held::Production, e->target, Held::Production, p);
            }
        }
    }
}

// Canonical LR(1): the collection's order and each state's items; a reduce entry keeps the
// item whose Production(head, left) it holds, the accepting item included.
void Lr1Build::table_pass() {
    int accepting = -1;  // the accepting item, once met
    for (int s : lr1_.order) {
        look_for_interrupt(Look::Table);
        for (int i : lr1_.states[size_t(s)].order) {
            int core = core_of(i);
            int x = g.next_symbol(core);
            if (x >= 0) {
                int t = lr1_.target(s, x);
                tables_.set_goto(s, x, t);
                if (g.terminal(x))
                    if (Entry* e = tables_.action(s, x)) {
                        if (e->act == Act::Shift) continue;
                        int held = e->act == Act::Reduce ? e->target : accepting;
                        return tables_.clash(true, s, x, Held::State, t, Held::ItemProduction, held);
                    }
                tables_.set_action(s, x, Act::Shift, t);
                continue;
            }
            if (!g.own_head(core)) {
                if (accepting < 0) accepting = i;
                if (Entry* e = tables_.action(s, g.end)) {
                    if (e->act == Act::Shift)
                        return tables_.clash(true, s, g.end, Held::State, e->target, Held::ItemProduction, accepting);
                    if (e->act == Act::Reduce)
                        return tables_.clash(false, s, g.end, Held::ItemProduction, e->target, Held::ItemProduction,
                                             accepting);
                }
                tables_.set_action(s, g.end, Act::Accept, -1);
                continue;
            }
            int a = la_of(i);
            Entry* e = tables_.action(s, a);
            if (!e) {
                tables_.set_action(s, a, Act::Reduce, i);
                continue;
            }
            if (e->act == Act::Shift)
                return tables_.clash(true, s, a, Held::State, e->target, Held::ItemProduction, i);
            if (e->act == Act::Accept)
                return tables_.clash(false, s, a, Held::ItemProduction, accepting, Held::ItemProduction, i);
            if (g.cores[size_t(core_of(e->target))].production != g.cores[size_t(core)].production)
                return tables_.clash(false, s, a, Held::ItemProduction, e->target, Held::ItemProduction, i);
        }
    }
}

}  // namespace orvalt::lalr
