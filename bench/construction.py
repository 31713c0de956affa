"""Times the canonical collections (LR(0), LR(1), LALR) on grammars kept as data.

    ./dev python bench/construction.py [--runs N] [--grammars EXPRESSION,JSON,ANSI_C]

Every run starts from empty closure caches, so it measures a cold construction.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))

import grammars  # noqa: E402
from common import build_grammar, median_time, peak_memory, table  # noqa: E402
from orvalt.parser.tarnwick import Tarnwick  # noqa: E402

METHODS = {
    "LR(0)": Tarnwick.get_canonical_lr0_states,
    "LR(1)": Tarnwick.get_canonical_lr1_states,
    "LALR": Tarnwick.get_canonical_lalr_states,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--grammars", default="EXPRESSION,JSON,ANSI_C")
    parser.add_argument("--methods", default=",".join(METHODS))
    args = parser.parse_args()
    rows = []
    for name in args.grammars.split(","):
        g = build_grammar(name)
        productions = len(grammars.parse_rules(getattr(grammars, name)))
        for method in args.methods.split(","):
            fn = METHODS[method]
            seconds, states = median_time(lambda: fn(g), args.runs, setup=Tarnwick.clear_cache)
            peak = peak_memory(lambda: fn(g), setup=Tarnwick.clear_cache)
            rows.append((name, productions, method, len(states), f"{seconds * 1000:.1f}", f"{peak / 2**20:.1f}"))
            print(table(rows[-1:], ("grammar", "productions", "method", "states", "median ms", "peak MiB")).splitlines()[-1],
                  flush=True)
    print()
    print(table(rows, ("grammar", "productions", "method", "states", "median ms", "peak MiB")))


if __name__ == "__main__":
    main()
