"""Helpers shared by the benchmarks: grammar objects from the rule texts, timing."""
import statistics
import time
import tracemalloc

import grammars
from orvalt.common.types import Symbol
from orvalt.grammar.grammar import Grammar


def build_grammar(name, end="$"):
    """A `Grammar` from one of the rule texts of `grammars`, written rule by rule."""
    rules = grammars.parse_rules(getattr(grammars, name))
    heads = {h for h, _ in rules}
    symbols = {}

    def sym(text):
        if text not in symbols:
            symbols[text] = Symbol(text, text not in heads)
        return symbols[text]

    g = Grammar(sym(grammars.START[name]), end)
    for head, body in rules:
        g[sym(head)] += tuple(sym(s) for s in body)
    return g


def median_time(fn, runs, setup=None):
    """Median wall time of `fn()` over `runs` runs, with `setup()` before each, untimed."""
    times = []
    result = None
    for _ in range(runs):
        if setup:
            setup()
        t0 = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times), result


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


def table(rows, header):
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    line = "  ".join(str(h).ljust(w) for h, w in zip(header, widths))
    out = [line, "-" * len(line)]
    out += ["  ".join(str(c).ljust(w) for c, w in zip(r, widths)) for r in rows]
    return "\n".join(out)
