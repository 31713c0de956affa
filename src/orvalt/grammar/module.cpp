// orvalt.grammar.grammar: the module as the host loads it (its exception, its classes in
// load order, the C-level functions it publishes) and its top-level names. The classes are
// written in productions.cpp and grammar.cpp, FIRST and FOLLOW in first_follow.cpp, the
// transformations in transformations.cpp; grammar_internal.hpp is what they share.
#include "orvalt/grammar/grammar_internal.hpp"

namespace orvalt::grammar {
namespace {

// ---------------------------------------------------------------- SymbolNotPresentInGrammarException

using ExceptionObject = SymbolNotPresentInGrammarExceptionObject;

const Field kExceptionFields[] = {
    {"_msg", Kind::Str, offsetof(ExceptionObject, _msg)},
};

// The arguments after the symbol go to the host's Exception initializer.
constexpr frame::Signature kExceptionInit{"__init__", {{"symbol"}, {"args", {}, nullptr, frame::Pass::Rest}}};

// The symbol comes either as the first positional argument or as the keyword `symbol`. Any other
// keyword is rejected, a symbol given both ways raises a multiple-values error, and no symbol at
// all raises an argument-count error.
int exception_init(PyObject* o, PyObject* args, PyObject* kwds) {
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    PyObject* symbol = n ? PyTuple_GET_ITEM(args, 0) : nullptr;
    if (kwds) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwds, &pos, &key, &value)) {
            if (!PyUnicode_Check(key) || !PyUnicode_EqualToUTF8(key, "symbol")) {
                frame::raise_unexpected_keyword("__init__", key);
                return -1;
            }
            if (symbol) {
                frame::raise_multiple_values("__init__", key);
                return -1;
            }
            symbol = value;
        }
    }
    if (!symbol) {
        frame::raise_arg_count("__init__", false, 1, 1, 0);
        return -1;
    }
    if (!frame::check_arg(symbol, types::Symbol.type, "symbol", true, false)) return -1;
    // Holds the symbol across the base initializer, which can run host code, so it is still alive
    // when the message is formatted.
    Ref keep = Ref::borrow(symbol);
    // super().__init__(*args[1:])
    PyObject* const* rest = &PyTuple_GET_ITEM(args, 0) + (n ? 1 : 0);
    if (!frame::init_super(exception_type(), o, rest, size_t(n ? n - 1 : 0))) return -1;
    // %S formats the symbol with the host's str(), so a Symbol subclass's own __str__ shows up in
    // the message.
    Ref msg = Ref::steal(PyUnicode_FromFormat("Symbol %S not present in grammar", symbol));
    if (!msg) return -1;
    frame::assign(reinterpret_cast<ExceptionObject*>(o)->_msg, msg.get());
    return 0;
}

}  // namespace

// Derives from the host's Exception, and `binding` fills the SymbolNotPresentInGrammarException
// import declared in grammar.hpp.
frame::Class ExceptionClass{
    .name = "SymbolNotPresentInGrammarException",
    .size = sizeof(ExceptionObject),
    .fields = kExceptionFields,
    .foreign_base = &PyExc_Exception,
    .init = {exception_init, &kExceptionInit},
    .binding = &SymbolNotPresentInGrammarException,
};

namespace {

bool top_level(frame::Module& m) {
    // The chain stops at the first failing step, so the static methods of Grammar are added only
    // after typing, sha256 and inspect are bound.
    return m.import_from("typing", {"List", "Tuple", "Set", "Callable"}) && m.import_from("hashlib", {"sha256"}) &&
           m.set("inspect", PyImport_ImportModule("inspect")) && add_static_methods(m);
}

// Classes are created in the listed order, so the exception and Production exist before the sets
// and grammars.
frame::Module kModule{
    .name = "orvalt.grammar.grammar",
    .exports = {frame::export_function<_is_left_regular>("_is_left_regular"),
                frame::export_function<_is_right_regular>("_is_right_regular"),
                frame::export_function<_augment_grammar>("_augment_grammar"),
                frame::export_function<_reverse_grammar>("_reverse_grammar")},
    .classes = {frame::class_step<ExceptionClass>, frame::class_step<ProductionClass>, frame::class_step<PSetClass>,
                frame::class_step<APSetClass>, frame::class_step<GrammarClass>, frame::class_step<AGrammarClass>},
    .imported_classes = {ORVALT_TYPES_CLASSES},
    .builtins = {"staticmethod", "super"},
    .top_level = top_level,
};

}  // namespace

frame::Module& module() { return kModule; }

}  // namespace orvalt::grammar

FRAME_MODULE(grammar, orvalt::grammar::kModule)
