"""A real text through a Lumbrel built from the automaton module's automata, its tokens
through the LALR parser that Tarnwick builds, to a value."""
import pytest

from lumbrel_kit import DIGITS, LOWER, blanks, keyword, run_of, words
from orvalt.common.enums import TokenType
from orvalt.common.types import AST, ASTListView, Symbol
from orvalt.grammar.grammar import AttributedGrammar
from orvalt.lexer.lumbrel import Lumbrel
from orvalt.parser.parser_type import ParserType
from orvalt.parser.tarnwick import Tarnwick


class Lang(TokenType):
    LET = "LET"
    ID = "ID"
    NUM = "NUM"
    OP = "OP"
    INVALID_TOKEN = "INVALID_TOKEN"


TERMINALS = {Lang.LET: "let", Lang.ID: "id", Lang.NUM: "num"}


def terminal(type_: Lang, text: str) -> Symbol:
    return Symbol(TERMINALS.get(type_, text), True)


def language():
    lx = Lumbrel(terminal, blanks())
    lx[1, Lang.LET] = keyword("let", Lang.LET)
    lx[2, Lang.ID] = run_of(LOWER + DIGITS, Lang.ID, first=LOWER)
    lx[3, Lang.NUM] = run_of(DIGITS, Lang.NUM)
    lx[4, Lang.OP] = words(["=", ";", "+", "-", "*", "(", ")"], Lang.OP)
    return lx


class Val(AST):
    def __init__(self, value):
        self.value = value


P, S, E, T, F = (Symbol(n) for n in "PSETF")
LET, ID, NUM, ASSIGN, SEMI, PLUS, MINUS, TIMES, LP, RP = (
    Symbol(t, True) for t in ("let", "id", "num", "=", ";", "+", "-", "*", "(", ")")
)


def program(n: ASTListView) -> AST:
    return Val(n[0].value + [n[1].value])


def statement(n: ASTListView) -> AST:
    return Val([n[0].value])


def binding(n: ASTListView) -> AST:
    return Val((n[1].text, n[3].value))


def binary(op):
    def reduce(n: ASTListView) -> AST:
        left, right = n[0].value, n[2].value
        return Val(lambda env: op(left(env), right(env)))

    return reduce


def passed(n: ASTListView) -> AST:
    return n[0]


def inner(n: ASTListView) -> AST:
    return n[1]


def number(n: ASTListView) -> AST:
    value = int(n[0].text)
    return Val(lambda env: value)


def name(n: ASTListView) -> AST:
    text = n[0].text
    return Val(lambda env: env[text])


def grammar():
    g = AttributedGrammar(P, "$")
    for head, body, reductor in [
        (P, (P, S), program), (P, (S,), statement),
        (S, (LET, ID, ASSIGN, E, SEMI), binding),
        (E, (E, PLUS, T), binary(lambda a, b: a + b)), (E, (E, MINUS, T), binary(lambda a, b: a - b)),
        (E, (T,), passed),
        (T, (T, TIMES, F), binary(lambda a, b: a * b)), (T, (F,), passed),
        (F, (LP, E, RP), inner), (F, (NUM,), number), (F, (ID,), name),
    ]:
        g[head] += (body, reductor)
    return g


TEXT = "let a = 2;\nlet b2 = a * (3 + 40);\n\nlet letter =\n  b2 - a;\n"


def expected_tokens():
    """(text, type, line, column) read off the text by hand."""
    return [
        ("let", Lang.LET, 1, 1), ("a", Lang.ID, 1, 5), ("=", Lang.OP, 1, 7), ("2", Lang.NUM, 1, 9),
        (";", Lang.OP, 1, 10),
        ("let", Lang.LET, 2, 1), ("b2", Lang.ID, 2, 5), ("=", Lang.OP, 2, 8), ("a", Lang.ID, 2, 10),
        ("*", Lang.OP, 2, 12), ("(", Lang.OP, 2, 14), ("3", Lang.NUM, 2, 15), ("+", Lang.OP, 2, 17),
        ("40", Lang.NUM, 2, 19), (")", Lang.OP, 2, 21), (";", Lang.OP, 2, 22),
        ("let", Lang.LET, 4, 1), ("letter", Lang.ID, 4, 5), ("=", Lang.OP, 4, 12),
        ("b2", Lang.ID, 5, 3), ("-", Lang.OP, 5, 6), ("a", Lang.ID, 5, 8), (";", Lang.OP, 5, 9),
    ]


def test_a_text_becomes_tokens_with_types_lexemes_and_positions():
    lx = language()
    lx.load_text(TEXT)
    tokens = list(lx.tokens)
    assert [(t.text, t.type, *t.start_position) for t in tokens] == expected_tokens()
    for t in tokens:
        assert t.end_position == (t.start_position[0], t.start_position[1] + len(t.text))
        assert t.symbol == terminal(t.type, t.text)


@pytest.mark.parametrize("method", [ParserType.LALR1])
def test_the_tokens_parse_to_a_value(method):
    parser = Tarnwick.build_parser_from_attributed(grammar(), method)
    lx = language()
    lx.load_text(TEXT)
    bindings = parser.parse(lx.tokens).value
    env = {}
    for key, fn in bindings:
        env[key] = fn(env)
    assert env == {"a": 2, "b2": 86, "letter": 84}
