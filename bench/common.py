"""Helpers shared by the benchmarks: grammar objects from the rule texts, tokens, timing."""
import json
import os
import statistics
import subprocess
import sys
import time
import tracemalloc
from operator import attrgetter

import grammars
from orvalt.common.enums import TokenType
from orvalt.common.types import AST, ASTListView, Symbol, Token
from orvalt.grammar.grammar import AttributedGrammar, Grammar


def build_grammar(name, end="$", semantics=None, cls=None):
    """A `Grammar` (or `cls`) from one of the rule texts of `grammars`, written rule by rule.

    With `semantics` (see `workloads`) it is an `AttributedGrammar` whose reductors compute them.
    """
    rules = grammars.parse_rules(getattr(grammars, name))
    heads = {h for h, _ in rules}
    epsilon = grammars.EPSILON.get(name, "ε")
    symbols = {}

    def sym(text):
        if text not in symbols:
            symbols[text] = Symbol(epsilon if text == "ε" else text, text not in heads, text == "ε")
        return symbols[text]

    if semantics is None:
        g = (cls or Grammar)(sym(grammars.START[name]), end)
        for head, body in rules:
            g[sym(head)] += tuple(sym(s) for s in body)
        return g
    g = AttributedGrammar(sym(grammars.START[name]), end)
    for (head, body), entry in zip(rules, semantics, strict=True):
        g[sym(head)] += (tuple(sym(s) for s in body), reductor(entry, [s not in heads for s in body]))
    return g


class Value(AST):
    """What the benchmark reductors return: an AST node carrying a host value."""

    __slots__ = ("value",)

    def __init__(self, value):
        self.value = value


def reductor(entry, terminal):
    """The reductor for one semantics entry; `terminal[i]` tells whether body item i is a token."""
    if isinstance(entry, int):
        k = entry

        def passed(nodes: ASTListView) -> AST:
            return nodes[k]

        return passed
    fn, indices = entry
    get = [attrgetter("text") if terminal[i] else attrgetter("value") for i in indices]
    if not indices:
        def reduce0(nodes: ASTListView) -> AST:
            return Value(fn())

        return reduce0
    if len(indices) == 1:
        (i,), (g,) = indices, get

        def reduce1(nodes: ASTListView) -> AST:
            return Value(fn(g(nodes[i])))

        return reduce1
    (i, j), (g, h) = indices, get

    def reduce2(nodes: ASTListView) -> AST:
        return Value(fn(g(nodes[i]), h(nodes[j])))

    return reduce2


class Word(TokenType):
    """The one token kind of the benchmark inputs (the parsers go by symbol)."""

    WORD = "WORD"


def make_tokens(g, words):
    """Tokens for `(terminal, text)` words, with the grammar's own terminal symbols."""
    symbols = {s.symbol: s for s in g.terminals}
    tokens, column = [], 0
    for terminal, text in words:
        tokens.append(Token(text, Word.WORD, symbols[terminal], 1, column))
        column += len(text) + 1
    return tokens


class _Tracked:
    """An object the cyclic collector tracks: making one counts as an allocation."""


def _call():
    pass


def settle():
    """Runs a collection that the call just timed left due. A native call that makes objects
    in bulk with the collector held off leaves the collection they add up to for the caller's
    next allocation; a timer stopped before it would leave that work off the clock, which a
    library that collects as it goes pays on it."""
    _Tracked()  # counts as an allocation: schedules the collection if one is due
    _call()  # a call into Python code runs what is scheduled


def median_time(fn, runs, setup=None):
    """Median wall time of `fn()` over `runs` runs, with `setup()` before each, untimed."""
    times = []
    result = None
    for _ in range(runs):
        result = None  # the last run's result (a whole parse tree, say) is freed off the clock
        if setup:
            setup()
        t0 = time.perf_counter()
        result = fn()
        settle()
        times.append(time.perf_counter() - t0)
    return statistics.median(times), result


def best_time(fn, runs, setup=None):
    """Least wall time of `fn()` over `runs` runs, with `setup()` before each, untimed: the run
    least disturbed by other load on a shared machine."""
    times = []
    result = None
    for _ in range(runs):
        result = None  # the last run's result is freed off the clock, as in median_time
        if setup:
            setup()
        t0 = time.perf_counter()
        result = fn()
        settle()
        times.append(time.perf_counter() - t0)
    return min(times), result


def peak_memory(fn, setup=None):
    """Peak traced memory (bytes) of one run of `fn()`."""
    if setup:
        setup()
    tracemalloc.start()
    try:
        fn()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def in_child(script, args, timeout=3600):
    """The JSON value that `python script *args` prints last, run in a fresh process."""
    out = subprocess.run([sys.executable, script, *args], capture_output=True, text=True, timeout=timeout)
    if out.returncode != 0:
        last = "\n".join(out.stderr.strip().splitlines()[-3:])
        raise RuntimeError(f"{os.path.basename(script)} {' '.join(args)}: the child failed:\n{last}")
    return json.loads(out.stdout.splitlines()[-1])


def load_average():
    return " ".join(f"{x:.1f}" for x in os.getloadavg())


def table(rows, header, markdown=False):
    """The rows aligned under the header, or as a Markdown table."""
    if markdown:
        lines = [header, ["---"] * len(header)] + rows
        return "\n".join("| " + " | ".join(str(c).replace("|", "\\|") for c in r) + " |" for r in lines)
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    line = "  ".join(str(h).ljust(w) for h, w in zip(header, widths))
    out = [line, "-" * len(line)]
    out += ["  ".join(str(c).ljust(w) for c, w in zip(r, widths)) for r in rows]
    return "\n".join(out)
