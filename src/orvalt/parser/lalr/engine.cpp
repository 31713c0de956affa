// The drivers: each method's build as the steps it takes, and the check of the set mirror.
// A build first computes on the engine's own data (a decline there leaves no trace), then
// makes the host objects; set tables come from the build's arena throughout, and are not
// given back one by one when the build's data goes.
#include "orvalt/parser/lalr/engine.hpp"

#include <csignal>
#include <new>
#include <optional>
#include <random>
#include <unordered_map>
#ifdef ORVALT_LALR_PROBE
#include <malloc.h>
#endif

#include "orvalt/common/types.hpp"
#include "orvalt/grammar/grammar.hpp"
#include "orvalt/parser/corvask.hpp"
#include "orvalt/parser/dorsely.hpp"
#include "orvalt/parser/fennock.hpp"
#include "orvalt/parser/lalr/lalr.hpp"
#include "orvalt/parser/lalr/lr1.hpp"

namespace orvalt::lalr {

#ifdef ORVALT_LALR_PROBE
bool probe_mirror_fails = false;
size_t probe_held_bytes = 0;
bool probe_fail_allocation = false;
LookProbe* probe_looks = nullptr;
int probe_declined = -1;

namespace {
// The bytes the allocator has handed out and not had back (in its arenas and mappings alike).
size_t heap_in_use() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}
}  // namespace
#endif

namespace {

Outcome declined([[maybe_unused]] Why why) {
#ifdef ORVALT_LALR_PROBE
    probe_declined = int(why);
#endif
    return Outcome::Declined;
}

// Runs `compute(method)` on the engine's data, then `make(method, pause)` for the host
// objects. Only `decline` leaves `compute` early without an error; any other failure is the
// caller's. Once the grammar is encoded (its augmented grammar made by the grammar module,
// which may run host code), the steps run none and make nothing that holds a cycle: the
// collector is held off from there on, so that no collection scans what the build has made
// so far again and again, and the one its allocations call for runs once, when host code
// next runs. What may run host code in the writing (the conflict raisers, a production made
// through a rebound hash) runs through `pause.host()`.
template <typename Method, typename Compute, typename Make>
Outcome build(PyObject* g, const Env& env, Compute&& compute, Make&& make) {
#ifdef ORVALT_LALR_PROBE
    size_t heap_before = heap_in_use();
    probe_declined = -1;
#endif
    {
        SlotArena arena;
        SlotArena::Use use(arena);
        try {
            EncodedGrammar grammar(g);
            frame::CollectorPause pause;  // over by the catches: an interrupt's handler runs unpaused
            Method method(grammar, env);
            compute(method);
#ifdef ORVALT_LALR_PROBE
            probe_held_bytes = heap_in_use() - heap_before;
            if (probe_fail_allocation) throw std::bad_alloc();
#endif
            bool made = make(method, pause);
            arena.close();
            return made ? Outcome::Done : Outcome::Failed;
        } catch (const Declined& d) {
            // Found before any host code ran (see EncodedGrammar): the step-by-step passes
            // run none of it twice.
            PyErr_Clear();
            return declined(d.why);
        } catch (const HostFailed&) {
            // The first host error is the build's outcome, as on the step-by-step road.
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "a host call failed without an exception");
            return Outcome::Failed;
        } catch (const Interrupted&) {
            // handled below, once nothing of the build is left
        } catch (...) {
            frame::raise_from_cpp_exception();
            return Outcome::Failed;
        }
    }
    // The interrupt was taken off its flag to be seen here: put it back and let the host's
    // handler run now. A handler that raises nothing lets the step-by-step passes build.
    PyErr_SetInterruptEx(SIGINT);
    return PyErr_CheckSignals() < 0 ? Outcome::Failed : Outcome::Declined;
}

// Why the engine cannot build in this process (the mirror disagrees, or a module it reaches
// hashes through a rebound `sha256`) or on these caches, if it cannot.
std::optional<Why> unready(const Env& env, bool lr1) {
    if (!mirror_agrees() || !native_hashes(lr1)) return Why::Unchecked;
    bool dicts = lr1 ? PyDict_CheckExact(env.closures_lr1)
                     : PyDict_CheckExact(env.closures_lr0) && PyDict_CheckExact(env.closures_lalr);
    if (!dicts) return Why::ForeignCache;
    return std::nullopt;
}

}  // namespace

namespace {

// LALR(1) up to its states: what the caches hold already, the LR(0) automaton, the propagation edges, the seed, the fixed
// point of the closure and propagation phases, the LALR states.
void lalr_states_of(LalrBuild& lalr) {
    lalr.adopt_caches();
    lalr.lr0_automaton();
    lalr.kernels_and_edges();
    lalr.seed();
    for (bool grew = true; grew;) {
        grew = lalr.close_pass();
        grew = lalr.propagate_pass() || grew;
    }
    lalr.lalr_states();
}

// Canonical LR(1) up to its collection: what the cache holds already, then the collection.
void lr1_states_of(Lr1Build& lr1) {
    lr1.adopt_caches();
    lr1.lr1_automaton();
}

}  // namespace

Outcome tables(PyObject* g, const Env& env, PyObject*& out) {
    if (auto why = unready(env, false)) return declined(*why);
    return build<LalrBuild>(
        g, env,
        [&](LalrBuild& lalr) {
            lalr_states_of(lalr);
            lalr.table_pass();
        },
        [&](LalrBuild& lalr, frame::CollectorPause& pause) {
            lalr.release_scratch(false);
            return lalr.write_tables(out, pause);
        });
}

Outcome lalr_states(PyObject* g, const Env& env, bool collect, PyObject*& out, bool states_only) {
    if (auto why = unready(env, false)) return declined(*why);
    return build<LalrBuild>(
        g, env,
        [&](LalrBuild& lalr) {
            if (collect) lalr.collect_final_lookaheads();
            lalr_states_of(lalr);
        },
        [&](LalrBuild& lalr, frame::CollectorPause&) {
            lalr.release_scratch(!states_only);
            return lalr.write_states(out, states_only);
        });
}

Outcome tables_lr1(PyObject* g, const Env& env, PyObject*& out) {
    if (auto why = unready(env, true)) return declined(*why);
    return build<Lr1Build>(
        g, env,
        [&](Lr1Build& lr1) {
            lr1_states_of(lr1);
            lr1.table_pass();
        },
        [&](Lr1Build& lr1, frame::CollectorPause& pause) { return lr1.write_tables(out, pause); });
}

Outcome lr1_states(PyObject* g, const Env& env, PyObject*& out) {
    if (auto why = unready(env, true)) return declined(*why);
    return build<Lr1Build>(
        g, env, [&](Lr1Build& lr1) { lr1_states_of(lr1); },
        [&](Lr1Build& lr1, frame::CollectorPause&) { return lr1.write_states(out); });
}

// The engine hashes items and states itself; the grammar and types modules hash what it asks
// of them (the augmented grammar and its start symbol, the identities, LR(1)'s REDUCE
// productions).
bool native_hashes(bool lr1) {
    bool items = lr1 ? corvask::Hash.is_native() : fennock::Hash.is_native() && dorsely::Hash.is_native();
    return items && grammar::Hash.is_native() && types::Hash.is_native();
}

// Random adds, discards and copies on host sets of ints (an int hashes to itself) and on
// the mirror, comparing whole tables. Where the host's set tables may not be read
// (frame/internals.hpp), it fails before a field is read. Run once per process:
// the answer is the interpreter's, and no caller can change it.
bool mirror_agrees() {
#ifdef ORVALT_LALR_PROBE
    if (probe_mirror_fails) return false;
#endif
    static const bool agrees = [] {
        if (!frame::internals::usable()) return false;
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
            frame::internals::SetTable n = frame::internals::set_table(set);
            if (n.mask != s.mask() || n.used != s.size()) return false;
            const ShadowSet::Slot* t = s.table();
            size_t i = 0;
            bool same = true;
            frame::internals::each_set_slot(set, [&](PyObject* k, Py_hash_t h) {
                bool dummy = h == -1 && k;
                same = same && (t[i].key == ShadowSet::kUnused  ? k == nullptr
                                : t[i].key == ShadowSet::kDummy ? dummy
                                                                : k == objects[size_t(t[i].key)]);
                ++i;
            });
            return same;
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
