// The tokenizer of the regex language: a Lumbrel with five token automata, one per kind of
// token. No text is accepted by two of them, so the longest match alone decides.
#include "orvalt/regex/quivane_internal.hpp"

namespace orvalt::quivane {
namespace {

using frame::Ref;
namespace am = orvalt::automaton;

Ref text(const char* s) { return Ref::steal(PyUnicode_FromString(s)); }

// ReTokenType.<name>, read from the module at each use.
Ref kind(const char* name) {
    // Null with the lookup's exception when `ReTokenType` or the member is missing; a rebinding
    // from the host is seen at the next call.
    Ref kinds = global("ReTokenType");
    return kinds ? Ref::steal(PyObject_GetAttrString(kinds.get(), name)) : Ref{};
}

bool add_token(PyObject* lexer, int32_t priority, PyObject* type_, PyObject* automaton) {
    auto* l = reinterpret_cast<lumbrel::LumbrelObject*>(lexer);
    // `_add_token` reports failure only by the pending exception, so this must be called with no
    // exception already set, or it returns false after a success.
    l->vtab->_add_token(l, priority, type_, automaton);
    return !PyErr_Occurred();
}

// The plain characters, from the module's tables as they stand.
Ref plain_characters() {
    Ref symbols = global("symbols_by_text");
    // Each table is read only when the one before was found, so the exception of the first missing
    // name is the one left set.
    Ref operators = symbols ? global("operatos_by_text") : Ref{};
    return operators ? quivane::plain_characters(PRINTABLE, symbols.get(), operators.get()) : Ref{};
}

// The class automaton of the plain characters, its accepting state valued CHAR.
Ref char_automaton(const Ref& chars) {
    Ref final_name = text("final"), start_name = text("start");
    Ref char_kind = kind("CHAR");
    if (!final_name || !start_name || !char_kind) return {};
    Ref final_state = Ref::steal(am::make_state(final_name.get(), char_kind.get(), true));
    if (!final_state) return {};
    // Start and accept are both "start" and the alphabet is the plain characters themselves; the
    // accepting state is valued with the CHAR kind so a match reports that kind.
    Ref dfa = Ref::steal(am::make_automaton(am::DFA, start_name.get(), start_name.get(), chars.get()));
    if (!dfa) return {};
    auto* a = am::as_automaton(dfa.get());
    // One move from start to the accepting state per plain character, all on the same two states;
    // the first failing `add_transition` stops the walk.
    bool added = each_plain_character(chars.get(), [&](PyObject* c) {
        Ref start = Ref::borrow(a->start_state);
        return a->vtab->add_transition(a, start.get(), final_state.get(), c, false) == 0;
    });
    return added ? dfa : Ref{};
}

bool add_words(PyObject* lexer, const WordList& row) {
    Ref type_ = kind(row.kind);
    if (!type_) return false;
    // `PyList_SET_ITEM` steals each new string; if one fails midway, the list is dropped with its
    // later slots still empty.
    Ref words = Ref::steal(PyList_New(Py_ssize_t(row.words.size())));
    if (!words) return false;
    Py_ssize_t i = 0;
    for (const char* w : row.words) {
        PyObject* word = PyUnicode_FromString(w);
        if (!word) return false;
        PyList_SET_ITEM(words.get(), i++, word);
    }
    // The kind is looked up a second time for the value the word automaton's accepting states
    // carry, apart from the token type.
    Ref value = kind(row.kind);
    if (!value) return false;
    am::WordsOptions options{1, 1};
    Ref automaton = Ref::steal(
        reinterpret_cast<PyObject*>(am::bind_get_words_automaton_with_value(words.get(), value.get(), 0, &options)));
    return automaton && add_token(lexer, row.priority, type_.get(), automaton.get());
}

}  // namespace

lumbrel::LumbrelObject* _build_regex_lexer() {
    return frame::guard([]() -> lumbrel::LumbrelObject* {
        Ref symbol_function = global("get_symbol_function");
        if (!symbol_function) return nullptr;
        Ref empty_name = text("EMPTY"), nothing = Ref::steal(PySet_New(nullptr));
        if (!empty_name || !nothing) return nullptr;
        // The automaton of ignored text: one state named "EMPTY" and an empty alphabet.
        Ref ignore = Ref::steal(am::make_automaton(am::DFA, empty_name.get(), empty_name.get(), nothing.get()));
        if (!ignore) return nullptr;
        PyObject* args[] = {symbol_function.get(), ignore.get()};
        Ref lexer = Ref::steal(PyObject_Vectorcall(reinterpret_cast<PyObject*>(lumbrel::Lumbrel.type), args, 2, nullptr));
        if (!lexer) return nullptr;

        Ref chars = plain_characters();
        Ref dfa = chars ? char_automaton(chars) : Ref{};
        Ref char_kind = dfa ? kind("CHAR") : Ref{};
        // The character class goes in first, at priority 1, before the word rows of `kWordLists`
        // in their listed order.
        if (!char_kind || !add_token(lexer.get(), 1, char_kind.get(), dfa.get())) return nullptr;
        for (const WordList& row : kWordLists)
            if (!add_words(lexer.get(), row)) return nullptr;

        auto* l = reinterpret_cast<lumbrel::LumbrelObject*>(lexer.get());
        // `initialize` returns a new reference that is only checked for null, then released at
        // once.
        if (!Ref::steal(l->vtab->initialize(l, false))) return nullptr;
        return reinterpret_cast<lumbrel::LumbrelObject*>(lexer.release());
    });
}

}  // namespace orvalt::quivane
