// Writing the host objects: what survives a build is made once, at the end, from the
// engine's integers and ShadowSets -- the closure cache entries in the order first computed,
// the states, then the tables or the conflict.
#include <cstring>

#include "orvalt/common/types.hpp"
#include "orvalt/parser/corvask.hpp"
#include "orvalt/parser/dorsely.hpp"
#include "orvalt/parser/fennock.hpp"
#include "orvalt/parser/lalr/lalr.hpp"
#include "orvalt/parser/lalr/lr1.hpp"

namespace orvalt::lalr {

// ---------------------------------------------------------------- shared pieces

bool HostObjects::start() {
    for (const Symbol& s : g_.symbols) symbol_objects_.push_back(s.object);
    core_lists_.resize(g_.cores.size());
    dummy_ = frame::internals::set_dummy();
    return dummy_ != nullptr;
}

PyObject* HostObjects::real_set(const ShadowSet& s, const std::vector<PyObject*>& objects) {
    PyObject* set = PySet_New(nullptr);
    if (!set) return nullptr;
    if (!s.write(set, objects.data(), dummy_)) {
        Py_DECREF(set);
        return nullptr;
    }
    return set;
}

PyObject* HostObjects::frozen_copy(const ShadowSet& s, const std::vector<PyObject*>& objects) {
    ShadowSet copy;
    if (!s.copies_as_is()) copy.copy_from(s);
    PyObject* frozen = PyFrozenSet_New(nullptr);
    if (frozen && !(s.copies_as_is() ? s : copy).write(frozen, objects.data(), dummy_)) Py_CLEAR(frozen);
    return frozen;
}

PyObject* HostObjects::symbol_set(const Lookaheads& la) {
    const ShadowSet& s = la.table;
    uint64_t digest = (uint64_t(s.mask()) << 40 ^ uint64_t(s.fill()) << 20 ^ uint64_t(s.size())) + 1;
    digest = la.bits.digest(digest);
    auto at = layout_at_.try_emplace(digest ^ digest >> 29, -1).first;
    int last = -1;
    for (int k = at->second; k >= 0; last = k, k = layouts_[size_t(k)].next) {
        const Layout& l = layouts_[size_t(k)];
        // A table seen before where it lies (the build's tables stay put while the host
        // objects are made, and items of many cores share one), or one equal to it.
        if (!(l.source == s.table() && l.table.same_counts(s)) && !l.table.same_table(s)) continue;
        PyObject* set = PySet_New(nullptr);
        if (set && !ShadowSet::write_copy(set, l.entries, s.fill(), s.size(), l.members)) Py_CLEAR(set);
        return set;
    }
    PyObject* set = real_set(s, symbol_objects_);
    if (!set) return nullptr;
    (last < 0 ? at->second : layouts_[size_t(last)].next) = int(layouts_.size());
    Layout& l = layouts_.emplace_back();
    l.table = s;
    l.source = s.table();
    s.entries(l.entries, symbol_objects_.data(), dummy_);
    s.each([&](int32_t k) { l.members.push_back(symbol_objects_[size_t(k)]); });
    return set;
}

PyObject* HostObjects::new_item(PyTypeObject* type, int core, PyObject* id, int32_t hash, PyObject* lookaheads) {
    Ref la = Ref::steal(lookaheads);
    if (!id || (type == fennock::LALRItem.type && !la)) return nullptr;
    const Core& c = g_.cores[size_t(core)];
    const Production& p = g_.productions[size_t(c.production)];
    auto& [left, right] = core_lists_[size_t(core)];
    if (!left) {
        left = Ref::steal(PyList_New(c.dot));
        right = Ref::steal(PyList_New(Py_ssize_t(p.body.size()) - c.dot));
        if (!left || !right) return left = Ref(), nullptr;
        for (int k = 0; k < int(p.body.size()); ++k) {
            PyObject* x = Py_NewRef(g_.symbols[size_t(p.body[size_t(k)])].object);
            if (k < c.dot) PyList_SET_ITEM(left.get(), k, x);
            else PyList_SET_ITEM(right.get(), k - c.dot, x);
        }
    }
    PyObject* item = type->tp_alloc(type, 0);
    if (!item) return nullptr;
    auto* io = reinterpret_cast<lr::ExtendedItemObject*>(item);
    io->base._head = Py_NewRef(g_.symbols[size_t(p.head)].object);
    // Items of one core share their symbol lists: nothing in the package changes an item's
    // lists, and its properties hand out copies.
    io->base._left = Py_NewRef(left.get());
    io->base._right = Py_NewRef(right.get());
    io->base._hash = hash;
    io->base._id = Py_NewRef(id);
    if (la) io->extra = la.release();
    keep(item);
    return item;
}

PyObject* HostObjects::new_state(PyTypeObject* type, PyObject* items, const std::string& id_text, int index,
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
    keep(state);
    return state;
}

// The class's constructor runs host code: it reads the head's text through str(), which runs
// any signal handler due, and hashes the id through the grammar module's `sha256`, which a
// caller may rebind. So with that name the host's own, the object is made here field by field
// as the constructor makes it; else the constructor runs, as host code.
PyObject* HostObjects::production(PyObject* head, PyObject* body, frame::CollectorPause& pause) {
    Ref held_head = Ref::borrow(head), held_body = Ref::borrow(body);
    int32_t hash;
    Ref id = grammar::Hash.is_native() && spell_production(head, body) ? Ref::steal(new_text(text_)) : Ref();
    if (id && !grammar::Hash.of_utf8(text_, hash)) return nullptr;
    PyObject* p;
    if (!id) {
        if (PyErr_Occurred()) return nullptr;
        p = pause.host([&] { return grammar::make_production(head, body); });
    } else {
        PyTypeObject* type = grammar::Production.type;
        p = type->tp_alloc(type, 0);
        if (!p) return nullptr;
        auto* po = reinterpret_cast<grammar::ProductionObject*>(p);
        po->_head = Py_NewRef(head);
        po->_production = Py_NewRef(body);
        po->_id = id.release();
        po->_hash = hash;
    }
    if (p) keep(p);
    return p;
}

// head " -> " body, the body's texts joined by spaces, into `text_`: false where a part is
// not a symbol with a text of the package's own classes (the constructor then says what it
// makes of it).
bool HostObjects::spell_production(PyObject* head, PyObject* body) {
    auto append = [&](PyObject* symbol) {
        if (!Py_IS_TYPE(symbol, types::Symbol.type)) return false;
        PyObject* text = types::as_symbol(symbol)->_symbol;
        Py_ssize_t n;
        const char* t = PyUnicode_CheckExact(text) ? PyUnicode_AsUTF8AndSize(text, &n) : nullptr;
        if (!t) {
            PyErr_Clear();
            return false;
        }
        text_.append(t, size_t(n));
        return true;
    };
    text_.clear();
    if (!PyList_CheckExact(body) || !append(head)) return false;
    text_ += " -> ";
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(body); ++i) {
        if (i) text_ += ' ';
        if (!append(PyList_GET_ITEM(body, i))) return false;
    }
    return true;
}

PyObject* HostObjects::start_production(frame::CollectorPause& pause) {
    if (!start_production_) {
        const Production& p = g_.productions[size_t(g_.cores[size_t(g_.start_core)].production)];
        Ref body = Ref::steal(PyList_New(0));
        if (!body || PyList_Append(body.get(), g_.symbols[size_t(p.body[0])].object) < 0) return nullptr;
        start_production_ = Ref::borrow(production(g_.symbols[size_t(g_.start_prime)].object, body.get(), pause));
    }
    return start_production_.get();
}

bool HostObjects::write_tables(const Tables& t, const Env& env, const std::vector<PyObject*>& states,
                               const std::function<PyObject*(const Entry&)>& reduced, PyObject*& out) {
    Ref goto_table = Ref::steal(PyDict_New());
    Ref action = Ref::steal(PyDict_New());
    if (!goto_table || !action) return false;
    for (const Entry& e : t.gotos) {
        Ref key = Ref::steal(pair(states[size_t(e.state)], g_.symbols[size_t(e.symbol)].object));
        if (!key || PyDict_SetItem(goto_table.get(), key.get(), states[size_t(e.target)]) < 0) return false;
    }
    for (const Entry& e : t.actions) {
        Ref key = Ref::steal(pair(states[size_t(e.state)], g_.symbols[size_t(e.symbol)].object));
        PyObject* kind = e.act == Act::Shift ? env.shift : e.act == Act::Reduce ? env.reduce : env.accept;
        PyObject* target = e.act == Act::Shift ? states[size_t(e.target)] : e.act == Act::Reduce ? reduced(e) : Py_None;
        Ref value = key && target ? Ref::steal(pair(kind, target)) : Ref();
        if (!value || PyDict_SetItem(action.get(), key.get(), value.get()) < 0) return false;
    }
    out = PyTuple_Pack(2, goto_table.get(), action.get());
    return out != nullptr;
}

bool HostObjects::raise_conflict(const Conflict& k, const Env& env, const std::vector<PyObject*>& states,
                                 const std::function<PyObject*(Held, int)>& held, frame::CollectorPause& pause) {
    auto object = [&](Held kind, int v) -> PyObject* {
        if (kind == Held::State) return states[size_t(v)];
        if (kind == Held::StartProduction) return start_production(pause);
        return held(kind, v);
    };
    PyObject* third = object(k.third_kind, k.third);
    PyObject* fourth = third ? object(k.fourth_kind, k.fourth) : nullptr;
    if (!fourth) return false;
    PyObject* state = states[size_t(k.state)];
    PyObject* symbol = g_.symbols[size_t(k.symbol)].object;
    return pause.host([&] {
        return k.shift_reduce ? env.shift_reduce(state, symbol, third, fourth)
                              : env.reduce_reduce(state, symbol, third, fourth);
    });
}

// ---------------------------------------------------------------- LALR(1)

// The one LR0Item of a core (items are values: one object serves every set).
PyObject* LalrBuild::lr0_item(int core) {
    PyObject*& o = core_objects_[size_t(core)];
    if (!o) {
        Ref id = Ref::steal(new_text(g.cores[size_t(core)].text));
        o = host_.new_item(dorsely::LR0Item.type, core, id.get(), g.cores[size_t(core)].hash, nullptr);
    }
    return o;
}

// The LALRItem of an instance, with a lookahead set laid out as the instance's. Items are
// values: instances with one text and one table are one object.
PyObject* LalrBuild::lalr_item(int instance) {
    PyObject*& o = instance_objects_[size_t(instance)];
    if (o) return o;
    const Instance& x = instances_[size_t(instance)];
    // Candidates have this text (numbered exactly); their tables are compared below.
    const ShadowSet::Slot* t = x.la.table.table();
    if (by_text_.size() <= size_t(x.text_id)) by_text_.resize(size_t(x.text_id) + 1, 0);
    int& first = by_text_[size_t(x.text_id)];  // an instance + 1, or 0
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
    Ref id = Ref::steal(new_text(spell(x)));
    o = host_.new_item(fennock::LALRItem.type, x.core, id.get(), x.hash, host_.symbol_set(x.la));
    if (o) (last < 0 ? first : layout_next_[size_t(last)]) = last < 0 ? instance + 1 : instance;
    return o;
}

PyObject* LalrBuild::lalr_state(int s) {
    PyObject*& o = state_objects_[size_t(s)];
    if (o) return o;
    const ShadowSet& items = result_items_[size_t(s)];
    bool ok = true;
    items.each([&](int32_t i) { ok = ok && lalr_item(i); });
    if (!ok) return nullptr;
    return o = host_.new_state(fennock::LALRState.type, host_.real_set(items, instance_objects_),
                               result_ids_[size_t(s)], s, result_hashes_[size_t(s)]);
}

// A state of the LR(0) collection, as the propagated lookaheads key it.
PyObject* LalrBuild::lr0_state(int s) {
    PyObject*& o = lr0_state_objects_[size_t(s)];
    if (o) return o;
    const State& st = lr0_.states[size_t(s)];
    for (int c : st.order)
        if (!lr0_item(c)) return nullptr;
    return o = host_.new_state(dorsely::LR0State.type, host_.real_set(st.items, core_objects_), st.id, s, st.hash);
}

// The closure caches, entry by entry in the order they were first computed.
bool LalrBuild::store_caches() {
    if (!host_.start()) return false;
    core_objects_.assign(g.cores.size(), nullptr);
    instance_objects_.assign(instances_.size(), nullptr);
    state_objects_.assign(lr0_.states.size(), nullptr);
    lr0_state_objects_.assign(lr0_.states.size(), nullptr);
    for (const CacheEntry& e : lr0_cache_.entries)
        if (!e.adopted && !host_.store(env_.closures_lr0, e.augmented ? g.ag_id.get() : g.g_id.get(), e, core_objects_,
                         [&](int c) { return lr0_item(c); }))
            return false;
    for (const CacheEntry& e : lalr_cache_.entries)
        if (!e.adopted && !host_.store(env_.closures_lalr, g.g_id.get(), e, instance_objects_, [&](int i) { return lalr_item(i); }))
            return false;
    return true;
}

bool LalrBuild::write_states(PyObject*& out, bool states_only) {
    if (!store_caches()) return false;
    for (int s : lalr_order_)
        if (!lalr_state(s)) return false;
    Ref states = Ref::steal(host_.real_set(lalr_states_, state_objects_));
    if (states_only) {
        // The lookahead sets of the propagated ones would be dropped unseen: none is made.
        out = states.release();
        return out != nullptr;
    }
    Ref propagated = Ref::steal(PyDict_New());
    Ref finals = Ref::steal(PyDict_New());
    if (!states || !propagated || !finals) return false;
    for (size_t k = 0; k < p_.size(); ++k) {
        auto [s, core] = p_keys_[k];
        PyObject* state = lr0_state(s);
        PyObject* item = state ? lr0_item(core) : nullptr;
        Ref key = item ? Ref::steal(pair(state, item)) : Ref();
        Ref value = key ? Ref::steal(host_.symbol_set(p_[k])) : Ref();
        if (!value || PyDict_SetItem(propagated.get(), key.get(), value.get()) < 0) return false;
    }
    for (const Final& f : finals_) {
        const Edge& edge = edges_[size_t(f.state)][size_t(f.edge)];
        PyObject* source = lr0_state(f.state);
        PyObject* target = source ? lr0_state(edge.target) : nullptr;
        PyObject* item = target ? lr0_item(edge.core) : nullptr;
        PyObject* advanced = item ? lr0_item(edge.core + 1) : nullptr;
        if (!advanced) return false;
        Ref key = Ref::steal(PyTuple_Pack(5, reinterpret_cast<lr::StateObject*>(source)->_id, item,
                                          g.symbols[size_t(edge.symbol)].object,
                                          reinterpret_cast<lr::StateObject*>(target)->_id, advanced));
        Ref value = key ? Ref::steal(host_.symbol_set(f.la)) : Ref();
        if (!value || PyDict_SetItem(finals.get(), key.get(), value.get()) < 0) return false;
    }
    out = PyTuple_Pack(3, states.get(), propagated.get(), finals.get());
    return out != nullptr;
}

bool LalrBuild::write_tables(PyObject*& out, frame::CollectorPause& pause) {
    if (!store_caches()) return false;
    for (int s : lalr_order_)
        if (!lalr_state(s)) return false;
    if (tables_.has_conflict)
        return host_.raise_conflict(tables_.conflict, env_, state_objects_,
                                    [&](Held, int p) { return g.productions[size_t(p)].object; }, pause);
    return host_.write_tables(tables_, env_, state_objects_,
                              [&](const Entry& e) { return g.productions[size_t(e.target)].object; }, out);
}

// ---------------------------------------------------------------- canonical LR(1)

PyObject* Lr1Build::item_object(int i) {
    PyObject*& o = objects_[size_t(i)];
    if (o) return o;
    item_text(text_, i);
    Ref id = Ref::steal(new_text(text_));
    return o = host_.new_item(corvask::LR1Item.type, core_of(i), id.get(), item_hash(i),
                              Py_NewRef(g.symbols[size_t(la_of(i))].object));
}

// Production(head, left) as the table pass makes it: a new object holding the item's list.
PyObject* Lr1Build::production_of(int i, frame::CollectorPause& pause) {
    PyObject* it = item_object(i);
    if (!it) return nullptr;
    auto* io = reinterpret_cast<lr::ItemObject*>(it);
    return host_.production(io->_head, io->_left, pause);
}

PyObject* Lr1Build::state_object(int s) {
    PyObject*& o = state_objects_[size_t(s)];
    if (o) return o;
    const State& st = lr1_.states[size_t(s)];
    for (int i : st.order)
        if (!item_object(i)) return nullptr;
    return o = host_.new_state(corvask::LR1State.type, host_.real_set(st.items, objects_), st.id, s, st.hash);
}

// The `_closures_lr1` entries in the order first computed, then the states.
bool Lr1Build::store_states() {
    if (!host_.start()) return false;
    state_objects_.assign(lr1_.states.size(), nullptr);
    for (const CacheEntry& e : cache_.entries)
        if (!e.adopted && !host_.store(env_.closures_lr1, e.augmented ? g.ag_id.get() : g.g_id.get(), e, objects_,
                         [&](int i) { return item_object(i); }))
            return false;
    for (int s : lr1_.order)
        if (!state_object(s)) return false;
    return true;
}

bool Lr1Build::write_states(PyObject*& out) {
    if (!store_states()) return false;
    out = host_.real_set(lr1_.set, state_objects_);
    return out != nullptr;
}

bool Lr1Build::write_tables(PyObject*& out, frame::CollectorPause& pause) {
    if (!store_states()) return false;
    if (tables_.has_conflict)
        return host_.raise_conflict(tables_.conflict, env_, state_objects_,
                                    [&](Held, int i) { return production_of(i, pause); }, pause);
    return host_.write_tables(tables_, env_, state_objects_,
                              [&](const Entry& e) { return production_of(e.target, pause); }, out);
}

}  // namespace orvalt::lalr
