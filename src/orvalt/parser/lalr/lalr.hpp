// The LALR(1) method over one encoded grammar: the LR(0) automaton, the propagation edges,
// the lookahead passes with their LALR closures, the LALR states and the table pass, then
// the host objects that survive. Each step is a member named after what it computes; the
// driver in engine.cpp calls them in order.
#pragma once
#include <bit>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvalt/parser/lalr/encoded.hpp"
#include "orvalt/parser/lalr/engine.hpp"
#include "orvalt/parser/lalr/host.hpp"
#include "orvalt/parser/lalr/items.hpp"
#include "orvalt/parser/lalr/tables.hpp"

namespace orvalt::lalr {

// An LALR item as the construction makes it: a core and a lookahead set of its own.
struct Instance {
    int core = 0;
    int32_t hash = 0;
    int text_id = 0;    // the item text, numbered exactly: one number, one text of one equal item
    int table_of = 0;   // the instance whose lookahead table `la` is (this one's own, or viewed)
    Lookaheads la;
};

// Instances by number, in chunks so that a reference stays valid while more are made.
class Instances {
public:
    Instance& operator[](size_t i) { return chunks_[i >> kShift][i & kMask]; }
    const Instance& operator[](size_t i) const { return chunks_[i >> kShift][i & kMask]; }
    size_t size() const { return size_; }
    Instance& emplace_back() {
        if ((size_ & kMask) == 0) chunks_.emplace_back(new Instance[kMask + 1]);
        return (*this)[size_++];
    }

private:
    static constexpr size_t kShift = 10, kMask = (size_t(1) << kShift) - 1;
    std::vector<std::unique_ptr<Instance[]>> chunks_;
    size_t size_ = 0;
};

// Texts by number, copied end to end into large chunks: no allocation of their own. A text
// is spelled elsewhere first (its spelling's room is bounded by every symbol's name, which
// grows with the grammar), and only the texts kept take room here, each its exact size.
class TextPool {
public:
    std::string_view operator[](size_t id) const { return texts_[id]; }
    size_t size() const { return texts_.size(); }
    // A copy of `text` as the next text; its number.
    int keep(std::string_view text) {
        size_t n = text.size();
        if (size_t(end_ - next_) < n) {
            size_t size = n > kChunk ? n : kChunk;
            chunks_.emplace_back(new char[size]);
            next_ = chunks_.back().get();
            end_ = next_ + size;
        }
        if (n) std::memcpy(next_, text.data(), n);
        texts_.emplace_back(next_, n);
        next_ += n;
        return int(texts_.size() - 1);
    }

private:
    // Below the allocator's threshold for fresh mappings (see SlotArena).
    static constexpr size_t kChunk = size_t(1) << 16;
    std::vector<std::unique_ptr<char[]>> chunks_;
    std::vector<std::string_view> texts_;
    char *next_ = nullptr, *end_ = nullptr;
};

// A propagation edge: the kernel closure's item `core` moves over `symbol` to `target`; once
// the seed has made them, the entries of P it reads and adds to.
struct Edge {
    int core;
    int symbol;
    int target;
    int source_p = -1, target_p = -1;
};

class LalrBuild {
public:
    LalrBuild(EncodedGrammar& g, const Env& env) : g(g), env_(env), host_(g), holder_of_(g.cores.size(), -1) {}

    // ---- the steps, in the driver's order (caches.cpp, lookaheads.cpp, tables.cpp, host.cpp)
    void adopt_caches();       // what `_closures` and `_closures_lalr` hold under g's identities
    void lr0_automaton();      // the canonical LR(0) collection with its transitions
    void kernels_and_edges();  // each state's kernel, and the edges lookaheads flow along
    void seed();               // every kernel closed with its spontaneous lookaheads
    bool close_pass();         // the fixed point's closure phase; whether a set grew
    bool propagate_pass();     // its propagation phase; whether a set grew
    void lalr_states();        // every item of every state with its propagated lookaheads
    void table_pass();         // GOTO and ACTION, stopping at the first conflict
    // Gives back what only the passes used (memos, marks, scratch, item texts; the propagated
    // lookaheads and edges too unless `lookaheads` are to be written), before host objects are
    // made.
    void release_scratch(bool lookaheads);
    // The cache entries, the states, the tables or conflict (raised through `pause.host()`).
    bool write_tables(PyObject*& out, frame::CollectorPause& pause);
    // Without the table pass: the cache entries, then (LALR states, propagated lookaheads,
    // final lookaheads), the last filled only after collect_final_lookaheads(); or, with
    // `states_only`, the set of LALR states alone.
    bool write_states(PyObject*& out, bool states_only);
    void collect_final_lookaheads() { collect_ = true; }

private:
    // ---- closures (lalr_closure.cpp)
    int lr0_closure(const ShadowSet& given, bool augmented);
    auto lr0_rule(bool augmented) const;
    int advanced_closure(int core);
    ShadowSet goto_set(const std::vector<int>& order, int x);
    int lalr_closure(const ShadowSet& given);
    bool adopted_closures_hold();  // whether no caller changed a closure read back
    void close_lalr(const ShadowSet& given, ShadowSet& closure);
    int adds_of(int i);
    int new_instance(int core, Lookaheads&& la);
    int new_instance(int core, const Lookaheads& la);
    int intern(int core, Lookaheads&& la);
    int with_table(int core, int owner);
    int32_t view_table(int index, int owner);
    int same_layout(int core, const Lookaheads& la, int*& slot);
    int same_table(DigestMap<int>& map, uint64_t key, int core, const Lookaheads& la, int*& slot);
    std::string_view spell(const Instance& i, std::string_view la_text = {});
    int32_t instance_hash(int index, std::string_view la_text = {});
    int keep_text(std::string_view text, int index);
    int equal_spelled(int id, int index);
    auto same_item() {
        return [this](int32_t a, int32_t b) {
            const Instance& x = instances_[size_t(a)];
            const Instance& y = instances_[size_t(b)];
            return x.core == y.core && x.la.bits == y.la.bits;
        };
    }
    template <typename InstanceOf, typename Merge>
    void close_kernel(int s, InstanceOf&& instance_of, Merge&& merge);
    int p_instance(int s, int core);
    struct Cores;  // what the collection reads of LR(0) items

    // ---- host objects (host.cpp)
    PyObject* lr0_item(int core);
    PyObject* lalr_item(int instance);
    PyObject* lalr_state(int s);
    PyObject* lr0_state(int s);
    bool store_caches();

    EncodedGrammar& g;
    const Env& env_;
    HostObjects host_;

    // LALR items and their texts
    Instances instances_;
    struct HashMemo {
        int32_t hash = 0;
        int id = 0;  // the text's number
    };
    DigestMap<HashMemo> hashes_;
    DigestMap<int> layouts_;  // a digest of (core, lookahead table) -> an instance with them
    DigestMap<int> table_owners_;  // a digest of a lookahead table -> the instance that keeps it
    // Texts whose digest another text took first, by their spelling.
    std::map<std::string, HashMemo> collided_;
    // text number -> the item text, while the passes compare texts (the objects' texts are
    // spelled anew: by then the objects' own copies take the room)
    TextPool texts_;
    std::vector<int> text_owner_;  // text number -> the instance it was first kept for
    // text number -> the numbers of the unequal items that spell alike (see equal_spelled)
    std::unordered_map<int, std::vector<int>> spelled_alike_;
    std::vector<char> spelling_;  // where an item text is spelled (see spell)
    std::vector<int> holder_of_, held_cores_;  // LALR closure scratch: core -> its instance
    std::vector<uint32_t> visited_at_;         // instance -> the closure that last visited it
    uint32_t visit_stamp_ = 0;
    // What the lookaheads of a visited item add to a holder: FIRST(β a) for each lookahead a
    // in their order, each symbol at its first place; in that order and as members. Items
    // with one text add alike, and many texts add one sequence: each sequence is numbered.
    struct Adds {
        std::vector<int> order;
        BitSet members;
    };
    std::deque<Adds> adds_;
    KeyMap adds_ids_;                 // a sequence -> its number
    std::vector<int> adds_of_text_;   // text number -> its sequence's number, or -1
    // (holder, or ~core without one; the sequence added) -> the instance the LALR closure
    // grew, by a digest of the two; a digest that another pair took first is not remembered.
    struct Growth {
        int grower = 0, adds = 0, made = -1;
    };
    DigestMap<Growth> grown_;
    // (a lookahead table by its instance, or -1 for the empty one; a sequence added) -> the
    // instance whose table the growth gives: a table grows alike under whichever core holds
    // it, so most growths are found here, neither copied nor compared.
    struct TableGrowth {
        int table = 0, adds = 0, grown = -1;
    };
    DigestMap<TableGrowth> table_grown_;

    // the caches and the LR(0) automaton
    ClosureCache lr0_cache_, lalr_cache_;
    std::vector<int> advanced_;  // core -> entry of the closure of {core + 1}, or -1
    Automaton lr0_;
    std::vector<std::vector<int>> kernel_order_;
    std::vector<int> kernel_entry_;  // state -> the LR(0) closure entry of its kernel
    std::vector<std::vector<Edge>> edges_;
    std::vector<bool> target_closed_;

    // the propagated lookaheads P(S, core)
    // Only the items of each state's closure have an entry, found by core in a small table of
    // the state's own, sized by its LR(0) closure: a state's lookups stay within a few cache
    // lines, where one map over every state sent each lookup to memory.
    std::vector<Lookaheads> p_;
    struct PSlot {
        int32_t core = -1;  // -1: free
        int32_t at = 0;     // the entry in p_
    };
    struct PTable {
        uint32_t first = 0, mask = 0;  // its slots in p_slots_
    };
    std::vector<PSlot> p_slots_;
    std::vector<PTable> p_tables_;  // state -> its table
    // The slot of `core` in state s's table: its entry, or the free slot where it goes.
    PSlot& p_slot(int s, int core) {
        const PTable& t = p_tables_[size_t(s)];
        uint32_t i = uint32_t(uint64_t(uint32_t(core)) * 0x9E3779B97F4A7C15ull >> 40);
        for (uint32_t tries = 0; tries <= t.mask; ++tries, ++i) {
            PSlot& slot = p_slots_[t.first + (i & t.mask)];
            if (slot.core == core || slot.core < 0) return slot;
        }
        throw std::logic_error("more items in a state's closure than in its LR(0) closure");
    }
    int p_index(int s, int core) {
        const PSlot& slot = p_slot(s, core);
        if (slot.core < 0) throw std::out_of_range("no propagated lookaheads for an item of the state");
        return slot.at;
    }
    std::vector<std::pair<int, int>> p_keys_;           // p_ -> (state, core)
    std::vector<std::pair<int, uint32_t>> p_made_;      // p_ -> an instance of it, at a version
    // The lookaheads carried along each edge, in the order first carried (when collected).
    struct Final {
        int state, edge;
        Lookaheads la;
    };
    bool collect_ = false;
    std::vector<Final> finals_;
    std::unordered_map<int64_t, int> finals_at_;  // state << 32 | edge -> finals_
    // The states a pass is to work on, marked at their places in the collection's order.
    // Lookaheads may flow one state further a pass, so on a long chain of states the passes
    // are many and few states are marked in each: a pass visits only the marked places, in
    // order, and reaches in the same pass a place marked ahead of the one it is at.
    class Marks {
    public:
        void mark_all(size_t n) {
            bits_.assign((n + 63) / 64, ~uint64_t(0));
            if (n % 64) bits_.back() = (uint64_t(1) << (n % 64)) - 1;
        }
        void mark(size_t at) { bits_[at >> 6] |= uint64_t(1) << (at & 63); }
        // fn(place) for each marked place in order, its mark taken off first.
        template <typename Fn>
        void walk(Fn&& fn) {
            for (size_t w = 0; w < bits_.size(); ++w)
                for (uint64_t passed = 0; uint64_t live = bits_[w] & ~passed;) {
                    int b = std::countr_zero(live);
                    passed |= b == 63 ? ~uint64_t(0) : (uint64_t(2) << b) - 1;
                    bits_[w] &= ~(uint64_t(1) << b);
                    fn(w * 64 + size_t(b));
                }
        }

    private:
        std::vector<uint64_t> bits_;
    };
    Marks dirty_closure_, dirty_edges_;
    std::vector<int> place_;  // state -> its place in the collection's order

    // the LALR states
    std::vector<ShadowSet> result_items_;  // state -> `_items` (instances)
    std::vector<std::string> result_ids_;
    std::vector<int32_t> result_hashes_;
    ShadowSet lalr_states_;
    std::vector<int> lalr_order_;

    Tables tables_;

    std::vector<PyObject*> core_objects_, instance_objects_, state_objects_, lr0_state_objects_;
    std::vector<int> by_text_;      // text number -> the first instance with an object, plus 1
    std::vector<int> layout_next_;  // instance -> the next one with that text, or -1
};

}  // namespace orvalt::lalr
