// The automata of the regex syntax-tree nodes: each node asks its operands for theirs
// through slot 1 of their method tables and joins them with the automaton module's
// operations; sets of characters become the two-state class automaton.
#include <cstdint>
#include <string>

#include "orvalt/regex/quivane_module.hpp"

namespace orvalt::quivane {
namespace {

using frame::Ref;

// ---------------------------------------------------------------- the automaton module

struct AutomatonModule {
    Ref state, dfa, nfa;
    Ref word, union_, concatenation, closure;
} am;

Ref call(const Ref& fn, std::initializer_list<PyObject*> args) {
    return Ref::steal(PyObject_Vectorcall(fn.get(), const_cast<PyObject**>(args.begin()), args.size(), nullptr));
}

Ref text(const char* s) { return Ref::steal(PyUnicode_FromString(s)); }

}  // namespace

bool bind_automata() {
    Ref mod = Ref::steal(PyImport_ImportModule("orvalt.automaton.automaton"));
    if (!mod) return false;
    auto get = [&](Ref& into, const char* name) {
        into = Ref::steal(PyObject_GetAttrString(mod.get(), name));
        return bool(into);
    };
    return get(am.state, "State") && get(am.dfa, "DFA") && get(am.nfa, "NFA") && get(am.word, "get_word_automaton") &&
           get(am.union_, "_automaton_union") && get(am.concatenation, "_automaton_concatenation") &&
           get(am.closure, "_automaton_closure");
}

// The automaton of any regex node: slot 1 of its own table.
PyObject* automaton_of(PyObject* node) {
    if (!frame::check_typed_arg(node, RegexAST.type, "regex", false)) return nullptr;
    if (!am.state && !bind_automata()) return nullptr;
    if (Py_EnterRecursiveCall(" while building the automaton of a regex")) return nullptr;
    PyObject* r = frame::vtable_of<RegexASTVTable>(node)->_get_automaton(reinterpret_cast<RegexASTObject*>(node));
    Py_LeaveRecursiveCall();
    return r;
}

namespace {

template <typename T>
T* as(RegexASTObject* o) {
    return reinterpret_cast<T*>(o);
}

// An operand that must be a regex node: a missing one has no automaton.
PyObject* operand_automaton(PyObject* node, PyTypeObject* cls) {
    if (!PyObject_TypeCheck(node, cls)) {
        PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(node)->tp_name, cls->tp_name);
        return nullptr;
    }
    return automaton_of(node);
}

// The class automaton: "start" -> "final" on each character of `chars`, a set of one-character
// texts that the automaton owns alone.
PyObject* class_automaton(Ref chars) {
    Ref final_name = text("final"), start_name = text("start");
    if (!final_name || !start_name) return nullptr;
    Ref final_state = call(am.state, {final_name.get(), final_name.get(), Py_True});
    if (!final_state) return nullptr;
    Ref dfa = call(am.dfa, {start_name.get(), start_name.get(), chars.get()});
    if (!dfa) return nullptr;
    Ref start = Ref::steal(PyObject_GetAttrString(dfa.get(), "start_state"));
    Ref add = Ref::steal(PyObject_GetAttrString(dfa.get(), "add_transition"));
    if (!start || !add) return nullptr;
    frame::SetWalk walk(chars.get());
    Ref c;
    for (int more; (more = walk.next(c));) {
        if (more < 0) return nullptr;
        if (!PyUnicode_CheckExact(c.get())) {
            PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", "str", Py_TYPE(c.get())->tp_name);
            return nullptr;
        }
        if (!call(add, {start.get(), final_state.get(), c.get()})) return nullptr;
    }
    return dfa.release();
}

// A new set of the characters of `iterable`.
Ref set_of(PyObject* iterable) { return Ref::steal(PySet_New(iterable)); }

Ref printable_without(PyObject* removed) {
    Ref all = set_of(PRINTABLE);
    if (!all) return all;
    Ref gone = Ref::steal(PyObject_CallMethodOneArg(all.get(), FRAME_STR("difference"), removed));
    return gone;
}

// The word characters of the class escapes: digits, ASCII letters and the underscore.
Ref word_chars() {
    Ref digits = global("digits"), letters = global("ascii_letters");
    if (!digits || !letters) return {};
    Ref chars = set_of(digits.get());
    if (!chars) return {};
    if (!Ref::steal(PyObject_CallMethodOneArg(chars.get(), FRAME_STR("update"), letters.get()))) return {};
    Ref underscore = text("_");
    if (!underscore || PySet_Add(chars.get(), underscore.get()) < 0) return {};
    return chars;
}

Ref constant_chars(PyObject* re) {
    auto is = [&](const char* t) { return re != Py_None && PyUnicode_EqualToUTF8(re, t); };
    if (is("\\d") || is("\\D")) {
        Ref digits = global("digits");
        if (!digits) return {};
        return is("\\d") ? set_of(digits.get()) : printable_without(digits.get());
    }
    if (is("\\s") || is("\\S")) {
        Ref space = global("whitespace");
        if (!space) return {};
        return is("\\s") ? set_of(space.get()) : printable_without(space.get());
    }
    Ref word = word_chars();
    if (!word) return {};
    if (is("\\w")) return word;
    if (is(".")) {
        Ref line_feed = text("\n");
        return line_feed ? printable_without(line_feed.get()) : Ref{};
    }
    return printable_without(word.get());
}

// The code point of one end of a range.
bool range_end(PyObject* end, Py_UCS4& out) {
    PyObject* c = reinterpret_cast<CharASTObject*>(end)->_char;
    if (!PyUnicode_Check(c)) {
        PyErr_Format(PyExc_TypeError, "ord() expected string of length 1, but %.200s found", Py_TYPE(c)->tp_name);
        return false;
    }
    if (PyUnicode_GET_LENGTH(c) != 1) {
        PyErr_Format(PyExc_ValueError, "only single character unicode strings can be converted to Py_UCS4, got length %zd",
                     PyUnicode_GET_LENGTH(c));
        return false;
    }
    out = PyUnicode_READ_CHAR(c, 0);
    return true;
}

bool check_range_end(PyObject* end) {
    if (PyObject_TypeCheck(end, CharAST.type)) return true;
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(end)->tp_name, CharAST.type->tp_name);
    return false;
}

Ref closure_of(RegexASTObject* self, int kind) {
    Ref inner = Ref::steal(operand_automaton(as<RegexUnaryASTObject>(self)->_regex, RegexAST.type));
    if (!inner) return inner;
    Ref k = Ref::steal(PyLong_FromLong(kind));
    return k ? call(am.closure, {inner.get(), k.get()}) : Ref{};
}

Ref union_of(PyObject* a, PyObject* b) {
    Ref set = Ref::steal(PySet_New(nullptr));
    if (!set || PySet_Add(set.get(), a) < 0 || PySet_Add(set.get(), b) < 0) return {};
    return call(am.union_, {set.get()});
}

}  // namespace

// ---------------------------------------------------------------- composite nodes

PyObject* char_automaton(RegexASTObject* self) {
    PyObject* c = as<CharASTObject>(self)->_char;
    if (!PyUnicode_Check(c)) {
        PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(c)->tp_name, "str");
        return nullptr;
    }
    return call(am.word, {c}).release();
}

PyObject* concatenation_automaton(RegexASTObject* self) {
    Ref sequence = Ref::borrow(as<ConcatenationASTObject>(self)->_sequence);
    if (sequence.get() == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
        return nullptr;
    }
    if (!PyList_Check(sequence.get())) {
        PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", "list", Py_TYPE(sequence.get())->tp_name);
        return nullptr;
    }
    if (PyList_GET_SIZE(sequence.get()) == 0) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return nullptr;
    }
    auto element = [&](Py_ssize_t i) -> Ref {
        if (i >= PyList_GET_SIZE(sequence.get())) {
            PyErr_SetString(PyExc_IndexError, "list index out of range");
            return {};
        }
        Ref node = Ref::borrow(PyList_GET_ITEM(sequence.get(), i));
        return Ref::steal(operand_automaton(node.get(), RegexAST.type));
    };
    Ref a = element(0);
    if (!a) return nullptr;
    Py_ssize_t n = PyList_GET_SIZE(sequence.get());
    for (Py_ssize_t i = 1; i < n; ++i) {
        Ref b = element(i);
        if (!b) return nullptr;
        a = call(am.concatenation, {a.get(), b.get()});
        if (!a) return nullptr;
    }
    return a.release();
}

PyObject* or_automaton(RegexASTObject* self) {
    auto* node = as<RegexBinaryASTObject>(self);
    Ref left = Ref::steal(operand_automaton(node->_left, RegexAST.type));
    if (!left) return nullptr;
    Ref right = Ref::steal(operand_automaton(node->_right, RegexAST.type));
    if (!right) return nullptr;
    return union_of(left.get(), right.get()).release();
}

PyObject* kleene_automaton(RegexASTObject* self) { return closure_of(self, 0).release(); }
PyObject* positive_closure_automaton(RegexASTObject* self) { return closure_of(self, 1).release(); }
PyObject* optional_automaton(RegexASTObject* self) { return closure_of(self, 2).release(); }

// ---------------------------------------------------------------- character classes and sets

PyObject* constant_automaton(RegexASTObject* self) {
    Ref chars = constant_chars(as<ConstantRegexASTObject>(self)->_re);
    return chars ? class_automaton(std::move(chars)) : nullptr;
}

PyObject* char_set_automaton(RegexASTObject* self) {
    auto* node = as<CharSetASTObject>(self);
    Ref preceding = Ref::steal(operand_automaton(node->_preceding, CharSetAST.type));
    if (!preceding) return nullptr;
    Ref next = Ref::steal(operand_automaton(node->_next, CharSetAST.type));
    if (!next) return nullptr;
    return union_of(preceding.get(), next.get()).release();
}

PyObject* explicit_set_automaton(RegexASTObject* self) {
    PyObject* chars = as<CharSetExplicitASTObject>(self)->_char_set;
    if (!PySet_Check(chars)) {
        PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", "set", Py_TYPE(chars)->tp_name);
        return nullptr;
    }
    Ref own = set_of(chars);  // the automaton never shares the node's set
    return own ? class_automaton(std::move(own)) : nullptr;
}

PyObject* range_automaton(RegexASTObject* self) {
    auto* node = as<CharRangeASTObject>(self);
    Ref left = Ref::borrow(node->_left), right = Ref::borrow(node->_right);
    Py_UCS4 high, low;
    if (!check_range_end(right.get()) || !check_range_end(left.get()) || !range_end(right.get(), high) ||
        !range_end(left.get(), low))
        return nullptr;
    Ref chars = Ref::steal(PySet_New(nullptr));
    if (!chars) return nullptr;
    for (Py_UCS4 c = low; c <= high && c >= low; ++c) {
        Ref ch = Ref::steal(PyUnicode_FromOrdinal(int(c)));
        if (!ch || PySet_Add(chars.get(), ch.get()) < 0) return nullptr;
    }
    return class_automaton(std::move(chars));
}

PyObject* complement_automaton(RegexASTObject* self) {
    Ref inner = Ref::steal(operand_automaton(as<ComplementCharSetASTObject>(self)->_char_set, CharSetAST.type));
    if (!inner) return nullptr;
    Ref alphabet = Ref::steal(PyObject_GetAttrString(inner.get(), "alphabet"));
    if (!alphabet) return nullptr;
    Ref chars = printable_without(alphabet.get());
    return chars ? class_automaton(std::move(chars)) : nullptr;
}

// ---------------------------------------------------------------- bounded repetition

PyObject* repeat_automaton(RegexASTObject*) {
    PyErr_SetString(PyExc_NotImplementedError, "repeat");
    return nullptr;
}

}  // namespace orvalt::quivane
