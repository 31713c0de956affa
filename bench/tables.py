"""Times GOTO/ACTION table building (SLR, LR(1), LALR) on grammars kept as data.

    ./dev python bench/tables.py [--runs N] [--grammars EXPRESSION,JSON,ANSI_C] [--methods SLR,LR1,LALR]

Every run starts from empty closure caches, so it measures a cold build. LR(1) on ANSI_C
takes many seconds and is left out unless asked for with --methods LR1 or --all.
A grammar that a method cannot handle shows the conflict instead of figures.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))

from common import build_grammar, median_time, table  # noqa: E402
from orvalt.parser.tarnwick import Tarnwick  # noqa: E402

METHODS = {
    "SLR": Tarnwick.get_goto_action_tables_slr,
    "LR1": Tarnwick.get_goto_action_tables_lr1,
    "LALR": Tarnwick.get_goto_action_tables_lalr,
}
GRAMMARS = ("EXPRESSION", "JSON", "ANSI_C")
SLOW = {("ANSI_C", "LR1")}
HEADER = ("grammar", "productions", "method", "states", "GOTO", "ACTION", "median ms")


def measure(name, method, runs):
    """One table row: states and entries of the tables, median build time; or the conflict."""
    g = build_grammar(name)
    productions = sum(len(g[h].productions) for h in g.non_terminals)
    build = METHODS[method]
    try:
        seconds, (goto, action) = median_time(lambda: build(g), runs, setup=Tarnwick.clear_cache)
    except Exception as e:  # a conflict: the grammar is not of this class
        return (name, productions, method, "-", "-", "-", f"{type(e).__name__} on {e.args[1]}")
    states = {state for state, _ in action} | {state for state, _ in goto}
    return (name, productions, method, len(states), len(goto), len(action), f"{seconds * 1000:.1f}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--grammars", default=",".join(GRAMMARS))
    parser.add_argument("--methods", default=None, help="default: all three, but LR1 not on ANSI_C")
    parser.add_argument("--all", action="store_true", help="include the slow LR1 build of ANSI_C")
    args = parser.parse_args(argv)
    methods = (args.methods or ",".join(METHODS)).split(",")
    rows, skipped = [], []
    for name in args.grammars.split(","):
        for method in methods:
            if (name, method) in SLOW and not (args.all or args.methods):
                skipped.append(f"{method} on {name}")
                continue
            rows.append(measure(name, method, args.runs))
            print(table(rows[-1:], HEADER).splitlines()[-1], flush=True)
    print()
    print(table(rows, HEADER))
    if skipped:
        print(f"\nskipped (slow, ask with --all or --methods): {', '.join(skipped)}")


if __name__ == "__main__":
    main()
