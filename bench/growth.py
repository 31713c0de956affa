"""Growth and interrupt times, which the tests check only by counts.

How the post-order walk of the regex checks grows with the tree, and how soon Ctrl-C stops a
determinisation that would run for seconds.

    ./dev python bench/growth.py [--quick]

There is no peer here: the walk is the regex engine's own step, and re has no interruptible
construction to set beside ours.
"""
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))

from automata import blowup  # noqa: E402  (a|b)*a(a|b){n}, whose DFA has 2**(n+1) states
from common import median_time, table  # noqa: E402
from orvalt.common.types import AST  # noqa: E402
from orvalt.regex.quivane import PostOrderStrategy, RegexASTChildrenSelector  # noqa: E402


class Node(AST):
    def __init__(self, kids=()):
        super().__init__(None, 1, 1, 1, 2)
        self.kids = list(kids)

    def children(self):
        return self.kids


def chain(n):
    """n nodes down a chain of first children, each with a leaf beside it: 2n-1 nodes."""
    root = node = Node()
    for _ in range(1, n):
        node.kids += [Node(), Node()]
        node = node.kids[0]
    return root


def walk(root):
    s = PostOrderStrategy()
    s.set_default_selector(RegexASTChildrenSelector())
    s.init(root)
    count = 0
    while s.has_next():
        s.current(None)
        count += 1
    return count


def walk_rows(sizes, runs):
    rows, first = [], None
    for n in sizes:
        root = chain(n)
        t, count = median_time(lambda: walk(root), runs)
        first = first or (n, t)
        rows.append((f"{count}", f"{t * 1000:.1f}", f"{t / first[1]:.1f}x for {n // first[0]}x the nodes"))
    return rows


def interrupt_rows(n, delay):
    """(seconds until a timer's Ctrl-C ends the determinisation, seconds it runs when left alone)."""
    nfa = blowup(n)
    start = time.perf_counter()
    try:
        nfa.to_deterministic()
        outcome = "finished"
    except MemoryError:
        outcome = "gave up (too large)"
    alone = time.perf_counter() - start
    previous = signal.signal(signal.SIGALRM, signal.default_int_handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, delay)
        start = time.perf_counter()
        try:
            nfa.to_deterministic()
            taken = None
        except KeyboardInterrupt:
            taken = time.perf_counter() - start
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    return [(f"(a|b)*a(a|b){{{n}}} left alone", f"{alone * 1000:.0f}", outcome),
            (f"the same, Ctrl-C after {delay * 1000:.0f} ms",
             "not taken" if taken is None else f"{taken * 1000:.0f}",
             "" if taken is None else f"{(taken - delay) * 1000:.1f} ms after the signal")]


def main():
    quick = "--quick" in sys.argv
    print(__doc__.split("\n")[0])
    sizes = (1_000, 4_000) if quick else (2_000, 8_000, 32_000)
    print(table(walk_rows(sizes, 1 if quick else 5), ("post-order walk: nodes", "ms", "growth")))
    print(table(interrupt_rows(14 if quick else 19, 0.02), ("determinising", "ms", "")))


if __name__ == "__main__":
    main()
