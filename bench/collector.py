"""What the cyclic collector costs the native table builds: each build timed with the collector
on and off in alternating pairs, from empty closure caches, and the peak memory of one build.

    ./dev python bench/collector.py [--pairs N] [--cases C_LALR,C_LR1,PASCAL_16,PIC]

Every case runs in a fresh process of its own. A timed build includes the collection it
leaves due (common.settle), which runs once the caller's code runs: "due ms" is its time,
and "on/off to return" the ratio up to the build's return, without it. A ratio is the median
of the pairs' own ratios, so that a swing of the machine's load touches both halves of a pair
alike. The peaks are traced memory (tracemalloc) and the process's maximum resident size
after one build, collector on.
"""
import argparse
import gc
import json
import os
import resource
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))

import grammars  # noqa: E402
from common import build_grammar, in_child, load_average, peak_memory, settle, table  # noqa: E402
from orvalt.parser.tarnwick import Tarnwick  # noqa: E402

CASES = {
    "C_LALR": ("ANSI_C", Tarnwick.get_goto_action_tables_lalr, 21),
    "C_LR1": ("ANSI_C", Tarnwick.get_goto_action_tables_lr1, 9),
    "PASCAL_16": ("PASCAL_16", Tarnwick.get_canonical_lalr_states, 15),
    "PIC": ("PIC", Tarnwick.get_canonical_lalr_states, 15),
}
HEADER = ("build", "pairs", "on ms", "off ms", "on/off", "on/off to return", "due ms", "traced peak MiB",
          "max RSS MiB")


def timed(build, g, collector):
    """The build's time with the collector on or off, and the part of it that the collection
    it leaves due took."""
    Tarnwick.clear_cache()
    (gc.enable if collector else gc.disable)()
    try:
        t0 = time.perf_counter()
        build(g)
        t1 = time.perf_counter()
        settle()
        t2 = time.perf_counter()
        return t2 - t0, t2 - t1
    finally:
        gc.enable()


def child(case, pairs, what):
    name, build, _ = CASES[case]
    g = build_grammar(grammars.made(name))
    if what == "rss":
        Tarnwick.clear_cache()
        build(g)
        return {"rss": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024}
    if what == "peak":
        build(g)  # untimed, unmeasured: what the first build loads stays out of the peak
        return {"peak": peak_memory(lambda: build(g), setup=Tarnwick.clear_cache)}
    timed(build, g, True)
    on, off, due = [], [], []
    for k in range(pairs):
        first = k % 2 == 0  # which half runs first alternates
        a = timed(build, g, first)
        b = timed(build, g, not first)
        on.append((a if first else b)[0])
        off.append((b if first else a)[0])
        due.append((a if first else b)[1])
    return {"on": on, "off": off, "due": due}


def row(case, pairs):
    script = os.path.abspath(__file__)
    t = in_child(script, ["--child", case, str(pairs), "time"])
    peak = in_child(script, ["--child", case, "0", "peak"])["peak"]
    rss = in_child(script, ["--child", case, "0", "rss"])["rss"]
    ratio = statistics.median(a / b for a, b in zip(t["on"], t["off"]))
    before = statistics.median((a - d) / b for a, d, b in zip(t["on"], t["due"], t["off"]))
    return (case, pairs, f"{statistics.median(t['on']) * 1000:.1f}", f"{statistics.median(t['off']) * 1000:.1f}",
            f"{ratio:.3f}", f"{before:.3f}", f"{statistics.median(t['due']) * 1000:.1f}", f"{peak / 2**20:.1f}",
            f"{rss / 2**20:.1f}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pairs", type=int, default=None, help="default: per case, 9 to 21")
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--child", nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.child:
        case, pairs, what = args.child
        print(json.dumps(child(case, int(pairs), what)))
        return
    print(f"load average at the start: {load_average()}", flush=True)
    rows = []
    for case in args.cases.split(","):
        rows.append(row(case, args.pairs or CASES[case][2]))
        print(table(rows[-1:], HEADER).splitlines()[-1], flush=True)
    print()
    print(table(rows, HEADER))
    print(f"\nload average at the end: {load_average()}")


if __name__ == "__main__":
    main()
