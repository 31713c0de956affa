"""A real text end to end: regular-expression tokens -> Lexer -> LALR(1) parser -> values,
with lexical errors collected at their places."""
import random
import re
from enum import auto

import pytest

from orvalt.analysis.lexical import LexicalRule
from orvalt.common.enums import TokenType
from orvalt.common.types import AST, ASTListView, LexicalError, Symbol
from orvalt.grammar.grammar import AttributedGrammar
from orvalt.lexer.lexer import Lexer
from orvalt.parser.parser_type import ParserType
from orvalt.parser.tarnwick import Tarnwick


class K(TokenType):
    NUM = auto()
    ID = auto()
    OP = auto()
    COMMENT = auto()
    EOF = auto()
    INVALID_TOKEN = auto()


def terminal(type_: K, text: str) -> Symbol:
    return Symbol(text if type_ is K.OP else type_.lower(), True)


PROG, STMT, EXPR, TERM, FACT = (Symbol(n) for n in ("prog", "stmt", "expr", "term", "fact"))
NUM, ID = Symbol("num", True), Symbol("id", True)
PLUS, MINUS, TIMES, ASSIGN, SEMI, LP, RP = (Symbol(t, True) for t in ("+", "-", "*", "=", ";", "(", ")"))


class Value(AST):
    def __init__(self, value):
        self.value = value


def calculator():
    """The grammar of assignments and expressions; the reductors evaluate as they reduce."""
    env, results = {}, []

    def assign(n: ASTListView) -> AST:
        env[n[0].text] = n[2].value
        return Value(None)

    def show(n: ASTListView) -> AST:
        results.append(n[0].value)
        return Value(None)

    def binary(op):
        def reduce(n: ASTListView) -> AST:
            return Value(op(n[0].value, n[2].value))
        return reduce

    def first(n: ASTListView) -> AST:
        return n[0]

    def inner(n: ASTListView) -> AST:
        return n[1]

    def number(n: ASTListView) -> AST:
        return Value(int(n[0].text))

    def name(n: ASTListView) -> AST:
        return Value(env[n[0].text])

    def negate(n: ASTListView) -> AST:
        return Value(-n[1].value)

    g = AttributedGrammar(PROG, "$")
    g[PROG] += ((PROG, STMT), first)
    g[PROG] += ((STMT,), first)
    g[STMT] += ((ID, ASSIGN, EXPR, SEMI), assign)
    g[STMT] += ((EXPR, SEMI), show)
    g[EXPR] += ((EXPR, PLUS, TERM), binary(lambda a, b: a + b))
    g[EXPR] += ((EXPR, MINUS, TERM), binary(lambda a, b: a - b))
    g[EXPR] += ((TERM,), first)
    g[TERM] += ((TERM, TIMES, FACT), binary(lambda a, b: a * b))
    g[TERM] += ((FACT,), first)
    g[FACT] += ((NUM,), number)
    g[FACT] += ((ID,), name)
    g[FACT] += ((LP, EXPR, RP), inner)
    g[FACT] += ((MINUS, FACT), negate)
    return Tarnwick.build_parser_from_attributed(g, ParserType.LALR1), results


class ShortNames(LexicalRule):
    def _check(self, text):
        return len(text) <= 6


def make_lexer():
    lx = Lexer(terminal, " |\t|\n|//[^\n]*")
    lx.add_token_regex(1, K.NUM, "[0-9]+")
    lx.add_token_regex(2, K.ID, "[a-z_][a-z_0-9]*")
    lx.add_token_regex(3, K.OP, "\\+|\\-|\\*|=|;|\\(|\\)")
    # The ignore pattern sees what a token definition matched: comments are tokens it drops.
    lx.add_token_regex(4, K.COMMENT, "//[^\n]*")
    lx.add_rule(K.ID, ShortNames("name too long"))
    lx.set_eof_token("$", K.EOF)
    return lx


def program(lines=300, seed=7):
    """(text, the values its expression statements print, the expected errors)."""
    rng = random.Random(seed)
    names, out, values, errors = [], [], [], set()
    env = {}

    def expression(depth=0):
        r = rng.random()
        if depth > 2 or r < 0.3:
            if names and rng.random() < 0.5:
                return rng.choice(names)
            return str(rng.randrange(0, 100))
        if r < 0.45:
            return "-" + expression(depth + 1)
        if r < 0.6:
            return "(" + expression(depth + 1) + ")"
        return expression(depth + 1) + rng.choice([" + ", " - ", " * ", "*", "+"]) + expression(depth + 1)

    for i in range(lines):
        indent = " " * rng.randrange(0, 4)
        if rng.random() < 0.4 or not names:
            name = rng.choice(["a", "b", "total", "x_1", "counter_value", "q"])
            expr = expression()
            line = f"{indent}{name} = {expr};"
            env[name] = eval(expr, {}, dict(env))
            if name not in names:
                names.append(name)
        else:
            expr = expression()
            line = f"{indent}{expr};"
            values.append(eval(expr, {}, dict(env)))
        # every name longer than six characters breaks the rule, wherever it stands
        for m in re.finditer(r"[a-z_][a-z_0-9]*", line):
            if len(m.group()) > 6:
                errors.add(LexicalError("name too long", i + 1, m.start() + 1, i + 1, m.end() + 1))
        if rng.random() < 0.1:
            k = line.index(";")
            line = line[:k] + "@" + line[k:]  # a stray character before the semicolon
            errors.add(LexicalError("Invalid token", i + 1, k + 1, i + 1, k + 2))
        if rng.random() < 0.2:
            line += "  // a comment ; = ("
        out.append(line)
    return "\n".join(out) + "\n", values, errors


def valid(tokens):
    return (t for t in tokens if t.type is not K.INVALID_TOKEN)


def test_a_program_of_three_hundred_lines_is_lexed_parsed_and_evaluated():
    text, values, errors = program()
    assert len(text.splitlines()) == 300
    parser, results = calculator()
    lx = make_lexer()
    lx.load_text(text)
    parser.parse(valid(lx.tokens))
    assert results == values
    assert lx.errors == errors
    messages = {str(e) for e in errors}
    assert messages == {"LEXICAL ERROR at line %d: %s" % (e.start_position[0], m) for e in errors
                        for m in ("Invalid token", "name too long") if m in str(e)}
    assert len(errors) > 20 and len({str(e).split(": ")[1] for e in errors}) == 2


def test_every_token_stands_where_its_text_is():
    text, _, _ = program(lines=200, seed=3)
    lines = text.splitlines()
    lx = make_lexer()
    lx.load_text(text)
    tokens = list(lx.tokens)
    eof = tokens.pop()
    assert eof.text == "$"
    for t in tokens:
        (line, column), (end_line, end_column) = t.start_position, t.end_position
        assert line == end_line
        assert lines[line - 1][column - 1:end_column - 1] == t.text
    last = tokens[-1]
    assert eof.start_position == (last.start_position[0], last.start_position[1] + 1)


@pytest.mark.parametrize("seed", [1, 2, 5])
def test_other_programs_agree_with_the_host(seed):
    text, values, errors = program(lines=120, seed=seed)
    parser, results = calculator()
    lx = make_lexer()
    lx.load_text(text)
    parser.parse(valid(lx.tokens))
    assert results == values and lx.errors == errors
