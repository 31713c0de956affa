// The regex engine's front end: the regex language cut into tokens and parsed by recursive
// descent, natively, with quivane's tables, symbol function and reductors. What it makes is
// what quivane's regex lexer and LALR(1) parser make of a pattern; a pattern the descent
// refuses goes to that parser, which reports the fault.
#include <cstring>

#include "orvalt/common/types.hpp"
#include "orvalt/regex/engine_internal.hpp"
#include "orvalt/regex/quivane.hpp"

namespace orvalt::engine {

using frame::Ref;
namespace q = orvalt::quivane;

namespace {

Ref attribute(PyObject* o, const char* name) { return Ref::steal(PyObject_GetAttrString(o, name)); }

}  // namespace

// ---------------------------------------------------------------- tokens

bool Tokenizer::build(PyObject* quivane, PyObject* printable) {
    symbol_function = attribute(quivane, "get_symbol_function");
    Ref kinds = symbol_function ? attribute(quivane, "ReTokenType") : Ref{};
    Ref symbols = kinds ? attribute(quivane, "symbols_by_text") : Ref{};
    Ref operators = symbols ? attribute(quivane, "operatos_by_text") : Ref{};
    Ref chars = operators ? q::plain_characters(printable, symbols.get(), operators.get()) : Ref{};
    if (!chars) return false;
    bool read = q::each_plain_character(chars.get(), [&](PyObject* c) {
        if (PyUnicode_GET_LENGTH(c) != 1) return true;  // a longer text is no single character
        Py_UCS4 cp = PyUnicode_READ_CHAR(c, 0);
        if (cp < 0x800) {
            if (plain_low.size() <= cp) plain_low.resize(cp + 1, 0);
            plain_low[cp] = 1;
        } else {
            plain_high.insert(cp);
        }
        return true;
    });
    if (!read) return false;
    char_kind = attribute(kinds.get(), "CHAR");
    invalid = char_kind ? attribute(kinds.get(), "INVALID_TOKEN") : Ref{};
    if (!invalid) return false;
    for (const q::WordList& row : q::kWordLists) {
        Ref kind = attribute(kinds.get(), row.kind);
        if (!kind) return false;
        for (const char* w : row.words) words.push_back({std::u32string(w, w + std::strlen(w)), row.priority, kind});
    }
    return true;
}

namespace {

// A character that begins no token, at the position the lexer reports it; the symbol
// function's refusal, pending on entry, is set aside while the message is made and becomes
// its cause.
std::nullptr_t raise_unmatched(PyObject* text, Py_ssize_t at, int32_t line, int32_t column) {
    Ref refusal = Ref::steal(PyErr_GetRaisedException());
    Ref c = Ref::steal(PyUnicode_Substring(text, at, at + 1));
    Ref message = c ? Ref::steal(PyUnicode_FromFormat("character %R (U+%04X) is not part of the regex language", c.get(),
                                                      unsigned(PyUnicode_READ_CHAR(text, at))))
                    : Ref{};
    if (!message) return nullptr;
    PyErr_SetRaisedException(refusal.release());
    return raise_at(message.get(), line, column);
}

// The Token of a lexeme at (line, column), its symbol from the symbol function: host code
// (it looks the text up in tables of quivane's namespace, which may have been replaced).
Ref make_token(const Tokenizer& t, PyObject* lexeme, PyObject* kind, int32_t line, int32_t column,
               frame::CollectorPause& pause) {
    PyObject* args[] = {kind, lexeme};
    Ref symbol = pause.host([&] { return Ref::steal(PyObject_Vectorcall(t.symbol_function.get(), args, 2, nullptr)); });
    if (!symbol || !frame::check_instance_or_none(symbol.get(), types::Symbol.type)) return {};
    return Ref::steal(types::new_token(lexeme, kind, symbol.get(), line, column));
}

}  // namespace

// Lines and columns count from 1, as the lexer counts them: a lexeme holding line feeds moves
// the next one to the column after its last.
Ref lex(const Tokenizer& t, PyObject* text, frame::CollectorPause& pause) {
    Ref tokens = Ref::steal(PyList_New(0));
    if (!tokens) return {};
    Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    int32_t line = 1, column = 1;
    // Polled by tokens, not by position: two-character tokens alone never reach an odd one.
    for (Py_ssize_t at = 0, cut = 1; at < n; ++cut) {
        if ((cut & 4095) == 0 && !pause.check_signals()) return {};
        // The longest word from here, the lowest priority among equals; one plain character
        // is priority 1.
        Py_UCS4 c = PyUnicode_READ_CHAR(text, at);
        const Tokenizer::Word* best = nullptr;
        bool plain = t.plain(c);
        for (const Tokenizer::Word& w : t.words) {
            size_t len = w.text.size();
            if (Py_ssize_t(len) > n - at || (best && len < best->text.size())) continue;
            if (best && len == best->text.size() && w.priority >= best->priority) continue;
            if (len == 1 && plain) continue;  // the plain character wins
            bool same = true;
            for (size_t k = 0; k < len && same; ++k) same = PyUnicode_READ_CHAR(text, at + Py_ssize_t(k)) == w.text[k];
            if (same) best = &w;
        }
        Py_ssize_t len = best ? Py_ssize_t(best->text.size()) : 1;
        Ref lexeme = Ref::steal(PyUnicode_Substring(text, at, at + len));
        if (!lexeme) return {};
        if (!best && !plain) {  // the character alone, as an invalid token
            if (c == '\n') ++line, column = 0;
            Ref token = make_token(t, lexeme.get(), t.invalid.get(), line, column, pause);
            if (!token) {
                if (PyErr_ExceptionMatches(PyExc_NotImplementedError)) raise_unmatched(text, at, line, column);
                return {};
            }
            if (PyList_Append(tokens.get(), token.get()) < 0) return {};
            column += 1;
            at += 1;
            continue;
        }
        Ref token = make_token(t, lexeme.get(), best ? best->kind.get() : t.char_kind.get(), line, column, pause);
        if (!token || PyList_Append(tokens.get(), token.get()) < 0) return {};
        column += int32_t(len);
        for (Py_ssize_t k = 0; k < len; ++k)
            if (PyUnicode_READ_CHAR(text, at + k) == '\n') ++line, column = int32_t(len - k);
        at += len;
    }
    return Ref::steal(PyList_AsTuple(tokens.get()));
}

// ---------------------------------------------------------------- the grammar

bool Grammar::build(PyObject* quivane) {
    static const char* const kTerminalNames[kTerminals] = {
        "re_char", "re_escape_char", "re_constant", "re_lp", "re_rp", "re_lb", "re_rb", "re_lc",
        "re_rc", "re_minus", "re_com", "re_kleene_star", "re_positive_closure", "re_or", "re_optional", "re_accent"};
    static const char* const kReductorNames[kReductors] = {
        "single_ast_reductor", "union_ast_reductor", "concatenation_ast_reductor", "char_ast_reductor",
        "re_constant_ast_reductor", "kleene_ast_reductor", "positive_closure_ast_reductor", "optional_ast_reductor",
        "group_ast_reductor", "repeat_ast_reductor", "repeat_re_constant_ast_reductor", "char_set_ast_reductor",
        "char_set_sequence_atom_ast_reductor", "char_set_sequence_ast_reductor", "string_ast_reductor"};
    for (int k = 0; k < kTerminals; ++k)
        if (!(terminals[k] = attribute(quivane, kTerminalNames[k]))) return false;
    for (int k = 0; k < kReductors; ++k)
        if (!(reductors[k] = attribute(quivane, kReductorNames[k]))) return false;
    return true;
}

namespace {

using G = Grammar;

// Recursive descent over the regex grammar, its left recursions as loops. Each construct is
// reduced as soon as it is complete, which is the order in which the LALR(1) parser reduces
// (post-order, left to right), so the reductors, which grow lists in place, build the same
// tree. Every refusal leaves the decision to that parser: the descent never reports a fault.
class Descent {
public:
    // `tokens` a tuple: the reductors run host code, which must not pull a token away.
    Descent(const Grammar& g, PyObject* tokens, frame::CollectorPause& pause)
        : g_(g), tokens_(tokens), n_(PyTuple_GET_SIZE(tokens)), pause_(pause) {}

    // REGEX -> RE | REGEX re_or RE
    Ref regex() {
        // Deep nesting: the parser's own stack takes it.
        if (++depth_ > kMaxDepth) return refuse();
        Ref node = re();
        node = node ? reduce(G::kSingle, {node.get()}) : Ref();
        while (node && peek() == G::kOr) {
            PyObject* bar = take();
            Ref right = re();
            node = right ? reduce(G::kUnion, {node.get(), bar, right.get()}) : Ref();
        }
        --depth_;
        return node;
    }

    bool at_end() const { return at_ >= n_; }
    bool refused() const { return refused_; }

private:
    static constexpr int kMaxDepth = 200;
    static constexpr int kEnd = -1, kOther = -2;

    // The terminal of the next token: kEnd past the last, kOther for a symbol the grammar
    // does not know.
    int peek() const {
        if (at_ >= n_) return kEnd;
        PyObject* symbol = reinterpret_cast<types::ASTObject*>(PyTuple_GET_ITEM(tokens_, at_))->_symbol;
        for (int k = 0; k < G::kTerminals; ++k)
            if (g_.terminals[k].get() == symbol) return k;
        return kOther;
    }
    bool peek_char() const {
        int t = peek();
        return t == G::kChar || t == G::kEscape;
    }
    PyObject* take() { return PyTuple_GET_ITEM(tokens_, at_++); }  // held by the tuple
    Ref refuse() {
        refused_ = true;
        return {};
    }

    // The reductor's node for a body, given as a view of a new list, as the parser gives it.
    Ref reduce(G::Reductor r, std::initializer_list<PyObject*> body) {
        if ((++reductions_ & 4095) == 0 && !pause_.check_signals()) return {};
        Ref list = Ref::steal(PyList_New(Py_ssize_t(body.size())));
        if (!list) return {};
        Py_ssize_t i = 0;
        for (PyObject* item : body) PyList_SET_ITEM(list.get(), i++, Py_NewRef(item));
        Ref view = Ref::steal(types::new_list_view(list.get()));
        Ref node = view ? Ref::steal(PyObject_CallOneArg(g_.reductors[r].get(), view.get())) : Ref();
        if (!node || !frame::check_instance_or_none(node.get(), types::AST.type)) return {};
        return node;
    }

    // RE -> ATOM | RE ATOM
    Ref re() {
        Ref node = atom();
        node = node ? reduce(G::kSingle, {node.get()}) : Ref();
        for (int t = peek(); node && (t == G::kChar || t == G::kEscape || t == G::kConstant || t == G::kLp ||
                                      t == G::kLc);
             t = peek()) {
            Ref next = atom();
            node = next ? reduce(G::kConcatenation, {node.get(), next.get()}) : Ref();
        }
        return node;
    }

    // ATOM -> CHAR | re_constant | RE_GROUP | REPEAT | CHAR_SET | ATOM (re_kleene_star |
    // re_positive_closure | re_optional)
    Ref atom() {
        Ref node;
        switch (peek()) {
            case G::kChar:
            case G::kEscape: node = character(); break;
            case G::kConstant: {
                PyObject* constant = take();
                if (peek() != G::kLb) {
                    node = reduce(G::kConstantAtom, {constant});
                } else {
                    Ref repeated = repeat(constant, G::kRepeatConstant);
                    node = repeated ? reduce(G::kSingle, {repeated.get()}) : Ref();
                }
                return postfix(std::move(node));
            }
            case G::kLp: node = group(); break;
            case G::kLc: node = set(); break;
            default: return refuse();
        }
        if (!node) return {};
        if (peek() == G::kLb) node = repeat(node.get(), G::kRepeat);  // REPEAT -> X re_lb ...
        return postfix(node ? reduce(G::kSingle, {node.get()}) : Ref());
    }

    Ref postfix(Ref node) {
        while (node) {
            int t = peek();
            G::Reductor r = t == G::kStar ? G::kKleene : t == G::kPlus ? G::kPositive : G::kOptionalAtom;
            if (t != G::kStar && t != G::kPlus && t != G::kOptional) break;
            PyObject* op = take();
            node = reduce(r, {node.get(), op});
        }
        return node;
    }

    // CHAR -> re_char | re_escape_char
    Ref character() {
        if (!peek_char()) return refuse();
        return reduce(G::kCharacter, {take()});
    }

    // REPEAT -> X re_lb STRING re_com STRING re_rb
    Ref repeat(PyObject* x, G::Reductor r) {
        PyObject* lb = take();
        Ref low = string();
        if (!low) return {};
        if (peek() != G::kCom) return refuse();
        PyObject* comma = take();
        Ref high = string();
        if (!high) return {};
        if (peek() != G::kRb) return refuse();
        return reduce(r, {x, lb, low.get(), comma, high.get(), take()});
    }

    // STRING -> CHAR | STRING CHAR
    Ref string() {
        Ref node = character();
        node = node ? reduce(G::kString, {node.get()}) : Ref();
        while (node && peek_char()) {
            Ref next = character();
            node = next ? reduce(G::kString, {node.get(), next.get()}) : Ref();
        }
        return node;
    }

    // RE_GROUP -> re_lp REGEX re_rp
    Ref group() {
        PyObject* lp = take();
        Ref inner = regex();
        if (!inner) return {};
        if (peek() != G::kRp) return refuse();
        return reduce(G::kGroup, {lp, inner.get(), take()});
    }

    // CHAR_SET -> re_lc [re_accent] CHAR_SET_SEQUENCE re_rc, the sequence one or more
    // CHAR_SET_SEQUENCE_ATOM -> CHAR | CHAR re_minus CHAR
    Ref set() {
        PyObject* lc = take();
        PyObject* accent = peek() == G::kAccent ? take() : nullptr;
        Ref node = set_atom();
        node = node ? reduce(G::kSingle, {node.get()}) : Ref();
        while (node && peek_char()) {
            Ref next = set_atom();
            node = next ? reduce(G::kSetSequence, {node.get(), next.get()}) : Ref();
        }
        if (!node) return {};
        if (peek() != G::kRc) return refuse();
        PyObject* rc = take();
        return accent ? reduce(G::kCharSet, {lc, accent, node.get(), rc}) : reduce(G::kCharSet, {lc, node.get(), rc});
    }

    Ref set_atom() {
        Ref first = character();
        if (!first) return {};
        if (peek() != G::kMinus) return reduce(G::kSetAtom, {first.get()});
        PyObject* minus = take();
        Ref last = character();
        return last ? reduce(G::kSetAtom, {first.get(), minus, last.get()}) : Ref();
    }

    const Grammar& g_;
    PyObject* tokens_;
    Py_ssize_t at_ = 0, n_;
    frame::CollectorPause& pause_;
    int depth_ = 0;
    size_t reductions_ = 0;
    bool refused_ = false;
};

}  // namespace

int descend(const Grammar& g, PyObject* tokens, Ref& tree, frame::CollectorPause& pause) {
    Descent d(g, tokens, pause);
    Ref node = d.regex();
    if (!node) return d.refused() && !PyErr_Occurred() ? 0 : -1;
    if (!d.at_end()) return 0;
    tree = std::move(node);
    return 1;
}

}  // namespace orvalt::engine
