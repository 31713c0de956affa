// orvalt.analysis.lexical: the base of the checks a lexer applies to the text of tokens.
#include "orvalt/analysis/lexical.hpp"

#include "frame/frame.hpp"
#include "orvalt/common/types.hpp"

namespace orvalt::lexical {
namespace {

using frame::Ref;
namespace types = orvalt::types;

PyObject* as_object(LexicalRuleObject* o) { return reinterpret_cast<PyObject*>(o); }

// _check(text): overridable; an override may answer True, False or None (which refuses the text).
constexpr frame::Signature kCheckText{"_check",
                                      {{"text", frame::typed_or_none(&PyUnicode_Type)}},
                                      "Whether the rule accepts the text of a token.",
                                      frame::exact(&PyBool_Type),
                                      frame::Returns::Truth};
// check(token): overridable; the token is refused as None here, as its text and place are
// read at once.
constexpr frame::Signature kCheck{"check",
                                  {{"token", frame::typed(&types::Token.type)}},
                                  "None when the rule accepts the token, else the LexicalError for it.",
                                  frame::instance(&types::LexicalError.type)};

int check_text(LexicalRuleObject*, PyObject*) {
    PyErr_SetNone(PyExc_NotImplementedError);
    return -1;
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

PyObject* check(LexicalRuleObject* self, PyObject* token) {
    // C-level callers reach here without the host-visible argument check.
    if (!frame::check_typed_arg(token, types::Token.type, "token", false)) return nullptr;
    Ref held = Ref::borrow(token), keep = Ref::borrow(as_object(self));
    auto* t = reinterpret_cast<types::TokenObject*>(token);
    Ref text = Ref::borrow(t->_text);
    int accepted = self->vtab->_check(self, text.get(), false);
    if (accepted < 0) return nullptr;
    if (accepted) return frame::none();
    return refusal(self, t);
}

LexicalRuleVTable kLexicalRuleVTable = {frame::slot<kCheckText, check_text, &LexicalRuleVTable::_check>,
                                        frame::slot<kCheck, check, &LexicalRuleVTable::check>};

PyMethodDef rule_methods[] = {frame::table_method<kCheckText, &LexicalRuleVTable::_check>(),
                              frame::table_method<kCheck, &LexicalRuleVTable::check>(), frame::method_end()};

constexpr frame::Signature kRuleInit{"__init__", {{"msg", frame::typed_or_none(&PyUnicode_Type)}}};

int rule_init(LexicalRuleObject* self, PyObject* msg) {
    frame::assign(self->_msg, msg);
    return 0;
}

frame::Class LexicalRuleClass{
    .name = "LexicalRule",
    .size = sizeof(LexicalRuleObject),
    .fields = kLexicalRuleFields,
    .vtable = &kLexicalRuleVTable,
    .methods = rule_methods,
    .init = frame::initializer<kRuleInit, rule_init>,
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
