"""A calculator in a few lines: a lexer whose tokens are regular expressions, an attributed
grammar for arithmetic, its LALR(1) parser, and the values of a few expressions. Then a
small indentation-structured language (examples/indented.py).

    ./dev demo

The lexer cuts the text into tokens by longest match (the lower priority number wins a
tie), skips what its ignore pattern accepts and collects what it cannot read as errors.
Each production of the grammar carries a reductor: a function that receives the nodes of
the production's body (tokens for terminals, whatever the earlier reductors returned for
non-terminals) and returns the node that stands for the head. Here the nodes are `Number`s,
so parsing an expression computes its value.
"""
from enum import auto

from orvalt.common.enums import TokenType
from orvalt.common.types import AST, ASTListView, Symbol
from orvalt.grammar.grammar import AttributedGrammar
from orvalt.lexer.lexer import Lexer
from orvalt.parser.parser import ParsingException
from orvalt.parser.parser_type import ParserType
from orvalt.parser.tarnwick import Tarnwick

# ---------------------------------------------------------------- symbols

# Non-terminals: expression, term (a product or quotient), factor.
EXPR, TERM, FACTOR = Symbol("expr"), Symbol("term"), Symbol("factor")

# Terminals: what the lexer below produces.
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
    return Number(float(nodes[0].text))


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


# ---------------------------------------------------------------- the lexer

class Kind(TokenType):
    """Token kinds of the calculator; every lexer's kinds include INVALID_TOKEN."""

    NUMBER = auto()
    OPERATOR = auto()
    END = auto()
    INVALID_TOKEN = auto()


# The symbol function gives each token its terminal. Its annotations tell the lexer which
# enumeration holds the token kinds.
def terminal(kind: Kind, text: str) -> Symbol:
    return NUMBER if kind is Kind.NUMBER else Symbol(text, True)


def calculator_lexer():
    lexer = Lexer(terminal, " |\t|\n")  # the ignore pattern: one blank at a time
    lexer.add_token_regex(1, Kind.NUMBER, "[0-9]+(\\.[0-9]+)?")
    lexer[2, Kind.OPERATOR] = "\\+|\\-|\\*|/|\\(|\\)"  # item assignment does the same
    lexer.set_eof_token("$", Kind.END)  # the grammar's end-of-input terminal
    return lexer


# ---------------------------------------------------------------- parsing

def main():
    parser = Tarnwick.build_parser_from_attributed(grammar, ParserType.LALR1)
    lexer = calculator_lexer()
    print(f"LALR(1) states: {len(Tarnwick.get_canonical_lalr_states(grammar))}")
    for text in ("2 + 3 * 4", "(2 + 3) * 4", "100 / 8 - 2.5 * 3", "7 - 2 - 1", "((1))", "2 * (3 + 4)\n  / 7"):
        lexer.load_text(text)
        value = parser.parse(lexer.tokens).value
        print(f"{text!r} = {value:g}")

    # Characters no token matches become INVALID_TOKEN tokens; the lexer records an error
    # for each, with its place, and hands them out. Here they are left out of the parse.
    lexer.load_text("12 + 4 ?* 2 #+ 1")
    value = parser.parse(t for t in lexer.tokens if t.type is not Kind.INVALID_TOKEN).value
    errors = sorted(lexer.errors, key=lambda e: e.start_position)
    print(f"'12 + 4 ?* 2 #+ 1' = {value:g}, with {len(errors)} lexical errors:")
    for e in errors:
        print(f"  {e} (column {e.start_position[1]})")
    lexer.clear_errors()

    # An input the grammar does not accept is reported with the token and what was expected.
    lexer.load_text("2 * (3 + )")
    try:
        parser.parse(lexer.tokens)
    except ParsingException as error:
        print(f"'2 * (3 + )' -> {error}")


if __name__ == "__main__":
    main()
    print()
    import indented

    indented.main()
