"""Times the automata of regex syntax trees: the tree's `automaton`, then determinised.

    ./dev python bench/regex_automata.py [--runs N]

The peers compile the same pattern their own way, from a cold cache: Python's `re` (what
lark and ply compile their token patterns with), a lark lexer of one terminal and a ply lexer
of one token.
"""
import argparse
import keyword
import os
import re
import sys

sys.path.insert(0, os.path.dirname(__file__))

from common import median_time, table  # noqa: E402
from orvalt.common.types import Symbol  # noqa: E402
from orvalt.regex import quivane as q  # noqa: E402

CONCATENATION = Symbol("CONCATENATION")
KEYWORDS = sorted(set(keyword.kwlist) | {"int", "char", "float", "double", "struct", "union", "switch", "case",
                                          "default", "goto", "sizeof", "typedef", "unsigned", "signed", "static",
                                          "extern", "register", "volatile", "const", "enum", "long", "short",
                                          "void", "auto", "do", "let", "var", "function", "package", "interface",
                                          "implements", "private", "protected", "public", "throw", "throws",
                                          "catch", "new", "delete", "this", "super", "instanceof", "typeof"})


def char(c):
    return q.CharAST(c, 1, 1, 1, 2)


def word(text):
    return char(text) if len(text) == 1 else q.ConcatenationAST([char(c) for c in text], CONCATENATION, 1, 1, 1, 2)


def repeat(node, low, high):
    return q.RepeatPatternAST(node, q.StringAST(low, 1, 1), q.StringAST(high, 1, 1), 1, 1, 1, 2)


def alternation(nodes):
    node = nodes[0]
    for other in nodes[1:]:
        node = q.OrAST(node, other)
    return node


def letters_1_50():
    return repeat(q.CharRangeAST(char("a"), char("z")), "1", "50")


def pairs_then_e():
    pairs = q.KleeneStarAST(alternation([word("ab"), word("cd")]), 1, 1, 1, 2)
    return q.ConcatenationAST([pairs, repeat(char("e"), "10", "20")], CONCATENATION, 1, 1, 1, 2)


def keywords():
    return alternation([word(k) for k in KEYWORDS])


CASES = [
    ("[a-z]{1,50}", letters_1_50),
    ("(ab|cd)*e{10,20}", pairs_then_e),
    (f"{len(KEYWORDS)} keywords a|b|...", keywords),
]


def python_pattern(name):
    return "|".join(KEYWORDS) if "keywords" in name else name


def peers(pattern, runs):
    out = {"re": median_time(lambda: re.compile(pattern), runs, setup=re.purge)[0]}
    try:
        import lark
        grammar = f"start: T\nT: /{pattern}/\n"
        out["lark"] = median_time(lambda: lark.Lark(grammar, parser="lalr", lexer="basic"), runs, setup=re.purge)[0]
    except ImportError:
        pass
    try:
        import ply.lex

        class Lexer:
            tokens = ("T",)
            t_T = pattern

            def t_error(self, t):
                t.lexer.skip(1)

        out["ply"] = median_time(lambda: ply.lex.lex(object=Lexer(), optimize=False, debug=False,
                                                     errorlog=ply.lex.NullLogger()), runs, setup=re.purge)[0]
    except ImportError:
        pass
    return out


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args(argv)
    rows = []
    for name, make in CASES:
        node = make()
        nfa_time, nfa = median_time(lambda: node.automaton, args.runs)
        dfa_time, dfa = median_time(lambda: node.automaton.to_deterministic(), args.runs)
        others = peers(python_pattern(name), args.runs)
        ms = lambda s: f"{s * 1000:.2f}"  # noqa: E731
        rows.append((name, len(nfa.states), ms(nfa_time), len(dfa.states), ms(dfa_time),
                     *(f"{ms(others[p])} ({dfa_time / others[p]:.1f}x)" if p in others else "-"
                       for p in ("re", "lark", "ply"))))
    print(table(rows, ("pattern", "NFA states", "automaton ms", "DFA states", "+determinise ms",
                       "re.compile ms (ours/re)", "lark ms (ours/lark)", "ply ms (ours/ply)")))


if __name__ == "__main__":
    main()
