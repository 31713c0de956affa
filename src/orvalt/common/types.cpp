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

// ---------------------------------------------------------------- module

bool top_level(frame::Module& m) {
    if (!m.import_from("hashlib", {"sha256"}) || !m.import_from("orvalt.common.enums", {"TokenType", "ErrorType"}))
        return false;
    return true;
}

frame::Module kModule{
    .name = "orvalt.common.types",
    .classes = {frame::class_step<SymbolClass>},
    .top_level = top_level,
};

frame::Module& module() { return kModule; }

}  // namespace
}  // namespace orvalt::types

FRAME_MODULE(types, orvalt::types::kModule)
