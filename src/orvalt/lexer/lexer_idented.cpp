// orvalt.lexer.lexer, IdentedLexer: a Lexer that adds the tokens that open and close
// indentation levels, and passes every text it loads through a sanitize function first.
#include "orvalt/lexer/lexer_internal.hpp"

namespace orvalt::lexer {
namespace {

using lumbrel::check_member;

PyTypeObject* idented_type();

// Lexer's construction through super(), then the counters.
int idented_init(PyObject* self, PyObject* fn, PyObject* pattern, bool check) {
    Ref keep = Ref::borrow(self), keep_fn = Ref::borrow(fn), keep_pattern = Ref::borrow(pattern);
    PyObject* base_args[] = {fn, pattern, check ? Py_True : Py_False};
    if (!frame::init_super(idented_type(), self, base_args, 3)) return -1;
    IdentedLexerObject* l = as_idented(self);
    l->_ident_counter = 0;
    l->_last_ident_value = 0;
    frame::assign(l->_sanitaze_function, Py_None);
    return 0;
}

constexpr frame::Signature kSetIdent{"set_ident", {{"ident_type"}}, "Makes `ident_type` the indentation token type.",
                                     frame::discard()};
constexpr frame::Signature kSetIndentSymbol{"set_indent_symbol",
                                            {{"symbol", frame::typed_or_none(&types::Symbol.type)}},
                                            "Sets the symbol of the IDENT tokens (a Symbol or None).",
                                            frame::discard()};
constexpr frame::Signature kSetDedentSymbol{"set_dedent_symbol",
                                            {{"symbol", frame::typed_or_none(&types::Symbol.type)}},
                                            "Sets the symbol of the DEDENT tokens (a Symbol or None).",
                                            frame::discard()};
constexpr frame::Signature kSetTextSanitizeFunction{
    "set_text_sanitize_function",
    {{"sanitaze_function"}},
    "Sets the function that every loaded text passes through first (None for none).",
    frame::discard()};
constexpr frame::Signature kLoadText{
    "load_text",
    {{"text", frame::typed_or_none(&PyUnicode_Type)}},
    "Starts the text `text` (a str or None), passed through the sanitize function when one is set.",
    frame::discard()};

PyObject* set_ident(IdentedLexerObject* self, PyObject* ident_type) {
    Ref keep = Ref::borrow(as_object(self)), keep_type = Ref::borrow(ident_type);
    if (!check_member(as_object(self), ident_type, "ident_type")) return nullptr;
    frame::assign(self->_ident_type, ident_type);
    return frame::none();
}

// The setters that store their argument as it is.
template <PyObject* IdentedLexerObject::* Field>
PyObject* store(IdentedLexerObject* self, PyObject* value) {
    frame::assign(self->*Field, value);
    return frame::none();
}

// Lumbrel's loading of the text, then the sanitize function's result in its place.
PyObject* load_text(IdentedLexerObject* self, PyObject* text) {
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

// A restored depth or count below zero would make the pass index outside the indentation
// tokens it has counted.
bool non_negative(const Field& f, PyObject* value) {
    int32_t v;
    if (!frame::to_int32(value, v)) return false;
    if (v >= 0) return true;
    PyErr_Format(PyExc_ValueError, "%s must not be negative", f.name);
    return false;
}

const Field kIdentedFields[] = {
    {"_ident_counter", Kind::Int, offsetof(IdentedLexerObject, _ident_counter), nullptr, non_negative},
    {"_last_ident_value", Kind::Int, offsetof(IdentedLexerObject, _last_ident_value), nullptr, non_negative},
    {"_ident_type", Kind::Any, offsetof(IdentedLexerObject, _ident_type)},
    {"_indent_symbol", Kind::Class, offsetof(IdentedLexerObject, _indent_symbol), &types::Symbol.type},
    {"_dedent_symbol", Kind::Class, offsetof(IdentedLexerObject, _dedent_symbol), &types::Symbol.type},
    {"_sanitaze_function", Kind::Any, offsetof(IdentedLexerObject, _sanitaze_function)},
};

IdentedLexerVTable kIdentedVTable = {
    {},
    frame::slot<kSetIdent, set_ident, &IdentedLexerVTable::set_ident>,
    frame::slot<kSetIndentSymbol, store<&IdentedLexerObject::_indent_symbol>, &IdentedLexerVTable::set_indent_symbol>,
    frame::slot<kSetDedentSymbol, store<&IdentedLexerObject::_dedent_symbol>, &IdentedLexerVTable::set_dedent_symbol>,
    frame::slot<kSetTextSanitizeFunction, store<&IdentedLexerObject::_sanitaze_function>,
                &IdentedLexerVTable::set_text_sanitize_function>};

bool prepare_idented_table() {
    kIdentedVTable.base = kLexerVTable;
    kIdentedVTable.base.base.load_text = frame::slot<kLoadText, load_text, &LumbrelVTable::load_text>;
    return true;
}

PyMethodDef idented_methods[] = {
    frame::table_method<kLoadText, &LumbrelVTable::load_text>(),
    frame::table_method<kSetIdent, &IdentedLexerVTable::set_ident>(),
    frame::table_method<kSetIndentSymbol, &IdentedLexerVTable::set_indent_symbol>(),
    frame::table_method<kSetDedentSymbol, &IdentedLexerVTable::set_dedent_symbol>(),
    frame::table_method<kSetTextSanitizeFunction, &IdentedLexerVTable::set_text_sanitize_function>(),
    frame::method_end()};

PyGetSetDef idented_getset[] = {{"tokens", idented_get_tokens, nullptr, nullptr, nullptr},
                                {nullptr, nullptr, nullptr, nullptr, nullptr}};

}  // namespace

frame::Class IdentedLexerClass{
    .name = "IdentedLexer",
    .doc = "A Lexer that also emits indentation tokens for the changes of a line's leading\n"
           "indentation. The symbol function's annotations are checked as Lexer's doc says.",
    .size = sizeof(IdentedLexerObject),
    .fields = kIdentedFields,
    .base = &LexerClass,
    .vtable = &kIdentedVTable,
    .prepare_vtable = prepare_idented_table,
    .methods = idented_methods,
    .getset = idented_getset,
    .init = frame::initializer<kLexerInit, idented_init>,
    .traverse_native = traverse_native,
    .clear_native = clear_native,
};

namespace {
PyTypeObject* idented_type() { return IdentedLexerClass.pytype(); }
}  // namespace

}  // namespace orvalt::lexer
