// The reductors of the regex grammar: each turns the body of a production, handed over as an
// ASTListView, into the syntax-tree node of its head. Positions are the columns the text of
// a node really spans, end exclusive.
#include <cstdint>

#include "orvalt/regex/quivane_internal.hpp"

namespace orvalt::quivane {
namespace {

thread_local frame::CollectorPause* reductor_pause = nullptr;

using frame::Ref;
using types::ASTListViewObject;
using types::ASTObject;
using types::TokenObject;

// ---------------------------------------------------------------- reading the body

class Body {
public:
    explicit Body(PyObject* view) : v_(reinterpret_cast<ASTListViewObject*>(view)) {}

    int32_t size() const { return v_->vtab->_len(v_); }

    // Element i, which must be an instance of `cls` or None.
    Ref get(int32_t i, PyTypeObject* cls) const {
        Ref e = Ref::steal(v_->vtab->_get(v_, i));
        if (e && cls && !frame::check_instance_or_none(e.get(), cls)) return {};
        return e;
    }
    // Element i where a position is read from it: a node is needed, None is refused.
    Ref node(int32_t i, PyTypeObject* cls) const {
        Ref e = Ref::steal(v_->vtab->_get(v_, i));
        if (e && !frame::check_instance(e.get(), cls ? cls : types::AST.type)) return {};
        return e;
    }

private:
    ASTListViewObject* v_;
};

ASTObject* ast(const Ref& r) { return reinterpret_cast<ASTObject*>(r.get()); }
template <typename T>
T* as(const Ref& r) {
    return reinterpret_cast<T*>(r.get());
}

// A new node of class `cls`: the given arguments followed by the start of `first` and the end
// of `last` (when given).
Ref make(frame::Class& cls, std::initializer_list<PyObject*> head, const ASTObject* first = nullptr,
         const ASTObject* last = nullptr) {
    Ref owned[8];
    PyObject* argv[8];
    size_t n = 0;
    for (PyObject* o : head) argv[n++] = o;
    if (first) {
        for (int32_t v : {first->_start_line, first->_start_column, last->_end_line, last->_end_column}) {
            owned[n] = Ref::steal(PyLong_FromLong(v));
            if (!owned[n]) return {};
            argv[n] = owned[n].get();
            ++n;
        }
    }
    return Ref::steal(PyObject_Vectorcall(reinterpret_cast<PyObject*>(cls.pytype()), argv, n, nullptr));
}

void set_end(ASTObject* node, const ASTObject* from) {
    node->_end_line = from->_end_line;
    node->_end_column = from->_end_column;
}

PyTypeObject* T(frame::Class& c) { return c.pytype(); }

// ---------------------------------------------------------------- the reductors

Ref single(const Body& b) { return b.get(0, T(RegexASTClass)); }

Ref union_(const Body& b) {
    Ref left = b.get(0, T(RegexASTClass));
    if (!left) return {};
    Ref right = b.get(2, T(RegexASTClass));
    if (!right) return {};
    return make(OrASTClass, {left.get(), right.get()});
}

// A concatenation grows at its right end, in place; anything else starts one.
Ref concatenation(const Body& b) {
    Ref first = b.get(0, nullptr);
    if (!first) return {};
    if (PyObject_TypeCheck(first.get(), T(ConcatenationASTClass))) {
        Ref next = b.node(1, nullptr);
        if (!next) return {};
        PyObject* sequence = as<ConcatenationASTObject>(first)->_sequence;
        if (!PyList_Check(sequence)) {
            frame::raise_no_attribute(sequence, "append");
            return {};
        }
        if (PyList_Append(sequence, next.get()) < 0) return {};
        set_end(ast(first), ast(next));
        return first;
    }
    if (!frame::check_instance(first.get(), types::AST.type)) return {};
    Ref next = b.node(1, nullptr);
    if (!next) return {};
    Ref sequence = Ref::steal(PyList_New(2));
    if (!sequence) return {};
    PyList_SET_ITEM(sequence.get(), 0, Py_NewRef(first.get()));
    PyList_SET_ITEM(sequence.get(), 1, Py_NewRef(next.get()));
    Ref name = Ref::steal(PyUnicode_InternFromString("CONCATENATION"));
    if (!name) return {};
    Ref symbol = Ref::steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(types::Symbol.type), name.get()));
    if (!symbol) return {};
    return make(ConcatenationASTClass, {sequence.get(), symbol.get()}, ast(first), ast(next));
}

// Host code a reductor reaches: through the engine's pause when it holds one.
template <typename Fn>
auto as_host(Fn&& fn) -> decltype(fn()) {
    return reductor_pause ? reductor_pause->host(fn) : fn();
}

// A plain character, or the escaped one: the second character of an escape's text.
Ref char_(const Body& b) {
    Ref t = b.node(0, types::Token.type);
    if (!t) return {};
    Ref text = Ref::borrow(as<TokenObject>(t)->_text);
    // A replaced ReTokenType runs host code in its attribute or its comparison.
    int equal = as_host([&] {
        Ref kinds = global("ReTokenType");
        Ref escape = kinds ? Ref::steal(PyObject_GetAttrString(kinds.get(), "ESCAPE_CHAR")) : Ref{};
        return escape ? PyObject_RichCompareBool(as<TokenObject>(t)->_type, escape.get(), Py_EQ) : -1;
    });
    if (equal < 0) return {};
    Ref c = equal ? Ref::steal(PySequence_GetItem(text.get(), 1)) : text;
    if (!c) return {};
    return make(CharASTClass, {c.get()}, ast(t), ast(t));
}

Ref constant(const Body& b) {
    Ref t = b.node(0, types::Token.type);
    if (!t) return {};
    return make(ConstantRegexASTClass, {as<TokenObject>(t)->_text}, ast(t), ast(t));
}

template <frame::Class& Cls>
Ref postfix(const Body& b) {
    Ref operand = b.node(0, T(RegexASTClass));
    if (!operand) return {};
    Ref op = b.node(1, nullptr);
    if (!op) return {};
    return make(Cls, {operand.get()}, ast(operand), ast(op));
}

Ref group(const Body& b) { return b.get(1, T(RegexASTClass)); }

Ref bounds_repeat(const Ref& regex, const ASTObject* first, const Body& b) {
    Ref lo = b.get(2, T(StringASTClass));
    if (!lo) return {};
    Ref hi = b.get(4, T(StringASTClass));
    if (!hi) return {};
    Ref close = b.node(5, nullptr);
    if (!close) return {};
    return make(RepeatPatternASTClass, {regex.get(), lo.get(), hi.get()}, first, ast(close));
}

Ref repeat(const Body& b) {
    Ref regex = b.node(0, T(RegexASTClass));
    if (!regex) return {};
    return bounds_repeat(regex, ast(regex), b);
}

Ref repeat_constant(const Body& b) {
    Ref t = b.node(0, types::Token.type);
    if (!t) return {};
    Ref k = make(ConstantRegexASTClass, {as<TokenObject>(t)->_text}, ast(t), ast(t));
    if (!k) return {};
    return bounds_repeat(k, ast(t), b);
}

// "[...]" is its sequence; "[^...]" its complement, from the "[" to the end of the sequence.
Ref char_set(const Body& b) {
    Ref open = b.node(0, types::Token.type);
    if (!open) return {};
    if (b.size() == 3) return b.get(1, T(RegexASTClass));
    Ref sequence = b.node(2, T(RegexASTClass));
    if (!sequence) return {};
    return make(ComplementCharSetASTClass, {sequence.get()}, ast(open), ast(sequence));
}

// An explicit set spanning `at`, holding the characters of `text`.
Ref explicit_set(const ASTObject* at, PyObject* text) {
    Ref set = make(CharSetExplicitASTClass, {}, at, at);
    if (!set) return {};
    Ref chars = Ref::steal(PySet_New(text));
    if (!chars) return {};
    frame::assign_steal(as<CharSetExplicitASTObject>(set)->_char_set, chars.release());
    return set;
}

// One character (a token or a character node) as a set of its own, or a range.
Ref set_atom(const Body& b) {
    if (b.size() == 1) {
        Ref e = b.node(0, nullptr);
        if (!e) return {};
        if (PyObject_TypeCheck(e.get(), types::Token.type)) return explicit_set(ast(e), as<TokenObject>(e)->_text);
        if (!frame::check_instance(e.get(), T(CharASTClass))) return {};
        // The set spans its character, as written (an escape's two columns included).
        Ref one = Ref::steal(PyTuple_Pack(1, as<CharASTObject>(e)->_char));
        return one ? explicit_set(ast(e), one.get()) : Ref{};
    }
    if (!b.node(1, types::Token.type)) return {};
    Ref left = b.get(0, T(CharASTClass));
    if (!left) return {};
    Ref right = b.get(2, T(CharASTClass));
    if (!right) return {};
    return make(CharRangeASTClass, {left.get(), right.get()});
}

// A new link: `preceding` followed by `next`.
Ref chain(const Ref& preceding, const Ref& next) {
    Ref symbol = global("CHAR_SET_SEQUENCE");
    if (!symbol) return {};
    Ref link = make(CharSetASTClass, {symbol.get()}, ast(preceding), ast(next));
    if (!link) return {};
    frame::assign(as<CharSetASTObject>(link)->_preceding, preceding.get());
    frame::assign(as<CharSetASTObject>(link)->_next, next.get());
    return link;
}

// Moves the characters of explicit set `from` into `into`, which then ends where `from` ends.
bool merge(PyObject* into, PyObject* from) {
    auto* dst = reinterpret_cast<CharSetExplicitASTObject*>(into);
    auto* src = reinterpret_cast<CharSetExplicitASTObject*>(from);
    Ref target = Ref::borrow(dst->_char_set), chars = Ref::borrow(src->_char_set);
    if (!frame::check_exact_not_none(target.get(), &PySet_Type)) return false;
    if (!frame::check_exact_not_none(chars.get(), &PySet_Type)) return false;
    Ref merged = Ref::steal(PyNumber_InPlaceOr(target.get(), chars.get()));
    if (!merged) return false;
    set_end(reinterpret_cast<ASTObject*>(into), reinterpret_cast<ASTObject*>(from));
    return true;
}

Ref set_sequence(const Body& b) {
    PyTypeObject *explicit_ = T(CharSetExplicitASTClass), *range = T(CharRangeASTClass);
    Ref left = b.node(0, T(CharSetASTClass));
    if (!left) return {};
    Ref right = b.node(1, T(CharSetASTClass));
    if (!right) return {};
    bool right_explicit = PyObject_TypeCheck(right.get(), explicit_);
    if (!right_explicit && !frame::check_instance(right.get(), range)) return {};
    if (PyObject_TypeCheck(left.get(), explicit_)) {
        if (right_explicit) return merge(left.get(), right.get()) ? left : Ref{};
        return chain(left, right);
    }
    if (PyObject_TypeCheck(left.get(), range)) return chain(left, right);
    Ref last = Ref::borrow(as<CharSetASTObject>(left)->_next);
    if (right_explicit && PyObject_TypeCheck(last.get(), explicit_)) {
        if (!merge(last.get(), right.get())) return {};
        set_end(ast(left), ast(right));
        return left;
    }
    return chain(left, right);
}

// A bound's text: its characters as written, ending where the last one ends.
Ref string(const Body& b) {
    if (b.size() == 1) {
        Ref c = b.node(0, T(CharASTClass));
        if (!c) return {};
        ASTObject* at = ast(c);
        Ref line = Ref::steal(PyLong_FromLong(at->_start_line)), column = Ref::steal(PyLong_FromLong(at->_start_column));
        if (!line || !column) return {};
        Ref s = make(StringASTClass, {as<CharASTObject>(c)->_char, line.get(), column.get()});
        if (s) set_end(ast(s), at);
        return s;
    }
    Ref s = b.node(0, T(StringASTClass));
    if (!s) return {};
    Ref c = b.node(1, T(CharASTClass));
    if (!c) return {};
    Ref text = Ref::steal(PyNumber_Add(as<StringASTObject>(s)->_string, as<CharASTObject>(c)->_char));
    if (!text) return {};
    frame::assign_steal(as<StringASTObject>(s)->_string, text.release());
    set_end(ast(s), ast(c));
    return s;
}

// ---------------------------------------------------------------- host functions

template <Ref (*Reduce)(const Body&)>
PyObject* reductor(PyObject* view) {
    Ref keep = Ref::borrow(view);
    return Reduce(Body(view)).release();
}

// One reductor: its declaration, and the function with its annotations.
#define REDUCTOR(name, fn, result)                                                                  \
    constexpr frame::Signature k_##name{#name,                                                       \
                                        {{"asts", frame::typed(&types::ASTListView.type)}},          \
                                        "Reduces the body of a production to the node of its head."}; \
    const frame::FunctionDef def_##name{#name, frame::function_call<k_##name, reductor<fn>>, nullptr, \
                                        {{"asts", "ASTListView"}, {"return", result}}, {}, &k_##name};

REDUCTOR(single_ast_reductor, single, "RegexAST")
REDUCTOR(union_ast_reductor, union_, "RegexAST")
REDUCTOR(concatenation_ast_reductor, concatenation, "RegexAST")
REDUCTOR(char_ast_reductor, char_, "RegexAST")
REDUCTOR(re_constant_ast_reductor, constant, "RegexAST")
REDUCTOR(kleene_ast_reductor, postfix<KleeneStarASTClass>, "RegexAST")
REDUCTOR(positive_closure_ast_reductor, postfix<PositiveClosureASTClass>, "RegexAST")
REDUCTOR(optional_ast_reductor, postfix<OptionalASTClass>, "RegexAST")
REDUCTOR(group_ast_reductor, group, "RegexAST")
REDUCTOR(repeat_ast_reductor, repeat, "RegexAST")
REDUCTOR(repeat_re_constant_ast_reductor, repeat_constant, "RegexAST")
REDUCTOR(char_set_ast_reductor, char_set, "RegexAST")
REDUCTOR(char_set_sequence_atom_ast_reductor, set_atom, "RegexAST")
REDUCTOR(char_set_sequence_ast_reductor, set_sequence, "RegexAST")
REDUCTOR(string_ast_reductor, string, "AST")
#undef REDUCTOR

const frame::FunctionDef* const kReductors[] = {
    &def_single_ast_reductor, &def_union_ast_reductor, &def_concatenation_ast_reductor, &def_char_ast_reductor,
    &def_re_constant_ast_reductor, &def_kleene_ast_reductor, &def_positive_closure_ast_reductor,
    &def_optional_ast_reductor, &def_group_ast_reductor, &def_repeat_ast_reductor,
    &def_repeat_re_constant_ast_reductor, &def_char_set_ast_reductor, &def_char_set_sequence_atom_ast_reductor,
    &def_char_set_sequence_ast_reductor, &def_string_ast_reductor};

}  // namespace

frame::CollectorPause* _exchange_reductor_pause(frame::CollectorPause* pause) {
    return std::exchange(reductor_pause, pause);
}

bool add_reductors(frame::Module& m) {
    for (const frame::FunctionDef* def : kReductors)
        if (!m.set(def->name, frame::make_function(*def, m.name, nullptr))) return false;
    return true;
}

}  // namespace orvalt::quivane
