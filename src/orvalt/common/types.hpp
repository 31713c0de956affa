// orvalt.common.types as other modules see it: instance layouts, method tables and the
// class bindings every importer makes, in this order.
#pragma once
#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "frame/capi.hpp"
#include "frame/checks.hpp"
#include "frame/ref.hpp"
#include "frame/texthash.hpp"

namespace orvalt::types {

struct SymbolObject {
    PyObject_HEAD
    int32_t _hash;
    PyObject* _symbol;  // str or None
    bool _is_terminal;
    bool _is_epsilon;
};

// A stretch of source text: the four numbers every positioned class stores.
struct Span {
    int32_t start_line, start_column, end_line, end_column;
};
// Where a node or an error starts must not be negative.
inline bool check_start(int32_t line, int32_t column) {
    if (line >= 0 && column >= 0) return true;
    PyErr_SetString(PyExc_ValueError, "start_line and start_column must be non-negative values");
    return false;
}

struct ASTObject;
struct ASTVTable {
    PyObject* (*children)(ASTObject* self, bool skip_dispatch);
};
struct ASTObject {
    PyObject_HEAD
    ASTVTable* vtab;
    PyObject* _symbol;  // Symbol or None
    int32_t _start_line;
    int32_t _start_column;
    int32_t _end_line;
    int32_t _end_column;
    bool _is_error;
};

struct ErrorObject {
    PyObject_HEAD
    PyObject* _type;
    int32_t _start_line;
    int32_t _start_column;
    int32_t _end_line;
    int32_t _end_column;
    PyObject* _msg;  // str or None
    int32_t _hash;
};
using LexicalErrorObject = ErrorObject;
using SyntaxErrorObject = ErrorObject;
using SemanticErrorObject = ErrorObject;
struct RuntimeErrorObject {
    ErrorObject base;
    PyObject* _stack_trace;  // list or None
};

struct ErrorASTObject {
    ASTObject base;
    PyObject* _errors;  // set or None
};

struct ASTListViewObject;
struct ASTListViewVTable {
    PyObject* (*_get)(ASTListViewObject* self, int32_t index);
    int32_t (*_len)(ASTListViewObject* self);
};
struct ASTListViewObject {
    PyObject_HEAD
    ASTListViewVTable* vtab;
    PyObject* _data;  // list or None
    int32_t _start;
    int32_t _end;
};

struct TokenVTable {
    ASTVTable base;
};
struct TokenObject {
    ASTObject base;
    PyObject* _text;  // str or None
    PyObject* _type;
};

// Bindings made by importers (and filled by the module itself, so the helpers below work
// inside it too).
inline constexpr const char* kModuleName = "orvalt.common.types";
// Hashes texts as this module does, through its own `sha256` name; bound with Symbol.
inline frame::TextHash Hash;
inline frame::ClassImport Symbol{
    .module = kModuleName, .name = "Symbol", .size = sizeof(SymbolObject), .text_hash = &Hash};
// AST's saved fields, for the classes of other modules that derive from it.
inline const frame::Field kASTFields[] = {
    {"_symbol", frame::Kind::Class, offsetof(ASTObject, _symbol), &Symbol.type},
    {"_start_line", frame::Kind::Int, offsetof(ASTObject, _start_line)},
    {"_start_column", frame::Kind::Int, offsetof(ASTObject, _start_column)},
    {"_end_line", frame::Kind::Int, offsetof(ASTObject, _end_line)},
    {"_end_column", frame::Kind::Int, offsetof(ASTObject, _end_column)},
    {"_is_error", frame::Kind::Bool, offsetof(ASTObject, _is_error)},
};
inline frame::ClassImport AST{kModuleName, "AST", sizeof(ASTObject), true, kASTFields};
inline frame::ClassImport Error{kModuleName, "Error", sizeof(ErrorObject)};
inline frame::ClassImport LexicalError{kModuleName, "LexicalError", sizeof(LexicalErrorObject)};
inline frame::ClassImport SyntaxError{kModuleName, "SyntaxError", sizeof(SyntaxErrorObject)};
inline frame::ClassImport SemanticError{kModuleName, "SemanticError", sizeof(SemanticErrorObject)};
inline frame::ClassImport RuntimeError{kModuleName, "RuntimeError", sizeof(RuntimeErrorObject)};
inline frame::ClassImport ErrorAST{kModuleName, "ErrorAST", sizeof(ErrorASTObject), true};
inline frame::ClassImport ASTListView{kModuleName, "ASTListView", sizeof(ASTListViewObject), true};
inline frame::ClassImport Token{kModuleName, "Token", sizeof(TokenObject), true};

#define ORVALT_TYPES_CLASSES                                                                          \
    &orvalt::types::Symbol, &orvalt::types::AST, &orvalt::types::Error, &orvalt::types::LexicalError, \
        &orvalt::types::SyntaxError, &orvalt::types::SemanticError, &orvalt::types::RuntimeError,     \
        &orvalt::types::ErrorAST, &orvalt::types::ASTListView, &orvalt::types::Token

// Token(text, type_, symbol, line, column) made directly, for arguments that have passed the
// constructor's checks: `text` a non-empty str, `type_` a member of a TokenType enumeration,
// `symbol` a Symbol or None. The positions are checked here. A new reference, or null with
// an exception set.
inline PyObject* new_token(PyObject* text, PyObject* type_, PyObject* symbol, int32_t line, int32_t column) {
    if (!check_start(line, column)) return nullptr;
    int64_t end = int64_t(column) + PyUnicode_GET_LENGTH(text);
    if (end > INT32_MAX) {
        frame::raise_int_too_large();
        return nullptr;
    }
    // Every field is set below: allocated unzeroed, and tracked once filled (the class is
    // collected: `_type` may be any object).
    auto* t = PyObject_GC_New(TokenObject, Token.type);
    if (!t) return nullptr;
    PyObject* made = reinterpret_cast<PyObject*>(t);
    t->base.vtab = Token.table<ASTVTable>();
    t->base._symbol = Py_NewRef(symbol);
    t->base._start_line = line;
    t->base._start_column = column;
    t->base._end_line = line;
    t->base._end_column = int32_t(end);
    t->base._is_error = false;
    t->_text = Py_NewRef(text);
    t->_type = Py_NewRef(type_);
    PyObject_GC_Track(made);
    return made;
}

// An ASTListView over the whole of `list` (a list), as a parser hands a production's body to
// its reductor. A new reference, or null with an exception set.
inline PyObject* new_list_view(PyObject* list) {
    PyTypeObject* type = ASTListView.type;
    PyObject* o = type->tp_alloc(type, 0);
    if (!o) return nullptr;
    auto* view = reinterpret_cast<ASTListViewObject*>(o);
    view->vtab = ASTListView.table<ASTListViewVTable>();
    view->_data = Py_NewRef(list);
    view->_start = 0;
    view->_end = int32_t(PyList_GET_SIZE(list));
    return o;
}

inline bool is_symbol(PyObject* o) { return PyObject_TypeCheck(o, Symbol.type); }
inline frame::Borrowed<SymbolObject> as_symbol(PyObject* o) { return frame::view<SymbolObject>(o); }
// A value used as a Symbol: its view, or empty with "Cannot convert" when it is none.
inline frame::Borrowed<SymbolObject> symbol_of(PyObject* o) { return frame::as_instance<SymbolObject>(o, Symbol.type); }

}  // namespace orvalt::types
