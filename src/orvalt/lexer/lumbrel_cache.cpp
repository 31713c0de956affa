// orvalt.lexer.lumbrel's scanner cache: what the token lookup of the class itself
// (`_get_token`) comes to for each state of the token DFA, kept per lexer, so that a token
// costs one lookup and one check.
//
// A kept verdict (the state's token type, whether it is a TokenType, whether it is the
// invalid one) rests on three things, each checked without running host code; it is stale
// once any of them may have changed:
//
// - The lexer's fields `_dfa`, `_types_by_state`, `_priorites`, `_priorities_sorted` and
//   `_enum_type`, and what the two dicts and the list hold (callers edit them in place). One
//   check at every token vouches for them all: the same objects, the count of edits a dict
//   watcher keeps of the dicts it watches unchanged, and the order's items as in a snapshot;
//   once the lexer alone holds the list it owns it (frame::own_list: no one else can reach
//   it, and the saved state tracks it again before handing it out), and an owned list
//   vouches for itself whatever its length. Any change drops the whole cache, and with it the
//   index of first places, which is made from the order and `_priorites`.
// - The state's name and its set of types, which cannot be watched: the name by identity (a
//   State may be renamed), the set `_types_by_state` gave it by a snapshot of its table, its
//   members in their slots (`Members`: the first two in place, more in the cache's spill). A
//   change has that state's verdict worked out again, replacing the kept one.
// - The types' own answers: a verdict is kept only when working it out ran no equality of a
//   type's own, that is for types that hash and compare as str does (frame::str_like), found
//   from the first places, whose lookups run no host code; never from the walk of the order,
//   which asks each type whether it is in the state's set.
//
// Every object compared by address is held in the cache's `keep`, so that its address cannot
// come to name another object. A replaced verdict leaves its holds there and its members in
// the spill; once what is left so outweighs what the live verdicts need, the cache is made
// anew, so that it stays bounded however often a caller edits the sets.
#include <Python.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "frame/address_map.hpp"
#include "frame/frame.hpp"
#include "orvalt/automaton/automaton.hpp"
#include "orvalt/lexer/lumbrel_internal.hpp"

namespace orvalt::lumbrel {

using frame::Ref;
using LObj = LumbrelObject;
namespace am = orvalt::automaton;

namespace {

// Edits of the dicts the scan caches rely on. One record per process: the module refuses
// to load in a second interpreter.
struct DictWatch {
    int id = -1;         // the watcher; -1 when none could be had (nothing is cached then)
    uint64_t edits = 0;  // edits seen so far, of any watched dict
};
DictWatch dict_watch;

int on_dict_event(PyDict_WatchEvent event, PyObject*, PyObject*, PyObject*) {
    if (event != PyDict_EVENT_DEALLOCATED) ++dict_watch.edits;
    return 0;
}

}  // namespace

bool start_watching() {
    dict_watch.id = PyDict_AddWatcher(on_dict_event);
    if (dict_watch.id < 0) PyErr_Clear();  // all taken: verdicts are worked out every time
    return true;
}

namespace {

// The members of an exact set or frozenset where its table holds them: the set holds just
// these while it has as many members, each still in its slot, and the same table size. Only
// where the table may be read (frame::internals::usable()). Made once per state and compared
// at every token: the first two sit in place, so that the common check reads the snapshot
// and the set and nothing else; more go to a list the cache keeps (`spill`).
struct Members {
    using Spill = std::vector<std::pair<size_t, PyObject*>>;  // (slot, member)
    static constexpr uint32_t kInPlace = 2;
    PyObject* key[kInPlace] = {};
    uint32_t slot[kInPlace] = {};  // with more members: slot[0] is where they start in their list
    uint32_t mask = 0;
    uint32_t count = 0;

    // Takes the members of `set`, more than two of them into `more` (empty); false when the
    // set is too large to keep so (it is then not kept at all).
    bool take(PyObject* set, Spill& more) {
        frame::internals::SetTable t = frame::internals::set_table(set);
        if (t.mask > UINT32_MAX || t.used > UINT32_MAX) return false;
        mask = uint32_t(t.mask);
        count = uint32_t(t.used);
        uint32_t k = 0;
        for (size_t i = 0; i <= t.mask; ++i) {
            if (!t.entries[i].key || t.entries[i].hash == -1) continue;  // -1: removed
            if (count > kInPlace) {
                more.emplace_back(i, t.entries[i].key);
            } else if (k < kInPlace) {
                slot[k] = uint32_t(i);
                key[k] = t.entries[i].key;
            }
            ++k;
        }
        return k == count;
    }
    bool same(PyObject* set, const Spill& spill) const {
        frame::internals::SetTable t = frame::internals::set_table(set);
        if (t.mask != mask || t.used != count) return false;
        if (count <= kInPlace) {
            for (uint32_t k = 0; k < count; ++k)
                if (t.entries[slot[k]].key != key[k]) return false;
            return true;
        }
        for (size_t k = slot[0]; k < size_t(slot[0]) + count; ++k)
            if (t.entries[spill[k].first].key != spill[k].second) return false;
        return true;
    }
    template <typename F>
    bool each(const Spill& spill, F&& f) const {
        if (count <= kInPlace) {
            for (uint32_t k = 0; k < count; ++k)
                if (!f(key[k])) return false;
            return true;
        }
        for (size_t k = slot[0]; k < size_t(slot[0]) + count; ++k)
            if (!f(spill[k].second)) return false;
        return true;
    }
};

bool same_items(PyObject* list, const std::vector<PyObject*>& items) {
    if (size_t(PyList_GET_SIZE(list)) != items.size()) return false;
    PyObject** now = PySequence_Fast_ITEMS(list);
    for (size_t i = 0; i < items.size(); ++i)  // a few items: a loop beats a call to memcmp
        if (now[i] != items[i]) return false;
    return true;
}

// Whether `_priorities_sorted` (an exact list) still holds `items`. A list the lexer owns
// holds them: it became owned when it was made (`initialize`, which drops every verdict) or
// when it was found holding them here, and nothing can have edited it since. A list found
// holding them that only the lexer's field holds is made owned, so the next test is cheap.
bool still_holds(PyObject* list, const std::vector<PyObject*>& items) {
    if (frame::owned_list(list)) return true;
    if (!same_items(list, items)) return false;
    if (Py_REFCNT(list) == 1) frame::own_list(list);
    return true;
}

// A verdict and what it was worked out from, in one line of the cache with its key.
struct Outcome {
    PyObject* name;   // the state's name when this was worked out
    PyObject* kinds;  // the set `_types_by_state` held for that name then
    uintptr_t kind;   // the verdict's type, its flags in the low bits (objects are aligned)
    Members members;  // its members then

    Outcome(const Verdict& v, PyObject* name_, PyObject* kinds_, const Members& members_)
        : name(name_), kinds(kinds_), kind(uintptr_t(v.kind) | uintptr_t(v.kind_ok) | uintptr_t(v.invalid) << 1),
          members(members_) {}
    Outcome() = default;
    Verdict verdict() const { return {reinterpret_cast<PyObject*>(kind & ~uintptr_t(3)), bool(kind & 1), bool(kind & 2)}; }
};
static_assert(sizeof(Outcome) + sizeof(void*) <= 64 && alignof(PyObject) >= 4);

// State -> outcome, looked up once per token.
using Outcomes = frame::AddressMap<Outcome>;

struct Cache : Scanner {
    // The fields the verdicts were worked out from; a change of any of them starts over.
    PyObject* dfa;
    PyObject* by_state;
    PyObject* priorities;
    PyObject* sorted;
    PyObject* enum_type;
    uint64_t edits;                    // the watcher's count then
    bool watched;                      // exact dicts and list, the dicts watched (types cannot change)
    std::vector<PyObject*> sorted_items;  // `_priorities_sorted`'s items then
    Outcomes outcomes;
    Members::Spill spill;  // the members of the larger sets of `outcomes`, and of ones replaced
    size_t spilled = 0;    // how many of them `outcomes` still refers to
    size_t base = 0;       // the objects `keep` holds for the fields
    size_t live = 0;       // and for the outcomes kept now
    Verdict unmatched{};                              // the invalid type, once looked up
    bool unmatched_known = false;
    // Where each token type first comes in the order: a dict type -> index into
    // `place_types`, so that a state's type is found from its own few types instead of by a
    // walk of the whole order. Made only when the order holds exact ints that `_priorites`
    // (keyed by exact ints) maps to types hashing and comparing as str does: its lookups then
    // run no host code and find what the walk finds. Null otherwise.
    PyObject* places = nullptr;
    std::vector<PyObject*> place_types;  // each the key of `places` that names its index
    // Every object above is kept alive in `keep`, but `sorted`: a hold would keep the lexer
    // from owning it, and what it holds is what counts (`still_holds`).

    static void release(Scanner* s) {
        Cache* c = static_cast<Cache*>(s);
        Py_XDECREF(c->keep);
        delete c;
    }
    bool valid_for(const LObj* self) const {
        return watched && edits == dict_watch.edits && dfa == self->_dfa && by_state == self->_types_by_state &&
               priorities == self->_priorites && sorted == self->_priorities_sorted && enum_type == self->_enum_type &&
               still_holds(sorted, sorted_items);
    }
    bool hold(PyObject* o) { return PyList_Append(keep, o) == 0; }
    // Keeps `o` as the outcome of `state` (its objects held already), the members its `take`
    // put in `more` moved to the spill. Not kept when the spill is full.
    void put(PyObject* state, Outcome o, const Members::Spill& more) {
        if (o.members.count > Members::kInPlace) {
            if (spill.size() > UINT32_MAX - more.size()) return;
            o.members.slot[0] = uint32_t(spill.size());
            spill.insert(spill.end(), more.begin(), more.end());
            spilled += o.members.count;
        }
        if (const Outcome* old = outcomes.find(state)) {
            if (old->members.count > Members::kInPlace) spilled -= old->members.count;
            live -= kHeldPerOutcome + old->members.count;
        }
        live += kHeldPerOutcome + o.members.count;
        outcomes.put(state, o);
    }
    static constexpr size_t kHeldPerOutcome = 4;  // the state, its name, its set, the type
    // Whether what replaced outcomes left behind (a caller who edits the sets between tokens
    // has every one worked out again) outweighs what the kept ones need: the cache is then
    // made anew, so that it does not grow without end.
    bool stale() const {
        return size_t(PyList_GET_SIZE(keep)) > 2 * (base + live) + 4096 || spill.size() > 2 * spilled + 4096;
    }
    // Whether `c`, seen before host code ran, is still the lexer's cache (`kept` holds its
    // `keep`, so another cache cannot have taken its address and list both).
    static bool still(LObj* self, Cache* c, const Ref& kept) { return self->_scanner == c && c->keep == kept.get(); }
};

// Fills `c->places` when the order and the types allow it; false on an error.
bool index_places(Cache* c) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(c->priorities, &pos, &key, &value))
        if (!PyLong_CheckExact(key) || !frame::str_like(value)) return true;
    Ref places = Ref::steal(PyDict_New());
    if (!places) return false;
    std::vector<PyObject*> types;
    types.reserve(c->sorted_items.size());
    for (PyObject* priority : c->sorted_items) {
        if (!PyLong_CheckExact(priority)) return true;
        PyObject* type = PyDict_GetItemWithError(c->priorities, priority);
        if (!type) return !PyErr_Occurred();  // the walk reports the missing priority
        Ref index = Ref::steal(PyLong_FromSize_t(types.size()));
        PyObject* first = nullptr;
        if (!index || PyDict_SetDefaultRef(places.get(), type, index.get(), &first) < 0) return false;
        Ref keep_first = Ref::steal(first);
        types.push_back(first == index.get() ? type : nullptr);  // a later place of a type is never named
    }
    if (!c->hold(places.get())) return false;
    c->places = places.get();
    c->place_types = std::move(types);
    return true;
}

// What `winning_type` finds for `kinds` (an exact set or frozenset), from the first places
// of a cache that vouches for its sources; `walk` set (no error) when a member could run
// host code in the lookups, and only the walk may answer.
Ref placed_type(const Cache* c, PyObject* kinds, bool& walk) {
    Ref members = Ref::steal(PyObject_GetIter(kinds));
    if (!members) return {};
    Py_ssize_t best = -1;
    while (PyObject* next = PyIter_Next(members.get())) {
        Ref member = Ref::steal(next);
        if (!frame::str_like(member.get())) {
            walk = true;
            return {};
        }
        PyObject* at = PyDict_GetItemWithError(c->places, member.get());
        if (!at) {
            if (PyErr_Occurred()) return {};
            continue;
        }
        Py_ssize_t i = PyLong_AsSsize_t(at);
        if (best < 0 || i < best) best = i;
    }
    if (PyErr_Occurred()) return {};
    return Ref::borrow(best < 0 ? Py_None : c->place_types[size_t(best)]);
}

// The lexer's cache; `trusted` tells whether it vouches for what it was made from.
Cache* cache_of(LObj* self, bool& trusted) {
    if (self->_scanner) {
        Cache* c = static_cast<Cache*>(self->_scanner);
        trusted = c->valid_for(self);
        if (trusted && !c->stale()) return c;
        forget_scanner(self);
    }
    Ref keep = Ref::steal(PyList_New(0));
    if (!keep) return nullptr;
    auto* c = new Cache{};
    c->destroy = Cache::release;
    c->keep = keep.release();
    self->_scanner = c;
    c->dfa = self->_dfa;
    c->by_state = self->_types_by_state;
    c->priorities = self->_priorites;
    c->sorted = self->_priorities_sorted;
    c->enum_type = self->_enum_type;
    // The watcher and the snapshot could not follow anything but exact dicts and lists.
    c->watched = dict_watch.id >= 0 && PyDict_CheckExact(c->by_state) && PyDict_CheckExact(c->priorities) &&
                 PyList_CheckExact(c->sorted);
    if (c->watched && (PyDict_Watch(dict_watch.id, c->by_state) < 0 || PyDict_Watch(dict_watch.id, c->priorities) < 0))
        return nullptr;
    c->edits = dict_watch.edits;
    if (c->watched)
        c->sorted_items.assign(PySequence_Fast_ITEMS(c->sorted),
                               PySequence_Fast_ITEMS(c->sorted) + PyList_GET_SIZE(c->sorted));
    for (PyObject* o : {c->dfa, c->by_state, c->priorities, c->enum_type})
        if (!c->hold(o)) return nullptr;
    for (PyObject* o : c->sorted_items)
        if (!c->hold(o)) return nullptr;
    if (c->watched && !index_places(c)) return nullptr;
    c->base = size_t(PyList_GET_SIZE(c->keep));
    trusted = c->valid_for(self);
    return c;
}

// The verdict on `kind` (null: an error is set).
bool judge(PyObject* kind, Verdict& out) {
    if (!kind) return false;
    Ref token_type = Ref::steal(module().global(FRAME_STR("TokenType")));
    if (!token_type) return false;
    bool ok = false;
    int invalid = 0;
    if (kind != Py_None) {
        if (!frame::is_subclass(Py_TYPE(kind), token_type.get(), ok)) return false;
        invalid = PyObject_RichCompareBool(kind, FRAME_STR("INVALID_TOKEN"), Py_EQ);
        if (invalid < 0) return false;
    }
    out = Verdict{kind, ok, invalid != 0};
    return true;
}

}  // namespace

// The kept verdict on the state `state` (accepting, or the restart state for an unmatched
// character) while the cache vouches for it, else false: the common case, nothing to work out.
bool kept_verdict(LObj* self, PyObject* state, Verdict& out) {
    auto* c = static_cast<Cache*>(self->_scanner);
    if (!c || !c->valid_for(self)) return false;
    if (!am::as_state(state)->final) {
        out = c->unmatched;
        return c->unmatched_known;
    }
    const Outcome* found = c->outcomes.find(state);
    if (!found || found->name != am::as_state(state)->name || !found->members.same(found->kinds, c->spill)) return false;
    out = found->verdict();
    return true;
}

// The verdict on `state` worked out (`fresh` holding its type for the caller), and kept
// for the next time unless the cache cannot vouch for its sources: no watcher, a field of
// another type, a state's set that is not an exact set or frozenset and may answer
// differently each time, or a set whose table may not be read. Nor is it kept when working
// it out may have run a type's own equality, which may answer otherwise next time: only
// types that hash and compare as str does are judged without it (the test for
// INVALID_TOKEN), and only the first places, made of such types alone, find a state's type
// without it (the walk compares the order's types with the set's members).
[[gnu::noinline]] bool verdict_of(LObj* self, PyObject* state, Verdict& out, Ref& fresh) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool cacheable;
        Cache* c = cache_of(self, cacheable);
        if (!c) return false;
        if (!am::as_state(state)->final) {
            Ref kept = Ref::borrow(c->keep);
            fresh = invalid_type(self);
            if (!judge(fresh.get(), out)) return false;
            if (!cacheable || !frame::str_like(fresh.get())) return true;
            if (!Cache::still(self, c, kept)) continue;  // host code ran: look again
            if (!c->hold(fresh.get())) return false;
            c->unmatched = out;
            c->unmatched_known = true;
            return true;
        }
        PyObject* name = am::as_state(state)->name;
        Ref kept = Ref::borrow(c->keep), keep_name = Ref::borrow(name);
        Ref kinds = state_kinds(self, name);  // may run host code (a key's __eq__)
        if (!kinds) return false;
        cacheable = cacheable && (PyFrozenSet_CheckExact(kinds.get()) || PySet_CheckExact(kinds.get())) &&
                    frame::internals::usable();
        // The snapshot is taken before the type is worked out: an edit made meanwhile
        // shows at the next look.
        Members members;
        Members::Spill more;
        cacheable = cacheable && members.take(kinds.get(), more);
        if (cacheable && !members.each(more, [&](PyObject* o) { return c->hold(o); })) return false;
        // The first places answer while the cache still vouches for them (the lookup of
        // the state's set may have run host code).
        bool walk = !cacheable || !Cache::still(self, c, kept) || !c->valid_for(self) || !c->places;
        if (!walk) {
            fresh = placed_type(c, kinds.get(), walk);
            if (!fresh && !walk) return false;
        }
        if (walk) fresh = winning_type(self, kinds.get());
        if (!judge(fresh.get(), out)) return false;
        if (walk) return true;
        if (!Cache::still(self, c, kept) || !c->valid_for(self)) continue;
        for (PyObject* o : {state, name, kinds.get(), fresh.get()})
            if (!c->hold(o)) return false;
        c->put(state, Outcome(out, name, kinds.get(), members), more);
        return true;
    }
    PyErr_SetString(PyExc_RuntimeError, "the lexer changed while its scan was being prepared");
    return false;
}

// Fetches the kept verdict on `state`, and what its check will read of the state's set, into
// the cache while the step does other work first.
void prefetch_verdict(LObj* self, PyObject* state) {
    auto* c = static_cast<Cache*>(self->_scanner);
    if (!c) return;
    if (const Outcome* o = c->outcomes.find(state); o && o->members.count && o->members.count <= Members::kInPlace)
        frame::internals::prefetch_set_slot(o->kinds, o->members.slot[0]);
}

const uint64_t* watched_edits(PyObject* dict) {
    if (dict_watch.id < 0 || !PyDict_CheckExact(dict)) return nullptr;
    if (PyDict_Watch(dict_watch.id, dict) < 0) {
        PyErr_Clear();
        return nullptr;
    }
    return &dict_watch.edits;
}

}  // namespace orvalt::lumbrel
