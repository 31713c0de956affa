// orvalt.lexer.lexer: Lexer, a Lumbrel whose tokens and ignore pattern are regular
// expressions, with lexical rules per token type, collected errors and an end-of-input
// token; and IdentedLexer, which adds the tokens that open and close indentation levels.
#include <cstdint>

#include "frame/frame.hpp"
#include "orvalt/analysis/lexical.hpp"
#include "orvalt/automaton/automaton.hpp"
#include "orvalt/common/table.hpp"
#include "orvalt/common/types.hpp"
#include "orvalt/grammar/grammar.hpp"
#include "orvalt/lexer/lumbrel.hpp"
#include "orvalt/regex/engine.hpp"

namespace orvalt::lexer {
namespace {

using frame::Field;
using frame::Kind;
using frame::Ref;
using lumbrel::LumbrelObject;
using lumbrel::LumbrelVTable;

frame::Module& module();

// ---------------------------------------------------------------- layouts

struct LexerObject;
struct LexerVTable {
    LumbrelVTable base;  // 0 to 8; 4 and 5 are the Lexer's own
    PyObject* (*add_rule)(LexerObject* self, PyObject* type_, PyObject* rule, bool skip_dispatch);      // 9
    PyObject* (*clear_errors)(LexerObject* self, bool skip_dispatch);                                   // 10
    PyObject* (*add_token_regex)(LexerObject* self, int32_t priority, PyObject* type_, PyObject* re,
                                 bool skip_dispatch);                                                    // 11
    PyObject* (*set_eof_token)(LexerObject* self, PyObject* symbol, PyObject* type_, bool skip_dispatch);  // 12
};
static_assert(sizeof(LexerVTable) == 13 * sizeof(void*));

// Where the enumeration's INVALID_TOKEN member was last found, while the lookup is bound to
// find it again (see `invalid_member`). Never saved; the pointers are compared only (the
// member is kept by the enumeration's own attributes, whose change renews the version).
struct InvalidMemo {
    PyObject* enumeration;
    unsigned int version, meta_version;
    PyObject* member;
};

struct LexerObject {
    LumbrelObject base;
    PyObject* _rules;   // dict: token type -> set of LexicalRule, or None
    PyObject* _errors;  // set of LexicalError, or None
    PyObject* _eof;     // Token or None
    InvalidMemo invalid;
};

struct IdentedLexerObject;
struct IdentedLexerVTable {
    LexerVTable base;  // 0 to 12; 8 is the IdentedLexer's own
    PyObject* (*set_ident)(IdentedLexerObject* self, PyObject* ident_type, bool skip_dispatch);                  // 13
    PyObject* (*set_indent_symbol)(IdentedLexerObject* self, PyObject* symbol, bool skip_dispatch);              // 14
    PyObject* (*set_dedent_symbol)(IdentedLexerObject* self, PyObject* symbol, bool skip_dispatch);              // 15
    PyObject* (*set_text_sanitize_function)(IdentedLexerObject* self, PyObject* function, bool skip_dispatch);  // 16
};
static_assert(sizeof(IdentedLexerVTable) == 17 * sizeof(void*));

struct IdentedLexerObject {
    LexerObject base;
    int32_t _ident_counter;
    int32_t _last_ident_value;
    PyObject* _ident_type;
    PyObject* _indent_symbol;      // Symbol or None
    PyObject* _dedent_symbol;      // Symbol or None
    PyObject* _sanitaze_function;
    bool pass_open;  // a pass over this lexer has started and not ended; never saved
};

LumbrelObject* as_lumbrel(PyObject* o) { return reinterpret_cast<LumbrelObject*>(o); }
LexerObject* as_lexer(PyObject* o) { return reinterpret_cast<LexerObject*>(o); }
IdentedLexerObject* as_idented(PyObject* o) { return reinterpret_cast<IdentedLexerObject*>(o); }
PyObject* as_object(void* o) { return reinterpret_cast<PyObject*>(o); }
LexerVTable* lexer_table(PyObject* o) { return frame::vtable_of<LexerVTable>(o); }
IdentedLexerVTable* idented_table(PyObject* o) { return frame::vtable_of<IdentedLexerVTable>(o); }
// Lumbrel's own table: its scan step and text loading are the base steps of ours.
LumbrelVTable* lumbrel_table() { return lumbrel::Lumbrel.table<LumbrelVTable>(); }

types::TokenObject* as_token(PyObject* o) { return reinterpret_cast<types::TokenObject*>(o); }

// ---------------------------------------------------------------- shared pieces

using lumbrel::check_member;
using lumbrel::enumeration;

// A regular expression's DFA from the engine; a new object the caller may change.
Ref parse_regex(PyObject* re) {
    Ref dfa = Ref::steal(reinterpret_cast<PyObject*>(engine::parse(re)));
    if (dfa && !frame::check_instance(dfa.get(), automaton::DFA.type)) return {};
    return dfa;
}

// Token(text, type_, symbol, line, column) through the class, with all its checks.
Ref make_token(PyObject* text, PyObject* type_, PyObject* symbol, int32_t line, int32_t column) {
    Ref l = Ref::steal(PyLong_FromLong(line)), c = Ref::steal(PyLong_FromLong(column));
    if (!l || !c) return {};
    PyObject* args[] = {text, type_, symbol, l.get(), c.get()};
    return Ref::steal(PyObject_Vectorcall(as_object(types::Token.type), args, 5, nullptr));
}

// LexicalError("Invalid token", ...) at the place of `token`.
Ref invalid_token_error(PyObject* token) {
    const types::ASTObject& t = as_token(token)->base;
    Ref msg = Ref::borrow(FRAME_STR("Invalid token"));
    Ref a = Ref::steal(PyLong_FromLong(t._start_line)), b = Ref::steal(PyLong_FromLong(t._start_column)),
        c = Ref::steal(PyLong_FromLong(t._end_line)), d = Ref::steal(PyLong_FromLong(t._end_column));
    if (!a || !b || !c || !d) return {};
    PyObject* args[] = {msg.get(), a.get(), b.get(), c.get(), d.get()};
    return Ref::steal(PyObject_Vectorcall(as_object(types::LexicalError.type), args, 5, nullptr));
}

int is_invalid_type(PyObject* type_) { return PyObject_RichCompareBool(type_, FRAME_STR("INVALID_TOKEN"), Py_EQ); }

// Places the end-of-input token one column right of (line, column), one column wide,
// straight into its fields.
bool place_eof(PyObject* eof, int32_t line, int32_t column) {
    if (column > INT32_MAX - 2) {
        frame::raise_int_too_large();
        return false;
    }
    types::ASTObject& t = as_token(eof)->base;
    t._start_line = line;
    t._start_column = column + 1;
    t._end_line = line;
    t._end_column = column + 2;
    return true;
}

// ---------------------------------------------------------------- Lexer: construction

// The engine's ValueError for the ignore pattern becomes ours, with the engine's as context;
// its RegexParsingException (whatever the module-level name holds now) passes unchanged.
void convert_ignore_error() {
    Ref parsing = Ref::steal(module().global(FRAME_STR("RegexParsingException")));
    if (!parsing) {
        PyErr_Clear();
    }
    Ref raised = Ref::steal(PyErr_GetRaisedException());
    if (parsing && PyErr_GivenExceptionMatches(raised.get(), parsing.get())) {
        PyErr_SetRaisedException(raised.release());
        return;
    }
    if (!PyErr_GivenExceptionMatches(raised.get(), PyExc_ValueError)) {
        PyErr_SetRaisedException(raised.release());
        return;
    }
    PyErr_SetString(PyExc_ValueError, "invalid regex provided");
    PyObject* ours = PyErr_GetRaisedException();
    PyException_SetContext(ours, raised.release());
    PyErr_SetRaisedException(ours);
}

// The arguments of both constructors: (get_symbol_function, ignore_pattern,
// check_annotation=True), the pattern exactly a str, the flag reduced to its truth.
bool constructor_arguments(PyObject* args, PyObject* kwds, PyObject*& fn, PyObject*& pattern, bool& check) {
    static const frame::Params params{"__init__", {"get_symbol_function", "ignore_pattern", "check_annotation"}, 2};
    PyObject* a[3];
    check = true;
    if (!frame::parse(params, args, kwds, a) || (a[2] && !frame::truth(a[2], check)) ||
        !frame::check_typed_arg(a[1], &PyUnicode_Type, "ignore_pattern", true))
        return false;
    fn = a[0];
    pattern = a[1];
    return true;
}

PyTypeObject* lexer_type();
PyTypeObject* idented_type();

// The ignore pattern's DFA from the engine, then Lumbrel's construction through super().
int lexer_init(PyObject* self, PyObject* args, PyObject* kwds) {
    PyObject *a_fn, *a_pattern;
    bool check;
    if (!constructor_arguments(args, kwds, a_fn, a_pattern, check)) return -1;
    Ref keep = Ref::borrow(self), fn = Ref::borrow(a_fn), pattern = Ref::borrow(a_pattern);
    Ref ignore = parse_regex(pattern.get());
    if (!ignore) {
        convert_ignore_error();
        return -1;
    }
    PyObject* base_args[] = {fn.get(), ignore.get(), check ? Py_True : Py_False};
    if (!frame::init_super(lexer_type(), self, base_args, 3)) return -1;
    Ref rules = Ref::steal(PyDict_New()), errors = Ref::steal(PySet_New(nullptr));
    if (!rules || !errors) return -1;
    LexerObject* l = as_lexer(self);
    frame::assign(l->_rules, rules.get());
    frame::assign(l->_errors, errors.get());
    frame::assign(l->_eof, Py_None);
    return 0;
}

// ---------------------------------------------------------------- Lexer: definitions

PyObject* py_add_token_regex(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_add_rule(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_set_eof_token(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_clear_errors(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// The DFA of `re` with its accepting states labelled `type_`, registered under `priority`;
// the type then accepts rules.
PyObject* add_token_regex_body(LexerObject* self, int32_t priority, PyObject* type_, PyObject* re) {
    Ref keep = Ref::borrow(as_object(self)), keep_type = Ref::borrow(type_);
    Ref dfa = parse_regex(re);
    if (!dfa) return nullptr;
    PyObject* states = automaton::as_automaton(dfa.get())->states;
    if (!frame::check_exact(states, &PyDict_Type)) return nullptr;
    Ref list = Ref::steal(PyDict_Values(states));
    if (!list) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
        PyObject* state = PyList_GET_ITEM(list.get(), i);
        if (!frame::check_instance(state, automaton::State.type)) return nullptr;
        if (automaton::as_state(state)->final) frame::assign(automaton::as_state(state)->value, type_);
    }
    self->base.vtab->_add_token(&self->base, priority, type_, dfa.get());
    if (PyErr_Occurred()) return nullptr;
    Ref rules = frame::hold_exact(self->_rules, &PyDict_Type);
    if (!rules) return nullptr;
    int has = PyDict_Contains(rules.get(), type_);
    if (has < 0) return nullptr;
    if (!has) {
        Ref empty = Ref::steal(PySet_New(nullptr));
        if (!empty || PyDict_SetItem(rules.get(), type_, empty.get()) < 0) return nullptr;
    }
    return frame::none();
}

PyObject* lexer_add_token_regex(LexerObject* self, int32_t priority, PyObject* type_, PyObject* re, bool skip) {
    Ref p = Ref::steal(PyLong_FromLong(priority));
    if (!p) return nullptr;
    return frame::overridable<py_add_token_regex>(
        as_object(self), skip, FRAME_STR("add_token_regex"), frame::discard(),
        [&] { return add_token_regex_body(self, priority, type_, re); }, p.get(), type_, re);
}

PyObject* py_add_token_regex(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"add_token_regex", {"priority", "type_", "re"}, 3};
    PyObject* a[3];
    int32_t priority;
    if (!frame::parse(params, args, nargs, kwnames, a) || !frame::to_int32(a[0], priority) ||
        !frame::check_typed_arg(a[2], &PyUnicode_Type, "re", true))
        return nullptr;
    return lexer_table(self)->add_token_regex(as_lexer(self), priority, a[1], a[2], true);
}

PyObject* lexer_add_rule(LexerObject* self, PyObject* type_, PyObject* rule, bool skip) {
    return frame::overridable<py_add_rule>(
        as_object(self), skip, FRAME_STR("add_rule"), frame::discard(),
        [&]() -> PyObject* {
            Ref keep = Ref::borrow(as_object(self)), keep_rule = Ref::borrow(rule);
            Ref rules = frame::hold_exact(self->_rules, &PyDict_Type);
            Ref set = rules ? frame::dict_item(rules.get(), type_) : Ref();
            if (!set || !frame::check_exact(set.get(), &PySet_Type) || PySet_Add(set.get(), rule) < 0) return nullptr;
            return frame::none();
        },
        type_, rule);
}

PyObject* py_add_rule(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"add_rule", {"type_", "rule"}, 2};
    PyObject* a[2];
    if (!frame::parse(params, args, nargs, kwnames, a) ||
        !frame::check_typed_arg(a[1], lexical::LexicalRule.type, "rule", false))
        return nullptr;
    return lexer_table(self)->add_rule(as_lexer(self), a[0], a[1], true);
}

PyObject* set_eof_token_body(LexerObject* self, PyObject* symbol, PyObject* type_) {
    Ref keep = Ref::borrow(as_object(self)), keep_symbol = Ref::borrow(symbol), keep_type = Ref::borrow(type_);
    if (!check_member(as_object(self), type_, "type_")) return nullptr;
    PyObject* symbol_args[] = {symbol, Py_True};
    Ref terminal = Ref::steal(PyObject_Vectorcall(as_object(types::Symbol.type), symbol_args, 2, nullptr));
    Ref eof = terminal ? make_token(symbol, type_, terminal.get(), 0, 0) : Ref();
    if (!eof) return nullptr;
    frame::assign(self->_eof, eof.get());
    return frame::none();
}

PyObject* lexer_set_eof_token(LexerObject* self, PyObject* symbol, PyObject* type_, bool skip) {
    return frame::overridable<py_set_eof_token>(as_object(self), skip, FRAME_STR("set_eof_token"), frame::discard(),
                                                [&] { return set_eof_token_body(self, symbol, type_); }, symbol,
                                                type_);
}

PyObject* py_set_eof_token(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"set_eof_token", {"symbol", "type_"}, 2};
    PyObject* a[2];
    if (!frame::parse(params, args, nargs, kwnames, a) ||
        !frame::check_typed_arg(a[0], &PyUnicode_Type, "symbol", true))
        return nullptr;
    return lexer_table(self)->set_eof_token(as_lexer(self), a[0], a[1], true);
}

PyObject* lexer_clear_errors(LexerObject* self, bool skip) {
    return frame::overridable<py_clear_errors>(as_object(self), skip, FRAME_STR("clear_errors"), frame::discard(),
                                               [&]() -> PyObject* {
                                                   Ref errors = frame::hold_exact(self->_errors, &PySet_Type);
                                                   if (!errors || PySet_Clear(errors.get()) < 0) return nullptr;
                                                   return frame::none();
                                               });
}

PyObject* py_clear_errors(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"clear_errors", {}, 0};
    if (!frame::parse(params, args, nargs, kwnames, nullptr)) return nullptr;
    return lexer_table(self)->clear_errors(as_lexer(self), true);
}

// lexer[priority, type_] = re; deletion is Lumbrel's (refused).
int lexer_ass_subscript(PyObject* self, PyObject* key, PyObject* value) {
    if (!value) return lumbrel::Lumbrel.type->tp_as_mapping->mp_ass_subscript(self, key, value);
    if (!frame::check_typed_arg(key, &PyTuple_Type, "key", true) ||
        !frame::check_typed_arg(value, &PyUnicode_Type, "re", true))
        return -1;
    Ref keep = Ref::borrow(key), keep_value = Ref::borrow(value);
    int32_t priority;
    PyObject* type_;
    if (!lumbrel::token_key(key, priority, type_)) return -1;
    Ref done = Ref::steal(lexer_table(self)->add_token_regex(as_lexer(self), priority, type_, value, false));
    return done ? 0 : -1;
}

// ---------------------------------------------------------------- Lexer: scanning

// Whether the ignore automaton, as the last scan step left it, accepts the step's text.
int ignored(LumbrelObject* self) {
    PyObject* ignore = self->_ignore;
    if (!frame::check_instance(ignore, automaton::DFA.type)) return -1;
    const automaton::AutomatonObject* a = automaton::as_automaton(ignore);
    return !a->stuck && automaton::is_state(a->current_state) && automaton::as_state(a->current_state)->final;
}

// One scan step of the base, repeated while the ignore pattern accepts what it read.
int lexer_move_next(LumbrelObject* self) {
    Ref keep = Ref::borrow(as_object(self));
    for (;;) {
        int found = lumbrel_table()->_move_next(self);
        if (found <= 0) return found;
        int skip = ignored(self);
        if (skip <= 0) return skip < 0 ? -1 : 1;
    }
}

// The enumeration's INVALID_TOKEN attribute. The lookup is done again only when it could find
// something else: it runs no host code and finds the member itself when the metaclass looks
// attributes up as `type` does and has none of that name, and the member is no descriptor;
// then only a change of the enumeration or the metaclass (their version tags) can alter it.
Ref invalid_member(LexerObject* self) {
    Ref e = enumeration(as_object(self));
    if (!e) return {};
    InvalidMemo& m = self->invalid;
    PyTypeObject* meta = Py_TYPE(e.get());
    if (m.version && m.enumeration == e.get() && PyType_Check(e.get()) &&
        reinterpret_cast<PyTypeObject*>(e.get())->tp_version_tag == m.version && meta->tp_version_tag == m.meta_version)
        return Ref::borrow(m.member);
    m = {};
    PyObject* name = FRAME_STR("INVALID_TOKEN");
    Ref found = Ref::steal(PyObject_GetAttr(e.get(), name));
    if (!found || !PyType_Check(e.get()) || meta->tp_getattro != PyType_Type.tp_getattro) return found;
    auto* cls = reinterpret_cast<PyTypeObject*>(e.get());
    if (_PyType_Lookup(meta, name) || _PyType_Lookup(cls, name) != found.get() || Py_TYPE(found.get())->tp_descr_get)
        return found;
    if (PyUnstable_Type_AssignVersionTag(cls) && PyUnstable_Type_AssignVersionTag(meta))
        m = {e.get(), cls->tp_version_tag, meta->tp_version_tag, found.get()};
    return found;
}

// Applies the rules of the current token's type and records an invalid token; the token.
PyObject* lexer_current(LumbrelObject* base) {
    LexerObject* self = reinterpret_cast<LexerObject*>(base);
    Ref keep = Ref::borrow(as_object(self));
    Ref token = Ref::borrow(base->_current_token);
    if (token.get() == Py_None) return token.release();
    if (!frame::check_instance(token.get(), types::Token.type)) return nullptr;
    Ref type_ = Ref::borrow(as_token(token.get())->_type);

    Ref rules = frame::hold_exact(self->_rules, &PyDict_Type);
    if (!rules) return nullptr;
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(rules.get(), type_.get(), &found) < 0) return nullptr;
    Ref set = Ref::steal(found);
    if (set && !PyAnySet_Check(set.get())) {
        PyErr_Format(PyExc_TypeError, "_rules[%R] must be a set of lexical rules, not %.200s", type_.get(),
                     Py_TYPE(set.get())->tp_name);
        return nullptr;
    }
    // Most types have no rules: a builtin set that is empty needs no copy to walk.
    if (set && !(PyAnySet_CheckExact(set.get()) && PySet_GET_SIZE(set.get()) == 0)) {
        Ref members = Ref::steal(PySequence_List(set.get()));  // rules may change the set
        if (!members) return nullptr;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(members.get()); ++i) {
            Ref rule = Ref::borrow(PyList_GET_ITEM(members.get(), i));
            if (rule.get() == Py_None) continue;
            if (!frame::check_instance(rule.get(), lexical::LexicalRule.type)) return nullptr;
            auto* r = reinterpret_cast<lexical::LexicalRuleObject*>(rule.get());
            Ref error = Ref::steal(r->vtab->check(r, token.get(), false));
            if (!error) return nullptr;
            if (error.get() == Py_None) continue;
            Ref errors = frame::hold_exact(self->_errors, &PySet_Type);
            if (!errors || PySet_Add(errors.get(), error.get()) < 0) return nullptr;
        }
    }
    Ref invalid = invalid_member(self);
    if (!invalid) return nullptr;
    int is_invalid = PyObject_RichCompareBool(type_.get(), invalid.get(), Py_EQ);
    if (is_invalid < 0) return nullptr;
    if (is_invalid) {
        Ref error = invalid_token_error(token.get());
        Ref errors = error ? frame::hold_exact(self->_errors, &PySet_Type) : Ref();
        if (!errors || PySet_Add(errors.get(), error.get()) < 0) return nullptr;
    }
    return token.release();
}

// The `tokens` pass of Lexer. ints: 0 line, 1 column of the last token handed out.
enum LexerStage { kStart = 0, kFetch, kAfterToken, kDone };

PyObject* lexer_tokens_step(frame::PassState& pass) {
    PyObject* o = pass.owner;
    LumbrelObject* self = as_lumbrel(o);
    if (pass.stage == kDone) return nullptr;
    if (pass.stage == kStart) {
        pass.ints[0] = pass.ints[1] = 1;
        pass.stage = kFetch;
        Ref done = Ref::steal(self->vtab->initialize(self, false));
        if (!done) return nullptr;
    }
    if (pass.stage == kAfterToken) {
        // The pass goes on from the token the lexer stands on (another pass may have moved it).
        PyObject* current = self->_current_token;
        if (PyObject_TypeCheck(current, types::Token.type)) {
            pass.ints[0] = as_token(current)->base._start_line;
            pass.ints[1] = as_token(current)->base._start_column;
        }
        pass.stage = kFetch;
    }
    int found = self->vtab->_move_next(self);
    if (found < 0) return nullptr;
    if (found) {
        PyObject* token = self->vtab->_current(self);
        if (token) pass.stage = kAfterToken;
        return token;
    }
    pass.stage = kDone;
    Ref eof = Ref::borrow(as_lexer(o)->_eof);
    if (eof.get() == Py_None) return nullptr;
    if (!frame::check_instance(eof.get(), types::Token.type) || !place_eof(eof.get(), pass.ints[0], pass.ints[1]))
        return nullptr;
    return eof.release();
}

PyObject* get_errors(PyObject* o, void*) {
    Ref errors = frame::hold_exact(as_lexer(o)->_errors, &PySet_Type);
    return errors ? PySet_New(errors.get()) : nullptr;
}

PyObject* lexer_get_tokens(PyObject* o, void*) { return frame::new_pass(o, lexer_tokens_step); }

// ---------------------------------------------------------------- IdentedLexer

PyObject* py_set_ident(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_set_indent_symbol(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_set_dedent_symbol(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_set_text_sanitize_function(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_idented_load_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Lexer's construction through super(), then the counters.
int idented_init(PyObject* self, PyObject* args, PyObject* kwds) {
    PyObject *a_fn, *a_pattern;
    bool check;
    if (!constructor_arguments(args, kwds, a_fn, a_pattern, check)) return -1;
    Ref keep = Ref::borrow(self), fn = Ref::borrow(a_fn), pattern = Ref::borrow(a_pattern);
    PyObject* base_args[] = {fn.get(), pattern.get(), check ? Py_True : Py_False};
    if (!frame::init_super(idented_type(), self, base_args, 3)) return -1;
    IdentedLexerObject* l = as_idented(self);
    l->_ident_counter = 0;
    l->_last_ident_value = 0;
    frame::assign(l->_sanitaze_function, Py_None);
    return 0;
}

PyObject* idented_set_ident(IdentedLexerObject* self, PyObject* ident_type, bool skip) {
    return frame::overridable<py_set_ident>(
        as_object(self), skip, FRAME_STR("set_ident"), frame::discard(),
        [&]() -> PyObject* {
            Ref keep = Ref::borrow(as_object(self)), keep_type = Ref::borrow(ident_type);
            if (!check_member(as_object(self), ident_type, "ident_type")) return nullptr;
            frame::assign(self->_ident_type, ident_type);
            return frame::none();
        },
        ident_type);
}

PyObject* py_set_ident(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"set_ident", {"ident_type"}, 1};
    PyObject* a[1];
    if (!frame::parse(params, args, nargs, kwnames, a)) return nullptr;
    return idented_table(self)->set_ident(as_idented(self), a[0], true);
}

template <PyObject* IdentedLexerObject::* Field, frame::FastMethod Own>
PyObject* set_symbol(IdentedLexerObject* self, PyObject* symbol, bool skip, PyObject* name) {
    return frame::overridable<Own>(
        as_object(self), skip, name, frame::discard(),
        [&] {
            frame::assign(self->*Field, symbol);
            return frame::none();
        },
        symbol);
}

PyObject* idented_set_indent_symbol(IdentedLexerObject* self, PyObject* symbol, bool skip) {
    return set_symbol<&IdentedLexerObject::_indent_symbol, py_set_indent_symbol>(self, symbol, skip,
                                                                                FRAME_STR("set_indent_symbol"));
}
PyObject* idented_set_dedent_symbol(IdentedLexerObject* self, PyObject* symbol, bool skip) {
    return set_symbol<&IdentedLexerObject::_dedent_symbol, py_set_dedent_symbol>(self, symbol, skip,
                                                                                FRAME_STR("set_dedent_symbol"));
}

bool symbol_argument(const char* func, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject*& out) {
    const frame::Params params{func, {"symbol"}, 1};
    PyObject* a[1];
    if (!frame::parse(params, args, nargs, kwnames, a) || !frame::check_arg(a[0], types::Symbol.type, "symbol", true, false))
        return false;
    out = a[0];
    return true;
}

PyObject* py_set_indent_symbol(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* symbol;
    if (!symbol_argument("set_indent_symbol", args, nargs, kwnames, symbol)) return nullptr;
    return idented_table(self)->set_indent_symbol(as_idented(self), symbol, true);
}

PyObject* py_set_dedent_symbol(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* symbol;
    if (!symbol_argument("set_dedent_symbol", args, nargs, kwnames, symbol)) return nullptr;
    return idented_table(self)->set_dedent_symbol(as_idented(self), symbol, true);
}

PyObject* idented_set_text_sanitize_function(IdentedLexerObject* self, PyObject* function, bool skip) {
    return frame::overridable<py_set_text_sanitize_function>(
        as_object(self), skip, FRAME_STR("set_text_sanitize_function"), frame::discard(),
        [&] {
            frame::assign(self->_sanitaze_function, function);
            return frame::none();
        },
        function);
}

PyObject* py_set_text_sanitize_function(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"set_text_sanitize_function", {"sanitaze_function"}, 1};
    PyObject* a[1];
    if (!frame::parse(params, args, nargs, kwnames, a)) return nullptr;
    return idented_table(self)->set_text_sanitize_function(as_idented(self), a[0], true);
}

// Lumbrel's loading of the text, then the sanitize function's result in its place.
PyObject* idented_load_text_body(IdentedLexerObject* self, PyObject* text) {
    Ref keep = Ref::borrow(as_object(self)), keep_text = Ref::borrow(text);
    LumbrelObject* base = &self->base.base;
    Ref loaded = Ref::steal(lumbrel_table()->load_text(base, text, true));
    if (!loaded) return nullptr;
    Ref sanitize = Ref::borrow(self->_sanitaze_function);
    bool given;
    if (!frame::truth(sanitize.get(), given)) return nullptr;
    if (!given) return frame::none();
    Ref result = Ref::steal(PyObject_CallOneArg(sanitize.get(), text));
    if (!result || !frame::check_exact_or_none(result.get(), &PyUnicode_Type)) return nullptr;
    frame::assign(base->_text, result.get());
    return frame::none();
}

PyObject* idented_load_text(LumbrelObject* self, PyObject* text, bool skip) {
    return frame::overridable<py_idented_load_text>(
        as_object(self), skip, FRAME_STR("load_text"), frame::discard(),
        [&] { return idented_load_text_body(reinterpret_cast<IdentedLexerObject*>(self), text); }, text);
}

PyObject* py_idented_load_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"load_text", {"text"}, 1};
    PyObject* a[1];
    if (!frame::parse(params, args, nargs, kwnames, a) || !frame::check_arg(a[0], &PyUnicode_Type, "text", true, true))
        return nullptr;
    return as_lumbrel(self)->vtab->load_text(as_lumbrel(self), a[0], true);
}

// ---- the indentation pass
//
// The pass works out, at each fetched token, the IDENT tokens it opens and the token itself
// into a queue, and hands the queue out one by one. DEDENT tokens are made one per request,
// before the queue, while the depth stays above the level closed to: their number comes
// from the depth, which a restored lexer may set as high as it likes.
// ints: 0 line, 1 column of the last token fetched, 2 whether the text has ended, 3 whether
// this pass holds the lexer's one open pass. objects: 0 the queue, 1 the last token
// handed out (None at first). stage: one of IdentStage.
enum IdentStage { kBegin = 0, kNext, kCloseToCount, kCloseAll };

// Whether a token's text is blank: whitespace only (str.strip() leaves nothing), the lone
// line feed excepted.
bool blank(PyObject* text) {
    if (!PyUnicode_Check(text)) return false;
    Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    if (n == 1 && PyUnicode_READ_CHAR(text, 0) == '\n') return false;
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(text, i))) return false;
    return true;
}

// A blank token inside a line: it is never handed out.
bool blank_inside_line(PyObject* token) {
    return as_token(token)->base._start_column >= 2 && blank(as_token(token)->_text);
}

struct IdentPass {
    frame::PassState& pass;
    IdentedLexerObject* self;

    PyObject* owner() const { return pass.owner; }
    LumbrelObject* lumbrel() const { return &self->base.base; }
    PyObject* queue() const { return pass.objects[0]; }

    bool enqueue(PyObject* token) { return PyList_Append(queue(), token) == 0; }

    // A new IDENT token at (line, column), queued.
    bool ident_token(int32_t line, int32_t column) {
        Ref type_ = Ref::borrow(self->_ident_type), symbol = Ref::borrow(self->_indent_symbol);
        Ref token = make_token(FRAME_STR("IDENT"), type_.get(), symbol.get(), line, column);
        return token && enqueue(token.get());
    }

    // The DEDENT tokens ahead of what the queue holds: down to the line's count of
    // indentation tokens, or, at the end of the text, down to 0. They stand where the pass
    // stands: at the start of the token fetched last.
    void close_levels(bool all) { pass.stage = all ? kCloseAll : kCloseToCount; }

    // The next DEDENT token while levels are being closed; null with no error when none is due.
    Ref next_dedent() {
        int32_t depth = pass.stage == kCloseAll ? 0 : self->_ident_counter;
        if (pass.stage == kNext || depth >= self->_last_ident_value) {
            pass.stage = kNext;
            return {};
        }
        Ref type_ = Ref::borrow(self->_ident_type), symbol = Ref::borrow(self->_dedent_symbol);
        Ref token = make_token(FRAME_STR("DEDENT"), type_.get(), symbol.get(), pass.ints[0], pass.ints[1]);
        if (token) self->_last_ident_value -= 1;
        return token;
    }

    // The current token after the Lexer's rules and error recording; its start becomes the
    // pass's position.
    Ref current() {
        Ref token = Ref::steal(lumbrel()->vtab->_current(lumbrel()));
        if (!token || !frame::check_instance(token.get(), types::Token.type)) return {};
        pass.ints[0] = as_token(token.get())->base._start_line;
        pass.ints[1] = as_token(token.get())->base._start_column;
        return token;
    }

    int equals_ident_type(PyObject* token) {
        Ref type_ = Ref::borrow(as_token(token)->_type), ident = Ref::borrow(self->_ident_type);
        return PyObject_RichCompareBool(type_.get(), ident.get(), Py_EQ);
    }

    // The end of the text: every open level closed, then the end-of-input token.
    bool finish_text() {
        pass.ints[2] = 1;
        close_levels(true);
        Ref eof = Ref::borrow(self->base._eof);
        if (eof.get() == Py_None) return true;
        return frame::check_instance(eof.get(), types::Token.type) && place_eof(eof.get(), pass.ints[0], pass.ints[1]) &&
               enqueue(eof.get());
    }

    // Counts the run of indentation tokens that starts with `token`, opens or closes levels
    // to match and queues the token that ends the run.
    bool indentation(Ref token) {
        Ref idents = Ref::steal(PyList_New(0));
        if (!idents) return false;
        for (;;) {
            int same = equals_ident_type(token.get());
            if (same <= 0) {
                if (same < 0) return false;
                break;
            }
            int found = lumbrel()->vtab->_move_next(lumbrel());
            if (found < 0) return false;
            if (!found) break;
            if (PyList_Append(idents.get(), token.get()) < 0) return false;
            self->_ident_counter += 1;
            token = current();
            if (!token) return false;
        }
        while (self->_last_ident_value < self->_ident_counter) {
            Py_ssize_t idx = PyList_GET_SIZE(idents.get()) - self->_ident_counter + self->_last_ident_value;
            if (idx < 0 || idx >= PyList_GET_SIZE(idents.get())) {
                PyErr_SetString(PyExc_IndexError, "the indentation counters of the lexer do not match its text");
                return false;
            }
            const types::ASTObject& at = as_token(PyList_GET_ITEM(idents.get(), idx))->base;
            if (!ident_token(at._start_line, at._start_column)) return false;
            self->_last_ident_value += 1;
        }
        close_levels(false);
        return deliver(token.get());
    }

    bool deliver(PyObject* token) {
        frame::assign(pass.objects[1], token);
        return enqueue(token);
    }

    // Fetches one token and queues what it gives; false on error.
    bool fetch() {
        int found = lumbrel()->vtab->_move_next(lumbrel());
        if (found < 0) return false;
        if (!found) return finish_text();
        self->_ident_counter = 0;
        // An invalid blank token inside a line is dropped together with the error the Lexer
        // records for it, unless an earlier text had recorded the same error.
        Ref dropped_error;
        Ref before = Ref::borrow(lumbrel()->_current_token);
        if (PyObject_TypeCheck(before.get(), types::Token.type) && blank_inside_line(before.get())) {
            Ref type_ = Ref::borrow(as_token(before.get())->_type);
            int invalid = is_invalid_type(type_.get());
            if (invalid < 0) return false;
            if (invalid) {
                Ref error = invalid_token_error(before.get());
                Ref errors = error ? frame::hold_exact(self->base._errors, &PySet_Type) : Ref();
                int had = errors ? PySet_Contains(errors.get(), error.get()) : -1;
                if (had < 0) return false;
                if (!had) dropped_error = error;
            }
        }
        Ref token = current();
        if (!token) return false;
        if (blank_inside_line(token.get())) {
            if (dropped_error && before.get() == token.get()) {
                Ref errors = frame::hold_exact(self->base._errors, &PySet_Type);
                if (!errors || PySet_Discard(errors.get(), dropped_error.get()) < 0) return false;
            }
            return true;
        }
        int ident = equals_ident_type(token.get());
        if (ident < 0) return false;
        if (ident) {
            if (as_token(token.get())->base._start_column >= 2) return true;
            return indentation(std::move(token));
        }
        PyObject* last = pass.objects[1];
        if (last != Py_None && as_token(last)->base._start_line < pass.ints[0]) close_levels(false);
        return deliver(token.get());
    }
};

PyObject* idented_tokens_step(frame::PassState& pass) {
    IdentPass p{pass, as_idented(pass.owner)};
    if (pass.stage == kBegin) {
        pass.stage = kNext;
        if (p.self->pass_open) {
            PyErr_SetString(PyExc_RuntimeError,
                            "another pass over this lexer is still open: finish or drop it before starting a new one");
            return nullptr;
        }
        p.self->pass_open = true;
        pass.ints[3] = 1;
        pass.ints[0] = pass.ints[1] = 1;
        pass.objects[0] = PyList_New(0);
        pass.objects[1] = Py_NewRef(Py_None);
        if (!pass.objects[0]) return nullptr;
        Ref done = Ref::steal(p.lumbrel()->vtab->initialize(p.lumbrel(), false));
        if (!done) return nullptr;
    }
    Ref keep = Ref::borrow(pass.owner);
    for (;;) {
        Ref dedent = p.next_dedent();
        if (dedent || PyErr_Occurred()) return dedent.release();
        Ref queue = Ref::borrow(pass.objects[0]);
        if (PyList_GET_SIZE(queue.get()) > 0) {
            Ref token = Ref::borrow(PyList_GET_ITEM(queue.get(), 0));
            if (PyList_SetSlice(queue.get(), 0, 1, nullptr) < 0) return nullptr;
            return token.release();
        }
        if (pass.ints[2]) return nullptr;
        if (!p.fetch()) return nullptr;
    }
}

void idented_pass_finish(frame::PassState& pass) {
    if (pass.ints[3]) as_idented(pass.owner)->pass_open = false;
}

PyObject* idented_get_tokens(PyObject* o, void*) {
    return frame::new_pass(o, idented_tokens_step, {}, idented_pass_finish);
}

// ---------------------------------------------------------------- classes and module

// A restored depth or count below zero would make the pass index outside the indentation
// tokens it has counted.
bool non_negative(const Field& f, PyObject* value) {
    int32_t v;
    if (!frame::to_int32(value, v)) return false;
    if (v >= 0) return true;
    PyErr_Format(PyExc_ValueError, "%s must not be negative", f.name);
    return false;
}

const Field kLexerFields[] = {
    {"_rules", Kind::Dict, offsetof(LexerObject, _rules)},
    {"_errors", Kind::Set, offsetof(LexerObject, _errors)},
    {"_eof", Kind::Class, offsetof(LexerObject, _eof), &types::Token.type},
};

const Field kIdentedFields[] = {
    {"_ident_counter", Kind::Int, offsetof(IdentedLexerObject, _ident_counter), nullptr, non_negative},
    {"_last_ident_value", Kind::Int, offsetof(IdentedLexerObject, _last_ident_value), nullptr, non_negative},
    {"_ident_type", Kind::Any, offsetof(IdentedLexerObject, _ident_type)},
    {"_indent_symbol", Kind::Class, offsetof(IdentedLexerObject, _indent_symbol), &types::Symbol.type},
    {"_dedent_symbol", Kind::Class, offsetof(IdentedLexerObject, _dedent_symbol), &types::Symbol.type},
    {"_sanitaze_function", Kind::Any, offsetof(IdentedLexerObject, _sanitaze_function)},
};

LexerVTable kLexerVTable = {{}, lexer_add_rule, lexer_clear_errors, lexer_add_token_regex, lexer_set_eof_token};
IdentedLexerVTable kIdentedVTable = {{}, idented_set_ident, idented_set_indent_symbol, idented_set_dedent_symbol,
                                     idented_set_text_sanitize_function};

// Lumbrel's table with the scan step and current token replaced; IdentedLexer's on top of
// it with the loading of a text replaced.
bool prepare_lexer_table() {
    kLexerVTable.base = *lumbrel_table();
    kLexerVTable.base._move_next = lexer_move_next;
    kLexerVTable.base._current = lexer_current;
    return true;
}
bool prepare_idented_table() {
    kIdentedVTable.base = kLexerVTable;
    kIdentedVTable.base.base.load_text = idented_load_text;
    return true;
}

PyMethodDef lexer_methods[] = {frame::method<py_add_rule>("add_rule"), frame::method<py_clear_errors>("clear_errors"),
                               frame::method<py_add_token_regex>("add_token_regex"),
                               frame::method<py_set_eof_token>("set_eof_token"), frame::method_end()};

PyGetSetDef lexer_getset[] = {{"errors", get_errors, nullptr, nullptr, nullptr},
                              {"tokens", lexer_get_tokens, nullptr, nullptr, nullptr},
                              {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyMethodDef idented_methods[] = {frame::method<py_idented_load_text>("load_text"),
                                 frame::method<py_set_ident>("set_ident"),
                                 frame::method<py_set_indent_symbol>("set_indent_symbol"),
                                 frame::method<py_set_dedent_symbol>("set_dedent_symbol"),
                                 frame::method<py_set_text_sanitize_function>("set_text_sanitize_function"),
                                 frame::method_end()};

PyGetSetDef idented_getset[] = {{"tokens", idented_get_tokens, nullptr, nullptr, nullptr},
                                {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyMappingMethods lexer_mapping;

frame::Class LexerClass{
    .name = "Lexer",
    .size = sizeof(LexerObject),
    .fields = kLexerFields,
    .imported_base = &lumbrel::Lumbrel,
    .vtable = &kLexerVTable,
    .prepare_vtable = prepare_lexer_table,
    .methods = lexer_methods,
    .getset = lexer_getset,
    .init = lexer_init,
    .customize =
        [](PyTypeObject* t) {
            lexer_mapping.mp_ass_subscript = frame::guarded<lexer_ass_subscript>;
            t->tp_as_mapping = &lexer_mapping;
        },
    .traverse_native = lumbrel::traverse_native,
    .clear_native = lumbrel::clear_native,
};

frame::Class IdentedLexerClass{
    .name = "IdentedLexer",
    .size = sizeof(IdentedLexerObject),
    .fields = kIdentedFields,
    .base = &LexerClass,
    .vtable = &kIdentedVTable,
    .prepare_vtable = prepare_idented_table,
    .methods = idented_methods,
    .getset = idented_getset,
    .init = idented_init,
    .traverse_native = lumbrel::traverse_native,
    .clear_native = lumbrel::clear_native,
};

PyTypeObject* lexer_type() { return LexerClass.pytype(); }
PyTypeObject* idented_type() { return IdentedLexerClass.pytype(); }

bool top_level(frame::Module& m) {
    return m.import_from("typing", {"Callable", "Any", "Tuple", "Iterable", "Set"}) &&
           m.import_from("orvalt.regex.engine", {"RegexParsingException"});
}

frame::Module kModule{
    .name = "orvalt.lexer.lexer",
    .classes = {frame::class_step<LexerClass>, frame::class_step<IdentedLexerClass>},
    .imported_classes = {ORVALT_LUMBREL_CLASSES, &lexical::LexicalRule, ORVALT_TYPES_CLASSES,
                         ORVALT_AUTOMATON_CLASSES, ORVALT_TABLE_CLASSES, ORVALT_GRAMMAR_CLASSES,
                         &engine::RegexEngine, &engine::RegexParsingException},
    .imported_functions = {&engine::parse},
    .top_level = top_level,
};

frame::Module& module() { return kModule; }

}  // namespace
}  // namespace orvalt::lexer

FRAME_MODULE(lexer, orvalt::lexer::kModule)
