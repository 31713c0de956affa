"""A language whose blocks are made by indentation, lexed with an IdentedLexer and run.

    x = 1
    repeat 3:
        x = x * 2
        print x

The IdentedLexer counts the indentation tokens (here, four spaces each) at the start of
every line and hands out one IDENT token per level opened and one DEDENT token per level
closed, so the grammar sees blocks as plainly as brackets. The reductors build a small
tree of Python closures that the demo then runs.
"""
from enum import auto

from orvalt.common.enums import TokenType
from orvalt.common.types import AST, ASTListView, Symbol
from orvalt.grammar.grammar import AttributedGrammar
from orvalt.lexer.lexer import IdentedLexer
from orvalt.parser.parser_type import ParserType
from orvalt.parser.tarnwick import Tarnwick

PROGRAM, STMTS, STMT, EXPR, TERM, ATOM = (Symbol(n) for n in ("program", "stmts", "stmt", "expr", "term", "atom"))
NAME, NUMBER, NL, INDENT, DEDENT = (Symbol(n, True) for n in ("name", "number", "NL", "INDENT", "DEDENT"))
PRINT, REPEAT, ASSIGN, COLON, PLUS, MINUS, TIMES, LPAREN, RPAREN = (
    Symbol(t, True) for t in ("print", "repeat", "=", ":", "+", "-", "*", "(", ")"))


class Kind(TokenType):
    KEYWORD = auto()
    NAME = auto()
    NUMBER = auto()
    OPERATOR = auto()
    NEWLINE = auto()
    INDENTATION = auto()
    END = auto()
    INVALID_TOKEN = auto()


TERMINALS = {Kind.NAME: NAME, Kind.NUMBER: NUMBER, Kind.NEWLINE: NL}


def terminal(kind: Kind, text: str) -> Symbol:
    return TERMINALS.get(kind) or Symbol(text, True)


# ---------------------------------------------------------------- reductors: closures over an environment

class Code(AST):
    """A node holding what the construct does: `run(env)` for statements, `eval(env)` for
    expressions."""

    def __init__(self, fn):
        self.fn = fn


def block(nodes: ASTListView) -> AST:  # stmts -> stmts stmt
    before, last = nodes[0].fn, nodes[1].fn
    return Code(lambda env: (before(env), last(env)))


def single(nodes: ASTListView) -> AST:  # stmts -> stmt, program -> stmts, ...
    return nodes[0]


def assign(nodes: ASTListView) -> AST:  # stmt -> name = expr NL
    name, value = nodes[0].text, nodes[2].fn
    return Code(lambda env: env.__setitem__(name, value(env)))


def show(nodes: ASTListView) -> AST:  # stmt -> print expr NL
    value = nodes[1].fn
    return Code(lambda env: env["output"].append(value(env)))


def repeat(nodes: ASTListView) -> AST:  # stmt -> repeat expr : NL INDENT stmts DEDENT
    times, body = nodes[1].fn, nodes[5].fn

    def run(env):
        for _ in range(times(env)):
            body(env)

    return Code(run)


def binary(op):
    def reduce(nodes: ASTListView) -> AST:
        a, b = nodes[0].fn, nodes[2].fn
        return Code(lambda env: op(a(env), b(env)))

    return reduce


def inner(nodes: ASTListView) -> AST:  # atom -> ( expr )
    return nodes[1]


def number(nodes: ASTListView) -> AST:
    value = int(nodes[0].text)
    return Code(lambda env: value)


def variable(nodes: ASTListView) -> AST:
    name = nodes[0].text
    return Code(lambda env: env[name])


grammar = AttributedGrammar(PROGRAM, "$")
grammar[PROGRAM] += ((STMTS,), single)
grammar[STMTS] += ((STMTS, STMT), block)
grammar[STMTS] += ((STMT,), single)
grammar[STMT] += ((NAME, ASSIGN, EXPR, NL), assign)
grammar[STMT] += ((PRINT, EXPR, NL), show)
grammar[STMT] += ((REPEAT, EXPR, COLON, NL, INDENT, STMTS, DEDENT), repeat)
grammar[EXPR] += ((EXPR, PLUS, TERM), binary(lambda a, b: a + b))
grammar[EXPR] += ((EXPR, MINUS, TERM), binary(lambda a, b: a - b))
grammar[EXPR] += ((TERM,), single)
grammar[TERM] += ((TERM, TIMES, ATOM), binary(lambda a, b: a * b))
grammar[TERM] += ((ATOM,), single)
grammar[ATOM] += ((NUMBER,), number)
grammar[ATOM] += ((NAME,), variable)
grammar[ATOM] += ((LPAREN, EXPR, RPAREN), inner)


# ---------------------------------------------------------------- the lexer

def without_blank_lines(text):
    """The sanitize function: an empty line would close every open block, so blank and
    comment-only lines go before the text is scanned."""
    lines = [line for line in text.splitlines() if line.strip() and not line.lstrip().startswith("#")]
    return "\n".join(lines) + "\n"


def indented_lexer():
    lexer = IdentedLexer(terminal, " ")  # single blanks between words are skipped
    lexer.add_token_regex(1, Kind.KEYWORD, "print|repeat")
    lexer.add_token_regex(2, Kind.NAME, "[a-z_][a-z_0-9]*")
    lexer.add_token_regex(3, Kind.NUMBER, "[0-9]+")
    lexer.add_token_regex(4, Kind.OPERATOR, "=|:|\\+|\\-|\\*|\\(|\\)")
    lexer.add_token_regex(5, Kind.NEWLINE, "\n")
    lexer.add_token_regex(6, Kind.INDENTATION, "    ")  # one level: four spaces
    lexer.set_ident(Kind.INDENTATION)
    lexer.set_indent_symbol(INDENT)
    lexer.set_dedent_symbol(DEDENT)
    lexer.set_text_sanitize_function(without_blank_lines)
    lexer.set_eof_token("$", Kind.END)
    return lexer


PROGRAM_TEXT = """
# powers of two, and a small table
x = 1
repeat 4:
    x = x * 2
    print x

row = 1
repeat 3:
    col = 1
    repeat 3:
        print row * 10 + col
        col = col + 1
    row = row + 1
print (x - 1) * 2
"""


def main():
    parser = Tarnwick.build_parser_from_attributed(grammar, ParserType.LALR1)
    lexer = indented_lexer()
    lexer.load_text(PROGRAM_TEXT)
    tokens = list(lexer.tokens)
    structure = " ".join(t.text if t.text in ("IDENT", "DEDENT") else ("NL" if t.text == "\n" else t.text)
                         for t in tokens[:24])
    print("indented program, first tokens:", structure, "...")
    program = parser.parse(tokens)
    env = {"output": []}
    program.fn(env)
    print("it prints:", " ".join(map(str, env["output"])))
    print("lexical errors:", len(lexer.errors))


if __name__ == "__main__":
    main()
