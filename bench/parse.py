"""End-to-end parsing throughput (tokens per second) on long generated inputs.

    ./dev python bench/parse.py [--runs N] [--tokens N] [--grammars EXPRESSION,JSON,ANSI_C]
                                [--methods SLR,LR1,LALR1]

Each grammar is parsed into parse trees (no reductors) and, where it has semantics, with
reductors that compute its value (checked against a value computed without a parser).
The tokens are made before the clock starts. A method that cannot build the grammar's
tables is reported and skipped; LR1 on ANSI_C is left out unless asked for (--all: slow build).
"""
import argparse
import gc
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))

import workloads  # noqa: E402
from common import build_grammar, make_tokens, median_time, table  # noqa: E402
from orvalt.parser.parser_type import ParserType  # noqa: E402
from orvalt.parser.tarnwick import Tarnwick  # noqa: E402

GRAMMARS = ("EXPRESSION", "JSON", "ANSI_C")
SLOW = {("ANSI_C", "LR1")}
HEADER = ("grammar", "method", "mode", "tokens", "median ms", "tokens/s")


def parsers(name, method):
    """`{mode: parser}` for the grammar: "trees" always, "values" where it has semantics."""
    kind = ParserType[method]
    out = {"trees": Tarnwick.build_parser(build_grammar(name), kind)}
    semantics = workloads.SEMANTICS[name]
    if semantics is not None:
        out["values"] = Tarnwick.build_parser_from_attributed(build_grammar(name, semantics=semantics), kind)
    return out


def measure(name, methods, n, runs, seed=1):
    """Rows of HEADER for one grammar and input size; values are checked, trees only made."""
    words, expected = workloads.words_for(name, n, seed)
    tokens = make_tokens(build_grammar(name), words)
    rows = []
    for method in methods:
        try:
            built = parsers(name, method)
        except Exception as e:  # the grammar is not of this class
            rows.append((name, method, "-", len(tokens), "-", f"{type(e).__name__} on {e.args[1]}"))
            continue
        for mode, parser in built.items():
            seconds, result = median_time(lambda: parser.parse(tokens), runs, setup=gc.collect)
            if mode == "values" and result.value != expected:
                raise AssertionError(f"{name}/{method}: wrong value")
            rows.append((name, method, mode, len(tokens), f"{seconds * 1000:.1f}", f"{len(tokens) / seconds:,.0f}"))
    return rows


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--tokens", type=int, default=200_000)
    parser.add_argument("--grammars", default=",".join(GRAMMARS))
    parser.add_argument("--methods", default=None, help="SLR,LR1,LALR1 (default: all, but LR1 not on ANSI_C)")
    parser.add_argument("--all", action="store_true", help="include LR1 on ANSI_C (slow build)")
    args = parser.parse_args(argv)
    rows, skipped = [], []
    for name in args.grammars.split(","):
        methods = []
        for method in (args.methods or "SLR,LR1,LALR1").split(","):
            if (name, method) in SLOW and not (args.all or args.methods):
                skipped.append(f"{method} on {name}")
            else:
                methods.append(method)
        for row in measure(name, methods, args.tokens, args.runs):
            rows.append(row)
            print("  ".join(map(str, row)), flush=True)
    print()
    print(table(rows, HEADER))
    if skipped:
        print(f"\nskipped (slow build, ask with --all or --methods): {', '.join(skipped)}")


if __name__ == "__main__":
    main()
