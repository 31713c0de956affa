// orvalt.parser.parser as other modules see it: instance layouts, method tables and the
// class bindings every importer makes, in this order.
#pragma once
#include <Python.h>

#include <cstddef>

#include "frame/capi.hpp"
#include "orvalt/common/types.hpp"

namespace orvalt::parser {

// Raised for a token that the tables do not expect. Constructor arguments (also its `args`):
// (token, position, expected).
struct ParsingExceptionObject {
    PyBaseExceptionObject base;
    PyObject* _token;     // the unexpected Token, or None at the end of input
    PyObject* _position;  // (line, column) or None
    PyObject* _expected;  // tuple of the Symbols the parser could take there, sorted by text
};

// The node a reduce builds when its production has no reductor: the head and the body's nodes.
struct ParseTreeNodeVTable {
    types::ASTVTable base;  // 0 children
};
struct ParseTreeNodeObject {
    types::ASTObject base;
    PyObject* _children;  // list of AST nodes, or None
};

struct ParserObject;
struct ParserVTable {
    // 0: parses an iterable of Tokens and returns the result. Overridable: a call with
    // skip_dispatch false honours an override written in the host language.
    PyObject* (*parse)(ParserObject* self, PyObject* tokens, bool skip_dispatch);
};
struct ParserObject {
    PyObject_HEAD
    ParserVTable* vtab;
};

// Object results are new references (null with an exception set); `_add_reductor` reports
// failure by leaving an exception set, so callers test PyErr_Occurred() after it.
struct BottomUpParserObject;
struct BottomUpParserVTable {
    ParserVTable base;  // 0 parse
    // 1: the ACTION entry (kind text, target) at (state name, Symbol), or None.
    PyObject* (*_action)(BottomUpParserObject* self, PyObject* state, PyObject* symbol);
    // 2: the GOTO target state name at (state name, Symbol), or None.
    PyObject* (*_goto)(BottomUpParserObject* self, PyObject* state, PyObject* symbol);
    // 3: a new list of the terminals a state accepts, sorted by text; KeyError for an unknown state.
    PyObject* (*_expected)(BottomUpParserObject* self, PyObject* state);
    // 4: the reductor registered for a production equal to `production`, or None.
    PyObject* (*_get_reductor)(BottomUpParserObject* self, PyObject* production);
    // 5: registers `reductor` for every reduce by a production equal to `production`.
    void (*_add_reductor)(BottomUpParserObject* self, PyObject* production, PyObject* reductor);
};
static_assert(offsetof(BottomUpParserVTable, _add_reductor) == 5 * sizeof(void*));

struct BottomUpParserObject {
    ParserObject base;
    PyObject* _initial_state;  // str or None
    PyObject* _goto_table;     // dict or None: (state name, Symbol) -> state name
    PyObject* _action_table;   // dict or None: (state name, Symbol) -> (kind text, target)
    PyObject* _reductors;      // dict or None: production -> reductor
    void* _compiled;           // private: the tables in native form, made on demand
};

inline constexpr const char* kModuleName = "orvalt.parser.parser";
inline frame::ClassImport ParsingException{kModuleName, "ParsingException", sizeof(ParsingExceptionObject)};
// A node is an AST: native callers reach `children` through the AST table in the instance.
inline frame::ClassImport ParseTreeNode{kModuleName, "ParseTreeNode", sizeof(ParseTreeNodeObject)};
inline frame::ClassImport Parser{kModuleName, "Parser", sizeof(ParserObject), true};
inline frame::ClassImport BottomUpParser{kModuleName, "BottomUpParser", sizeof(BottomUpParserObject), true};

#define ORVALT_PARSER_CLASSES                                                             \
    &orvalt::parser::ParsingException, &orvalt::parser::ParseTreeNode, &orvalt::parser::Parser, \
        &orvalt::parser::BottomUpParser

}  // namespace orvalt::parser
