"""Small grammars written the way callers write them, shared by the construction tests."""
from orvalt.common.types import Symbol
from orvalt.grammar.grammar import AttributedGrammar, Grammar


def make(rules, start, end="$", epsilon=None, cls=Grammar, nonterminals=()):
    """A grammar from [(head, [body texts])]; heads are non-terminals, other texts terminals.

    `epsilon` names the text that stands for the empty string, if any.
    """
    heads = {h for h, _ in rules} | set(nonterminals)
    symbols = {}

    def sym(text):
        if text not in symbols:
            symbols[text] = Symbol(text, text not in heads, text == epsilon)
        return symbols[text]

    g = cls(sym(start)) if end is None else cls(sym(start), end)
    for head, body in rules:
        g[sym(head)] += tuple(sym(t) for t in body)
    return g, sym


def rules_of(text):
    """'S -> C C | d; C -> c' into [(head, [body])]."""
    rules = []
    for rule in text.split(";"):
        if not rule.strip():
            continue
        head, bodies = rule.split("->")
        for body in bodies.split("|"):
            rules.append((head.strip(), body.split()))
    return rules


CC = rules_of("S -> C C; C -> c C | d")
ASSIGN = rules_of("S -> L = R | R; L -> * R | id; R -> L")
EXPR = rules_of("E -> E + T | T; T -> T * F | F; F -> ( E ) | id")
DANGLING_ELSE = rules_of("S -> i S | i S e S | a")
REDUCE_REDUCE = rules_of("S -> A | B; A -> x; B -> x")
EPSILON = rules_of("S -> A b; A -> a A | ε")


# A child script's opening: `parser`, an LALR(1) parser of a left-recursive list of `x`, and
# `token`, one `x`, for tests that run a long native parse over `[token] * n` in a child.
LIST_PARSER_SCRIPT = """
from orvalt.common.enums import TokenType
from orvalt.common.types import Symbol, Token
from orvalt.grammar.grammar import Grammar
from orvalt.parser.parser_type import ParserType
from orvalt.parser.tarnwick import Tarnwick
class K(TokenType):
    X = "X"
    INVALID_TOKEN = "I"
L, x = Symbol("L"), Symbol("x", True)
g = Grammar(L, "$")
g[L] += (L, x)
g[L] += (x,)
parser = Tarnwick.build_parser(g, ParserType.LALR1)
token = Token("x", K.X, x, 1, 0)
"""
