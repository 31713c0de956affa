// Reading the closure caches back: the entries that a cache holds already under g's
// identities become the engine's own, laid out as the host sets hold them, so that a build
// over warm caches finds them where the step-by-step passes would (a hit returns the stored
// set itself, with its order), and stores only what those passes would add. Each entry read
// back must hold exactly the closure of its key, or the build declines: the stored set is
// the one a caller was handed, and an edit to it is the passes' to follow.
#include <utility>

#include "orvalt/parser/corvask.hpp"
#include "orvalt/parser/dorsely.hpp"
#include "orvalt/parser/fennock.hpp"
#include "orvalt/parser/lalr/lalr.hpp"
#include "orvalt/parser/lalr/lr1.hpp"

namespace orvalt::lalr {

namespace {

int32_t hash_of_item(PyObject* item) {
    return int32_t(frame::host_hash(reinterpret_cast<lr::ItemObject*>(item)->_hash));
}

// Calls fn(entry, frozenset, value) for the entries of `cache` under g's identities; a key
// that is not (str, frozenset), or a value that is not a set, ends the build.
template <typename Fn>
void each_entry(PyObject* cache, const EncodedGrammar& g, Fn&& fn) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(cache, &pos, &key, &value)) {
        require(PyTuple_CheckExact(key) && PyTuple_GET_SIZE(key) == 2, Why::ForeignCache);
        PyObject* id = PyTuple_GET_ITEM(key, 0);
        require(PyUnicode_CheckExact(id), Why::ForeignCache);
        bool own = PyUnicode_Compare(id, g.g_id.get()) == 0;
        bool augmented = !own && PyUnicode_Compare(id, g.ag_id.get()) == 0;
        if (!own && !augmented) continue;
        PyObject* frozen = PyTuple_GET_ITEM(key, 1);
        require(PyFrozenSet_CheckExact(frozen) && PySet_CheckExact(value), Why::ForeignCache);
        CacheEntry e;
        e.augmented = augmented;
        e.adopted = true;
        fn(e, frozen, value);
    }
}

// `number(item object)` asked once per object: the same objects fill many entries (a build
// makes one object per item and shares it), and no host code runs while they are read.
template <typename Number>
auto once_per_object(Number&& number) {
    return [number = std::forward<Number>(number), known = DigestMap<int>()](PyObject* o) mutable -> int32_t {
        bool fresh;
        int& at = known.at(uint64_t(reinterpret_cast<uintptr_t>(o)), fresh);
        if (fresh) at = number(o);
        return at;
    };
}

// The sorted members of `set` behind `flag`: the key of a cache entry.
std::vector<int64_t> key_of(const ShadowSet& set, int64_t flag) {
    std::vector<int64_t> key{flag};
    set.each([&](int32_t k) { key.push_back(k); });
    std::sort(key.begin() + 1, key.end());
    return key;
}

}  // namespace

void LalrBuild::adopt_caches() {
    EncodedGrammar::Met met;  // no host code runs while the caches are read: the objects stay
    auto core = once_per_object([&](PyObject* o) -> int32_t {
        int c = g.core_of_item(o, dorsely::LR0Item.type, &met);
        return c >= 0 && hash_of_item(o) == g.cores[size_t(c)].hash ? c : -1;
    });
    each_entry(env_.closures_lr0, g, [&](CacheEntry& e, PyObject* frozen, PyObject* value) {
        require(e.given.read(frozen, core) && e.closure.read(value, core), Why::ForeignCache);
        std::vector<int64_t> key = key_of(e.given, e.augmented);
        require(lr0_cache_.adopt(key, std::move(e)), Why::ForeignCache);
    });
    // An LALR item becomes an instance with its lookahead table as the host set lays it out.
    auto instance = once_per_object([&](PyObject* o) -> int32_t {
        int c = g.core_of_item(o, fennock::LALRItem.type, &met);
        PyObject* set = reinterpret_cast<lr::ExtendedItemObject*>(o)->extra;
        if (c < 0 || !PySet_CheckExact(set)) return -1;
        Lookaheads la;
        if (!la.table.read(set, [&](PyObject* s) { return g.symbol_named(s, &met); })) return -1;
        bool same = true;
        la.table.each([&](int32_t s) {
            same = same && g.symbols[size_t(s)].bit >= 0;  // lookaheads are terminals or the end symbol
            if (same) la.bits.set(g.symbols[size_t(s)].bit);
        });
        const ShadowSet::Slot* t = std::as_const(la.table).table();
        for (size_t k = 0; k <= la.table.mask(); ++k)
            if (t[k].key >= 0) same = same && t[k].hash == g.symbols[size_t(t[k].key)].hash;
        if (!same) return -1;
        // Interned like the passes' own: the closures that check these entries, and the
        // build after them, meet the same items again without spelling them anew.
        int i = intern(c, std::move(la));
        return instances_[size_t(i)].hash == hash_of_item(o) ? i : -1;
    });
    each_entry(env_.closures_lalr, g, [&](CacheEntry& e, PyObject* frozen, PyObject* value) {
        require(!e.augmented, Why::ForeignCache);  // the passes close LALR items under g only
        require(e.given.read(frozen, instance) && e.closure.read(value, instance), Why::ForeignCache);
        std::vector<int64_t> key;
        e.given.each([&](int32_t i) { key.push_back(instances_[size_t(i)].text_id); });
        std::sort(key.begin(), key.end());
        require(lalr_cache_.adopt(key, std::move(e)), Why::ForeignCache);
    });
    require(adopted_closures_hold(), Why::EditedCache);
}

void Lr1Build::adopt_caches() {
    EncodedGrammar::Met met;  // as for LALR(1)
    auto lr1_item = once_per_object([&](PyObject* o) -> int32_t {
        int c = g.core_of_item(o, corvask::LR1Item.type, &met);
        int a = c >= 0 ? g.symbol_named(reinterpret_cast<lr::ExtendedItemObject*>(o)->extra, &met) : -1;
        if (a < 0 || g.symbols[size_t(a)].bit < 0) return -1;  // lookaheads are terminals or the end symbol
        int i = item(c, a);
        return item_hash(i) == hash_of_item(o) ? i : -1;
    });
    each_entry(env_.closures_lr1, g, [&](CacheEntry& e, PyObject* frozen, PyObject* value) {
        require(e.given.read(frozen, lr1_item) && e.closure.read(value, lr1_item), Why::ForeignCache);
        std::vector<int64_t> key = key_of(e.given, e.augmented);
        require(cache_.adopt(key, std::move(e)), Why::ForeignCache);
    });
    require(adopted_closures_hold(), Why::EditedCache);
}

}  // namespace orvalt::lalr
