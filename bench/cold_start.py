"""Cold start of a JSON lexer: in a fresh process, construct it with its six token
definitions and scan a first short text; our Lexer beside lark's `Lark(grammar,
parser="lalr")` and ply's `lex.lex()` on the same definitions and the same text.

    ./dev python bench/cold_start.py [--runs N]

Every figure comes from fresh child processes (one per run and contender), median of the
runs: `import` is the import of the library's modules the lexer needs, `build + scan` the
construction and the first scan after them, `total` the two together; a second table splits
our `build + scan` by step (the constructor's figure holds the build of the regex front end,
which the ignore pattern is the first to need). Every contender must
hand out the same tokens (kinds and texts). Ratios are the peer's time over ours: above 1
means ours is faster.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))

from common import table  # noqa: E402

TEXT = '{"name": "cold", "values": [1, -2.5, 3e10, true, false, null], "nested": {"a": [], "b": {}}}\n'

# Each child prints {"import": s, "build": s, "tokens": [[kind, text], ...]}.
PRELUDE = """
import json, sys, time
TEXT = TEXT_LITERAL
t0 = time.perf_counter()
"""

OURS = PRELUDE + r'''
from orvalt.common.enums import TokenType
from orvalt.common.types import Symbol
from orvalt.lexer.lexer import Lexer
t1 = time.perf_counter()

class J(TokenType):
    STRING = "STRING"
    NUMBER = "NUMBER"
    LITERAL = "LITERAL"
    BRACE = "BRACE"
    BRACKET = "BRACKET"
    SEP = "SEP"
    INVALID_TOKEN = "INVALID_TOKEN"

SYMBOLS = {}

def terminal(kind: J, text: str) -> Symbol:
    s = SYMBOLS.get(kind)
    if s is None:
        s = SYMBOLS[kind] = Symbol(kind.value, True)
    return s

ta = time.perf_counter()
lexer = Lexer(terminal, "[ \t\n]+")
tb = time.perf_counter()
lexer.add_token_regex(1, J.STRING, r'"([^\"]|\\S)*"')
lexer.add_token_regex(2, J.NUMBER, r"\-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][\+\-]?[0-9]+)?")
lexer.add_token_regex(3, J.LITERAL, "true|false|null")
lexer.add_token_regex(4, J.BRACE, r"\{|\}")
lexer.add_token_regex(5, J.BRACKET, r"\[|\]")
lexer.add_token_regex(6, J.SEP, r"\,|:")
tc = time.perf_counter()
lexer.initialize()
td = time.perf_counter()
lexer.load_text(TEXT)
tokens = [[t.type.value, t.text] for t in lexer.tokens]
t2 = time.perf_counter()
assert not lexer.errors
steps = {"constructor": tb - ta, "6 x add_token_regex": tc - tb, "initialize": td - tc, "first scan": t2 - td}
'''

LARK = PRELUDE + r'''
import lark
t1 = time.perf_counter()
GRAMMAR = r"""
start: value
?value: STRING | NUMBER | LITERAL | object | array
object: BRACE (pair (SEP pair)*)? BRACE
pair: STRING SEP value
array: BRACKET (value (SEP value)*)? BRACKET
STRING: /"([^"\\]|\\.)*"/
NUMBER: /-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?/
LITERAL: "true" | "false" | "null"
BRACE: "{" | "}"
BRACKET: "[" | "]"
SEP: "," | ":"
%ignore /[ \t\n]+/
"""
parser = lark.Lark(GRAMMAR, parser="lalr")
tokens = [[t.type, str(t)] for t in parser.lex(TEXT)]
t2 = time.perf_counter()
'''

PLY = PRELUDE + r'''
import ply.lex
t1 = time.perf_counter()

class Rules:
    tokens = ["STRING", "NUMBER", "LITERAL", "BRACE", "BRACKET", "SEP"]
    t_ignore = " \t\n"
    t_STRING = r'"([^"\\]|\\.)*"'
    t_NUMBER = r"-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?"
    t_LITERAL = r"true|false|null"
    t_BRACE = r"[{}]"
    t_BRACKET = r"[\[\]]"
    t_SEP = r"[,:]"

    def t_error(self, t):
        raise ValueError(t.value[0])

lexer = ply.lex.lex(module=Rules(), optimize=False, debug=False, errorlog=ply.lex.NullLogger())
lexer.input(TEXT)
tokens = [[t.type, t.value] for t in lexer]
t2 = time.perf_counter()
'''

EPILOGUE = """
print(json.dumps({"import": t1 - t0, "build": t2 - t1, "tokens": tokens, "steps": globals().get("steps")}))
"""

CONTENDERS = {"orvalt Lexer": OURS, "lark Lark(lalr)": LARK, "ply lex.lex()": PLY}


def available(module):
    r = subprocess.run([sys.executable, "-c", f"import {module}"], capture_output=True, timeout=60)
    return r.returncode == 0


def child(code):
    # A script file, as ply reads the file of the module that holds the rules.
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "cold.py")
        with open(path, "w") as f:
            f.write(code.replace("TEXT_LITERAL", repr(TEXT)) + EPILOGUE)
        r = subprocess.run([sys.executable, path], capture_output=True, text=True, timeout=120)
    if r.returncode:
        raise RuntimeError(r.stderr)
    return json.loads(r.stdout)


def measure(runs):
    contenders = {"orvalt Lexer": OURS}
    if available("lark"):
        contenders["lark Lark(lalr)"] = LARK
    if available("ply.lex"):
        contenders["ply lex.lex()"] = PLY
    samples = {name: [] for name in contenders}
    # Interleaved, so a slow spell of the machine falls on every contender alike.
    for _ in range(runs):
        for name, code in contenders.items():
            samples[name].append(child(code))
    reference = samples["orvalt Lexer"][0]["tokens"]
    for name, got in samples.items():
        if got[0]["tokens"] != reference:
            raise AssertionError(f"{name} cuts the text differently")
    figures = {}
    for name, got in samples.items():
        imp = statistics.median(g["import"] for g in got)
        build = statistics.median(g["build"] for g in got)
        total = statistics.median(g["import"] + g["build"] for g in got)
        figures[name] = (imp, build, total)
    ours = figures["orvalt Lexer"]
    rows = []
    for name, (imp, build, total) in figures.items():
        rows.append((name, f"{imp * 1e3:.1f}", f"{build * 1e3:.1f}", f"{total * 1e3:.1f}",
                     f"{build / ours[1]:.2f}", f"{total / ours[2]:.2f}"))
    steps = [(step, f"{statistics.median(g['steps'][step] for g in samples['orvalt Lexer']) * 1e3:.1f}")
             for step in samples["orvalt Lexer"][0]["steps"]]
    return rows, steps


HEADER = ("lexer", "import ms", "build + scan ms", "total ms", "build + scan: theirs / ours",
          "total: theirs / ours")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args(argv)
    print(f"{len(TEXT)} characters scanned, {args.runs} fresh processes per contender, medians")
    rows, steps = measure(args.runs)
    print(table(rows, HEADER))
    print()
    print(table(steps, ("orvalt Lexer: build + scan by step", "ms")))


if __name__ == "__main__":
    main()
