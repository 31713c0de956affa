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

Span start_to_end(PyObject* first, PyObject* last) {
    // Both objects are read as AST nodes for their positions, so callers must pass AST instances;
    // the `typed` parameter checks on the initializers that call this ensure that.
    auto *a = reinterpret_cast<ASTObject*>(first), *b = reinterpret_cast<ASTObject*>(last);
    // The span runs from the first node's start to the last node's end. For example, a left node
    // at (1,0)-(1,2) and a right node at (1,2)-(1,5) give (1,0,1,5).
    return {a->_start_line, a->_start_column, b->_end_line, b->_end_column};
}

// A node's own symbol, read from the module at each construction.
Ref node_symbol(const char* name) { return global(name); }

// The arguments a node hands to its base's initializer: the head objects, then positions.
class InitArgs {
public:
    // The head objects come first, then the four positions as host integers. The largest calls in
    // this file pass two heads with a span (six entries) or three heads without one, so seven
    // slots are enough.
    InitArgs(std::initializer_list<PyObject*> head, const Span& s) {
        // Each head is held in `owned_`, so the raw pointers in `argv_` stay valid for as long as
        // this object lives.
        for (PyObject* o : head) owned_[n_++] = Ref::borrow(o);
        for (int32_t v : {s.start_line, s.start_column, s.end_line, s.end_column})
            owned_[n_++] = Ref::steal(PyLong_FromLong(v));
        // `argv_` mirrors `owned_` as the plain pointer array that the host-level call takes.
        for (size_t i = 0; i < n_; ++i) argv_[i] = owned_[i].get();
    }
    // Used without positions when the next initializer derives the span itself, as
    // RegexBinaryAST's does from its operands.
    InitArgs(std::initializer_list<PyObject*> head) {
        for (PyObject* o : head) owned_[n_++] = Ref::borrow(o);
        for (size_t i = 0; i < n_; ++i) argv_[i] = owned_[i].get();
    }
    // Returns false if any entry is null, which covers a failed integer conversion or a null head.
    bool ok() const {
        for (size_t i = 0; i < n_; ++i)
            if (!argv_[i]) return false;
        return true;
    }
    PyObject* const* argv() const { return argv_; }
    size_t size() const { return n_; }

private:
    // Owns the references for the call's lifetime; only the first `n_` entries are filled.
    Ref owned_[7];
    // Zero-initialised, so unused slots are null.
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
    // Instances of static package classes skip argument building and run the native body directly.
    if (package_class(self)) return native();
    // Arguments are made lazily, only for heap types, where a host-level initializer may sit in
    // the method resolution order.
    InitArgs a = args();
    bool ran;
    // Fails if an argument could not be built, or if the host-level super call fails. In either
    // case the error is left set by whichever step failed.
    if (!a.ok() || !frame::super_init(cls.pytype(), self, next.pytype(), a.argv(), a.size(), ran)) return false;
    // When frame::super_init reports through `ran` that no initializer ran, the native body runs
    // instead. When one did run, the native body is skipped, so the work is not done twice.
    return ran || native();
}

// AST's own initializer holds the position checks of every node.
bool init_ast(frame::Class& cls, PyObject* self, PyObject* symbol, const Span& s) {
    // Builds (symbol, start_line, start_column, end_line, end_column), which is the form AST's
    // initializer takes.
    InitArgs args({symbol}, s);
    if (!args.ok()) return false;
    // For heap types the call goes through frame::init_super, so host-level overrides in between
    // are honoured.
    if (!package_class(self)) return frame::init_super(cls.pytype(), self, args.argv(), args.size());
    // For static types, AST's tp_init is called directly with a freshly built positional tuple.
    Ref tuple = Ref::steal(PyTuple_New(Py_ssize_t(args.size())));
    if (!tuple) return false;
    // PyTuple_SET_ITEM steals a reference, so each argument gets a new one with Py_NewRef; `args`
    // keeps its own references.
    for (size_t i = 0; i < args.size(); ++i) PyTuple_SET_ITEM(tuple.get(), Py_ssize_t(i), Py_NewRef(args.argv()[i]));
    // tp_init returns 0 on success and -1 on error, which is turned into a bool here.
    return cls.pytype()->tp_base->tp_init(self, tuple.get(), nullptr) == 0;
}

// The parameters the initializers share: a node's positions, its symbol, its operands (a class
// of the package, None refused with the host's argument error).
#define SPAN {"start_line"}, {"start_column"}, {"end_line"}, {"end_column"}
// Accepts a Symbol instance or None.
constexpr frame::Param kSymbol{"symbol", frame::typed_or_none(&types::Symbol.type)};
// Operand parameters must be RegexAST instances. A None operand is refused before any initializer
// body runs.
constexpr frame::Param kRegex{"regex", frame::typed(&RegexAST.type)};
// Used by RegexBinaryAST and OrAST; both operands have the same type requirement.
constexpr frame::Param kLeft{"left", frame::typed(&RegexAST.type)}, kRight{"right", frame::typed(&RegexAST.type)};

using frame::as;

// ---------------------------------------------------------------- RegexAST

bool regex_ast_body(PyObject* self, PyObject* symbol, const Span& s) {
    // RegexASTClass's tp_base is AST, so this reaches AST's own position checks.
    return init_ast(RegexASTClass, self, symbol, s);
}

// The base of every node class `cls` of this module: RegexAST's initializer with (symbol, positions).
bool init_regex_base(frame::Class& cls, PyObject* self, PyObject* symbol, const Span& s) {
    // Every RegexAST subclass in this file, except those that delegate to an intermediate class,
    // starts here. A host class between `cls` and RegexAST receives (symbol, positions).
    return super_init(
        cls, self, RegexASTClass, [&] { return InitArgs({symbol}, s); },
        [&] { return regex_ast_body(self, symbol, s); });
}

// (symbol, start_line, start_column, end_line, end_column), as RegexAST and CharSetAST take them.
constexpr frame::Signature kSymbolInit{"__init__", {kSymbol, SPAN}};

// Follows the tp_init convention: 0 on success, -1 with an error set.
int regex_ast_init(PyObject* self, PyObject* symbol, int32_t sl, int32_t sc, int32_t el, int32_t ec) {
    return regex_ast_body(self, symbol, Span{sl, sc, el, ec}) ? 0 : -1;
}

// Slot 1 of the node's own table, on every access.
PyObject* automaton_property(PyObject* self, void*) {
    // Dispatching through the vtable means a subclass that replaces slot 1 has its own automaton
    // returned.
    return frame::vtable_of<RegexASTVTable>(self)->_get_automaton(as<RegexASTObject>(self));
}

// The setter is null, so `automaton` is read-only. The entry of nulls ends the table.
PyGetSetDef regex_ast_getset[] = {{"automaton", frame::guarded<automaton_property>, nullptr, nullptr, nullptr},
                                  {nullptr, nullptr, nullptr, nullptr, nullptr}};

// ---------------------------------------------------------------- children

constexpr frame::Signature kChildren{"children", {}, "The child nodes of this node.",
                                     frame::exact(&PyList_Type)};

// Slot 0 of a class that lists its own children with `Body`; overrides honoured.
template <PyObject* (*Body)(PyObject*)>
constexpr auto children = frame::slot<kChildren, Body, &types::ASTVTable::children>;

// The host-visible `children` of every class that fills slot 0: it calls through the table.
PyMethodDef children_methods[] = {frame::table_method<kChildren, &types::ASTVTable::children>(),
                                  frame::method_end()};

// A new empty list on each call, so callers may change it without affecting the node.
PyObject* no_children(PyObject*) { return PyList_New(0); }

// A new list of the given fields, None ones included unless `SkipNone`.
template <bool SkipNone>
PyObject* list_of(std::initializer_list<PyObject*> items) {
    // Starts empty and appends in the order the fields are given.
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    for (PyObject* item : items)
        if (!(SkipNone && item == Py_None) && PyList_Append(list.get(), item) < 0) return nullptr;
    // Ownership of the finished list passes to the caller.
    return list.release();
}

// Left then right, with None operands kept.
PyObject* binary_children(PyObject* o) {
    auto* self = as<RegexBinaryASTObject>(o);
    return list_of<false>({self->_left, self->_right});
}

// The list itself: the reductors extend a concatenation through it.
PyObject* concatenation_children(PyObject* o) { return frame::new_ref(as<ConcatenationASTObject>(o)->_sequence); }

// A one-element list holding the operand.
PyObject* unary_children(PyObject* o) { return list_of<false>({as<RegexUnaryASTObject>(o)->_regex}); }

// None neighbours are skipped, so a freshly initialised set, whose neighbours are both None,
// reports no children.
PyObject* char_set_children(PyObject* o) {
    auto* self = as<CharSetASTObject>(o);
    return list_of<true>({self->_preceding, self->_next});
}

// Both bounds of the range, left first.
PyObject* range_children(PyObject* o) {
    auto* self = as<CharRangeASTObject>(o);
    return list_of<false>({self->_left, self->_right});
}

// The complemented set is the only child.
PyObject* complement_children(PyObject* o) { return list_of<false>({as<ComplementCharSetASTObject>(o)->_char_set}); }

// The order is min, max, then the repeated regex.
PyObject* repeat_children(PyObject* o) {
    auto* self = as<RepeatPatternASTObject>(o);
    return list_of<false>({self->_min, self->_max, self->_regex});
}

// Read-only properties that return a field's object itself.
template <typename T, PyObject* T::*Member>
PyObject* field_getter(PyObject* o, void*) {
    // Returns a new reference to the field's current object. `o` is assumed to be a T, which holds
    // because each getter sits only in its own class's getset table.
    return frame::new_ref(reinterpret_cast<T*>(o)->*Member);
}

// The setter is null, so each field is exposed read-only under `name`.
#define FIELD_GETTER(name, T, member) {name, field_getter<T, &T::member>, nullptr, nullptr, nullptr}
// The terminating entry every getset table needs.
#define GETSET_END {nullptr, nullptr, nullptr, nullptr, nullptr}

// ---------------------------------------------------------------- CharAST

// CharAST and ConstantRegexAST: a leaf with its own symbol and one text.
constexpr frame::Signature kCharInit{"__init__", {{"char", frame::typed(&PyUnicode_Type)}, SPAN}};
// The text may be None here, unlike CharAST's `char`.
constexpr frame::Signature kConstantInit{"__init__", {{"re", frame::typed_or_none(&PyUnicode_Type)}, SPAN}};
// This name and the one below are looked up in the module's globals on every construction, via
// node_symbol.
constexpr char kCharSymbol[] = "re_char";
constexpr char kConstantSymbol[] = "re_constant";

// The order is: look up the symbol, initialise the base, then store the text. A failure in the
// first two steps leaves the text field untouched.
template <frame::Class& Cls, const char* Symbol, typename T, PyObject* T::*Text>
int text_leaf_init(PyObject* self, PyObject* text, int32_t sl, int32_t sc, int32_t el, int32_t ec) {
    // A failed lookup returns null with an error set, which ends the initializer with -1.
    Ref symbol = node_symbol(Symbol);
    if (!symbol || !init_regex_base(Cls, self, symbol.get(), Span{sl, sc, el, ec})) return -1;
    frame::assign(as<T>(self)->*Text, text);
    return 0;
}
// Both leaf classes share one body, differing only in class, symbol name and the field that holds
// the text.
constexpr auto char_init = text_leaf_init<CharASTClass, kCharSymbol, CharASTObject, &CharASTObject::_char>;
constexpr auto constant_init =
    text_leaf_init<ConstantRegexASTClass, kConstantSymbol, ConstantRegexASTObject, &ConstantRegexASTObject::_re>;

// Exposes `_char` as the read-only `char` attribute.
PyGetSetDef char_ast_getset[] = {FIELD_GETTER("char", CharASTObject, _char), GETSET_END};

// ---------------------------------------------------------------- RegexBinaryAST, OrAST

bool binary_body(frame::Class& cls, PyObject* self, PyObject* left, PyObject* right, PyObject* symbol) {
    // A binary node takes no positions of its own. Its span is derived from its operands before
    // the base initializer runs.
    Span s = start_to_end(left, right);
    if (!init_regex_base(cls, self, symbol, s)) return false;
    auto* node = as<RegexBinaryASTObject>(self);
    // The operands are stored only after the base initializer succeeds, right first and then left.
    frame::assign(node->_right, right);
    frame::assign(node->_left, left);
    return true;
}

// RegexBinaryAST takes the symbol explicitly.
constexpr frame::Signature kBinaryInit{"__init__", {kLeft, kRight, kSymbol}};
// OrAST omits the symbol; it supplies the module's `re_or` symbol itself.
constexpr frame::Signature kOrInit{"__init__", {kLeft, kRight}};

int binary_init(PyObject* self, PyObject* left, PyObject* right, PyObject* symbol) {
    return binary_body(RegexBinaryASTClass, self, left, right, symbol) ? 0 : -1;
}

// `next` is RegexBinaryASTClass, so a host class placed between OrAST and RegexBinaryAST receives
// (left, right, symbol).
int or_init(PyObject* self, PyObject* left, PyObject* right) {
    Ref symbol = node_symbol("re_or");
    if (!symbol) return -1;
    return super_init(OrASTClass, self, RegexBinaryASTClass, [&] { return InitArgs({left, right, symbol.get()}); },
                      [&] { return binary_body(RegexBinaryASTClass, self, left, right, symbol.get()); })
               ? 0
               : -1;
}

PyGetSetDef binary_getset[] = {FIELD_GETTER("left", RegexBinaryASTObject, _left),
                               FIELD_GETTER("right", RegexBinaryASTObject, _right), GETSET_END};

// ---------------------------------------------------------------- ConcatenationAST

constexpr frame::Signature kConcatenationInit{
    "__init__", {{"sequence", frame::typed_or_none(&PyList_Type)}, kSymbol, SPAN}};

int concatenation_init(PyObject* self, PyObject* sequence, PyObject* symbol, int32_t sl, int32_t sc, int32_t el,
                       int32_t ec) {
    // The sequence is checked with the descriptor of the class's first field before any base
    // initialisation. A failing check ends the initializer with no fields set.
    if (!fields::no_missing_elements(fields::kConcatenation[0], sequence) ||
        !init_regex_base(ConcatenationASTClass, self, symbol, Span{sl, sc, el, ec}))
        return -1;
    // The sequence is stored only once both the check and the base initializer have succeeded.
    frame::assign(as<ConcatenationASTObject>(self)->_sequence, sequence);
    return 0;
}

// ---------------------------------------------------------------- RegexUnaryAST and the closures

bool unary_body(frame::Class& cls, PyObject* self, PyObject* regex, PyObject* symbol, const Span& s) {
    // The base is initialised first; the operand is stored only on success.
    if (!init_regex_base(cls, self, symbol, s)) return false;
    frame::assign(as<RegexUnaryASTObject>(self)->_regex, regex);
    return true;
}

// The form shared by RegexUnaryAST itself: the operand, the symbol, then positions.
constexpr frame::Signature kUnaryInit{"__init__", {kRegex, kSymbol, SPAN}};
// Closures omit the symbol, because each supplies its own.
constexpr frame::Signature kClosureInit{"__init__", {kRegex, SPAN}};

// The symbol is passed straight through from the caller.
int unary_init(PyObject* self, PyObject* regex, PyObject* symbol, int32_t sl, int32_t sc, int32_t el, int32_t ec) {
    return unary_body(RegexUnaryASTClass, self, regex, symbol, Span{sl, sc, el, ec}) ? 0 : -1;
}

// KleeneStarAST, PositiveClosureAST and OptionalAST: RegexUnaryAST with their own symbol.
template <frame::Class& Cls, const char* Symbol>
int closure_init(PyObject* self, PyObject* regex, int32_t sl, int32_t sc, int32_t el, int32_t ec) {
    // The span is built once, because both the host-arguments lambda and the native lambda use it.
    Span s{sl, sc, el, ec};
    // The symbol is looked up per construction from the template's name.
    Ref symbol = node_symbol(Symbol);
    if (!symbol) return -1;
    // A host class between the closure and RegexUnaryAST receives (regex, symbol, positions).
    return super_init(Cls, self, RegexUnaryASTClass, [&] { return InitArgs({regex, symbol.get()}, s); },
                      [&] { return unary_body(RegexUnaryASTClass, self, regex, symbol.get(), s); })
               ? 0
               : -1;
}

// Template arguments for closure_init, one per closure class.
constexpr char kKleeneSymbol[] = "re_kleene_star";
constexpr char kPositiveSymbol[] = "re_positive_closure";
constexpr char kOptionalSymbol[] = "re_optional";

// Read-only `regex`; inherited by the three closure classes, whose class definitions give no
// getset.
PyGetSetDef unary_getset[] = {FIELD_GETTER("regex", RegexUnaryASTObject, _regex), GETSET_END};

// ---------------------------------------------------------------- ConstantRegexAST

PyGetSetDef constant_getset[] = {FIELD_GETTER("re_constant", ConstantRegexASTObject, _re), GETSET_END};

// ---------------------------------------------------------------- CharSetAST and its kinds

bool char_set_body(frame::Class& cls, PyObject* self, PyObject* symbol, const Span& s) {
    // The neighbour fields are reset only after the base initializer succeeds.
    if (!init_regex_base(cls, self, symbol, s)) return false;
    auto* node = as<CharSetASTObject>(self);
    // Both neighbours start as None. The constructors in this file never set them again, so a new
    // set has no children.
    frame::assign(node->_next, Py_None);
    frame::assign(node->_preceding, Py_None);
    return true;
}

// The symbol comes from the caller, as RegexAST's does.
int char_set_init(PyObject* self, PyObject* symbol, int32_t sl, int32_t sc, int32_t el, int32_t ec) {
    return char_set_body(CharSetASTClass, self, symbol, Span{sl, sc, el, ec}) ? 0 : -1;
}

// The kinds of set reach CharSetAST's initializer with their symbol and positions.
template <frame::Class& Cls>
bool init_char_set_base(PyObject* self, const char* symbol_name, const Span& s) {
    // Each kind of set looks up its own symbol name before reaching CharSetAST.
    Ref symbol = node_symbol(symbol_name);
    if (!symbol) return false;
    // A host class between the kind and CharSetAST receives (symbol, positions).
    return super_init(Cls, self, CharSetASTClass, [&] { return InitArgs({symbol.get()}, s); },
                      [&] { return char_set_body(CharSetASTClass, self, symbol.get(), s); });
}

// `_next` and `_preceding` are exposed as `next_re` and `preceding_re`.
PyGetSetDef char_set_getset[] = {FIELD_GETTER("next_re", CharSetASTObject, _next),
                                 FIELD_GETTER("preceding_re", CharSetASTObject, _preceding), GETSET_END};

// An explicit set takes only positions; its characters are added later through add_char.
constexpr frame::Signature kExplicitInit{"__init__", {SPAN}};

int explicit_init(PyObject* self, int32_t sl, int32_t sc, int32_t el, int32_t ec) {
    // This uses the same `CHAR_SET` symbol as ComplementCharSetAST.
    if (!init_char_set_base<CharSetExplicitASTClass>(self, "CHAR_SET", Span{sl, sc, el, ec})) return -1;
    // A fresh empty set, created only after the base initializer has succeeded.
    PyObject* set = PySet_New(nullptr);
    if (!set) return -1;
    // assign_steal takes over the new reference from PySet_New.
    frame::assign_steal(as<CharSetExplicitASTObject>(self)->_char_set, set);
    return 0;
}

// One character more in the set; the node ends that many columns later.
void add_char(CharSetExplicitASTObject* self, PyObject* c) {
    // The field may have been rebound to None from elsewhere. That case raises the host's
    // missing-attribute error for `add`.
    if (self->_char_set == Py_None) {
        frame::raise_no_attribute(Py_None, "add");
        return;
    }
    // The character must be a str. Its length, not a fixed 1, moves the end column.
    if (!frame::check_typed_arg(c, &PyUnicode_Type, "c", false)) return;
    // The AST base is three levels down: CharSetAST, then RegexAST, then AST.
    ASTObject* node = &self->base.base.base;
    // The end is computed in 64 bits so the overflow check can see the excess. For example, end
    // column 5 plus a one-character `c` gives 6.
    int64_t end = int64_t(node->_end_column) + PyUnicode_GET_LENGTH(c);
    // An end beyond the int32_t column range is refused before the set changes, so the set and the
    // span stay consistent.
    if (end > INT32_MAX) {
        frame::raise_int_too_large();
        return;
    }
    // The set is held through a separate reference, so it stays alive while it is being checked
    // and added to.
    Ref set = Ref::borrow(self->_char_set);  // the host's hashing of `c` may rebind the field
    // A field rebound to a non-set is refused with an error naming the expected `set`.
    if (!PySet_Check(set.get())) {
        frame::raise_expected("set", set.get());
        return;
    }
    // If the add fails, for example on hashing, the end column keeps its old value.
    if (PySet_Add(set.get(), c) < 0) return;
    // The span grows only after the character is in the set.
    node->_end_column = int32_t(end);
}

// Exposes the set object itself as `char_set`.
PyGetSetDef explicit_getset[] = {FIELD_GETTER("char_set", CharSetExplicitASTObject, _char_set), GETSET_END};

// Both bounds must be CharAST nodes; no positions are taken.
constexpr frame::Signature kRangeInit{
    "__init__", {{"left", frame::typed(&CharAST.type)}, {"right", frame::typed(&CharAST.type)}}};

int range_init(PyObject* self, PyObject* left, PyObject* right) {
    // The span is derived from the two bounds, running from left's start to right's end.
    if (!init_char_set_base<CharRangeASTClass>(self, "CHAR_RANGE", start_to_end(left, right))) return -1;
    auto* node = as<CharRangeASTObject>(self);
    frame::assign(node->_left, left);
    // The bounds are stored after the base initializer succeeds, left first.
    frame::assign(node->_right, right);
    return 0;
}

// The bounds are exposed read-only as `left` and `right`.
PyGetSetDef range_getset[] = {FIELD_GETTER("left", CharRangeASTObject, _left),
                              FIELD_GETTER("right", CharRangeASTObject, _right), GETSET_END};

// The complemented operand must be a CharSetAST, so any of the set kinds is accepted.
constexpr frame::Signature kComplementInit{"__init__", {{"char_set", frame::typed(&CharSetAST.type)}, SPAN}};

int complement_init(PyObject* self, PyObject* char_set, int32_t sl, int32_t sc, int32_t el, int32_t ec) {
    // This shares the `CHAR_SET` symbol with CharSetExplicitAST.
    if (!init_char_set_base<ComplementCharSetASTClass>(self, "CHAR_SET", Span{sl, sc, el, ec})) return -1;
    // The operand is stored only once the base initializer has succeeded.
    frame::assign(as<ComplementCharSetASTObject>(self)->_char_set, char_set);
    return 0;
}

// The complemented set is exposed as `char_set`.
PyGetSetDef complement_getset[] = {FIELD_GETTER("char_set", ComplementCharSetASTObject, _char_set), GETSET_END};

// ---------------------------------------------------------------- StringAST, RepeatPatternAST

constexpr frame::Signature kStringInit{
    "__init__", {{"string", frame::typed_or_none(&PyUnicode_Type)}, {"line"}, {"column"}}};

// StringAST derives from AST directly, so it calls init_ast rather than a RegexAST initializer.
int string_init(PyObject* self, PyObject* string, int32_t line, int32_t column) {
    // The symbol lookup comes first, so a lookup failure takes precedence over a None string.
    Ref symbol = node_symbol("STRING");
    if (!symbol) return -1;
    // None is refused with the host's "no len()" error, matching what measuring its length would
    // raise.
    if (string == Py_None) {
        frame::raise_no_len(Py_None);
        return -1;
    }
    // The node spans one line. For example, column 3 with "abc" gives end column 6.
    int64_t end = int64_t(column) + PyUnicode_GET_LENGTH(string);
    // An end beyond the int32_t range is refused before the base initializer runs.
    if (end > INT32_MAX) {
        frame::raise_int_too_large();
        return -1;
    }
    // Start and end share `line`; only the column range differs.
    if (!init_ast(StringASTClass, self, symbol.get(), Span{line, column, line, int32_t(end)})) return -1;
    frame::assign(as<StringASTObject>(self)->_string, string);
    return 0;
}

// The text is exposed read-only as `string`.
PyGetSetDef string_getset[] = {FIELD_GETTER("string", StringASTObject, _string), GETSET_END};

// A bound takes the symbol of its role in the repetition, shared with every other holder.
bool name_bound(PyObject* bound, const char* role) {
    // Each call creates a new Symbol by calling the Symbol type with the role name.
    Ref symbol = Ref::steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(types::Symbol.type),
                                                Ref::steal(PyUnicode_FromString(role)).get()));
    // If the Symbol cannot be created, nothing is changed and the error propagates.
    if (!symbol) return false;
    // This overwrites the bound's own symbol, so a StringAST passed as a bound no longer carries
    // `STRING` afterwards.
    frame::assign(as<ASTObject>(bound)->_symbol, symbol.get());
    return true;
}

// The bounds are StringAST nodes, which are not RegexAST. They are checked by type before the body
// runs.
constexpr frame::Signature kRepeatInit{
    "__init__", {kRegex, {"min_", frame::typed(&StringAST.type)}, {"max_", frame::typed(&StringAST.type)}, SPAN}};

int repeat_init(PyObject* self, PyObject* regex, PyObject* min_, PyObject* max_, int32_t sl, int32_t sc, int32_t el,
                int32_t ec) {
    // The span comes from the caller; it is not derived from the operands.
    Span s{sl, sc, el, ec};
    Ref symbol = node_symbol("REPEAT");
    // Either a failed lookup or a failed base initializer ends construction before any field is
    // set.
    if (!symbol || !init_regex_base(RepeatPatternASTClass, self, symbol.get(), s)) return -1;
    auto* node = as<RepeatPatternASTObject>(self);
    // Each bound is stored before it is renamed. If renaming `max_` fails, `_min` is already set
    // and renamed, and `_regex` is not yet set.
    frame::assign(node->_min, min_);
    if (!name_bound(min_, "min")) return -1;
    frame::assign(node->_max, max_);
    if (!name_bound(max_, "max")) return -1;
    // The repeated regex is stored last, only after both bounds have been renamed.
    frame::assign(node->_regex, regex);
    return 0;
}

// The fields are exposed as `min`, `max` and `regex`.
PyGetSetDef repeat_getset[] = {FIELD_GETTER("min", RepeatPatternASTObject, _min),
                               FIELD_GETTER("max", RepeatPatternASTObject, _max),
                               FIELD_GETTER("regex", RepeatPatternASTObject, _regex), GETSET_END};

// ---------------------------------------------------------------- method tables

RegexASTVTable kRegexASTVTable = {{nullptr}, build_automaton};  // children: AST's, at load
// Each class has its own table even when the contents match. node_kind identifies a node's kind by
// the table's address, so OrAST and RegexBinaryAST must not share one.
RegexASTVTable kCharVTable = {{children<no_children>}, build_automaton};
RegexASTVTable kBinaryVTable = {{children<binary_children>}, build_automaton};
RegexASTVTable kOrVTable = {{children<binary_children>}, build_automaton};
RegexASTVTable kConcatenationVTable = {{children<concatenation_children>}, build_automaton};
RegexASTVTable kUnaryVTable = {{children<unary_children>}, build_automaton};
RegexASTVTable kKleeneVTable = {{children<unary_children>}, build_automaton};
RegexASTVTable kPositiveVTable = {{children<unary_children>}, build_automaton};
RegexASTVTable kOptionalVTable = {{children<unary_children>}, build_automaton};
RegexASTVTable kConstantVTable = {{children<no_children>}, build_automaton};
RegexASTVTable kCharSetVTable = {{children<char_set_children>}, build_automaton};
// The explicit set's table extends RegexAST's with the add_char slot.
CharSetExplicitASTVTable kExplicitVTable = {{{children<char_set_children>}, build_automaton}, add_char};
RegexASTVTable kRangeVTable = {{children<range_children>}, build_automaton};
RegexASTVTable kComplementVTable = {{children<complement_children>}, build_automaton};
// StringAST has only AST's table, with no automaton slot, because it is not a RegexAST.
types::ASTVTable kStringVTable = {children<no_children>};
RegexASTVTable kRepeatVTable = {{children<repeat_children>}, build_automaton};

// Runs as RegexAST's vtable preparation. It copies AST's table into the base part of RegexAST's
// table, so RegexAST inherits AST's `children`.
bool inherit_ast_children() {
    // This copies the table's contents, so later writes to AST's table do not reach RegexAST's.
    kRegexASTVTable.base = *types::AST.table<types::ASTVTable>();
    return true;
}

}  // namespace

// An exact table match is tried first. Otherwise the kind is decided by the nearest known class,
// unless the node replaces slot 1 and `own_slot` is false.
NodeKind node_kind(PyObject* node, bool own_slot) {
    // The abstract classes map to Abstract, so they never pass for a concrete kind.
    static const std::pair<const void*, NodeKind> tables[] = {
        {&kCharVTable, NodeKind::Char},          {&kOrVTable, NodeKind::Or},
        {&kConcatenationVTable, NodeKind::Concatenation}, {&kKleeneVTable, NodeKind::Kleene},
        {&kPositiveVTable, NodeKind::Positive},  {&kOptionalVTable, NodeKind::Optional},
        {&kConstantVTable, NodeKind::Constant},  {&kCharSetVTable, NodeKind::CharSet},
        {&kExplicitVTable, NodeKind::Explicit},  {&kRangeVTable, NodeKind::Range},
        {&kComplementVTable, NodeKind::Complement}, {&kRepeatVTable, NodeKind::Repeat},
        {&kRegexASTVTable, NodeKind::Abstract},  {&kBinaryVTable, NodeKind::Abstract},
        {&kUnaryVTable, NodeKind::Abstract}};
    // Each node's table is one of this module's tables or a derived class's copy.
    const auto* table = frame::vtable_of<RegexASTVTable>(node);
    for (auto& [t, kind] : tables)
        if (t == table) return kind;
    // With `own_slot` false, a class whose slot 1 is not this module's build_automaton is reported
    // as Foreign. With `own_slot` true, this test is skipped and the class walk decides.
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
    // The first match wins, so each subclass must come before the class it derives from. For
    // example, the three set kinds are listed before CharSetAST.
    for (auto& [cls, kind] : classes)
        if (PyObject_TypeCheck(node, cls->pytype())) return kind;
    // This is reached by classes derived only from RegexAST, RegexBinaryAST or RegexUnaryAST.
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
    .init = frame::initializer<kSymbolInit, regex_ast_init>,
    .binding = &RegexAST,
};
// A leaf with no children. Its table fills slot 0 with no_children, so the shared `children`
// method returns [].
frame::Class CharASTClass{.name = "CharAST",
                          .size = sizeof(CharASTObject),
                          .fields = fields::kChar,
                          .base = &RegexASTClass,
                          .vtable = &kCharVTable,
                          .methods = children_methods,
                          .getset = char_ast_getset,
                          .init = frame::initializer<kCharInit, char_init>,
                          .binding = &CharAST};
// The fields, getset and the `children` method here are inherited by OrAST, whose own definition
// gives none.
frame::Class RegexBinaryASTClass{.name = "RegexBinaryAST",
                                 .size = sizeof(RegexBinaryASTObject),
                                 .fields = fields::kBinary,
                                 .base = &RegexASTClass,
                                 .vtable = &kBinaryVTable,
                                 .methods = children_methods,
                                 .getset = binary_getset,
                                 .init = frame::initializer<kBinaryInit, binary_init>,
                                 .binding = &RegexBinaryAST};
// OrAST keeps only its own table and initializer, so node_kind can tell it apart from a bare
// RegexBinaryAST.
frame::Class OrASTClass{.name = "OrAST",
                        .size = sizeof(OrASTObject),
                        .base = &RegexBinaryASTClass,
                        .vtable = &kOrVTable,
                        .init = frame::initializer<kOrInit, or_init>,
                        .binding = &OrAST};
frame::Class ConcatenationASTClass{.name = "ConcatenationAST",
                                   .size = sizeof(ConcatenationASTObject),
                                   .fields = fields::kConcatenation,
                                   .base = &RegexASTClass,
                                   .vtable = &kConcatenationVTable,
                                   .methods = children_methods,
                                   .init = frame::initializer<kConcatenationInit, concatenation_init>,
                                   .binding = &ConcatenationAST};
frame::Class RegexUnaryASTClass{.name = "RegexUnaryAST",
                                .size = sizeof(RegexUnaryASTObject),
                                .fields = fields::kUnary,
                                .base = &RegexASTClass,
                                .vtable = &kUnaryVTable,
                                .methods = children_methods,
                                .getset = unary_getset,
                                .init = frame::initializer<kUnaryInit, unary_init>,
                                .binding = &RegexUnaryAST};
// The initializer's template names this very class object, so super_init starts from
// KleeneStarAST.
frame::Class KleeneStarASTClass{
    .name = "KleeneStarAST",
    .size = sizeof(KleeneStarASTObject),
    .base = &RegexUnaryASTClass,
    .vtable = &kKleeneVTable,
    .init = frame::initializer<kClosureInit, closure_init<KleeneStarASTClass, kKleeneSymbol>>,
    .binding = &KleeneStarAST};
frame::Class PositiveClosureASTClass{
    .name = "PositiveClosureAST",
    .size = sizeof(PositiveClosureASTObject),
    .base = &RegexUnaryASTClass,
    .vtable = &kPositiveVTable,
    .init = frame::initializer<kClosureInit, closure_init<PositiveClosureASTClass, kPositiveSymbol>>,
    .binding = &PositiveClosureAST};
frame::Class OptionalASTClass{.name = "OptionalAST",
                              .size = sizeof(OptionalASTObject),
                              .base = &RegexUnaryASTClass,
                              .vtable = &kOptionalVTable,
                              .init = frame::initializer<kClosureInit, closure_init<OptionalASTClass, kOptionalSymbol>>,
                              .binding = &OptionalAST};
frame::Class ConstantRegexASTClass{.name = "ConstantRegexAST",
                                   .size = sizeof(ConstantRegexASTObject),
                                   .fields = fields::kConstant,
                                   .base = &RegexASTClass,
                                   .vtable = &kConstantVTable,
                                   .methods = children_methods,
                                   .getset = constant_getset,
                                   .init = frame::initializer<kConstantInit, constant_init>,
                                   .binding = &ConstantRegexAST};
frame::Class CharSetASTClass{.name = "CharSetAST",
                             .size = sizeof(CharSetASTObject),
                             .fields = fields::kCharSet,
                             .base = &RegexASTClass,
                             .vtable = &kCharSetVTable,
                             .methods = children_methods,
                             .getset = char_set_getset,
                             .init = frame::initializer<kSymbolInit, char_set_init>,
                             .binding = &CharSetAST};
// No methods are listed, so `children` comes from CharSetAST. Its table still fills slot 0 with
// char_set_children.
frame::Class CharSetExplicitASTClass{.name = "CharSetExplicitAST",
                                     .size = sizeof(CharSetExplicitASTObject),
                                     .fields = fields::kExplicit,
                                     .base = &CharSetASTClass,
                                     .vtable = &kExplicitVTable,
                                     .getset = explicit_getset,
                                     .init = frame::initializer<kExplicitInit, explicit_init>,
                                     .binding = &CharSetExplicitAST};
frame::Class CharRangeASTClass{.name = "CharRangeAST",
                               .size = sizeof(CharRangeASTObject),
                               .fields = fields::kRange,
                               .base = &CharSetASTClass,
                               .vtable = &kRangeVTable,
                               .methods = children_methods,
                               .getset = range_getset,
                               .init = frame::initializer<kRangeInit, range_init>,
                               .binding = &CharRangeAST};
frame::Class ComplementCharSetASTClass{.name = "ComplementCharSetAST",
                                       .size = sizeof(ComplementCharSetASTObject),
                                       .fields = fields::kComplement,
                                       .base = &CharSetASTClass,
                                       .vtable = &kComplementVTable,
                                       .methods = children_methods,
                                       .getset = complement_getset,
                                       .init = frame::initializer<kComplementInit, complement_init>,
                                       .binding = &ComplementCharSetAST};
// StringAST's base is the imported AST, not RegexAST, so it has no `automaton` property or slot 1.
frame::Class StringASTClass{.name = "StringAST",
                            .size = sizeof(StringASTObject),
                            .fields = fields::kString,
                            .imported_base = &types::AST,
                            .vtable = &kStringVTable,
                            .methods = children_methods,
                            .getset = string_getset,
                            .init = frame::initializer<kStringInit, string_init>,
                            .binding = &StringAST};
// The table fills slot 0 with repeat_children, so `children` lists the min bound, the max bound
// and the regex.
frame::Class RepeatPatternASTClass{.name = "RepeatPatternAST",
                                   .size = sizeof(RepeatPatternASTObject),
                                   .fields = fields::kRepeat,
                                   .base = &RegexASTClass,
                                   .vtable = &kRepeatVTable,
                                   .methods = children_methods,
                                   .getset = repeat_getset,
                                   .init = frame::initializer<kRepeatInit, repeat_init>,
                                   .binding = &RepeatPatternAST};

}  // namespace orvalt::quivane
