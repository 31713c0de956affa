// Encoding the grammar: symbols, productions of g and of its augmented grammar, cores with
// their texts and hashes; FIRST(β a) as the grammar answers it.
#include <algorithm>
#include <cstring>

#include "orvalt/common/types.hpp"
#include "orvalt/parser/lrcore.hpp"
#include "orvalt/parser/lalr/encoded.hpp"

namespace orvalt::lalr {

using grammar::GrammarObject;

namespace {

// Objects whose hash, equality and text are the package's own code: a Symbol with an exact
// str text, a list of them, a set of them.
bool own_symbol(PyObject* o) {
    return Py_IS_TYPE(o, types::Symbol.type) && PyUnicode_CheckExact(types::as_symbol(o)->_symbol);
}
bool own_body(PyObject* list) {
    if (!PyList_CheckExact(list)) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i)
        if (!own_symbol(PyList_GET_ITEM(list, i))) return false;
    return true;
}
bool own_symbols(PyObject* set) {
    if (!PySet_CheckExact(set)) return false;
    bool own = true;
    frame::internals::each_set_member(set, [&](PyObject* s) { own = own && own_symbol(s); });
    return own;
}
// A dict keyed by own symbols (or, with `texts`, by exact str) whose values pass `value`.
template <typename Value>
bool own_map(PyObject* map, Value&& value, bool texts = false) {
    if (!PyDict_CheckExact(map)) return false;
    Py_ssize_t pos = 0;
    PyObject *key, *v;
    while (PyDict_Next(map, &pos, &key, &v))
        if (!(texts ? PyUnicode_CheckExact(key) : own_symbol(key)) || !value(v)) return false;
    return true;
}
bool own_production(PyObject* p) {
    if (!Py_IS_TYPE(p, grammar::Production.type)) return false;
    auto po = grammar::as_production(p);
    return own_symbol(po->_head) && own_body(po->_production) && PyUnicode_CheckExact(po->_id);
}
bool own_productions(PyObject* set) {
    if (!PySet_CheckExact(set)) return false;
    bool own = true;
    frame::internals::each_set_member(set, [&](PyObject* p) { own = own && own_production(p); });
    return own;
}
bool own_bodies(PyObject* ps) {
    if (!Py_IS_TYPE(ps, grammar::ProductionsSet.type) && !Py_IS_TYPE(ps, grammar::AttributedProductionsSet.type))
        return false;
    return own_map(reinterpret_cast<grammar::ProductionsSetObject*>(ps)->_productions, own_body, true);
}

// Whether what g's methods read while a build augments g, asks FIRST and its identity is all
// of the package's own classes, so that none of those lookups runs host code (an object
// planted with a symbol's hash would run its __eq__ there).
bool runs_no_host_code(const GrammarObject* g) {
    return own_symbol(g->_start_symbol) && own_symbol(g->_end_symbol) &&
           (g->_epsilon == Py_None || own_symbol(g->_epsilon)) && own_symbols(g->_symbols) &&
           own_symbols(g->_terminals) && own_symbols(g->_non_terminals) && own_map(g->_firsts, own_symbols) &&
           own_map(g->_productions, own_bodies) && own_map(g->_productions_by_symbol, own_productions);
}

}  // namespace

EncodedGrammar::EncodedGrammar(PyObject* grammar) : g(grammar), gobj(reinterpret_cast<GrammarObject*>(grammar)) {
    require(runs_no_host_code(gobj), Why::ForeignObject);
    read_symbols();
    int start = symbol_of(gobj->_start_symbol);
    augment();
    by_head_g.assign(symbols.size(), {});
    by_head_ag.assign(symbols.size(), {});
    read_productions(g, by_head_g, true);
    read_productions(ag.get(), by_head_ag, false);
    int start_production = intern_production(start_prime, {start});
    // Every body symbol is a symbol of the grammar; a non-terminal after a dot has
    // productions in both grammars; the end symbol is never moved over.
    for (const Production& p : productions)
        for (int x : p.body) {
            require(x != end && x != start_prime, Why::BodySymbol);
            require(terminal(x) || (!by_head_g[size_t(x)].empty() && !by_head_ag[size_t(x)].empty()), Why::BodySymbol);
        }
    make_cores(start_production);
    g_id = Ref::steal(gobj->vtab->_id(gobj));
    auto* ago = reinterpret_cast<GrammarObject*>(ag.get());
    ag_id = g_id ? Ref::steal(ago->vtab->_id(ago)) : Ref();
    host_ok(bool(ag_id));
}

// g's symbols in the iteration order of `_symbols`, with their texts and hashes.
void EncodedGrammar::read_symbols() {
    Ref set = Ref::borrow(gobj->_symbols), non_terminals = Ref::borrow(gobj->_non_terminals);
    held.push_back(set);
    held.push_back(non_terminals);
    std::vector<PyObject*> members;
    frame::internals::each_set_member(set.get(), [&](PyObject* s) { members.push_back(s); });
    for (PyObject* o : members) {
        held.push_back(Ref::borrow(o));
        auto so = types::as_symbol(o);
        Py_ssize_t n;
        const char* t = PyUnicode_AsUTF8AndSize(so->_symbol, &n);
        if (!t) PyErr_Clear();  // no UTF-8 spelling (a lone surrogate): the passes spell it their way
        require(t != nullptr, Why::SymbolText);
        int in = PySet_Contains(non_terminals.get(), o);  // own symbols only: no host code runs
        host_ok(in >= 0);
        // Texts name symbols: two symbols with one text would give equal item texts.
        require(by_text.emplace(std::string(t, size_t(n)), int(symbols.size())).second, Why::SymbolText);
        by_object.emplace(o, int(symbols.size()));
        bool lookahead = so->_is_terminal || so->_is_epsilon;
        symbols.push_back(Symbol{o, std::string(t, size_t(n)), int32_t(frame::host_hash(so->_hash)),
                                 lookahead ? int(symbol_of_bit.size()) : -1, bool(so->_is_terminal), in == 1});
        if (lookahead) symbol_of_bit.push_back(int(symbols.size() - 1));
    }
}

// The augmented grammar and its start symbol S', numbered last.
void EncodedGrammar::augment() {
    end = symbol_of(gobj->_end_symbol);
    if (symbols[size_t(end)].bit < 0) {
        symbols[size_t(end)].bit = int(symbol_of_bit.size());
        symbol_of_bit.push_back(end);
    }
    words = (symbol_of_bit.size() + 63) / 64;
    ag = Ref::steal(grammar::augment_grammar(gobj));
    host_ok(bool(ag));
    // No host code ran: g's end symbol is the one read, and the augmented grammar's is made of
    // its text (equal to it: the collection skips it by equality).
    auto* ago = reinterpret_cast<GrammarObject*>(ag.get());
    PyObject* o = ago->_start_symbol;
    held.push_back(Ref::borrow(o));
    require(own_symbol(o), Why::ForeignObject);
    auto so = types::as_symbol(o);
    Py_ssize_t n;
    const char* t = PyUnicode_AsUTF8AndSize(so->_symbol, &n);
    if (!t) PyErr_Clear();
    require(t != nullptr, Why::SymbolText);
    start_prime = int(symbols.size());
    require(by_text.emplace(std::string(t, size_t(n)), start_prime).second, Why::SymbolText);
    by_object.emplace(o, start_prime);
    symbols.push_back(Symbol{o, std::string(t, size_t(n)), int32_t(frame::host_hash(so->_hash)), -1,
                             bool(so->_is_terminal), false});  // S' follows nothing
}

int EncodedGrammar::intern_production(int head, std::vector<int> body) {
    std::vector<int64_t> key{head};
    key.insert(key.end(), body.begin(), body.end());
    bool fresh;
    int& id = production_ids_.at(key, fresh);
    if (fresh) {
        id = int(productions.size());
        productions.push_back(Production{head, std::move(body)});
    }
    return id;
}

// The productions of one grammar by head, in the iteration order of its sets.
void EncodedGrammar::read_productions(PyObject* grammar, std::vector<std::vector<int>>& by_head, bool own) {
    auto* go = reinterpret_cast<GrammarObject*>(grammar);
    PyObject* map = go->_productions_by_symbol;
    require(PyDict_CheckExact(map), Why::ForeignObject);
    held.push_back(Ref::borrow(map));
    Py_ssize_t pos = 0;
    PyObject *head, *set;
    while (PyDict_Next(map, &pos, &head, &set)) {
        require(PySet_CheckExact(set), Why::ForeignObject);
        held.push_back(Ref::borrow(set));
        // A head that no body names (nor the start) is not among the symbols: nothing reaches
        // its productions, which no step reads.
        if (by_object.find(head) == by_object.end()) continue;
        int h = symbol_of(head);
        std::vector<PyObject*> members;
        frame::internals::each_set_member(set, [&](PyObject* q) { members.push_back(q); });
        for (PyObject* q : members) {
            require(Py_IS_TYPE(q, grammar::Production.type), Why::ForeignObject);
            held.push_back(Ref::borrow(q));
            auto po = grammar::as_production(q);
            require(po->_head == head && PyList_CheckExact(po->_production), Why::ForeignObject);
            std::vector<int> body;
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(po->_production); ++i)
                body.push_back(symbol_of(PyList_GET_ITEM(po->_production, i)));
            int p = intern_production(h, std::move(body));
            if (own) productions[size_t(p)].object = q;
            by_head[size_t(h)].push_back(p);
        }
    }
}

// Every (production, dot) with the text and hash of its LR0Item.
void EncodedGrammar::make_cores(int start_production) {
    for (size_t i = 0; i < productions.size(); ++i) {
        Production& p = productions[i];
        p.first_core = int(cores.size());
        for (int dot = 0; dot <= int(p.body.size()); ++dot) {
            std::string text = symbols[size_t(p.head)].text + " -> ";
            for (int k = 0; k < dot; ++k) {
                if (k) text += ' ';
                text += symbols[size_t(p.body[size_t(k)])].text;
            }
            text += " \xe2\x97\xa6 ";
            for (int k = dot; k < int(p.body.size()); ++k) {
                if (k > dot) text += ' ';
                text += symbols[size_t(p.body[size_t(k)])].text;
            }
            int32_t h = text_hash(text);
            cores.push_back(Core{int(i), dot, std::move(text), h});
        }
    }
    start_core = productions[size_t(start_production)].first_core;
    // "set()", or "{" with each symbol and ", " (the last one's "}" and a spare byte), and the
    // spare bytes of a piece's fixed-size copy.
    lookahead_text_bound = 5 + sizeof(Piece::text);
    pieces_.assign(symbols.size(), Piece{});
    for (size_t s = 0; s < symbols.size(); ++s) {
        const std::string& t = symbols[s].text;
        lookahead_text_bound += t.size() + 2;
        Piece& p = pieces_[s];
        p.size = t.size() + 2;
        if (p.size <= sizeof p.text) {
            std::memcpy(p.text, t.data(), t.size());
            p.text[t.size()] = ',';
            p.text[t.size() + 1] = ' ';
        }
    }
    for (size_t c = 0; c < cores.size(); ++c) {
        int x = next_symbol(int(c));
        expands.push_back(x >= 0 && !terminal(x) ? x : -1);
    }
    beta_firsts_.assign(cores.size(), -2);
    beta_firsts_ag_.assign(cores.size(), -2);
}

// FIRST(β a) in the iteration order of the grammar's own result; under g, or under the
// augmented grammar (whose `first` the start closure of canonical LR(1) asks, and whose end
// symbol is its own, equal to g's).
//
// The grammar's `first` reads the symbols of its list in order only while each one read
// derives ε, and adds ε itself when it reads them all. So when FIRST(β) has no ε, it stopped
// within β: for every lookahead a, FIRST(β a) is made by the very same steps, and is FIRST(β)
// table and all. It is then asked once per β instead of once per (β, a).
int EncodedGrammar::first_index(bool augmented, int suffix_core, int lookahead) {
    int& whole = (augmented ? beta_firsts_ag_ : beta_firsts_)[size_t(suffix_core)];  // -2: not asked yet
    if (whole >= 0) return whole;
    auto& ids = augmented ? first_ids_ag_ : first_ids_;
    if (const int* known = ids.find(pair_key(suffix_core, lookahead))) return *known - 1;
    if (whole == -2) {
        auto* grammar = augmented ? reinterpret_cast<GrammarObject*>(ag.get()) : gobj;
        Ref epsilon = Ref::borrow(grammar->_epsilon);
        whole = -1;
        // Only symbols of the package's own class (and None) meet in the test for ε, so no
        // host code runs there; anything else is asked per lookahead, as before.
        auto own = [](PyObject* o) { return o == Py_None || Py_IS_TYPE(o, types::Symbol.type); };
        if (epsilon && own(epsilon.get())) {
            Ref f = ask_first(augmented, suffix_core, -1);
            bool all_own = true;
            frame::internals::each_set_member(f.get(), [&](PyObject* x) { all_own = all_own && own(x); });
            int has_epsilon = all_own ? PySet_Contains(f.get(), epsilon.get()) : 1;
            host_ok(has_epsilon >= 0);
            if (!has_epsilon) whole = keep_first(f.get(), augmented);
        }
    }
    if (whole >= 0) return whole;
    Ref f = ask_first(augmented, suffix_core, lookahead);
    int index = keep_first(f.get(), augmented);
    bool fresh;
    ids.at(pair_key(suffix_core, lookahead), fresh) = index + 1;
    return index;
}

// The grammar's FIRST of the body from `suffix_core`'s dot on, followed by `lookahead` unless
// that is -1: a set of the host's own class.
Ref EncodedGrammar::ask_first(bool augmented, int suffix_core, int lookahead) {
    const Core& c = cores[size_t(suffix_core)];
    const Production& p = productions[size_t(c.production)];
    Ref list = Ref::steal(PyList_New(0));
    host_ok(bool(list));
    for (size_t k = size_t(c.dot); k < p.body.size(); ++k)
        host_ok(PyList_Append(list.get(), symbols[size_t(p.body[k])].object) == 0);
    if (lookahead >= 0) host_ok(PyList_Append(list.get(), symbols[size_t(lookahead)].object) == 0);
    auto* grammar = augmented ? reinterpret_cast<GrammarObject*>(ag.get()) : gobj;
    Ref f = Ref::steal(grammar->vtab->first(grammar, list.get(), false));
    host_ok(bool(f));
    require(PySet_CheckExact(f.get()), Why::ForeignObject);
    return f;
}

// A FIRST set kept in `firsts` (its members in iteration order): its index.
int EncodedGrammar::keep_first(PyObject* f, bool augmented) {
    std::vector<PyObject*> members;
    frame::internals::each_set_member(f, [&](PyObject* x) { members.push_back(x); });
    std::vector<int> out;
    for (PyObject* x : members) {
        int id;
        auto known = by_object.find(x);
        if (known != by_object.end()) {
            id = known->second;
        } else {
            require(Py_IS_TYPE(x, types::Symbol.type), Why::ForeignObject);
            Py_ssize_t n;
            const char* t = PyUnicode_AsUTF8AndSize(types::as_symbol(x)->_symbol, &n);
            if (!t) PyErr_Clear();
            auto named = t ? by_text.find(std::string(t, size_t(n))) : by_text.end();
            require(named != by_text.end() && augmented, Why::ForeignObject);
            id = named->second;
        }
        // Members become lookaheads: only what grammar's own FIRST never yields lacks a place.
        require(symbols[size_t(id)].bit >= 0, Why::Lookahead);
        out.push_back(id);
    }
    firsts.push_back(std::move(out));
    return int(firsts.size() - 1);
}

int EncodedGrammar::symbol_named(PyObject* o, Met* met) const {
    auto known = by_object.find(o);
    if (known != by_object.end()) return known->second;
    if (met) {
        auto seen = met->find(o);
        if (seen != met->end()) return seen->second;
        return (*met)[o] = symbol_named(o);
    }
    if (!Py_IS_TYPE(o, types::Symbol.type) || !PyUnicode_CheckExact(types::as_symbol(o)->_symbol)) return -1;
    Py_ssize_t n;
    const char* t = PyUnicode_AsUTF8AndSize(types::as_symbol(o)->_symbol, &n);
    if (!t) {
        PyErr_Clear();
        return -1;
    }
    auto named = by_text.find(std::string(t, size_t(n)));
    if (named == by_text.end() || symbols[size_t(named->second)].hash != int32_t(frame::host_hash(types::as_symbol(o)->_hash)))
        return -1;
    return named->second;
}

int EncodedGrammar::core_of_item(PyObject* item, PyTypeObject* type, Met* met) const {
    if (!Py_IS_TYPE(item, type)) return -1;
    auto* io = reinterpret_cast<lr::ItemObject*>(item);
    if (!PyList_CheckExact(io->_left) || !PyList_CheckExact(io->_right)) return -1;
    std::vector<int64_t> key{symbol_named(io->_head, met)};
    for (PyObject* list : {io->_left, io->_right})
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) key.push_back(symbol_named(PyList_GET_ITEM(list, i), met));
    for (int64_t x : key)
        if (x < 0) return -1;
    const int* p = production_ids_.find(key);
    if (!p) return -1;
    return productions[size_t(*p)].first_core + int(PyList_GET_SIZE(io->_left));
}

char* EncodedGrammar::write_lookahead_text(char* w, const ShadowSet& la) const {
    if (la.size() == 0) {
        std::memcpy(w, "set()", 5);
        return w + 5;
    }
    // "{" a ", " b ... "}": a separator after each, the last one's ", " made "}" and dropped.
    *w++ = '{';
    la.each([&](int32_t s) {
        const Piece& p = pieces_[size_t(s)];
        if (p.size <= sizeof p.text) {
            std::memcpy(w, p.text, sizeof p.text);  // one fixed-size copy: the room has the spare bytes
            w += p.size;
            return;
        }
        const std::string& t = symbols[size_t(s)].text;
        std::memcpy(w, t.data(), t.size());
        w += t.size();
        *w++ = ',';
        *w++ = ' ';
    });
    w[-2] = '}';
    return w - 1;
}

std::string EncodedGrammar::state_id(std::vector<std::string_view>& texts) {
    std::sort(texts.begin(), texts.end());
    size_t length = texts.empty() ? 0 : texts.size() - 1;
    for (std::string_view t : texts) length += t.size();
    std::string joined;
    joined.reserve(length);
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) joined += '-';
        joined += texts[i];
    }
    auto hex = frame::hex_digits(frame::sha256(joined));
    return std::string(hex.data(), hex.size());
}

std::string EncodedGrammar::state_id(std::vector<std::string>& texts) {
    std::vector<std::string_view> views(texts.begin(), texts.end());
    return state_id(views);
}

}  // namespace orvalt::lalr
