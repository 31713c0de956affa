// orvalt.regex.engine: regular expressions into minimal DFAs, through the regex front end of
// orvalt.regex.quivane: its tokens and its tree (cut and parsed natively, engine_front.cpp),
// the tree walk that checks repetition bounds, and the tree's own automaton, determinised and
// minimised.
#include "orvalt/regex/engine.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "frame/frame.hpp"
#include "orvalt/analysis/context.hpp"
#include "orvalt/analysis/visitor.hpp"
#include "orvalt/automaton/bridge.hpp"
#include "orvalt/parser/parser.hpp"
#include "orvalt/regex/engine_internal.hpp"
#include "orvalt/regex/quivane.hpp"

namespace orvalt::engine {
namespace {

using frame::Ref;
namespace am = orvalt::automaton;
namespace q = orvalt::quivane;

frame::VariableImport<PyObject*> printable{q::kModuleName, "PRINTABLE"};
frame::FunctionImport<frame::CollectorPause*(frame::CollectorPause*)> exchange_reductor_pause{
    q::kModuleName, "_exchange_reductor_pause"};
frame::FunctionImport<q::BuildParserFunction> build_quivane{q::kModuleName, "_build_quivane"};
frame::FunctionImport<PyObject*()> get_regex_ast_walker{q::kModuleName, "_get_regex_ast_walker"};

extern frame::Class RegexParsingExceptionClass;

// ---------------------------------------------------------------- the front end

// The tokenizer, grammar, parser and walk of the regex language, built once and reused. A
// call of _parse takes them for its whole run, so a call nested in it (from host code) builds
// its own. The LALR(1) parser is built only for a pattern the descent refuses: it reports the
// fault.
struct Frontend {
    Tokenizer tokenizer;
    Grammar grammar;
    Ref parser, walker, context;
    bool native = false;  // the symbol function and every reductor are the package's own
};
Frontend* spare = nullptr;

Frontend* take() {
    if (spare) return std::exchange(spare, nullptr);
    auto* f = new Frontend;
    Ref quivane = Ref::steal(PyImport_ImportModule(q::kModuleName));
    bool built = quivane && f->tokenizer.build(quivane.get(), *printable) && f->grammar.build(quivane.get());
    Ref pair = built ? Ref::steal(get_regex_ast_walker()) : Ref{};
    if (!pair || !PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) {
        if (pair) PyErr_SetString(PyExc_TypeError, "the regex walker must come with its context");
        delete f;
        return nullptr;
    }
    f->native = frame::is_native_function(f->tokenizer.symbol_function.get()) &&
                std::all_of(std::begin(f->grammar.reductors), std::end(f->grammar.reductors),
                            [](const Ref& r) { return frame::is_native_function(r.get()); });
    f->walker = Ref::borrow(PyTuple_GET_ITEM(pair.get(), 0));
    f->context = Ref::borrow(PyTuple_GET_ITEM(pair.get(), 1));
    return f;
}

void give_back(Frontend* f) {
    if (!spare) spare = f;
    else delete f;
}

struct Lease {
    Frontend* f = take();
    ~Lease() {
        if (f) give_back(f);
    }
};

// ---------------------------------------------------------------- errors

}  // namespace

std::nullptr_t raise_at(PyObject* message, int32_t line, int32_t column) {
    PyObject* cause = PyErr_GetRaisedException();
    if (!message) {  // the message could not be made: the exception as it came
        PyErr_SetRaisedException(cause);
        return nullptr;
    }
    PyObject* type = reinterpret_cast<PyObject*>(RegexParsingExceptionClass.pytype());
    Ref exc = Ref::steal(PyObject_CallFunction(type, "Oii", message, line, column));
    if (!exc) {
        Py_XDECREF(cause);
        return nullptr;
    }
    if (cause) PyException_SetCause(exc.get(), cause);
    PyErr_SetObject(type, exc.get());
    return nullptr;
}

namespace {

Ref format(const char* fmt, PyObject* arg) { return Ref::steal(PyUnicode_FromFormat(fmt, arg)); }

// The parser refused a token, or the end of the text.
std::nullptr_t raise_refused(PyObject* text) {
    PyObject* raised = PyErr_GetRaisedException();
    auto* e = reinterpret_cast<parser::ParsingExceptionObject*>(raised);
    Ref message;
    int32_t line = 1, column = 1;
    if (PyUnicode_GET_LENGTH(text) == 0) {
        message = Ref::steal(PyUnicode_FromString("empty regular expression"));
    } else if (e->_token && PyObject_TypeCheck(e->_token, types::Token.type)) {
        auto* t = reinterpret_cast<types::TokenObject*>(e->_token);
        message = format("unexpected %R", t->_text);
        line = t->base._start_line;
        column = t->base._start_column;
    } else {
        message = Ref::steal(PyUnicode_FromString("unexpected end of the regular expression"));
        PyObject* position = e->_position;
        if (position && PyTuple_Check(position) && PyTuple_GET_SIZE(position) == 2) {
            line = int32_t(PyLong_AsLong(PyTuple_GET_ITEM(position, 0)));
            column = int32_t(PyLong_AsLong(PyTuple_GET_ITEM(position, 1)));
        }
    }
    PyErr_SetRaisedException(raised);
    return raise_at(message.get(), line, column);
}

// ---------------------------------------------------------------- the steps

Ref parse_tokens(Frontend& f, PyObject* text, PyObject* tokens, frame::CollectorPause& pause) {
    Ref tree;
    int parsed = descend(f.grammar, tokens, tree, pause);
    if (parsed < 0) return {};
    if (!parsed) {
        // The parser that reports the fault is built and run as anywhere else.
        tree = pause.host([&]() -> Ref {
            if (!f.parser) f.parser = Ref::steal(reinterpret_cast<PyObject*>(build_quivane()));
            if (!f.parser) return {};
            auto* p = reinterpret_cast<parser::ParserObject*>(f.parser.get());
            Ref out = Ref::steal(p->vtab->parse(p, tokens, false));
            if (!out && PyErr_ExceptionMatches(reinterpret_cast<PyObject*>(parser::ParsingException.type)))
                raise_refused(text);
            return out;
        });
    }
    if (tree && !frame::check_instance(tree.get(), q::RegexAST.type)) return {};
    return tree;
}

// The text between two positions of one line of `text`, or null when they do not lie in it.
Ref slice(PyObject* text, int32_t line, int32_t start, int32_t end) {
    Py_ssize_t at = 0, n = PyUnicode_GET_LENGTH(text);
    for (int32_t l = 1; l < line && at < n; ++at)
        if (PyUnicode_READ_CHAR(text, at) == '\n') ++l;
    Py_ssize_t from = at + start - 1, to = at + end - 1;
    if (start < 1 || end <= start || to > n) return {};
    for (Py_ssize_t i = from; i < to; ++i)
        if (PyUnicode_READ_CHAR(text, i) == '\n') return {};
    return Ref::steal(PyUnicode_Substring(text, from, to));
}

// The walk over the tree: of the errors it records, the one that comes first in the text is
// raised.
bool check(Frontend& f, PyObject* text, PyObject* tree) {
    auto* context = reinterpret_cast<context::ContextObject*>(f.context.get());
    auto* walker = reinterpret_cast<visitor::ASTWalkerObject*>(f.walker.get());
    if (!Ref::steal(context->vtab->reset(context, false)) || !Ref::steal(walker->vtab->walk(walker, tree, false)))
        return false;
    Ref errors = Ref::steal(context->vtab->get_runtime_errors(context, false));
    if (!errors || !frame::check_exact_not_none(errors.get(), &PyList_Type)) return false;
    types::ErrorObject* first = nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(errors.get()); ++i) {
        PyObject* item = PyList_GET_ITEM(errors.get(), i);
        if (!frame::check_instance(item, types::Error.type)) return false;
        auto* e = reinterpret_cast<types::ErrorObject*>(item);
        if (!first || std::pair(e->_start_line, e->_start_column) < std::pair(first->_start_line, first->_start_column))
            first = e;
    }
    if (!first) return true;
    Ref bound = slice(text, first->_start_line, first->_start_column, first->_end_column);
    Ref message = bound ? Ref::steal(PyUnicode_FromFormat("repetition bound '%U': %S", bound.get(), first->_msg))
                        : format("repetition bound: %S", first->_msg);
    raise_at(message.get(), first->_start_line, first->_start_column);
    return false;
}

Ref automaton_of(PyObject* node) {
    return Ref::steal(
        frame::vtable_of<q::RegexASTVTable>(node)->_get_automaton(reinterpret_cast<q::RegexASTObject*>(node)));
}

// The prefix with which a repetition's own refusals name it: "repetition {low,high}" with the
// bounds as numbers; null when its bounds cannot be read as numbers (its refusal says so).
Ref repetition_prefix(PyObject* node) {
    auto* r = reinterpret_cast<q::RepeatPatternASTObject*>(node);
    Ref numbers[2];
    PyObject* bounds[2] = {r->_min, r->_max};
    for (int i = 0; i < 2; ++i) {
        if (!PyObject_TypeCheck(bounds[i], q::StringAST.type)) return {};
        PyObject* text = reinterpret_cast<q::StringASTObject*>(bounds[i])->_string;
        if (!PyUnicode_CheckExact(text) || !(numbers[i] = Ref::steal(PyLong_FromUnicodeObject(text, 10)))) {
            PyErr_Clear();
            return {};
        }
    }
    Ref prefix = Ref::steal(PyUnicode_FromFormat("repetition {%S,%S}", numbers[0].get(), numbers[1].get()));
    if (!prefix) PyErr_Clear();
    return prefix;
}

// Whether the refusal `message` may be `node`'s own: every repetition's own refusal begins
// with its bounds, or with "bound" for a negative one. The others' automata are not built to
// find out: each may hold a million states.
bool may_name(PyObject* message, PyObject* node) {
    if (!message || !PyUnicode_Check(message)) return true;
    if (PyUnicode_Tailmatch(message, FRAME_STR("bound "), 0, PY_SSIZE_T_MAX, -1) == 1) return true;
    Ref prefix = repetition_prefix(node);
    return !prefix || PyUnicode_Tailmatch(message, prefix.get(), 0, PY_SSIZE_T_MAX, -1) == 1;
}

// The tree's automaton refused a repetition (bounds out of order, too many states): the first
// repetition in post-order whose own automaton is refused, among those the refusal may name,
// is the one to point at. A refusal of the tree's whole size names none.
std::nullptr_t raise_bad_repetition(PyObject* tree) {
    PyObject* refused = PyErr_GetRaisedException();
    Ref text = Ref::steal(PyObject_Str(refused));
    if (!text) PyErr_Clear();
    if (text && PyUnicode_Tailmatch(text.get(), FRAME_STR("repetition {"), 0, PY_SSIZE_T_MAX, -1) != 1 &&
        PyUnicode_Tailmatch(text.get(), FRAME_STR("bound "), 0, PY_SSIZE_T_MAX, -1) != 1) {
        PyErr_SetRaisedException(refused);
        return nullptr;
    }
    std::vector<std::pair<Ref, bool>> stack;  // node, children pushed
    stack.emplace_back(Ref::borrow(tree), false);
    while (!stack.empty()) {
        auto [node, expanded] = std::move(stack.back());
        stack.pop_back();
        if (!expanded) {
            auto* n = reinterpret_cast<types::ASTObject*>(node.get());
            Ref children = Ref::steal(n->vtab->children(n, false));
            if (!children || !PyList_Check(children.get())) break;
            stack.emplace_back(node, true);
            for (Py_ssize_t i = PyList_GET_SIZE(children.get()); i-- > 0;) {
                PyObject* child = PyList_GET_ITEM(children.get(), i);
                if (PyObject_TypeCheck(child, types::AST.type)) stack.emplace_back(Ref::borrow(child), false);
            }
            continue;
        }
        if (!PyObject_TypeCheck(node.get(), q::RepeatPatternAST.type) || !may_name(text.get(), node.get()) ||
            automaton_of(node.get()))
            continue;
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) break;
        PyObject* exc = PyErr_GetRaisedException();
        Ref message = Ref::steal(PyObject_Str(exc));
        PyErr_SetRaisedException(exc);
        auto* at = reinterpret_cast<types::ASTObject*>(node.get());
        Py_XDECREF(refused);
        return raise_at(message.get(), at->_start_line, at->_start_column);
    }
    PyErr_Clear();
    PyErr_SetRaisedException(refused);  // no repetition to point at: the refusal as it came
    return nullptr;
}

// The tree's automaton, deterministic and minimal.
Ref minimal_dfa(PyObject* tree) {
    Ref automaton = automaton_of(tree);
    if (!automaton && PyErr_ExceptionMatches(PyExc_ValueError)) return raise_bad_repetition(tree), Ref{};
    if (!automaton || !frame::check_instance(automaton.get(), am::Automaton.type)) return {};
    auto* a = am::as_automaton(automaton.get());
    if (Py_IS_TYPE(automaton.get(), am::NFA.type) || Py_IS_TYPE(automaton.get(), am::DFA.type)) {
        // The module's own classes: no method is overridden, so the steps run natively.
        bool taken;
        Ref minimal = Ref::steal(am::bridge::minimal_dfa(automaton, taken));
        if (taken || PyErr_Occurred()) return minimal;
    }
    Ref dfa = Ref::steal(a->vtab->to_deterministic(a, false));
    if (!dfa || !frame::check_instance(dfa.get(), am::DFA.type)) return {};
    Ref minimal = Ref::steal(am::dfa_table(am::as_dfa(dfa.get()))->minimize(am::as_dfa(dfa.get()), Py_None, false));
    if (minimal && !frame::check_instance(minimal.get(), am::DFA.type)) return {};
    return minimal;
}

}  // namespace

automaton::DFAObject* _parse(PyObject* text) {
    return frame::guard([&]() -> automaton::DFAObject* {
        if (!frame::check_typed_arg(text, &PyUnicode_Type, "text", false)) return nullptr;
        Ref keep = Ref::steal(PyUnicode_FromObject(text));  // a str subclass is read as a plain str
        if (!keep) return nullptr;
        text = keep.get();
        Lease lease;
        if (!lease.f) return nullptr;
        Ref tree;
        {
            // Tokens and nodes are made in bulk and hold no cycles; the polls for signals
            // would otherwise run collections over the whole heap again and again. Held only
            // while the symbol function and the reductors are the package's own: the
            // reductors run inside the pause, and what they read from quivane's namespace
            // runs through it.
            frame::CollectorPause pause(lease.f->native);
            struct Publish {
                frame::CollectorPause* outer;
                explicit Publish(frame::CollectorPause& p) : outer(exchange_reductor_pause(&p)) {}
                ~Publish() { exchange_reductor_pause(outer); }
            } publish{pause};
            Ref tokens = lex(lease.f->tokenizer, text, pause);
            tree = tokens ? parse_tokens(*lease.f, text, tokens.get(), pause) : Ref{};
        }
        if (!tree || !check(*lease.f, text, tree.get())) return nullptr;
        return reinterpret_cast<automaton::DFAObject*>(minimal_dfa(tree.get()).release());
    });
}

namespace {

// ---------------------------------------------------------------- RegexParsingException

PyObject* arg(PyObject* self, Py_ssize_t i) {
    PyObject* args = reinterpret_cast<PyBaseExceptionObject*>(self)->args;
    return args && PyTuple_Check(args) && PyTuple_GET_SIZE(args) > i ? PyTuple_GET_ITEM(args, i) : Py_None;
}

PyObject* get_message(PyObject* self, void*) { return frame::new_ref(arg(self, 0)); }
PyObject* get_line(PyObject* self, void*) { return frame::new_ref(arg(self, 1)); }
PyObject* get_column(PyObject* self, void*) { return frame::new_ref(arg(self, 2)); }
PyObject* get_position(PyObject* self, void*) { return PyTuple_Pack(2, arg(self, 1), arg(self, 2)); }

// "message at line L, column C"; made otherwise, the host's text of its arguments.
PyObject* exception_str(PyObject* self) {
    PyObject* args = reinterpret_cast<PyBaseExceptionObject*>(self)->args;
    if (!args || !PyTuple_Check(args) || PyTuple_GET_SIZE(args) != 3)
        return reinterpret_cast<PyTypeObject*>(PyExc_BaseException)->tp_str(self);
    return PyUnicode_FromFormat("%S at line %S, column %S", arg(self, 0), arg(self, 1), arg(self, 2));
}

PyGetSetDef exception_getset[] = {
    {"message", get_message, nullptr, "What is wrong with the expression.", nullptr},
    {"line", get_line, nullptr, "The line where it goes wrong, from 1.", nullptr},
    {"column", get_column, nullptr, "The column where it goes wrong, from 1.", nullptr},
    {"position", get_position, nullptr, "(line, column).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

constexpr frame::Signature kExceptionInit{"__init__", {{"message"}, {"line"}, {"column"}}};

// The three arguments, by position or keyword, become the host exception's args in this
// order, which its str, pickling and the properties read.
int exception_init(PyObject* self, PyObject* message, PyObject* line, PyObject* column) {
    PyObject* args[] = {message, line, column};
    return frame::init_super(RegexParsingExceptionClass.pytype(), self, args, 3) ? 0 : -1;
}

frame::Class RegexParsingExceptionClass{
    .name = "RegexParsingException",
    .doc = "A malformed regular expression: RegexParsingException(message, line, column).",
    .size = sizeof(PyBaseExceptionObject),
    .foreign_base = &PyExc_ValueError,
    .getset = exception_getset,
    .init = frame::initializer<kExceptionInit, exception_init>,
    .str = exception_str,
    .binding = &RegexParsingException,
};

// ---------------------------------------------------------------- RegexEngine

RegexEngineObject* as_engine(PyObject* o) { return reinterpret_cast<RegexEngineObject*>(o); }

constexpr frame::Signature kEngineInit{"__init__", {{"pattern", frame::typed(&PyUnicode_Type)}}};

int engine_init(PyObject* self, PyObject* pattern) {
    Ref dfa = Ref::steal(reinterpret_cast<PyObject*>(_parse(pattern)));
    if (!dfa) return -1;
    frame::assign(as_engine(self)->_pattern, pattern);
    frame::assign(as_engine(self)->_dfa, dfa.get());
    return 0;
}

PyObject* get_pattern(PyObject* self, void*) { return frame::new_ref(as_engine(self)->_pattern); }
PyObject* get_dfa(PyObject* self, void*) { return frame::new_ref(as_engine(self)->_dfa); }

PyObject* engine_repr(PyObject* self) {
    return PyUnicode_FromFormat("RegexEngine(%R)", as_engine(self)->_pattern);
}

PyGetSetDef engine_getset[] = {
    {"pattern", get_pattern, nullptr, "The regular expression.", nullptr},
    {"dfa", get_dfa, nullptr, "The minimal DFA of the expression.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

const frame::Field kEngineFields[] = {
    {"_pattern", frame::Kind::Str, offsetof(RegexEngineObject, _pattern)},
    {"_dfa", frame::Kind::Class, offsetof(RegexEngineObject, _dfa), &am::DFA.type},
};

frame::Class RegexEngineClass{
    .name = "RegexEngine",
    .doc = "A regular expression and the minimal DFA that accepts exactly the texts it matches.",
    .size = sizeof(RegexEngineObject),
    .fields = kEngineFields,
    .getset = engine_getset,
    .init = frame::initializer<kEngineInit, engine_init>,
    .repr = engine_repr,
    .binding = &RegexEngine,
};

// ---------------------------------------------------------------- module

frame::Module kModule{
    .name = kModuleName,
    .exports = {frame::export_function<_parse>("_parse")},
    .classes = {frame::class_step<RegexParsingExceptionClass>, frame::class_step<RegexEngineClass>},
    .imported_classes = {ORVALT_TYPES_CLASSES, &context::Context, &table::Table, ORVALT_AUTOMATON_CLASSES,
                         ORVALT_PARSER_CLASSES, &visitor::ASTWalker, &q::RegexAST, &q::RepeatPatternAST,
                         &q::StringAST},
    .imported_functions = {&build_quivane, &get_regex_ast_walker, &exchange_reductor_pause},
    .imported_variables = {&printable},
};

}  // namespace
}  // namespace orvalt::engine

FRAME_MODULE(engine, orvalt::engine::kModule)
