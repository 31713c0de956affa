// Writing the host objects that survive a build: items, states, sets laid out as their
// ShadowSets, closure cache entries, the two tables and the conflict. Everything made is
// held here until the caches or the result hold it.
#pragma once
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvalt/parser/lalr/encoded.hpp"
#include "orvalt/parser/lalr/engine.hpp"
#include "orvalt/parser/lalr/items.hpp"
#include "orvalt/parser/lalr/tables.hpp"

namespace orvalt::lalr {

// The tuple (a, b): the many small key and value tuples of the tables and caches.
inline PyObject* pair(PyObject* a, PyObject* b) {
    PyObject* t = PyTuple_New(2);
    if (t) {
        PyTuple_SET_ITEM(t, 0, Py_NewRef(a));
        PyTuple_SET_ITEM(t, 1, Py_NewRef(b));
    }
    return t;
}

class HostObjects {
public:
    explicit HostObjects(const EncodedGrammar& g) : g_(g) {}

    // Finds the host's dummy entry (for the tables of sets that had members discarded).
    bool start();

    // A new item of `type` with the core's parts, its text `id` and `hash`, and (LALRItem)
    // `lookaheads`, stolen.
    PyObject* new_item(PyTypeObject* type, int core, PyObject* id, int32_t hash, PyObject* lookaheads);
    // A new state of `type` with `items` (stolen), its id text, index and hash.
    PyObject* new_state(PyTypeObject* type, PyObject* items, const std::string& id_text, int index, int32_t hash);
    // A host set with `s`'s very table, `objects[key]` for each key.
    PyObject* real_set(const ShadowSet& s, const std::vector<PyObject*>& objects);
    // frozenset(real_set(s, objects)), laid out as the host's copy lays it out, made at once.
    PyObject* frozen_copy(const ShadowSet& s, const std::vector<PyObject*>& objects);
    // A host set of symbols laid out as `la`. Sets of one layout are common (the propagated
    // lookaheads of a grammar take a few hundred layouts among thousands of sets): the first
    // of a layout keeps its entries, and the others are given copies of them.
    PyObject* symbol_set(const Lookaheads& la);
    // A closure cache entry: (identity, frozenset of the given items) -> the set built, with
    // `make(key)` making each item's object (also found in `objects` afterwards).
    template <typename Make>
    bool store(PyObject* cache, PyObject* id, const CacheEntry& e, const std::vector<PyObject*>& objects, Make&& make);
    // Production(head, body) as the class makes it, holding the list `body` (of the grammar's
    // symbols) itself.
    PyObject* production(PyObject* head, PyObject* body, frame::CollectorPause& pause);
    // Production(S', [S]) as the table pass makes it for the accepting item.
    PyObject* start_production(frame::CollectorPause& pause);
    // The (GOTO, ACTION) pair from the entries; `reduced(entry)` gives a reduce's production.
    bool write_tables(const Tables& t, const Env& env, const std::vector<PyObject*>& states,
                      const std::function<PyObject*(const Entry&)>& reduced, PyObject*& out);
    // Raises the table pass's conflict; `held(kind, value)` makes its arguments. The raisers
    // are the module's: they run as host code, under the caller's collector setting.
    bool raise_conflict(const Conflict& k, const Env& env, const std::vector<PyObject*>& states,
                        const std::function<PyObject*(Held, int)>& held, frame::CollectorPause& pause);
    void keep(PyObject* o) { made_.push_back(Ref::steal(o)); }

private:
    const EncodedGrammar& g_;
    PyObject* dummy_ = nullptr;
    std::vector<PyObject*> symbol_objects_;
    std::vector<std::pair<Ref, Ref>> core_lists_;  // core -> the lists its items share
    std::vector<Ref> made_;
    struct Layout {
        ShadowSet table;
        const ShadowSet::Slot* source;   // the table it was taken from (tables are shared)
        std::vector<frame::internals::SetEntry> entries;   // the keys borrowed
        std::vector<PyObject*> members;  // the keys, a reference to each per set
        int next = -1;                   // the next layout with the same digest, or -1
    };
    std::vector<Layout> layouts_;
    std::unordered_map<uint64_t, int> layout_at_;  // a digest of the members and the table's counts
    Ref start_production_;
    std::string text_;  // a production's id as it is spelled

    bool spell_production(PyObject* head, PyObject* body);
};

template <typename Make>
bool HostObjects::store(PyObject* cache, PyObject* id, const CacheEntry& e, const std::vector<PyObject*>& objects,
                        Make&& make) {
    bool ok = true;
    auto bind = [&](int32_t k) { ok = ok && make(k); };
    e.given.each(bind);
    e.closure.each(bind);
    if (!ok) return false;
    Ref frozen = Ref::steal(frozen_copy(e.given, objects));
    Ref key = frozen ? Ref::steal(pair(id, frozen.get())) : Ref();
    Ref value = key ? Ref::steal(real_set(e.closure, objects)) : Ref();
    return value && PyDict_SetItem(cache, key.get(), value.get()) == 0;
}

}  // namespace orvalt::lalr
