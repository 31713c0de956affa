// orvalt.analysis.lexical: the base of the checks a lexer applies to the text of tokens.
#include "orvalt/analysis/lexical.hpp"

#include "frame/frame.hpp"
#include "orvalt/common/types.hpp"

namespace orvalt::lexical {
namespace {

using frame::Ref;
namespace types = orvalt::types;

LexicalRuleObject* as_rule(PyObject* o) { return reinterpret_cast<LexicalRuleObject*>(o); }
PyObject* as_object(LexicalRuleObject* o) { return reinterpret_cast<PyObject*>(o); }

PyObject* py_check_text(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_check(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// An override may answer True, False or None (which refuses the text).
int check_text(LexicalRuleObject* self, PyObject* text, bool skip) {
    return frame::overridable_truth(
        as_object(self), skip, FRAME_STR("_check"), frame::method_address<py_check_text>(), frame::exact(&PyBool_Type),
        [] {
            PyErr_SetNone(PyExc_NotImplementedError);
            return -1;
        },
        text);
}

// The error carries the rule's message and the token's whole stretch.
PyObject* refusal(LexicalRuleObject* self, types::TokenObject* token) {
    const types::ASTObject& at = token->base;
    Ref msg = Ref::borrow(self->_msg);
    Ref numbers[4] = {Ref::steal(PyLong_FromLong(at._start_line)), Ref::steal(PyLong_FromLong(at._start_column)),
                      Ref::steal(PyLong_FromLong(at._end_line)), Ref::steal(PyLong_FromLong(at._end_column))};
    for (const Ref& n : numbers)
        if (!n) return nullptr;
    PyObject* args[] = {msg.get(), numbers[0].get(), numbers[1].get(), numbers[2].get(), numbers[3].get()};
    return PyObject_Vectorcall(reinterpret_cast<PyObject*>(types::LexicalError.type), args, 5, nullptr);
}

PyObject* check(LexicalRuleObject* self, PyObject* token, bool skip) {
    return frame::overridable<py_check>(
        as_object(self), skip, FRAME_STR("check"), frame::instance(types::LexicalError.type),
        [&]() -> PyObject* {
            // C-level callers reach here without the host-visible argument check.
            if (!frame::check_typed_arg(token, types::Token.type, "token", false)) return nullptr;
            Ref held = Ref::borrow(token), keep = Ref::borrow(as_object(self));
            auto* t = reinterpret_cast<types::TokenObject*>(token);
            Ref text = Ref::borrow(t->_text);
            int accepted = self->vtab->_check(self, text.get(), false);
            if (accepted < 0) return nullptr;
            if (accepted) return frame::none();
            return refusal(self, t);
        },
        token);
}

LexicalRuleVTable kLexicalRuleVTable = {check_text, check};

PyObject* py_check_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"_check", {"text"}, 1};
    PyObject* text;
    if (!frame::parse(params, args, nargs, kwnames, &text) ||
        !frame::check_arg(text, &PyUnicode_Type, "text", true, true))
        return nullptr;
    int r = check_text(as_rule(self), text, true);
    return r < 0 ? nullptr : frame::boolean(r);
}

// The token is refused as None here: its text and place are read at once.
PyObject* py_check(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"check", {"token"}, 1};
    PyObject* token;
    if (!frame::parse(params, args, nargs, kwnames, &token) ||
        !frame::check_typed_arg(token, types::Token.type, "token", false))
        return nullptr;
    return check(as_rule(self), token, true);
}

PyMethodDef rule_methods[] = {
    frame::method<py_check_text>("_check"), frame::method<py_check>("check"), {nullptr, nullptr, 0, nullptr}};

int rule_init(PyObject* o, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {"msg"}, 1};
    PyObject* msg;
    if (!frame::parse(params, args, kwds, &msg) || !frame::check_arg(msg, &PyUnicode_Type, "msg", true, true))
        return -1;
    frame::assign(as_rule(o)->_msg, msg);
    return 0;
}

frame::Class LexicalRuleClass{
    .name = "LexicalRule",
    .size = sizeof(LexicalRuleObject),
    .fields = kLexicalRuleFields,
    .vtable = &kLexicalRuleVTable,
    .methods = rule_methods,
    .init = rule_init,
    .binding = &LexicalRule,
};

frame::Module kModule{
    .name = "orvalt.analysis.lexical",
    .classes = {frame::class_step<LexicalRuleClass>},
    .imported_classes = {ORVALT_TYPES_CLASSES},
};

}  // namespace
}  // namespace orvalt::lexical

FRAME_MODULE(lexical, orvalt::lexical::kModule)
