// What the sources of orvalt.grammar.grammar share: the classes and type accessors of the
// module, the entries one source gives another, and the small checked readers they all use.
// Private to the module; other modules see grammar.hpp.
//
// Every container and symbol read here may come from `__new__` or a restore and hold None
// or another type, and host code (overrides, Symbol subclasses with their own hashing) may
// run between two steps: readers check types and hold references; loops go over snapshots,
// or over set walks that fail once the walked set changes size.
#pragma once
#include <Python.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "frame/frame.hpp"
#include "orvalt/common/types.hpp"
#include "orvalt/grammar/grammar.hpp"

namespace orvalt::grammar {

using frame::Field;
using frame::Kind;
using frame::Ref;
using frame::SetWalk;
using types::SymbolObject;
using GObj = GrammarObject;
using AGObj = AttributedGrammarObject;
using PSet = ProductionsSetObject;
using APSet = AttributedProductionsSetObject;

// ---------------------------------------------------------------- the module and its classes

frame::Module& module();                   // module.cpp
extern frame::Class ExceptionClass;        // module.cpp
extern frame::Class ProductionClass;       // productions.cpp
extern frame::Class PSetClass;             // productions.cpp
extern frame::Class APSetClass;            // productions.cpp
extern frame::Class GrammarClass;          // grammar.cpp
extern frame::Class AGrammarClass;         // grammar.cpp

inline PyTypeObject* production_type() { return ProductionClass.pytype(); }
inline PyTypeObject* productions_set_type() { return PSetClass.pytype(); }
inline PyTypeObject* attributed_productions_set_type() { return APSetClass.pytype(); }
inline PyTypeObject* grammar_type() { return GrammarClass.pytype(); }
inline PyTypeObject* exception_type() { return ExceptionClass.pytype(); }

inline PyObject* go(GObj* g) { return reinterpret_cast<PyObject*>(g); }

// ---------------------------------------------------------------- FIRST and FOLLOW (first_follow.cpp)

// Table entries of Grammar.
int grammar_derives_in_epsilon(GObj* self, PyObject* symbol);
void grammar_make_firsts(GObj* self);
void grammar_make_follows(GObj* self);
// first and follow, overridable (table entries 5 and 6, their own bodies here).
inline constexpr frame::Signature kFirst{
    "first",
    {{"production", frame::typed_or_none(&PyList_Type)}},
    FRAME_DOC(FRAME_DOC_SECTION("Args:")
              FRAME_DOC_LINE("production (List[Symbol]): a sequence of symbols")
              FRAME_DOC_SECTION("Returns:")
              FRAME_DOC_LINE("Set[Symbol]: the first-set for the given sequence of symbols")
              FRAME_DOC_SECTION("Raises:")
              FRAME_DOC_LINE("SymbolNotPresentInGrammarException: if there is a symbol that is not "
                             "present in the grammar")),
    frame::exact(&PySet_Type)};
inline constexpr frame::Signature kFollow{
    "follow",
    {{"symbol", frame::typed_or_none(&types::Symbol.type)}},
    FRAME_DOC(FRAME_DOC_SECTION("Args:")
              FRAME_DOC_LINE("symbol (Symbol): a symbol of this grammar")
              FRAME_DOC_SECTION("Returns:")
              FRAME_DOC_LINE("Set[Symbol]: the follow-set for the given symbol")
              FRAME_DOC_SECTION("Raises:")
              FRAME_DOC_LINE("SymbolNotPresentInGrammarException: if the symbol is not present in "
                             "the grammar")),
    frame::exact(&PySet_Type)};
PyObject* first_body(GObj* self, PyObject* production);
PyObject* follow_body(GObj* self, PyObject* symbol);
// The FIRST (FOLLOW) sets of `g` were reset: a pass in progress over them starts again.
void note_reset(const GrammarObject* g, bool follows);

// ---------------------------------------------------------------- transformations (transformations.cpp)

// IsLeftRegular, IsRightRegular, IsRegular, AugmentGrammar and Reverse as static methods of
// Grammar.
bool add_static_methods(frame::Module& m);

// ---------------------------------------------------------------- small helpers

inline bool is_epsilon(PyObject* o) { return types::is_symbol(o) && types::as_symbol(o)->_is_epsilon; }

// d[key] where the value must be a set (FIRST and FOLLOW entries).
inline Ref set_item(PyObject* d, PyObject* key) {
    Ref v = frame::dict_item(d, key);
    if (v && !frame::check_exact(v.get(), &PySet_Type)) return Ref();
    return v;
}

// The head of a rule (a Symbol, checked by the caller) must be a non-terminal.
inline bool check_head(PyObject* head) {
    if (!types::as_symbol(head)->_is_terminal) return true;
    PyErr_SetString(PyExc_ValueError, "head can't be a terminal symbol");
    return false;
}

// A new set holding `items`, added in order.
inline Ref new_set(std::initializer_list<PyObject*> items) {
    Ref s = Ref::steal(PySet_New(nullptr));
    if (!s) return s;
    for (PyObject* o : items)
        if (PySet_Add(s.get(), o) < 0) return Ref();
    return s;
}

// `member in s` then `s.add(member)` when absent; `changed` is set on an addition.
inline bool add_if_absent(PyObject* s, PyObject* member, bool& changed) {
    int r = PySet_Contains(s, member);
    if (r < 0) return false;
    if (r) return true;
    if (PySet_Add(s, member) < 0) return false;
    changed = true;
    return true;
}

// The texts of a body (a list or tuple) joined by `sep`, as the host's join makes them.
// Every element must be a Symbol (None included: it has no text).
class Texts {
public:
    bool collect(PyObject* body) {
        Py_ssize_t n = PySequence_Fast_GET_SIZE(body);
        texts_.clear();
        texts_.reserve(size_t(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            auto s = types::symbol_of(PySequence_Fast_GET_ITEM(body, i));
            if (!s) return false;
            texts_.push_back(Ref::borrow(s->_symbol));
        }
        return true;
    }

    bool join(PyUnicodeWriter* w, const char* sep) const {
        for (size_t i = 0; i < texts_.size(); ++i) {
            PyObject* t = texts_[i].get();
            if (!PyUnicode_Check(t)) {
                frame::raise_join_item(Py_ssize_t(i), t);
                return false;
            }
            if ((i && PyUnicodeWriter_WriteUTF8(w, sep, -1) < 0) || PyUnicodeWriter_WriteStr(w, t) < 0) return false;
        }
        return true;
    }

private:
    std::vector<Ref> texts_;
};

class Writer {
public:
    Writer() : w_(PyUnicodeWriter_Create(0)) {}
    ~Writer() {
        if (w_) PyUnicodeWriter_Discard(w_);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    PyUnicodeWriter* get() const { return w_; }
    bool text(const char* s) { return w_ && PyUnicodeWriter_WriteUTF8(w_, s, -1) == 0; }
    bool str(PyObject* o) { return w_ && PyUnicodeWriter_WriteStr(w_, o) == 0; }
    Ref finish() { return Ref::steal(PyUnicodeWriter_Finish(std::exchange(w_, nullptr))); }

private:
    PyUnicodeWriter* w_;
};

// A snapshot of a productions set's stored bodies, in insertion order.
inline Ref bodies_of(PyObject* ps) {
    if (!frame::check_instance(ps, productions_set_type())) return Ref();
    PyObject* d = reinterpret_cast<ProductionsSetObject*>(ps)->_productions;
    if (!frame::check_exact(d, &PyDict_Type)) return Ref();
    return Ref::steal(PyDict_Values(d));
}


// The members of a set field, as a list (a snapshot).
inline Ref members(PyObject* field) {
    Ref set = frame::hold_exact(field, &PySet_Type);
    return set ? Ref::steal(PySequence_List(set.get())) : Ref();
}

// The text of a Symbol, a new reference.
inline Ref text_of(PyObject* o) {
    auto s = types::symbol_of(o);
    return s ? Ref::borrow(s->_symbol) : Ref();
}

}  // namespace orvalt::grammar
