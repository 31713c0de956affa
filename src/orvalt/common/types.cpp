// orvalt.common.types: the value types every other module shares.
#include "orvalt/common/types.hpp"

#include <string>

#include "frame/frame.hpp"

namespace orvalt::types {
namespace {

using frame::Field;
using frame::Kind;
using frame::Ref;

frame::Module& module();

// ---------------------------------------------------------------- Symbol

const Field kSymbolFields[] = {
    {"_hash", Kind::Int, offsetof(SymbolObject, _hash)},
    {"_symbol", Kind::Str, offsetof(SymbolObject, _symbol)},
    {"_is_terminal", Kind::Bool, offsetof(SymbolObject, _is_terminal)},
    {"_is_epsilon", Kind::Bool, offsetof(SymbolObject, _is_epsilon)},
};

int symbol_init(PyObject* o, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {"symbol", "is_terminal", "is_epsilon"}, 1};
    PyObject* a[3];
    if (!frame::parse(params, args, kwds, a)) return -1;
    bool is_terminal = false, is_epsilon = false;
    if (!frame::check_arg(a[0], &PyUnicode_Type, "symbol", true, true)) return -1;
    if ((a[1] && !frame::truth(a[1], is_terminal)) || (a[2] && !frame::truth(a[2], is_epsilon))) return -1;

    std::string text;
    if (a[0] == Py_None) text = "None";
    else {
        Py_ssize_t n;
        const char* s = PyUnicode_AsUTF8AndSize(a[0], &n);
        if (!s) return -1;
        text.assign(s, size_t(n));
    }
    text += is_terminal ? "-True" : "-False";
    text += is_epsilon ? "-True" : "-False";
    int32_t hash;
    if (!module().text_hash.of_utf8(text, hash)) return -1;

    auto* self = as_symbol(o);
    self->_hash = hash;
    frame::assign(self->_symbol, a[0]);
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
    if (a == b) return 1;
    if (a == Py_None || b == Py_None) return 0;
    return PyObject_RichCompareBool(a, b, Py_EQ);
}

PyObject* symbol_richcompare(PyObject* a, PyObject* b, int op) {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    bool equal = false;
    if (is_symbol(b)) {
        auto *x = as_symbol(a), *y = as_symbol(b);
        int t = texts_equal(x->_symbol, y->_symbol);
        if (t < 0) return nullptr;
        equal = t && x->_is_terminal == y->_is_terminal && x->_is_epsilon == y->_is_epsilon;
    }
    return frame::boolean(equal == (op == Py_EQ));
}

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
    .init = symbol_init,
    .init_doc = "\n        Args:\n"
                "            symbol (str): the symbol\n"
                "            is_terminal (bool): says if this symbol is a terminal symbol\n"
                "            is_epsilon (bool): says if this symbol is the epsilon symbol.\n"
                "                A symbol only can be epsilon if is a terminal symbol\n"
                "        Raises:\n"
                "            ValueError('A symbol only can be epsilon if its a terminal symbol')\n"
                "        ",
    .richcompare = symbol_richcompare,
    .hash = symbol_hash,
    .str = symbol_str,
    .repr = symbol_str,
    .binding = &Symbol,
};

// ---------------------------------------------------------------- syntax-tree nodes, errors, views
// (layouts and saved state; their initializers and methods come next)

const Field kASTFields[] = {
    {"_symbol", Kind::Class, offsetof(ASTObject, _symbol), &Symbol.type},
    {"_start_line", Kind::Int, offsetof(ASTObject, _start_line)},
    {"_start_column", Kind::Int, offsetof(ASTObject, _start_column)},
    {"_end_line", Kind::Int, offsetof(ASTObject, _end_line)},
    {"_end_column", Kind::Int, offsetof(ASTObject, _end_column)},
    {"_is_error", Kind::Bool, offsetof(ASTObject, _is_error)},
};

const Field kErrorASTFields[] = {
    {"_symbol", Kind::Class, offsetof(ErrorASTObject, base._symbol), &Symbol.type},
    {"_start_line", Kind::Int, offsetof(ErrorASTObject, base._start_line)},
    {"_start_column", Kind::Int, offsetof(ErrorASTObject, base._start_column)},
    {"_end_line", Kind::Int, offsetof(ErrorASTObject, base._end_line)},
    {"_end_column", Kind::Int, offsetof(ErrorASTObject, base._end_column)},
    {"_is_error", Kind::Bool, offsetof(ErrorASTObject, base._is_error)},
    {"_errors", Kind::Set, offsetof(ErrorASTObject, _errors)},
};

const Field kTokenFields[] = {
    {"_symbol", Kind::Class, offsetof(TokenObject, base._symbol), &Symbol.type},
    {"_start_line", Kind::Int, offsetof(TokenObject, base._start_line)},
    {"_start_column", Kind::Int, offsetof(TokenObject, base._start_column)},
    {"_end_line", Kind::Int, offsetof(TokenObject, base._end_line)},
    {"_end_column", Kind::Int, offsetof(TokenObject, base._end_column)},
    {"_is_error", Kind::Bool, offsetof(TokenObject, base._is_error)},
    {"_text", Kind::Str, offsetof(TokenObject, _text)},
    {"_type", Kind::Any, offsetof(TokenObject, _type)},
};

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
    {"_type", Kind::Any, offsetof(RuntimeErrorObject, base._type)},
    {"_start_line", Kind::Int, offsetof(RuntimeErrorObject, base._start_line)},
    {"_start_column", Kind::Int, offsetof(RuntimeErrorObject, base._start_column)},
    {"_end_line", Kind::Int, offsetof(RuntimeErrorObject, base._end_line)},
    {"_end_column", Kind::Int, offsetof(RuntimeErrorObject, base._end_column)},
    {"_msg", Kind::Str, offsetof(RuntimeErrorObject, base._msg)},
    {"_hash", Kind::Int, offsetof(RuntimeErrorObject, base._hash)},
    {"_stack_trace", Kind::List, offsetof(RuntimeErrorObject, _stack_trace)},
};

const Field kASTListViewFields[] = {
    {"_data", Kind::List, offsetof(ASTListViewObject, _data)},
    {"_start", Kind::Int, offsetof(ASTListViewObject, _start)},
    {"_end", Kind::Int, offsetof(ASTListViewObject, _end)},
};

PyObject* ast_children(ASTObject*, bool) {
    PyErr_SetNone(PyExc_NotImplementedError);
    return nullptr;
}
PyObject* token_children(ASTObject*, bool) { return PyList_New(0); }
PyObject* view_get(ASTListViewObject*, int32_t) {
    PyErr_SetNone(PyExc_NotImplementedError);
    return nullptr;
}
int32_t view_len(ASTListViewObject* self) { return self->_end - self->_start; }

ASTVTable kASTVTable = {ast_children};
TokenVTable kTokenVTable = {{token_children}};
ASTListViewVTable kASTListViewVTable = {view_get, view_len};

frame::Class ASTClass{.name = "AST", .doc = "Abstract Syntax Tree class", .size = sizeof(ASTObject),
                      .fields = kASTFields, .vtable = &kASTVTable, .binding = &AST};
frame::Class ErrorClass{.name = "Error", .size = sizeof(ErrorObject), .fields = kErrorFields, .binding = &Error};
frame::Class LexicalErrorClass{.name = "LexicalError", .size = sizeof(ErrorObject), .fields = kErrorFields,
                               .base = &ErrorClass, .binding = &LexicalError};
frame::Class SyntaxErrorClass{.name = "SyntaxError", .size = sizeof(ErrorObject), .fields = kErrorFields,
                              .base = &ErrorClass, .binding = &SyntaxError};
frame::Class SemanticErrorClass{.name = "SemanticError", .size = sizeof(ErrorObject), .fields = kErrorFields,
                                .base = &ErrorClass, .binding = &SemanticError};
frame::Class RuntimeErrorClass{.name = "RuntimeError", .size = sizeof(RuntimeErrorObject),
                               .fields = kRuntimeErrorFields, .base = &ErrorClass, .binding = &RuntimeError};
frame::Class ErrorASTClass{.name = "ErrorAST", .doc = "Error Syntax Tree Class", .size = sizeof(ErrorASTObject),
                           .fields = kErrorASTFields, .base = &ASTClass, .vtable = &kASTVTable,
                           .binding = &ErrorAST};
frame::Class ASTListViewClass{.name = "ASTListView", .size = sizeof(ASTListViewObject),
                              .fields = kASTListViewFields, .vtable = &kASTListViewVTable,
                              .binding = &ASTListView};
frame::Class TokenClass{.name = "Token", .size = sizeof(TokenObject), .fields = kTokenFields, .base = &ASTClass,
                        .vtable = &kTokenVTable, .binding = &Token};

// ---------------------------------------------------------------- module

bool top_level(frame::Module& m) {
    if (!m.import_from("hashlib", {"sha256"}) || !m.import_from("orvalt.common.enums", {"TokenType", "ErrorType"}))
        return false;
    return true;
}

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
