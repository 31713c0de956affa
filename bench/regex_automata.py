"""Times the automata of regex syntax trees: the tree's `automaton`, then determinised.

    ./dev python bench/regex_automata.py [--runs N]
    ./dev python bench/regex_automata.py --hostile [--sizes 4000,8000] [--limit SECONDS]

With --hostile it times patterns that grow hostile (each at the given sizes, in a child process
stopped after --limit seconds): a cost that grows faster than the pattern shows as a time at 2n
of more than twice the time at n.

The peers compile the same pattern their own way, from a cold cache: Python's `re` (what
lark and ply compile their token patterns with), a lark lexer of one terminal and a ply lexer
of one token.
"""
import argparse
import keyword
import os
import re
import subprocess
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


# Each row: the name, then the statement timed, with `n` the size.
HOSTILE = [
    ('"a" + "*"*n', 'RegexEngine("a" + "*" * n)'),
    ('"a" + "+"*n', 'RegexEngine("a" + "+" * n)'),
    ('"("*n + "a" + ")*"*n', 'RegexEngine("(" * n + "a" + ")*" * n)'),
    ('"(a"*n + ")?"*n', 'RegexEngine("(a" * n + ")?" * n)'),
    ('"(a?)"*n', 'RegexEngine("(a?)" * n)'),
    ('"[" + "a-z"*n + "]"', 'RegexEngine("[" + "a-z" * n + "]")'),
    ("4n nested OptionalAST, .automaton", "nested(q.OptionalAST, 4 * n).automaton"),
    ("4n nested KleeneStarAST, .automaton", "nested(q.KleeneStarAST, 4 * n).automaton"),
    ('"|".join(n words)', 'RegexEngine("|".join(word(i) for i in range(n)))'),
]

HOSTILE_SETUP = """
import time
from orvalt.regex.engine import RegexEngine
from orvalt.regex import quivane as q

def nested(cls, k):
    node = q.CharAST("a", 1, 1, 1, 2)
    for _ in range(k):
        node = cls(node, 1, 1, 1, 2)
    return node

def word(i):
    text, i = "", i + 1
    while i:
        i, r = divmod(i, 26)
        text += chr(97 + r)
    return text

RegexEngine("a")  # the regex front end is built once, before the clock starts
n = {n}
start = time.perf_counter()
{statement}
print(time.perf_counter() - start)
"""


def hostile(sizes, limit):
    rows = []
    for name, statement in HOSTILE:
        row = [name]
        for n in sizes:
            code = HOSTILE_SETUP.format(n=n, statement=statement)
            try:
                r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=limit)
                last = (r.stderr.strip().splitlines() or ["?"])[-1]
                row.append(f"{float(r.stdout):.3f}" if r.returncode == 0 else last[:60])
            except subprocess.TimeoutExpired:
                row.append(f"over {limit:g}")
        rows.append(tuple(row))
        print(*row, sep="  ", flush=True)
    print(table(rows, ("pattern", *(f"n = {n} (s)" for n in sizes))))


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--hostile", action="store_true")
    parser.add_argument("--sizes", default="4000,8000")
    parser.add_argument("--limit", type=float, default=60)
    args = parser.parse_args(argv)
    if args.hostile:
        hostile([int(n) for n in args.sizes.split(",")], args.limit)
        return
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
