// orvalt.lexer.lexer: Lexer, a Lumbrel whose tokens and ignore pattern are regular
// expressions, with lexical rules per token type, collected errors and an end-of-input
// token; and the module. IdentedLexer, which derives from it, is in lexer_idented.cpp.
#include "orvalt/lexer/lexer_internal.hpp"

#include "orvalt/common/table.hpp"
#include "orvalt/grammar/grammar.hpp"
#include "orvalt/regex/engine.hpp"

namespace orvalt::lexer {

using lumbrel::check_member;
using lumbrel::enumeration;

// ---------------------------------------------------------------- shared pieces

namespace {

// A regular expression's DFA from the engine; a new object the caller may change.
Ref parse_regex(PyObject* re) {
    Ref dfa = Ref::steal(reinterpret_cast<PyObject*>(engine::parse(re)));
    if (dfa && !frame::check_instance(dfa.get(), automaton::DFA.type)) return {};
    return dfa;
}

}  // namespace

Ref make_token(PyObject* text, PyObject* type_, PyObject* symbol, int32_t line, int32_t column) {
    Ref l = Ref::steal(PyLong_FromLong(line)), c = Ref::steal(PyLong_FromLong(column));
    if (!l || !c) return {};
    PyObject* args[] = {text, type_, symbol, l.get(), c.get()};
    return Ref::steal(PyObject_Vectorcall(as_object(types::Token.type), args, 5, nullptr));
}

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

namespace {

// The engine's ValueError for the ignore pattern becomes ours, with the engine's as context;
// its RegexParsingException (whatever the module-level name holds now) passes unchanged. The
// engine's exception is taken before the name is looked up, as a host `except` clause does:
// a failed lookup raises its own error with the engine's as context.
void convert_ignore_error() {
    Ref raised = Ref::steal(PyErr_GetRaisedException());
    Ref parsing = Ref::steal(module().global(FRAME_STR("RegexParsingException")));
    if (!parsing) {
        PyObject* lookup = PyErr_GetRaisedException();
        PyException_SetContext(lookup, raised.release());
        PyErr_SetRaisedException(lookup);
        return;
    }
    if (PyErr_GivenExceptionMatches(raised.get(), parsing.get()) ||
        !PyErr_GivenExceptionMatches(raised.get(), PyExc_ValueError)) {
        PyErr_SetRaisedException(raised.release());
        return;
    }
    PyErr_SetString(PyExc_ValueError, "invalid regex provided");
    PyObject* ours = PyErr_GetRaisedException();
    PyException_SetContext(ours, raised.release());
    PyErr_SetRaisedException(ours);
}

PyTypeObject* lexer_type();

// The ignore pattern's DFA from the engine, then Lumbrel's construction through super().
int lexer_init(PyObject* self, PyObject* fn, PyObject* pattern, bool check) {
    Ref keep = Ref::borrow(self), keep_fn = Ref::borrow(fn), keep_pattern = Ref::borrow(pattern);
    Ref ignore = parse_regex(pattern);
    if (!ignore) {
        convert_ignore_error();
        return -1;
    }
    PyObject* base_args[] = {fn, ignore.get(), check ? Py_True : Py_False};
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

constexpr frame::Signature kAddTokenRegex{
    "add_token_regex",
    {{"priority"}, {"type_"}, {"re", frame::typed(&PyUnicode_Type)}},
    "Defines the token type `type_` by the regular expression `re`, under `priority` (the lower number wins).",
    frame::discard()};
constexpr frame::Signature kAddRule{"add_rule",
                                    {{"type_"}, {"rule", frame::typed(&lexical::LexicalRule.type)}},
                                    "Attaches the lexical rule `rule` to the token type `type_`.",
                                    frame::discard()};
constexpr frame::Signature kSetEofToken{
    "set_eof_token",
    {{"symbol", frame::typed(&PyUnicode_Type)}, {"type_"}},
    "Sets the token handed out at the end of every pass: its text `symbol`, its type `type_`.",
    frame::discard()};
constexpr frame::Signature kClearErrors{"clear_errors", {}, "Empties the set of recorded errors.", frame::discard()};

// The DFA of `re` with its accepting states labelled `type_`, registered under `priority`;
// the type then accepts rules.
PyObject* add_token_regex(LexerObject* self, int32_t priority, PyObject* type_, PyObject* re) {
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

PyObject* add_rule(LexerObject* self, PyObject* type_, PyObject* rule) {
    Ref keep = Ref::borrow(as_object(self)), keep_rule = Ref::borrow(rule);
    Ref rules = frame::hold_exact(self->_rules, &PyDict_Type);
    Ref set = rules ? frame::dict_item(rules.get(), type_) : Ref();
    if (!set || !frame::check_exact(set.get(), &PySet_Type) || PySet_Add(set.get(), rule) < 0) return nullptr;
    return frame::none();
}

PyObject* set_eof_token(LexerObject* self, PyObject* symbol, PyObject* type_) {
    Ref keep = Ref::borrow(as_object(self)), keep_symbol = Ref::borrow(symbol), keep_type = Ref::borrow(type_);
    if (!check_member(as_object(self), type_, "type_")) return nullptr;
    PyObject* symbol_args[] = {symbol, Py_True};
    Ref terminal = Ref::steal(PyObject_Vectorcall(as_object(types::Symbol.type), symbol_args, 2, nullptr));
    Ref eof = terminal ? make_token(symbol, type_, terminal.get(), 0, 0) : Ref();
    if (!eof) return nullptr;
    frame::assign(self->_eof, eof.get());
    return frame::none();
}

PyObject* clear_errors(LexerObject* self) {
    Ref errors = frame::hold_exact(self->_errors, &PySet_Type);
    if (!errors || PySet_Clear(errors.get()) < 0) return nullptr;
    return frame::none();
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

void forget_invalid(InvalidMemo& m) {
    InvalidMemo old = m;
    m = {};
    if (old.edits_now) {
        Py_DECREF(old.enumeration);
        Py_DECREF(old.member);
    }
}

// Whether the memo still answers for the enumeration `e`.
bool invalid_memo_holds(const InvalidMemo& m, PyObject* e) {
    PyTypeObject* meta = Py_TYPE(e);
    if (m.enumeration != e || !PyType_Check(e) || meta->tp_version_tag != m.meta_version || !m.meta_version)
        return false;
    if (m.edits_now) return *m.edits_now == m.edits && meta == m.meta;
    return m.version && reinterpret_cast<PyTypeObject*>(e)->tp_version_tag == m.version;
}

// The enumeration's INVALID_TOKEN attribute. The lookup is done again only when it could find
// something else: it runs no host code and finds the member itself when the metaclass looks
// attributes up as `type` does and has none of that name, and the member is no descriptor;
// then only a change of the enumeration or the metaclass (their version tags, or the
// watcher on the enumeration's dict) can alter it.
Ref invalid_member(LexerObject* self) {
    Ref e = enumeration(as_object(self));
    if (!e) return {};
    InvalidMemo& m = self->invalid;
    if (invalid_memo_holds(m, e.get())) return Ref::borrow(m.member);
    forget_invalid(m);
    PyTypeObject* meta = Py_TYPE(e.get());
    PyObject* name = FRAME_STR("INVALID_TOKEN");
    // A class whose attributes changed too often has no version tag to give (an enumeration
    // of a thousand members or more, once built): then its own dict answers as the lookup
    // would, when the metaclass looks attributes up as `type` does and has none of that name,
    // and a watcher on that dict tells when it may answer otherwise.
    if (PyType_Check(e.get()) && !reinterpret_cast<PyTypeObject*>(e.get())->tp_version_tag &&
        meta->tp_getattro == PyType_Type.tp_getattro) {
        Ref in_meta;
        if (frame::internals::type_lookup(meta, name, in_meta) < 0) return {};
        if (!in_meta) {
            Ref own = Ref::steal(PyType_GetDict(reinterpret_cast<PyTypeObject*>(e.get())));
            const uint64_t* watching = own ? lumbrel::bind_watched_edits(own.get()) : nullptr;
            uint64_t before = watching ? *watching : 0;
            PyObject* member = nullptr;
            if (own && PyDict_GetItemRef(own.get(), name, &member) > 0 && !Py_TYPE(member)->tp_descr_get) {
                if (watching && *watching == before && Py_TYPE(e.get()) == meta &&
                    PyUnstable_Type_AssignVersionTag(meta))
                    m = {Py_NewRef(e.get()), 0, meta->tp_version_tag, Py_NewRef(member), watching, before, meta};
                return Ref::steal(member);
            }
            Py_XDECREF(member);
            if (PyErr_Occurred()) return {};
        }
    }
    Ref found = Ref::steal(PyObject_GetAttr(e.get(), name));
    if (!found || !PyType_Check(e.get()) || meta->tp_getattro != PyType_Type.tp_getattro) return found;
    auto* cls = reinterpret_cast<PyTypeObject*>(e.get());
    Ref in_meta, in_cls;
    if (frame::internals::type_lookup(meta, name, in_meta) < 0 || frame::internals::type_lookup(cls, name, in_cls) < 0)
        return {};
    if (in_meta || in_cls.get() != found.get() || Py_TYPE(found.get())->tp_descr_get) return found;
    if (PyUnstable_Type_AssignVersionTag(cls) && PyUnstable_Type_AssignVersionTag(meta))
        m = {e.get(), cls->tp_version_tag, meta->tp_version_tag, found.get(), nullptr, 0, meta};
    return found;
}

// ---- the memo of rules

void forget_rules(RulesMemo& m) {
    RulesMemo old = m;
    m = RulesMemo{};
    Py_XDECREF(old.rules);
    Py_XDECREF(old.invalid_member);
    if (old.entries) old.entries->each([](const void*, const RulesMemo::Entry& e) { Py_DECREF(e.type); });
    delete old.entries;
}

// Keeps what `rules` gave `type_` (looked up while the watcher's count `watching` stood at
// `before`), when neither has changed since and no host code could have answered otherwise.
void remember(LexerObject* self, const uint64_t* watching, uint64_t before, PyObject* rules, PyObject* invalid,
              PyObject* type_, PyObject* set, bool is_invalid) {
    RulesMemo& m = self->memo;
    if (*watching != before || self->_rules != rules || !frame::str_like(type_) || !frame::str_like(invalid)) return;
    if (m.rules != rules || m.invalid_member != invalid || m.edits != before) {
        forget_rules(m);
        m.rules = Py_NewRef(rules);
        m.invalid_member = Py_NewRef(invalid);
        m.edits_now = watching;
        m.edits = before;
    }
    if (!m.entries) m.entries = new frame::AddressMap<RulesMemo::Entry>();
    if (RulesMemo::Entry* known = m.entries->find(type_)) {
        known->set = set;
        known->invalid = is_invalid;
        return;
    }
    m.entries->put(type_, {Py_NewRef(type_), set, is_invalid});
}

}  // namespace

int traverse_native(PyObject* o, visitproc visit, void* arg) {
    const InvalidMemo& invalid = as_lexer(o)->invalid;
    if (invalid.edits_now) {
        Py_VISIT(invalid.enumeration);
        Py_VISIT(invalid.member);
    }
    const RulesMemo& m = as_lexer(o)->memo;
    Py_VISIT(m.rules);
    Py_VISIT(m.invalid_member);
    if (m.entries) {
        int r = 0;
        m.entries->each([&](const void*, const RulesMemo::Entry& e) {
            if (!r) r = visit(e.type, arg);
        });
        if (r) return r;
    }
    return lumbrel::traverse_native(o, visit, arg);
}

void clear_native(PyObject* o) {
    forget_invalid(as_lexer(o)->invalid);
    forget_rules(as_lexer(o)->memo);
    lumbrel::clear_native(o);
}

namespace {

// Applies the rules of the current token's type and records an invalid token; the token.
PyObject* lexer_current(LumbrelObject* base) {
    LexerObject* self = reinterpret_cast<LexerObject*>(base);
    Ref keep = Ref::borrow(as_object(self));
    Ref token = Ref::borrow(base->_current_token);
    if (token.get() == Py_None) return token.release();
    if (!frame::check_instance(token.get(), types::Token.type)) return nullptr;
    Ref type_ = Ref::borrow(as_token(token.get())->_type);

    // What `_rules` and the invalid test gave this type before, while nothing they depend on
    // has changed; the invalid member looked up first only when no rule runs in between.
    RulesMemo::Entry known{};
    Ref invalid;
    if (self->memo.rules == self->_rules && self->memo.rules) {
        invalid = invalid_member(self);
        if (!invalid) return nullptr;
        if (const RulesMemo::Entry* e = self->memo.find(self->_rules, invalid.get(), type_.get())) known = *e;
    }
    Ref rules = frame::hold_exact(self->_rules, &PyDict_Type);
    if (!rules) return nullptr;
    Ref set;
    const uint64_t* watching = nullptr;
    uint64_t before = 0;
    if (known.type) {
        set = Ref::borrow(known.set);
    } else {
        watching = lumbrel::bind_watched_edits(rules.get());
        if (watching) before = *watching;
        PyObject* found = nullptr;
        if (PyDict_GetItemRef(rules.get(), type_.get(), &found) < 0) return nullptr;
        set = Ref::steal(found);
    }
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
        invalid = Ref();  // rules may have rebound the member: looked up again
    }
    int is_invalid;
    if (known.type && invalid) {
        is_invalid = known.invalid;
    } else {
        if (!invalid) invalid = invalid_member(self);
        if (!invalid) return nullptr;
        is_invalid = PyObject_RichCompareBool(type_.get(), invalid.get(), Py_EQ);
        if (is_invalid < 0) return nullptr;
        if (watching) remember(self, watching, before, rules.get(), invalid.get(), type_.get(), set.get(), is_invalid);
    }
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

// ---------------------------------------------------------------- classes and module

const Field kLexerFields[] = {
    {"_rules", Kind::Dict, offsetof(LexerObject, _rules)},
    {"_errors", Kind::Set, offsetof(LexerObject, _errors)},
    {"_eof", Kind::Class, offsetof(LexerObject, _eof), &types::Token.type},
};

// Lumbrel's table with the scan step and current token replaced; IdentedLexer's on top of
// it with the loading of a text replaced.
bool prepare_lexer_table() {
    kLexerVTable.base = *lumbrel_table();
    kLexerVTable.base._move_next = lexer_move_next;
    kLexerVTable.base._current = lexer_current;
    return true;
}

PyMethodDef lexer_methods[] = {frame::table_method<kAddRule, &LexerVTable::add_rule>(),
                               frame::table_method<kClearErrors, &LexerVTable::clear_errors>(),
                               frame::table_method<kAddTokenRegex, &LexerVTable::add_token_regex>(),
                               frame::table_method<kSetEofToken, &LexerVTable::set_eof_token>(),
                               frame::method_end()};

PyGetSetDef lexer_getset[] = {{"errors", get_errors, nullptr, nullptr, nullptr},
                              {"tokens", lexer_get_tokens, nullptr, nullptr, nullptr},
                              {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyMappingMethods lexer_mapping;

const char kLexerDoc[] =
    "Tokens defined by regular expressions under priorities (the lower number wins a tie of\n"
    "length), an ignore pattern, lexical rules per token type, collected errors and an\n"
    "end-of-input token.\n"
    "\n"
    "get_symbol_function(type_, text) gives the Symbol (or None) a token carries. While\n"
    "check_annotation is true (the default) its annotations are read and must be exactly\n"
    "these: two parameters, the first annotated with the token enumeration (a TokenType\n"
    "subclass, which becomes the lexer's token kinds) and the second with str, and the\n"
    "return annotated with Symbol itself:\n"
    "\n"
    "    def terminal(kind: Kind, text: str) -> Symbol: ...\n"
    "\n"
    "Annotations written as strings are evaluated in the function's globals. A lambda, a\n"
    "function without annotations, `-> Symbol | None`, `-> Optional[Symbol]` or a subclass of\n"
    "str or Symbol is refused with ValueError \"Invalid signature of function\n"
    "get_symbol_function\", although the function may return None at run time.\n"
    "\n"
    "check_annotation=False takes any callable and reads no annotation; such a lexer has no\n"
    "token enumeration, so registering a token or an end-of-input token raises TypeError.";

}  // namespace

LexerVTable kLexerVTable = {{},
                             frame::slot<kAddRule, add_rule, &LexerVTable::add_rule>,
                             frame::slot<kClearErrors, clear_errors, &LexerVTable::clear_errors>,
                             frame::slot<kAddTokenRegex, add_token_regex, &LexerVTable::add_token_regex>,
                             frame::slot<kSetEofToken, set_eof_token, &LexerVTable::set_eof_token>};

frame::Class LexerClass{
    .name = "Lexer",
    .doc = kLexerDoc,
    .size = sizeof(LexerObject),
    .fields = kLexerFields,
    .imported_base = &lumbrel::Lumbrel,
    .vtable = &kLexerVTable,
    .prepare_vtable = prepare_lexer_table,
    .methods = lexer_methods,
    .getset = lexer_getset,
    .init = frame::initializer<kLexerInit, lexer_init>,
    .customize =
        [](PyTypeObject* t) {
            lexer_mapping.mp_ass_subscript = frame::guarded<lexer_ass_subscript>;
            t->tp_as_mapping = &lexer_mapping;
        },
    .traverse_native = traverse_native,
    .clear_native = clear_native,
};

namespace {

PyTypeObject* lexer_type() { return LexerClass.pytype(); }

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
    .imported_functions = {&engine::parse, &lumbrel::bind_watched_edits},
    .top_level = top_level,
};

}  // namespace

frame::Module& module() { return kModule; }

}  // namespace orvalt::lexer

FRAME_MODULE(lexer, orvalt::lexer::kModule)
