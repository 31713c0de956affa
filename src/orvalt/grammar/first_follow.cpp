// orvalt.grammar.grammar: FIRST and FOLLOW of a grammar, computed to a fixed point over
// the stored productions and kept until a write makes them stale.
#include "orvalt/grammar/grammar_internal.hpp"

namespace orvalt::grammar {
namespace {

// FIRST and FOLLOW passes in progress, innermost first. A pass is not taken for the fixed
// point when host code run in its middle changed the productions it reads (`Shape`) or reset
// the sets it fills; other writes (a duplicate production, a helper grammar made by an
// override) leave it be, or such a pass might never end.
struct Pass {
    // The grammar a pass works on; note_reset matches it by address.
    const GrammarObject* grammar;
    bool follows;  // a FOLLOW pass, else a FIRST pass
    // Set by note_reset while the pass runs. PassGuard::was_reset reads and clears it, and the
    // make functions call that at the start and at the end of each round.
    bool reset;
    // The pass that was innermost when this one began, so walking outer from g_passes visits every
    // pass in progress.
    Pass* outer;
};
// Top of the stack of passes. A pass started by host code run in the middle of another is pushed
// on top of it, and the guards pop in reverse order of creation.
Pass* g_passes = nullptr;

// Pushes a Pass for the lifetime of one make call and pops it on every return path, so a pass that
// ends with an error leaves no entry behind.
class PassGuard {
public:
    PassGuard(const GrammarObject* g, bool follows) : pass_{g, follows, false, g_passes} { g_passes = &pass_; }
    ~PassGuard() { g_passes = pass_.outer; }
    // Copying is refused because g_passes holds the address of pass_ inside this guard; a copy
    // would restore g_passes for a pass it never pushed.
    PassGuard(const PassGuard&) = delete;
    PassGuard& operator=(const PassGuard&) = delete;
    // True when the sets were reset since the last call.
    bool was_reset() { return std::exchange(pass_.reset, false); }

private:
    Pass pass_;
};

}  // namespace

// Flags every pass in progress over this grammar and of this kind, not only the innermost, because
// each of them reads the same sets. A FIRST reset leaves FOLLOW passes unflagged, and the reverse.
void note_reset(const GrammarObject* g, bool follows) {
    for (Pass* p = g_passes; p; p = p->outer)
        if (p->grammar == g && p->follows == follows) p->reset = true;
}

namespace {

// Raises SymbolNotPresentInGrammarException(symbol).
void raise_not_present(PyObject* symbol) {
    // The exception is made by calling the type returned by exception_type() with the symbol. If
    // that call fails, its own error is left set instead.
    Ref e = Ref::steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(exception_type()), symbol));
    if (e) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.get())), e.get());
}

// Adds the non-epsilon members of FIRST(symbol) to `target`.
bool add_first_of(PyObject* firsts, PyObject* symbol, PyObject* target, bool& changed) {
    // A failed lookup of FIRST(symbol) returns false and keeps the error from set_item.
    Ref set = set_item(firsts, symbol);
    if (!set) return false;
    SetWalk walk(set.get());
    Ref s;
    int r;
    // walk.next gives a positive value for each member, 0 at the end and a negative value on
    // error, so only a full walk returns true.
    while ((r = walk.next(s)) > 0)
        if (!is_epsilon(s.get()) && !add_if_absent(target, s.get(), changed)) return false;
    return r == 0;
}

// One body's contribution to FIRST(head).
bool first_of_body(GObj* self, PyObject* firsts, PyObject* head_first, PyObject* body, bool& changed) {
    // An empty body fails here, because reading index 0 of an empty list raises IndexError.
    Ref x = Ref::steal(PyList_GetItemRef(body, 0));
    if (!x) return false;
    auto xs = types::symbol_of(x.get());
    if (!xs) return false;
    // Read from the FIRST sets as they stand in this round. A symbol counts as deriving epsilon
    // only once epsilon has reached its FIRST set, and later rounds pick up the rest.
    int derives = self->vtab->_derives_in_epsilon(self, x.get());
    if (derives < 0) return false;
    // A terminal adds itself unless it is the epsilon symbol; a non-terminal adds its FIRST set
    // without epsilon.
    if (xs->_is_terminal) {
        if (!xs->_is_epsilon && !add_if_absent(head_first, x.get(), changed)) return false;
    } else if (!add_first_of(firsts, x.get(), head_first, changed)) {
        return false;
    }
    int32_t i = 1;
    // Each further symbol is reached only while every symbol before it derives epsilon. Example:
    // the body [A, b] with epsilon in FIRST(A) adds FIRST(A) minus epsilon, then at i = 1 adds
    // FIRST(b) = {b}. b does not derive epsilon, so the loop stops.
    while (derives && i < PyList_GET_SIZE(body)) {
        Ref symbol = Ref::steal(PyList_GetItemRef(body, i));
        if (!symbol || !add_first_of(firsts, symbol.get(), head_first, changed)) return false;
        derives = self->vtab->_derives_in_epsilon(self, symbol.get());
        if (derives < 0) return false;
        ++i;
    }
    // Epsilon joins FIRST(head) only when the walk reached the end with every symbol deriving
    // epsilon. Example: for [A, B] with both nullable, i ends at 2 and derives is nonzero.
    if (i == PyList_GET_SIZE(body) && derives) {
        Ref epsilon = Ref::borrow(self->_epsilon);
        if (!add_if_absent(head_first, epsilon.get(), changed)) return false;
    }
    return true;
}

// What a pass reads of the productions: the number of non-terminals, and each head's stored
// set with its body map and that map's size. The objects are held, so none of them can be
// freed and its address reused while a pass runs.
class Shape {
public:
    // sizes_ starts with the non-terminal count, or -1 when that field is not a set, then holds
    // one body-map size per head. objects_ takes the head, its set and its body map for each head,
    // in dict order.
    explicit Shape(const GObj* g) {
        PyObject* heads = g->_non_terminals;
        sizes_.push_back(PySet_Check(heads) ? PySet_GET_SIZE(heads) : -1);
        PyObject* map = g->_productions;
        if (!PyDict_Check(map)) return;
        Py_ssize_t pos = 0;
        PyObject *head, *set;
        while (PyDict_Next(map, &pos, &head, &set)) {
            // A value that is not a productions set is recorded as None, and its size as -1.
            PyObject* bodies = PyObject_TypeCheck(set, productions_set_type())
                                   ? reinterpret_cast<ProductionsSetObject*>(set)->_productions
                                   : Py_None;
            objects_.push_back(Ref::borrow(head));
            objects_.push_back(Ref::borrow(set));
            objects_.push_back(Ref::borrow(bodies));
            sizes_.push_back(PyDict_Check(bodies) ? PyDict_GET_SIZE(bodies) : -1);
        }
    }
    // Equal only when all sizes match and every held object is the very same object in the same
    // order. Example: `g[h] = other_set` swaps the set object, and adding a body to an existing
    // set grows its map, so both count as a change.
    bool operator==(const Shape& other) const {
        if (sizes_ != other.sizes_ || objects_.size() != other.objects_.size()) return false;
        for (size_t i = 0; i < objects_.size(); ++i)
            if (objects_[i].get() != other.objects_[i].get()) return false;
        return true;
    }

private:
    std::vector<Ref> objects_;
    std::vector<Py_ssize_t> sizes_;
};

// After a pass: the containers worked on are still the grammar's own.
bool still_own(PyObject* field, const Ref& worked_on, const char* what) {
    // Compared by identity. If host code assigned a new container during the pass, the results
    // went into one the grammar no longer holds, so the pass raises RuntimeError instead of
    // marking the sets computed.
    if (field == worked_on.get()) return true;
    PyErr_Format(PyExc_RuntimeError, "the grammar was replaced while its %s sets were computed", what);
    return false;
}

// Adds the members of `from` to FOLLOW(symbol), whose entry is looked up only once there is
// a member to add (the end symbol has none).
class FollowTarget {
public:
    FollowTarget(PyObject* follows, PyObject* symbol) : follows_(follows), symbol_(symbol) {}
    bool add_all(PyObject* from, bool& changed) {
        SetWalk walk(from);
        Ref s;
        int r;
        while ((r = walk.next(s)) > 0) {
            // The looked-up set is kept in set_ and reused by later add_all calls on the same
            // target. grammar_make_follows relies on this when it adds FOLLOW(head) after FIRST of
            // the rest.
            if (!set_ && !(set_ = set_item(follows_, symbol_))) return false;
            if (!add_if_absent(set_.get(), s.get(), changed)) return false;
        }
        return r == 0;
    }

private:
    PyObject* follows_;
    PyObject* symbol_;
    Ref set_;
};

}  // namespace

// Returns a new set, FIRST of the symbol sequence `production`, and first computes the grammar's
// FIRST sets when they are stale.
PyObject* first_body(GObj* self, PyObject* production) {
    Ref result = Ref::steal(PySet_New(nullptr));
    if (!result) return nullptr;
    // Self and the list are held because host code can run during the calls below and drop every
    // other reference to them.
    Ref keep_self = Ref::borrow(go(self)), list = Ref::borrow(production);
    // FIRST is made before the argument is checked, so a bad argument still leaves the sets
    // computed.
    if (!self->_firsts_computed) {
        self->vtab->_make_firsts(self);
        if (PyErr_Occurred()) return nullptr;
    }
    // None is refused with the same error as taking its length.
    if (production == Py_None) {
        frame::raise_no_len(production);
        return nullptr;
    }
    if (!frame::check_exact(production, &PyList_Type)) return nullptr;
    Ref symbols = frame::hold_exact(self->_symbols, &PySet_Type);
    Ref firsts = symbols ? frame::hold_exact(self->_firsts, &PyDict_Type) : Ref();
    if (!firsts) return nullptr;
    bool deriving = true, changed = false;
    int32_t i = 0;
    // Stops after the first symbol that does not derive epsilon, so the symbols after it are
    // neither checked for membership nor read. Example: [a, X] with a terminal a returns {a} even
    // when X is not in the grammar.
    while (deriving && i < PyList_GET_SIZE(production)) {
        Ref symbol = Ref::steal(PyList_GetItemRef(production, i));
        if (!symbol) return nullptr;
        int present = PySet_Contains(symbols.get(), symbol.get());
        if (present < 0) return nullptr;
        if (!present) {
            raise_not_present(symbol.get());
            return nullptr;
        }
        if (!add_first_of(firsts.get(), symbol.get(), result.get(), changed)) return nullptr;
        int derives = self->vtab->_derives_in_epsilon(self, symbol.get());
        if (derives < 0) return nullptr;
        deriving = derives;
        ++i;
    }
    // Still true only when every symbol derives epsilon. An empty list skips the loop and gives
    // {epsilon}.
    if (deriving) {
        Ref epsilon = Ref::borrow(self->_epsilon);
        if (PySet_Add(result.get(), epsilon.get()) < 0) return nullptr;
    }
    return result.release();
}

// Returns FOLLOW(symbol) from the grammar's stored sets and computes them first when they are
// stale.
PyObject* follow_body(GObj* self, PyObject* symbol) {
    Ref keep_self = Ref::borrow(go(self)), keep = Ref::borrow(symbol);
    Ref symbols = frame::hold_exact(self->_symbols, &PySet_Type);
    if (!symbols) return nullptr;
    // Membership is checked before FOLLOW is computed, so an unknown symbol raises without running
    // a pass.
    int present = PySet_Contains(symbols.get(), symbol);
    if (present < 0) return nullptr;
    if (!present) {
        raise_not_present(symbol);
        return nullptr;
    }
    if (!self->_follows_computed) {
        self->vtab->_make_follows(self);
        if (PyErr_Occurred()) return nullptr;
    }
    Ref follows = frame::hold_exact(self->_follows, &PyDict_Type);
    // grammar_fill puts the end symbol in _symbols but gives it no _follows entry.
    return follows ? set_item(follows.get(), symbol).release() : nullptr;
}

namespace {

}  // namespace

// Returns 1 if FIRST(symbol) holds an epsilon member, 0 if not and -1 on error. It reads the
// current sets and does not compute them.
int grammar_derives_in_epsilon(GObj* self, PyObject* symbol) {
    Ref firsts = frame::hold_exact(self->_firsts, &PyDict_Type);
    if (!firsts) return -1;
    Ref set = set_item(firsts.get(), symbol);
    if (!set) return -1;
    SetWalk walk(set.get());
    Ref s;
    int r;
    while ((r = walk.next(s)) > 0)
        if (is_epsilon(s.get())) return 1;
    return r;
}

// Fills FIRST of every non-terminal by repeating rounds over all bodies until a round adds
// nothing. Example: with S -> A and A -> a, and S visited first, round 1 gives S nothing and A
// {a}. Round 2 gives S {a}, and round 3 changes nothing and ends.
void grammar_make_firsts(GObj* self) {
    Ref non_terminals = frame::hold_exact(self->_non_terminals, &PySet_Type);
    Ref productions = non_terminals ? frame::hold_exact(self->_productions, &PyDict_Type) : Ref();
    Ref firsts = productions ? frame::hold_exact(self->_firsts, &PyDict_Type) : Ref();
    if (!firsts) return;
    PassGuard guard(self, false);
    for (;;) {
        guard.was_reset();
        Shape shape(self);
        bool changed = false;
        // The heads are copied into a list so that host code run during the round can change
        // _non_terminals without disturbing the loop.
        Ref heads = Ref::steal(PySequence_List(non_terminals.get()));
        if (!heads) return;
        for (Py_ssize_t h = 0; h < PyList_GET_SIZE(heads.get()); ++h) {
            PyObject* head = PyList_GET_ITEM(heads.get(), h);
            Ref ps = frame::dict_item(productions.get(), head);
            Ref bodies = ps ? bodies_of(ps.get()) : Ref();
            Ref head_first = bodies ? set_item(firsts.get(), head) : Ref();
            if (!head_first) return;
            for (Py_ssize_t b = 0; b < PyList_GET_SIZE(bodies.get()); ++b) {
                PyObject* body = PyList_GET_ITEM(bodies.get(), b);
                if (!frame::check_exact(body, &PyList_Type) ||
                    !first_of_body(self, firsts.get(), head_first.get(), body, changed))
                    return;
            }
        }
        if (!still_own(self->_non_terminals, non_terminals, "FIRST") ||
            !still_own(self->_productions, productions, "FIRST") || !still_own(self->_firsts, firsts, "FIRST"))
            return;
        // A reset or a change of shape means this round may have read cleared sets or old bodies,
        // so another round runs even if this one added nothing.
        if (guard.was_reset() || !(Shape(self) == shape)) changed = true;
        if (!changed) {
            self->_firsts_computed = true;
            return;
        }
    }
}

// Fills FOLLOW with the same scheme of rounds. At each body position the symbol gets FIRST of the
// rest without epsilon, plus FOLLOW(head) when the rest derives epsilon. The last symbol gets
// FOLLOW(head) if it is a non-terminal.
void grammar_make_follows(GObj* self) {
    Ref productions = frame::hold_exact(self->_productions, &PyDict_Type);
    Ref follows = productions ? frame::hold_exact(self->_follows, &PyDict_Type) : Ref();
    if (!follows) return;
    PassGuard guard(self, true);
    for (;;) {
        guard.was_reset();
        Shape shape(self);
        bool changed = false;
        // A list of (head, set) pairs taken before the round, so writes from host code do not
        // change what this round walks.
        Ref items = Ref::steal(PyDict_Items(productions.get()));
        if (!items) return;
        Ref epsilon, without_epsilon;  // {_epsilon}, rebuilt when _epsilon changes
        for (Py_ssize_t h = 0; h < PyList_GET_SIZE(items.get()); ++h) {
            PyObject* item = PyList_GET_ITEM(items.get(), h);
            PyObject* head = PyTuple_GET_ITEM(item, 0);
            Ref bodies = bodies_of(PyTuple_GET_ITEM(item, 1));
            if (!bodies) return;
            for (Py_ssize_t b = 0; b < PyList_GET_SIZE(bodies.get()); ++b) {
                PyObject* body = PyList_GET_ITEM(bodies.get(), b);
                if (!frame::check_exact(body, &PyList_Type)) return;
                int32_t i = 0;
                // Every position but the last. Example: in [A, b, C] with C nullable, A gets {b},
                // and b gets FIRST(C) without epsilon plus FOLLOW(head). C is handled after the
                // loop.
                while (i < PyList_GET_SIZE(body) - 1) {
                    Ref rest = Ref::steal(PyList_GetSlice(body, i + 1, PY_SSIZE_T_MAX));
                    if (!rest) return;
                    // FIRST of the rest goes through the grammar's first method, which makes the
                    // FIRST sets first when they are stale.
                    Ref f = Ref::steal(self->vtab->first(self, rest.get(), false));
                    if (!f) return;
                    Ref symbol = Ref::steal(PyList_GetItemRef(body, i));
                    if (!symbol) return;
                    // The {epsilon} set is rebuilt only when _epsilon is a different object from
                    // the one it was built from, since host code may assign it during first().
                    if (!epsilon || epsilon.get() != self->_epsilon) {
                        epsilon = Ref::borrow(self->_epsilon);
                        without_epsilon = new_set({epsilon.get()});
                        if (!without_epsilon) return;
                    }
                    Ref difference = Ref::steal(PyNumber_Subtract(f.get(), without_epsilon.get()));
                    if (!difference || !frame::check_exact(difference.get(), &PySet_Type)) return;
                    FollowTarget target(follows.get(), symbol.get());
                    if (!target.add_all(difference.get(), changed)) return;
                    // Epsilon in FIRST of the rest means the rest can vanish, so FOLLOW(head)
                    // flows to this symbol through the same target.
                    int derives = PySequence_Contains(f.get(), epsilon.get());
                    if (derives < 0) return;
                    if (derives) {
                        Ref head_follow = set_item(follows.get(), head);
                        if (!head_follow || !target.add_all(head_follow.get(), changed)) return;
                    }
                    ++i;
                }
                Ref last = Ref::steal(PyList_GetItemRef(body, i));
                if (!last) return;
                auto ls = types::symbol_of(last.get());
                if (!ls) return;
                // A terminal in last place gets nothing from FOLLOW(head), unlike a terminal
                // inside the body, which does when the rest is nullable.
                if (!ls->_is_terminal) {
                    Ref head_follow = set_item(follows.get(), head);
                    FollowTarget target(follows.get(), last.get());
                    if (!head_follow || !target.add_all(head_follow.get(), changed)) return;
                }
            }
        }
        if (!still_own(self->_productions, productions, "FOLLOW") || !still_own(self->_follows, follows, "FOLLOW"))
            return;
        if (guard.was_reset() || !(Shape(self) == shape)) changed = true;
        if (!changed) {
            self->_follows_computed = true;
            return;
        }
    }
}

}  // namespace orvalt::grammar
