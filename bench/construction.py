"""Time and peak memory of the LR constructions, ours beside lark's and ply's, each build in a
fresh child process, as a user's first build runs.

    ./dev python bench/construction.py [--runs N] [--grammars EXPRESSION,JSON,ANSI_C,PIC]
                                       [--tasks "LR(0),LR(1),LALR states,LALR tables,LR(1) tables"]
                                       [--chain 2000,4000,8000] [--warm "LALR tables,LR(1) tables"]

Every build runs in a child of its own (closure caches empty, the collector on) that reports
the build's time, its peak memory rise (the resident set's high-water mark, reset before the
build, less the resident set before it) and what it keeps (the resident set once the build is
over and the allocator has given back what it could, less the set before). The rest of the
peak is transient. The figures are the best of --runs children. The peers build the LALR
tasks only: lark's LALR analysis, ply's LALR tables (which settle conflicts, so they stand
beside our LALR states too). Ratios are theirs over ours: above 1 means we take less time
or memory.

--warm names the tasks also built warm: in the child, a first build of an equal grammar
object (ours fills the closure caches), then the timed build of a fresh one; the peers' second
build in one process stands beside it. Its row follows the cold one, with warm over cold.

--chain gives sizes of the chain family (grammars.chain): the LALR tables at each size and
the growth exponent of time and peak from one size to the next.
"""
import argparse
import ctypes
import gc
import json
import math
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))

import grammars  # noqa: E402
from common import table  # noqa: E402

GRAMMARS = ("EXPRESSION", "JSON", "ANSI_C", "PIC")
TASKS = ("LR(0)", "LR(1)", "LALR states", "LALR tables", "LR(1) tables")
PEER_TASKS = {"LALR states": "states_timer", "LALR tables": "tables_timer"}
LIBRARIES = ("orvalt", "lark", "ply")
CHAIN = (2000, 4000, 8000)
WARM = ("LALR tables", "LR(1) tables")
# Builds that take minutes, or that raise a conflict on these grammars, left out by default.
SKIPPED = {("PIC", "LR(1)"), ("PIC", "LR(1) tables"), ("PIC", "LALR tables")}


def known(name):
    """Makes sure `grammars` holds `name` (chain grammars are made on demand)."""
    if name.startswith("CHAIN_") and not hasattr(grammars, name):
        grammars.chain(int(name[len("CHAIN_"):]))
    return name


# ---------------------------------------------------------------- in the child

def _resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def _high_water():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmHWM in /proc/self/status")


def _reset_high_water():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def _timer(library, name, task):
    """(run, setup or None) of one build, or (None, why not)."""
    if library != "orvalt":
        import compare

        cls = {"lark": compare.Lark, "ply": compare.Ply}[library]
        if getattr(compare, library) is None:
            return None, "not installed"
        return getattr(cls(name), PEER_TASKS[task])()
    from common import build_grammar
    from orvalt.parser.tarnwick import Tarnwick

    g = build_grammar(name)
    fn = {"LR(0)": Tarnwick.get_canonical_lr0_states, "LR(1)": Tarnwick.get_canonical_lr1_states,
          "LALR states": Tarnwick.get_canonical_lalr_states, "LALR tables": Tarnwick.get_goto_action_tables_lalr,
          "LR(1) tables": Tarnwick.get_goto_action_tables_lr1}[task]
    return (lambda: fn(g)), None


def child(library, name, task, warm=False):
    """One build in this process: a dict of seconds, peak and kept bytes (or why not). `warm`:
    after a first build of an equal grammar, whose caches (ours) stay."""
    known(name)
    run, setup = _timer(library, name, task)
    if run is None:
        return {"error": setup}
    if setup:
        setup()
    if warm:
        try:
            run()
        except Exception as e:
            return {"error": f"{type(e).__name__}"}
        run, setup = _timer(library, name, task)  # a fresh grammar object, the caches kept
        if setup:
            setup()
    gc.collect()
    trim = ctypes.CDLL(None).malloc_trim
    trim(0)
    before = _resident()
    _reset_high_water()
    t0 = time.perf_counter()
    try:
        result = run()
    except Exception as e:  # a conflict: the grammar is not of this class
        return {"error": f"{type(e).__name__}"}
    seconds = time.perf_counter() - t0
    peak = _high_water() - before
    gc.collect()
    trim(0)
    kept = _resident() - before
    del result
    return {"seconds": seconds, "peak": peak, "kept": kept}


# ---------------------------------------------------------------- in the parent

def measure(library, name, task, runs, warm=False):
    """The best of `runs` children: the least time, and the least peak and kept memory."""
    best = None
    for _ in range(runs):
        out = subprocess.run([sys.executable, __file__, "--child", library, name, task] + ["--warm-child"] * warm,
                             capture_output=True, text=True, timeout=3600)
        if out.returncode != 0:
            return {"error": f"child failed: {out.stderr.strip().splitlines()[-1:]}"}
        got = json.loads(out.stdout)
        if "error" in got:
            return got
        best = got if best is None else {k: min(best[k], got[k]) for k in got}
    return best


def _mib(n):
    return f"{n / 2**20:.1f}"


def row(name, task, runs, libraries, cold=None):
    """A table row and the measurements behind it; with `cold` (that row's measurements), the
    warm build's row."""
    warm = cold is not None
    ours = measure("orvalt", name, task, runs, warm)
    productions = len(grammars.parse_rules(getattr(grammars, name)))
    label = task
    if warm:
        first = cold.get("orvalt", {})
        label += f", warm (x{ours['seconds'] / first['seconds']:.2f} cold)" if "seconds" in ours and "seconds" in first else ", warm"
    if "error" in ours:
        return [name, productions, label, ours["error"]] + ["-"] * (3 + 4 * (len(libraries) - 1)), {}
    out = [name, productions, label, f"{ours['seconds'] * 1000:.1f}", _mib(ours["peak"]), _mib(ours["kept"]),
           _mib(max(0, ours["peak"] - ours["kept"]))]
    found = {"orvalt": ours}
    for lib in libraries[1:]:
        theirs = measure(lib, name, task, runs, warm) if task in PEER_TASKS else {"error": "n/a"}
        found[lib] = theirs
        if "error" in theirs:
            out += [theirs["error"], "-", "-", "-"]
        else:
            out += [f"{theirs['seconds'] * 1000:.1f}", f"{theirs['seconds'] / ours['seconds']:.2f}x",
                    _mib(theirs["peak"]), f"{theirs['peak'] / ours['peak']:.2f}x"]
    return out, found


def header(libraries):
    h = ["grammar", "productions", "task", "ms", "peak MiB", "kept MiB", "transient MiB"]
    for lib in libraries[1:]:
        h += [f"{lib} ms", "/orvalt", f"{lib} peak MiB", "/orvalt"]
    return h


def exponent(small, large, n_small, n_large):
    return f"{math.log(large / small) / math.log(n_large / n_small):.2f}"


def growth_rows(sizes, found, libraries):
    """Growth exponents of time and peak between consecutive chain sizes, per library."""
    rows = []
    for (a, fa), (b, fb) in zip(zip(sizes, found), zip(sizes[1:], found[1:])):
        for lib in libraries:
            x, y = fa.get(lib, {}), fb.get(lib, {})
            if "seconds" not in x or "seconds" not in y:
                continue
            rows.append([f"{a} -> {b}", lib, exponent(x["seconds"], y["seconds"], a, b),
                         exponent(x["peak"], y["peak"], a, b)])
    return rows


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--grammars", default=",".join(GRAMMARS))
    parser.add_argument("--tasks", default=",".join(TASKS))
    parser.add_argument("--chain", default=",".join(map(str, CHAIN)), help="sizes of the chain family, or empty")
    parser.add_argument("--warm", default=",".join(WARM), help="tasks also built warm, or empty")
    parser.add_argument("--child", nargs=3, metavar=("LIBRARY", "GRAMMAR", "TASK"), help=argparse.SUPPRESS)
    parser.add_argument("--warm-child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.child:
        print(json.dumps(child(*args.child, warm=args.warm_child)))
        return
    warm_tasks = set(filter(None, args.warm.split(",")))
    import compare

    libraries = ["orvalt"] + [lib for lib in LIBRARIES[1:] if getattr(compare, lib) is not None]
    for lib in LIBRARIES:
        if lib not in libraries:
            print(f"{lib} is not installed: left out")
    rows, skipped = [], []
    for name in filter(None, args.grammars.split(",")):
        for task in filter(None, args.tasks.split(",")):
            if (name, task) in SKIPPED:
                skipped.append(f"{task} on {name}")
                continue
            r, found = row(name, task, args.runs, libraries)
            rows.append(r)
            print(table(rows[-1:], header(libraries)).splitlines()[-1], flush=True)
            if task in warm_tasks:
                rows.append(row(name, task, args.runs, libraries, cold=found)[0])
                print(table(rows[-1:], header(libraries)).splitlines()[-1], flush=True)
    sizes = [int(n) for n in filter(None, args.chain.split(","))]
    found = []
    for n in sizes:
        r, f = row(known(grammars.chain(n)), "LALR tables", args.runs, libraries)
        rows.append(r)
        found.append(f)
        print(table(rows[-1:], header(libraries)).splitlines()[-1], flush=True)
    print()
    print(table(rows, header(libraries)))
    if skipped:
        print(f"\nleft out (minutes, or a conflict): {', '.join(skipped)}")
    if len(sizes) > 1:
        print("\nchain family, growth exponents (log ratio over log size ratio)")
        print(table(growth_rows(sizes, found, libraries), ("sizes", "library", "time", "peak")))
    print(f"\nload: {os.getloadavg()[0]:.1f} {os.getloadavg()[1]:.1f} {os.getloadavg()[2]:.1f}")


if __name__ == "__main__":
    main()
