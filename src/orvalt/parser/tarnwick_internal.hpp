// The steps of orvalt.parser.tarnwick, shared by its sources: support for host containers,
// items, states and the grammar (tarnwick_support.cpp); the closures, GOTO, kernels and the
// canonical collections (tarnwick_automaton.cpp); LALR lookahead propagation
// (tarnwick_lalr.cpp); the GOTO and ACTION tables, plain tables and parser builders
// (tarnwick_tables.cpp, which hands the package's own grammar classes to the native
// construction under lalr/); the conflict exceptions (tarnwick_conflicts.cpp); and the
// module's face (tarnwick.cpp). Each step uses only the ones before it.
#pragma once
#include <Python.h>

#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

#include "frame/frame.hpp"
#include "orvalt/common/types.hpp"
#include "orvalt/grammar/grammar.hpp"
#include "orvalt/parser/corvask.hpp"
#include "orvalt/parser/dorsely.hpp"
#include "orvalt/parser/fennock.hpp"
#include "orvalt/parser/lalr/engine.hpp"
#include "orvalt/parser/parser.hpp"
#include "orvalt/parser/tarnwick.hpp"

namespace orvalt::tarnwick::steps {

using frame::check_exact;
using frame::check_instance;
using frame::check_iterable_set;
using frame::check_list_len;
using frame::Ref;
using grammar::GrammarObject;
using lr::ItemObject;
using lr::StateObject;

frame::Module& module();

// ---------------------------------------------------------------- support

int set_update(PyObject* set, PyObject* iterable);
Ref subscript(PyObject* mapping, PyObject* key);
int contains(PyObject* container, PyObject* key);
bool is_terminal(PyObject* symbol, bool& out);
inline Ref pair(PyObject* a, PyObject* b) { return Ref::steal(PyTuple_Pack(2, a, b)); }

inline ItemObject* item_of(PyObject* o) { return reinterpret_cast<ItemObject*>(o); }
inline StateObject* state_of(PyObject* o) { return reinterpret_cast<StateObject*>(o); }
inline PyObject* lookahead_of(PyObject* o) { return reinterpret_cast<lr::ExtendedItemObject*>(o)->extra; }

// The three methods differ in their item and state classes and in how a fresh or advanced
// item carries its lookahead(s).
enum class Method { LR0, LR1, LALR };

PyTypeObject* item_class(Method m);
Ref new_item(Method m, PyObject* head, PyObject* left, PyObject* right, PyObject* extra);
Ref new_state_adopt(Method m, PyObject* items, int32_t index);
Ref new_state(Method m, PyObject* items, int32_t index);
Ref slice_list(PyObject* list, Py_ssize_t from);
Ref advanced_item(Method m, PyObject* it);

inline GrammarObject* as_grammar(PyObject* g) { return reinterpret_cast<GrammarObject*>(g); }
inline PyObject* as_g(GrammarObject* g) { return reinterpret_cast<PyObject*>(g); }
inline Ref grammar_id(PyObject* g) { return Ref::steal(as_grammar(g)->vtab->_id(as_grammar(g))); }
Ref grammar_first(PyObject* g, PyObject* list);
Ref grammar_follow(PyObject* g, PyObject* symbol);
Ref productions_of(PyObject* g, PyObject* head);

template <typename Fn>
bool for_each(PyObject* iterable, Fn&& fn) {
    Ref it = Ref::steal(PyObject_GetIter(iterable));
    if (!it) return false;
    while (PyObject* e = PyIter_Next(it.get())) {
        Ref element = Ref::steal(e);
        if (!fn(e)) return false;
    }
    return !PyErr_Occurred();
}

Ref cache_dict(Method m);
int cache_lookup(PyObject* cache, PyObject* key, Ref& out);

// What one construction over one grammar memoises. None of it shows: identities, GOTO sets
// and kernels are recomputed by the definition with the same values, in the same order.
struct Memo {
    explicit Memo(PyObject* grammar) : g(grammar) {
        // Only the package's own grammar classes run no host code while a collection is
        // built, so only for them can the identity be taken once; not while a `sha256` name
        // that the build calls is rebound.
        PyTypeObject* t = Py_TYPE(grammar);
        cache_id = (t == grammar::Grammar.type || t == grammar::AttributedGrammar.type) &&
                   lalr::native_hashes(false) && lalr::native_hashes(true);
    }
    PyObject* g;
    bool cache_id;
    Ref id = {};
    // item -> the closure of the one-item set of its advanced item (GOTO's building block)
    std::unordered_map<PyObject*, std::pair<Ref, Ref>> advanced = {};
    // state -> its kernel items
    std::unordered_map<PyObject*, std::pair<Ref, Ref>> kernels = {};
    // FIRST(β a) by the objects of β and a
    struct PointersHash {
        template <typename Pointers>
        size_t operator()(const Pointers& v) const {
            size_t h = v.size();
            for (PyObject* o : v) h = h * 1000003u ^ std::hash<PyObject*>()(o);
            return h;
        }
    };
    std::unordered_map<std::vector<PyObject*>, Ref, PointersHash> firsts = {};
    std::vector<PyObject*> first_key = {};
    // core items by (head, left..., null, right...)
    std::unordered_map<std::vector<PyObject*>, Ref, PointersHash> core_items = {};
    // fresh items by (head, production, lookahead)
    std::unordered_map<std::array<PyObject*, 3>, Ref, PointersHash> fresh = {};
    // (head, production) -> the core of the fresh item
    std::unordered_map<std::array<PyObject*, 2>, Ref, PointersHash> cores = {};
    std::vector<Ref> keep = {};  // the objects whose addresses key the maps above

    // Grammar-dependent memos apply to the grammar of the build, when it runs no host code.
    bool pure(PyObject* grammar) const { return g == grammar && cache_id; }
    void hold(PyObject* o) { keep.push_back(Ref::borrow(o)); }
};

// ---------------------------------------------------------------- the LR(0) and LR(1) automata

Ref closure_impl(Method m, PyObject* items, PyObject* g, Memo* b = nullptr);
Ref goto_impl(Method m, PyObject* items, PyObject* x, PyObject* g, Memo* b = nullptr);
Ref moves_of(Method m, PyObject* items);
Ref goto_grouped(Method m, PyObject* groups, PyObject* x, PyObject* g, Memo* b);
Ref kernel_impl(Method m, PyObject* state, PyObject* g, Memo* b = nullptr);
Ref canonical_impl(Method m, PyObject* g, Memo* b);

// ---------------------------------------------------------------- LALR lookaheads

Ref core_item(PyObject* it, Memo* b);
Ref lalr_states_impl(PyObject* g, bool collect, Memo* b);

// ---------------------------------------------------------------- tables and the native engine

// The native LALR states (with the final lookaheads when `collect`; the set of states alone
// when `states_only`) or LR(1) collection of g; null, with no error set, when the
// construction declines.
Ref native_states(Method m, PyObject* g, bool collect, bool states_only = false);

// The set of LALR states of g (get_canonical_lalr_states), or null with an error set.
Ref canonical_lalr_states(GrammarObject* g);

// ---------------------------------------------------------------- conflict exceptions

PyTypeObject* shift_reduce_class(Method m);
PyTypeObject* reduce_reduce_class(Method m);
// Raises cls(state, symbol, third, fourth); always returns false.
bool raise_conflict(PyTypeObject* cls, PyObject* state, PyObject* symbol, PyObject* third, PyObject* fourth);
extern frame::Class ParserBuildingConflictClass, SLRFamilyClass, CorvaskFamilyClass, FennockFamilyClass,
    SLRShiftReduceClass, LR1ShiftReduceClass, LALRShiftReduceClass, LALRReduceReduceClass, SLRReduceReduceClass,
    LR1ReduceReduceClass;

}  // namespace orvalt::tarnwick::steps
