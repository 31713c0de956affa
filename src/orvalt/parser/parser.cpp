// orvalt.parser.parser: the table-driven bottom-up parse driver, its classes and module.
//
// A BottomUpParser keeps its GOTO and ACTION tables as host dicts (its saved state) and
// parses from a native form of them (parser_grid.cpp) with the loop of parser_loop.cpp.
#include "orvalt/parser/parser_internal.hpp"

namespace orvalt::parser {
namespace {

using frame::Field;
using frame::Kind;

// ---------------------------------------------------------------- ParsingException

const Field kParsingExceptionFields[] = {
    {"_token", Kind::Any, offsetof(ParsingExceptionObject, _token)},
    {"_position", Kind::Any, offsetof(ParsingExceptionObject, _position)},
    {"_expected", Kind::Any, offsetof(ParsingExceptionObject, _expected)},
};

ParsingExceptionObject* as_exception(PyObject* o) { return reinterpret_cast<ParsingExceptionObject*>(o); }

constexpr frame::Signature kParsingExceptionInit{
    "__init__",
    {{"token", frame::typed_or_none(&types::AST.type)}, {"position", frame::typed_or_none(&PyTuple_Type)}, {"expected"}}};

int parsing_exception_init(ParsingExceptionObject* self, PyObject* token, PyObject* position, PyObject* symbols) {
    // Any iterable is taken for `expected` and read once into a tuple. Nothing is stored until
    // every element has passed the check below, so a failed call leaves all three fields as they
    // were.
    Ref expected = Ref::steal(PySequence_Tuple(symbols));
    if (!expected) return -1;
    // The first element that is neither a Symbol nor None fails the call with -1.
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(expected.get()); ++i)
        if (!frame::check_instance_or_none(PyTuple_GET_ITEM(expected.get(), i), types::Symbol.type)) return -1;
    frame::assign(self->_token, token);
    frame::assign(self->_position, position);
    // The tuple's reference moves into `_expected`; `release` keeps `expected` from dropping it as
    // well.
    frame::assign_steal(self->_expected, expected.release());
    return 0;
}

// The text of a symbol for messages: its repr, or None.
PyObject* symbol_text(PyObject* sym) {
    // A Symbol whose own `_symbol` field is set gives the repr of that field. A null pointer, a
    // non-Symbol or an emptied Symbol gives the text None, so a message can always be built.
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
    // A null field (after `__new__`) and None both mean the input ran out.
    if (!token || token == Py_None) {
        text = Ref::steal(PyUnicode_FromString("Unexpected end of input"));
    } else if (!PyObject_TypeCheck(token, types::AST.type)) {  // a restore stores anything
        text = Ref::steal(PyUnicode_FromFormat("Unexpected %R", token));
    } else {
        // `token` is an AST here, so its `_symbol` field is read directly. symbol_text copes with
        // that field being null or not a Symbol.
        Ref sym = Ref::steal(symbol_text(reinterpret_cast<ASTObject*>(token)->_symbol));
        if (!sym) return nullptr;
        // Only a Token has a `_text` to show. Any other AST node is described by its symbol alone.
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
    // The position is shown only for a tuple of exactly two elements, each formatted with its
    // `str`. Any other value, including None, adds nothing.
    if (position && PyTuple_Check(position) && PyTuple_GET_SIZE(position) == 2) {
        Ref at = Ref::steal(PyUnicode_FromFormat(" at line %S, column %S", PyTuple_GET_ITEM(position, 0),
                                                 PyTuple_GET_ITEM(position, 1)));
        if (!at || PyList_Append(parts.get(), at.get()) < 0) return nullptr;
    }
    PyObject* expected = expected_ref.get();
    // An `_expected` that is not a tuple, which a restore can store, counts as empty.
    Py_ssize_t n = expected && PyTuple_Check(expected) ? PyTuple_GET_SIZE(expected) : 0;
    // The tail is chosen by the count: 0 gives "; no more input was expected", 1 gives "; expected
    // A", and 2 or more give "; expected one of: A, B".
    Ref tail = Ref::steal(PyUnicode_FromString(n == 0 ? "; no more input was expected"
                                               : n == 1 ? "; expected "
                                                        : "; expected one of: "));
    if (!tail || PyList_Append(parts.get(), tail.get()) < 0) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref sym = Ref::steal(symbol_text(PyTuple_GET_ITEM(expected, i)));
        if (!sym || PyList_Append(parts.get(), sym.get()) < 0) return nullptr;
        // A separator is added only between symbols, never after the last one.
        if (i + 1 < n) {
            Ref comma = Ref::steal(PyUnicode_FromString(", "));
            if (!comma || PyList_Append(parts.get(), comma.get()) < 0) return nullptr;
        }
    }
    // The pieces are concatenated with no separator, since each piece carries its own spacing.
    Ref empty = Ref::steal(PyUnicode_FromString(""));
    if (!empty) return nullptr;
    return PyUnicode_Join(empty.get(), parts.get());
}

// The three properties are read-only, as their setters are null. Each returns a new reference to
// the stored field.
PyGetSetDef parsing_exception_getset[] = {
    {"token", [](PyObject* o, void*) { return frame::new_ref(as_exception(o)->_token); }, nullptr,
     "The unexpected token, or None at the end of input", nullptr},
    {"position", [](PyObject* o, void*) { return frame::new_ref(as_exception(o)->_position); }, nullptr,
     "(line, column) where parsing stopped, or None", nullptr},
    {"expected", [](PyObject* o, void*) { return frame::new_ref(as_exception(o)->_expected); }, nullptr,
     "The symbols the parser could take there, sorted by text", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// The class derives from the host's Exception, so it can be raised and caught as one. Its `str` is
// the message built by parsing_exception_str.
frame::Class ParsingExceptionClass{
    .name = "ParsingException",
    .doc = "Raised by a parser for a token that its tables do not expect",
    .size = sizeof(ParsingExceptionObject),
    .fields = kParsingExceptionFields,
    .foreign_base = &PyExc_Exception,
    .getset = parsing_exception_getset,
    .init = frame::initializer<kParsingExceptionInit, parsing_exception_init>,
    .str = parsing_exception_str,
    .binding = &ParsingException,
};

// ---------------------------------------------------------------- ParseTreeNode

const Field kParseTreeNodeFields[] = {
    {"_children", Kind::List, offsetof(ParseTreeNodeObject, _children)},
};

// children(): slot 0 of AST's table; an override's result must be a list or None.
constexpr frame::Signature kChildren{"children", {}, "The child nodes, a new list", frame::exact(&PyList_Type)};

// A shallow copy is returned, so the caller can change the list without touching the node. A field
// emptied by `__new__` or a restore yields a new empty list.
PyObject* tree_children(ParseTreeNodeObject* self) {
    PyObject* children = self->_children;
    if (!PyList_Check(children)) return PyList_New(0);
    return PyList_GetSlice(children, 0, PyList_GET_SIZE(children));
}

// The AST table's `children` slot is filled with tree_children; it is also exposed as a method
// below.
ParseTreeNodeVTable kParseTreeNodeVTable = {{frame::slot<kChildren, tree_children, &types::ASTVTable::children>}};

// Stores the symbol and the children (AST nodes, None skipped) and spans the children.
void fill_tree_node(ParseTreeNodeObject* node, PyObject* symbol, PyObject* children_stolen) {
    // The span is taken only from the first and last children; the children in between are not
    // read.
    frame::assign(node->base._symbol, symbol);
    frame::assign_steal(node->_children, children_stolen);
    // `children_stolen` is still valid here, because the node now owns the reference it was given.
    Py_ssize_t n = PyList_GET_SIZE(children_stolen);
    ASTObject& b = node->base;
    // With no children the span stays at zeros. For example, children spanning (1,0)-(1,3) and
    // (2,4)-(2,9) give the node a span from (1,0) to (2,9).
    b._start_line = b._start_column = b._end_line = b._end_column = 0;
    b._is_error = false;
    if (n) {
        // The elements are cast without a check. Callers must pass a list of AST instances only:
        // tree_node_init checks each one, and new_tree_node removes the Nones.
        auto* first = reinterpret_cast<ASTObject*>(PyList_GET_ITEM(children_stolen, 0));
        auto* last = reinterpret_cast<ASTObject*>(PyList_GET_ITEM(children_stolen, n - 1));
        b._start_line = first->_start_line;
        b._start_column = first->_start_column;
        b._end_line = last->_end_line;
        b._end_column = last->_end_column;
    }
}

constexpr frame::Signature kTreeNodeInit{
    "__init__",
    {{"symbol", frame::typed_or_none(&types::Symbol.type)}, {"children", frame::not_none(&PyList_Type, true)}},
    "\n        Args:\n"
    "            symbol (Symbol): the head of the production\n"
    "            children (List[AST]): the nodes of its body\n"
    "        "};

// The caller's list is sliced into a copy first. The type checks and the stored children are then
// the same list, and later changes to the argument do not reach the node.
int tree_node_init(ParseTreeNodeObject* self, PyObject* symbol, PyObject* nodes) {
    Py_ssize_t n = PyList_GET_SIZE(nodes);
    Ref children = Ref::steal(PyList_GetSlice(nodes, 0, n));
    if (!children) return -1;
    for (Py_ssize_t i = 0; i < n; ++i) {
        // Unlike new_tree_node, this rejects None elements instead of dropping them. The first
        // element that is not an AST fails the call before anything is stored.
        if (!frame::check_instance(PyList_GET_ITEM(children.get(), i), types::AST.type)) return -1;
    }
    fill_tree_node(self, symbol, frame::own_list(children.release()));
    return 0;
}

PyMethodDef tree_node_methods[] = {frame::table_method<kChildren, &types::ASTVTable::children>(),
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
    .init = frame::initializer<kTreeNodeInit, tree_node_init>,
    .binding = &ParseTreeNode,
};

}  // namespace

// Takes ownership of `nodes`, drops its None entries and builds a node without running `__init__`.
// For example, [a, None, b] gives kept = 2 and a new list [a, b]. A list with no None is adopted
// as it is.
PyObject* new_tree_node(PyObject* symbol, Ref nodes) {
    Py_ssize_t n = PyList_GET_SIZE(nodes.get()), kept = 0;
    for (Py_ssize_t i = 0; i < n; ++i) kept += PyList_GET_ITEM(nodes.get(), i) != Py_None;
    if (kept != n) {
        Ref only = Ref::steal(PyList_New(kept));
        if (!only) return nullptr;
        for (Py_ssize_t i = 0, j = 0; i < n; ++i) {
            PyObject* item = PyList_GET_ITEM(nodes.get(), i);
            // The new list takes its own references. The old list, still holding its own, is
            // released when `nodes` is reassigned.
            if (item != Py_None) PyList_SET_ITEM(only.get(), j++, Py_NewRef(item));
        }
        nodes = std::move(only);
    }
    PyTypeObject* type = ParseTreeNodeClass.pytype();
    // `tp_alloc` bypasses the class's initializer, so the table pointer and fields are set by hand
    // below.
    PyObject* o = type->tp_alloc(type, 0);
    if (!o) return nullptr;
    auto* node = reinterpret_cast<ParseTreeNodeObject*>(o);
    node->base.vtab = &kParseTreeNodeVTable.base;
    // The fields hold None rather than null before fill_tree_node assigns over them.
    node->base._symbol = frame::none();
    node->_children = frame::none();
    fill_tree_node(node, symbol, frame::own_list(nodes.release()));
    return o;
}

namespace {

// ---------------------------------------------------------------- Parser

// parse(tokens): slot 0, overridable; abstract in Parser.
constexpr frame::Signature kParse{"parse", {{"tokens"}}, "Parses an iterable of tokens and returns the result"};

// The base class has no tables to parse with. Calling `parse` on it raises NotImplementedError
// until a subclass fills the slot.
PyObject* parser_parse(ParserObject*, PyObject*) {
    PyErr_SetNone(PyExc_NotImplementedError);
    return nullptr;
}

ParserVTable kParserVTable = {frame::slot<kParse, parser_parse, &ParserVTable::parse>};

PyMethodDef parser_methods[] = {frame::table_method<kParse, &ParserVTable::parse>(), frame::method_end()};

frame::Class ParserClass{
    .name = "Parser",
    .doc = "Base class of the parsers",
    .size = sizeof(ParserObject),
    .vtable = &kParserVTable,
    .methods = parser_methods,
    .binding = &Parser,
};

// ---------------------------------------------------------------- BottomUpParser

const Field kBottomUpParserFields[] = {
    {"_initial_state", Kind::Str, offsetof(BottomUpParserObject, _initial_state)},
    {"_goto_table", Kind::Dict, offsetof(BottomUpParserObject, _goto_table)},
    {"_action_table", Kind::Dict, offsetof(BottomUpParserObject, _action_table)},
    {"_reductors", Kind::Dict, offsetof(BottomUpParserObject, _reductors)},
};


// The native tables are acquired from the parser and kept by `hold` for the whole of `drive`. Host
// code run during the parse therefore cannot free them while they are in use.
PyObject* bottom_up_parse(BottomUpParserObject* self, PyObject* tokens) {
    Tables* t = acquire(self);
    if (!t) return nullptr;
    Hold hold(t);
    return drive(*t, tokens);
}

// Shared by `action` and `goto`. A field that is not a dict, as after `__new__` or a restore,
// raises the no-tables error. Otherwise the key (state, symbol) is looked up, and an absent key
// gives None rather than an error.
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
    // PyDict_GetItemRef returns a new reference, which is passed straight to the caller.
    if (PyDict_GetItemRef(table.get(), key.get(), &found) < 0) return nullptr;
    return found ? found : frame::none();
}

PyObject* bottom_up_action(BottomUpParserObject* self, PyObject* state, PyObject* symbol) {
    return table_entry(self->_action_table, state, symbol);
}

PyObject* bottom_up_goto(BottomUpParserObject* self, PyObject* state, PyObject* symbol) {
    return table_entry(self->_goto_table, state, symbol);
}

// The state name is mapped to its native id through the compiled `state_ids`. An unknown name
// raises KeyError carrying that name. The tuple from expected_symbols is returned as a new list.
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

// Unlike `action` and `goto`, a missing reductor dict is not an error here: it just gives None.
PyObject* bottom_up_get_reductor(BottomUpParserObject* self, PyObject* production) {
    if (!PyDict_Check(self->_reductors)) return frame::none();
    Ref reductors = Ref::borrow(self->_reductors);  // the production's hash may replace the field
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(reductors.get(), production, &found) < 0) return nullptr;
    return found ? found : frame::none();
}

// A non-callable reductor raises at once. A dict is created if the field was emptied. After a
// successful store, any compiled tables drop their reductor state so that the next reduce sees the
// new entry.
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
    // With no compiled tables there is no cached reductor state to reset.
    if (Tables* t = tables_of(self)) t->reset_reductors();
}

// The order follows the table: `parse` in slot 0, then entries 1 to 5, which bottom_up_methods
// binds by member.
BottomUpParserVTable kBottomUpParserVTable = {
    {frame::slot<kParse, bottom_up_parse, &ParserVTable::parse>}, bottom_up_action, bottom_up_goto, bottom_up_expected, bottom_up_get_reductor,
    bottom_up_add_reductor,
};

constexpr frame::Signature kBottomUpInit{
    "__init__",
    {{"initial_state", frame::not_none(&PyUnicode_Type, true)},
     {"goto_table", frame::not_none(&PyDict_Type, true)},
     {"action_table", frame::not_none(&PyDict_Type, true)}},
    "\n        Args:\n"
    "            initial_state (str): name of the start state\n"
    "            goto_table (Dict[Tuple[str,Symbol],str]): the state reached from a state by a symbol\n"
    "            action_table (Dict[Tuple[str,Symbol],Tuple[str,str | Production | None]]):\n"
    "                SHIFT to a state, REDUCE by a production or ACCEPT, per state and symbol\n"
    "        Raises:\n"
    "            TypeError, ValueError: for tables of the wrong shape\n"
    "        "};

// Both tables are copied and compiled before any field changes, so a table of the wrong shape
// leaves the parser as it was. A successful re-initialization replaces `_reductors` with a new
// empty dict, dropping every reductor registered before.
int bottom_up_init(BottomUpParserObject* self, PyObject* initial, PyObject* goto_arg, PyObject* action_arg) {
    // Own copies: what parses is what the saved state holds.
    Ref goto_table = Ref::steal(PyDict_Copy(goto_arg));
    // The action table is copied only if the goto copy succeeded; the single check below covers
    // both copies and the new dict.
    Ref action_table = goto_table ? Ref::steal(PyDict_Copy(action_arg)) : Ref();
    Ref reductors = Ref::steal(PyDict_New());
    if (!action_table || !reductors) return -1;
    // compile works on the copies, the same dicts stored next, so the native tables match the
    // saved state.
    Tables* t = compile(initial, goto_table.get(), action_table.get());
    if (!t) return -1;
    frame::assign(self->_initial_state, initial);
    frame::assign_steal(self->_goto_table, goto_table.release());
    frame::assign_steal(self->_action_table, action_table.release());
    frame::assign_steal(self->_reductors, reductors.release());
    install(self, t);
    return 0;
}

// Host-visible forms of the table entries 1 to 5, called through the instance's table.
using Table = BottomUpParserVTable;
constexpr frame::Signature kAction{
    "action", {{"state"}, {"symbol"}}, "The ACTION entry (kind, target) of a state on a symbol, or None"};
constexpr frame::Signature kGoto{"goto", {{"state"}, {"symbol"}}, "The GOTO target of a state on a symbol, or None"};
constexpr frame::Signature kExpected{"expected", {{"state"}}, "The terminals a state accepts, sorted by text"};
constexpr frame::Signature kGetReductor{
    "get_reductor", {{"production"}}, "The reductor registered for a production, or None"};
constexpr frame::Signature kAddReductor{
    "add_reductor", {{"production"}, {"reductor"}}, "Registers the reductor called on every reduce by a production"};

PyMethodDef bottom_up_methods[] = {frame::table_method<kAction, &Table::_action>(),
                                   frame::table_method<kGoto, &Table::_goto>(),
                                   frame::table_method<kExpected, &Table::_expected>(),
                                   frame::table_method<kGetReductor, &Table::_get_reductor>(),
                                   frame::table_method<kAddReductor, &Table::_add_reductor>(),
                                   frame::method_end()};

// The native tables are visited and cleared through `traverse_native` and `clear_native`,
// alongside the saved fields.
frame::Class BottomUpParserClass{
    .name = "BottomUpParser",
    .doc = "Table-driven bottom-up parser",
    .size = sizeof(BottomUpParserObject),
    .fields = kBottomUpParserFields,
    .base = &ParserClass,
    .vtable = &kBottomUpParserVTable,
    .methods = bottom_up_methods,
    .init = frame::initializer<kBottomUpInit, bottom_up_init>,
    .traverse_native = traverse_native,
    .clear_native = clear_native,
    .binding = &BottomUpParser,
};

// ---------------------------------------------------------------- module

bool top_level(frame::Module& m) {
    // The action names are read from the imported BottomUpParserAction. The formatted texts of
    // SHIFT, REDUCE and ACCEPT, with an empty format spec, are stored in the three globals, in the
    // order of `texts`.
    if (!m.import_from("orvalt.parser.bottom_up_parser_actions", {"BottomUpParserAction"})) return false;
    Ref actions = Ref::steal(m.global(FRAME_STR("BottomUpParserAction")));
    if (!actions) return false;
    Ref empty = Ref::steal(PyUnicode_FromString(""));
    if (!empty) return false;
    PyObject** texts[] = {&g_shift_text, &g_reduce_text, &g_accept_text};
    const char* names[] = {"SHIFT", "REDUCE", "ACCEPT"};
    for (int i = 0; i < 3; ++i) {
        Ref member = Ref::steal(PyObject_GetAttrString(actions.get(), names[i]));
        // A missing attribute and a failed format both leave `text` empty. That fails the module's
        // setup, and any texts stored in earlier rounds keep their new values.
        Ref text = member ? Ref::steal(PyObject_Format(member.get(), empty.get())) : Ref();
        if (!text) return false;
        frame::assign_steal(*texts[i], text.release());
    }
    return true;
}

// The classes are created in the listed order, so ParserClass exists before BottomUpParserClass,
// which names it as its base.
frame::Module kModule{
    .name = "orvalt.parser.parser",
    .classes = {frame::class_step<ParsingExceptionClass>, frame::class_step<ParseTreeNodeClass>,
                frame::class_step<ParserClass>, frame::class_step<BottomUpParserClass>},
    .imported_classes = {ORVALT_TYPES_CLASSES},
    .top_level = top_level,
};

}  // namespace

// The created ParsingException class, for code outside this module's anonymous namespace.
PyTypeObject* parsing_exception_type() { return ParsingExceptionClass.pytype(); }

}  // namespace orvalt::parser

FRAME_MODULE(parser, orvalt::parser::kModule)
