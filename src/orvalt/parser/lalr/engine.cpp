// The native LALR(1) and canonical LR(1) constructions.
//
// They take the same steps as tarnwick's step-by-step construction -- the LR(0) collection,
// the propagation edges, the seed and fixed point of the lookahead passes with their LALR
// closures, the LALR states and the table pass; or the LR(1) collection and its table pass --
// on integer-coded symbols, cores (production, dot), LR(1) items and LALR item instances,
// so no host object is made for what no caller sees. Every set whose order
// a caller can see, or whose order decides one, is a ShadowSet that repeats the host set's
// table operation for operation; each item and state gets the text and hash that its object
// would have. At the end the host objects that survive the construction are made once: the
// closure cache entries in the order they were first computed, the LALR states and the two
// tables, or the first conflict.
//
// It declines (and the step-by-step construction runs instead) whenever host code could
// watch or change a step: symbols or productions of other classes, rebound hashing, caches
// that already hold entries of this grammar's identity, or anything unexpected on the way.
#include "orvalt/parser/lalr/engine.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frame/frame.hpp"
#include "frame/texthash.hpp"
#include "orvalt/common/types.hpp"
#include "orvalt/grammar/grammar.hpp"
#include "orvalt/parser/corvask.hpp"
#include "orvalt/parser/dorsely.hpp"
#include "orvalt/parser/fennock.hpp"
#include "orvalt/parser/lalr/shadow_set.hpp"

namespace orvalt::lalr {
namespace {

using frame::Ref;
using grammar::GrammarObject;

constexpr int kWords = 8;  // lookahead sets as bit sets over at most 512 symbols
using Bits = std::array<uint64_t, kWords>;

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

// Calls fn(key) for the members of a host set in iteration order, reading its table (no
// host code runs meanwhile).
template <typename Fn>
void each_member(PyObject* set, Fn&& fn) {
    auto* so = reinterpret_cast<PySetObject*>(set);
    for (Py_ssize_t i = 0; i <= so->mask; ++i)
        if (so->table[i].key && so->table[i].hash != -1) fn(so->table[i].key);
}

int32_t host_hash_of(const frame::Digest& d) { return int32_t(frame::host_hash(frame::fold_digest(d.data()))); }

int32_t text_hash(std::string_view text) { return host_hash_of(frame::sha256(text)); }

// A lookahead set: its table and its members.
struct Lookaheads {
    ShadowSet table;
    Bits bits{};
    bool has(int s) const { return bits[s >> 6] >> (s & 63) & 1; }
    bool add(int s, int32_t hash) {
        if (has(s)) return false;
        table.add(s, hash, Distinct{});
        bits[s >> 6] |= uint64_t(1) << (s & 63);
        return true;
    }
    void copy_from(const Lookaheads& o) {
        table.copy_from(o.table);
        bits = o.bits;
    }
};

struct Symbol {
    PyObject* object;  // borrowed from the grammar's sets (held by `Build::held`)
    std::string text;
    int32_t hash;
    bool terminal;
    bool nonterminal_of_g;  // a member of g's `_non_terminals`
};

struct Production {
    int head;
    std::vector<int> body;
    PyObject* object = nullptr;  // g's own Production (null for S' -> S)
    int first_core = 0;
};

struct Core {
    int production;
    int dot;
    std::string text;  // the LR(0) item text
    int32_t hash;      // the LR(0) item hash
};

// An LALR item as the construction makes it: a core and a lookahead set of its own.
struct Instance {
    int core = 0;
    int32_t hash = 0;
    uint64_t text = 0;  // a digest of the item text (core and lookahead order)
    int text_id = 0;    // the item text, numbered exactly: one number, one text
    Lookaheads la;
};

// An LR(0) closure as the cache `_closures` would hold it.
struct Lr0Entry {
    bool augmented;     // under the augmented grammar's identity
    ShadowSet given;    // the set the closure was asked for (cores)
    ShadowSet closure;  // the value (cores)
};

// An LALR closure as `_closures_lalr` would hold it.
struct LalrEntry {
    ShadowSet given;    // instances
    ShadowSet closure;  // instances
};

struct State {
    ShadowSet items;         // `_items` (cores)
    std::vector<int> order;  // the cores in iteration order
    int32_t hash = 0;
};

struct Edge {
    int core;
    int symbol;
    int target;
};

// A map from 64-bit digests (never 0 as stored) to small values, open addressing.
template <typename V>
class DigestMap {
public:
    // The value under `key`, value-initialised when new; `fresh` tells which.
    V& at(uint64_t key, bool& fresh) {
        key = key ? key : 0x9E3779B97F4A7C15ull;  // 0 marks a free slot
        if ((used_ + 1) * 2 > slots_.size()) grow();
        size_t mask = slots_.size() - 1;
        for (size_t i = size_t(key * 0x9E3779B97F4A7C15ull >> 20) & mask;; i = (i + 1) & mask) {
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

private:
    struct Slot {
        uint64_t key = 0;
        V value{};
    };
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
        used_ = 0;
        for (Slot& o : old)
            if (o.key) {
                bool fresh;
                at(o.key, fresh) = o.value;
            }
    }
    std::vector<Slot> slots_;
    size_t used_ = 0;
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

struct Declined {};

PyObject* new_text(const std::string& t) { return PyUnicode_DecodeUTF8(t.data(), Py_ssize_t(t.size()), nullptr); }
  // thrown while nothing observable has happened yet

struct VecHash {
    size_t operator()(const std::vector<int64_t>& v) const {
        uint64_t h = 1469598103934665603ull;
        for (int64_t x : v) h = (h ^ uint64_t(x)) * 1099511628211ull;
        return size_t(h);
    }
};

class Build {
public:
    Build(PyObject* g, const Env& env) : g_(g), gobj_(reinterpret_cast<GrammarObject*>(g)), env_(env) {}

    Outcome run(PyObject*& out);
    Outcome run_lr1(PyObject*& out);

private:
    template <typename Compute, typename Make>
    Outcome guarded(Compute&& compute, Make&& make);
    // ---------------------------------------------------------------- canonical LR(1)
    // An LR(1) item is a core and one lookahead: core << shift | lookahead.
    int lr1_item(int core, int la) const { return core << lr1_shift_ | la; }
    int lr1_core(int item) const { return item >> lr1_shift_; }
    int lr1_la(int item) const { return item & ((1 << lr1_shift_) - 1); }
    void lr1_text(std::string& out, int item) const {
        out.assign(cores_[size_t(lr1_core(item))].text);
        out += " (";
        out += symbols_[size_t(lr1_la(item))].text;
        out += ')';
    }
    int32_t lr1_hash(int item) {
        int32_t& h = lr1_hashes_[size_t(item)];
        if (!lr1_hash_known_[size_t(item)]) {
            lr1_hash_known_[size_t(item)] = 1;
            lr1_text(text_, item);
            h = text_hash(text_);
        }
        return h;
    }
    int lr1_closure(const ShadowSet& given, bool augmented);
    using EntryKeys = std::unordered_map<std::vector<int64_t>, int, VecHash>;
    template <typename Fresh>
    int worklist(std::deque<Lr0Entry>& entries, EntryKeys& keys, const ShadowSet& given, bool augmented,
                 Fresh&& fresh);
    template <typename Items>
    void sets_of_items(Items&& items);
    struct Lr0Items;
    struct Lr1Items;
    void lr1_collection();
    void lr1_table_pass();
    bool lr1_materialise(PyObject*& out);
    PyObject* lr1_item_object(int item);
    PyObject* lr1_state_object(int s);
    PyObject* new_state(PyTypeObject* type, PyObject* items, const std::string& id_text, int index, int32_t hash);
    PyObject* lr1_production(int item);
    bool find_dummy();
    template <typename Make>
    bool store(PyObject* cache, PyObject* id, const ShadowSet& given, const ShadowSet& closure,
               std::vector<PyObject*>& objects, Make&& make);

    // ---------------------------------------------------------------- grammar
    void encode();
    int symbol_of(PyObject* o) const {
        auto f = by_object_.find(o);
        if (f == by_object_.end()) throw Declined{};
        return f->second;
    }
    int intern_production(int head, std::vector<int> body);
    void read_productions(PyObject* grammar, std::vector<std::vector<int>>& by_head, bool own);
    bool terminal(int s) const { return symbols_[size_t(s)].terminal; }
    int next_symbol(int core) const {
        const Core& c = cores_[size_t(core)];
        const Production& p = productions_[size_t(c.production)];
        return size_t(c.dot) < p.body.size() ? p.body[size_t(c.dot)] : -1;
    }
    bool kernel_core(int core) const {
        const Core& c = cores_[size_t(core)];
        return c.dot > 0 || !symbols_[size_t(productions_[size_t(c.production)].head)].nonterminal_of_g;
    }
    int first_index(int suffix_core, int lookahead) { return first_index_in(false, suffix_core, lookahead); }
    int first_index_in(bool augmented, int suffix_core, int lookahead);
    // The members of FIRST(β a) over the lookaheads a of an instance, β after its next symbol.
    const Bits& need_of(int i) {
        if (size_t(i) >= needs_.size()) {
            needs_.resize(instances_.size());
            need_known_.resize(instances_.size(), 0);
        }
        if (!need_known_[size_t(i)]) {
            need_known_[size_t(i)] = 1;
            Bits& need = needs_[size_t(i)];
            int core = instances_[size_t(i)].core;
            instances_[size_t(i)].la.table.each([&](int32_t a) {
                const Bits& f = firsts_bits_[size_t(first_index(core + 1, a))];
                for (int w = 0; w < words_; ++w) need[size_t(w)] |= f[size_t(w)];
            });
        }
        return needs_[size_t(i)];
    }

    // ---------------------------------------------------------------- texts and hashes
    void lookahead_text(std::string& out, const Lookaheads& la) const;
    int32_t instance_hash(int index);
    // Whether two instances have one text: one core, the lookaheads in one order (symbol
    // texts are distinct).
    bool same_text(int a, int b) const {
        const Instance& x = instances_[size_t(a)];
        const Instance& y = instances_[size_t(b)];
        return x.core == y.core && same_order(x.la, y.la);
    }
    static bool same_order(const Lookaheads& a, const Lookaheads& b);
    std::string state_id(std::vector<std::string>& texts) const;

    // ---------------------------------------------------------------- closures
    int lr0_closure(const ShadowSet& given, bool augmented);
    int advanced_closure(int core);
    int lalr_closure(const ShadowSet& given);
    // The same for a set that is not needed afterwards.
    int new_instance(int core, Lookaheads&& la) {
        if (!la.table.copies_as_is()) return new_instance(core, static_cast<const Lookaheads&>(la));
        Instance& i = instances_.emplace_back();
        i.core = core;
        i.la = std::move(la);
        i.hash = instance_hash(int(instances_.size() - 1));
        return int(instances_.size() - 1);
    }
    int new_instance(int core, const Lookaheads& la) {
        Instance& i = instances_.emplace_back();
        i.core = core;
        i.la.copy_from(la);
        i.hash = instance_hash(int(instances_.size() - 1));
        return int(instances_.size() - 1);
    }
    auto same_item() {
        return [this](int32_t a, int32_t b) {
            const Instance& x = instances_[size_t(a)];
            const Instance& y = instances_[size_t(b)];
            return x.core == y.core && x.la.bits == y.la.bits;
        };
    }

    // ---------------------------------------------------------------- steps
    void collection();
    ShadowSet goto_set(const std::vector<int>& order, int x);
    void kernels_and_edges();
    template <typename LookaheadsOf, typename Merge>
    void close_kernel(int s, LookaheadsOf&& la_of, Merge&& merge);
    void seed();
    bool close_pass();
    bool propagate_pass();
    void lalr_states();
    bool table_pass();

    
// ---------------------------------------------------------------- host objects
    bool materialise(PyObject*& out);
    PyObject* new_item(PyTypeObject* type, int core, PyObject* id, int32_t hash, PyObject* lookaheads);
    PyObject* lr0_item(int core);
    PyObject* lalr_item(int instance);
    PyObject* real_set(const ShadowSet& s, std::vector<PyObject*>& objects);
    PyObject* lalr_state(int s);
    bool raise_conflict();

    SlotArena arena_;  // first: every set below takes its table from it
    PyObject* g_;
    GrammarObject* gobj_;
    const Env& env_;
    Ref ag_, g_id_, ag_id_;
    std::vector<Ref> held_;

    std::vector<Symbol> symbols_;  // g's `_symbols` in iteration order, then S'
    std::unordered_map<PyObject*, int> by_object_;
    std::unordered_map<std::string, int> by_text_;
    int end_ = -1, start_prime_ = -1;
    std::vector<Production> productions_;
    std::unordered_map<std::vector<int64_t>, int, VecHash> production_ids_;
    std::vector<std::vector<int>> by_head_g_, by_head_ag_;
    std::vector<Core> cores_;
    int start_core_ = -1;
    std::vector<int> first_ids_;  // (suffix core, lookahead) -> firsts_, or -1
    std::vector<std::vector<int>> firsts_;
    std::vector<Bits> firsts_bits_;
    struct HashMemo {
        int32_t hash = 0;
        int instance = -1;  // an instance with that text
        int id = 0;         // the text's number
    };
    DigestMap<HashMemo> hashes_;
    // Texts whose digest another text took first, by their spelling: core, count, lookaheads.
    std::map<std::vector<int32_t>, HashMemo> collided_;
    int next_text_id_ = 0;
    std::vector<int> holder_of_, held_cores_;
    std::vector<Bits> needs_;
    std::vector<char> need_known_;
    int words_ = kWords;

    Instances instances_;
    std::deque<Lr0Entry> lr0_entries_;
    std::unordered_map<std::vector<int64_t>, int, VecHash> lr0_keys_;
    std::vector<int> advanced_;  // core -> entry of the closure of {core}, or -1
    std::vector<int> expands_;   // core -> the non-terminal after its dot, or -1
    std::deque<LalrEntry> lalr_entries_;
    std::unordered_map<std::vector<int64_t>, int, VecHash> lalr_keys_;
    std::string text_;

    std::vector<State> states_;  // by index
    std::unordered_map<std::vector<int64_t>, int, VecHash> state_ids_;
    std::vector<int> state_next_;  // state -> the next state with the same digest, or -1
    ShadowSet collection_;  // state indices
    std::vector<int> collection_order_;
    std::vector<int> transitions_;  // state * symbols + symbol -> state, or -1
    std::vector<std::vector<int>> kernel_order_;
    std::vector<int> kernel_entry_;  // state -> the LR(0) closure entry of its kernel
    std::vector<std::vector<Edge>> edges_;
    std::vector<bool> target_closed_;

    std::vector<Lookaheads> p_;  // the propagated lookaheads
    std::vector<std::unordered_map<int, int>> p_index_;  // state -> core -> p_
    std::vector<char> dirty_closure_, dirty_edges_;

    std::vector<ShadowSet> result_items_;  // LALR state -> `_items` (instances)
    std::vector<std::string> result_ids_;
    std::vector<int32_t> result_hashes_;
    ShadowSet lalr_states_;
    std::vector<int> lalr_order_;

    struct Entry {
        int state, symbol;
        int kind;  // 0 shift (target a state), 1 reduce (a production), 2 accept
        int target;
    };
    std::vector<Entry> goto_entries_, action_entries_;
    std::unordered_map<int64_t, int> goto_at_, action_at_;
    struct Conflict {
        bool shift_reduce;
        int state, symbol;
        int third_kind, third;  // 0 state, 1 production, 2 the accepting production
        int fourth_kind, fourth;
    } conflict_{};
    bool has_conflict_ = false;
    bool lr1_ = false;  // building canonical LR(1) tables
    // The two tables from the entries; `reduced(entry)` gives a reduce entry's production.
    bool write_tables(PyObject*& out, const std::function<PyObject*(const Entry&)>& reduced);
    void set_entry(std::vector<Entry>& entries, std::unordered_map<int64_t, int>& at, Entry e);
    Entry* find_action(int s, int x);
    bool clash(bool shift_reduce, int s, int x, int k3, int v3, int k4, int v4);

    std::vector<PyObject*> core_objects_, instance_objects_, state_objects_, symbol_objects_;
    int lr1_shift_ = 0;
    std::vector<uint32_t> in_j_;  // item -> the GOTO set it was last added to
    uint32_t j_stamp_ = 0;
    std::vector<int32_t> lr1_hashes_;
    std::vector<char> lr1_hash_known_;
    std::vector<int> lr1_advanced_;  // item -> entry of the closure of {item advanced}, or -1
    std::vector<int> first_ids_ag_;
    std::vector<PyObject*> lr1_objects_;  // LR(1) item -> its object, once made
    std::deque<Lr0Entry> lr1_entries_;  // closures of LR(1) items, as `_closures_lr1` holds them
    std::unordered_map<std::vector<int64_t>, int, VecHash> lr1_keys_;
    std::vector<std::pair<Ref, Ref>> core_lists_;  // core -> the lists its LALR items share
    DigestMap<int> items_by_layout_;  // digest of (text, table) -> the first instance, plus 1
    std::vector<int> layout_next_;      // instance -> the next one with that digest, or -1
    PyObject* dummy_ = nullptr;
    std::vector<Ref> made_;  // what the materialised objects are held by until returned
};

int Build::intern_production(int head, std::vector<int> body) {
    std::vector<int64_t> key{head};
    key.insert(key.end(), body.begin(), body.end());
    auto [it, fresh] = production_ids_.try_emplace(key, int(productions_.size()));
    if (fresh) productions_.push_back(Production{head, std::move(body)});
    return it->second;
}

// The productions of one grammar by head, in the iteration order of its sets.
void Build::read_productions(PyObject* grammar, std::vector<std::vector<int>>& by_head, bool own) {
    auto* go = reinterpret_cast<GrammarObject*>(grammar);
    PyObject* map = go->_productions_by_symbol;
    if (!PyDict_CheckExact(map)) throw Declined{};
    held_.push_back(Ref::borrow(map));
    Py_ssize_t pos = 0;
    PyObject *head, *set;
    while (PyDict_Next(map, &pos, &head, &set)) {
        if (!PySet_CheckExact(set)) throw Declined{};
        held_.push_back(Ref::borrow(set));
        int h = symbol_of(head);
        std::vector<int>& list = by_head[size_t(h)];
        std::vector<PyObject*> members;
        each_member(set, [&](PyObject* q) { members.push_back(q); });
        for (PyObject* q : members) {
            if (!Py_IS_TYPE(q, grammar::Production.type)) throw Declined{};
            auto po = grammar::as_production(q);
            if (po->_head != head || !PyList_CheckExact(po->_production)) throw Declined{};
            std::vector<int> body;
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(po->_production); ++i)
                body.push_back(symbol_of(PyList_GET_ITEM(po->_production, i)));
            int p = intern_production(h, std::move(body));
            if (own) productions_[size_t(p)].object = q;
            list.push_back(p);
        }
    }
}

void Build::encode() {
    PyObject* symbols = gobj_->_symbols;
    if (!PySet_CheckExact(symbols) || !PySet_CheckExact(gobj_->_non_terminals)) throw Declined{};
    held_.push_back(Ref::borrow(symbols));
    held_.push_back(Ref::borrow(gobj_->_non_terminals));
    std::unordered_map<std::string, int>& texts = by_text_;
    auto add_symbol = [&](PyObject* o, bool member) {
        if (!Py_IS_TYPE(o, types::Symbol.type)) throw Declined{};
        auto so = types::as_symbol(o);
        if (!PyUnicode_CheckExact(so->_symbol)) throw Declined{};
        Py_ssize_t n;
        const char* t = PyUnicode_AsUTF8AndSize(so->_symbol, &n);
        if (!t) throw Declined{};
        Symbol sym{o, std::string(t, size_t(n)), int32_t(frame::host_hash(so->_hash)), so->_is_terminal, false};
        if (member) {
            int in = PySet_Contains(gobj_->_non_terminals, o);
            if (in < 0) throw Declined{};
            sym.nonterminal_of_g = in;
        }
        // Texts name symbols: two symbols with one text would give equal item texts.
        if (!texts.emplace(sym.text, int(symbols_.size())).second) throw Declined{};
        by_object_.emplace(o, int(symbols_.size()));
        symbols_.push_back(std::move(sym));
    };
    std::vector<PyObject*> members;
    each_member(symbols, [&](PyObject* s) { members.push_back(s); });
    for (PyObject* s : members) add_symbol(s, true);
    if (symbols_.size() + 1 > size_t(kWords) * 64) throw Declined{};
    words_ = int((symbols_.size() + 1 + 63) / 64);
    Ref end_object = Ref::borrow(gobj_->_end_symbol);
    end_ = symbol_of(end_object.get());
    int start = symbol_of(gobj_->_start_symbol);

    ag_ = Ref::steal(grammar::augment_grammar(gobj_));
    if (!ag_) throw Declined{};
    auto* ago = reinterpret_cast<GrammarObject*>(ag_.get());
    if (!Py_IS_TYPE(ago->_start_symbol, types::Symbol.type) || ago->_end_symbol == nullptr) throw Declined{};
    // Augmenting may run host code, which may have given g another end symbol meanwhile.
    if (gobj_->_end_symbol != end_object.get()) throw Declined{};
    {
        // The end symbols compare equal (same text): the collection skips it by equality.
        if (!Py_IS_TYPE(ago->_end_symbol, types::Symbol.type)) throw Declined{};
        PyObject* text = types::as_symbol(ago->_end_symbol)->_symbol;
        Py_ssize_t n;
        const char* t = PyUnicode_CheckExact(text) ? PyUnicode_AsUTF8AndSize(text, &n) : nullptr;
        if (!t || symbols_[size_t(end_)].text != std::string_view(t, size_t(n))) throw Declined{};
    }
    start_prime_ = int(symbols_.size());
    add_symbol(ago->_start_symbol, false);

    by_head_g_.assign(symbols_.size(), {});
    by_head_ag_.assign(symbols_.size(), {});
    read_productions(g_, by_head_g_, true);
    read_productions(ag_.get(), by_head_ag_, false);
    int start_production = intern_production(start_prime_, {start});
    // Every body symbol is a symbol of the grammar; a non-terminal after a dot has
    // productions in both grammars; the end symbol is never moved over.
    for (const Production& p : productions_)
        for (int x : p.body) {
            if (x == end_ || x == start_prime_) throw Declined{};
            if (!terminal(x) && (by_head_g_[size_t(x)].empty() || by_head_ag_[size_t(x)].empty())) throw Declined{};
        }

    for (size_t i = 0; i < productions_.size(); ++i) {
        Production& p = productions_[i];
        p.first_core = int(cores_.size());
        for (int dot = 0; dot <= int(p.body.size()); ++dot) {
            std::string text = symbols_[size_t(p.head)].text + " -> ";
            for (int k = 0; k < dot; ++k) {
                if (k) text += ' ';
                text += symbols_[size_t(p.body[size_t(k)])].text;
            }
            text += " \xe2\x97\xa6 ";
            for (int k = dot; k < int(p.body.size()); ++k) {
                if (k > dot) text += ' ';
                text += symbols_[size_t(p.body[size_t(k)])].text;
            }
            int32_t h = text_hash(text);
            cores_.push_back(Core{int(i), dot, std::move(text), h});
        }
    }
    start_core_ = productions_[size_t(start_production)].first_core;
    advanced_.assign(cores_.size(), -1);
    for (size_t c = 0; c < cores_.size(); ++c) {
        int x = next_symbol(int(c));
        expands_.push_back(x >= 0 && !terminal(x) ? x : -1);
    }
    holder_of_.assign(cores_.size(), -1);
    first_ids_.assign(cores_.size() * symbols_.size(), -1);

    g_id_ = Ref::steal(gobj_->vtab->_id(gobj_));
    ag_id_ = g_id_ ? Ref::steal(ago->vtab->_id(ago)) : Ref();
    if (!ag_id_) throw Declined{};
}


// ---------------------------------------------------------------- texts and hashes

// `str(set)` of a lookahead set: "set()" or "{a, b}" in iteration order.
void Build::lookahead_text(std::string& out, const Lookaheads& la) const {
    if (la.table.size() == 0) {
        out += "set()";
        return;
    }
    out += '{';
    bool first = true;
    la.table.each([&](int32_t s) {
        if (!first) out += ", ";
        first = false;
        out += symbols_[size_t(s)].text;
    });
    out += '}';
}

// A 64-bit digest of an item's text: its core and the order of its lookaheads.
uint64_t order_key(int core, const Lookaheads& la) {
    uint64_t order = (uint64_t(core) + 1) * 0x9E3779B97F4A7C15ull;
    la.table.each([&](int32_t s) {
        order = (order ^ (uint64_t(s) + 1)) * 0x100000001B3ull;
        order ^= order >> 29;
    });
    return order & kDigestMask;
}

bool Build::same_order(const Lookaheads& la, const Lookaheads& lb) {
    const ShadowSet &a = la.table, &b = lb.table;
    if (a.size() != b.size()) return false;
    const ShadowSet::Slot *ta = a.table(), *tb = b.table();
    // One table, byte by byte, is one order (the usual case: the same adds from the same start).
    if (a.mask() == b.mask() && std::memcmp(ta, tb, sizeof(ShadowSet::Slot) * (a.mask() + 1)) == 0) return true;
    if (la.bits != lb.bits) return false;
    size_t i = 0, j = 0;
    for (;; ++i, ++j) {
        while (i <= a.mask() && ta[i].key < 0) ++i;
        while (j <= b.mask() && tb[j].key < 0) ++j;
        if (i > a.mask() || j > b.mask()) return i > a.mask() && j > b.mask();
        if (ta[i].key != tb[j].key) return false;
    }
}

// Items with one core and one lookahead order have one text: its hash is taken once, and
// it gets one number. The digest finds the memo, the text of its first instance confirms it,
// and a text whose digest another took first goes to the exact map.
int32_t Build::instance_hash(int index) {
    Instance& i = instances_[size_t(index)];
    i.text = order_key(i.core, i.la);
    bool fresh;
    HashMemo& memo = hashes_.at(i.text, fresh);
    if (!fresh && same_text(memo.instance, index)) {
        i.text_id = memo.id;
        return memo.hash;
    }
    HashMemo* slot = &memo;
    if (!fresh) {
        std::vector<int32_t> spelling{i.core, int32_t(i.la.table.size())};
        i.la.table.each([&](int32_t x) { spelling.push_back(x); });
        auto [at, unseen] = collided_.try_emplace(std::move(spelling));
        if (!unseen) {
            i.text_id = at->second.id;
            return at->second.hash;
        }
        slot = &at->second;
    }
    text_.assign(cores_[size_t(i.core)].text);
    text_ += ' ';
    lookahead_text(text_, i.la);
    HashMemo made{text_hash(text_), index, next_text_id_++};
    *slot = made;
    i.text_id = made.id;
    return made.hash;
}

// A state's `_id`: the hex digest of its members' texts, sorted and joined by "-".
std::string Build::state_id(std::vector<std::string>& texts) const {
    std::sort(texts.begin(), texts.end());
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) joined += '-';
        joined += texts[i];
    }
    auto hex = frame::hex_digits(frame::sha256(joined));
    return std::string(hex.data(), hex.size());
}

// ---------------------------------------------------------------- closures


// A closure through its cache (`entries` in the order computed, `keys` by the set of given
// items): a worklist with a stack, as the step-by-step construction does it.
// `fresh(item, add)` calls add(new item, its hash) for each item the rule adds for `item`;
// add returns whether it was new.
template <typename Fresh>
int Build::worklist(std::deque<Lr0Entry>& entries, EntryKeys& keys, const ShadowSet& given, bool augmented,
                    Fresh&& fresh) {
    std::vector<int64_t> key{augmented};
    given.each([&](int32_t i) { key.push_back(i); });
    std::sort(key.begin() + 1, key.end());
    auto [it, is_new] = keys.try_emplace(std::move(key), int(entries.size()));
    if (!is_new) return it->second;
    entries.push_back(Lr0Entry{augmented, given, {}});
    Lr0Entry& e = entries.back();
    e.closure.copy_from(given);
    std::vector<int> stack;
    given.each([&](int32_t i) { stack.push_back(i); });
    while (!stack.empty()) {
        int i = stack.back();
        stack.pop_back();
        fresh(i, [&](int item, int32_t hash) {
            if (e.closure.add(item, hash, Distinct{})) stack.push_back(item);
        });
    }
    return it->second;
}

// The LR(0) closure of `given` (cores) under g or the augmented grammar.
int Build::lr0_closure(const ShadowSet& given, bool augmented) {
    const auto& by_head = augmented ? by_head_ag_ : by_head_g_;
    return worklist(lr0_entries_, lr0_keys_, given, augmented, [&](int c, auto&& add) {
        int b = expands_[size_t(c)];
        if (b >= 0)
            for (int p : by_head[size_t(b)]) add(productions_[size_t(p)].first_core, cores_[size_t(productions_[size_t(p)].first_core)].hash);
    });
}

// The LR(1) closure: every production of the non-terminal after the dot with every symbol of
// FIRST(β a).
int Build::lr1_closure(const ShadowSet& given, bool augmented) {
    const auto& by_head = augmented ? by_head_ag_ : by_head_g_;
    return worklist(lr1_entries_, lr1_keys_, given, augmented, [&](int i, auto&& add) {
        int core = lr1_core(i);
        int b = expands_[size_t(core)];
        if (b < 0) return;
        for (int p : by_head[size_t(b)]) {
            int fc = productions_[size_t(p)].first_core;
            for (int x : firsts_[size_t(first_index_in(augmented, core + 1, lr1_la(i)))])
                add(lr1_item(fc, x), lr1_hash(lr1_item(fc, x)));
        }
    });
}

// The canonical collection (the sets-of-items construction) for LR(0) or LR(1) items: states
// numbered on discovery, successors in the order of g's `_symbols`, the last pushed expanded
// first; GOTO as the union of the closures of the advanced items; every move kept as a
// transition.
template <typename Items>
void Build::sets_of_items(Items&& items) {
    size_t nsym = symbols_.size();
    in_j_.assign(items.space(), 0);
    // `stamped`: the members of `set` are the items with in_j_[item] == j_stamp_.
    auto add_state = [&](const ShadowSet& set, bool stamped) -> int {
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
        int index = int(states_.size());
        auto [it, fresh] = state_ids_.try_emplace(std::move(key), index);
        if (!fresh) {
            // The same members, confirmed (a digest is no proof).
            for (int at = it->second;; at = state_next_[size_t(at)]) {
                bool same = true;
                if (stamped)  // as many members, each one of the set's
                    states_[size_t(at)].items.each([&](int32_t k) { same = same && in_j_[size_t(k)] == j_stamp_; });
                else
                    set.each([&](int32_t k) { same = same && states_[size_t(at)].items.contains(k, items.hash(k), Distinct{}); });
                if (same) return ~at;
                if (state_next_[size_t(at)] < 0) {
                    state_next_[size_t(at)] = index;
                    break;
                }
            }
        }
        state_next_.push_back(-1);
        State s;
        s.items.copy_from(set);
        s.items.each([&](int32_t i) { s.order.push_back(i); });
        std::vector<std::string> texts;
        for (int i : s.order) {
            items.text(text_, i);
            texts.push_back(text_);
        }
        s.hash = text_hash(state_id(texts));
        states_.push_back(std::move(s));
        transitions_.resize(states_.size() * nsym, -1);
        collection_.add(index, states_.back().hash, Distinct{});
        return index;
    };
    int i0 = add_state(items.entries()[size_t(items.start())].closure, false);
    std::vector<int> stack{i0};
    std::vector<std::vector<int>> moving(nsym);  // symbol -> the items moving over it, in order
    while (!stack.empty()) {
        int i = stack.back();
        stack.pop_back();
        for (int item : states_[size_t(i)].order) {
            int x = next_symbol(items.core(item));
            if (x >= 0) moving[size_t(x)].push_back(item);
        }
        for (size_t x = 0; x + 1 < nsym; ++x) {
            if (moving[x].empty() || int(x) == end_) {
                moving[x].clear();
                continue;
            }
            ShadowSet j;
            ++j_stamp_;  // adding a member again changes nothing: each is added once
            for (int item : moving[x])
                items.entries()[size_t(items.advanced(item))].closure.each([&](int32_t k) {
                    if (in_j_[size_t(k)] == j_stamp_) return;
                    in_j_[size_t(k)] = j_stamp_;
                    j.add(k, items.hash(k), Distinct{});
                });
            moving[x].clear();
            int t = add_state(j, true);
            if (t >= 0) stack.push_back(t);
            else t = ~t;
            transitions_[size_t(i) * nsym + x] = t;
        }
    }
    collection_.each([&](int32_t s) { collection_order_.push_back(s); });
}

// What the collection reads of LR(0) items (cores) and of LR(1) items.
struct Build::Lr0Items {
    Build& b;
    size_t space() const { return b.cores_.size(); }
    int core(int i) const { return i; }
    int32_t hash(int i) const { return b.cores_[size_t(i)].hash; }
    void text(std::string& out, int i) const { out.assign(b.cores_[size_t(i)].text); }
    std::deque<Lr0Entry>& entries() { return b.lr0_entries_; }
    int advanced(int i) { return b.advanced_closure(i); }
    int start() {
        ShadowSet one;
        one.add(b.start_core_, b.cores_[size_t(b.start_core_)].hash, Distinct{});
        return b.lr0_closure(one, true);
    }
};

struct Build::Lr1Items {
    Build& b;
    size_t space() const { return b.cores_.size() << b.lr1_shift_; }
    int core(int i) const { return b.lr1_core(i); }
    int32_t hash(int i) { return b.lr1_hash(i); }
    void text(std::string& out, int i) const { b.lr1_text(out, i); }
    std::deque<Lr0Entry>& entries() { return b.lr1_entries_; }
    int advanced(int i) {
        int& e = b.lr1_advanced_[size_t(i)];
        if (e < 0) {
            ShadowSet adv;
            int next = i + (1 << b.lr1_shift_);  // the same lookahead, the dot one further
            adv.add(next, b.lr1_hash(next), Distinct{});
            e = b.lr1_closure(adv, false);
        }
        return e;
    }
    int start() {
        ShadowSet one;
        int item = b.lr1_item(b.start_core_, b.end_);
        one.add(item, b.lr1_hash(item), Distinct{});
        return b.lr1_closure(one, true);
    }
};

void Build::collection() { sets_of_items(Lr0Items{*this}); }

// GOTO over the cores of `order` on x, added in that order.
ShadowSet Build::goto_set(const std::vector<int>& order, int x) {
    ShadowSet j;
    for (int c : order)
        if (next_symbol(c) == x)
            lr0_entries_[size_t(advanced_closure(c))].closure.each(
                [&](int32_t k) { j.add(k, cores_[size_t(k)].hash, Distinct{}); });
    return j;
}
void Build::lr1_collection() { sets_of_items(Lr1Items{*this}); }


// The closure of the one-item set of `core` advanced over its next symbol (GOTO's part).
int Build::advanced_closure(int core) {
    int& e = advanced_[size_t(core)];
    if (e < 0) {
        ShadowSet one;
        one.add(core + 1, cores_[size_t(core + 1)].hash, Distinct{});
        e = lr0_closure(one, false);
    }
    return e;
}

// The LALR closure of `given` (instances) under g, through the cache. Whole passes over a
// snapshot, merging every core's lookaheads into one item; a grown item replaces its holder.
int Build::lalr_closure(const ShadowSet& given) {
    // Frozensets of items are equal when they hold the same item texts.
    std::vector<int64_t> key;
    given.each([&](int32_t i) { key.push_back(instances_[size_t(i)].text_id); });
    std::sort(key.begin(), key.end());
    int index = int(lalr_entries_.size());
    auto [it, fresh] = lalr_keys_.try_emplace(std::move(key), index);
    if (!fresh) return it->second;
    lalr_entries_.push_back(LalrEntry{given, {}});
    LalrEntry& e = lalr_entries_.back();
    auto eq = same_item();
    e.closure.copy_from(given);
    // core -> the instance holding it (-1: none), reset when the closure is done
    for (int c : held_cores_) holder_of_[size_t(c)] = -1;
    held_cores_.clear();
    auto set_holder = [&](int c, int i) {
        if (holder_of_[size_t(c)] < 0) held_cores_.push_back(c);
        holder_of_[size_t(c)] = i;
    };
    given.each([&](int32_t i) { set_holder(instances_[size_t(i)].core, i); });
    std::vector<int> snapshot, seq;
    for (bool changed = true; changed;) {
        changed = false;
        snapshot.clear();
        if (e.closure.copies_as_is()) {
            // The copy would have this very table: read it in place.
            e.closure.each([&](int32_t i) { snapshot.push_back(i); });
        } else {
            ShadowSet copy;
            copy.copy_from(e.closure);
            copy.each([&](int32_t i) { snapshot.push_back(i); });
        }
        for (int i : snapshot) {
            int core = instances_[size_t(i)].core;
            int b = expands_[size_t(core)];
            if (b < 0) continue;
            const std::vector<int>& prods = by_head_g_[size_t(b)];
            // FIRST(β a) for every lookahead a, as members (to test holders) and, only when
            // some set grows, in order (to grow it as the passes do). A visit whose holders
            // have all members already changes nothing.
            const Bits need = need_of(i);
            const Lookaheads& la = instances_[size_t(i)].la;
            bool ordered = false;
            for (int p : prods) {
                int fc = productions_[size_t(p)].first_core;
                int holder = holder_of_[size_t(fc)];
                if (holder >= 0) {
                    const Bits& held = instances_[size_t(holder)].la.bits;
                    bool missing = false;
                    for (int w = 0; w < words_ && !missing; ++w) missing = need[size_t(w)] & ~held[size_t(w)];
                    if (!missing) continue;
                }
                if (!ordered) {
                    // Each symbol at its first place: adding it again adds nothing.
                    ordered = true;
                    seq.clear();
                    Bits in_seq{};
                    la.table.each([&](int32_t a) {
                        for (int x : firsts_[size_t(first_index(core + 1, a))])
                            if (!(in_seq[size_t(x >> 6)] >> (x & 63) & 1)) {
                                in_seq[size_t(x >> 6)] |= uint64_t(1) << (x & 63);
                                seq.push_back(x);
                            }
                    });
                }
                Lookaheads grown;
                if (holder >= 0) grown.copy_from(instances_[size_t(holder)].la);
                bool added = false;
                for (int s : seq) added |= grown.add(s, symbols_[size_t(s)].hash);
                if (added) changed = true;
                if (holder >= 0 && !added) continue;
                changed = true;
                int made = new_instance(fc, std::move(grown));
                if (holder >= 0) e.closure.discard(holder, instances_[size_t(holder)].hash, eq);
                e.closure.add(made, instances_[size_t(made)].hash, eq);
                set_holder(fc, made);
            }
        }
    }
    return index;
}

// ---------------------------------------------------------------- the LR(0) automaton



// The kernels of the states and the propagation edges: for every item of a kernel's LR(0)
// closure with a symbol after its dot, the move to the target state.
void Build::kernels_and_edges() {
    size_t n = states_.size(), nsym = symbols_.size();
    kernel_order_.assign(n, {});
    kernel_entry_.assign(n, -1);
    edges_.assign(n, {});
    std::vector<ShadowSet> kernels(n);
    for (int s : collection_order_) {
        ShadowSet kernel;
        for (int c : states_[size_t(s)].order)
            if (kernel_core(c)) kernel.add(c, cores_[size_t(c)].hash, Distinct{});
        kernel.each([&](int32_t c) { kernel_order_[size_t(s)].push_back(c); });
        kernels[size_t(s)] = std::move(kernel);
    }
    for (int s : collection_order_) {
        ShadowSet k_items;  // the kernel state's own copy
        k_items.copy_from(kernels[size_t(s)]);
        int e = lr0_closure(k_items, false);
        kernel_entry_[size_t(s)] = e;
        lr0_entries_[size_t(e)].closure.each([&](int32_t c) {
            int x = next_symbol(c);
            if (x >= 0) edges_[size_t(s)].push_back(Edge{c, x, transitions_[size_t(s) * nsym + size_t(x)]});
        });
    }
    target_closed_.assign(n, false);
}

// ---------------------------------------------------------------- LALR lookaheads

// A state's kernel with the lookaheads `la_of(core)`, closed through the cache; then each item
// of the LALR state made of that closure (a copy, iterated) with the lookahead entry of its
// core (made empty if missing).
template <typename LookaheadsOf, typename Merge>
void Build::close_kernel(int s, LookaheadsOf&& la_of, Merge&& merge) {
    auto eq = same_item();
    ShadowSet kernel;
    for (int c : kernel_order_[size_t(s)]) {
        int i = new_instance(c, la_of(c));
        kernel.add(i, instances_[size_t(i)].hash, eq);
    }
    ShadowSet l;
    l.copy_from(lalr_entries_[size_t(lalr_closure(kernel))].closure);
    l.each([&](int32_t i) {
        const Instance& x = instances_[size_t(i)];
        auto [at, fresh] = p_index_[size_t(s)].try_emplace(x.core, int(p_.size()));
        if (fresh) p_.emplace_back();
        merge(x, p_[size_t(at->second)]);
    });
}

// The seed: every state's kernel with empty lookaheads ({E} for the augmented start item),
// closed; P(S, i) a copy of each closure item's lookaheads.
void Build::seed() {
    size_t n = states_.size();
    p_index_.assign(n, {});
    dirty_closure_.assign(n, 1);
    dirty_edges_.assign(n, 1);
    Lookaheads none, end;
    end.add(end_, symbols_[size_t(end_)].hash);
    for (int s : collection_order_)
        close_kernel(
            s,
            [&](int c) -> const Lookaheads& {
                const Core& core = cores_[size_t(c)];
                bool start = core.dot == 0 && !symbols_[size_t(productions_[size_t(core.production)].head)].nonterminal_of_g;
                return start ? end : none;
            },
            [&](const Instance& x, Lookaheads& p) { p.copy_from(x.la); });
}

// One closure phase of the fixed point (only states whose kernel lookaheads grew).
bool Build::close_pass() {
    bool changed = false;
    for (int s : collection_order_) {
        if (!dirty_closure_[size_t(s)]) continue;
        dirty_closure_[size_t(s)] = 0;
        close_kernel(
            s, [&](int c) -> const Lookaheads& { return p_[size_t(p_index_[size_t(s)].at(c))]; },
            [&](const Instance& x, Lookaheads& p) {
                x.la.table.each([&](int32_t a) {
                    if (p.add(a, symbols_[size_t(a)].hash)) {
                        changed = true;
                        dirty_edges_[size_t(s)] = 1;
                        if (kernel_core(x.core)) dirty_closure_[size_t(s)] = 1;
                    }
                });
            });
    }
    return changed;
}

// One propagation phase: lookaheads flow along every edge of a state whose sets grew.
bool Build::propagate_pass() {
    bool changed = false;
    size_t nsym = symbols_.size();
    for (int s : collection_order_) {
        if (edges_[size_t(s)].empty() || !dirty_edges_[size_t(s)]) continue;
        dirty_edges_[size_t(s)] = 0;
        for (const Edge& edge : edges_[size_t(s)]) {
            const Lookaheads& source = p_[size_t(p_index_[size_t(s)].at(edge.core))];
            if (source.table.size() == 0) continue;
            int n = edge.target;
            if (!target_closed_[size_t(n)]) {
                // The target's closure is asked for with the items of the move as the edge
                // made it: GOTO over the kernel's closure, in that closure's order.
                target_closed_[size_t(n)] = true;
                std::vector<int> order;
                lr0_entries_[size_t(kernel_entry_[size_t(s)])].closure.each([&](int32_t c) { order.push_back(c); });
                ShadowSet j = goto_set(order, edge.symbol);
                ShadowSet t_items;
                t_items.copy_from(j);
                lr0_closure(t_items, false);
            }
            (void)nsym;
            Lookaheads& target = p_[size_t(p_index_[size_t(n)].at(edge.core + 1))];
            // `source` may be `target` (a move into its own state): read a fixed order.
            std::vector<int> symbols;
            source.table.each([&](int32_t a) { symbols.push_back(a); });
            for (int a : symbols)
                if (target.add(a, symbols_[size_t(a)].hash)) {
                    changed = true;
                    dirty_edges_[size_t(n)] = 1;
                    if (kernel_core(edge.core + 1)) dirty_closure_[size_t(n)] = 1;
                }
        }
    }
    return changed;
}

// The LALR states: every item of every state with a copy of its propagated lookaheads.
void Build::lalr_states() {
    size_t n = states_.size();
    result_items_.assign(n, {});
    result_ids_.assign(n, {});
    result_hashes_.assign(n, 0);
    auto eq = same_item();
    std::string text;
    for (int s : collection_order_) {
        ShadowSet items;
        std::vector<std::string> texts;
        for (int c : states_[size_t(s)].order) {
            int i = new_instance(c, p_[size_t(p_index_[size_t(s)].at(c))]);
            items.add(i, instances_[size_t(i)].hash, eq);
        }
        result_items_[size_t(s)].copy_from(items);
        result_items_[size_t(s)].each([&](int32_t i) {
            text.assign(cores_[size_t(instances_[size_t(i)].core)].text);
            text += ' ';
            lookahead_text(text, instances_[size_t(i)].la);
            texts.push_back(text);
        });
        result_ids_[size_t(s)] = state_id(texts);
        result_hashes_[size_t(s)] = text_hash(result_ids_[size_t(s)]);
        lalr_states_.add(s, result_hashes_[size_t(s)], Distinct{});
    }
    lalr_states_.each([&](int32_t s) { lalr_order_.push_back(s); });
}

// ---------------------------------------------------------------- the table pass

// GOTO and ACTION in the visiting order of the LALR states and of each state's cores; stops
// at the first conflict, remembering what it would be raised with.
// Table entries by (state, symbol) in the order first written; writing again keeps the place.
void Build::set_entry(std::vector<Entry>& entries, std::unordered_map<int64_t, int>& at, Entry e) {
    auto [found, fresh] = at.try_emplace(int64_t(e.state) << 32 | uint32_t(e.symbol), int(entries.size()));
    if (fresh) entries.push_back(e);
    else entries[size_t(found->second)] = e;
}

Build::Entry* Build::find_action(int s, int x) {
    auto at = action_at_.find(int64_t(s) << 32 | uint32_t(x));
    return at == action_at_.end() ? nullptr : &action_entries_[size_t(at->second)];
}

bool Build::clash(bool shift_reduce, int s, int x, int k3, int v3, int k4, int v4) {
    conflict_ = Conflict{shift_reduce, s, x, k3, v3, k4, v4};
    has_conflict_ = true;
    return false;
}

bool Build::table_pass() {
    size_t nsym = symbols_.size();
    auto set_action = [&](int s, int x, int kind, int target) {
        set_entry(action_entries_, action_at_, Entry{s, x, kind, target});
    };
    for (int s : lalr_order_) {
        // The cores in the order of the LR(0) state that the core map keys: a copy of the
        // set filled in the order of the LALR state's items.
        ShadowSet core_set;
        std::unordered_map<int, int> lookaheads_of;  // core -> instance
        result_items_[size_t(s)].each([&](int32_t i) {
            int c = instances_[size_t(i)].core;
            core_set.add(c, cores_[size_t(c)].hash, Distinct{});
            lookaheads_of[c] = i;
        });
        ShadowSet k_items;
        k_items.copy_from(core_set);
        std::vector<int> order;
        k_items.each([&](int32_t c) { order.push_back(c); });
        for (int c : order) {
            int x = next_symbol(c);
            if (x >= 0) {
                int t = transitions_[size_t(s) * nsym + size_t(x)];
                set_entry(goto_entries_, goto_at_, Entry{s, x, 0, t});
                if (terminal(x)) {
                    if (Entry* e = find_action(s, x)) {
                        if (e->kind == 0) continue;
                        return clash(true, s, x, 0, t, e->kind == 1 ? 1 : 2, e->target);
                    }
                }
                set_action(s, x, 0, t);
                continue;
            }
            const Core& core = cores_[size_t(c)];
            bool own_head = symbols_[size_t(productions_[size_t(core.production)].head)].nonterminal_of_g;
            std::vector<int> las;
            instances_[size_t(lookaheads_of.at(c))].la.table.each([&](int32_t a) { las.push_back(a); });
            for (int a : las) {
                if (a == end_ && !own_head) {
                    // The accept entry; one already there clashes with the start production.
                    if (Entry* e = find_action(s, a)) {
                        if (e->kind == 0) return clash(true, s, a, 0, e->target, 2, 0);
                        if (e->kind == 1) return clash(false, s, a, 1, e->target, 2, 0);
                    }
                    set_action(s, a, 2, -1);
                    continue;
                }
                if (!own_head) throw Declined{};  // the production map has no entry
                int p = core.production;
                Entry* e = find_action(s, a);
                if (!e) {
                    set_action(s, a, 1, p);
                    continue;
                }
                if (e->kind == 0) return clash(true, s, a, 0, e->target, 1, p);
                if (e->kind == 2) return clash(false, s, a, 2, 0, 1, p);
                if (e->target != p) return clash(false, s, a, 1, e->target, 1, p);
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------- host objects

// ---------------------------------------------------------------- canonical LR(1)

// FIRST(β a) in the iteration order of the grammar's own result, β being the body from the
// core's dot on; under g, or under the augmented grammar (whose `first` the start closure of
// canonical LR(1) asks, and whose end symbol is its own, equal to g's).
int Build::first_index_in(bool augmented, int suffix_core, int lookahead) {
    int& at = (augmented ? first_ids_ag_ : first_ids_)[size_t(suffix_core) * symbols_.size() + size_t(lookahead)];
    if (at >= 0) return at;
    const Core& c = cores_[size_t(suffix_core)];
    const Production& p = productions_[size_t(c.production)];
    Ref list = Ref::steal(PyList_New(0));
    if (!list) throw Declined{};
    for (size_t k = size_t(c.dot); k < p.body.size(); ++k)
        if (PyList_Append(list.get(), symbols_[size_t(p.body[k])].object) < 0) throw Declined{};
    if (PyList_Append(list.get(), symbols_[size_t(lookahead)].object) < 0) throw Declined{};
    auto* grammar = augmented ? reinterpret_cast<GrammarObject*>(ag_.get()) : gobj_;
    Ref f = Ref::steal(grammar->vtab->first(grammar, list.get(), false));
    if (!f || !PySet_CheckExact(f.get())) throw Declined{};
    std::vector<PyObject*> members;
    each_member(f.get(), [&](PyObject* x) { members.push_back(x); });
    std::vector<int> out;
    Bits bits{};
    for (PyObject* x : members) {
        int id;
        auto known = by_object_.find(x);
        if (known != by_object_.end()) {
            id = known->second;
        } else {
            if (!Py_IS_TYPE(x, types::Symbol.type)) throw Declined{};
            Py_ssize_t n;
            const char* t = PyUnicode_AsUTF8AndSize(types::as_symbol(x)->_symbol, &n);
            auto named = t ? by_text_.find(std::string(t, size_t(n))) : by_text_.end();
            if (named == by_text_.end() || !augmented) throw Declined{};
            id = named->second;
        }
        out.push_back(id);
        bits[size_t(id >> 6)] |= uint64_t(1) << (id & 63);
    }
    at = int(firsts_.size());
    firsts_.push_back(std::move(out));
    firsts_bits_.push_back(bits);
    return at;
}



// GOTO and ACTION in the order of the collection and of each state's items. A reduce entry
// keeps the item whose Production(head, left) it holds.
void Build::lr1_table_pass() {
    size_t nsym = symbols_.size();
    auto set_action = [&](int s, int x, int kind, int target) {
        set_entry(action_entries_, action_at_, Entry{s, x, kind, target});
    };
    int accepting = -1;  // the accepting item, once met
    for (int s : collection_order_) {
        for (int item : states_[size_t(s)].order) {
            int core = lr1_core(item);
            int x = next_symbol(core);
            if (x >= 0) {
                int t = transitions_[size_t(s) * nsym + size_t(x)];
                set_entry(goto_entries_, goto_at_, Entry{s, x, 0, t});
                if (terminal(x))
                    if (Entry* e = find_action(s, x)) {
                        if (e->kind == 0) continue;
                        // 3: Production(head, left) of an item; 2: the accepting production
                        return (void)clash(true, s, x, 0, t, e->kind == 1 ? 3 : 2, e->kind == 1 ? e->target : accepting);
                    }
                set_action(s, x, 0, t);
                continue;
            }
            const Core& c = cores_[size_t(core)];
            if (!symbols_[size_t(productions_[size_t(c.production)].head)].nonterminal_of_g) {
                if (accepting < 0) accepting = item;
                if (Entry* e = find_action(s, end_)) {
                    if (e->kind == 0) return (void)clash(true, s, end_, 0, e->target, 2, accepting);
                    if (e->kind == 1) return (void)clash(false, s, end_, 3, e->target, 2, accepting);
                }
                set_action(s, end_, 2, -1);
                continue;
            }
            int a = lr1_la(item);
            Entry* e = find_action(s, a);
            if (!e) {
                set_action(s, a, 1, item);
                continue;
            }
            if (e->kind == 0) return (void)clash(true, s, a, 0, e->target, 3, item);
            if (e->kind == 2) return (void)clash(false, s, a, 2, accepting, 3, item);
            if (cores_[size_t(lr1_core(e->target))].production != c.production)
                return (void)clash(false, s, a, 3, e->target, 3, item);
        }
    }
}

PyObject* Build::lr1_item_object(int item) {
    PyObject*& o = lr1_objects_[size_t(item)];
    if (o) return o;
    lr1_text(text_, item);
    Ref id = Ref::steal(new_text(text_));
    return o = new_item(corvask::LR1Item.type, lr1_core(item), id.get(), lr1_hash(item),
                        Py_NewRef(symbols_[size_t(lr1_la(item))].object));
}

// Production(head, left) as the table pass makes it: a new object holding the item's list.
PyObject* Build::lr1_production(int item) {
    PyObject* it = lr1_item_object(item);
    if (!it) return nullptr;
    auto* io = reinterpret_cast<lr::ItemObject*>(it);
    PyObject* p = grammar::make_production(io->_head, io->_left);
    if (p) made_.push_back(Ref::steal(p));
    return p;
}

PyObject* Build::lr1_state_object(int s) {
    PyObject*& o = state_objects_[size_t(s)];
    if (o) return o;
    const State& st = states_[size_t(s)];
    std::vector<std::string> texts;
    for (int i : st.order) {
        if (!lr1_item_object(i)) return nullptr;
        lr1_text(text_, i);
        texts.push_back(text_);
    }
    return o = new_state(corvask::LR1State.type, real_set(st.items, lr1_objects_), state_id(texts), s, st.hash);
}

// A new state of `type` with `items` (stolen), its id text, index and hash.
PyObject* Build::new_state(PyTypeObject* type, PyObject* items, const std::string& id_text, int index,
                           int32_t hash) {
    Ref set = Ref::steal(items);
    Ref id = Ref::steal(new_text(id_text));
    if (!set || !id) return nullptr;
    PyObject* state = type->tp_alloc(type, 0);
    if (!state) return nullptr;
    auto* so = reinterpret_cast<lr::StateObject*>(state);
    so->_items = set.release();
    so->_id = id.release();
    so->_index = index;
    so->_hash = hash;
    made_.push_back(Ref::steal(state));
    return state;
}

PyObject* Build::real_set(const ShadowSet& s, std::vector<PyObject*>& objects) {
    PyObject* set = PySet_New(nullptr);
    if (!set) return nullptr;
    if (!s.write(set, objects.data(), dummy_)) {
        Py_DECREF(set);
        return nullptr;
    }
    return set;
}


// A new item of `type` with the core's parts, `text` and `hash`, and (LALRItem) `lookaheads`,
// stolen; held by the build until the caches or the tables hold it.
PyObject* Build::new_item(PyTypeObject* type, int core, PyObject* id, int32_t hash, PyObject* lookaheads) {
    Ref la = Ref::steal(lookaheads);
    if (!id || (type == fennock::LALRItem.type && !la)) return nullptr;
    const Core& c = cores_[size_t(core)];
    const Production& p = productions_[size_t(c.production)];
    auto& [left, right] = core_lists_[size_t(core)];
    if (!left) {
        left = Ref::steal(PyList_New(c.dot));
        right = Ref::steal(PyList_New(Py_ssize_t(p.body.size()) - c.dot));
        if (!left || !right) return left = Ref(), nullptr;
        for (int k = 0; k < int(p.body.size()); ++k) {
            PyObject* x = Py_NewRef(symbols_[size_t(p.body[size_t(k)])].object);
            if (k < c.dot) PyList_SET_ITEM(left.get(), k, x);
            else PyList_SET_ITEM(right.get(), k - c.dot, x);
        }
    }
    PyObject* item = type->tp_alloc(type, 0);
    if (!item) return nullptr;
    auto* io = reinterpret_cast<lr::ExtendedItemObject*>(item);
    io->base._head = Py_NewRef(symbols_[size_t(p.head)].object);
    // Items of one core share their symbol lists: nothing in the package changes an item's
    // lists, and its properties hand out copies.
    io->base._left = Py_NewRef(left.get());
    io->base._right = Py_NewRef(right.get());
    io->base._hash = hash;
    io->base._id = Py_NewRef(id);
    if (la) io->extra = la.release();
    made_.push_back(Ref::steal(item));
    return item;
}

// The one LR0Item of a core (items are values: one object serves every set).
PyObject* Build::lr0_item(int core) {
    PyObject*& o = core_objects_[size_t(core)];
    if (!o) {
        Ref id = Ref::steal(new_text(cores_[size_t(core)].text));
        o = new_item(dorsely::LR0Item.type, core, id.get(), cores_[size_t(core)].hash, nullptr);
    }
    return o;
}

// The LALRItem of an instance, with a lookahead set laid out as the instance's. Items are
// values: instances with one text and one table are one object.
PyObject* Build::lalr_item(int instance) {
    PyObject*& o = instance_objects_[size_t(instance)];
    if (o) return o;
    const Instance& x = instances_[size_t(instance)];
    uint64_t layout = x.text;
    const ShadowSet::Slot* t = x.la.table.table();
    for (size_t k = 0; k <= x.la.table.mask(); ++k)
        layout = (layout ^ (uint64_t(uint32_t(t[k].key)) << 32 | uint32_t(t[k].hash))) * 0x100000001B3ull + (layout >> 31);
    bool fresh;
    int& first = items_by_layout_.at(layout & kDigestMask, fresh);  // an instance + 1, or 0
    if (layout_next_.size() < instances_.size()) layout_next_.resize(instances_.size(), -1);
    // Share the object of an instance with this very core and table (confirmed slot by slot).
    int last = -1;
    for (int at = first - 1; at >= 0; last = at, at = layout_next_[size_t(at)]) {
        const Instance& y = instances_[size_t(at)];
        // Every slot of a table is set (free ones alike), so equal bytes are equal tables.
        if (y.core == x.core && y.la.table.mask() == x.la.table.mask() &&
            std::memcmp(y.la.table.table(), t, sizeof(ShadowSet::Slot) * (x.la.table.mask() + 1)) == 0)
            return o = instance_objects_[size_t(at)];
    }
    text_.assign(cores_[size_t(x.core)].text);
    text_ += ' ';
    lookahead_text(text_, x.la);
    Ref id = Ref::steal(new_text(text_));
    o = new_item(fennock::LALRItem.type, x.core, id.get(), x.hash, real_set(x.la.table, symbol_objects_));
    if (o) (last < 0 ? first : layout_next_[size_t(last)]) = last < 0 ? instance + 1 : instance;
    return o;
}

PyObject* Build::lalr_state(int s) {
    PyObject*& o = state_objects_[size_t(s)];
    if (o) return o;
    const ShadowSet& items = result_items_[size_t(s)];
    bool ok = true;
    items.each([&](int32_t i) { ok = ok && lalr_item(i); });
    if (!ok) return nullptr;
    return o = new_state(fennock::LALRState.type, real_set(items, instance_objects_), result_ids_[size_t(s)], s,
                         result_hashes_[size_t(s)]);
}

// The host's dummy entry, for the tables of sets that had elements discarded.
bool Build::find_dummy() {
    Ref probe = Ref::steal(PySet_New(nullptr));
    Ref key = Ref::steal(PyLong_FromLong(12345));
    if (!probe || !key || PySet_Add(probe.get(), key.get()) < 0 || PySet_Discard(probe.get(), key.get()) < 0)
        return false;
    auto* so = reinterpret_cast<PySetObject*>(probe.get());
    for (Py_ssize_t i = 0; i <= so->mask; ++i)
        if (so->table[i].hash == -1 && so->table[i].key) dummy_ = so->table[i].key;
    if (!dummy_) PyErr_SetString(PyExc_RuntimeError, "set without a dummy entry");
    return dummy_ != nullptr;
}

// A closure cache entry: the key (identity, frozenset of the given items) and the set
// built, with `make(key)` giving each item's object (also in `objects`).
template <typename Make>
bool Build::store(PyObject* cache, PyObject* id, const ShadowSet& given, const ShadowSet& closure,
                  std::vector<PyObject*>& objects, Make&& make) {
    bool ok = true;
    auto bind = [&](int32_t k) { ok = ok && make(k); };
    given.each(bind);
    closure.each(bind);
    if (!ok) return false;
    Ref given_set = Ref::steal(real_set(given, objects));
    Ref frozen = given_set ? Ref::steal(PyFrozenSet_New(given_set.get())) : Ref();
    Ref key = frozen ? Ref::steal(PyTuple_Pack(2, id, frozen.get())) : Ref();
    Ref value = key ? Ref::steal(real_set(closure, objects)) : Ref();
    return value && PyDict_SetItem(cache, key.get(), value.get()) == 0;
}

bool Build::materialise(PyObject*& out) {
    if (!find_dummy()) return false;
    core_objects_.assign(cores_.size(), nullptr);
    instance_objects_.assign(instances_.size(), nullptr);
    core_lists_.resize(cores_.size());
    state_objects_.assign(states_.size(), nullptr);
    for (const Symbol& s : symbols_) symbol_objects_.push_back(s.object);

    // The closure caches, entry by entry in the order they were first computed.
    for (const Lr0Entry& e : lr0_entries_)
        if (!store(env_.closures_lr0, e.augmented ? ag_id_.get() : g_id_.get(), e.given, e.closure, core_objects_,
                   [&](int c) { return lr0_item(c); }))
            return false;
    for (const LalrEntry& e : lalr_entries_)
        if (!store(env_.closures_lalr, g_id_.get(), e.given, e.closure, instance_objects_,
                   [&](int i) { return lalr_item(i); }))
            return false;

    for (int s : lalr_order_)
        if (!lalr_state(s)) return false;
    if (has_conflict_) return raise_conflict();

    return write_tables(out, [&](const Entry& e) { return productions_[size_t(e.target)].object; });
}

bool Build::write_tables(PyObject*& out, const std::function<PyObject*(const Entry&)>& reduced) {
    Ref goto_table = Ref::steal(PyDict_New());
    Ref action = Ref::steal(PyDict_New());
    if (!goto_table || !action) return false;
    for (const Entry& e : goto_entries_) {
        Ref key = Ref::steal(PyTuple_Pack(2, state_objects_[size_t(e.state)], symbols_[size_t(e.symbol)].object));
        if (!key || PyDict_SetItem(goto_table.get(), key.get(), state_objects_[size_t(e.target)]) < 0) return false;
    }
    for (const Entry& e : action_entries_) {
        Ref key = Ref::steal(PyTuple_Pack(2, state_objects_[size_t(e.state)], symbols_[size_t(e.symbol)].object));
        PyObject* kind = e.kind == 0 ? env_.shift : e.kind == 1 ? env_.reduce : env_.accept;
        PyObject* target = e.kind == 0 ? state_objects_[size_t(e.target)] : e.kind == 1 ? reduced(e) : Py_None;
        Ref value = key && target ? Ref::steal(PyTuple_Pack(2, kind, target)) : Ref();
        if (!value || PyDict_SetItem(action.get(), key.get(), value.get()) < 0) return false;
    }
    out = PyTuple_Pack(2, goto_table.get(), action.get());
    return out != nullptr;
}

// Canonical LR(1): the `_closures_lr1` entries, the states, then the tables or the conflict.
bool Build::lr1_materialise(PyObject*& out) {
    if (!find_dummy()) return false;
    core_lists_.resize(cores_.size());
    state_objects_.assign(states_.size(), nullptr);
    for (const Lr0Entry& e : lr1_entries_)
        if (!store(env_.closures_lr1, e.augmented ? ag_id_.get() : g_id_.get(), e.given, e.closure, lr1_objects_,
                   [&](int i) { return lr1_item_object(i); }))
            return false;
    for (int s : collection_order_)
        if (!lr1_state_object(s)) return false;
    if (has_conflict_) return raise_conflict();
    return write_tables(out, [&](const Entry& e) { return lr1_production(e.target); });
}

bool Build::raise_conflict() {
    const Conflict& k = conflict_;
    Ref accepting;
    auto object = [&](int kind, int v) -> PyObject* {
        if (kind == 0) return state_objects_[size_t(v)];
        if (kind == 1) return productions_[size_t(v)].object;
        if (kind == 3 || lr1_) return lr1_production(v);
        if (!accepting) {
            // Production(S', [S]) from the accepting item, as the table pass makes it.
            const Production& p = productions_[size_t(cores_[size_t(start_core_)].production)];
            Ref body = Ref::steal(PyList_New(0));
            if (!body || PyList_Append(body.get(), symbols_[size_t(p.body[0])].object) < 0) return nullptr;
            accepting = Ref::steal(grammar::make_production(symbols_[size_t(start_prime_)].object, body.get()));
        }
        return accepting.get();
    };
    PyObject* third = object(k.third_kind, k.third);
    PyObject* fourth = third ? object(k.fourth_kind, k.fourth) : nullptr;
    if (!fourth) return false;
    PyObject* state = state_objects_[size_t(k.state)];
    PyObject* symbol = symbols_[size_t(k.symbol)].object;
    return k.shift_reduce ? env_.shift_reduce(state, symbol, third, fourth)
                          : env_.reduce_reduce(state, symbol, third, fourth);
}

// Whether a cache holds an entry under one of these identities (or a key this construction
// cannot read): then earlier results take part, and the step-by-step construction runs.
bool touches(PyObject* cache, PyObject* id1, PyObject* id2) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(cache, &pos, &key, &value)) {
        if (!PyTuple_CheckExact(key) || PyTuple_GET_SIZE(key) != 2) return true;
        PyObject* id = PyTuple_GET_ITEM(key, 0);
        if (!PyUnicode_CheckExact(id)) return true;
        if (PyUnicode_Compare(id, id1) == 0 || PyUnicode_Compare(id, id2) == 0) return true;
    }
    return false;
}

// Computes (nothing observable happens yet: a decline leaves no trace), then makes the host
// objects; set tables come from the construction's arena throughout.
template <typename Compute, typename Make>
Outcome Build::guarded(Compute&& compute, Make&& make) {
    SlotArena::Use use(arena_);
    try {
        compute();
    } catch (const Declined&) {
        PyErr_Clear();
        return Outcome::Declined;
    } catch (...) {
        frame::raise_from_cpp_exception();
        return Outcome::Failed;
    }
    try {
        return make() ? Outcome::Done : Outcome::Failed;
    } catch (...) {
        frame::raise_from_cpp_exception();
        return Outcome::Failed;
    }
}

Outcome Build::run(PyObject*& out) {
    return guarded(
        [&] {
            encode();
            if (touches(env_.closures_lr0, g_id_.get(), ag_id_.get()) ||
                touches(env_.closures_lalr, g_id_.get(), ag_id_.get()))
                throw Declined{};
            // The LR(0) automaton by the sets-of-items construction (closure and GOTO, states
            // numbered on discovery), kept with its transitions.
            collection();
            // Kernels and the edges along which lookaheads propagate (the propagation scheme of
            // the dragon book's efficient LALR construction, here with LALR closures of whole
            // kernels instead of dummy-lookahead LR(1) closures).
            kernels_and_edges();
            // Spontaneous lookaheads: each kernel closed with its seed lookaheads.
            seed();
            // The fixed point: close every kernel whose lookaheads grew, then push lookaheads
            // along the edges, until a round adds nothing.
            for (bool changed = true; changed;) {
                changed = close_pass();
                changed |= propagate_pass();
            }
            // The LALR(1) states, then the GOTO and ACTION tables read off the automaton.
            lalr_states();
            table_pass();
        },
        [&] { return materialise(out); });
}

Outcome Build::run_lr1(PyObject*& out) {
    lr1_ = true;
    return guarded(
        [&] {
            encode();
            if (touches(env_.closures_lr1, g_id_.get(), ag_id_.get())) throw Declined{};
            while ((size_t(1) << lr1_shift_) < symbols_.size()) ++lr1_shift_;
            size_t items = cores_.size() << lr1_shift_;
            lr1_hashes_.assign(items, 0);
            lr1_hash_known_.assign(items, 0);
            lr1_advanced_.assign(items, -1);
            lr1_objects_.assign(items, nullptr);
            in_j_.assign(items, 0);
            first_ids_ag_.assign(cores_.size() * symbols_.size(), -1);
            // The sets-of-items construction with LR(1) items, then the tables read off it.
            lr1_collection();
            lr1_table_pass();
        },
        [&] { return lr1_materialise(out); });
}

}  // namespace

Outcome tables_lr1(PyObject* g, const Env& env, PyObject*& out) {
    if (!mirror_agrees()) return Outcome::Declined;
    if (!corvask::Hash.is_native()) return Outcome::Declined;
    if (!PyDict_CheckExact(env.closures_lr1)) return Outcome::Declined;
    Build b(g, env);
    return b.run_lr1(out);
}

Outcome tables(PyObject* g, const Env& env, PyObject*& out) {
    if (!mirror_agrees()) return Outcome::Declined;
    if (!fennock::Hash.is_native() || !dorsely::Hash.is_native()) return Outcome::Declined;
    if (!PyDict_CheckExact(env.closures_lr0) || !PyDict_CheckExact(env.closures_lalr)) return Outcome::Declined;
    Build b(g, env);
    return b.run(out);
}

#ifdef ORVALT_LALR_PROBE
bool probe_mirror_fails = false;
#endif

// Random adds, discards and copies on host sets of ints (an int hashes to itself) and on
// the mirror, comparing whole tables. A host whose set objects are not laid out as compiled
// here (another build of the interpreter) fails before a field is read. Run once per process:
// the answer is the interpreter's, and no caller can change it.
bool mirror_agrees() {
#ifdef ORVALT_LALR_PROBE
    if (probe_mirror_fails) return false;
#endif
    static const bool agrees = [] {
        if (PySet_Type.tp_basicsize != Py_ssize_t(sizeof(PySetObject)) ||
            PyFrozenSet_Type.tp_basicsize != Py_ssize_t(sizeof(PySetObject)) || PySet_Type.tp_itemsize != 0)
            return false;
        std::mt19937 rng(7);
        std::vector<Ref> ints;
        std::vector<PyObject*> objects;
        std::unordered_map<int32_t, bool> taken;
        for (int i = 0; i < 200; ++i) {
            int32_t h = int32_t(rng());
            if (h == -1 || !taken.emplace(h, true).second) continue;
            ints.push_back(Ref::steal(PyLong_FromLong(h)));
            if (!ints.back()) return PyErr_Clear(), false;
            objects.push_back(ints.back().get());
        }
        auto hash_of = [&](int k) { return int32_t(PyLong_AsLong(objects[size_t(k)])); };
        auto same = [&](PyObject* set, const ShadowSet& s) {
            auto* so = reinterpret_cast<PySetObject*>(set);
            if (size_t(so->mask) != s.mask() || size_t(so->used) != s.size()) return false;
            const ShadowSet::Slot* t = s.table();
            for (size_t i = 0; i <= s.mask(); ++i) {
                PyObject* k = so->table[i].key;
                bool dummy = so->table[i].hash == -1 && k;
                if (t[i].key == ShadowSet::kUnused ? k != nullptr
                    : t[i].key == ShadowSet::kDummy ? !dummy
                                                     : k != objects[size_t(t[i].key)])
                    return false;
            }
            return true;
        };
        for (int round = 0; round < 40; ++round) {
            Ref set = Ref::steal(PySet_New(nullptr));
            if (!set) return PyErr_Clear(), false;
            ShadowSet s;
            std::vector<int> present;
            int ops = int(rng() % 150);
            for (int op = 0; op < ops; ++op) {
                if (!present.empty() && rng() % 5 < 2) {
                    size_t at = rng() % present.size();
                    int k = present[at];
                    present.erase(present.begin() + long(at));
                    if (PySet_Discard(set.get(), objects[size_t(k)]) < 0) return PyErr_Clear(), false;
                    s.discard(k, hash_of(k), Distinct{});
                } else {
                    int k = int(rng() % objects.size());
                    if (PySet_Add(set.get(), objects[size_t(k)]) < 0) return PyErr_Clear(), false;
                    if (s.add(k, hash_of(k), Distinct{})) present.push_back(k);
                }
                if (!same(set.get(), s)) return false;
            }
            Ref copy = Ref::steal(PySet_New(set.get()));
            if (!copy) return PyErr_Clear(), false;
            ShadowSet c;
            c.copy_from(s);
            if (!same(copy.get(), c)) return false;
        }
        return true;
    }();
    return agrees;
}

}  // namespace orvalt::lalr
