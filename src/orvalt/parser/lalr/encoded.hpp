// The grammar as the engine's steps read it: symbols, productions and cores (production, dot)
// as small integers, with the texts and hashes their host objects have; FIRST(β a) as the
// grammar itself answers it; and the one way out of a build that cannot be done exactly.
#pragma once
#include <Python.h>

#include <algorithm>
#include <array>
#include <bit>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "frame/frame.hpp"
#include "frame/texthash.hpp"
#include "orvalt/grammar/grammar.hpp"
#include "orvalt/parser/lalr/shadow_set.hpp"

namespace orvalt::lalr {

using frame::Ref;

// ---------------------------------------------------------------- declining

// Why a build hands over to the step-by-step construction (see the contract in engine.hpp).
// Each is found before any host code has run in the build: the grammar's objects are all of
// the package's own classes (see EncodedGrammar), whose lookups run none.
enum class Why {
    ForeignObject,    // a symbol, text, production, container or FIRST result of a class not the package's own
    SymbolText,       // a text with a lone surrogate, two symbols with one text, or two states
                      // (or two kernels) of unequal items that spell alike
    Lookahead,        // a FIRST set names a symbol that is no terminal nor the end symbol
                      // (a caller edited the grammar's FIRST sets)
    BodySymbol,       // a body names the end symbol, S', or a non-terminal without productions
    ForeignCache,     // a closure cache holds a key or value that these steps cannot read back
    EditedCache,      // a closure cache holds, under g's identities, a set that is not the closure of its key
    Unchecked,        // the set mirror disagrees with the host, or a module's hash is rebound
};
inline constexpr int kWhys = int(Why::Unchecked) + 1;

// The only way a step leaves a build unfinished: it unwinds to the driver, which reports
// Outcome::Declined. Called before anything observable is made.
struct Declined {
    Why why;
};
[[noreturn]] inline void decline(Why why) { throw Declined{why}; }
inline void require(bool ok, Why why) {
    if (!ok) decline(why);
}

// A host call failed: the build ends with its exception (Outcome::Failed), as the step-by-step
// passes would, and nothing runs it again.
struct HostFailed {};
inline void host_ok(bool ok) {
    if (!ok) throw HostFailed{};
}

#ifdef ORVALT_LALR_PROBE
// The test build: the reason of the last decline, or -1 when the last build did not decline.
extern int probe_declined;
#endif

// Ctrl-C while a build computes. The steps look for it once a state and unwind; the driver
// lets the host's handler run once the build's data is gone, since the steps run no host code.
struct Interrupted {};

// Where a step looks: the collection (LR(0) or LR(1)), a closure or propagation pass of the
// LALR fixed point, a table pass.
enum class Look { Collection, Close, Propagate, Table };

#ifdef ORVALT_LALR_PROBE
// The test build: records the looks of a build and raises the interrupt flag at look
// number `trip_at` (from 1; 0 never), so a test stops a build at a chosen state exactly.
struct LookProbe {
    size_t trip_at = 0;
    std::vector<Look> seen;
};
extern LookProbe* probe_looks;
#endif

inline void look_for_interrupt([[maybe_unused]] Look where) {
#ifdef ORVALT_LALR_PROBE
    if (probe_looks) {
        probe_looks->seen.push_back(where);
        if (probe_looks->seen.size() == probe_looks->trip_at) PyErr_SetInterruptEx(SIGINT);
    }
#endif
    if (PyOS_InterruptOccurred()) throw Interrupted{};
}

// ---------------------------------------------------------------- small pieces

// The texts of the states of one kind made so far. The passes take states that spell alike
// as one (a state compares by its text), where the steps here tell states apart by their
// items: a build that makes two unequal states of one text declines. Texts of symbols such
// as "a b" beside a and b, or the dot, can do that; an empty one, as epsilon is often
// spelled, makes items spell alike but no two states of a grammar's collection.
class Spellings {
public:
    void require_new(std::string_view text) { require(seen_.emplace(text).second, Why::SymbolText); }

private:
    std::unordered_set<std::string> seen_;
};

// A set of small integers (lookaheads by their place among the grammar's terminals): the
// first 512 in place, any past them on the heap, so that a set's width follows the grammar.
class BitSet {
public:
    static constexpr size_t kNear = 8;  // words in place

    BitSet() = default;
    BitSet(BitSet&&) noexcept = default;
    BitSet& operator=(BitSet&&) noexcept = default;
    BitSet(const BitSet& o) : near_(o.near_) { copy_far(o); }
    BitSet& operator=(const BitSet& o) {
        near_ = o.near_;
        if (far_ || o.far_) copy_far(o);
        return *this;
    }

    bool test(int b) const {
        if (size_t(b) < kNear * 64) return near_[size_t(b) >> 6] >> (b & 63) & 1;
        size_t w = size_t(b) / 64 - kNear;
        return w < far_words_ && far_[w] >> (b & 63) & 1;
    }
    void set(int b) {
        if (size_t(b) < kNear * 64) {
            near_[size_t(b) >> 6] |= uint64_t(1) << (b & 63);
            return;
        }
        size_t w = size_t(b) / 64 - kNear;
        if (w >= far_words_) widen(w + 1);
        far_[w] |= uint64_t(1) << (b & 63);
    }
    // Sets `b`; whether it was new.
    bool insert(int b) {
        uint64_t bit = uint64_t(1) << (b & 63);
        uint64_t* word;
        if (size_t(b) < kNear * 64) {
            word = &near_[size_t(b) >> 6];
        } else {
            size_t w = size_t(b) / 64 - kNear;
            if (w >= far_words_) widen(w + 1);
            word = &far_[w];
        }
        if (*word & bit) return false;
        *word |= bit;
        return true;
    }
    // Whether every member is one of `o`'s as well.
    bool within(const BitSet& o) const {
        uint64_t extra = 0;
        for (size_t w = 0; w < kNear; ++w) extra |= near_[w] & ~o.near_[w];
        return extra == 0 && (!far_ || far_within(o));
    }
    // The same, knowing that no member lies past the first `words` words.
    bool within(const BitSet& o, size_t words) const {
        for (size_t w = 0; w < words && w < kNear; ++w)
            if (near_[w] & ~o.near_[w]) return false;
        return words <= kNear || !far_ || far_within(o);
    }
    bool operator==(const BitSet& o) const {
        if (near_ != o.near_) return false;
        for (size_t w = 0; w < std::max(far_words_, o.far_words_); ++w)
            if (far(w) != o.far(w)) return false;
        return true;
    }
    // A digest of the members (equal sets, equal digests, however far their words reach).
    uint64_t digest(uint64_t d) const {
        for (uint64_t w : near_) d = (d ^ w) * 0x9E3779B97F4A7C15ull;
        for (size_t w = 0; w < far_words_; ++w)
            if (far_[w]) d = (d ^ far_[w] ^ w) * 0xD6E8FEB86659FD93ull;
        return d;
    }

private:
    uint64_t far(size_t w) const { return w < far_words_ ? far_[w] : 0; }
    bool far_within(const BitSet& o) const {
        for (size_t w = 0; w < far_words_; ++w)
            if (far_[w] & ~o.far(w)) return false;
        return true;
    }
    void copy_far(const BitSet& o) {
        far_.reset(o.far_ ? new uint64_t[o.far_words_] : nullptr);
        far_words_ = o.far_words_;
        if (o.far_) std::memcpy(far_.get(), o.far_.get(), sizeof(uint64_t) * far_words_);
    }
    void widen(size_t words) {
        std::unique_ptr<uint64_t[]> w(new uint64_t[words]());
        if (far_) std::memcpy(w.get(), far_.get(), sizeof(uint64_t) * far_words_);
        far_ = std::move(w);
        far_words_ = words;
    }
    std::array<uint64_t, kNear> near_{};
    std::unique_ptr<uint64_t[]> far_;  // the words past the first kNear, once one is needed
    size_t far_words_ = 0;
};

// Keys of the engine's own sets are distinct integers: equal hashes never mean equal keys.
struct Distinct {
    bool operator()(int32_t, int32_t) const { return false; }
};

// The 64-bit digests below only find candidates: every hit is confirmed on the full key, so a
// collision costs time, never a wrong result. ORVALT_LALR_NARROW_DIGESTS narrows them to a
// few values so that the confirmations run on every hit (a build for the tests only).
#ifdef ORVALT_LALR_NARROW_DIGESTS
constexpr uint64_t kDigestMask = 0x3;
#else
constexpr uint64_t kDigestMask = ~uint64_t(0);
#endif

inline int32_t text_hash(std::string_view text) {
    return int32_t(frame::host_hash(frame::fold_digest(frame::sha256(text).data())));
}

inline PyObject* new_text(std::string_view t) { return frame::new_str(t); }

// Sequences of integers to small values, for keys that are whole sequences (a production, the
// given items of a closure): the sequences lie end to end in one array and are found through
// open addressing by a digest, each hit confirmed on the sequence. Nothing is allocated per
// entry, and a lookup reads a slot and, on a hit, one sequence: the tables of a large grammar
// stay few and dense.
class KeyMap {
public:
    // The value under `key`, 0 when new; `fresh` tells which. Valid until the next insertion.
    int& at(std::span<const int64_t> key, bool& fresh) {
        if ((entries_.size() + 1) * 2 > slots_.size()) grow();
        uint64_t d = digest(key);
        size_t mask = slots_.size() - 1;
        for (size_t i = home(d);; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.entry == 0) {
                s = Slot{d, uint32_t(entries_.size() + 1)};
                entries_.push_back(Entry{keys_.size(), uint32_t(key.size()), 0});
                keys_.insert(keys_.end(), key.begin(), key.end());
                fresh = true;
                return entries_.back().value;
            }
            if (s.digest == d && holds(s.entry - 1, key)) {
                fresh = false;
                return entries_[s.entry - 1].value;
            }
        }
    }

    // The value under `key`, or null.
    const int* find(std::span<const int64_t> key) const {
        if (slots_.empty()) return nullptr;
        uint64_t d = digest(key);
        size_t mask = slots_.size() - 1;
        for (size_t i = home(d);; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.entry == 0) return nullptr;
            if (s.digest == d && holds(s.entry - 1, key)) return &entries_[s.entry - 1].value;
        }
    }

    // The key of the entry made `n`th (from 0).
    std::span<const int64_t> key(size_t n) const { return {keys_.data() + entries_[n].at, entries_[n].length}; }

private:
    struct Slot {
        uint64_t digest = 0;
        uint32_t entry = 0;  // the entry's number + 1; 0 when free
    };
    struct Entry {
        size_t at;
        uint32_t length;
        int value;
    };
    static uint64_t digest(std::span<const int64_t> key) {
        uint64_t h = key.size() * 0x9E3779B97F4A7C15ull;
        for (int64_t x : key) {
            h = (h ^ uint64_t(x)) * 0xBF58476D1CE4E5B9ull;
            h ^= h >> 31;
        }
        return h & kDigestMask;
    }
    size_t home(uint64_t d) const { return size_t((d ^ d >> 29) * 0x9E3779B97F4A7C15ull >> shift_); }
    bool holds(size_t n, std::span<const int64_t> key) const {
        return entries_[n].length == key.size() &&
               std::equal(key.begin(), key.end(), keys_.begin() + std::ptrdiff_t(entries_[n].at));
    }
    void grow() {
        slots_.assign(slots_.empty() ? 256 : slots_.size() * 2, Slot{});
        shift_ = 64 - std::countr_zero(slots_.size());
        size_t mask = slots_.size() - 1;
        for (size_t n = 0; n < entries_.size(); ++n) {
            uint64_t d = digest(key(n));
            size_t i = home(d);
            while (slots_[i].entry != 0) i = (i + 1) & mask;
            slots_[i] = Slot{d, uint32_t(n + 1)};
        }
    }
    std::vector<Slot> slots_;
    std::vector<Entry> entries_;
    std::vector<int64_t> keys_;
    int shift_ = 64;
};

// A map from 64-bit keys (never 0 as stored) to small values, open addressing: digests, or
// exact keys such as a pair of small numbers (see pair_key), which never meet the stand-in for 0.
template <typename V>
class DigestMap {
public:
    // Asks for the memory where `key` is looked for first, ahead of at(key).
    void prefetch(uint64_t key) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[home(stored(key))]);
    }

    // The value under `key`, value-initialised when new; `fresh` tells which.
    V& at(uint64_t key, bool& fresh) {
        key = stored(key);
        if ((used_ + 1) * 2 > slots_.size()) grow();
        size_t mask = slots_.size() - 1;
        for (size_t i = home(key);; i = (i + 1) & mask) {
            if (slots_[i].key == key) {
                fresh = false;
                return slots_[i].value;
            }
            if (slots_[i].key == 0) {
                slots_[i].key = key;
                ++used_;
                fresh = true;
                return slots_[i].value;
            }
        }
    }

    // The value under `key`, or null.
    const V* find(uint64_t key) const {
        if (slots_.empty()) return nullptr;
        key = stored(key);
        size_t mask = slots_.size() - 1;
        for (size_t i = home(key);; i = (i + 1) & mask) {
            if (slots_[i].key == key) return &slots_[i].value;
            if (slots_[i].key == 0) return nullptr;
        }
    }
    V* find(uint64_t key) { return const_cast<V*>(std::as_const(*this).find(key)); }

    size_t size() const { return used_; }
    size_t bytes() const { return slots_.capacity() * sizeof(Slot); }

private:
    struct Slot {
        uint64_t key = 0;
        V value{};
    };
    static uint64_t stored(uint64_t key) { return key ? key : 0x9E3779B97F4A7C15ull; }  // 0 marks a free slot
    // Fibonacci hashing: the top bits of the product, which every bit of the key reaches.
    size_t home(uint64_t key) const { return size_t(key * 0x9E3779B97F4A7C15ull >> shift_); }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
        shift_ = 64 - std::countr_zero(slots_.size());
        used_ = 0;
        for (Slot& o : old)
            if (o.key) {
                bool fresh;
                at(o.key, fresh) = o.value;
            }
    }
    std::vector<Slot> slots_;
    size_t used_ = 0;
    int shift_ = 64;
};

// An exact key for a pair of numbers below 2^31 (a state and a core, say).
inline uint64_t pair_key(int a, int b) { return uint64_t(uint32_t(a)) << 32 | uint32_t(b); }

// A lookahead set: its table and its members.
struct Lookaheads {
    ShadowSet table;
    BitSet bits;           // the members by their places (Symbol::bit)
    uint32_t version = 0;  // changes with every change of the set
    // Adds symbol `s`, whose place is `bit` (see EncodedGrammar::add_lookahead).
    bool add(int s, int32_t hash, int bit) {
        if (!bits.insert(bit)) return false;
        size_t mask = table.mask();
        table.add(s, hash, Distinct{});
        ++version;
        if (layout_known_) {
            if (table.mask() == mask)
                layout_ += slot_mix(s, table.slot_of(s, hash, Distinct{}));
            else
                layout_known_ = false;  // moved by a resize
        }
        return true;
    }
    // Whether every member is one of `o`'s as well.
    bool within(const Lookaheads& o) const { return bits.within(o.bits); }
    // Whether a copy has this very table (a lookahead set is only ever added to: an empty one
    // is the empty small table).
    bool copies_alike() const {
        return table.size() == 0 ? table.mask() + 1 == PySet_MINSIZE : table.copies_as_is();
    }
    void copy_from(const Lookaheads& o) {
        table.copy_from(o.table);
        bits = o.bits;
        ++version;
        layout_known_ = o.layout_known_ && o.copies_alike();
        layout_ = o.layout_;
    }

    // These lookaheads as a view of `o`'s (see ShadowSet::view): neither changes again.
    void view(const Lookaheads& o) {
        bits = o.bits;
        version = o.version;
        table.view(o.table);
        layout_ = o.layout_;
        layout_known_ = o.layout_known_;
    }

    // A digest of the table exactly as laid out: a sum over the members of a mix of each with
    // its slot, worked out once when first asked for and then kept up to date by add (a
    // resize, which moves every member, has it worked out anew).
    uint64_t layout() const {
        if (!layout_known_) {
            uint64_t sum = 0;
            const ShadowSet::Slot* t = table.table();
            for (size_t i = 0; i <= table.mask(); ++i) sum += t[i].key >= 0 ? slot_mix(t[i].key, i) : 0;
            layout_ = sum;
            layout_known_ = true;
        }
        return layout_;
    }

private:
    static uint64_t slot_mix(int32_t key, size_t slot) {
        uint64_t z = (uint64_t(uint32_t(key)) << 32 | slot) + 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    mutable uint64_t layout_ = 0;
    mutable bool layout_known_ = false;
};

// ---------------------------------------------------------------- the encoded grammar

struct Symbol {
    PyObject* object;  // held by `EncodedGrammar::held` from its read on
    std::string text;
    int32_t hash;
    int bit;  // its place in lookahead bit sets (terminals and the end symbol), or -1
    bool terminal;
    bool nonterminal_of_g;  // a member of g's `_non_terminals`
};

struct Production {
    int head;
    std::vector<int> body;
    PyObject* object = nullptr;  // g's own Production (null for S' -> S), held by `EncodedGrammar::held`
    int first_core = 0;
};

struct Core {
    int production;
    int dot;
    std::string text;  // the LR(0) item text
    int32_t hash;      // the LR(0) item hash
};

// g (an instance of exactly Grammar or AttributedGrammar) and its augmented grammar, read
// once. Symbols are numbered in the iteration order of g's `_symbols`, S' last; a core is
// first_core of its production plus its dot, so `core + 1` is the core advanced.
//
// Before anything else, every object that g's own methods read in a build (its symbols, sets,
// maps, productions and texts) must be of the package's own classes, or the build declines:
// then no lookup there (augmenting, FIRST, the identity) runs host code, and a decline found
// later was not caused by any. Whatever the steps read and use later is held in `held` all
// the same.
class EncodedGrammar {
public:
    explicit EncodedGrammar(PyObject* g);  // declines what it cannot encode

    PyObject* g;
    grammar::GrammarObject* gobj;
    Ref ag, g_id, ag_id;  // the augmented grammar, the two identities
    std::vector<Ref> held;  // the objects read and used later: symbols, productions, containers

    std::vector<Symbol> symbols;
    std::unordered_map<PyObject*, int> by_object;
    std::unordered_map<std::string, int> by_text;
    int end = -1, start_prime = -1;
    std::vector<Production> productions;
    std::vector<std::vector<int>> by_head_g, by_head_ag;  // head -> productions in set order
    std::vector<Core> cores;
    int start_core = -1;            // S' -> . S
    std::vector<int> expands;       // core -> the non-terminal after its dot, or -1
    std::vector<std::vector<int>> firsts;  // FIRST(β a) in the grammar's own order
    // Lookahead sets are bit sets over the terminals and the end symbol only, numbered apart
    // (Symbol::bit), so that their width follows the terminals however many non-terminals
    // there are.
    std::vector<int> symbol_of_bit;  // place -> symbol
    size_t words = 0;                // the words of a lookahead bit set

    // Adds lookahead `s` to `la`; whether it was new.
    bool add_lookahead(Lookaheads& la, int s) const {
        const Symbol& x = symbols[size_t(s)];
        return la.add(s, x.hash, x.bit);
    }

    bool terminal(int s) const { return symbols[size_t(s)].terminal; }
    int next_symbol(int core) const {
        const Core& c = cores[size_t(core)];
        const Production& p = productions[size_t(c.production)];
        return size_t(c.dot) < p.body.size() ? p.body[size_t(c.dot)] : -1;
    }
    // Kernel items: the dot moved, or the augmented start item.
    bool kernel_core(int core) const {
        const Core& c = cores[size_t(core)];
        return c.dot > 0 || !symbols[size_t(productions[size_t(c.production)].head)].nonterminal_of_g;
    }
    bool own_head(int core) const {
        return symbols[size_t(productions[size_t(cores[size_t(core)].production)].head)].nonterminal_of_g;
    }
    int symbol_of(PyObject* o) const {
        auto f = by_object.find(o);
        if (f == by_object.end()) decline(Why::ForeignObject);
        return f->second;
    }
    // A symbol given by an equal grammar (one object, or one text): its number, or -1.
    // With `met`, the symbol objects not g's own that were named already: the caches read
    // back hold equal symbols of other grammar objects, met again for every item.
    using Met = std::unordered_map<PyObject*, int>;
    int symbol_named(PyObject* o, Met* met = nullptr) const;
    // The core of an item object (of `type`, exactly) read from its symbols; -1 when it
    // names none of g's.
    int core_of_item(PyObject* item, PyTypeObject* type, Met* met = nullptr) const;

    // The index into `firsts` of FIRST(β a), β the body from `suffix_core`'s dot on, asked of
    // g or of the augmented grammar.
    int first_index(bool augmented, int suffix_core, int lookahead);
    // The same under g, found in place once asked for.
    int first_index(int suffix_core, int lookahead) {
        int whole = beta_firsts_[size_t(suffix_core)];
        if (whole >= 0) return whole;
        const int* at = first_ids_.find(pair_key(suffix_core, lookahead));
        return at ? *at - 1 : first_index(false, suffix_core, lookahead);
    }

    // `str(set)` of a lookahead set: "set()" or "{a, b}" in iteration order, written at `w`
    // (with room for lookahead_text_bound bytes); returns its end.
    char* write_lookahead_text(char* w, const ShadowSet& la) const;
    size_t lookahead_text_bound = 0;
    // A state's `_id`: the hex digest of its members' texts, sorted and joined by "-".
    static std::string state_id(std::vector<std::string>& texts);
    static std::string state_id(std::vector<std::string_view>& texts);

private:
    void read_symbols();
    void augment();
    void read_productions(PyObject* grammar, std::vector<std::vector<int>>& by_head, bool own);
    int intern_production(int head, std::vector<int> body);
    void make_cores(int start_production);

    // A symbol's text with ", " after it, for lookahead texts (kept here when it fits).
    struct Piece {
        char text[16] = {};
        size_t size = 0;
    };
    std::vector<Piece> pieces_;
    KeyMap production_ids_;
    Ref ask_first(bool augmented, int suffix_core, int lookahead);
    int keep_first(PyObject* f, bool augmented);

    // (suffix core, lookahead) -> firsts + 1, for the β that do not answer alike for every a
    DigestMap<int> first_ids_, first_ids_ag_;
    // suffix core -> FIRST(β) when it is FIRST(β a) for every a (firsts), -1 when not, -2 unknown
    std::vector<int> beta_firsts_, beta_firsts_ag_;
};

}  // namespace orvalt::lalr
