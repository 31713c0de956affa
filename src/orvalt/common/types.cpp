// orvalt.common.types: the value types every other module shares.
#include "orvalt/common/types.hpp"

#include <string>

#include "frame/frame.hpp"

namespace orvalt::types {
namespace {

using frame::Field;
using frame::Kind;
using frame::Ref;

// Declared ahead so the initializers above its definition can reach the module's text hash and its
// globals.
frame::Module& module();

// ---------------------------------------------------------------- Symbol

const Field kSymbolFields[] = {
    {"_hash", Kind::Int, offsetof(SymbolObject, _hash)},
    {"_symbol", Kind::Str, offsetof(SymbolObject, _symbol)},
    {"_is_terminal", Kind::Bool, offsetof(SymbolObject, _is_terminal)},
    {"_is_epsilon", Kind::Bool, offsetof(SymbolObject, _is_epsilon)},
};

// `symbol` takes a str or None; both flags default to False.
constexpr frame::Signature kSymbolInit{
    "__init__",
    {{"symbol", frame::typed_or_none(&PyUnicode_Type)}, {"is_terminal", {}, "False"}, {"is_epsilon", {}, "False"}},
    FRAME_DOC(FRAME_DOC_SECTION("Args:")
              FRAME_DOC_LINE("symbol (str): the symbol")
              FRAME_DOC_LINE("is_terminal (bool): says if this symbol is a terminal symbol")
              FRAME_DOC_LINE("is_epsilon (bool): says if this symbol is the epsilon symbol.")
              FRAME_DOC_MORE("A symbol only can be epsilon if is a terminal symbol")
              FRAME_DOC_SECTION("Raises:")
              FRAME_DOC_LINE("ValueError('A symbol only can be epsilon if its a terminal symbol')"))};

// The flags are converted with the arguments, before the type check, as the integer
// arguments of the other initializers are.
int symbol_init(PyObject* o, PyObject* symbol, bool is_terminal, bool is_epsilon) {
    // The hashed text is the symbol, then each flag after a dash. Symbol("a", True, False) hashes
    // "a-True-False", and a None symbol with both flags off hashes "None-False-False".
    std::string text;
    if (symbol == Py_None) text = "None";
    else {
        Py_ssize_t n;
        const char* s = PyUnicode_AsUTF8AndSize(symbol, &n);
        if (!s) return -1;
        text.assign(s, size_t(n));
    }
    text += is_terminal ? "-True" : "-False";
    text += is_epsilon ? "-True" : "-False";
    int32_t hash;
    // The hash is taken before anything is stored, so a failure here leaves the object as it was.
    if (!module().text_hash.of_utf8(text, hash)) return -1;

    auto self = as_symbol(o);
    self->_hash = hash;
    // _hash, _symbol and _is_terminal are stored before the epsilon rule is tested. A rejected
    // call leaves them set, and _is_epsilon keeps its earlier value.
    frame::assign(self->_symbol, symbol);
    self->_is_terminal = is_terminal;
    if (is_epsilon && !is_terminal) {
        PyErr_SetString(PyExc_ValueError, "A symbol only can be epsilon if its a terminal symbol");
        return -1;
    }
    self->_is_epsilon = is_epsilon;
    return 0;
}

// Texts compare as strings; None equals only None.
int texts_equal(PyObject* a, PyObject* b) {
    // The identity test also makes None equal None; otherwise None equals nothing.
    if (a == b) return 1;
    if (a == Py_None || b == Py_None) return 0;
    // Gives 1 or 0, or -1 with an exception set when the string comparison fails.
    return PyObject_RichCompareBool(a, b, Py_EQ);
}

PyObject* symbol_richcompare(PyObject* a, PyObject* b, int op) {
    // Ordering comparisons are left to the host, which raises TypeError when neither side handles
    // them.
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    bool equal = false;
    // A right-hand side that is not a Symbol is never equal: == gives False and != gives True.
    if (is_symbol(b)) {
        auto x = as_symbol(a), y = as_symbol(b);
        int t = texts_equal(x->_symbol, y->_symbol);
        if (t < 0) return nullptr;
        // Equal symbols share text and both flags, the very parts the stored hash is built from,
        // so equal symbols hash alike.
        equal = t && x->_is_terminal == y->_is_terminal && x->_is_epsilon == y->_is_epsilon;
    }
    // One result serves both operators: `equal == (op == Py_EQ)` flips the answer for !=.
    return frame::boolean(equal == (op == Py_EQ));
}

// The 32-bit hash computed at init is handed to the host; nothing is hashed again here.
Py_hash_t symbol_hash(PyObject* o) { return frame::host_hash(as_symbol(o)->_hash); }
PyObject* symbol_str(PyObject* o) { return frame::new_ref(as_symbol(o)->_symbol); }

PyGetSetDef symbol_getset[] = {
    {"symbol", [](PyObject* o, void*) { return frame::new_ref(as_symbol(o)->_symbol); }, nullptr, nullptr, nullptr},
    {"is_terminal", [](PyObject* o, void*) { return frame::boolean(as_symbol(o)->_is_terminal); }, nullptr, nullptr,
     nullptr},
    {"is_epsilon", [](PyObject* o, void*) { return frame::boolean(as_symbol(o)->_is_epsilon); }, nullptr, nullptr,
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

frame::Class SymbolClass{
    .name = "Symbol",
    .doc = "Class that represents a grammar symbol",
    .size = sizeof(SymbolObject),
    .fields = kSymbolFields,
    .getset = symbol_getset,
    .init = frame::initializer<kSymbolInit, symbol_init>,
    .richcompare = symbol_richcompare,
    .hash = symbol_hash,
    .str = symbol_str,
    .repr = symbol_str,
    .binding = &Symbol,
};

// ---------------------------------------------------------------- positions

// The one test of a stretch, for every initializer and both position setters. Moving only
// the end of a node leaves its start as it is, so that start is not tested again.
bool check_span(const Span& s, bool test_start = true) {
    // On a single line the start column must be strictly less than the end column. (1,5)-(1,5)
    // fails, while (1,9)-(2,0) passes because columns are compared only when the lines match.
    if (test_start && !check_start(s.start_line, s.start_column)) return false;
    const char* fault = nullptr;
    if (s.end_line < s.start_line)
        fault = "end_line cannot be less than start_line";
    else if (s.start_line == s.end_line && s.start_column >= s.end_column)
        fault = "start_column must be less than end_column";
    if (!fault) return true;
    PyErr_SetString(PyExc_ValueError, fault);
    return false;
}

// A (line, column) pair assigned to a position property.
bool to_pair(PyObject* value, int32_t& line, int32_t& column) {
    // Strings pass PySequence_Check, so "ab" reaches the size test, and its items then fail the
    // int conversion.
    if (!PySequence_Check(value)) {
        PyErr_Format(PyExc_TypeError, "Expected a sequence of size %zd, got %.200s", Py_ssize_t(2),
                     Py_TYPE(value)->tp_name);
        return false;
    }
    // A negative size means the length call itself raised; that error is passed on.
    Py_ssize_t n = PySequence_Size(value);
    if (n < 0) return false;
    if (n != 2) {
        PyErr_Format(PyExc_TypeError, "Expected a sequence of size %zd, got size %zd", Py_ssize_t(2), n);
        return false;
    }
    // Each item is converted to int32 in turn. If the first fails, the second is never fetched.
    Ref first = Ref::steal(PySequence_GetItem(value, 0));
    if (!first || !frame::to_int32(first.get(), line)) return false;
    Ref second = Ref::steal(PySequence_GetItem(value, 1));
    return second && frame::to_int32(second.get(), column);
}

// Builds a tuple of two host ints, fresh on every read.
PyObject* pair(int32_t a, int32_t b) { return Py_BuildValue("(ii)", a, b); }

// ---------------------------------------------------------------- syntax-tree nodes

// AST's own fields are declared in the header (kASTFields), for other modules' subclasses.

const Field kErrorASTFields[] = {
    {"_errors", Kind::Set, offsetof(ErrorASTObject, _errors)},
};

const Field kTokenFields[] = {
    {"_text", Kind::Str, offsetof(TokenObject, _text)},
    {"_type", Kind::Any, offsetof(TokenObject, _type)},
};

// A view of the object as the AST layout; the getters and setters below read and write through it.
frame::Borrowed<ASTObject> as_ast(PyObject* o) { return frame::view<ASTObject>(o); }

// Stores with no checks. Every caller runs check_span first, so a stored span always met its rules
// when it was stored.
void store_node(ASTObject* n, PyObject* symbol, const Span& s, bool is_error) {
    frame::assign(n->_symbol, symbol);
    n->_start_line = s.start_line;
    n->_start_column = s.start_column;
    n->_end_line = s.end_line;
    n->_end_column = s.end_column;
    n->_is_error = is_error;
}

// The parameters and the documented arguments of every node initializer.
#define NODE_PARAMS                                                                                   \
    {"symbol", frame::typed_or_none(&Symbol.type)}, {"start_line"}, {"start_column"}, {"end_line"}, \
        {"end_column"}
// Shared by AST and ErrorAST: both take the symbol and then the four position numbers, in this
// order.
#define NODE_ARGS                                                                            \
    FRAME_DOC_SECTION("Args:")                                                               \
    FRAME_DOC_LINE("symbol (Symbol): internal symbol of this ast")                           \
    FRAME_DOC_LINE("start_line (int): line in the source code where this ast starts")       \
    FRAME_DOC_LINE("start_column (int): column in the source code where this ast starts")   \
    FRAME_DOC_LINE("end_line (int): line in the source code where this ast ends")           \
    FRAME_DOC_LINE("end_column (int): column in the source code where this ast ends")

constexpr frame::Signature kASTInit{"__init__", {NODE_PARAMS}, FRAME_DOC(NODE_ARGS)};
// ErrorAST adds `errors` after the span, a set or None.
constexpr frame::Signature kErrorASTInit{
    "__init__", {NODE_PARAMS, {"errors", frame::typed_or_none(&PySet_Type)}},
    FRAME_DOC(NODE_ARGS FRAME_DOC_LINE("errors (Set[SemanticError])"))};

// The span is checked before anything is stored, so an invalid one raises ValueError and leaves
// the node untouched.
int ast_init(PyObject* o, PyObject* symbol, int32_t sl, int32_t sc, int32_t el, int32_t ec) {
    Span s{sl, sc, el, ec};
    if (!check_span(s)) return -1;
    store_node(as_ast(o).get(), symbol, s, false);
    return 0;
}

// Same order as ast_init, but the node is marked as an error and also stores `errors`.
int error_ast_init(ErrorASTObject* self, PyObject* symbol, int32_t sl, int32_t sc, int32_t el, int32_t ec,
                   PyObject* errors) {
    Span s{sl, sc, el, ec};
    if (!check_span(s)) return -1;
    store_node(&self->base, symbol, s, true);
    frame::assign(self->_errors, errors);
    return 0;
}

// Position setters: the whole pair is tested before either number is stored.
int set_start_position(PyObject* o, PyObject* value, void*) {
    // A null value means deletion; both position properties refuse it.
    if (!value) {
        PyErr_SetString(PyExc_NotImplementedError, "__del__");
        return -1;
    }
    auto n = as_ast(o);
    // The end comes from the node, and the zeros are overwritten by to_pair. With an end of (3,4),
    // setting the start to (3,4) fails and (3,2) is stored.
    Span s{0, 0, n->_end_line, n->_end_column};
    if (!to_pair(value, s.start_line, s.start_column) || !check_span(s)) return -1;
    n->_start_line = s.start_line;
    n->_start_column = s.start_column;
    return 0;
}

int set_end_position(PyObject* o, PyObject* value, void*) {
    if (!value) {
        PyErr_SetString(PyExc_NotImplementedError, "__del__");
        return -1;
    }
    auto n = as_ast(o);
    // Only the start is unchanged here, so check_span skips the start test and compares the new
    // end against the current start.
    Span s{n->_start_line, n->_start_column, 0, 0};
    if (!to_pair(value, s.end_line, s.end_column) || !check_span(s, false)) return -1;
    n->_end_line = s.end_line;
    n->_end_column = s.end_column;
    return 0;
}

// A node prints as its symbol's text; one without a symbol has nothing to print.
PyObject* ast_str(PyObject* o) {
    PyObject* symbol = as_ast(o)->_symbol;
    // A None symbol gives TypeError naming the node's class. If PyType_GetName fails, its own
    // error is left set instead.
    if (!is_symbol(symbol)) {
        Ref name = Ref::steal(PyType_GetName(Py_TYPE(o)));
        if (name) PyErr_Format(PyExc_TypeError, "%U node has no symbol to print", name.get());
        return nullptr;
    }
    return frame::new_ref(as_symbol(symbol)->_symbol);
}

PyGetSetDef ast_getset[] = {
    {"symbol", [](PyObject* o, void*) { return frame::new_ref(as_ast(o)->_symbol); }, nullptr, nullptr, nullptr},
    {"is_error", [](PyObject* o, void*) { return frame::boolean(as_ast(o)->_is_error); }, nullptr, nullptr, nullptr},
    {"start_position", [](PyObject* o, void*) { return pair(as_ast(o)->_start_line, as_ast(o)->_start_column); },
     set_start_position, nullptr, nullptr},
    {"end_position", [](PyObject* o, void*) { return pair(as_ast(o)->_end_line, as_ast(o)->_end_column); },
     set_end_position, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// children(): slot 0, overridable; an override's result must be a list or None.
constexpr frame::Signature kChildren{"children", {}, "The child nodes of this node.", frame::exact(&PyList_Type)};

// The base children() only raises; Token supplies its own slot, and ErrorAST keeps this one.
PyObject* ast_children(ASTObject*) {
    PyErr_SetNone(PyExc_NotImplementedError);
    return nullptr;
}
// Tokens are leaves: every call gives a new empty list.
PyObject* token_children(ASTObject*) { return PyList_New(0); }

PyMethodDef ast_methods[] = {frame::table_method<kChildren, &ASTVTable::children>(), frame::method_end()};
PyMethodDef token_methods[] = {frame::table_method<kChildren, &ASTVTable::children>(),
                               frame::method_end()};

// Token's table nests an AST table whose children slot points at token_children.
ASTVTable kASTVTable = {frame::slot<kChildren, ast_children, &ASTVTable::children>};
TokenVTable kTokenVTable = {{frame::slot<kChildren, token_children, &ASTVTable::children>}};

// ---------------------------------------------------------------- Token

constexpr frame::Signature kTokenInit{"__init__",
                                      {{"text", frame::typed_or_none(&PyUnicode_Type)},
                                       {"type_"},
                                       {"symbol", frame::typed_or_none(&Symbol.type)},
                                       {"line"},
                                       {"column"}}};

int token_init(PyObject* o, PyObject* text, PyObject* type_, PyObject* symbol, int32_t line, int32_t column) {
    // TokenType is read from the module globals at each call, after top_level has imported it.
    Ref token_type = Ref::steal(module().global(FRAME_STR("TokenType")));
    if (!token_type) return -1;
    bool is_kind;
    // It is the class of `type_` that must derive from TokenType, so `type_` is expected to be a
    // member or an instance, not a class.
    if (!frame::is_subclass(Py_TYPE(type_), token_type.get(), is_kind)) return -1;
    if (!is_kind) {
        PyErr_SetString(PyExc_ValueError, "type_ parameter must be a subclass of TokenType");
        return -1;
    }
    // A None text gets the error len(None) would give.
    if (text == Py_None) {
        frame::raise_no_len(text);
        return -1;
    }
    // The end column may leave the 32-bit range only here, so it is computed wider.
    int64_t end = int64_t(column) + PyUnicode_GET_LENGTH(text);

    // For a subclass, AST.__init__ is reached through super() with (symbol, line, column, line,
    // end), so an override in between runs. `done` tells whether that call already stored the
    // node.
    bool done = false;
    if (Py_TYPE(o) != Token.type) {
        Ref line_obj = Ref::steal(PyLong_FromLong(line)), column_obj = Ref::steal(PyLong_FromLong(column));
        Ref end_obj = Ref::steal(PyLong_FromLongLong(end));
        if (!line_obj || !column_obj || !end_obj) return -1;
        PyObject* super_args[] = {symbol, line_obj.get(), column_obj.get(), line_obj.get(), end_obj.get()};
        if (!frame::super_init(Token.type, o, AST.type, super_args, 5, done)) return -1;
    }
    if (!done) {
        // Only the direct path narrows `end` to 32 bits; on the super() path the called
        // initializer converts it.
        if (end > INT32_MAX) {
            frame::raise_int_too_large();
            return -1;
        }
        Span s{line, column, line, int32_t(end)};
        // Text "abc" at column 4 gives the span (line,4)-(line,7). An empty text gives end ==
        // column, which check_span rejects.
        if (!check_span(s)) return -1;
        store_node(as_ast(o).get(), symbol, s, false);
    }
    // Text and type are stored only once the span is in place, so a failed check leaves both
    // untouched.
    auto* t = reinterpret_cast<TokenObject*>(o);
    frame::assign(t->_text, text);
    frame::assign(t->_type, type_);
    return 0;
}

PyGetSetDef token_getset[] = {
    {"text", [](PyObject* o, void*) { return frame::new_ref(reinterpret_cast<TokenObject*>(o)->_text); }, nullptr,
     nullptr, nullptr},
    {"type", [](PyObject* o, void*) { return frame::new_ref(reinterpret_cast<TokenObject*>(o)->_type); }, nullptr,
     nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// ---------------------------------------------------------------- ASTListView

const Field kASTListViewFields[] = {
    {"_data", Kind::List, offsetof(ASTListViewObject, _data)},
    {"_start", Kind::Int, offsetof(ASTListViewObject, _start)},
    {"_end", Kind::Int, offsetof(ASTListViewObject, _end)},
};

frame::Borrowed<ASTListViewObject> as_view(PyObject* o) { return frame::view<ASTListViewObject>(o); }

// `_end - _start`, computed wide: a restored view may hold any two numbers, and one whose
// end lies before its start is empty.
int32_t view_len(ASTListViewObject* self) {
    // With _start=5 and _end=3 the length is 0; with _start=INT32_MIN and _end=INT32_MAX the
    // difference exceeds INT32_MAX and is clamped.
    int64_t n = int64_t(self->_end) - self->_start;
    return n < 0 ? 0 : n > INT32_MAX ? INT32_MAX : int32_t(n);
}

PyObject* view_get(ASTListViewObject* self, int32_t index) {
    // The index is tested against the view's length before `_data` is examined at all.
    if (index < 0 || index >= view_len(self)) {
        frame::raise_index_out_of_range("ASTListView");
        return nullptr;
    }
    PyObject* data = self->_data;
    // A None `_data` raises the TypeError that subscripting None raises.
    if (data == Py_None) {
        frame::raise_not_subscriptable(data);
        return nullptr;
    }
    // PyList_Check also accepts list subclasses.
    if (!PyList_Check(data)) {
        frame::raise_expected("list", data);
        return nullptr;
    }
    // A negative absolute index must not wrap around to the end of the list.
    int64_t at = int64_t(self->_start) + index;
    // With _start=-2 and index 1, at=-1 is rejected rather than read as the last item.
    if (at < 0 || at >= PyList_GET_SIZE(data)) {
        frame::raise_index_out_of_range("list");
        return nullptr;
    }
    // Held while the type test runs, then released to the caller as a new reference. Items that
    // are not AST nodes or None fail here.
    Ref item = Ref::borrow(PyList_GET_ITEM(data, Py_ssize_t(at)));
    if (!frame::check_instance_or_none(item.get(), AST.type)) return nullptr;
    return item.release();
}

// Slot order: get, then len.
ASTListViewVTable kASTListViewVTable = {view_get, view_len};

// The length comes from view_len, so it is never negative.
Py_ssize_t view_length(PyObject* o) { return view_len(as_view(o).get()); }

PyObject* view_subscript(PyObject* o, PyObject* key) {
    int32_t index;
    // Every key goes through the int32 conversion, so slices and non-integer keys fail there.
    if (!frame::to_int32(key, index)) return nullptr;
    return view_get(as_view(o).get(), index);
}

// The host's iteration asks for 0, 1, 2, ... and stops at the first IndexError.
PyObject* view_item(PyObject* o, Py_ssize_t i) {
    // Indexes beyond 32 bits end iteration with the same IndexError that view_get raises.
    if (i > INT32_MAX) {
        frame::raise_index_out_of_range("ASTListView");
        return nullptr;
    }
    return view_get(as_view(o).get(), int32_t(i));
}

// Static because the type keeps pointers to them for its whole life; customize_view fills them in.
PySequenceMethods view_sequence;
PyMappingMethods view_mapping;

// Filling both the sequence and mapping slots routes len(), iteration and v[i] through view_len
// and view_get.
void customize_view(PyTypeObject* t) {
    view_sequence.sq_length = frame::guarded<view_length>;
    view_sequence.sq_item = frame::guarded<view_item>;
    view_mapping.mp_length = frame::guarded<view_length>;
    view_mapping.mp_subscript = frame::guarded<view_subscript>;
    t->tp_as_sequence = &view_sequence;
    t->tp_as_mapping = &view_mapping;
}

// ---------------------------------------------------------------- error values

const Field kErrorFields[] = {
    {"_type", Kind::Any, offsetof(ErrorObject, _type)},
    {"_start_line", Kind::Int, offsetof(ErrorObject, _start_line)},
    {"_start_column", Kind::Int, offsetof(ErrorObject, _start_column)},
    {"_end_line", Kind::Int, offsetof(ErrorObject, _end_line)},
    {"_end_column", Kind::Int, offsetof(ErrorObject, _end_column)},
    {"_msg", Kind::Str, offsetof(ErrorObject, _msg)},
    {"_hash", Kind::Int, offsetof(ErrorObject, _hash)},
};

const Field kRuntimeErrorFields[] = {
    {"_stack_trace", Kind::List, offsetof(RuntimeErrorObject, _stack_trace)},
};

frame::Borrowed<ErrorObject> as_error(PyObject* o) { return frame::view<ErrorObject>(o); }

// What Error's initializer does once its arguments are converted: hash text, kind tests,
// position checks, then every store at once.
bool error_setup(ErrorObject* self, PyObject* type_, const Span& s, PyObject* msg) {
    // The hash text is the type's text, then each of the four numbers after a dash, then a dash
    // and the message. For instance, a None message at 1,2,1,5 ends in "-1-2-1-5-None".
    bool is_text = PyUnicode_Check(type_);
    std::string text;
    if (is_text) {
        if (!frame::append_utf8(text, type_)) return false;
    } else {
        // A non-text type is hashed by its format(type_, "") text.
        Ref formatted = Ref::steal(PyObject_Format(type_, FRAME_STR("")));
        if (!formatted || !frame::append_utf8(text, formatted.get())) return false;
    }
    for (int32_t v : {s.start_line, s.start_column, s.end_line, s.end_column}) text += "-" + std::to_string(v);
    text += '-';
    if (msg == Py_None) text += "None";
    else if (!frame::append_utf8(text, msg)) return false;
    frame::Digest digest;
    if (!module().text_hash.digest(text, digest)) return false;

    Ref error_type = Ref::steal(module().global(FRAME_STR("ErrorType")));
    if (!error_type) return false;
    // An object must be an instance of ErrorType, or TypeError is raised. A text must pass `in
    // ErrorType`, or ValueError is raised, and is then replaced by ErrorType[type_].
    if (!is_text) {
        int member = PyObject_IsInstance(type_, error_type.get());
        if (member < 0) return false;
        if (!member) {
            PyErr_SetString(PyExc_TypeError, "type_ must be a member of ErrorType");
            return false;
        }
    } else {
        int named = PySequence_Contains(error_type.get(), type_);
        if (named < 0) return false;
        if (!named) {
            PyErr_SetString(PyExc_ValueError, "type_ must be a member of ErrorType");
            return false;
        }
    }
    if (!check_span(s)) return false;
    Ref kind = is_text ? Ref::steal(PyObject_GetItem(error_type.get(), type_)) : Ref::borrow(type_);
    if (!kind) return false;

    // Every store comes after every check, so a failed initialization leaves the error unchanged.
    frame::assign(self->_type, kind.get());
    self->_hash = frame::fold_digest(digest.data());
    self->_start_line = s.start_line;
    self->_start_column = s.start_column;
    self->_end_line = s.end_line;
    self->_end_column = s.end_column;
    frame::assign(self->_msg, msg);
    return true;
}

// Error takes (type_, span, msg), the kind subclasses (msg, span), and RuntimeError (stack_trace,
// span, msg).
#define SPAN_PARAMS {"start_line"}, {"start_column"}, {"end_line"}, {"end_column"}
constexpr frame::Param kMsg{"msg", frame::typed_or_none(&PyUnicode_Type)};
constexpr frame::Signature kErrorInit{"__init__", {{"type_"}, SPAN_PARAMS, kMsg}};
constexpr frame::Signature kKindErrorInit{"__init__", {kMsg, SPAN_PARAMS}};
constexpr frame::Signature kRuntimeErrorInit{
    "__init__", {{"stack_trace", frame::typed_or_none(&PyList_Type)}, SPAN_PARAMS, kMsg}};

int error_init(ErrorObject* self, PyObject* type_, int32_t sl, int32_t sc, int32_t el, int32_t ec, PyObject* msg) {
    return error_setup(self, type_, Span{sl, sc, el, ec}, msg) ? 0 : -1;
}

// The subclasses hand their fixed kind, read from ErrorType at each call, to Error's
// initializer through super().
bool init_with_kind(PyObject* self, PyTypeObject* cls, PyObject* kind_name, const Span& s, PyObject* msg) {
    // The kind is read as an attribute of ErrorType at each call.
    Ref error_type = Ref::steal(module().global(FRAME_STR("ErrorType")));
    if (!error_type) return false;
    Ref kind = Ref::steal(PyObject_GetAttr(error_type.get(), kind_name));
    if (!kind) return false;
    // An exact instance goes straight to error_setup. A subclass instance goes through super()
    // with Error's argument order, so an override in between runs; `done` ends the work when that
    // call finished it.
    if (Py_TYPE(self) != cls) {
        Ref numbers[4] = {Ref::steal(PyLong_FromLong(s.start_line)), Ref::steal(PyLong_FromLong(s.start_column)),
                          Ref::steal(PyLong_FromLong(s.end_line)), Ref::steal(PyLong_FromLong(s.end_column))};
        for (const Ref& n : numbers)
            if (!n) return false;
        PyObject* super_args[] = {kind.get(), numbers[0].get(), numbers[1].get(), numbers[2].get(),
                                  numbers[3].get(), msg};
        bool done;
        if (!frame::super_init(cls, self, Error.type, super_args, 6, done)) return false;
        if (done) return true;
    }
    return error_setup(as_error(self).get(), kind.get(), s, msg);
}

constexpr char kLexical[] = "LEXICAL", kSyntax[] = "SYNTAX", kSemantic[] = "SEMANTIC";

template <frame::ClassImport& Cls, const char* Kind>
int kind_error_init(PyObject* o, PyObject* msg, int32_t sl, int32_t sc, int32_t el, int32_t ec) {
    // Interned once per instantiation and kept for the life of the process.
    static PyObject* const kind_name = PyUnicode_InternFromString(Kind);
    return init_with_kind(o, Cls.type, kind_name, Span{sl, sc, el, ec}, msg) ? 0 : -1;
}

int runtime_error_init(RuntimeErrorObject* self, PyObject* stack_trace, int32_t sl, int32_t sc, int32_t el,
                       int32_t ec, PyObject* msg) {
    // The stack trace is stored only after the kind and span are accepted.
    if (!init_with_kind(reinterpret_cast<PyObject*>(self), RuntimeError.type, FRAME_STR("RUNTIME"),
                        Span{sl, sc, el, ec}, msg))
        return -1;
    frame::assign(self->_stack_trace, stack_trace);
    return 0;
}

// Equality compares type, message and the four positions; _hash takes no part. Any right-hand side
// that is not an Error is unequal.
PyObject* error_richcompare(PyObject* a, PyObject* b, int op) {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    bool equal = false;
    if (PyObject_TypeCheck(b, Error.type)) {
        auto x = as_error(a), y = as_error(b);
        // The comparisons below may run host code that changes either error.
        Ref xt = Ref::borrow(x->_type), yt = Ref::borrow(y->_type);
        // Written as y != x, with the right-hand type on the left.
        Ref differ = Ref::steal(PyObject_RichCompare(yt.get(), xt.get(), Py_NE));
        if (!differ) return nullptr;
        int t = PyObject_IsTrue(differ.get());
        if (t < 0) return nullptr;
        if (!t) {
            Ref xm = Ref::borrow(x->_msg), ym = Ref::borrow(y->_msg);
            t = texts_equal(xm.get(), ym.get());
            if (t < 0) return nullptr;
            equal = t && x->_start_line == y->_start_line && x->_start_column == y->_start_column &&
                    x->_end_line == y->_end_line && x->_end_column == y->_end_column;
        }
    }
    return frame::boolean(equal == (op == Py_EQ));
}

Py_hash_t error_hash(PyObject* o) { return frame::host_hash(as_error(o)->_hash); }

PyObject* error_str(PyObject* o) {
    auto e = as_error(o);
    // Held: formatting the type runs host code, which may replace the fields.
    Ref type = Ref::borrow(e->_type), msg = Ref::borrow(e->_msg);
    Ref kind = Ref::steal(PyObject_Format(type.get(), FRAME_STR("")));
    if (!kind) return nullptr;
    return PyUnicode_FromFormat("%U ERROR at line %d: %S", kind.get(), int(e->_start_line), msg.get());
}

// Read-only: an error's fields change only through its initializer.
PyGetSetDef error_getset[] = {
    {"type", [](PyObject* o, void*) { return frame::new_ref(as_error(o)->_type); }, nullptr, nullptr, nullptr},
    {"message", [](PyObject* o, void*) { return frame::new_ref(as_error(o)->_msg); }, nullptr, nullptr, nullptr},
    {"start_position", [](PyObject* o, void*) { return pair(as_error(o)->_start_line, as_error(o)->_start_column); },
     nullptr, nullptr, nullptr},
    {"end_position", [](PyObject* o, void*) { return pair(as_error(o)->_end_line, as_error(o)->_end_column); },
     nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyGetSetDef runtime_error_getset[] = {
    {"stack_trace",
     [](PyObject* o, void*) { return frame::new_ref(reinterpret_cast<RuntimeErrorObject*>(o)->_stack_trace); },
     nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// ---------------------------------------------------------------- classes

frame::Class ASTClass{
    .name = "AST",
    .doc = "Abstract Syntax Tree class",
    .size = sizeof(ASTObject),
    .fields = kASTFields,
    .vtable = &kASTVTable,
    .methods = ast_methods,
    .getset = ast_getset,
    .init = frame::initializer<kASTInit, ast_init>,
    .str = ast_str,
    .repr = ast_str,
    .binding = &AST,
};
frame::Class ErrorClass{.name = "Error",
                        .size = sizeof(ErrorObject),
                        .fields = kErrorFields,
                        .getset = error_getset,
                        .init = frame::initializer<kErrorInit, error_init>,
                        .richcompare = error_richcompare,
                        .hash = error_hash,
                        .str = error_str,
                        .repr = error_str,
                        .binding = &Error};
// The kind subclasses share Error's layout; only RuntimeError adds a field.
frame::Class LexicalErrorClass{.name = "LexicalError", .size = sizeof(ErrorObject),
                               .base = &ErrorClass, .init = frame::initializer<kKindErrorInit, kind_error_init<LexicalError, kLexical>>, .binding = &LexicalError};
frame::Class SyntaxErrorClass{.name = "SyntaxError", .size = sizeof(ErrorObject),
                              .base = &ErrorClass, .init = frame::initializer<kKindErrorInit, kind_error_init<SyntaxError, kSyntax>>, .binding = &SyntaxError};
frame::Class SemanticErrorClass{.name = "SemanticError", .size = sizeof(ErrorObject),
                                .base = &ErrorClass, .init = frame::initializer<kKindErrorInit, kind_error_init<SemanticError, kSemantic>>, .binding = &SemanticError};
frame::Class RuntimeErrorClass{.name = "RuntimeError", .size = sizeof(RuntimeErrorObject),
                               .fields = kRuntimeErrorFields, .base = &ErrorClass, .getset = runtime_error_getset,
                               .init = frame::initializer<kRuntimeErrorInit, runtime_error_init>, .binding = &RuntimeError};
// ErrorAST reuses AST's table, so its children() raises NotImplementedError.
frame::Class ErrorASTClass{.name = "ErrorAST",
                           .doc = "Error Syntax Tree Class",
                           .size = sizeof(ErrorASTObject),
                           .fields = kErrorASTFields,
                           .base = &ASTClass,
                           .vtable = &kASTVTable,
                           .init = frame::initializer<kErrorASTInit, error_ast_init>,
                           .binding = &ErrorAST};
// No initializer or properties are given here; the fields come only from kASTListViewFields.
frame::Class ASTListViewClass{.name = "ASTListView", .size = sizeof(ASTListViewObject),
                              .fields = kASTListViewFields, .vtable = &kASTListViewVTable,
                              .customize = customize_view, .binding = &ASTListView};
frame::Class TokenClass{.name = "Token", .size = sizeof(TokenObject), .fields = kTokenFields, .base = &ASTClass,
                        .vtable = &kTokenVTable, .methods = token_methods, .getset = token_getset,
                        .init = frame::initializer<kTokenInit, token_init>, .binding = &Token};

// ---------------------------------------------------------------- module

bool top_level(frame::Module& m) {
    // The imports land in the module globals, where global() finds TokenType and ErrorType at each
    // call.
    if (!m.import_from("hashlib", {"sha256"}) || !m.import_from("orvalt.common.enums", {"TokenType", "ErrorType"}))
        return false;
    return true;
}

// Each base is listed before its subclasses: Error before its four kinds, and AST before ErrorAST
// and Token.
frame::Module kModule{
    .name = "orvalt.common.types",
    .classes = {frame::class_step<SymbolClass>, frame::class_step<ASTClass>, frame::class_step<ErrorClass>,
                frame::class_step<LexicalErrorClass>, frame::class_step<SyntaxErrorClass>,
                frame::class_step<SemanticErrorClass>, frame::class_step<RuntimeErrorClass>,
                frame::class_step<ErrorASTClass>, frame::class_step<ASTListViewClass>,
                frame::class_step<TokenClass>},
    .top_level = top_level,
};

frame::Module& module() { return kModule; }

}  // namespace
}  // namespace orvalt::types

FRAME_MODULE(types, orvalt::types::kModule)
