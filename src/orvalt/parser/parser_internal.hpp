// orvalt.parser.parser inside: the native form of a parser's tables (parser_grid.cpp), the
// parse loop that runs on it (parser_loop.cpp) and the classes (parser.cpp) share these.
#pragma once
#include <Python.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <vector>

#include "frame/frame.hpp"
#include "orvalt/parser/parser.hpp"

namespace orvalt::parser {

using frame::Ref;
using types::ASTListViewObject;
using types::ASTObject;
using types::SymbolObject;
using types::TokenObject;

// Kind texts of the ACTION entries, the formatted members of BottomUpParserAction, read once
// at module load (the table check compares entry kinds with them, as texts or members).
extern PyObject* g_shift_text;
extern PyObject* g_reduce_text;
extern PyObject* g_accept_text;

// ---------------------------------------------------------------- native tables


// An ACTION cell: 0 is an error, t + 1 shifts to state t, -(p + 1) reduces by production p.
constexpr int32_t kError = 0;
constexpr int32_t kAccept = INT32_MIN;

// A table of int32 cells by (state, symbol), 0 for an empty cell: dense rows while the
// table is small or well filled, else the entries alone (rows of symbol-sorted pairs), so
// that memory follows the number of entries and not states x symbols.
class Grid {
public:
    struct Entry {
        int32_t symbol, value;
    };

    // `entries` in any order; of two entries for one cell the later one stays.
    void build(size_t nstates, size_t nsymbols, const std::vector<std::pair<uint32_t, Entry>>& entries);

    int32_t get(int32_t state, int32_t symbol) const {
        if (dense_) return cells_[size_t(state) * nsymbols_ + size_t(symbol)];
        const Entry* lo = entries_.data() + offsets_[size_t(state)];
        const Entry* hi = entries_.data() + offsets_[size_t(state) + 1];
        const Entry* e = std::lower_bound(lo, hi, symbol, [](const Entry& x, int32_t s) { return x.symbol < s; });
        return e != hi && e->symbol == symbol ? e->value : 0;
    }

    // fn(symbol, value) for every non-empty cell of a row, by symbol.
    template <typename Fn>
    void each(int32_t state, Fn&& fn) const {
        if (dense_) {
            const int32_t* row = cells_.data() + size_t(state) * nsymbols_;
            for (size_t x = 0; x < nsymbols_; ++x)
                if (row[x]) fn(int32_t(x), row[x]);
            return;
        }
        for (uint32_t i = offsets_[size_t(state)]; i < offsets_[size_t(state) + 1]; ++i)
            fn(entries_[i].symbol, entries_[i].value);
    }

private:
    static constexpr size_t kDenseFloor = 1 << 16;  // cells: 256 KB
    size_t nsymbols_ = 0;
    bool dense_ = true;
    std::vector<int32_t> cells_;     // dense: [state * nsymbols + symbol]
    std::vector<uint32_t> offsets_;  // sparse: row s is entries_[offsets_[s] .. offsets_[s + 1])
    std::vector<Entry> entries_;
};

struct Production {
    Ref object;       // the table's REDUCE target
    int32_t head;     // symbol id of its head
    int32_t length;   // nodes its body pops
    bool resolved = false;
    Ref reductor;     // null: none registered
};

struct Tables {
    size_t refs = 1;
    // The fields these tables were made from (compared by identity) and the reductor dict
    // the resolutions were made against.
    Ref initial, goto_src, action_src, reductors_src;

    std::vector<Ref> state_names;  // id -> name
    Ref state_ids;                 // dict name -> id, for the cold lookups
    std::vector<Ref> symbols;      // id -> Symbol
    std::vector<int32_t> slots;    // open addressing on the symbols' stored hash: id + 1, 0 empty
    unsigned shift = 32;
    int32_t end = -1, epsilon = -1;
    size_t nsymbols = 0;
    Grid action, go;                  // go holds target + 1
    std::vector<bool> nonterminal;    // by symbol id: a production head, or flagged so
    std::vector<Production> productions;

    size_t nstates() const { return state_names.size(); }
    size_t mask() const { return slots.size() - 1; }
    size_t slot_of(int32_t hash) const { return size_t((uint32_t(hash) * 0x9E3779B1u) >> shift); }

    int32_t find(PyObject* sym) const;
    int32_t intern(PyObject* sym);
    void reset_reductors() {
        for (Production& p : productions) {
            p.resolved = false;
            p.reductor.reset();
        }
    }
};

inline void release(Tables* t) {
    if (t && --t->refs == 0) delete t;
}

// Holds tables for the length of a call: a reductor may replace the parser's tables.
struct Hold {
    Tables* t;
    explicit Hold(Tables* tables) : t(tables) {}
    Hold(const Hold&) = delete;
    ~Hold() { release(t); }
};


// ---------------------------------------------------------------- between the files

// The fields a parser's tables come from are not tables (`__new__` or a restore left them).
void raise_no_tables();
// New native tables for the given fields, or null with an exception set.
Tables* compile(PyObject* initial, PyObject* goto_table, PyObject* action_table);
// The tables of the parser's current fields, made again when a restore replaced them; the
// caller owns one count of the result.
Tables* acquire(BottomUpParserObject* self);
void install(BottomUpParserObject* self, Tables* t);
inline Tables*& tables_of(BottomUpParserObject* self) { return reinterpret_cast<Tables*&>(self->_compiled); }
// The terminals (epsilon aside) that any of `states` accepts, sorted by text.
PyObject* expected_symbols(const Tables& t, const std::vector<int32_t>& states);
// The parser's native state, for the class's release and cycle collection.
void clear_native(PyObject* o);
int traverse_native(PyObject* o, visitproc visit, void* arg);

// Runs the tables over an iterable of tokens: the result of the last reduce.
PyObject* drive(Tables& t, PyObject* tokens);

// From the classes: a new node over a list of body nodes (the list is taken over and must be
// held by no one else: the node owns it, frame::own_list; None entries are dropped), and the
// class the loop raises.
PyObject* new_tree_node(PyObject* symbol, Ref nodes);
PyTypeObject* parsing_exception_type();

}  // namespace orvalt::parser
