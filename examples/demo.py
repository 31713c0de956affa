"""A calculator in a few lines: an attributed grammar for arithmetic, its LALR(1) parser,
and the values of a few expressions.

    ./dev demo

Each production of the grammar carries a reductor: a function that receives the nodes of
the production's body (tokens for terminals, whatever the earlier reductors returned for
non-terminals) and returns the node that stands for the head. Here the nodes are `Number`s,
so parsing an expression computes its value.
"""
import re
from enum import auto

from orvalt.common.enums import TokenType
from orvalt.common.types import AST, ASTListView, Symbol, Token
from orvalt.grammar.grammar import AttributedGrammar
from orvalt.parser.parser import ParsingException
from orvalt.parser.parser_type import ParserType
from orvalt.parser.tarnwick import Tarnwick

# ---------------------------------------------------------------- symbols

# Non-terminals: expression, term (a product or quotient), factor.
EXPR, TERM, FACTOR = Symbol("expr"), Symbol("term"), Symbol("factor")

# Terminals: what the tokenizer below produces.
PLUS, MINUS, TIMES, DIVIDE = (Symbol(op, True) for op in "+-*/")
LPAREN, RPAREN, NUMBER = Symbol("(", True), Symbol(")", True), Symbol("number", True)


# ---------------------------------------------------------------- values and reductors

class Number(AST):
    """A node holding the value of the sub-expression it stands for."""

    def __init__(self, value):
        self.value = value


# A reductor's parameter is annotated ASTListView and its result AST: the grammar checks it.
# `nodes[i]` is the i-th item of the production's body.

def add(nodes: ASTListView) -> AST:  # expr -> expr + term
    return Number(nodes[0].value + nodes[2].value)


def subtract(nodes: ASTListView) -> AST:  # expr -> expr - term
    return Number(nodes[0].value - nodes[2].value)


def multiply(nodes: ASTListView) -> AST:  # term -> term * factor
    return Number(nodes[0].value * nodes[2].value)


def divide(nodes: ASTListView) -> AST:  # term -> term / factor
    return Number(nodes[0].value / nodes[2].value)


def first(nodes: ASTListView) -> AST:  # expr -> term, term -> factor: the value passes up
    return nodes[0]


def inner(nodes: ASTListView) -> AST:  # factor -> ( expr )
    return nodes[1]


def number(nodes: ASTListView) -> AST:  # factor -> number: the token's text
    return Number(int(nodes[0].text))


# ---------------------------------------------------------------- the grammar

# Left-recursive rules make + - * / associate to the left; splitting expr/term/factor
# gives * and / precedence over + and -.
grammar = AttributedGrammar(EXPR, "$")
grammar[EXPR] += ((EXPR, PLUS, TERM), add)
grammar[EXPR] += ((EXPR, MINUS, TERM), subtract)
grammar[EXPR] += ((TERM,), first)
grammar[TERM] += ((TERM, TIMES, FACTOR), multiply)
grammar[TERM] += ((TERM, DIVIDE, FACTOR), divide)
grammar[TERM] += ((FACTOR,), first)
grammar[FACTOR] += ((LPAREN, EXPR, RPAREN), inner)
grammar[FACTOR] += ((NUMBER,), number)


# ---------------------------------------------------------------- a tiny tokenizer

class Kind(TokenType):
    """Token kinds of the calculator."""

    NUMBER = auto()
    OPERATOR = auto()


SYMBOLS = {"+": PLUS, "-": MINUS, "*": TIMES, "/": DIVIDE, "(": LPAREN, ")": RPAREN}
WORD = re.compile(r"\s*(?:(\d+)|(.))")


def tokenize(text):
    """Tokens for numbers and single-character operators; spaces are skipped."""
    tokens = []
    for match in WORD.finditer(text.rstrip()):
        digits, other = match.groups()
        column = match.start(1) if digits else match.start(2)
        if digits:
            tokens.append(Token(digits, Kind.NUMBER, NUMBER, 1, column))
        elif other in SYMBOLS:
            tokens.append(Token(other, Kind.OPERATOR, SYMBOLS[other], 1, column))
        else:
            raise ValueError(f"unexpected character {other!r} at column {column}")
    return tokens


# ---------------------------------------------------------------- parsing

def main():
    parser = Tarnwick.build_parser_from_attributed(grammar, ParserType.LALR1)
    print(f"LALR(1) states: {len(Tarnwick.get_canonical_lalr_states(grammar))}")
    for text in ("2 + 3 * 4", "(2 + 3) * 4", "100 / 8 - 2 * 3", "7 - 2 - 1", "((1))", "2 * (3 + 4) / 7"):
        value = parser.parse(tokenize(text)).value
        print(f"{text} = {value:g}")
    # An input the grammar does not accept is reported with the token and what was expected.
    try:
        parser.parse(tokenize("2 * (3 + )"))
    except ParsingException as error:
        print(f"2 * (3 + ) -> {error}")


if __name__ == "__main__":
    main()
