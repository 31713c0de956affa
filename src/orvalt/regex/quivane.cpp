// orvalt.regex.quivane: the regular-expression language of the package. This file holds the
// module's load and its vocabulary: the terminals and non-terminals, the tables from token
// text to terminal, the symbol function of the regex lexer and the character sets.
#include "orvalt/regex/quivane_internal.hpp"

#include <string>
#include <unordered_map>

namespace orvalt::quivane {

using frame::Ref;

// The universe of the language's characters and its punctuation: made at module load and
// published to the modules that build character sets.
PyObject* PRINTABLE = Py_None;
PyObject* PUNCTUATION = Py_None;

Ref global(const char* name) {
    // The names are the module's own static texts: each is interned at its first use and
    // kept; a failed one is tried again at the next.
    static std::unordered_map<const char*, PyObject*> keys;
    auto [at, fresh] = keys.try_emplace(name, nullptr);
    if (fresh && !(at->second = PyUnicode_InternFromString(name))) {
        keys.erase(at);
        return {};
    }
    return Ref::steal(module().global(at->second));
}

namespace {

// ---------------------------------------------------------------- character sets

bool add_char(PyObject* set, Py_UCS4 c) {
    Ref ch = Ref::steal(PyUnicode_FromOrdinal(int(c)));
    return ch && PySet_Add(set, ch.get()) == 0;
}

}  // namespace

// The letters of Latin-1 Supplement and Latin Extended-A, by the host's alphabetic test.
PyObject* get_latin_letters() {
    Ref letters = Ref::steal(PySet_New(nullptr));
    if (!letters) return nullptr;
    for (Py_UCS4 c = 0xC0; c <= 0x17F; ++c)
        if (Py_UNICODE_ISALPHA(c) && !add_char(letters.get(), c)) return nullptr;
    return letters.release();
}

// Punctuation and symbols of General Punctuation, then of the upper half of Latin-1 (its
// no-break space left out), by the category that the module's `unicodedata` gives.
PyObject* get_latin_punctuation() {
    Ref marks = Ref::steal(PySet_New(nullptr));
    if (!marks) return nullptr;
    Ref unicodedata = global("unicodedata");
    if (!unicodedata) return nullptr;
    Ref category = Ref::steal(PyObject_GetAttrString(unicodedata.get(), "category"));
    if (!category) return nullptr;
    auto scan = [&](Py_UCS4 first, Py_UCS4 last) {
        for (Py_UCS4 c = first; c <= last; ++c) {
            Ref ch = Ref::steal(PyUnicode_FromOrdinal(int(c)));
            if (!ch) return false;
            Ref kind = Ref::steal(PyObject_CallOneArg(category.get(), ch.get()));
            if (!kind) return false;
            if (!PyUnicode_Check(kind.get())) {
                frame::raise_expected("str", kind.get());
                return false;
            }
            Py_UCS4 head = PyUnicode_GET_LENGTH(kind.get()) ? PyUnicode_READ_CHAR(kind.get(), 0) : 0;
            if ((head == 'P' || head == 'S') && PySet_Add(marks.get(), ch.get()) < 0) return false;
        }
        return true;
    };
    if (!scan(0x2000, 0x206F) || !scan(0xA1, 0xFF)) return nullptr;
    return marks.release();
}

namespace {

// ---------------------------------------------------------------- symbols

// Terminals in order of creation: module name and text.
const char* const kTerminals[][2] = {
    {"re_constant", "re_constant"}, {"re_lp", "("},
    {"re_rp", ")"},                 {"re_lb", "{"},
    {"re_rb", "}"},                 {"re_lc", "["},
    {"re_rc", "]"},                 {"re_kleene_star", "*"},
    {"re_positive_closure", "+"},   {"re_or", "|"},
    {"re_optional", "?"},           {"re_char", "char"},
    {"re_accent", "^"},             {"re_minus", "-"},
    {"re_escape_char", "escape_char"}, {"re_com", ","},
};

const char* const kNonTerminals[] = {"REGEX",    "RE",         "ATOM",
                                     "CHAR",     "RE_GROUP",   "REPEAT",
                                     "CHAR_SET", "CHAR_SET_SEQUENCE", "CHAR_SET_SEQUENCE_ATOM",
                                     "CHAR_RANGE", "STRING"};

// Texts of the two tables, with the terminals they lead to.
const char* const kSymbolsByText[][2] = {{"(", "re_lp"}, {")", "re_rp"}, {"{", "re_lb"},   {"}", "re_rb"},
                                         {"[", "re_lc"}, {"]", "re_rc"}, {"-", "re_minus"}, {",", "re_com"}};
const char* const kOperatorsByText[][2] = {
    {"*", "re_kleene_star"}, {"+", "re_positive_closure"}, {"|", "re_or"}, {"?", "re_optional"}, {"^", "re_accent"}};

bool make_symbol(frame::Module& m, const char* name, const char* text, bool terminal) {
    return m.set(name, PyObject_CallFunction(reinterpret_cast<PyObject*>(types::Symbol.type), "sO", text,
                                             terminal ? Py_True : Py_False));
}

template <size_t N>
bool make_table(frame::Module& m, const char* name, const char* const (&rows)[N][2]) {
    Ref table = Ref::steal(PyDict_New());
    if (!table) return false;
    for (auto& [text, terminal] : rows) {
        Ref symbol = global(terminal);
        if (!symbol || PyDict_SetItemString(table.get(), text, symbol.get()) < 0) return false;
    }
    return m.set(name, table.release());
}

// ---------------------------------------------------------------- symbol function

// The terminal of a token: its kind decides, and for symbols and operators its text.
constexpr frame::Signature kSymbolFunction{
    "get_symbol_function", {{"t"}, {"tx", frame::typed(&PyUnicode_Type)}},
    "The terminal of a token of the regex lexer, by its kind and text."};

PyObject* get_symbol_function(PyObject* t, PyObject* tx) {
    // Kind, then the terminal it gives, or the table its text is looked up in.
    static const char* const kinds[][3] = {{"CHAR", "re_char", nullptr},
                                           {"SYMBOL", nullptr, "symbols_by_text"},
                                           {"CONSTANT_RE", "re_constant", nullptr},
                                           {"OPERATOR", nullptr, "operatos_by_text"},
                                           {"ESCAPE_CHAR", "re_escape_char", nullptr}};
    for (auto& [kind, terminal, table] : kinds) {
        Ref enumeration = global("ReTokenType");
        if (!enumeration) return nullptr;
        Ref member = Ref::steal(PyObject_GetAttrString(enumeration.get(), kind));
        if (!member) return nullptr;
        int equal = PyObject_RichCompareBool(t, member.get(), Py_EQ);
        if (equal < 0) return nullptr;
        if (!equal) continue;
        if (terminal) return global(terminal).release();
        Ref by_text = global(table);
        return by_text ? PyObject_GetItem(by_text.get(), tx) : nullptr;
    }
    PyErr_SetNone(PyExc_NotImplementedError);
    return nullptr;
}

// Its annotations are read by Lumbrel's check of a symbol function.
const frame::FunctionDef kSymbolFunctionDef{kSymbolFunction.name,
                                            frame::function_call<kSymbolFunction, get_symbol_function>,
                                            nullptr,
                                            {{"t", "ReTokenType"}, {"tx", "str"}, {"return", "Symbol"}},
                                            {},
                                            &kSymbolFunction};

// ---------------------------------------------------------------- load

bool import_module(frame::Module& m, const char* name) { return m.set(name, PyImport_ImportModule(name)); }

bool top_level(frame::Module& m) {
    if (!import_module(m, "unicodedata") || !m.import_from("typing", {"List", "Set"}) ||
        !m.import_from("string", {"ascii_letters", "digits", "printable", "whitespace"}) ||
        !m.import_from("orvalt.common.types", {"Symbol"}) || !m.import_from("orvalt.regex.enums", {"ReTokenType"}))
        return false;
    for (auto& [name, text] : kTerminals)
        if (!make_symbol(m, name, text, true)) return false;
    if (!make_table(m, "symbols_by_text", kSymbolsByText) || !make_table(m, "operatos_by_text", kOperatorsByText))
        return false;
    if (!m.set("get_symbol_function", frame::make_function(kSymbolFunctionDef, m.name, nullptr))) return false;

    Ref punctuation = Ref::steal(get_latin_punctuation());
    Ref letters = Ref::steal(get_latin_letters());
    Ref printable = global("printable");
    if (!punctuation || !letters || !printable) return false;
    Ref with_ascii = Ref::steal(PyObject_CallMethodOneArg(letters.get(), FRAME_STR("union"), printable.get()));
    if (!with_ascii) return false;
    Ref universe = Ref::steal(PyObject_CallMethodOneArg(with_ascii.get(), FRAME_STR("union"), punctuation.get()));
    if (!universe) return false;
    PUNCTUATION = punctuation.release();
    PRINTABLE = universe.release();

    for (const char* name : kNonTerminals)
        if (!make_symbol(m, name, name, false)) return false;
    return add_reductors(m);
}

frame::Module kModule{
    .name = kModuleName,
    .exports = {frame::export_variable<&PRINTABLE>("PRINTABLE"), frame::export_variable<&PUNCTUATION>("PUNCTUATION"),
                frame::export_function<_get_regex_ast_walker>("_get_regex_ast_walker"),
                frame::export_function<get_latin_letters>("get_latin_letters"),
                frame::export_function<get_latin_punctuation>("get_latin_punctuation"),
                frame::export_function<_build_regex_lexer>("_build_regex_lexer"),
                frame::export_function<_build_quivane>("_build_quivane"),
                frame::export_function<_exchange_reductor_pause>("_exchange_reductor_pause")},
    .classes = {ORVALT_QUIVANE_NODE_STEPS, ORVALT_QUIVANE_CHECK_STEPS},
    .imported_classes = {ORVALT_QUIVANE_IMPORTED_CLASSES},
    .imported_functions = {ORVALT_QUIVANE_IMPORTED_FUNCTIONS},
    .top_level = top_level,
};

}  // namespace

frame::Module& module() { return kModule; }

}  // namespace orvalt::quivane

FRAME_MODULE(quivane, orvalt::quivane::kModule)
