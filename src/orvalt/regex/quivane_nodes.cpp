// The regex syntax-tree node classes of orvalt.regex.quivane: their fields, constructors,
// children and properties. Their automata are built in quivane_node_automata.cpp.
#include <cstdint>
#include <utility>

#include "orvalt/regex/quivane_internal.hpp"

namespace orvalt::quivane {
namespace {

using frame::Ref;
using types::ASTObject;

// ---------------------------------------------------------------- construction

using types::Span;
using types::to_span;

Span start_to_end(PyObject* first, PyObject* last) {
    auto *a = reinterpret_cast<ASTObject*>(first), *b = reinterpret_cast<ASTObject*>(last);
    return {a->_start_line, a->_start_column, b->_end_line, b->_end_column};
}

// A node's own symbol, read from the module at each construction.
Ref node_symbol(const char* name) { return global(name); }

// The arguments a node hands to its base's initializer: the head objects, then positions.
class InitArgs {
public:
    InitArgs(std::initializer_list<PyObject*> head, const Span& s) {
        for (PyObject* o : head) owned_[n_++] = Ref::borrow(o);
        for (int32_t v : {s.start_line, s.start_column, s.end_line, s.end_column})
            owned_[n_++] = Ref::steal(PyLong_FromLong(v));
        for (size_t i = 0; i < n_; ++i) argv_[i] = owned_[i].get();
    }
    InitArgs(std::initializer_list<PyObject*> head) {
        for (PyObject* o : head) owned_[n_++] = Ref::borrow(o);
        for (size_t i = 0; i < n_; ++i) argv_[i] = owned_[i].get();
    }
    bool ok() const {
        for (size_t i = 0; i < n_; ++i)
            if (!argv_[i]) return false;
        return true;
    }
    PyObject* const* argv() const { return argv_; }
    size_t size() const { return n_; }

private:
    Ref owned_[7];
    PyObject* argv_[7] = {};
    size_t n_ = 0;
};

// A class of the package (a static type) has only classes of the package in its method
// resolution order, each reaching its own base's initializer: no host-level lookup is needed.
bool package_class(PyObject* self) { return !PyType_HasFeature(Py_TYPE(self), Py_TPFLAGS_HEAPTYPE); }

// Runs super(cls, self).__init__: the body of the package's own next initializer `next`
// natively, or a host-language one that the instance's method resolution order places in
// between, with the arguments `args()` makes.
template <typename Args, typename Native>
bool super_init(frame::Class& cls, PyObject* self, frame::Class& next, Args&& args, Native&& native) {
    if (package_class(self)) return native();
    InitArgs a = args();
    bool ran;
    if (!a.ok() || !frame::super_init(cls.pytype(), self, next.pytype(), a.argv(), a.size(), ran)) return false;
    return ran || native();
}

// AST's own initializer holds the position checks of every node.
bool init_ast(frame::Class& cls, PyObject* self, PyObject* symbol, const Span& s) {
    InitArgs args({symbol}, s);
    if (!args.ok()) return false;
    if (!package_class(self)) return frame::init_super(cls.pytype(), self, args.argv(), args.size());
    Ref tuple = Ref::steal(PyTuple_New(Py_ssize_t(args.size())));
    if (!tuple) return false;
    for (size_t i = 0; i < args.size(); ++i) PyTuple_SET_ITEM(tuple.get(), Py_ssize_t(i), Py_NewRef(args.argv()[i]));
    return cls.pytype()->tp_base->tp_init(self, tuple.get(), nullptr) == 0;
}

// Arguments typed as a class of the package: None is refused with the host's argument error.
bool check_node(PyObject* value, frame::ClassImport& cls, const char* name) {
    return frame::check_typed_arg(value, cls.type, name, false);
}

using frame::as;

// ---------------------------------------------------------------- RegexAST

bool regex_ast_body(PyObject* self, PyObject* symbol, const Span& s) {
    return init_ast(RegexASTClass, self, symbol, s);
}

// The base of every node class `cls` of this module: RegexAST's initializer with (symbol, positions).
bool init_regex_base(frame::Class& cls, PyObject* self, PyObject* symbol, const Span& s) {
    return super_init(
        cls, self, RegexASTClass, [&] { return InitArgs({symbol}, s); },
        [&] { return regex_ast_body(self, symbol, s); });
}

// (symbol, start_line, start_column, end_line, end_column), as RegexAST and CharSetAST take them.
bool parse_symbol_and_span(PyObject* args, PyObject* kwds, PyObject*& symbol, Span& s) {
    static const frame::Params params{"__init__", {"symbol", "start_line", "start_column", "end_line", "end_column"},
                                      5};
    PyObject* a[5];
    if (!frame::parse(params, args, kwds, a) || !to_span(a + 1, s) ||
        !frame::check_arg(a[0], types::Symbol.type, "symbol", true, false))
        return false;
    symbol = a[0];
    return true;
}

int regex_ast_init(PyObject* self, PyObject* args, PyObject* kwds) {
    PyObject* symbol;
    Span s;
    return parse_symbol_and_span(args, kwds, symbol, s) && regex_ast_body(self, symbol, s) ? 0 : -1;
}

// Slot 1 of the node's own table, on every access.
PyObject* automaton_property(PyObject* self, void*) {
    return frame::vtable_of<RegexASTVTable>(self)->_get_automaton(as<RegexASTObject>(self));
}

PyGetSetDef regex_ast_getset[] = {{"automaton", frame::guarded<automaton_property>, nullptr, nullptr, nullptr},
                                  {nullptr, nullptr, nullptr, nullptr, nullptr}};

// ---------------------------------------------------------------- children

const frame::Params kChildrenParams{"children", {}, 0};

// One overridable `children`: the host-visible method runs `Body`; slot 0 honours overrides.
template <PyObject* (*Body)(PyObject*)>
struct Children {
    static PyObject* py(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        if (!frame::parse(kChildrenParams, args, nargs, kwnames, nullptr)) return nullptr;
        return Body(self);
    }
    static PyObject* slot(ASTObject* node, bool skip) {
        PyObject* self = reinterpret_cast<PyObject*>(node);
        return frame::overridable<py>(self, skip, FRAME_STR("children"), frame::exact(&PyList_Type),
                                      [self] { return Body(self); });
    }
    static inline PyMethodDef methods[] = {frame::method<py>("children"), frame::method_end()};
};

PyObject* no_children(PyObject*) { return PyList_New(0); }

// A new list of the given fields, None ones included unless `SkipNone`.
template <bool SkipNone>
PyObject* list_of(std::initializer_list<PyObject*> items) {
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    for (PyObject* item : items)
        if (!(SkipNone && item == Py_None) && PyList_Append(list.get(), item) < 0) return nullptr;
    return list.release();
}

PyObject* binary_children(PyObject* o) {
    auto* self = as<RegexBinaryASTObject>(o);
    return list_of<false>({self->_left, self->_right});
}

// The list itself: the reductors extend a concatenation through it.
PyObject* concatenation_children(PyObject* o) { return frame::new_ref(as<ConcatenationASTObject>(o)->_sequence); }

PyObject* unary_children(PyObject* o) { return list_of<false>({as<RegexUnaryASTObject>(o)->_regex}); }

PyObject* char_set_children(PyObject* o) {
    auto* self = as<CharSetASTObject>(o);
    return list_of<true>({self->_preceding, self->_next});
}

PyObject* range_children(PyObject* o) {
    auto* self = as<CharRangeASTObject>(o);
    return list_of<false>({self->_left, self->_right});
}

PyObject* complement_children(PyObject* o) { return list_of<false>({as<ComplementCharSetASTObject>(o)->_char_set}); }

PyObject* repeat_children(PyObject* o) {
    auto* self = as<RepeatPatternASTObject>(o);
    return list_of<false>({self->_min, self->_max, self->_regex});
}

using CharChildren = Children<no_children>;
using BinaryChildren = Children<binary_children>;
using ConcatenationChildren = Children<concatenation_children>;
using UnaryChildren = Children<unary_children>;
using ConstantChildren = Children<no_children>;
using CharSetChildren = Children<char_set_children>;
using RangeChildren = Children<range_children>;
using ComplementChildren = Children<complement_children>;
using StringChildren = Children<no_children>;
using RepeatChildren = Children<repeat_children>;

// Read-only properties that return a field's object itself.
template <typename T, PyObject* T::*Member>
PyObject* field_getter(PyObject* o, void*) {
    return frame::new_ref(reinterpret_cast<T*>(o)->*Member);
}

#define FIELD_GETTER(name, T, member) {name, field_getter<T, &T::member>, nullptr, nullptr, nullptr}
#define GETSET_END {nullptr, nullptr, nullptr, nullptr, nullptr}

// ---------------------------------------------------------------- CharAST

int char_ast_init(PyObject* self, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {"char", "start_line", "start_column", "end_line", "end_column"},
                                      5};
    PyObject* a[5];
    Span s;
    if (!frame::parse(params, args, kwds, a) || !to_span(a + 1, s) ||
        !frame::check_typed_arg(a[0], &PyUnicode_Type, "char", true))
        return -1;
    Ref symbol = node_symbol("re_char");
    if (!symbol || !init_regex_base(CharASTClass, self, symbol.get(), s)) return -1;
    frame::assign(as<CharASTObject>(self)->_char, a[0]);
    return 0;
}

PyGetSetDef char_ast_getset[] = {FIELD_GETTER("char", CharASTObject, _char), GETSET_END};

// ---------------------------------------------------------------- RegexBinaryAST, OrAST

bool binary_body(frame::Class& cls, PyObject* self, PyObject* left, PyObject* right, PyObject* symbol) {
    Span s = start_to_end(left, right);
    if (!init_regex_base(cls, self, symbol, s)) return false;
    auto* node = as<RegexBinaryASTObject>(self);
    frame::assign(node->_right, right);
    frame::assign(node->_left, left);
    return true;
}

int binary_init(PyObject* self, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {"left", "right", "symbol"}, 3};
    PyObject* a[3];
    if (!frame::parse(params, args, kwds, a) || !check_node(a[0], RegexAST, "left") ||
        !check_node(a[1], RegexAST, "right") || !frame::check_arg(a[2], types::Symbol.type, "symbol", true, false))
        return -1;
    return binary_body(RegexBinaryASTClass, self, a[0], a[1], a[2]) ? 0 : -1;
}

int or_init(PyObject* self, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {"left", "right"}, 2};
    PyObject* a[2];
    if (!frame::parse(params, args, kwds, a) || !check_node(a[0], RegexAST, "left") ||
        !check_node(a[1], RegexAST, "right"))
        return -1;
    Ref symbol = node_symbol("re_or");
    if (!symbol) return -1;
    return super_init(OrASTClass, self, RegexBinaryASTClass, [&] { return InitArgs({a[0], a[1], symbol.get()}); },
                      [&] { return binary_body(RegexBinaryASTClass, self, a[0], a[1], symbol.get()); })
               ? 0
               : -1;
}

PyGetSetDef binary_getset[] = {FIELD_GETTER("left", RegexBinaryASTObject, _left),
                               FIELD_GETTER("right", RegexBinaryASTObject, _right), GETSET_END};

// ---------------------------------------------------------------- ConcatenationAST

int concatenation_init(PyObject* self, PyObject* args, PyObject* kwds) {
    static const frame::Params params{
        "__init__", {"sequence", "symbol", "start_line", "start_column", "end_line", "end_column"}, 6};
    PyObject* a[6];
    Span s;
    if (!frame::parse(params, args, kwds, a) || !to_span(a + 2, s) ||
        !frame::check_arg(a[0], &PyList_Type, "sequence", true, true) ||
        !frame::check_arg(a[1], types::Symbol.type, "symbol", true, false) || !fields::no_missing_elements(fields::kConcatenation[0], a[0]) ||
        !init_regex_base(ConcatenationASTClass, self, a[1], s))
        return -1;
    frame::assign(as<ConcatenationASTObject>(self)->_sequence, a[0]);
    return 0;
}

// ---------------------------------------------------------------- RegexUnaryAST and the closures

bool unary_body(frame::Class& cls, PyObject* self, PyObject* regex, PyObject* symbol, const Span& s) {
    if (!init_regex_base(cls, self, symbol, s)) return false;
    frame::assign(as<RegexUnaryASTObject>(self)->_regex, regex);
    return true;
}

int unary_init(PyObject* self, PyObject* args, PyObject* kwds) {
    static const frame::Params params{
        "__init__", {"regex", "symbol", "start_line", "start_column", "end_line", "end_column"}, 6};
    PyObject* a[6];
    Span s;
    if (!frame::parse(params, args, kwds, a) || !to_span(a + 2, s) || !check_node(a[0], RegexAST, "regex") ||
        !frame::check_arg(a[1], types::Symbol.type, "symbol", true, false))
        return -1;
    return unary_body(RegexUnaryASTClass, self, a[0], a[1], s) ? 0 : -1;
}

// KleeneStarAST, PositiveClosureAST and OptionalAST: RegexUnaryAST with their own symbol.
template <frame::Class& Cls, const char* Symbol>
int closure_init(PyObject* self, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {"regex", "start_line", "start_column", "end_line", "end_column"},
                                      5};
    PyObject* a[5];
    Span s;
    if (!frame::parse(params, args, kwds, a) || !to_span(a + 1, s) || !check_node(a[0], RegexAST, "regex"))
        return -1;
    Ref symbol = node_symbol(Symbol);
    if (!symbol) return -1;
    return super_init(Cls, self, RegexUnaryASTClass, [&] { return InitArgs({a[0], symbol.get()}, s); },
                      [&] { return unary_body(RegexUnaryASTClass, self, a[0], symbol.get(), s); })
               ? 0
               : -1;
}

constexpr char kKleeneSymbol[] = "re_kleene_star";
constexpr char kPositiveSymbol[] = "re_positive_closure";
constexpr char kOptionalSymbol[] = "re_optional";

PyGetSetDef unary_getset[] = {FIELD_GETTER("regex", RegexUnaryASTObject, _regex), GETSET_END};

// ---------------------------------------------------------------- ConstantRegexAST

int constant_init(PyObject* self, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {"re", "start_line", "start_column", "end_line", "end_column"}, 5};
    PyObject* a[5];
    Span s;
    if (!frame::parse(params, args, kwds, a) || !to_span(a + 1, s) ||
        !frame::check_arg(a[0], &PyUnicode_Type, "re", true, true))
        return -1;
    Ref symbol = node_symbol("re_constant");
    if (!symbol || !init_regex_base(ConstantRegexASTClass, self, symbol.get(), s)) return -1;
    frame::assign(as<ConstantRegexASTObject>(self)->_re, a[0]);
    return 0;
}

PyGetSetDef constant_getset[] = {FIELD_GETTER("re_constant", ConstantRegexASTObject, _re), GETSET_END};

// ---------------------------------------------------------------- CharSetAST and its kinds

bool char_set_body(frame::Class& cls, PyObject* self, PyObject* symbol, const Span& s) {
    if (!init_regex_base(cls, self, symbol, s)) return false;
    auto* node = as<CharSetASTObject>(self);
    frame::assign(node->_next, Py_None);
    frame::assign(node->_preceding, Py_None);
    return true;
}

int char_set_init(PyObject* self, PyObject* args, PyObject* kwds) {
    PyObject* symbol;
    Span s;
    return parse_symbol_and_span(args, kwds, symbol, s) && char_set_body(CharSetASTClass, self, symbol, s) ? 0 : -1;
}

// The kinds of set reach CharSetAST's initializer with their symbol and positions.
template <frame::Class& Cls>
bool init_char_set_base(PyObject* self, const char* symbol_name, const Span& s) {
    Ref symbol = node_symbol(symbol_name);
    if (!symbol) return false;
    return super_init(Cls, self, CharSetASTClass, [&] { return InitArgs({symbol.get()}, s); },
                      [&] { return char_set_body(CharSetASTClass, self, symbol.get(), s); });
}

PyGetSetDef char_set_getset[] = {FIELD_GETTER("next_re", CharSetASTObject, _next),
                                 FIELD_GETTER("preceding_re", CharSetASTObject, _preceding), GETSET_END};

int explicit_init(PyObject* self, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {"start_line", "start_column", "end_line", "end_column"}, 4};
    PyObject* a[4];
    Span s;
    if (!frame::parse(params, args, kwds, a) || !to_span(a, s) ||
        !init_char_set_base<CharSetExplicitASTClass>(self, "CHAR_SET", s))
        return -1;
    PyObject* set = PySet_New(nullptr);
    if (!set) return -1;
    frame::assign_steal(as<CharSetExplicitASTObject>(self)->_char_set, set);
    return 0;
}

// One character more in the set; the node ends that many columns later.
void add_char(CharSetExplicitASTObject* self, PyObject* c) {
    if (self->_char_set == Py_None) {
        frame::raise_no_attribute(Py_None, "add");
        return;
    }
    if (!frame::check_typed_arg(c, &PyUnicode_Type, "c", false)) return;
    ASTObject* node = &self->base.base.base;
    int64_t end = int64_t(node->_end_column) + PyUnicode_GET_LENGTH(c);
    if (end > INT32_MAX) {
        frame::raise_int_too_large();
        return;
    }
    Ref set = Ref::borrow(self->_char_set);  // the host's hashing of `c` may rebind the field
    if (!PySet_Check(set.get())) {
        frame::raise_expected("set", set.get());
        return;
    }
    if (PySet_Add(set.get(), c) < 0) return;
    node->_end_column = int32_t(end);
}

PyGetSetDef explicit_getset[] = {FIELD_GETTER("char_set", CharSetExplicitASTObject, _char_set), GETSET_END};

int range_init(PyObject* self, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {"left", "right"}, 2};
    PyObject* a[2];
    if (!frame::parse(params, args, kwds, a) || !check_node(a[0], CharAST, "left") ||
        !check_node(a[1], CharAST, "right") ||
        !init_char_set_base<CharRangeASTClass>(self, "CHAR_RANGE", start_to_end(a[0], a[1])))
        return -1;
    auto* node = as<CharRangeASTObject>(self);
    frame::assign(node->_left, a[0]);
    frame::assign(node->_right, a[1]);
    return 0;
}

PyGetSetDef range_getset[] = {FIELD_GETTER("left", CharRangeASTObject, _left),
                              FIELD_GETTER("right", CharRangeASTObject, _right), GETSET_END};

int complement_init(PyObject* self, PyObject* args, PyObject* kwds) {
    static const frame::Params params{
        "__init__", {"char_set", "start_line", "start_column", "end_line", "end_column"}, 5};
    PyObject* a[5];
    Span s;
    if (!frame::parse(params, args, kwds, a) || !to_span(a + 1, s) || !check_node(a[0], CharSetAST, "char_set") ||
        !init_char_set_base<ComplementCharSetASTClass>(self, "CHAR_SET", s))
        return -1;
    frame::assign(as<ComplementCharSetASTObject>(self)->_char_set, a[0]);
    return 0;
}

PyGetSetDef complement_getset[] = {FIELD_GETTER("char_set", ComplementCharSetASTObject, _char_set), GETSET_END};

// ---------------------------------------------------------------- StringAST, RepeatPatternAST

int string_init(PyObject* self, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {"string", "line", "column"}, 3};
    PyObject* a[3];
    int32_t line, column;
    if (!frame::parse(params, args, kwds, a) || !frame::to_int32(a[1], line) || !frame::to_int32(a[2], column) ||
        !frame::check_arg(a[0], &PyUnicode_Type, "string", true, true))
        return -1;
    Ref symbol = node_symbol("STRING");
    if (!symbol) return -1;
    if (a[0] == Py_None) {
        frame::raise_no_len(Py_None);
        return -1;
    }
    int64_t end = int64_t(column) + PyUnicode_GET_LENGTH(a[0]);
    if (end > INT32_MAX) {
        frame::raise_int_too_large();
        return -1;
    }
    if (!init_ast(StringASTClass, self, symbol.get(), Span{line, column, line, int32_t(end)})) return -1;
    frame::assign(as<StringASTObject>(self)->_string, a[0]);
    return 0;
}

PyGetSetDef string_getset[] = {FIELD_GETTER("string", StringASTObject, _string), GETSET_END};

// A bound takes the symbol of its role in the repetition, shared with every other holder.
bool name_bound(PyObject* bound, const char* role) {
    Ref symbol = Ref::steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(types::Symbol.type),
                                                Ref::steal(PyUnicode_FromString(role)).get()));
    if (!symbol) return false;
    frame::assign(as<ASTObject>(bound)->_symbol, symbol.get());
    return true;
}

int repeat_init(PyObject* self, PyObject* args, PyObject* kwds) {
    static const frame::Params params{
        "__init__", {"regex", "min_", "max_", "start_line", "start_column", "end_line", "end_column"}, 7};
    PyObject* a[7];
    Span s;
    if (!frame::parse(params, args, kwds, a) || !to_span(a + 3, s) || !check_node(a[0], RegexAST, "regex") ||
        !check_node(a[1], StringAST, "min_") || !check_node(a[2], StringAST, "max_"))
        return -1;
    Ref symbol = node_symbol("REPEAT");
    if (!symbol || !init_regex_base(RepeatPatternASTClass, self, symbol.get(), s)) return -1;
    auto* node = as<RepeatPatternASTObject>(self);
    frame::assign(node->_min, a[1]);
    if (!name_bound(a[1], "min")) return -1;
    frame::assign(node->_max, a[2]);
    if (!name_bound(a[2], "max")) return -1;
    frame::assign(node->_regex, a[0]);
    return 0;
}

PyGetSetDef repeat_getset[] = {FIELD_GETTER("min", RepeatPatternASTObject, _min),
                               FIELD_GETTER("max", RepeatPatternASTObject, _max),
                               FIELD_GETTER("regex", RepeatPatternASTObject, _regex), GETSET_END};

// ---------------------------------------------------------------- method tables

RegexASTVTable kRegexASTVTable = {{nullptr}, build_automaton};  // children: AST's, at load
RegexASTVTable kCharVTable = {{CharChildren::slot}, build_automaton};
RegexASTVTable kBinaryVTable = {{BinaryChildren::slot}, build_automaton};
RegexASTVTable kOrVTable = {{BinaryChildren::slot}, build_automaton};
RegexASTVTable kConcatenationVTable = {{ConcatenationChildren::slot}, build_automaton};
RegexASTVTable kUnaryVTable = {{UnaryChildren::slot}, build_automaton};
RegexASTVTable kKleeneVTable = {{UnaryChildren::slot}, build_automaton};
RegexASTVTable kPositiveVTable = {{UnaryChildren::slot}, build_automaton};
RegexASTVTable kOptionalVTable = {{UnaryChildren::slot}, build_automaton};
RegexASTVTable kConstantVTable = {{ConstantChildren::slot}, build_automaton};
RegexASTVTable kCharSetVTable = {{CharSetChildren::slot}, build_automaton};
CharSetExplicitASTVTable kExplicitVTable = {{{CharSetChildren::slot}, build_automaton}, add_char};
RegexASTVTable kRangeVTable = {{RangeChildren::slot}, build_automaton};
RegexASTVTable kComplementVTable = {{ComplementChildren::slot}, build_automaton};
types::ASTVTable kStringVTable = {StringChildren::slot};
RegexASTVTable kRepeatVTable = {{RepeatChildren::slot}, build_automaton};

bool inherit_ast_children() {
    kRegexASTVTable.base = *types::AST.table<types::ASTVTable>();
    return true;
}

}  // namespace

NodeKind node_kind(PyObject* node, bool own_slot) {
    static const std::pair<const void*, NodeKind> tables[] = {
        {&kCharVTable, NodeKind::Char},          {&kOrVTable, NodeKind::Or},
        {&kConcatenationVTable, NodeKind::Concatenation}, {&kKleeneVTable, NodeKind::Kleene},
        {&kPositiveVTable, NodeKind::Positive},  {&kOptionalVTable, NodeKind::Optional},
        {&kConstantVTable, NodeKind::Constant},  {&kCharSetVTable, NodeKind::CharSet},
        {&kExplicitVTable, NodeKind::Explicit},  {&kRangeVTable, NodeKind::Range},
        {&kComplementVTable, NodeKind::Complement}, {&kRepeatVTable, NodeKind::Repeat},
        {&kRegexASTVTable, NodeKind::Abstract},  {&kBinaryVTable, NodeKind::Abstract},
        {&kUnaryVTable, NodeKind::Abstract}};
    const auto* table = frame::vtable_of<RegexASTVTable>(node);
    for (auto& [t, kind] : tables)
        if (t == table) return kind;
    if (!own_slot && table->_get_automaton != build_automaton) return NodeKind::Foreign;
    // A class of another module that keeps this module's slot 1 (or calls it): the nearest
    // class of this module it derives from decides, the most derived ones tested first.
    static const std::pair<frame::Class*, NodeKind> classes[] = {
        {&OrASTClass, NodeKind::Or},          {&KleeneStarASTClass, NodeKind::Kleene},
        {&PositiveClosureASTClass, NodeKind::Positive}, {&OptionalASTClass, NodeKind::Optional},
        {&CharSetExplicitASTClass, NodeKind::Explicit}, {&CharRangeASTClass, NodeKind::Range},
        {&ComplementCharSetASTClass, NodeKind::Complement}, {&CharASTClass, NodeKind::Char},
        {&ConcatenationASTClass, NodeKind::Concatenation}, {&ConstantRegexASTClass, NodeKind::Constant},
        {&CharSetASTClass, NodeKind::CharSet},  {&RepeatPatternASTClass, NodeKind::Repeat}};
    for (auto& [cls, kind] : classes)
        if (PyObject_TypeCheck(node, cls->pytype())) return kind;
    return NodeKind::Abstract;
}

// ---------------------------------------------------------------- classes

frame::Class RegexASTClass{
    .name = "RegexAST",
    .size = sizeof(RegexASTObject),
    .imported_base = &types::AST,
    .vtable = &kRegexASTVTable,
    .prepare_vtable = inherit_ast_children,
    .getset = regex_ast_getset,
    .init = regex_ast_init,
    .binding = &RegexAST,
};
frame::Class CharASTClass{.name = "CharAST", .size = sizeof(CharASTObject), .fields = fields::kChar,
                          .base = &RegexASTClass, .vtable = &kCharVTable, .methods = CharChildren::methods,
                          .getset = char_ast_getset, .init = char_ast_init, .binding = &CharAST};
frame::Class RegexBinaryASTClass{.name = "RegexBinaryAST", .size = sizeof(RegexBinaryASTObject),
                                 .fields = fields::kBinary, .base = &RegexASTClass, .vtable = &kBinaryVTable,
                                 .methods = BinaryChildren::methods, .getset = binary_getset, .init = binary_init,
                                 .binding = &RegexBinaryAST};
frame::Class OrASTClass{.name = "OrAST", .size = sizeof(OrASTObject),
                        .base = &RegexBinaryASTClass, .vtable = &kOrVTable, .init = or_init, .binding = &OrAST};
frame::Class ConcatenationASTClass{.name = "ConcatenationAST", .size = sizeof(ConcatenationASTObject),
                                   .fields = fields::kConcatenation, .base = &RegexASTClass,
                                   .vtable = &kConcatenationVTable, .methods = ConcatenationChildren::methods,
                                   .init = concatenation_init, .binding = &ConcatenationAST};
frame::Class RegexUnaryASTClass{.name = "RegexUnaryAST", .size = sizeof(RegexUnaryASTObject),
                                .fields = fields::kUnary, .base = &RegexASTClass, .vtable = &kUnaryVTable,
                                .methods = UnaryChildren::methods, .getset = unary_getset, .init = unary_init,
                                .binding = &RegexUnaryAST};
frame::Class KleeneStarASTClass{.name = "KleeneStarAST", .size = sizeof(KleeneStarASTObject),
                                .base = &RegexUnaryASTClass, .vtable = &kKleeneVTable,
                                .init = closure_init<KleeneStarASTClass, kKleeneSymbol>,
                                .binding = &KleeneStarAST};
frame::Class PositiveClosureASTClass{.name = "PositiveClosureAST", .size = sizeof(PositiveClosureASTObject),
                                     .base = &RegexUnaryASTClass,
                                     .vtable = &kPositiveVTable,
                                     .init = closure_init<PositiveClosureASTClass, kPositiveSymbol>,
                                     .binding = &PositiveClosureAST};
frame::Class OptionalASTClass{.name = "OptionalAST", .size = sizeof(OptionalASTObject),
                              .base = &RegexUnaryASTClass, .vtable = &kOptionalVTable,
                              .init = closure_init<OptionalASTClass, kOptionalSymbol>, .binding = &OptionalAST};
frame::Class ConstantRegexASTClass{.name = "ConstantRegexAST", .size = sizeof(ConstantRegexASTObject),
                                   .fields = fields::kConstant, .base = &RegexASTClass, .vtable = &kConstantVTable,
                                   .methods = ConstantChildren::methods, .getset = constant_getset,
                                   .init = constant_init, .binding = &ConstantRegexAST};
frame::Class CharSetASTClass{.name = "CharSetAST", .size = sizeof(CharSetASTObject), .fields = fields::kCharSet,
                             .base = &RegexASTClass, .vtable = &kCharSetVTable,
                             .methods = CharSetChildren::methods, .getset = char_set_getset,
                             .init = char_set_init, .binding = &CharSetAST};
frame::Class CharSetExplicitASTClass{.name = "CharSetExplicitAST", .size = sizeof(CharSetExplicitASTObject),
                                     .fields = fields::kExplicit, .base = &CharSetASTClass,
                                     .vtable = &kExplicitVTable, .getset = explicit_getset,
                                     .init = explicit_init, .binding = &CharSetExplicitAST};
frame::Class CharRangeASTClass{.name = "CharRangeAST", .size = sizeof(CharRangeASTObject), .fields = fields::kRange,
                               .base = &CharSetASTClass, .vtable = &kRangeVTable,
                               .methods = RangeChildren::methods, .getset = range_getset, .init = range_init,
                               .binding = &CharRangeAST};
frame::Class ComplementCharSetASTClass{.name = "ComplementCharSetAST",
                                       .size = sizeof(ComplementCharSetASTObject),
                                       .fields = fields::kComplement, .base = &CharSetASTClass,
                                       .vtable = &kComplementVTable, .methods = ComplementChildren::methods,
                                       .getset = complement_getset, .init = complement_init,
                                       .binding = &ComplementCharSetAST};
frame::Class StringASTClass{.name = "StringAST", .size = sizeof(StringASTObject), .fields = fields::kString,
                            .imported_base = &types::AST, .vtable = &kStringVTable,
                            .methods = StringChildren::methods, .getset = string_getset, .init = string_init,
                            .binding = &StringAST};
frame::Class RepeatPatternASTClass{.name = "RepeatPatternAST", .size = sizeof(RepeatPatternASTObject),
                                   .fields = fields::kRepeat, .base = &RegexASTClass, .vtable = &kRepeatVTable,
                                   .methods = RepeatChildren::methods, .getset = repeat_getset,
                                   .init = repeat_init, .binding = &RepeatPatternAST};

}  // namespace orvalt::quivane
