"""Lexing throughput: a C-like token set over a generated source text, our Lumbrel and our
regex-built Lexer beside lark's basic lexer and ply.lex on the same token definitions and
the same text; then text to values end to end on the expression and JSON grammars, our
Lexer and LALR(1) parser beside lark's LALR(1) parser with its own lexer.

    ./dev python bench/lex.py [--runs N] [--mb SIZE] [--e2e-mb SIZE] [--kinds N ...] [--only-kinds]

First, lexers with one token kind per keyword (SQL-like and assembler-like languages are
written so) at 100 to 4,000 kinds: our Lexer with one regular expression per keyword under
priorities 1 to N and identifiers last, beside ply's usual idiom (one identifier rule and a
dict of reserved words) and lark's basic lexer (one terminal per keyword; its build grows
faster than linearly, 42 s at 2,000 kinds here, so it runs up to --lark-max-kinds). Our rows
also give our time per token over our time per token at the fewest kinds of the run: how the
cost of a token grows with the kinds.

The token set: keywords, identifiers, decimal numbers, string literals, operators of one to
three characters, blanks skipped. Our lexer is built from automata made with the automaton
module's functions; lark's from a grammar with one terminal per keyword and per class; ply's
from the usual module of rules (keywords found by the identifier rule). Every lexer must
hand out the same tokens (types and texts) before it is timed. Ratios are each lexer's time
over our Lexer's: above 1 means the Lexer is faster.

The Lexer is given the same definitions as regular expressions, its ignore pattern (the
blanks) and a lexical rule on string literals, so both are at work while it is timed.
"""
import argparse
import gc
import os
import random
import re
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))

import compare  # noqa: E402
import workloads  # noqa: E402
from common import build_grammar, median_time, table  # noqa: E402
from orvalt.parser.parser_type import ParserType  # noqa: E402
from orvalt.parser.tarnwick import Tarnwick  # noqa: E402
from orvalt.automaton.automaton import DFA, State, get_words_automaton_with_value  # noqa: E402
from orvalt.common.enums import TokenType  # noqa: E402
from orvalt.common.types import Symbol  # noqa: E402
from orvalt.lexer.lumbrel import Lumbrel  # noqa: E402
from orvalt.lexer.lexer import IdentedLexer, Lexer  # noqa: E402
from orvalt.analysis.lexical import LexicalRule  # noqa: E402

try:
    import lark
except ImportError:  # pragma: no cover - depends on the machine
    lark = None
try:
    import ply.lex
except ImportError:  # pragma: no cover - depends on the machine
    ply = None

KEYWORDS = ["int", "char", "float", "double", "void", "if", "else", "while", "for", "return", "struct", "break",
            "continue", "static", "const"]
OPERATORS = ["<<=", ">>=", "...", "==", "!=", "<=", ">=", "&&", "||", "++", "--", "+=", "-=", "*=", "/=", "->",
             "<<", ">>", "+", "-", "*", "/", "%", "=", "<", ">", "!", "&", "|", "^", "~", "?", ":", ";", ",", ".",
             "(", ")", "[", "]", "{", "}"]
LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_"
DIGITS = "0123456789"
BLANKS = " \t\n"
STRING_CHARS = "".join(chr(c) for c in range(32, 127) if chr(c) not in '"\\')


class C(TokenType):
    KEYWORD = "KEYWORD"
    ID = "ID"
    NUMBER = "NUMBER"
    STRING = "STRING"
    OP = "OP"
    BLANK = "BLANK"
    INVALID_TOKEN = "INVALID_TOKEN"


# ---------------------------------------------------------------- the text

def source(size, seed=1, tabs=False):
    """About `size` characters of C-like statements in functions, deterministic; with `tabs`,
    every indentation is tabs."""
    rng = random.Random(seed)
    names = [rng.choice(LETTERS[:52]) + "".join(rng.choice(LETTERS + DIGITS) for _ in range(rng.randint(0, 9)))
             for _ in range(500)] + ["iff", "formula", "int_value", "returned"]

    def expr(depth=0):
        r = rng.random()
        if depth > 2 or r < 0.35:
            return rng.choice(names) if rng.random() < 0.6 else str(rng.randint(0, 99999))
        if r < 0.45:
            return f"({expr(depth + 1)})"
        if r < 0.5:
            return f'"{"".join(rng.choice(STRING_CHARS) for _ in range(rng.randint(0, 12)))}"'
        op = rng.choice(["+", "-", "*", "/", "%", "==", "!=", "<=", ">=", "&&", "||", "<<", ">>", "&", "|", "^"])
        return f"{expr(depth + 1)} {op} {expr(depth + 1)}"

    def statement(indent):
        pad = "\t" * indent if rng.random() < 0.5 or tabs else "    " * indent
        r = rng.random()
        if r < 0.4:
            return f"{pad}{rng.choice(names)} {rng.choice(['=', '+=', '-=', '*=', '<<=', '>>='])} {expr()};\n"
        if r < 0.55:
            return f"{pad}{rng.choice(KEYWORDS[:5])} {rng.choice(names)} = {expr()};\n"
        if r < 0.7:
            return f"{pad}if ({expr()}) {{ return {expr()}; }} else {{ {rng.choice(names)}++; }}\n"
        if r < 0.8:
            return f"{pad}while ({rng.choice(names)}->{rng.choice(names)} < {expr()}) {rng.choice(names)}[{expr()}]--;\n"
        if r < 0.9:
            return f"{pad}for (i = 0; i < {expr()}; i++) {{ f({expr()}, {expr()}); }}\n"
        return f"{pad}return {expr()} ? {expr()} : ~{expr()};\n"

    parts, length = [], 0
    while length < size:
        fn = f"static int {rng.choice(names)}(const char *s, int n) {{\n"
        body = "".join(statement(1) for _ in range(rng.randint(3, 12)))
        chunk = fn + body + "}\n\n"
        parts.append(chunk)
        length += len(chunk)
    return "".join(parts)


# ---------------------------------------------------------------- our lexer

def one_then_many(first, rest, kind):
    dfa = DFA("start", "start", set(first) | set(rest))
    more = State("more", kind, True)
    for c in first:
        dfa.add_transition(dfa.start_state, more, c)
    for c in rest:
        dfa.add_transition(more, more, c)
    return dfa


def string_literal():
    dfa = DFA("start", "start", set(STRING_CHARS) | {'"'})
    inside, done = State("inside", None, False), State("done", C.STRING, True)
    dfa.add_transition(dfa.start_state, inside, '"')
    for c in STRING_CHARS:
        dfa.add_transition(inside, inside, c)
    dfa.add_transition(inside, done, '"')
    return dfa


SYMBOLS = {kind: Symbol(kind.value, True) for kind in C}


def symbol(type_: C, text: str) -> Symbol:
    return SYMBOLS[type_]


def ours():
    ignore = one_then_many(BLANKS, BLANKS, None)
    lx = Lumbrel(symbol, ignore)
    lx[1, C.KEYWORD] = get_words_automaton_with_value(KEYWORDS, C.KEYWORD, 1)
    lx[2, C.ID] = one_then_many(LETTERS, LETTERS + DIGITS, C.ID)
    lx[3, C.NUMBER] = one_then_many(DIGITS, DIGITS, C.NUMBER)
    lx[4, C.STRING] = string_literal()
    lx[5, C.OP] = get_words_automaton_with_value(OPERATORS, C.OP, 1)
    lx[6, C.BLANK] = one_then_many(BLANKS, BLANKS, C.BLANK)
    lx.initialize()
    return passes(lx)


def passes(lx):
    """(run, count) over one of our lexers: the (type, text) list of a text, and the number
    of its tokens; a text with lexical errors is refused."""

    def run(text):
        lx.load_text(text)
        out = [(t.type.value, t.text) for t in lx.tokens]
        assert not getattr(lx, "errors", None)
        return out

    def count(text):
        lx.load_text(text)
        n = 0
        for _ in lx.tokens:
            n += 1
        return n

    return run, count


# The same definitions as regular expressions. Characters that the expression syntax uses
# are escaped with a backslash; a line feed stands for itself.
REGEX_SPECIAL = set("()[]{}-*+?^|.,")


def literal(text):
    return "".join("\\" + c if c in REGEX_SPECIAL else c for c in text)


class LongString(LexicalRule):
    """String literals of at most 200 characters (none of the text's is longer)."""

    def _check(self, text):
        return len(text) <= 200


def c_definitions(lx, kinds):
    """The C-like token definitions as regular expressions under priorities 1 to 5, and the
    rule on string literals."""
    lx[1, kinds.KEYWORD] = "|".join(KEYWORDS)
    lx[2, kinds.ID] = "[A-Za-z_][A-Za-z0-9_]*"
    lx[3, kinds.NUMBER] = "[0-9]+"
    lx[4, kinds.STRING] = '"[^"\n]*"'
    lx[5, kinds.OP] = "|".join(literal(op) for op in OPERATORS)
    lx.add_rule(kinds.STRING, LongString("string literal too long"))


def ours_regex():
    lx = Lexer(symbol, "[ \t\n]+")
    c_definitions(lx, C)
    lx[6, C.BLANK] = "[ \t\n]+"
    lx.initialize()
    return passes(lx)


# ---------------------------------------------------------------- lark and ply

def lark_lexer(idented=False):
    """(run, count) over lark's basic lexer; with `idented`, line feeds and tabs are tokens
    and the indentation pass below follows the lexer."""
    kinds = ["ID", "NUMBER", "STRING", "OP"] + (["NL", "TAB"] if idented else [])
    rules = ["start: (" + " | ".join(kinds + [k.upper() for k in KEYWORDS]) + ")*"]
    rules += [f'{k.upper()}: "{k}"' for k in KEYWORDS]
    rules += [r"ID: /[A-Za-z_][A-Za-z0-9_]*/", r"NUMBER: /[0-9]+/", r'STRING: /"[^"\\\n]*"/']
    rules += ["OP: " + " | ".join(f'"{op}"' for op in OPERATORS)]
    rules += [r'NL: "\n"', r'TAB: "\t"', r"%ignore / +/"] if idented else [r"%ignore /[ \t\n]+/"]
    parser = lark.Lark("\n".join(rules), parser="lalr", lexer="basic")
    keywords = {k.upper() for k in KEYWORDS}

    def kind(t):
        return "KEYWORD" if t.type in keywords else t.type

    def tokens(text):
        if idented:
            return indentation(parser.lex(text), lambda t: t.line, lambda t: t.column)
        return parser.lex(text)

    def run(text):
        return [(kind(t), str(t.value)) for t in tokens(text)]

    def count(text):
        n = 0
        for _ in tokens(text):
            n += 1
        return n

    return run, count


def ply_lexer(idented=False):
    """(run, count) over ply.lex; with `idented`, line feeds (one each) and tabs are tokens and
    the indentation pass below follows the lexer."""
    reserved = {k: "KEYWORD" for k in KEYWORDS}

    class Rules:
        tokens = ["KEYWORD", "ID", "NUMBER", "STRING", "OP"] + (["NL", "TAB"] if idented else [])
        t_ignore = " " if idented else " \t"
        t_OP = "|".join(re.escape(op) for op in OPERATORS)
        if idented:
            t_TAB = r"\t"

        def t_ID(self, t):
            r"[A-Za-z_][A-Za-z0-9_]*"
            t.type = reserved.get(t.value, "ID")
            return t

        def t_NUMBER(self, t):
            r"[0-9]+"
            return t

        def t_STRING(self, t):
            r'"[^"\\\n]*"'
            return t

        def t_newline(self, t):
            r"\n+"
            t.lexer.lineno += len(t.value)
            if idented:
                t.type = "NL"
                return t

        if idented:
            t_newline.__doc__ = r"\n"

        def t_error(self, t):  # pragma: no cover - the text has no errors
            raise ValueError(f"ply: illegal character {t.value[0]!r}")

    lexer = ply.lex.lex(module=Rules(), optimize=False, debug=False, errorlog=ply.lex.NullLogger())

    def tokens(text):
        lexer.input(text)
        lexer.lineno = 1
        if idented:
            return indentation(lexer, lambda t: t.lineno, lambda t: t.lexpos - text.rfind("\n", 0, t.lexpos))
        return lexer

    def run(text):
        return [(t.type, t.value) for t in tokens(text)]

    def count(text):
        n = 0
        for _ in tokens(text):
            n += 1
        return n

    return run, count


# ---------------------------------------------------------------- indentation

class IT(TokenType):
    KEYWORD = "KEYWORD"
    ID = "ID"
    NUMBER = "NUMBER"
    STRING = "STRING"
    OP = "OP"
    NL = "NL"
    TAB = "TAB"
    INVALID_TOKEN = "INVALID_TOKEN"


INDENT_SYMBOLS = {kind: Symbol(kind.value, True) for kind in IT}


def indent_symbol(type_: IT, text: str) -> Symbol:
    return INDENT_SYMBOLS[type_]


def ours_idented():
    """The Lexer's definitions with line feeds and tabs as tokens, a tab that starts a line
    one indentation level, blanks ignored."""
    lx = IdentedLexer(indent_symbol, "[ ]+")
    c_definitions(lx, IT)
    lx[6, IT.NL] = "\n"
    lx[7, IT.TAB] = "\t"
    lx.set_ident(IT.TAB)
    return passes(lx)


class Made:
    """An IDENT or DEDENT token of the indentation pass below."""

    __slots__ = ("type", "value")

    def __init__(self, value):
        self.type, self.value = "TAB", value


def indentation(tokens, line, column):
    """IdentedLexer's IDENT and DEDENT tokens over a peer's tokens (`line` and `column` read a
    token's place): the tabs that start a line open the levels they have beyond the open ones
    (an IDENT each) or close those they lack (a DEDENT each) before the token after them; a
    line that starts with anything else closes every level, and so does the end of the text.
    A tab inside a line is dropped; a text that ends in a run of tabs hands out its last tab."""
    level, last_line = 0, None
    it = iter(tokens)
    for tok in it:
        run = 0
        if tok.type == "TAB":
            if column(tok) >= 2:
                continue
            while tok.type == "TAB":
                following = next(it, None)
                if following is None:
                    break
                run += 1
                tok = following
            while level < run:
                yield Made("IDENT")
                level += 1
        elif last_line is None or last_line >= line(tok):
            yield tok
            last_line = line(tok)
            continue
        while level > run:
            yield Made("DEDENT")
            level -= 1
        yield tok
        last_line = line(tok)
    while level > 0:
        yield Made("DEDENT")
        level -= 1


def lexers():
    out = {"orvalt Lexer (regex)": ours_regex(), "orvalt Lumbrel": ours()}
    if lark is not None:
        out["lark basic"] = lark_lexer()
    if ply is not None:
        out["ply.lex"] = ply_lexer()
    return out


HEADER = ("lexer", "MB", "tokens", "median s", "tokens/s", "MB/s", "their time / ours")


def idented_lexers():
    out = {"orvalt IdentedLexer": ours_idented()}
    if lark is not None:
        out["lark basic + indentation in Python"] = lark_lexer(idented=True)
    if ply is not None:
        out["ply.lex + indentation in Python"] = ply_lexer(idented=True)
    return out


def measure(size_mb, runs, idented=False):
    """The rows of one comparison; with `idented`, over a text indented by tabs, indentation
    tokens included."""
    text = source(int(size_mb * 1_000_000), tabs=idented)
    mb = len(text.encode()) / 1e6
    built = idented_lexers() if idented else lexers()
    # The same tokens from every lexer, checked on a slice (whole lines).
    cut = text.find("\n\n", min(200_000, len(text) // 2))
    sample = text if cut < 0 else text[: cut + 1]
    reference = next(iter(built.values()))[0](sample)
    for name, (run, _) in built.items():
        if run(sample) != reference:
            raise AssertionError(f"{name} cuts the text differently")
    rows, ours_seconds = [], None
    for name, (_, count) in built.items():
        seconds, n = median_time(lambda: count(text), runs, setup=gc.collect)
        if ours_seconds is None:
            ours_seconds = seconds
        rows.append((name, f"{mb:.1f}", n, f"{seconds:.3f}", f"{n / seconds:,.0f}", f"{mb / seconds:.2f}",
                     f"{seconds / ours_seconds:.2f}"))
    return rows


# ---------------------------------------------------------------- end to end: text to values

# The terminals of the grammars that are not their own text, as regular expressions (ours)
# and as lark patterns.
PATTERNS = {
    "id": ("[0-9]+", "/[0-9]+/"),
    "STRING": ('"[^"\n]*"', '/"[^"\\n]*"/'),
    "NUMBER": ("\\-?[0-9]+", "/-?[0-9]+/"),
}
E2E_HEADER = ("grammar", "parser", "MB", "tokens", "median s", "tokens/s", "their time / ours")


def e2e_text(name, size):
    """About `size` characters of input for the grammar, its value, its number of tokens."""
    n = max(1000, size // 4)
    if name == "EXPRESSION":
        words = workloads.expression_words(n)
        expected = workloads.expression_value(words)
    else:
        document = workloads.json_document(n)
        words, expected = workloads.json_words(document), document
    lines = [" ".join(text for _, text in words[i:i + 16]) for i in range(0, len(words), 16)]
    return "\n".join(lines) + "\n", expected, len(words)


def e2e_ours(name):
    g = build_grammar(name, semantics=workloads.SEMANTICS[name])
    terminals = sorted((s.symbol for s in g.terminals if s.symbol != "$"), key=lambda t: (t not in PATTERNS, t))
    kinds = TokenType("Terminal", {f"T{i}": f"T{i}" for i in range(len(terminals))}
                      | {"BLANK": "BLANK", "INVALID_TOKEN": "INVALID_TOKEN"})
    by_kind = {kinds[f"T{i}"]: Symbol(t, True) for i, t in enumerate(terminals)}

    def terminal(type_: kinds, text: str) -> Symbol:
        return by_kind[type_]

    lx = Lexer(terminal, "[ \t\n]+")
    for i, t in enumerate(terminals):
        lx[i + 1, kinds[f"T{i}"]] = PATTERNS[t][0] if t in PATTERNS else literal(t)
    lx[len(terminals) + 1, kinds.BLANK] = "[ \t\n]+"  # a lexeme the ignore pattern drops
    parser = Tarnwick.build_parser_from_attributed(g, ParserType.LALR1)

    def run(text):
        lx.load_text(text)
        value = parser.parse(lx.tokens).value
        assert not lx.errors
        return value

    return run


def e2e_lark(name):
    peer = compare.Lark(name)
    n = peer.names
    lines = peer.text(True).splitlines()[:-1]  # without the %declare line
    for t in n.terminals:
        lines.append(f"{n[t]}: " + (PATTERNS[t][1] if t in PATTERNS else '"' + t + '"'))
    lines.append("%ignore /[ \\t\\n]+/")
    parser = lark.Lark("\n".join(lines) + "\n", parser="lalr", lexer="basic", start=n[n.start],
                       transformer=peer.transformer(), keep_all_tokens=True, maybe_placeholders=False, cache=False)
    return parser.parse


def measure_e2e(size_mb, runs):
    rows = []
    for name in ("EXPRESSION", "JSON"):
        text, expected, count = e2e_text(name, int(size_mb * 1_000_000))
        mb = len(text.encode()) / 1e6
        contenders = {"orvalt Lexer + LALR(1)": e2e_ours(name)}
        if lark is not None:
            contenders["lark LALR(1) + basic lexer"] = e2e_lark(name)
        ours_seconds = None
        for label, run in contenders.items():
            seconds, value = median_time(lambda: run(text), runs, setup=gc.collect)
            if value != expected:
                raise AssertionError(f"{label} computes another value for {name}")
            if ours_seconds is None:
                ours_seconds = seconds
            rows.append((name, label, f"{mb:.1f}", count, f"{seconds:.3f}", f"{count / seconds:,.0f}",
                         f"{seconds / ours_seconds:.2f}"))
    return rows


# ---------------------------------------------------------------- many kinds

def many_keywords(count, seed=7):
    """`count` distinct lower-case words of 3 to 9 letters, deterministic."""
    rng = random.Random(seed)
    out = set()
    while len(out) < count:
        out.add("".join(rng.choice(LETTERS[:26]) for _ in range(rng.randint(3, 9))))
    return sorted(out)


def many_kinds_text(keywords, tokens, seed=3):
    """`tokens` words: keywords, keyword-like identifiers (a keyword with a letter more or
    less) and names, one blank or line feed apart."""
    rng = random.Random(seed)
    out = []
    for i in range(tokens):
        r, word = rng.random(), rng.choice(keywords)
        out.append(word if r < 0.4 else word + "x" if r < 0.6 else word[:-1] if r < 0.7 else f"n{i % 997}_v")
        out.append("\n" if i % 12 == 11 else " ")
    return "".join(out)


def counting(tokens):
    """The function that counts the tokens `tokens(text)` gives."""

    def count(text):
        n = 0
        for _ in tokens(text):
            n += 1
        return n

    return count


def ours_many(keywords):
    """Our Lexer with one kind per keyword (priorities 1 to N), identifiers last."""
    kinds = TokenType("Many", {f"K{i}": f"K{i}" for i in range(len(keywords))}
                      | {"ID": "ID", "INVALID_TOKEN": "INVALID_TOKEN"})
    symbols = {kind: Symbol(kind.value, True) for kind in kinds}

    def symbol_of(type_: kinds, text: str) -> Symbol:
        return symbols[type_]

    lx = Lexer(symbol_of, "[ \n]+")
    for i, word in enumerate(keywords):
        lx[i + 1, kinds[f"K{i}"]] = word
    lx[len(keywords) + 1, kinds.ID] = "[a-z_][a-z0-9_]*"
    lx.initialize()

    def run(text):
        lx.load_text(text)
        return [("ID" if t.type.value == "ID" else keywords[int(t.type.value[1:])], t.text) for t in lx.tokens]

    return run, passes(lx)[1]


def ply_many(keywords):
    """ply's idiom: one identifier rule, and a dict of reserved words that gives the type."""
    reserved = {word: f"K{i}" for i, word in enumerate(keywords)}

    # The rules under names of their own: ply's check of a module reads its source file and
    # would take them for redefinitions of ply_lexer's.
    def word(t):
        r"[a-z_][a-z0-9_]*"
        t.type = reserved.get(t.value, "ID")
        return t

    def newline(t):
        r"\n+"
        t.lexer.lineno += len(t.value)

    def error(t):  # pragma: no cover - the text has no errors
        raise ValueError(f"ply: illegal character {t.value[0]!r}")

    Rules = type("Rules", (), {"tokens": ["ID"] + list(reserved.values()), "t_ignore": " ", "t_ID": staticmethod(word),
                               "t_newline": staticmethod(newline), "t_error": staticmethod(error)})
    lexer = ply.lex.lex(module=Rules(), optimize=False, debug=False, errorlog=ply.lex.NullLogger())

    def tokens(text):
        lexer.input(text)
        lexer.lineno = 1
        return lexer

    def run(text):
        return [("ID" if t.type == "ID" else keywords[int(t.type[1:])], t.value) for t in tokens(text)]

    return run, counting(tokens)


def lark_many(keywords):
    """lark's basic lexer with one terminal per keyword beside the identifier terminal."""
    names = [f"K{i}" for i in range(len(keywords))]
    rules = ["start: (" + " | ".join(names + ["ID"]) + ")*"]
    rules += [f'{name}: "{word}"' for name, word in zip(names, keywords)]
    rules += [r"ID: /[a-z_][a-z0-9_]*/", r"%ignore /[ \n]+/"]
    parser = lark.Lark("\n".join(rules), parser="lalr", lexer="basic")

    def run(text):
        return [("ID" if t.type == "ID" else keywords[int(t.type[1:])], str(t.value)) for t in parser.lex(text)]

    return run, counting(parser.lex)


MANY_HEADER = ("kinds", "lexer", "build s", "tokens", "first pass ns/token", "best ns/token", "their time / ours",
               "ours / ours at the fewest kinds")


def measure_many(counts, tokens, runs, lark_max, lark_tokens):
    """Rows of one kind per keyword: each lexer built (timed), checked against ours on the
    text, then timed over the text: its first pass and the best of `runs` passes. Lark is
    left out above `lark_max` kinds (its build grows faster than linearly) and runs over the
    first `lark_tokens` tokens of the text (its time per token grows with the kinds)."""
    rows, fewest = [], None
    for count in counts:
        keywords = many_keywords(count)
        full = many_kinds_text(keywords, tokens)
        builders = {"orvalt Lexer": ours_many}
        if ply is not None:
            builders["ply.lex, reserved-word dict"] = ply_many
        if lark is not None and count <= lark_max:
            builders["lark basic"] = lark_many
        reference, ours_best = None, None
        for name, builder in builders.items():
            text = many_kinds_text(keywords, lark_tokens) if builder is lark_many else full
            gc.collect()
            t0 = time.perf_counter()
            run, count_tokens = builder(keywords)
            built = time.perf_counter() - t0
            out = run(text)
            if reference is None:
                reference = out
            elif out != reference[:len(out)]:
                raise AssertionError(f"{name} cuts the text differently at {count} kinds")
            times = []
            for _ in range(runs):
                gc.collect()
                t0 = time.perf_counter()
                n = count_tokens(text)
                times.append(time.perf_counter() - t0)
            best = min(times) / n  # per token: lark runs over fewer
            growth = ""
            if ours_best is None:
                ours_best = best
                fewest = fewest or best
                growth = f"{best / fewest:.2f}"
            rows.append((count, name, f"{built:.2f}", n, f"{times[0] / n * 1e9:,.0f}", f"{best * 1e9:,.0f}",
                         f"{best / ours_best:.2f}", growth))
    return rows


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--mb", type=float, default=6.0)
    parser.add_argument("--e2e-mb", type=float, default=2.0)
    parser.add_argument("--kinds", type=int, nargs="*", default=[100, 1000, 2000, 4000],
                        help="numbers of keyword kinds of the many-kinds rows (none: no such rows)")
    parser.add_argument("--kinds-tokens", type=int, default=200_000)
    parser.add_argument("--kinds-runs", type=int, default=5)
    parser.add_argument("--lark-max-kinds", type=int, default=1000)
    parser.add_argument("--lark-tokens", type=int, default=5_000)
    parser.add_argument("--only-kinds", action="store_true", help="the many-kinds rows alone")
    args = parser.parse_args(argv)
    if args.kinds:
        print(f"One kind per keyword, {args.kinds_tokens:,} tokens (load average {os.getloadavg()[0]:.1f})")
        print(table(measure_many(args.kinds, args.kinds_tokens, args.kinds_runs, args.lark_max_kinds,
                                 args.lark_tokens), MANY_HEADER))
        print()
        if args.only_kinds:
            return
    print(table(measure(args.mb, args.runs), HEADER))
    print()
    print(table(measure(args.mb, args.runs, idented=True), HEADER))
    print()
    print(table(measure_e2e(args.e2e_mb, args.runs), E2E_HEADER))


if __name__ == "__main__":
    main()
