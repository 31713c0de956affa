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

int parsing_exception_init(PyObject* o, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {"token", "position", "expected"}, 3};
    PyObject* a[3];
    if (!frame::parse(params, args, kwds, a)) return -1;
    if (!frame::check_arg(a[0], types::AST.type, "token", true, false) ||
        !frame::check_arg(a[1], &PyTuple_Type, "position", true, true))
        return -1;
    Ref expected = Ref::steal(PySequence_Tuple(a[2]));
    if (!expected) return -1;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(expected.get()); ++i)
        if (!frame::check_instance_or_none(PyTuple_GET_ITEM(expected.get(), i), types::Symbol.type)) return -1;
    auto* self = as_exception(o);
    frame::assign(self->_token, a[0]);
    frame::assign(self->_position, a[1]);
    frame::assign_steal(self->_expected, expected.release());
    return 0;
}

// The text of a symbol for messages: its repr, or None.
PyObject* symbol_text(PyObject* sym) {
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
    if (!token || token == Py_None) {
        text = Ref::steal(PyUnicode_FromString("Unexpected end of input"));
    } else if (!PyObject_TypeCheck(token, types::AST.type)) {  // a restore stores anything
        text = Ref::steal(PyUnicode_FromFormat("Unexpected %R", token));
    } else {
        Ref sym = Ref::steal(symbol_text(reinterpret_cast<ASTObject*>(token)->_symbol));
        if (!sym) return nullptr;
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
    if (position && PyTuple_Check(position) && PyTuple_GET_SIZE(position) == 2) {
        Ref at = Ref::steal(PyUnicode_FromFormat(" at line %S, column %S", PyTuple_GET_ITEM(position, 0),
                                                 PyTuple_GET_ITEM(position, 1)));
        if (!at || PyList_Append(parts.get(), at.get()) < 0) return nullptr;
    }
    PyObject* expected = expected_ref.get();
    Py_ssize_t n = expected && PyTuple_Check(expected) ? PyTuple_GET_SIZE(expected) : 0;
    Ref tail = Ref::steal(PyUnicode_FromString(n == 0 ? "; no more input was expected"
                                               : n == 1 ? "; expected "
                                                        : "; expected one of: "));
    if (!tail || PyList_Append(parts.get(), tail.get()) < 0) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref sym = Ref::steal(symbol_text(PyTuple_GET_ITEM(expected, i)));
        if (!sym || PyList_Append(parts.get(), sym.get()) < 0) return nullptr;
        if (i + 1 < n) {
            Ref comma = Ref::steal(PyUnicode_FromString(", "));
            if (!comma || PyList_Append(parts.get(), comma.get()) < 0) return nullptr;
        }
    }
    Ref empty = Ref::steal(PyUnicode_FromString(""));
    if (!empty) return nullptr;
    return PyUnicode_Join(empty.get(), parts.get());
}

PyGetSetDef parsing_exception_getset[] = {
    {"token", [](PyObject* o, void*) { return frame::new_ref(as_exception(o)->_token); }, nullptr,
     "The unexpected token, or None at the end of input", nullptr},
    {"position", [](PyObject* o, void*) { return frame::new_ref(as_exception(o)->_position); }, nullptr,
     "(line, column) where parsing stopped, or None", nullptr},
    {"expected", [](PyObject* o, void*) { return frame::new_ref(as_exception(o)->_expected); }, nullptr,
     "The symbols the parser could take there, sorted by text", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

frame::Class ParsingExceptionClass{
    .name = "ParsingException",
    .doc = "Raised by a parser for a token that its tables do not expect",
    .size = sizeof(ParsingExceptionObject),
    .fields = kParsingExceptionFields,
    .foreign_base = &PyExc_Exception,
    .getset = parsing_exception_getset,
    .init = parsing_exception_init,
    .str = parsing_exception_str,
    .binding = &ParsingException,
};

// ---------------------------------------------------------------- ParseTreeNode

const Field kParseTreeNodeFields[] = {
    {"_children", Kind::List, offsetof(ParseTreeNodeObject, _children)},
};

PyObject* py_children(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

PyObject* tree_children(ASTObject* self, bool skip) {
    auto* o = reinterpret_cast<PyObject*>(self);
    return frame::overridable<py_children>(
        o, skip, FRAME_STR("children"), frame::exact(&PyList_Type), [&]() -> PyObject* {
            PyObject* children = reinterpret_cast<ParseTreeNodeObject*>(o)->_children;
            if (!PyList_Check(children)) return PyList_New(0);
            return PyList_GetSlice(children, 0, PyList_GET_SIZE(children));
        });
}

PyObject* py_children(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"children", {}, 0};
    if (!frame::parse(params, args, nargs, kwnames, nullptr)) return nullptr;
    return tree_children(reinterpret_cast<ASTObject*>(self), true);
}

ParseTreeNodeVTable kParseTreeNodeVTable = {{tree_children}};

// Stores the symbol and the children (AST nodes, None skipped) and spans the children.
void fill_tree_node(ParseTreeNodeObject* node, PyObject* symbol, PyObject* children_stolen) {
    frame::assign(node->base._symbol, symbol);
    frame::assign_steal(node->_children, children_stolen);
    Py_ssize_t n = PyList_GET_SIZE(children_stolen);
    ASTObject& b = node->base;
    b._start_line = b._start_column = b._end_line = b._end_column = 0;
    b._is_error = false;
    if (n) {
        auto* first = reinterpret_cast<ASTObject*>(PyList_GET_ITEM(children_stolen, 0));
        auto* last = reinterpret_cast<ASTObject*>(PyList_GET_ITEM(children_stolen, n - 1));
        b._start_line = first->_start_line;
        b._start_column = first->_start_column;
        b._end_line = last->_end_line;
        b._end_column = last->_end_column;
    }
}

int tree_node_init(PyObject* o, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {"symbol", "children"}, 2};
    PyObject* a[2];
    if (!frame::parse(params, args, kwds, a)) return -1;
    if (!frame::check_arg(a[0], types::Symbol.type, "symbol", true, false) ||
        !frame::check_arg(a[1], &PyList_Type, "children", false, true))
        return -1;
    Py_ssize_t n = PyList_GET_SIZE(a[1]);
    Ref children = Ref::steal(PyList_GetSlice(a[1], 0, n));
    if (!children) return -1;
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (!frame::check_instance(PyList_GET_ITEM(children.get(), i), types::AST.type)) return -1;
    }
    fill_tree_node(reinterpret_cast<ParseTreeNodeObject*>(o), a[0], children.release());
    return 0;
}

PyMethodDef tree_node_methods[] = {frame::method<py_children>("children", "The child nodes, a new list"),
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
    .init = tree_node_init,
    .init_doc = "\n        Args:\n"
                "            symbol (Symbol): the head of the production\n"
                "            children (List[AST]): the nodes of its body\n"
                "        ",
    .binding = &ParseTreeNode,
};

}  // namespace

PyObject* new_tree_node(PyObject* symbol, Ref nodes) {
    Py_ssize_t n = PyList_GET_SIZE(nodes.get()), kept = 0;
    for (Py_ssize_t i = 0; i < n; ++i) kept += PyList_GET_ITEM(nodes.get(), i) != Py_None;
    if (kept != n) {
        Ref only = Ref::steal(PyList_New(kept));
        if (!only) return nullptr;
        for (Py_ssize_t i = 0, j = 0; i < n; ++i) {
            PyObject* item = PyList_GET_ITEM(nodes.get(), i);
            if (item != Py_None) PyList_SET_ITEM(only.get(), j++, Py_NewRef(item));
        }
        nodes = std::move(only);
    }
    PyTypeObject* type = ParseTreeNodeClass.pytype();
    PyObject* o = type->tp_alloc(type, 0);
    if (!o) return nullptr;
    auto* node = reinterpret_cast<ParseTreeNodeObject*>(o);
    node->base.vtab = &kParseTreeNodeVTable.base;
    node->base._symbol = frame::none();
    node->_children = frame::none();
    fill_tree_node(node, symbol, nodes.release());
    return o;
}

namespace {

// ---------------------------------------------------------------- Parser

PyObject* py_parse(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

PyObject* parser_parse(ParserObject* self, PyObject* tokens, bool skip) {
    return frame::overridable<py_parse>(reinterpret_cast<PyObject*>(self), skip, FRAME_STR("parse"),
                                        frame::ResultType{}, []() -> PyObject* {
                                            PyErr_SetNone(PyExc_NotImplementedError);
                                            return nullptr;
                                        }, tokens);
}

PyObject* py_parse(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"parse", {"tokens"}, 1};
    PyObject* tokens;
    if (!frame::parse(params, args, nargs, kwnames, &tokens)) return nullptr;
    auto* p = reinterpret_cast<ParserObject*>(self);
    return p->vtab->parse(p, tokens, true);
}

ParserVTable kParserVTable = {parser_parse};

PyMethodDef parser_methods[] = {
    frame::method<py_parse>("parse", "Parses an iterable of tokens and returns the result"), frame::method_end()};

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

BottomUpParserObject* as_parser(PyObject* o) { return reinterpret_cast<BottomUpParserObject*>(o); }

PyObject* bottom_up_parse(ParserObject* base, PyObject* tokens, bool skip) {
    auto* self = reinterpret_cast<BottomUpParserObject*>(base);
    // A table slot is entered from other modules' native code too: the guard stands here.
    return frame::overridable<py_parse>(reinterpret_cast<PyObject*>(self), skip, FRAME_STR("parse"),
                                        frame::ResultType{}, [&] {
                                            return frame::guard([&]() -> PyObject* {
                                                Tables* t = acquire(self);
                                                if (!t) return nullptr;
                                                Hold hold(t);
                                                return drive(*t, tokens);
                                            });
                                        }, tokens);
}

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
    if (PyDict_GetItemRef(table.get(), key.get(), &found) < 0) return nullptr;
    return found ? found : frame::none();
}

PyObject* bottom_up_action(BottomUpParserObject* self, PyObject* state, PyObject* symbol) {
    return table_entry(self->_action_table, state, symbol);
}

PyObject* bottom_up_goto(BottomUpParserObject* self, PyObject* state, PyObject* symbol) {
    return table_entry(self->_goto_table, state, symbol);
}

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

PyObject* bottom_up_get_reductor(BottomUpParserObject* self, PyObject* production) {
    if (!PyDict_Check(self->_reductors)) return frame::none();
    Ref reductors = Ref::borrow(self->_reductors);  // the production's hash may replace the field
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(reductors.get(), production, &found) < 0) return nullptr;
    return found ? found : frame::none();
}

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
    if (Tables* t = tables_of(self)) t->reset_reductors();
}

BottomUpParserVTable kBottomUpParserVTable = {
    {bottom_up_parse}, bottom_up_action, bottom_up_goto, bottom_up_expected, bottom_up_get_reductor,
    bottom_up_add_reductor,
};

int bottom_up_init(PyObject* o, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {"initial_state", "goto_table", "action_table"}, 3};
    PyObject* a[3];
    if (!frame::parse(params, args, kwds, a)) return -1;
    if (!frame::check_arg(a[0], &PyUnicode_Type, "initial_state", false, true) ||
        !frame::check_arg(a[1], &PyDict_Type, "goto_table", false, true) ||
        !frame::check_arg(a[2], &PyDict_Type, "action_table", false, true))
        return -1;
    // Own copies: what parses is what the saved state holds.
    Ref goto_table = Ref::steal(PyDict_Copy(a[1]));
    Ref action_table = goto_table ? Ref::steal(PyDict_Copy(a[2])) : Ref();
    Ref reductors = Ref::steal(PyDict_New());
    if (!action_table || !reductors) return -1;
    Tables* t = compile(a[0], goto_table.get(), action_table.get());
    if (!t) return -1;
    auto* self = as_parser(o);
    frame::assign(self->_initial_state, a[0]);
    frame::assign_steal(self->_goto_table, goto_table.release());
    frame::assign_steal(self->_action_table, action_table.release());
    frame::assign_steal(self->_reductors, reductors.release());
    install(self, t);
    return 0;
}

// Host-visible forms of the table entries 1 to 5.
BottomUpParserVTable* table_of(PyObject* self) { return frame::vtable_of<BottomUpParserVTable>(self); }

PyObject* py_action(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"action", {"state", "symbol"}, 2};
    PyObject* a[2];
    if (!frame::parse(params, args, nargs, kwnames, a)) return nullptr;
    return table_of(self)->_action(as_parser(self), a[0], a[1]);
}

PyObject* py_goto(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"goto", {"state", "symbol"}, 2};
    PyObject* a[2];
    if (!frame::parse(params, args, nargs, kwnames, a)) return nullptr;
    return table_of(self)->_goto(as_parser(self), a[0], a[1]);
}

PyObject* py_expected(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"expected", {"state"}, 1};
    PyObject* state;
    if (!frame::parse(params, args, nargs, kwnames, &state)) return nullptr;
    return table_of(self)->_expected(as_parser(self), state);
}

PyObject* py_get_reductor(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"get_reductor", {"production"}, 1};
    PyObject* production;
    if (!frame::parse(params, args, nargs, kwnames, &production)) return nullptr;
    return table_of(self)->_get_reductor(as_parser(self), production);
}

PyObject* py_add_reductor(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"add_reductor", {"production", "reductor"}, 2};
    PyObject* a[2];
    if (!frame::parse(params, args, nargs, kwnames, a)) return nullptr;
    table_of(self)->_add_reductor(as_parser(self), a[0], a[1]);
    return PyErr_Occurred() ? nullptr : frame::none();
}

PyMethodDef bottom_up_methods[] = {
    frame::method<py_action>("action", "The ACTION entry (kind, target) of a state on a symbol, or None"),
    frame::method<py_goto>("goto", "The GOTO target of a state on a symbol, or None"),
    frame::method<py_expected>("expected", "The terminals a state accepts, sorted by text"),
    frame::method<py_get_reductor>("get_reductor", "The reductor registered for a production, or None"),
    frame::method<py_add_reductor>("add_reductor", "Registers the reductor called on every reduce by a production"),
    frame::method_end()};

frame::Class BottomUpParserClass{
    .name = "BottomUpParser",
    .doc = "Table-driven bottom-up parser",
    .size = sizeof(BottomUpParserObject),
    .fields = kBottomUpParserFields,
    .base = &ParserClass,
    .vtable = &kBottomUpParserVTable,
    .methods = bottom_up_methods,
    .init = bottom_up_init,
    .init_doc = "\n        Args:\n"
                "            initial_state (str): name of the start state\n"
                "            goto_table (Dict[Tuple[str,Symbol],str]): the state reached from a state by a symbol\n"
                "            action_table (Dict[Tuple[str,Symbol],Tuple[str,str | Production | None]]):\n"
                "                SHIFT to a state, REDUCE by a production or ACCEPT, per state and symbol\n"
                "        Raises:\n"
                "            TypeError, ValueError: for tables of the wrong shape\n"
                "        ",
    .traverse_native = traverse_native,
    .clear_native = clear_native,
    .binding = &BottomUpParser,
};

// ---------------------------------------------------------------- module

bool top_level(frame::Module& m) {
    if (!m.import_from("orvalt.parser.bottom_up_parser_actions", {"BottomUpParserAction"})) return false;
    Ref actions = Ref::steal(m.global(FRAME_STR("BottomUpParserAction")));
    if (!actions) return false;
    Ref empty = Ref::steal(PyUnicode_FromString(""));
    if (!empty) return false;
    PyObject** texts[] = {&g_shift_text, &g_reduce_text, &g_accept_text};
    const char* names[] = {"SHIFT", "REDUCE", "ACCEPT"};
    for (int i = 0; i < 3; ++i) {
        Ref member = Ref::steal(PyObject_GetAttrString(actions.get(), names[i]));
        Ref text = member ? Ref::steal(PyObject_Format(member.get(), empty.get())) : Ref();
        if (!text) return false;
        frame::assign_steal(*texts[i], text.release());
    }
    return true;
}

frame::Module kModule{
    .name = "orvalt.parser.parser",
    .classes = {frame::class_step<ParsingExceptionClass>, frame::class_step<ParseTreeNodeClass>,
                frame::class_step<ParserClass>, frame::class_step<BottomUpParserClass>},
    .imported_classes = {ORVALT_TYPES_CLASSES},
    .top_level = top_level,
};

}  // namespace

PyTypeObject* parsing_exception_type() { return ParsingExceptionClass.pytype(); }

}  // namespace orvalt::parser

FRAME_MODULE(parser, orvalt::parser::kModule)
