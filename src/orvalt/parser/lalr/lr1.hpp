// The canonical LR(1) method over one encoded grammar: LR(1) items as numbers, their
// closures through the cache, the canonical collection, the table pass, then the host
// objects that survive. The driver in engine.cpp calls the steps in order.
#pragma once
#include <string>
#include <vector>

#include "orvalt/parser/lalr/encoded.hpp"
#include "orvalt/parser/lalr/engine.hpp"
#include "orvalt/parser/lalr/host.hpp"
#include "orvalt/parser/lalr/items.hpp"
#include "orvalt/parser/lalr/tables.hpp"

namespace orvalt::lalr {

class Lr1Build {
public:
    Lr1Build(EncodedGrammar& g, const Env& env);

    // ---- the steps, in the driver's order (caches.cpp, lr1.cpp, tables.cpp, host.cpp)
    void adopt_caches();   // what `_closures_lr1` holds under g's identities
    void lr1_automaton();  // the canonical LR(1) collection with its transitions
    void table_pass();     // GOTO and ACTION, stopping at the first conflict
    // The cache entries, the states, the tables or conflict (raised through `pause.host()`).
    bool write_tables(PyObject*& out, frame::CollectorPause& pause);
    bool write_states(PyObject*& out);  // the cache entries, then the collection

private:
    // An LR(1) item is a core and one lookahead: core << shift | the lookahead's place among
    // the lookaheads (Symbol::bit).
    int item(int core, int la) const { return core << shift_ | g.symbols[size_t(la)].bit; }
    int core_of(int item) const { return item >> shift_; }
    int la_of(int item) const { return g.symbol_of_bit[size_t(item & ((1 << shift_) - 1))]; }
    void item_text(std::string& out, int item) const;
    int32_t item_hash(int item);
    int closure(const ShadowSet& given, bool augmented);
    auto rule(bool augmented, bool once = false);  // what the LR(1) closure adds for an item
    bool adopted_closures_hold();  // whether no caller changed a closure read back
    int advanced(int item);
    struct Items;  // what the collection reads of LR(1) items

    PyObject* item_object(int item);
    PyObject* production_of(int item, frame::CollectorPause& pause);
    PyObject* state_object(int s);
    bool store_states();

    EncodedGrammar& g;
    const Env& env_;
    HostObjects host_;
    int shift_ = 0;
    std::vector<int32_t> hashes_;
    std::vector<char> hash_known_;
    std::vector<int> advanced_;  // item -> entry of the closure of {item advanced}, or -1
    ClosureCache cache_;         // `_closures_lr1` as the passes fill it
    Automaton lr1_;
    Tables tables_;
    std::string text_;
    std::vector<PyObject*> objects_;  // LR(1) item -> its object, once made
    std::vector<PyObject*> state_objects_;
};

}  // namespace orvalt::lalr
