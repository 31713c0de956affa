"""Token kinds, symbol functions and rules shared by the Lexer tests (importable, so that
lexers holding them can be pickled)."""
from orvalt.analysis.lexical import LexicalRule
from orvalt.common.enums import TokenType
from orvalt.common.types import Symbol
from orvalt.lexer.lexer import IdentedLexer, Lexer


class T(TokenType):
    KW = "KW"
    ID = "ID"
    NUM = "NUM"
    OP = "OP"
    EQ = "EQ"
    EQEQ = "EQEQ"
    NL = "NL"
    TAB = "TAB"
    WS = "WS"
    EOF = "EOF"
    INVALID_TOKEN = "INVALID_TOKEN"


class Other(TokenType):
    X = "X"
    INVALID_TOKEN = "INVALID_TOKEN"


def symbol_of(type_: T, text: str) -> Symbol:
    """Operators are terminals named by their text, everything else by its kind."""
    return Symbol(text if type_ is T.OP else str(type_), True)


class ShortRule(LexicalRule):
    """Refuses texts longer than `limit` characters."""

    def __init__(self, limit=3):
        super().__init__(f"longer than {limit}")
        self.limit = limit

    def _check(self, text):
        return len(text) <= self.limit


C_LIKE = [
    (1, T.KW, "if|while"),
    (2, T.ID, "[a-z_][a-z0-9_]*"),
    (3, T.NUM, "[0-9]+"),
    (4, T.EQEQ, "=="),
    (5, T.EQ, "="),
    (6, T.OP, "\\+|\\-|\\*|/|\\(|\\)|;|<"),
]


def lexer(definitions=C_LIKE, ignore=" ", cls=Lexer, fn=symbol_of):
    lx = cls(fn, ignore)
    for priority, kind, regex in definitions:
        lx.add_token_regex(priority, kind, regex)
    return lx


def scan(lx, text=None):
    """(text, type, start, end) of every token a pass hands out."""
    if text is not None:
        lx.load_text(text)
    return [(t.text, t.type, t.start_position, t.end_position) for t in lx.tokens]


def indented(ignore=" ", eof=True):
    """One tab per indentation level; words, line feeds."""
    lx = lexer([(1, T.ID, "[a-z]+"), (2, T.NL, "\n"), (3, T.TAB, "\t")], ignore=ignore, cls=IdentedLexer)
    lx.set_ident(T.TAB)
    if eof:
        lx.set_eof_token("$", T.EOF)
    return lx


def short(tokens):
    """A pass as compact text: IDENT/DEDENT as > and <, line feeds as |, words as themselves,
    each with its start."""
    out = []
    for text, _, start, _ in tokens:
        mark = {"IDENT": ">", "DEDENT": "<", "\n": "|", "\t": "TAB"}.get(text, text)
        out.append(f"{mark}@{start[0]}.{start[1]}")
    return " ".join(out)
