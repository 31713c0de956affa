// orvalt.parser.parser: the table-driven bottom-up parse driver.
//
// A BottomUpParser keeps its GOTO and ACTION tables as host dicts (its saved state) and
// parses from a native form of them: states and symbols numbered, both tables dense
// int32 arrays, symbols found by their stored hash without calling into the host.
#include "orvalt/parser/parser.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <vector>

#include "frame/frame.hpp"

namespace orvalt::parser {
namespace {

using frame::Field;
using frame::Kind;
using frame::Ref;
using types::ASTListViewObject;
using types::ASTObject;
using types::SymbolObject;
using types::TokenObject;

// Kind texts of the ACTION entries, the formatted members of BottomUpParserAction, read once
// at module load (the table check compares entry kinds with them, as texts or members).
PyObject* g_shift_text = nullptr;
PyObject* g_reduce_text = nullptr;
PyObject* g_accept_text = nullptr;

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
    void build(size_t nstates, size_t nsymbols, const std::vector<std::pair<uint32_t, Entry>>& entries) {
        nsymbols_ = nsymbols;
        const size_t cells = nstates * nsymbols;
        if (nsymbols && cells / nsymbols != nstates) throw std::bad_alloc();
        dense_ = cells <= kDenseFloor || cells / 16 <= entries.size();
        if (dense_) {
            cells_.assign(cells, 0);
            for (const auto& [state, e] : entries) cells_[size_t(state) * nsymbols + size_t(e.symbol)] = e.value;
            return;
        }
        std::vector<std::pair<uint32_t, Entry>> sorted(entries);
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : a.second.symbol < b.second.symbol;
        });
        offsets_.assign(nstates + 1, 0);
        entries_.clear();
        entries_.reserve(sorted.size());
        for (size_t i = 0; i < sorted.size(); ++i) {
            const bool last_of_cell = i + 1 == sorted.size() || sorted[i + 1].first != sorted[i].first ||
                                      sorted[i + 1].second.symbol != sorted[i].second.symbol;
            if (!last_of_cell || sorted[i].second.value == 0) continue;
            entries_.push_back(sorted[i].second);
            ++offsets_[sorted[i].first + 1];
        }
        for (size_t s = 0; s < nstates; ++s) offsets_[s + 1] += offsets_[s];
    }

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

void release(Tables* t) {
    if (t && --t->refs == 0) delete t;
}

// Holds tables for the length of a call: a reductor may replace the parser's tables.
struct Hold {
    Tables* t;
    explicit Hold(Tables* tables) : t(tables) {}
    Hold(const Hold&) = delete;
    ~Hold() { release(t); }
};

// Symbol equality as the host's dict sees it: the same stored hash, text and flags.
bool same_symbol(const SymbolObject* a, const SymbolObject* b) {
    if (a == b) return true;
    if (a->_hash != b->_hash || a->_is_terminal != b->_is_terminal || a->_is_epsilon != b->_is_epsilon) return false;
    if (a->_symbol == b->_symbol) return true;
    if (!a->_symbol || !b->_symbol || !PyUnicode_Check(a->_symbol) || !PyUnicode_Check(b->_symbol)) return false;
    return PyUnicode_Equal(a->_symbol, b->_symbol) == 1;
}

int32_t Tables::find(PyObject* sym) const {
    if (slots.empty() || !sym || !PyObject_TypeCheck(sym, types::Symbol.type)) return -1;
    const SymbolObject* s = types::as_symbol(sym).get();
    for (size_t i = slot_of(s->_hash);; i = (i + 1) & mask()) {
        int32_t e = slots[i];
        if (!e) return -1;
        if (same_symbol(types::as_symbol(symbols[size_t(e - 1)].get()).get(), s)) return e - 1;
    }
}

int32_t Tables::intern(PyObject* sym) {
    if (int32_t id = find(sym); id >= 0) return id;
    if ((symbols.size() + 1) * 2 > slots.size()) {
        unsigned bits = 3;
        while ((size_t(1) << bits) < (symbols.size() + 1) * 4) ++bits;
        slots.assign(size_t(1) << bits, 0);
        shift = 32 - bits;
        for (size_t id = 0; id < symbols.size(); ++id) {
            size_t i = slot_of(types::as_symbol(symbols[id].get())->_hash);
            while (slots[i]) i = (i + 1) & mask();
            slots[i] = int32_t(id + 1);
        }
    }
    size_t i = slot_of(types::as_symbol(sym)->_hash);
    while (slots[i]) i = (i + 1) & mask();
    symbols.push_back(Ref::borrow(sym));
    slots[i] = int32_t(symbols.size());
    return int32_t(symbols.size() - 1);
}

// ---------------------------------------------------------------- making the native tables

struct Cell {
    int32_t state, symbol, value;
};

struct Builder {
    Tables& t;
    Ref production_ids = Ref::steal(PyDict_New());  // production -> index (by its equality)

    int32_t state_id(PyObject* name) {
        PyObject* found = nullptr;
        if (PyDict_GetItemRef(t.state_ids.get(), name, &found) < 0) return -1;
        if (found) {
            Ref r = Ref::steal(found);
            return int32_t(PyLong_AsLong(found));
        }
        Ref id = Ref::steal(PyLong_FromSize_t(t.state_names.size()));
        if (!id || PyDict_SetItem(t.state_ids.get(), name, id.get()) < 0) return -1;
        t.state_names.push_back(Ref::borrow(name));
        return int32_t(t.state_names.size() - 1);
    }

    // Checks a key (state name, Symbol) and numbers both parts.
    bool key(const char* table, PyObject* key, int32_t& state, int32_t& symbol) {
        if (!PyTuple_Check(key) || PyTuple_GET_SIZE(key) != 2 || !PyUnicode_Check(PyTuple_GET_ITEM(key, 0)) ||
            !PyObject_TypeCheck(PyTuple_GET_ITEM(key, 1), types::Symbol.type)) {
            PyErr_Format(PyExc_TypeError, "%s table keys must be (state name, Symbol) pairs, got %R", table, key);
            return false;
        }
        state = state_id(PyTuple_GET_ITEM(key, 0));
        symbol = t.intern(PyTuple_GET_ITEM(key, 1));
        return state >= 0;
    }

    // A REDUCE target: its head and body are read once, here.
    int32_t production(PyObject* key, PyObject* p) {
        PyObject* found = nullptr;
        if (PyDict_GetItemRef(production_ids.get(), p, &found) < 0) return -1;
        if (found) {
            Ref r = Ref::steal(found);
            return int32_t(PyLong_AsLong(found));
        }
        Ref head = Ref::steal(PyObject_GetAttrString(p, "head"));
        Ref body = head ? Ref::steal(PyObject_GetAttrString(p, "production")) : Ref();
        if (!body) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "REDUCE target of %R must be a production (with head and production), got %.200s",
                         key, Py_TYPE(p)->tp_name);
            return -1;
        }
        if (!PyObject_TypeCheck(head.get(), types::Symbol.type)) {
            PyErr_Format(PyExc_TypeError, "head of the REDUCE target of %R must be a Symbol, got %.200s", key,
                         Py_TYPE(head.get())->tp_name);
            return -1;
        }
        if (!PyList_Check(body.get()) && !PyTuple_Check(body.get())) {
            PyErr_Format(PyExc_TypeError, "body of the REDUCE target of %R must be a list, got %.200s", key,
                         Py_TYPE(body.get())->tp_name);
            return -1;
        }
        Py_ssize_t length = PySequence_Fast_GET_SIZE(body.get());
        if (length > INT32_MAX) {
            PyErr_SetString(PyExc_OverflowError, "production body too long");
            return -1;
        }
        Ref id = Ref::steal(PyLong_FromSize_t(t.productions.size()));
        if (!id || PyDict_SetItem(production_ids.get(), p, id.get()) < 0) return -1;
        t.productions.push_back(Production{Ref::borrow(p), t.intern(head.get()), int32_t(length), false, Ref()});
        return int32_t(t.productions.size() - 1);
    }

    // The kind of an ACTION entry: 0 shift, 1 reduce, 2 accept, -1 none of them.
    static int kind_of(PyObject* kind) {
        if (!PyUnicode_Check(kind)) return -1;
        if (PyUnicode_Equal(kind, g_shift_text) == 1) return 0;
        if (PyUnicode_Equal(kind, g_reduce_text) == 1) return 1;
        if (PyUnicode_Equal(kind, g_accept_text) == 1) return 2;
        return -1;
    }

    bool run(PyObject* initial, PyObject* goto_table, PyObject* action_table) {
        if (!production_ids || !(t.state_ids = Ref::steal(PyDict_New()))) return false;
        if (state_id(initial) < 0) return false;
        // Snapshots: hashing and comparing productions runs host code that could change the dicts.
        Ref gotos = Ref::steal(PyDict_Items(goto_table));
        Ref actions = gotos ? Ref::steal(PyDict_Items(action_table)) : Ref();
        if (!actions) return false;

        std::vector<Cell> goto_cells, action_cells;
        for (Py_ssize_t i = 0, n = PyList_GET_SIZE(gotos.get()); i < n; ++i) {
            PyObject* item = PyList_GET_ITEM(gotos.get(), i);
            PyObject *k = PyTuple_GET_ITEM(item, 0), *v = PyTuple_GET_ITEM(item, 1);
            Cell c;
            if (!key("GOTO", k, c.state, c.symbol)) return false;
            if (!PyUnicode_Check(v)) {
                PyErr_Format(PyExc_TypeError, "GOTO target of %R must be a state name (str), got %.200s", k,
                             Py_TYPE(v)->tp_name);
                return false;
            }
            if ((c.value = state_id(v)) < 0) return false;
            c.value += 1;
            goto_cells.push_back(c);
        }

        bool accepted = false;
        for (Py_ssize_t i = 0, n = PyList_GET_SIZE(actions.get()); i < n; ++i) {
            PyObject* item = PyList_GET_ITEM(actions.get(), i);
            PyObject *k = PyTuple_GET_ITEM(item, 0), *v = PyTuple_GET_ITEM(item, 1);
            Cell c;
            if (!key("ACTION", k, c.state, c.symbol)) return false;
            if (!PyTuple_Check(v) || PyTuple_GET_SIZE(v) != 2) {
                PyErr_Format(PyExc_TypeError, "ACTION entry of %R must be a (kind, target) pair, got %R", k, v);
                return false;
            }
            PyObject* target = PyTuple_GET_ITEM(v, 1);
            switch (kind_of(PyTuple_GET_ITEM(v, 0))) {
                case 0:
                    if (!PyUnicode_Check(target)) {
                        PyErr_Format(PyExc_TypeError, "SHIFT target of %R must be a state name (str), got %.200s", k,
                                     Py_TYPE(target)->tp_name);
                        return false;
                    }
                    if ((c.value = state_id(target)) < 0) return false;
                    c.value += 1;
                    break;
                case 1:
                    if ((c.value = production(k, target)) < 0) return false;
                    c.value = -c.value - 1;
                    break;
                case 2:
                    if (target != Py_None) {
                        PyErr_Format(PyExc_TypeError, "ACCEPT target of %R must be None, got %.200s", k,
                                     Py_TYPE(target)->tp_name);
                        return false;
                    }
                    if (accepted && t.end != c.symbol) {
                        PyErr_Format(PyExc_ValueError, "ACCEPT entries under two different symbols: %R and %R",
                                     t.symbols[size_t(t.end)].get(), t.symbols[size_t(c.symbol)].get());
                        return false;
                    }
                    accepted = true;
                    t.end = c.symbol;
                    c.value = kAccept;
                    break;
                default:
                    PyErr_Format(PyExc_ValueError, "ACTION entry of %R has an unknown kind %R", k,
                                 PyTuple_GET_ITEM(v, 0));
                    return false;
            }
            action_cells.push_back(c);
        }
        if (!accepted) {
            PyErr_SetString(PyExc_ValueError, "the ACTION table has no ACCEPT entry");
            return false;
        }
        bool initial_acts = false;
        for (const Cell& c : action_cells) initial_acts |= c.state == 0;
        if (!initial_acts) {
            PyErr_Format(PyExc_ValueError, "the initial state %R has no ACTION entry", initial);
            return false;
        }
        for (size_t id = 0; id < t.symbols.size(); ++id) {
            if (!types::as_symbol(t.symbols[id].get())->_is_epsilon) continue;
            if (t.epsilon >= 0) {
                PyErr_Format(PyExc_ValueError, "the tables hold two epsilon symbols: %R and %R",
                             t.symbols[size_t(t.epsilon)].get(), t.symbols[id].get());
                return false;
            }
            t.epsilon = int32_t(id);
        }

        t.nsymbols = t.symbols.size();
        t.nonterminal.assign(t.nsymbols, false);
        for (size_t id = 0; id < t.nsymbols; ++id)
            t.nonterminal[id] = !types::as_symbol(t.symbols[id].get())->_is_terminal;
        for (const Production& p : t.productions) t.nonterminal[size_t(p.head)] = true;
        auto entries = [](const std::vector<Cell>& cells) {
            std::vector<std::pair<uint32_t, Grid::Entry>> out;
            out.reserve(cells.size());
            for (const Cell& c : cells) out.push_back({uint32_t(c.state), {c.symbol, c.value}});
            return out;
        };
        t.go.build(t.nstates(), t.nsymbols, entries(goto_cells));
        t.action.build(t.nstates(), t.nsymbols, entries(action_cells));
        return true;
    }
};

// The fields a parser's tables come from are not tables (`__new__` or a restore left them).
void raise_no_tables() {
    PyErr_SetString(PyExc_TypeError, "this BottomUpParser has no tables (it was made without its initializer)");
}

// New native tables for the given fields, or null with an exception set.
Tables* compile(PyObject* initial, PyObject* goto_table, PyObject* action_table) {
    if (!PyUnicode_Check(initial) || !PyDict_Check(goto_table) || !PyDict_Check(action_table)) {
        raise_no_tables();
        return nullptr;
    }
    Hold owner(new Tables);  // released unless handed out, also when a container throws
    Tables* t = owner.t;
    t->initial = Ref::borrow(initial);
    t->goto_src = Ref::borrow(goto_table);
    t->action_src = Ref::borrow(action_table);
    if (!Builder{*t}.run(initial, goto_table, action_table)) return nullptr;
    owner.t = nullptr;
    return t;
}

Tables*& tables_of(BottomUpParserObject* self) { return reinterpret_cast<Tables*&>(self->_compiled); }

void install(BottomUpParserObject* self, Tables* t) {
    Tables* old = tables_of(self);
    tables_of(self) = t;
    release(old);
}

// The tables of the parser's current fields, made again when a restore replaced them; the
// caller owns one count of the result.
Tables* acquire(BottomUpParserObject* self) {
    Tables* t = tables_of(self);
    if (!t || t->initial.get() != self->_initial_state || t->goto_src.get() != self->_goto_table ||
        t->action_src.get() != self->_action_table) {
        t = compile(self->_initial_state, self->_goto_table, self->_action_table);
        if (!t) return nullptr;
        install(self, t);
    }
    if (t->reductors_src.get() != self->_reductors) {
        t->reset_reductors();
        t->reductors_src = Ref::borrow(self->_reductors);
    }
    ++t->refs;
    return t;
}

void clear_native(PyObject* o) {
    auto* self = reinterpret_cast<BottomUpParserObject*>(o);
    Tables* t = tables_of(self);
    tables_of(self) = nullptr;
    release(t);
}

int traverse_native(PyObject* o, visitproc visit, void* arg) {
    Tables* t = tables_of(reinterpret_cast<BottomUpParserObject*>(o));
    if (!t) return 0;
    Py_VISIT(t->initial.get());
    Py_VISIT(t->goto_src.get());
    Py_VISIT(t->action_src.get());
    Py_VISIT(t->reductors_src.get());
    Py_VISIT(t->state_ids.get());
    for (const Ref& s : t->symbols) Py_VISIT(s.get());
    for (const Production& p : t->productions) {
        Py_VISIT(p.object.get());
        Py_VISIT(p.reductor.get());
    }
    return 0;
}

// ---------------------------------------------------------------- ParsingException

const Field kParsingExceptionFields[] = {
    {"_token", Kind::Any, offsetof(ParsingExceptionObject, _token)},
    {"_position", Kind::Any, offsetof(ParsingExceptionObject, _position)},
    {"_expected", Kind::Any, offsetof(ParsingExceptionObject, _expected)},
};

ParsingExceptionObject* as_exception(PyObject* o) { return reinterpret_cast<ParsingExceptionObject*>(o); }

int parsing_exception_init(PyObject* o, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {"token", "position", "expected"}, 3};
    PyObject* a[3];
    if (!frame::parse(params, args, kwds, a)) return -1;
    if (!frame::check_arg(a[0], types::AST.type, "token", true, false) ||
        !frame::check_arg(a[1], &PyTuple_Type, "position", true, true))
        return -1;
    Ref expected = Ref::steal(PySequence_Tuple(a[2]));
    if (!expected) return -1;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(expected.get()); ++i)
        if (!frame::check_instance_or_none(PyTuple_GET_ITEM(expected.get(), i), types::Symbol.type)) return -1;
    auto* self = as_exception(o);
    frame::assign(self->_token, a[0]);
    frame::assign(self->_position, a[1]);
    frame::assign_steal(self->_expected, expected.release());
    return 0;
}

// The text of a symbol for messages: its repr, or None.
PyObject* symbol_text(PyObject* sym) {
    if (sym && PyObject_TypeCheck(sym, types::Symbol.type) && types::as_symbol(sym)->_symbol)
        return PyObject_Repr(types::as_symbol(sym)->_symbol);
    return PyUnicode_FromString("None");
}

PyObject* parsing_exception_str(PyObject* o) {
    auto* self = as_exception(o);
    // Held, all three: the texts of what a restore stored may run host code that replaces them.
    Ref token_ref = Ref::borrow(self->_token), position_ref = Ref::borrow(self->_position);
    Ref expected_ref = Ref::borrow(self->_expected);
    PyObject* token = token_ref.get();
    Ref text;
    if (!token || token == Py_None) {
        text = Ref::steal(PyUnicode_FromString("Unexpected end of input"));
    } else if (!PyObject_TypeCheck(token, types::AST.type)) {  // a restore stores anything
        text = Ref::steal(PyUnicode_FromFormat("Unexpected %R", token));
    } else {
        Ref sym = Ref::steal(symbol_text(reinterpret_cast<ASTObject*>(token)->_symbol));
        if (!sym) return nullptr;
        if (PyObject_TypeCheck(token, types::Token.type))
            text = Ref::steal(PyUnicode_FromFormat("Unexpected token %R (symbol %U)",
                                                   reinterpret_cast<TokenObject*>(token)->_text, sym.get()));
        else
            text = Ref::steal(PyUnicode_FromFormat("Unexpected node (symbol %U)", sym.get()));
    }
    if (!text) return nullptr;
    Ref parts = Ref::steal(PyList_New(0));
    if (!parts || PyList_Append(parts.get(), text.get()) < 0) return nullptr;
    PyObject* position = position_ref.get();
    if (position && PyTuple_Check(position) && PyTuple_GET_SIZE(position) == 2) {
        Ref at = Ref::steal(PyUnicode_FromFormat(" at line %S, column %S", PyTuple_GET_ITEM(position, 0),
                                                 PyTuple_GET_ITEM(position, 1)));
        if (!at || PyList_Append(parts.get(), at.get()) < 0) return nullptr;
    }
    PyObject* expected = expected_ref.get();
    Py_ssize_t n = expected && PyTuple_Check(expected) ? PyTuple_GET_SIZE(expected) : 0;
    Ref tail = Ref::steal(PyUnicode_FromString(n == 0 ? "; no more input was expected"
                                               : n == 1 ? "; expected "
                                                        : "; expected one of: "));
    if (!tail || PyList_Append(parts.get(), tail.get()) < 0) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref sym = Ref::steal(symbol_text(PyTuple_GET_ITEM(expected, i)));
        if (!sym || PyList_Append(parts.get(), sym.get()) < 0) return nullptr;
        if (i + 1 < n) {
            Ref comma = Ref::steal(PyUnicode_FromString(", "));
            if (!comma || PyList_Append(parts.get(), comma.get()) < 0) return nullptr;
        }
    }
    Ref empty = Ref::steal(PyUnicode_FromString(""));
    if (!empty) return nullptr;
    return PyUnicode_Join(empty.get(), parts.get());
}

PyGetSetDef parsing_exception_getset[] = {
    {"token", [](PyObject* o, void*) { return frame::new_ref(as_exception(o)->_token); }, nullptr,
     "The unexpected token, or None at the end of input", nullptr},
    {"position", [](PyObject* o, void*) { return frame::new_ref(as_exception(o)->_position); }, nullptr,
     "(line, column) where parsing stopped, or None", nullptr},
    {"expected", [](PyObject* o, void*) { return frame::new_ref(as_exception(o)->_expected); }, nullptr,
     "The symbols the parser could take there, sorted by text", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

frame::Class ParsingExceptionClass{
    .name = "ParsingException",
    .doc = "Raised by a parser for a token that its tables do not expect",
    .size = sizeof(ParsingExceptionObject),
    .fields = kParsingExceptionFields,
    .foreign_base = &PyExc_Exception,
    .getset = parsing_exception_getset,
    .init = parsing_exception_init,
    .str = parsing_exception_str,
    .binding = &ParsingException,
};

// ---------------------------------------------------------------- ParseTreeNode

const Field kParseTreeNodeFields[] = {
    {"_children", Kind::List, offsetof(ParseTreeNodeObject, _children)},
};

PyObject* py_children(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

PyObject* tree_children(ASTObject* self, bool skip) {
    auto* o = reinterpret_cast<PyObject*>(self);
    return frame::overridable<py_children>(
        o, skip, FRAME_STR("children"), frame::exact(&PyList_Type), [&]() -> PyObject* {
            PyObject* children = reinterpret_cast<ParseTreeNodeObject*>(o)->_children;
            if (!PyList_Check(children)) return PyList_New(0);
            return PyList_GetSlice(children, 0, PyList_GET_SIZE(children));
        });
}

PyObject* py_children(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"children", {}, 0};
    if (!frame::parse(params, args, nargs, kwnames, nullptr)) return nullptr;
    return tree_children(reinterpret_cast<ASTObject*>(self), true);
}

ParseTreeNodeVTable kParseTreeNodeVTable = {{tree_children}};

// Stores the symbol and the children (AST nodes, None skipped) and spans the children.
void fill_tree_node(ParseTreeNodeObject* node, PyObject* symbol, PyObject* children_stolen) {
    frame::assign(node->base._symbol, symbol);
    frame::assign_steal(node->_children, children_stolen);
    Py_ssize_t n = PyList_GET_SIZE(children_stolen);
    ASTObject& b = node->base;
    b._start_line = b._start_column = b._end_line = b._end_column = 0;
    b._is_error = false;
    if (n) {
        auto* first = reinterpret_cast<ASTObject*>(PyList_GET_ITEM(children_stolen, 0));
        auto* last = reinterpret_cast<ASTObject*>(PyList_GET_ITEM(children_stolen, n - 1));
        b._start_line = first->_start_line;
        b._start_column = first->_start_column;
        b._end_line = last->_end_line;
        b._end_column = last->_end_column;
    }
}

int tree_node_init(PyObject* o, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {"symbol", "children"}, 2};
    PyObject* a[2];
    if (!frame::parse(params, args, kwds, a)) return -1;
    if (!frame::check_arg(a[0], types::Symbol.type, "symbol", true, false) ||
        !frame::check_arg(a[1], &PyList_Type, "children", false, true))
        return -1;
    Py_ssize_t n = PyList_GET_SIZE(a[1]);
    Ref children = Ref::steal(PyList_GetSlice(a[1], 0, n));
    if (!children) return -1;
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (!frame::check_instance(PyList_GET_ITEM(children.get(), i), types::AST.type)) return -1;
    }
    fill_tree_node(reinterpret_cast<ParseTreeNodeObject*>(o), a[0], children.release());
    return 0;
}

PyMethodDef tree_node_methods[] = {frame::method<py_children>("children", "The child nodes, a new list"),
                                   frame::method_end()};

frame::Class ParseTreeNodeClass{
    .name = "ParseTreeNode",
    .doc = "Node of the parse tree a parser builds for a production without reductor: the head and the "
           "nodes of the body, an epsilon body giving no child",
    .size = sizeof(ParseTreeNodeObject),
    .fields = kParseTreeNodeFields,
    .imported_base = &types::AST,
    .vtable = &kParseTreeNodeVTable,
    .methods = tree_node_methods,
    .init = tree_node_init,
    .init_doc = "\n        Args:\n"
                "            symbol (Symbol): the head of the production\n"
                "            children (List[AST]): the nodes of its body\n"
                "        ",
    .binding = &ParseTreeNode,
};

// A new node over a list of body nodes (the list is taken over; None entries are dropped).
PyObject* new_tree_node(PyObject* symbol, Ref nodes) {
    Py_ssize_t n = PyList_GET_SIZE(nodes.get()), kept = 0;
    for (Py_ssize_t i = 0; i < n; ++i) kept += PyList_GET_ITEM(nodes.get(), i) != Py_None;
    if (kept != n) {
        Ref only = Ref::steal(PyList_New(kept));
        if (!only) return nullptr;
        for (Py_ssize_t i = 0, j = 0; i < n; ++i) {
            PyObject* item = PyList_GET_ITEM(nodes.get(), i);
            if (item != Py_None) PyList_SET_ITEM(only.get(), j++, Py_NewRef(item));
        }
        nodes = std::move(only);
    }
    PyTypeObject* type = ParseTreeNodeClass.pytype();
    PyObject* o = type->tp_alloc(type, 0);
    if (!o) return nullptr;
    auto* node = reinterpret_cast<ParseTreeNodeObject*>(o);
    node->base.vtab = &kParseTreeNodeVTable.base;
    node->base._symbol = frame::none();
    node->_children = frame::none();
    fill_tree_node(node, symbol, nodes.release());
    return o;
}

// ---------------------------------------------------------------- Parser

PyObject* py_parse(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

PyObject* parser_parse(ParserObject* self, PyObject* tokens, bool skip) {
    return frame::overridable<py_parse>(reinterpret_cast<PyObject*>(self), skip, FRAME_STR("parse"),
                                        frame::ResultType{}, []() -> PyObject* {
                                            PyErr_SetNone(PyExc_NotImplementedError);
                                            return nullptr;
                                        }, tokens);
}

PyObject* py_parse(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"parse", {"tokens"}, 1};
    PyObject* tokens;
    if (!frame::parse(params, args, nargs, kwnames, &tokens)) return nullptr;
    auto* p = reinterpret_cast<ParserObject*>(self);
    return p->vtab->parse(p, tokens, true);
}

ParserVTable kParserVTable = {parser_parse};

PyMethodDef parser_methods[] = {
    frame::method<py_parse>("parse", "Parses an iterable of tokens and returns the result"), frame::method_end()};

frame::Class ParserClass{
    .name = "Parser",
    .doc = "Base class of the parsers",
    .size = sizeof(ParserObject),
    .vtable = &kParserVTable,
    .methods = parser_methods,
    .binding = &Parser,
};

// ---------------------------------------------------------------- the parse loop

// Owns the nodes of the parse stack.
struct NodeStack {
    std::vector<PyObject*> v;
    NodeStack() = default;
    NodeStack(const NodeStack&) = delete;
    ~NodeStack() {
        for (PyObject* o : v) Py_XDECREF(o);
    }
};

// The terminals (epsilon aside) that any of `states` accepts, sorted by text.
PyObject* expected_symbols(const Tables& t, const std::vector<int32_t>& states) {
    std::vector<bool> seen(t.nsymbols);
    std::vector<int32_t> ids;
    for (int32_t s : states)
        t.action.each(s, [&](int32_t x, int32_t) {
            if (seen[size_t(x)] || x == t.epsilon || t.nonterminal[size_t(x)]) return;
            seen[size_t(x)] = true;
            ids.push_back(x);
        });
    bool failed = false;
    std::stable_sort(ids.begin(), ids.end(), [&](int32_t a, int32_t b) {
        PyObject* x = types::as_symbol(t.symbols[size_t(a)].get())->_symbol;
        PyObject* y = types::as_symbol(t.symbols[size_t(b)].get())->_symbol;
        bool xs = x && PyUnicode_Check(x), ys = y && PyUnicode_Check(y);
        if (!xs || !ys) return !xs && ys;
        if (failed) return false;
        int c = PyUnicode_Compare(x, y);
        if (c == -1 && PyErr_Occurred()) failed = true;
        return c < 0;
    });
    if (failed) return nullptr;
    PyObject* tuple = PyTuple_New(Py_ssize_t(ids.size()));
    if (!tuple) return nullptr;
    for (size_t i = 0; i < ids.size(); ++i)
        PyTuple_SET_ITEM(tuple, Py_ssize_t(i), Py_NewRef(t.symbols[size_t(ids[i])].get()));
    return tuple;
}

// Raises ParsingException for `token` (null: the end of input, after `last` if any).
PyObject* raise_unexpected(PyObject* token, PyObject* last, PyObject* expected_stolen) {
    Ref expected = Ref::steal(expected_stolen);
    if (!expected) return nullptr;
    Ref position;
    if (token) {
        auto* a = reinterpret_cast<ASTObject*>(token);
        position = Ref::steal(Py_BuildValue("(ii)", a->_start_line, a->_start_column));
    } else if (last) {
        auto* a = reinterpret_cast<ASTObject*>(last);
        position = Ref::steal(Py_BuildValue("(ii)", a->_end_line, a->_end_column));
    } else {
        position = Ref::borrow(Py_None);
    }
    if (!position) return nullptr;
    auto* type = reinterpret_cast<PyObject*>(ParsingExceptionClass.pytype());
    Ref exc = Ref::steal(
        PyObject_CallFunctionObjArgs(type, token ? token : Py_None, position.get(), expected.get(), nullptr));
    if (exc) PyErr_SetObject(type, exc.get());
    return nullptr;
}

PyObject* new_view(PyObject* data_stolen, Py_ssize_t n) {
    Ref data = Ref::steal(data_stolen);
    PyTypeObject* type = types::ASTListView.type;
    PyObject* o = type->tp_alloc(type, 0);
    if (!o) return nullptr;
    auto* view = reinterpret_cast<ASTListViewObject*>(o);
    view->vtab = types::ASTListView.table<types::ASTListViewVTable>();
    view->_data = data.release();
    view->_start = 0;
    view->_end = int32_t(n);
    return o;
}

// The reductor registered for production p, looked up once per production and reductor dict.
// repr(o) for a message; an object whose repr fails is named by its type.
Ref describe(PyObject* o) {
    Ref text = Ref::steal(PyObject_Repr(o));
    if (!text) {
        PyErr_Clear();
        text = Ref::steal(PyUnicode_FromFormat("<%s object>", Py_TYPE(o)->tp_name));
    }
    return text;
}

// The result stays for later reduces only when no host code (the production's __eq__, say)
// replaced the dict meanwhile.
bool resolve(Tables& t, Production& p, Ref& reductor) {
    Ref dict = t.reductors_src;  // held: a key's __eq__ may replace the parser's dict
    if (!dict || !PyDict_Check(dict.get())) {
        reductor.reset();
        return true;
    }
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(dict.get(), p.object.get(), &found) < 0) return false;
    reductor = Ref::steal(found);
    if (reductor && !PyCallable_Check(reductor.get())) {
        Ref name = describe(p.object.get());
        if (name)
            PyErr_Format(PyExc_TypeError, "the reductor registered for %U is not callable (got %.200s)", name.get(),
                         Py_TYPE(reductor.get())->tp_name);
        return false;
    }
    if (t.reductors_src.get() == dict.get()) {
        p.reductor = reductor;
        p.resolved = true;
    }
    return true;
}

PyObject* raise_broken(const Tables& t, const char* what, int32_t state, PyObject* detail) {
    Ref text = describe(detail);
    if (text)
        PyErr_Format(PyExc_RuntimeError, "the parse tables are inconsistent: %s in state %U (%U)", what,
                     t.state_names[size_t(state)].get(), text.get());
    return nullptr;
}

PyObject* drive(Tables& t, PyObject* tokens) {
    Ref it = Ref::steal(PyObject_GetIter(tokens));
    if (!it) return nullptr;
    std::vector<int32_t> states{0};
    NodeStack nodes;
    std::vector<int32_t> fallbacks;  // states that took epsilon for the current token
    Ref token, last;                 // the lookahead token (null at the end) and the last token read
    int32_t la = -1;                 // its symbol id; -1 for a symbol the tables do not know
    bool saw_end = false;            // a token carried the end symbol
    // Loop detection while no token is consumed: the run is then determined by the stack alone.
    // The states pushed since the last shift of a token are distinct unless the tables loop
    // forever (the run from the lower copy repeats from the upper one), and a stack that comes
    // back unchanged loops as well (Brent's cycle detection on snapshots).
    size_t low = 1;                  // states untouched since the last token was shifted
    std::vector<int32_t> snapshot;   // states[snapshot_low:] at the last checkpoint
    size_t snapshot_low = SIZE_MAX;
    uint64_t power = 1, steps = 0;

    auto advance = [&]() -> bool {
        PyObject* o = PyIter_Next(it.get());
        if (!o) {
            if (PyErr_Occurred()) return false;
            token.reset();
            la = saw_end ? -1 : t.end;  // the end of input, unless a token already said so
            return true;
        }
        token = Ref::steal(o);
        if (!frame::check_instance(o, types::Token.type)) return false;
        last = token;
        la = t.find(reinterpret_cast<TokenObject*>(o)->base._symbol);
        if (la >= 0 && t.nonterminal[size_t(la)]) la = -1;  // only terminals come as tokens
        saw_end |= la == t.end;
        return true;
    };
    // A step that consumed nothing: the tables must not loop on it.
    auto idle_step = [&]() -> bool {
        low = std::min(low, states.size() - 1);
        const size_t pushed = states.size() - low;
        bool loops = pushed > t.nstates() ||
                     (low == snapshot_low && pushed == snapshot.size() &&
                      std::equal(snapshot.begin(), snapshot.end(), states.begin() + ptrdiff_t(low)));
        if (loops) {
            PyErr_Format(PyExc_RuntimeError, "the parse tables loop without consuming input in state %U",
                         t.state_names[size_t(states.back())].get());
            return false;
        }
        if (++steps == power) {
            snapshot.assign(states.begin() + ptrdiff_t(low), states.end());
            snapshot_low = low;
            power <<= 1;
            steps = 0;
        }
        return true;
    };

    if (!advance()) return nullptr;
    for (;;) {
        const int32_t s = states.back();
        int32_t a = la >= 0 ? t.action.get(s, la) : kError;
        bool epsilon = false;
        if (a == kError && t.epsilon >= 0 && (a = t.action.get(s, t.epsilon)) != kError) {
            epsilon = true;
            fallbacks.push_back(s);
        }
        if (a == kError) {
            fallbacks.push_back(s);
            return raise_unexpected(token.get(), last.get(), expected_symbols(t, fallbacks));
        }

        if (a > 0) {  // shift
            if (epsilon) {
                nodes.v.push_back(frame::none());
                states.push_back(a - 1);
                if (!idle_step()) return nullptr;
            } else {
                // The end of input is no token: a SHIFT on it has nothing to push.
                if (!token) return raise_broken(t, "a SHIFT on the end of input", s, t.symbols[size_t(la)].get());
                nodes.v.push_back(token.release());
                states.push_back(a - 1);
                fallbacks.clear();
                low = states.size();
                snapshot_low = SIZE_MAX;
                power = 1;
                steps = 0;
                if (!advance()) return nullptr;
            }
            continue;
        }

        if (a == kAccept) {
            // Only the end of input accepts: a token that took the epsilon way here is unexpected.
            if (epsilon && token) return raise_unexpected(token.get(), last.get(), expected_symbols(t, fallbacks));
            Ref result = Ref::borrow(nodes.v.empty() ? Py_None : nodes.v.back());
            if (token) {  // a token carried the end symbol: nothing may follow it
                Ref extra = Ref::steal(PyIter_Next(it.get()));
                if (extra) {
                    if (!frame::check_instance(extra.get(), types::Token.type)) return nullptr;
                    return raise_unexpected(extra.get(), last.get(), PyTuple_New(0));
                }
                if (PyErr_Occurred()) return nullptr;
            }
            return result.release();
        }

        // reduce
        Production& p = t.productions[size_t(-a - 1)];
        const size_t k = size_t(p.length);
        if (k > nodes.v.size())
            return raise_broken(t, "a reduce pops more nodes than the stack holds", s, p.object.get());
        PyObject* body = PyList_New(Py_ssize_t(k));
        if (!body) return nullptr;
        Ref body_ref = Ref::steal(body);
        for (size_t i = 0; i < k; ++i) PyList_SET_ITEM(body, Py_ssize_t(i), nodes.v[nodes.v.size() - k + i]);
        nodes.v.resize(nodes.v.size() - k);
        states.resize(states.size() - k);
        const int32_t below = states.back();
        int32_t target = t.go.get(below, p.head) - 1;
        if (target < 0) {
            int32_t shift = t.action.get(below, p.head);
            if (shift <= 0)
                return raise_broken(t, "no GOTO entry for the head of a reduce", below,
                                    t.symbols[size_t(p.head)].get());
            target = shift - 1;
        }
        Ref reductor = p.reductor;  // held: the reductor may register others meanwhile
        if (!p.resolved && !resolve(t, p, reductor)) return nullptr;
        Ref node;
        if (reductor) {
            Ref view = Ref::steal(new_view(body_ref.release(), Py_ssize_t(k)));
            if (!view) return nullptr;
            node = Ref::steal(PyObject_CallOneArg(reductor.get(), view.get()));
            if (!node || !frame::check_instance_or_none(node.get(), types::AST.type)) return nullptr;
        } else {
            node = Ref::steal(new_tree_node(t.symbols[size_t(p.head)].get(), std::move(body_ref)));
            if (!node) return nullptr;
        }
        nodes.v.push_back(node.release());
        states.push_back(target);
        if (!idle_step()) return nullptr;
    }
}

// ---------------------------------------------------------------- BottomUpParser

const Field kBottomUpParserFields[] = {
    {"_initial_state", Kind::Str, offsetof(BottomUpParserObject, _initial_state)},
    {"_goto_table", Kind::Dict, offsetof(BottomUpParserObject, _goto_table)},
    {"_action_table", Kind::Dict, offsetof(BottomUpParserObject, _action_table)},
    {"_reductors", Kind::Dict, offsetof(BottomUpParserObject, _reductors)},
};

BottomUpParserObject* as_parser(PyObject* o) { return reinterpret_cast<BottomUpParserObject*>(o); }

PyObject* bottom_up_parse(ParserObject* base, PyObject* tokens, bool skip) {
    auto* self = reinterpret_cast<BottomUpParserObject*>(base);
    // A table slot is entered from other modules' native code too: the guard stands here.
    return frame::overridable<py_parse>(reinterpret_cast<PyObject*>(self), skip, FRAME_STR("parse"),
                                        frame::ResultType{}, [&] {
                                            return frame::guard([&]() -> PyObject* {
                                                Tables* t = acquire(self);
                                                if (!t) return nullptr;
                                                Hold hold(t);
                                                return drive(*t, tokens);
                                            });
                                        }, tokens);
}

PyObject* table_entry(PyObject* field, PyObject* state, PyObject* symbol) {
    if (!PyDict_Check(field)) {
        raise_no_tables();
        return nullptr;
    }
    // Held: hashing the key runs host code, which may replace the parser's tables.
    Ref table = Ref::borrow(field);
    Ref key = Ref::steal(PyTuple_Pack(2, state, symbol));
    if (!key) return nullptr;
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(table.get(), key.get(), &found) < 0) return nullptr;
    return found ? found : frame::none();
}

PyObject* bottom_up_action(BottomUpParserObject* self, PyObject* state, PyObject* symbol) {
    return table_entry(self->_action_table, state, symbol);
}

PyObject* bottom_up_goto(BottomUpParserObject* self, PyObject* state, PyObject* symbol) {
    return table_entry(self->_goto_table, state, symbol);
}

PyObject* bottom_up_expected(BottomUpParserObject* self, PyObject* state) {
    Tables* t = acquire(self);
    if (!t) return nullptr;
    Hold hold(t);
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(t->state_ids.get(), state, &found) < 0) return nullptr;
    if (!found) {
        frame::raise_key_error(state);
        return nullptr;
    }
    int32_t id = int32_t(PyLong_AsLong(found));
    Py_DECREF(found);
    return frame::guard([&]() -> PyObject* {
        Ref tuple = Ref::steal(expected_symbols(*t, {id}));
        return tuple ? PySequence_List(tuple.get()) : nullptr;
    });
}

PyObject* bottom_up_get_reductor(BottomUpParserObject* self, PyObject* production) {
    if (!PyDict_Check(self->_reductors)) return frame::none();
    Ref reductors = Ref::borrow(self->_reductors);  // the production's hash may replace the field
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(reductors.get(), production, &found) < 0) return nullptr;
    return found ? found : frame::none();
}

void bottom_up_add_reductor(BottomUpParserObject* self, PyObject* production, PyObject* reductor) {
    // Refused now rather than at the first reduce by the production.
    if (!PyCallable_Check(reductor)) {
        frame::raise_bad_argument("reductor", "callable", reductor);
        return;
    }
    if (!PyDict_Check(self->_reductors)) {
        PyObject* dict = PyDict_New();
        if (!dict) return;
        frame::assign_steal(self->_reductors, dict);
    }
    Ref reductors = Ref::borrow(self->_reductors);  // the production's hash may replace the field
    if (PyDict_SetItem(reductors.get(), production, reductor) < 0) return;
    if (Tables* t = tables_of(self)) t->reset_reductors();
}

BottomUpParserVTable kBottomUpParserVTable = {
    {bottom_up_parse}, bottom_up_action, bottom_up_goto, bottom_up_expected, bottom_up_get_reductor,
    bottom_up_add_reductor,
};

int bottom_up_init(PyObject* o, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {"initial_state", "goto_table", "action_table"}, 3};
    PyObject* a[3];
    if (!frame::parse(params, args, kwds, a)) return -1;
    if (!frame::check_arg(a[0], &PyUnicode_Type, "initial_state", false, true) ||
        !frame::check_arg(a[1], &PyDict_Type, "goto_table", false, true) ||
        !frame::check_arg(a[2], &PyDict_Type, "action_table", false, true))
        return -1;
    // Own copies: what parses is what the saved state holds.
    Ref goto_table = Ref::steal(PyDict_Copy(a[1]));
    Ref action_table = goto_table ? Ref::steal(PyDict_Copy(a[2])) : Ref();
    Ref reductors = Ref::steal(PyDict_New());
    if (!action_table || !reductors) return -1;
    Tables* t = compile(a[0], goto_table.get(), action_table.get());
    if (!t) return -1;
    auto* self = as_parser(o);
    frame::assign(self->_initial_state, a[0]);
    frame::assign_steal(self->_goto_table, goto_table.release());
    frame::assign_steal(self->_action_table, action_table.release());
    frame::assign_steal(self->_reductors, reductors.release());
    install(self, t);
    return 0;
}

// Host-visible forms of the table entries 1 to 5.
BottomUpParserVTable* table_of(PyObject* self) { return frame::vtable_of<BottomUpParserVTable>(self); }

PyObject* py_action(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"action", {"state", "symbol"}, 2};
    PyObject* a[2];
    if (!frame::parse(params, args, nargs, kwnames, a)) return nullptr;
    return table_of(self)->_action(as_parser(self), a[0], a[1]);
}

PyObject* py_goto(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"goto", {"state", "symbol"}, 2};
    PyObject* a[2];
    if (!frame::parse(params, args, nargs, kwnames, a)) return nullptr;
    return table_of(self)->_goto(as_parser(self), a[0], a[1]);
}

PyObject* py_expected(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"expected", {"state"}, 1};
    PyObject* state;
    if (!frame::parse(params, args, nargs, kwnames, &state)) return nullptr;
    return table_of(self)->_expected(as_parser(self), state);
}

PyObject* py_get_reductor(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"get_reductor", {"production"}, 1};
    PyObject* production;
    if (!frame::parse(params, args, nargs, kwnames, &production)) return nullptr;
    return table_of(self)->_get_reductor(as_parser(self), production);
}

PyObject* py_add_reductor(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"add_reductor", {"production", "reductor"}, 2};
    PyObject* a[2];
    if (!frame::parse(params, args, nargs, kwnames, a)) return nullptr;
    table_of(self)->_add_reductor(as_parser(self), a[0], a[1]);
    return PyErr_Occurred() ? nullptr : frame::none();
}

PyMethodDef bottom_up_methods[] = {
    frame::method<py_action>("action", "The ACTION entry (kind, target) of a state on a symbol, or None"),
    frame::method<py_goto>("goto", "The GOTO target of a state on a symbol, or None"),
    frame::method<py_expected>("expected", "The terminals a state accepts, sorted by text"),
    frame::method<py_get_reductor>("get_reductor", "The reductor registered for a production, or None"),
    frame::method<py_add_reductor>("add_reductor", "Registers the reductor called on every reduce by a production"),
    frame::method_end()};

frame::Class BottomUpParserClass{
    .name = "BottomUpParser",
    .doc = "Table-driven bottom-up parser",
    .size = sizeof(BottomUpParserObject),
    .fields = kBottomUpParserFields,
    .base = &ParserClass,
    .vtable = &kBottomUpParserVTable,
    .methods = bottom_up_methods,
    .init = bottom_up_init,
    .init_doc = "\n        Args:\n"
                "            initial_state (str): name of the start state\n"
                "            goto_table (Dict[Tuple[str,Symbol],str]): the state reached from a state by a symbol\n"
                "            action_table (Dict[Tuple[str,Symbol],Tuple[str,str | Production | None]]):\n"
                "                SHIFT to a state, REDUCE by a production or ACCEPT, per state and symbol\n"
                "        Raises:\n"
                "            TypeError, ValueError: for tables of the wrong shape\n"
                "        ",
    .traverse_native = traverse_native,
    .clear_native = clear_native,
    .binding = &BottomUpParser,
};

// ---------------------------------------------------------------- module

bool top_level(frame::Module& m) {
    if (!m.import_from("orvalt.parser.bottom_up_parser_actions", {"BottomUpParserAction"})) return false;
    Ref actions = Ref::steal(m.global(FRAME_STR("BottomUpParserAction")));
    if (!actions) return false;
    Ref empty = Ref::steal(PyUnicode_FromString(""));
    if (!empty) return false;
    PyObject** texts[] = {&g_shift_text, &g_reduce_text, &g_accept_text};
    const char* names[] = {"SHIFT", "REDUCE", "ACCEPT"};
    for (int i = 0; i < 3; ++i) {
        Ref member = Ref::steal(PyObject_GetAttrString(actions.get(), names[i]));
        Ref text = member ? Ref::steal(PyObject_Format(member.get(), empty.get())) : Ref();
        if (!text) return false;
        frame::assign_steal(*texts[i], text.release());
    }
    return true;
}

frame::Module kModule{
    .name = "orvalt.parser.parser",
    .classes = {frame::class_step<ParsingExceptionClass>, frame::class_step<ParseTreeNodeClass>,
                frame::class_step<ParserClass>, frame::class_step<BottomUpParserClass>},
    .imported_classes = {ORVALT_TYPES_CLASSES},
    .top_level = top_level,
};

}  // namespace
}  // namespace orvalt::parser

FRAME_MODULE(parser, orvalt::parser::kModule)
