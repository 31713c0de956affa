// orvalt.grammar.grammar: Grammar and AttributedGrammar. Writing (`g[head] += body` and
// the native entries), the identity and the views; FIRST and FOLLOW are in first_follow.cpp.
#include "orvalt/grammar/grammar_internal.hpp"

namespace orvalt::grammar {
namespace {

// The end text when none is given: one NUL character.
PyObject* nul_text() {
    // Made on the first call and reused by every later one.
    static PyObject* const s = PyUnicode_FromStringAndSize("\0", 1);
    return s;
}

// ---------------------------------------------------------------- Grammar: writing

const Field kGrammarFields[] = {
    {"_start_symbol", Kind::Class, offsetof(GObj, _start_symbol), &types::Symbol.type},
    {"_end_symbol", Kind::Class, offsetof(GObj, _end_symbol), &types::Symbol.type},
    {"_terminals", Kind::Set, offsetof(GObj, _terminals)},
    {"_non_terminals", Kind::Set, offsetof(GObj, _non_terminals)},
    {"_follows", Kind::Dict, offsetof(GObj, _follows)},
    {"_firsts", Kind::Dict, offsetof(GObj, _firsts)},
    {"_productions", Kind::Dict, offsetof(GObj, _productions)},
    {"_productions_by_symbol", Kind::Dict, offsetof(GObj, _productions_by_symbol)},
    {"_firsts_computed", Kind::Bool, offsetof(GObj, _firsts_computed)},
    {"_follows_computed", Kind::Bool, offsetof(GObj, _follows_computed)},
    {"_epsilon", Kind::Class, offsetof(GObj, _epsilon), &types::Symbol.type},
    {"_productions_cache", Kind::Set, offsetof(GObj, _productions_cache)},
    {"_symbols", Kind::Set, offsetof(GObj, _symbols)},
};
// The one field AttributedGrammar adds to Grammar's: its reductors, keyed by Production.
const Field kAGrammarFields[] = {
    {"_reductors_by_production", Kind::Dict, offsetof(AGObj, _reductors_by_production)},
};

// Initial state for a start symbol (a Symbol) and an end text (str or None).
int grammar_fill(GObj* self, PyObject* start, PyObject* end_text) {
    Ref keep = Ref::borrow(start);
    // Start, the empty by-symbol dict and the end symbol are assigned before the terminal check. A
    // terminal start therefore raises ValueError with those three already set and the other fields
    // untouched.
    frame::assign(self->_start_symbol, start);
    Ref by_symbol = Ref::steal(PyDict_New());
    if (!by_symbol) return -1;
    frame::assign(self->_productions_by_symbol, by_symbol.get());
    // The end symbol is made by calling Symbol with the end text and True.
    Ref end = Ref::steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(types::Symbol.type), end_text,
                                                      Py_True, nullptr));
    if (!end) return -1;
    frame::assign(self->_end_symbol, end.get());
    if (types::as_symbol(start)->_is_terminal) {
        PyErr_SetString(PyExc_ValueError, "start_symbol can't be terminal");
        return -1;
    }
    // Initial state: non-terminals {start}, terminals {end}, FIRST(start) empty, FIRST(end) {end}
    // and FOLLOW(start) {end}. The end symbol gets no FOLLOW entry.
    Ref non_terminals = new_set({start}), terminals = new_set({end.get()});
    Ref start_first = new_set({}), end_first = new_set({end.get()}), start_follow = new_set({end.get()});
    Ref firsts = Ref::steal(PyDict_New()), follows = Ref::steal(PyDict_New()), productions = Ref::steal(PyDict_New());
    // Every container is built before any field is assigned, so a failure here leaves the
    // remaining fields as they were.
    if (!non_terminals || !terminals || !start_first || !end_first || !start_follow || !firsts || !follows ||
        !productions || PyDict_SetItem(firsts.get(), start, start_first.get()) < 0 ||
        PyDict_SetItem(firsts.get(), end.get(), end_first.get()) < 0 ||
        PyDict_SetItem(follows.get(), start, start_follow.get()) < 0)
        return -1;
    Ref symbols = new_set({start, end.get()});
    if (!symbols) return -1;
    frame::assign(self->_non_terminals, non_terminals.get());
    frame::assign(self->_terminals, terminals.get());
    frame::assign(self->_firsts, firsts.get());
    frame::assign(self->_follows, follows.get());
    frame::assign(self->_productions, productions.get());
    // With both flags false, FIRST and FOLLOW are computed on the first first() or follow() call.
    self->_firsts_computed = false;
    self->_follows_computed = false;
    frame::assign(self->_symbols, symbols.get());
    return 0;
}

// end_symbol defaults to the one-character text of NUL.
constexpr frame::Signature kGrammarInit{
    "__init__",
    {{"start_symbol", frame::typed(&types::Symbol.type)}, {"end_symbol", frame::typed_or_none(&PyUnicode_Type), "'\\x00'"}},
    "\n        Args:\n"
    "            start_symbol (Symbol): initial symbol of this grammar\n"
    "            end_symbol (str): symbol that will be used for denote the end of the stack\n"
    "                used only for compilers\n"
    "        Raises:\n"
    "            ValueError(\"start_symbol can't be terminal\")\n"
    "        "};
// Unlike Grammar, end_symbol here must be a str; the signature refuses None.
constexpr frame::Signature kAGrammarInit{
    "__init__",
    {{"start_symbol", frame::typed(&types::Symbol.type)}, {"end_symbol", frame::typed(&PyUnicode_Type), "'\\x00'"}}};

// An omitted end text becomes the NUL text; an explicit None is passed to Symbol as None.
int grammar_init(GObj* self, PyObject* start, PyObject* end) { return grammar_fill(self, start, end ? end : nul_text()); }

// Runs Grammar's initializer through init_super with the start symbol and end text, then gives the
// instance an empty reductor dict.
int agrammar_init(PyObject* o, PyObject* start, PyObject* end) {
    PyObject* super_args[] = {start, end ? end : nul_text()};
    if (!frame::init_super(AttributedGrammar.type, o, super_args, 2)) return -1;
    Ref reductors = Ref::steal(PyDict_New());
    if (!reductors) return -1;
    frame::assign(reinterpret_cast<AGObj*>(o)->_reductors_by_production, reductors.get());
    return 0;
}

// Registers one symbol of a registered body (a Symbol).
bool register_symbol(GObj* self, PyObject* b) {
    Ref keep = Ref::borrow(b);
    SymbolObject* s = types::as_symbol(b).get();
    // A new terminal gets FIRST {b} and an empty FOLLOW. A terminal already known is left as it
    // is, so the epsilon check below runs only the first time it is seen.
    if (s->_is_terminal) {
        Ref terminals = frame::hold_exact(self->_terminals, &PySet_Type);
        if (!terminals) return false;
        int known = PySet_Contains(terminals.get(), b);
        if (known < 0) return false;
        if (!known) {
            Ref firsts = frame::hold_exact(self->_firsts, &PyDict_Type),
                follows = frame::hold_exact(self->_follows, &PyDict_Type);
            Ref first = new_set({b}), follow = new_set({});
            if (!firsts || !follows || !first || !follow || PySet_Add(terminals.get(), b) < 0 ||
                PyDict_SetItem(firsts.get(), b, first.get()) < 0 || PyDict_SetItem(follows.get(), b, follow.get()) < 0)
                return false;
            // The first epsilon terminal becomes _epsilon. A later one that compares unequal
            // raises ValueError after it has already been added to _terminals with its FIRST and
            // FOLLOW entries. One that compares equal is accepted, and _epsilon keeps the earlier
            // object.
            if (s->_is_epsilon) {
                Ref epsilon = Ref::borrow(self->_epsilon);
                if (epsilon.get() == Py_None) frame::assign(self->_epsilon, b);
                else {
                    int differ = PyObject_RichCompareBool(epsilon.get(), b, Py_NE);
                    if (differ < 0) return false;
                    if (differ) {
                        PyErr_SetString(PyExc_ValueError, "Only can exists one epsilon symbol");
                        return false;
                    }
                }
            }
        }
    } else {
        // A new non-terminal gets an empty FIRST and an empty FOLLOW, or FOLLOW {end} when it
        // equals the start symbol, matching what grammar_fill sets.
        Ref non_terminals = frame::hold_exact(self->_non_terminals, &PySet_Type);
        if (!non_terminals) return false;
        int known = PySet_Contains(non_terminals.get(), b);
        if (known < 0) return false;
        if (!known) {
            Ref firsts = frame::hold_exact(self->_firsts, &PyDict_Type),
                follows = frame::hold_exact(self->_follows, &PyDict_Type);
            if (!firsts || !follows || PySet_Add(non_terminals.get(), b) < 0) return false;
            Ref start = Ref::borrow(self->_start_symbol), end = Ref::borrow(self->_end_symbol);
            int is_start = PyObject_RichCompareBool(b, start.get(), Py_EQ);
            if (is_start < 0) return false;
            Ref first = new_set({}), follow = is_start ? new_set({end.get()}) : new_set({});
            if (!first || !follow || PyDict_SetItem(firsts.get(), b, first.get()) < 0 ||
                PyDict_SetItem(follows.get(), b, follow.get()) < 0)
                return false;
        }
    }
    // Terminals and non-terminals from bodies both end up in _symbols; whether one was already
    // there does not matter.
    Ref symbols = frame::hold_exact(self->_symbols, &PySet_Type);
    if (!symbols) return false;
    bool added = false;
    return add_if_absent(symbols.get(), b, added);
}

// Registers a head (a Symbol): a non-terminal, not a member of `_symbols`.
bool register_head(GObj* self, PyObject* h) {
    Ref non_terminals = frame::hold_exact(self->_non_terminals, &PySet_Type);
    if (!non_terminals) return false;
    int known = PySet_Contains(non_terminals.get(), h);
    // PySet_Contains gives 1, 0 or -1: a known head returns true, and an error returns false.
    if (known) return known > 0;
    Ref firsts = frame::hold_exact(self->_firsts, &PyDict_Type),
        follows = frame::hold_exact(self->_follows, &PyDict_Type);
    // A new head gets empty FIRST and FOLLOW sets. Because it is not added to _symbols, first()
    // and follow() raise not-present for a symbol that appears only as a head.
    Ref first = new_set({}), follow = new_set({});
    return firsts && follows && first && follow && PySet_Add(non_terminals.get(), h) == 0 &&
           PyDict_SetItem(firsts.get(), h, first.get()) == 0 && PyDict_SetItem(follows.get(), h, follow.get()) == 0;
}

// The bodies' symbols are registered from a snapshot that holds only symbols.
Ref symbols_snapshot(PyObject* body) {
    // A tuple copy is taken so that host code run while registering, such as equality and hashing,
    // cannot change which items are registered. The first item that is not a Symbol ends with an
    // empty Ref and its error.
    Ref tuple = Ref::steal(PyList_AsTuple(body));
    if (!tuple) return tuple;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(tuple.get()); ++i)
        if (!types::symbol_of(PyTuple_GET_ITEM(tuple.get(), i))) return Ref();
    return tuple;
}

// Stops at the first failure; the symbols before it stay registered.
bool register_symbols(GObj* self, PyObject* snapshot) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(snapshot); ++i)
        if (!register_symbol(self, PyTuple_GET_ITEM(snapshot, i))) return false;
    return true;
}

// FIRST and FOLLOW become stale: the sets are reset where they had been computed.
bool mark_stale(GObj* self) {
    // Only sets that were computed are reset; sets left by a pass that never finished stay as they
    // are.
    if (self->_firsts_computed) {
        // Running FIRST passes over this grammar are flagged before the sets are cleared, so each
        // of them repeats its round.
        note_reset(self, false);
        Ref firsts = frame::hold_exact(self->_firsts, &PyDict_Type);
        Ref keys = firsts ? Ref::steal(PyDict_Keys(firsts.get())) : Ref();
        if (!keys) return false;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
            PyObject* key = PyList_GET_ITEM(keys.get(), i);
            auto s = types::symbol_of(key);
            if (!s) return false;
            // A terminal's FIRST is replaced by a new {key} set, and a non-terminal's set is
            // cleared in place. Example: after FIRST(S) = {a}, adding a body leaves FIRST(S) empty
            // and FIRST(a) = {a} until the next first() call.
            if (s->_is_terminal) {
                Ref own = new_set({key});
                if (!own || PyDict_SetItem(firsts.get(), key, own.get()) < 0) return false;
            } else {
                Ref set = set_item(firsts.get(), key);
                if (!set || PySet_Clear(set.get()) < 0) return false;
            }
        }
    }
    if (self->_follows_computed) {
        note_reset(self, true);
        Ref follows = frame::hold_exact(self->_follows, &PyDict_Type);
        Ref keys = follows ? Ref::steal(PyDict_Keys(follows.get())) : Ref();
        if (!keys) return false;
        Ref start = Ref::borrow(self->_start_symbol), end = Ref::borrow(self->_end_symbol);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
            PyObject* key = PyList_GET_ITEM(keys.get(), i);
            int is_start = PyObject_RichCompareBool(key, start.get(), Py_EQ);
            if (is_start < 0) return false;
            // The start symbol's FOLLOW is replaced by a new {end} set, and every other FOLLOW is
            // cleared in place.
            if (is_start) {
                Ref fresh = new_set({end.get()});
                if (!fresh || PyDict_SetItem(follows.get(), key, fresh.get()) < 0) return false;
            } else {
                Ref set = set_item(follows.get(), key);
                if (!set || PySet_Clear(set.get()) < 0) return false;
            }
        }
    }
    // Both flags drop even when only one kind of set was computed, so the next call recomputes
    // both.
    self->_firsts_computed = false;
    self->_follows_computed = false;
    return true;
}

// `_productions_by_symbol[head]`, made empty when missing, gets Production(head, body).
Ref add_registered_production(GObj* self, PyObject* head, PyObject* body) {
    Ref by_symbol = frame::hold_exact(self->_productions_by_symbol, &PyDict_Type);
    if (!by_symbol) return Ref();
    PyObject* found = nullptr;
    // Gives 1 with a new reference, 0 with null when the head has no set yet, and -1 on error.
    if (PyDict_GetItemRef(by_symbol.get(), head, &found) < 0) return Ref();
    Ref set = Ref::steal(found);
    if (!set) {
        set = new_set({});
        if (!set || PyDict_SetItem(by_symbol.get(), head, set.get()) < 0) return Ref();
    }
    // An existing entry must be an exact set. A Production equal to one already in it is not added
    // twice.
    if (!frame::check_exact(set.get(), &PySet_Type)) return Ref();
    Ref p = Ref::steal(make_production(head, body));
    if (!p || PySet_Add(set.get(), p.get()) < 0) return Ref();
    return p;
}

// The reductor dict must be an exact dict; otherwise the error names the object as not
// subscriptable. A reductor stored for an equal Production replaces the earlier one.
bool store_reductor(AGObj* self, PyObject* production, PyObject* reductor) {
    Ref reductors = Ref::borrow(self->_reductors_by_production);
    if (!PyDict_CheckExact(reductors.get())) {
        frame::raise_not_subscriptable(reductors.get());
        return false;
    }
    return PyDict_SetItem(reductors.get(), production, reductor) == 0;
}

// `g[head] = productions`: registers the body that the set added last.
int register_from_set(GObj* self, PyObject* head, PyObject* productions, bool attributed) {
    Ref keep_head = Ref::borrow(head), keep_set = Ref::borrow(productions);
    if (!check_head(head)) return -1;
    auto* ps = reinterpret_cast<PSet*>(productions);
    Ref body = Ref::borrow(ps->_last_production_added);
    // The snapshot is taken before the head is registered, so a body with a non-Symbol item fails
    // with nothing changed.
    Ref snapshot = body.get() == Py_None ? Ref() : symbols_snapshot(body.get());
    if (body.get() != Py_None && !snapshot) return -1;
    if (!register_head(self, head)) return -1;
    // A set whose last body is None registers the head and then raises not-iterable for None. The
    // head stays in _non_terminals with its FIRST and FOLLOW entries.
    if (!snapshot) {
        frame::raise_not_iterable(Py_None);
        return -1;
    }
    if (!register_symbols(self, snapshot.get())) return -1;
    Ref map = frame::hold_exact(self->_productions, &PyDict_Type);
    // The given set object itself becomes the head's entry.
    if (!map || PyDict_SetItem(map.get(), head, productions) < 0) return -1;
    // Only that last body goes into _productions_by_symbol in this call; its symbols were put into
    // _symbols just above.
    if (!add_registered_production(self, head, body.get())) return -1;
    if (attributed) {
        // The key is a new Production made from the head and body, paired with the set's last
        // reductor.
        Ref key = Ref::steal(make_production(head, body.get()));
        Ref reductor = Ref::borrow(reinterpret_cast<APSet*>(productions)->_last_reductor_added);
        if (!key || !store_reductor(reinterpret_cast<AGObj*>(self), key.get(), reductor.get())) return -1;
    }
    // mark_stale runs last, after the new body is stored.
    return mark_stale(self) ? 0 : -1;
}

// Adds one body, a list of Symbols, to head. It validates, registers the head and the symbols, and
// creates the head's productions set when missing. It then records the Production, adds the body
// to the set and marks FIRST and FOLLOW stale.
void grammar_add_production(GObj* self, PyObject* head, PyObject* production) {
    Ref keep_head = Ref::borrow(head), keep_body = Ref::borrow(production);
    auto h = types::symbol_of(head);
    if (!h) return;
    if (h->_is_terminal) {
        PyErr_SetString(PyExc_ValueError, "head can not be a terminal symbol");
        return;
    }
    Ref snapshot;
    // None is let through until after the head is registered and given an empty productions set.
    // It then raises not-iterable, and both the head and the set stay in place.
    if (production != Py_None) {
        if (!frame::check_exact(production, &PyList_Type)) return;
        snapshot = symbols_snapshot(production);
        if (!snapshot) return;
    }
    if (!register_head(self, head)) return;
    Ref map = frame::hold_exact(self->_productions, &PyDict_Type);
    if (!map) return;
    int has = PyDict_Contains(map.get(), head);
    if (has < 0) return;
    if (!has) {
        // A new productions set is made by calling its type with no arguments.
        Ref ps = Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(productions_set_type())));
        if (!ps || PyDict_SetItem(map.get(), head, ps.get()) < 0) return;
    }
    if (!snapshot) return frame::raise_not_iterable(Py_None);
    if (!register_symbols(self, snapshot.get())) return;
    if (!add_registered_production(self, head, production)) return;
    // The entry is read again because host code run during registration may have replaced it; it
    // must be a productions set instance.
    Ref ps = frame::dict_item(map.get(), head);
    if (!ps || !frame::check_instance(ps.get(), productions_set_type())) return;
    auto* set = reinterpret_cast<PSet*>(ps.get());
    // The body is added through the set's own vtable, so a subclass override is used.
    set->vtab->_add_production(set, production);
    if (PyErr_Occurred()) return;
    // Returns void, so a failure in mark_stale shows only as the error it leaves set.
    mark_stale(self);
}

// The Production key is made first, so an error there stops before anything is written. A failure
// in the grammar's _add_production stops before the reductor is stored.
void agrammar_add_attributed_production(AGObj* self, PyObject* head, PyObject* production, PyObject* reductor) {
    Ref keep = Ref::borrow(reductor);
    Ref p = Ref::steal(make_production(head, production));
    if (!p) return;
    // Goes through the vtable, so an override of _add_production is used.
    self->base.vtab->_add_production(&self->base, head, production);
    if (PyErr_Occurred()) return;
    store_reductor(self, p.get(), reductor);
}

// `g[head]`: the stored set, or a new empty one of `fresh` that the grammar does not keep.
PyObject* subscript(PyObject* self, PyObject* head, PyTypeObject* fresh) {
    if (!frame::check_typed_arg(head, types::Symbol.type, "head", false)) return nullptr;
    if (!check_head(head)) return nullptr;
    Ref map = frame::hold_exact(reinterpret_cast<GObj*>(self)->_productions, &PyDict_Type);
    if (!map) return nullptr;
    PyObject* found = nullptr;
    // A result of 1 returns the stored set, and -1 returns null with the error; 0 falls through to
    // a new set. For `g[h] += body` on a missing head, Python assigns the result back, so that new
    // set reaches __setitem__ and is stored there.
    if (PyDict_GetItemRef(map.get(), head, &found) != 0) return found;
    return PyObject_CallNoArgs(reinterpret_cast<PyObject*>(fresh));
}

// Grammar answers a missing head with a new ProductionsSet.
PyObject* grammar_getitem(PyObject* self, PyObject* head) { return subscript(self, head, productions_set_type()); }
// AttributedGrammar answers a missing head with a new AttributedProductionsSet.
PyObject* agrammar_getitem(PyObject* self, PyObject* head) {
    return subscript(self, head, attributed_productions_set_type());
}

// The host's sequence fallback (iteration, `in`) reads g[0], g[1], ...
PyObject* grammar_item(PyObject* self, Py_ssize_t i) {
    // The index becomes an int and goes through the mapping subscript, so the same head checks
    // apply to it.
    Ref index = Ref::steal(PyLong_FromSsize_t(i));
    return index ? PyObject_GetItem(self, index.get()) : nullptr;
}

int assign_subscript(PyObject* self, PyObject* head, PyObject* productions, PyTypeObject* set_type,
                     bool attributed) {
    // A null value means deletion, which raises NotImplementedError.
    if (!productions) {
        PyErr_Format(PyExc_NotImplementedError, "Subscript deletion not supported by %.200s", Py_TYPE(self)->tp_name);
        return -1;
    }
    // The head must be a Symbol, and productions an instance of the set type this grammar takes.
    if (!frame::check_typed_arg(head, types::Symbol.type, "head", false) ||
        !frame::check_typed_arg(productions, set_type, "productions", false))
        return -1;
    return register_from_set(reinterpret_cast<GObj*>(self), head, productions, attributed);
}

int grammar_setitem(PyObject* self, PyObject* head, PyObject* productions) {
    return assign_subscript(self, head, productions, productions_set_type(), false);
}
int agrammar_setitem(PyObject* self, PyObject* head, PyObject* productions) {
    return assign_subscript(self, head, productions, attributed_productions_set_type(), true);
}

// ---------------------------------------------------------------- Grammar: identity and views


bool append(PyObject* list, PyObject* item) { return item && PyList_Append(list, item) == 0; }

// The id is the hexdigest of one text built from the start symbol, the ids of all productions in
// _productions_by_symbol, and the terminal and non-terminal names. Each list is sorted so set
// order does not change the id. Example text: "START-SYMBOL: S PRODUCTIONS: p-q TERMINALS: a-b
// NON-TERMINALS: S".
PyObject* grammar_id(GObj* self) {
    Ref keep_self = Ref::borrow(go(self));
    Ref by_symbol = frame::hold_exact(self->_productions_by_symbol, &PyDict_Type);
    Ref terminals = by_symbol ? members(self->_terminals) : Ref();
    Ref non_terminals = terminals ? members(self->_non_terminals) : Ref();
    Ref sets = non_terminals ? Ref::steal(PyDict_Values(by_symbol.get())) : Ref();
    Ref productions = Ref::steal(PyList_New(0)), terminal_names = Ref::steal(PyList_New(0)),
        non_terminal_names = Ref::steal(PyList_New(0));
    if (!sets || !productions || !terminal_names || !non_terminal_names) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sets.get()); ++i) {
        Ref set = Ref::borrow(PyList_GET_ITEM(sets.get(), i));
        // Each value must be an exact set and each member a Production; only the Production's _id
        // is used.
        if (!frame::check_exact(set.get(), &PySet_Type)) return nullptr;
        SetWalk walk(set.get());
        Ref p;
        int r;
        while ((r = walk.next(p)) > 0) {
            if (!frame::check_instance(p.get(), production_type())) return nullptr;
            if (PyList_Append(productions.get(), as_production(p.get())->_id) < 0) return nullptr;
        }
        if (r < 0) return nullptr;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(terminals.get()); ++i) {
        auto t = types::symbol_of(PyList_GET_ITEM(terminals.get(), i));
        if (!t) return nullptr;
        // An epsilon terminal is named "EPSILON-SYMBOL-" followed by the str() of its _symbol;
        // other terminals use _symbol itself.
        Ref name = t->_is_epsilon ? Ref::steal(PyUnicode_FromFormat("EPSILON-SYMBOL-%S", t->_symbol))
                                  : Ref::borrow(t->_symbol);
        if (!append(terminal_names.get(), name.get())) return nullptr;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(non_terminals.get()); ++i) {
        auto n = types::symbol_of(PyList_GET_ITEM(non_terminals.get(), i));
        if (!n || PyList_Append(non_terminal_names.get(), n->_symbol) < 0) return nullptr;
    }
    // Sorting needs every pair of items in a list to be comparable; a failed comparison ends the
    // call with its error.
    if (PyList_Sort(productions.get()) < 0 || PyList_Sort(terminal_names.get()) < 0 ||
        PyList_Sort(non_terminal_names.get()) < 0)
        return nullptr;
    Ref dash = Ref::steal(PyUnicode_FromString("-"));
    if (!dash) return nullptr;
    Ref start = Ref::borrow(self->_start_symbol);
    Writer w;
    auto joined = [&](PyObject* list) {
        Ref text = Ref::steal(PyUnicode_Join(dash.get(), list));
        return text && w.str(text.get());
    };
    if (!w.text("START-SYMBOL: ") || !w.str(start.get()) || !w.text(" PRODUCTIONS: ") || !joined(productions.get()) ||
        !w.text(" TERMINALS: ") || !joined(terminal_names.get()) || !w.text(" NON-TERMINALS: ") ||
        !joined(non_terminal_names.get()))
        return nullptr;
    Ref text = w.finish();
    if (!text) return nullptr;
    Py_ssize_t n;
    // The module's text_hash digests the UTF-8 bytes of the text.
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &n);
    if (!utf8) return nullptr;
    return module().text_hash.hexdigest(std::string_view(utf8, size_t(n)));
}

// Builds a dict of texts. Terminals and non-terminals are lists, start is a text, and productions
// maps each head text to a list of bodies, each body a list of symbol texts. Epsilon is added when
// one is registered.
PyObject* to_dict_body(GObj* self) {
    Ref keep_self = Ref::borrow(go(self));
    Ref terminals = members(self->_terminals);
    Ref non_terminals = terminals ? members(self->_non_terminals) : Ref();
    Ref by_symbol = non_terminals ? frame::hold_exact(self->_productions_by_symbol, &PyDict_Type) : Ref();
    Ref items = by_symbol ? Ref::steal(PyDict_Items(by_symbol.get())) : Ref();
    Ref result = Ref::steal(PyDict_New()), terminal_names = Ref::steal(PyList_New(0)),
        non_terminal_names = Ref::steal(PyList_New(0)), productions = Ref::steal(PyDict_New());
    if (!items || !result || !terminal_names || !non_terminal_names || !productions) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(terminals.get()); ++i)
        if (!append(terminal_names.get(), text_of(PyList_GET_ITEM(terminals.get(), i)).get())) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(non_terminals.get()); ++i)
        if (!append(non_terminal_names.get(), text_of(PyList_GET_ITEM(non_terminals.get(), i)).get())) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* item = PyList_GET_ITEM(items.get(), i);
        Ref head_text = text_of(PyTuple_GET_ITEM(item, 0));
        Ref set = Ref::borrow(PyTuple_GET_ITEM(item, 1));
        Ref bodies = Ref::steal(PyList_New(0));
        // The head's body list is stored before it is filled. Two heads with equal text share one
        // key, so the later head replaces the earlier.
        if (!head_text || !bodies || PyDict_SetItem(productions.get(), head_text.get(), bodies.get()) < 0 ||
            !frame::check_exact(set.get(), &PySet_Type))
            return nullptr;
        SetWalk walk(set.get());
        Ref p;
        int r;
        // Bodies follow the set's iteration order and are not sorted, unlike in grammar_id.
        while ((r = walk.next(p)) > 0) {
            if (!frame::check_instance(p.get(), production_type())) return nullptr;
            Ref body = frame::hold_exact(as_production(p.get())->_production, &PyList_Type);
            if (!body) return nullptr;
            Ref texts = Ref::steal(PyList_New(0));
            if (!texts) return nullptr;
            for (Py_ssize_t k = 0; k < PyList_GET_SIZE(body.get()); ++k) {
                Ref s = Ref::steal(PyList_GetItemRef(body.get(), k));
                if (!s || !append(texts.get(), text_of(s.get()).get())) return nullptr;
            }
            if (PyList_Append(bodies.get(), texts.get()) < 0) return nullptr;
        }
        if (r < 0) return nullptr;
    }
    Ref start = text_of(self->_start_symbol);
    if (!start || PyDict_SetItemString(result.get(), "terminals", terminal_names.get()) < 0 ||
        PyDict_SetItemString(result.get(), "non-terminals", non_terminal_names.get()) < 0 ||
        PyDict_SetItemString(result.get(), "start", start.get()) < 0 ||
        PyDict_SetItemString(result.get(), "productions", productions.get()) < 0)
        return nullptr;
    // The epsilon key appears only once an epsilon terminal has been registered.
    if (self->_epsilon != Py_None) {
        Ref epsilon = text_of(self->_epsilon);
        if (!epsilon || PyDict_SetItemString(result.get(), "epsilon", epsilon.get()) < 0) return nullptr;
    }
    return result.release();
}

constexpr frame::Signature kToDict{
    "to_dict", {}, "The grammar as a dict of texts: its terminals, non-terminals, start, productions and epsilon.",
    frame::exact(&PyDict_Type)};

// Looks up the reductor stored for an equal Production. The signature also admits None, which is
// looked up as a key like any other.
PyObject* get_reductor_body(AGObj* self, PyObject* production) {
    Ref reductors = Ref::borrow(self->_reductors_by_production);
    if (!PyDict_CheckExact(reductors.get())) {
        frame::raise_not_subscriptable(reductors.get());
        return nullptr;
    }
    return frame::dict_item(reductors.get(), production).release();
}

constexpr frame::Signature kGetReductor{
    "get_reductor",
    {{"production", frame::typed_or_none(&Production.type)}},
    FRAME_DOC(FRAME_DOC_SECTION("Args:")
              FRAME_DOC_LINE("production (Production)")
              FRAME_DOC_SECTION("Returns:")
              FRAME_DOC_LINE("Callable[[ASTListView],AST]: the associated reductor to the given "
                             "production"))};

// The entries are positional, so their order must follow the member order of GrammarVTable; the
// macro lets both tables share them.
#define GRAMMAR_ENTRIES                                                                                           \
    grammar_derives_in_epsilon, grammar_make_firsts, grammar_make_follows, grammar_add_production, grammar_id,  \
        frame::slot<kFirst, first_body, &GrammarVTable::first>,                                                 \
        frame::slot<kFollow, follow_body, &GrammarVTable::follow>,                                              \
        frame::slot<kToDict, to_dict_body, &GrammarVTable::to_dict>
GrammarVTable kGrammarVTable = {GRAMMAR_ENTRIES};
// The attributed table begins with a full Grammar table, followed by its own two entries.
AttributedGrammarVTable kAGrammarVTable = {
    {GRAMMAR_ENTRIES}, agrammar_add_attributed_production,
    frame::slot<kGetReductor, get_reductor_body, &AttributedGrammarVTable::get_reductor>};

PyMethodDef grammar_methods[] = {frame::table_method<kFirst, &GrammarVTable::first>(),
                                  frame::table_method<kFollow, &GrammarVTable::follow>(),
                                  frame::table_method<kToDict, &GrammarVTable::to_dict>(), frame::method_end()};

// AttributedGrammar adds only get_reductor to the methods it inherits.
PyMethodDef agrammar_methods[] = {
    frame::table_method<kGetReductor, &AttributedGrammarVTable::get_reductor>(), frame::method_end()};

// The views of the symbol sets are copies.
PyObject* copy_of(PyObject* set_field) { return PySet_New(set_field); }

// id is computed anew on each read, through the vtable's _id slot.
PyGetSetDef grammar_getset[] = {
    {"id", [](PyObject* o, void*) { return as_grammar(o)->vtab->_id(as_grammar(o).get()); }, nullptr,
     FRAME_DOC(FRAME_DOC_SECTION("Returns:") FRAME_DOC_LINE("str: the id of this grammar")), nullptr},
    {"productions",
     [](PyObject* o, void*) -> PyObject* {
         // The union of every set in _productions_by_symbol, built in a new set. Set |= returns
         // the same set, so `merged` only signals failure.
         Ref by_symbol = frame::hold_exact(as_grammar(o)->_productions_by_symbol, &PyDict_Type);
         Ref sets = by_symbol ? Ref::steal(PyDict_Values(by_symbol.get())) : Ref();
         Ref result = Ref::steal(PySet_New(nullptr));
         if (!sets || !result) return nullptr;
         for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sets.get()); ++i) {
             Ref merged = Ref::steal(PyNumber_InPlaceOr(result.get(), PyList_GET_ITEM(sets.get(), i)));
             if (!merged) return nullptr;
         }
         return result.release();
     },
     nullptr, "\n        Returns:\n            Set[Production]: all the productions inside this grammar\n        ",
     nullptr},
    {"terminals", [](PyObject* o, void*) { return copy_of(as_grammar(o)->_terminals); }, nullptr, nullptr, nullptr},
    {"non_terminals", [](PyObject* o, void*) { return copy_of(as_grammar(o)->_non_terminals); }, nullptr, nullptr,
     nullptr},
    {"symbols", [](PyObject* o, void*) { return copy_of(as_grammar(o)->_symbols); }, nullptr, nullptr, nullptr},
    {"start_symbol", [](PyObject* o, void*) { return frame::new_ref(as_grammar(o)->_start_symbol); }, nullptr, nullptr,
     nullptr},
    {"end_symbol", [](PyObject* o, void*) { return frame::new_ref(as_grammar(o)->_end_symbol); }, nullptr, nullptr,
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// No length slot is given; reading and writing by subscript go through the guarded wrappers.
PyMappingMethods grammar_mapping = {nullptr, frame::guarded<grammar_getitem>, frame::guarded<grammar_setitem>};
PyMappingMethods agrammar_mapping = {nullptr, frame::guarded<agrammar_getitem>, frame::guarded<agrammar_setitem>};
// Only sq_item is filled; every other sequence slot stays null.
PySequenceMethods grammar_sequence = [] {
    PySequenceMethods m = {};
    m.sq_item = frame::guarded<grammar_item>;
    return m;
}();

const char kGetitemDoc[] =
    "\n        Args:\n"
    "            head (Symbol): head of some production\n"
    "        Returns:\n"
    "            ProductionsSet: the productions for the given symbol\n"
    "        Raises:\n"
    "            ValueError(\"head can't be a terminal symbol\")\n"
    "        ";
const char kSetitemDoc[] =
    "\n        Set the productions of the given head symbol\n"
    "        Args:\n"
    "            head (Symbol): head of some production\n"
    "            productions (ProductionsSet): set of productions of the given symbol head\n"
    "        Returns:\n"
    "            None\n"
    "        Raises:\n"
    "            ValueError(\"head can't be a terminal symbol\"): if head is a terminal symbol\n"
    "            ValueError('Only can exists one epsilon symbol'): if a different epsilon symbol is provided\n"
    "        ";
const char kAGrammarDoc[] =
    "A grammar whose productions carry reductors: g[head] += ((symbols...), reductor).\n"
    "\n"
    "A parser built by Tarnwick.build_parser_from_attributed calls a production's reductor\n"
    "with an ASTListView of the nodes of its body and takes the AST it returns as the head's\n"
    "node. Every reductor's annotations are checked when it is added, and there is no switch\n"
    "to turn the check off (the lexers' check_annotation has no counterpart here): the first\n"
    "parameter must be annotated with the class ASTListView itself and the return with the\n"
    "class AST itself; further parameters are not looked at:\n"
    "\n"
    "    def number(nodes: ASTListView) -> AST: ...\n"
    "\n"
    "A lambda, a function without annotations, annotations written as strings (as\n"
    "`from __future__ import annotations` makes them), a subclass or List[AST] is refused\n"
    "with ValueError \"Invalid signature for second item of tuple, reduction must have\n"
    "annotation (List[AST]) -> AST\"; a reductor without parameters raises IndexError.";
const char kAGetitemDoc[] =
    "\n        Args:\n"
    "            head (Symbol): head of some production\n"
    "        Returns:\n"
    "            AttributedProductionsSet: the productions for the given symbol\n"
    "        Raises:\n"
    "            ValueError(\"head can't be a terminal symbol\")\n"
    "        ";
const char kASetitemDoc[] =
    "\n        Set the productions of the given head symbol\n"
    "        Args:\n"
    "            head (Symbol): head of some production\n"
    "            productions (AttributedProductionsSet): set of productions of the given symbol head\n"
    "        Returns:\n"
    "            None\n"
    "        Raises:\n"
    "            ValueError(\"head can't be a terminal symbol\"): if head is a terminal symbol\n"
    "            ValueError('Only can exists one epsilon symbol'): if a different epsilon symbol is provided\n"
    "        ";

}  // namespace

// Registers Grammar with its fields, vtable, methods, views and initializer; customize installs
// the mapping and sequence slots.
frame::Class GrammarClass{
    .name = "Grammar",
    .size = sizeof(GObj),
    .fields = kGrammarFields,
    .vtable = &kGrammarVTable,
    .methods = grammar_methods,
    .getset = grammar_getset,
    .init = frame::initializer<kGrammarInit, grammar_init>,
    .slot_docs = {{"__getitem__", kGetitemDoc}, {"__setitem__", kSetitemDoc}},
    .customize =
        [](PyTypeObject* t) {
            t->tp_as_mapping = &grammar_mapping;
            t->tp_as_sequence = &grammar_sequence;
        },
    .binding = &Grammar,
};

// AttributedGrammar extends GrammarClass. Its customize replaces only the mapping slots, so its
// subscripts take and make AttributedProductionsSet.
frame::Class AGrammarClass{
    .name = "AttributedGrammar",
    .doc = kAGrammarDoc,
    .size = sizeof(AGObj),
    .fields = kAGrammarFields,
    .base = &GrammarClass,
    .vtable = &kAGrammarVTable,
    .methods = agrammar_methods,
    .init = frame::initializer<kAGrammarInit, agrammar_init>,
    .slot_docs = {{"__getitem__", kAGetitemDoc}, {"__setitem__", kASetitemDoc}},
    .customize = [](PyTypeObject* t) { t->tp_as_mapping = &agrammar_mapping; },
    .binding = &AttributedGrammar,
};

}  // namespace orvalt::grammar
