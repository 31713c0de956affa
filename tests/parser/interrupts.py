"""Child-side half of the Ctrl-C tests of the table and state builds (test_lalr_engine.py):
each build stopped at every look at the interrupt flag in turn, exactly, through lalr_probe.

Run in a child process only: it installs SIGINT handlers and leaves the flag set between looks.
"""
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench"))
from common import build_grammar  # noqa: E402

import lalr_probe  # noqa: E402
from orvalt.grammar.grammar import Grammar  # noqa: E402
from orvalt.parser import tarnwick  # noqa: E402
from orvalt.parser.bottom_up_parser_actions import BottomUpParserAction  # noqa: E402
from orvalt.parser.tarnwick import Tarnwick  # noqa: E402
from test_construction_order import dump  # noqa: E402

ROADS = {  # the build, and whether it is the LR(1) method
    "lalr-states": (Tarnwick.get_canonical_lalr_states, False),
    "lalr-tables": (Tarnwick.get_goto_action_tables_lalr, False),
    "lr1-states": (Tarnwick.get_canonical_lr1_states, True),
    "lr1-tables": (Tarnwick.get_goto_action_tables_lr1, True),
}


class StepByStep(Grammar):
    pass


class HandlerError(Exception):
    pass


def handler_of(kind, calls):
    """A SIGINT handler that counts its calls and raises as `kind` says ("nothing" raises nothing)."""

    def handler(signum, frame):
        calls.append(signum)
        if kind == "KeyboardInterrupt":
            raise KeyboardInterrupt
        if kind == "HandlerError":
            raise HandlerError("from the handler")

    return handler


def caches():
    return dump(tarnwick._closures), dump(tarnwick._closures_lr1), dump(tarnwick._closures_lalr)


def outcome(x):
    """What a caller sees of a build: its result, or its exception's class and arguments."""
    return type(x).__name__ + dump(x.args) if isinstance(x, BaseException) else dump(x)


def every_look(road, grammar, cls, kind):
    """The package's own build by `road` with SIGINT pending from its first step and again
    after each look at the flag up to the n-th, for every n up to one past the last look.
    Prints the number of states the method's collection has, then one line per n: n, the
    looks taken, the handler's calls, and whether the build failed with the handler's
    exception leaving caches no fuller than a whole build's, or left exactly what an
    undisturbed build leaves."""
    build, lr1 = ROADS[road]
    g = build_grammar(grammar, cls={"Grammar": Grammar, "StepByStep": StepByStep}[cls])
    print(len((Tarnwick.get_canonical_lr1_states if lr1 else Tarnwick.get_canonical_lr0_states)(g)))
    Tarnwick.clear_cache()
    undisturbed = outcome(build(g)), caches()
    sizes = lambda: [len(c) for c in (tarnwick._closures, tarnwick._closures_lr1, tarnwick._closures_lalr)]
    full = sizes()
    Tarnwick.clear_cache()
    total, never = lalr_probe.interrupted(sys.maxsize, handler_of("unreached", []), build, g)
    assert (outcome(never), caches()) == undisturbed
    for n in range(1, total + 2):
        calls = []
        Tarnwick.clear_cache()
        looks, out = lalr_probe.interrupted(n, handler_of(kind, calls), build, g)
        if isinstance(out, BaseException):
            within = all(a <= b for a, b in zip(sizes(), full))
            print(n, looks, len(calls), type(out).__name__ if within else "overfull caches")
        else:
            print(n, looks, len(calls), "undisturbed" if (outcome(out), caches()) == undisturbed else "changed")


KINDS = tuple(format(k, "") for k in (BottomUpParserAction.SHIFT, BottomUpParserAction.REDUCE, BottomUpParserAction.ACCEPT))


def engine_looks(road, grammar, kind):
    """The test build of the engine by `road`, with the n-th of its own looks tripped, for
    every n up to one past the last. Prints the kinds of its looks in order, then one line
    per n: n, the looks taken, the handler's calls, the outcome (the exception's class, None
    for a decline, "built"), and whether the caches it was handed stayed empty."""
    lr1 = ROADS[road][1]
    g = build_grammar(grammar)
    if road.endswith("tables"):
        classes = ((tarnwick.LR1ShiftReduceConflictException, tarnwick.LR1ReduceReduceConflictException) if lr1 else
                   (tarnwick.LALRShiftReduceConflictException, tarnwick.LALRReduceReduceConflictException))
        build = lambda c, c_lalr: lalr_probe.tables(g, lr1, c, c_lalr, KINDS, classes, False)
    else:
        build = lambda c, c_lalr: lalr_probe.states(g, lr1, c, c_lalr, False)
    kinds, whole = lalr_probe.looks(0, build, {}, {})
    assert whole is not None and not isinstance(whole, BaseException), whole
    print(" ".join(kinds))
    for n in range(1, len(kinds) + 2):
        calls, closures, closures_lalr = [], {}, {}
        signal.signal(signal.SIGINT, handler_of(kind, calls))
        seen, out = lalr_probe.looks(n, build, closures, closures_lalr)
        shown = type(out).__name__ if isinstance(out, BaseException) else "None" if out is None else "built"
        print(n, len(seen), len(calls), shown, not closures and not closures_lalr)
