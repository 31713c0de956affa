"""The cyclic collector stays the caller's: native code that holds it off over a stretch of
bulk work turns it back on for every piece of host code it runs (a signal handler, an
override, a symbol's __hash__, another thread given the interpreter) if the caller had it on,
and keeps what that host code chose. Each case checks both what the host code saw and the
setting the caller finds after the call, starting from either setting."""
import gc
import os
import sys
import threading

import pytest

from grammar_fixtures import EXPR, LIST_PARSER_SCRIPT, make
from isolated import run
from orvalt.automaton.automaton import NFA, State
from orvalt.grammar.grammar import Grammar
from orvalt.parser.parser_type import ParserType
from orvalt.parser.tarnwick import Tarnwick
from orvalt.regex.engine import RegexEngine, RegexParsingException

BENCH = os.path.join(os.path.dirname(__file__), "..", "..", "bench")


@pytest.fixture(params=[True, False], ids=["caller-on", "caller-off"])
def caller(request):
    """The caller's setting for the test; the process's own is put back after."""
    was = gc.isenabled()
    (gc.enable if request.param else gc.disable)()
    yield request.param
    (gc.enable if was else gc.disable)()


def flip():
    """Host code's own choice: the other setting."""
    (gc.disable if gc.isenabled() else gc.enable)()


# ---------------------------------------------------------------- signal handlers in native loops

# Each operation runs long enough in native code that a timer's signal lands inside it; the
# handler runs at the operation's own look at pending signals. `inside` tells it from a
# handler run after the call.
SIGNAL_PRELUDE = LIST_PARSER_SCRIPT + """
import gc, signal
from orvalt.regex.engine import RegexEngine
OPERATIONS = {
    "parse": lambda: parser.parse([token] * 2_000_000),
    "regex": lambda: RegexEngine("|".join(["ab"] * 400_000) + "|a{x,y}"),
}
seen, inside = [], [False]
def handler(signum, frame):
    seen.append((gc.isenabled(), inside[0]))
    gc.enable() if FLIP_TO else gc.disable()
    if RAISES:
        raise KeyboardInterrupt
signal.signal(signal.SIGALRM, handler)
gc.enable() if CALLER else gc.disable()
inside[0] = True
signal.setitimer(signal.ITIMER_REAL, 0.02)
try:
    OPERATIONS[OPERATION]()
except KeyboardInterrupt:
    print("interrupted")
except Exception as e:
    print(type(e).__name__)
inside[0] = False
signal.setitimer(signal.ITIMER_REAL, 0)
print(seen, gc.isenabled())
"""


@pytest.mark.parametrize("operation", ["parse", "regex"])
@pytest.mark.parametrize("raises", [False, True], ids=["returns", "raises"])
@pytest.mark.parametrize("caller_on", [True, False], ids=["caller-on", "caller-off"])
def test_a_signal_handler_sees_and_sets_the_callers_collector(operation, raises, caller_on):
    code = f"CALLER, FLIP_TO, RAISES, OPERATION = {caller_on}, {not caller_on}, {raises}, {operation!r}\n"
    status, out, err = run(code + SIGNAL_PRELUDE, timeout=120)
    assert status == 0, err[-2000:]
    lines = out.split("\n")
    # The handler ran once, inside the call, with the caller's setting; its own stays.
    assert lines[-2] == f"{[(caller_on, True)]} {not caller_on}", out
    if raises:
        assert lines[0] == "interrupted", out


# Ctrl-C taken by a build: the native construction hands the interrupt to the host's handler
# once it has let go of its data, the step-by-step passes at their own looks.
BUILD_PRELUDE = f"""
import gc, sys
sys.path.insert(0, {BENCH!r})
from common import build_grammar
import lalr_probe
from orvalt.grammar.grammar import Grammar
from orvalt.parser.tarnwick import Tarnwick
class StepByStep(Grammar):
    pass
seen = []
def handler(signum, frame):
    seen.append(gc.isenabled())
    gc.enable() if FLIP_TO else gc.disable()
    if RAISES:
        raise KeyboardInterrupt
g = build_grammar("JSON", cls={{"Grammar": Grammar, "StepByStep": StepByStep}}[CLS])
gc.enable() if CALLER else gc.disable()
looks, out = lalr_probe.interrupted(1, handler, getattr(Tarnwick, BUILD), g)
print(type(out).__name__ if isinstance(out, BaseException) else "built", seen, gc.isenabled())
"""

BUILDS = ["get_goto_action_tables_lalr", "get_goto_action_tables_lr1", "get_canonical_lalr_states",
          "get_canonical_lr1_states"]


@pytest.mark.parametrize("build", BUILDS)
@pytest.mark.parametrize("cls", ["Grammar", "StepByStep"])
@pytest.mark.parametrize("raises", [False, True], ids=["returns", "raises"])
def test_an_interrupt_handler_in_a_build_sees_and_sets_the_callers_collector(build, cls, raises):
    for caller_on in (True, False):
        code = f"CALLER, FLIP_TO, RAISES, BUILD, CLS = {caller_on}, {not caller_on}, {raises}, {build!r}, {cls!r}\n"
        status, out, err = run(code + BUILD_PRELUDE, timeout=120)
        assert status == 0, err[-2000:]
        outcome = "KeyboardInterrupt" if raises else "built"
        assert out.split("\n")[-2] == f"{outcome} {[caller_on]} {not caller_on}", (caller_on, out)


# ---------------------------------------------------------------- the native construction's own work

def host_code_after():
    """What a caller does next: an allocation, which schedules a collection that is due, then a
    call into Python code, which runs it."""
    made = [[]]
    (lambda: None)()
    return made


@pytest.mark.needs_engine
@pytest.mark.parametrize("build", BUILDS)
def test_a_native_build_runs_no_collection_of_its_own(build, caller):
    # The engine runs no host code over a build and makes no cycles: collections in the middle
    # would scan what it has made so far again and again. One collection at most, the one its
    # allocations call for, runs when the caller's code next runs, under the caller's setting.
    sys.path.insert(0, BENCH)
    try:
        from common import build_grammar
    finally:
        sys.path.remove(BENCH)
    g = build_grammar("PASCAL")
    seen = []

    def note(phase, info):
        if phase == "start":
            seen.append(gc.isenabled())

    Tarnwick.clear_cache()
    gc.collect()
    gc.callbacks.append(note)
    try:
        getattr(Tarnwick, build)(g)
        host_code_after()
    finally:
        gc.callbacks.remove(note)
    assert seen == ([True] if caller else []), len(seen)
    assert gc.isenabled() is caller


# ---------------------------------------------------------------- overrides and other threads

class Recording(Grammar):
    """A grammar whose first() records the setting it runs under and flips it each call."""

    def first(self, symbols):
        self.seen.append(gc.isenabled())
        flip()
        return super().first(symbols)


BUILD_CALLS = {
    "lalr-tables": Tarnwick.get_goto_action_tables_lalr,
    "lr1-tables": Tarnwick.get_goto_action_tables_lr1,
    "lalr-states": Tarnwick.get_canonical_lalr_states,
    "lr1-states": Tarnwick.get_canonical_lr1_states,
    "lalr-parser": lambda g: Tarnwick.build_parser(g, ParserType.LALR1),
    "lr1-parser": lambda g: Tarnwick.build_parser(g, ParserType.LR1),
}


@pytest.mark.parametrize("build", BUILD_CALLS)
def test_an_override_runs_under_the_callers_collector_and_its_choice_stays(build, caller):
    g = make(EXPR, "E", cls=Recording)[0]
    g.seen = []
    Tarnwick.clear_cache()
    BUILD_CALLS[build](g)
    # Each call sees what the one before it left, the first what the caller left.
    n = len(g.seen)
    assert n > 1
    assert g.seen == [caller if k % 2 == 0 else not caller for k in range(n)]
    assert gc.isenabled() is (caller if n % 2 == 0 else not caller)


@pytest.mark.parametrize("build", BUILD_CALLS)
def test_a_rebound_grammar_hash_runs_under_the_callers_collector_and_its_choice_stays(build, caller):
    # The grammar module hashes a production's id through its `sha256` name: rebound, it is
    # host code wherever a build makes productions (the augmented grammar, LR(1) reduces).
    import hashlib

    from orvalt.grammar import grammar as grammar_module

    seen = []

    def recording(data=b""):
        seen.append(gc.isenabled())
        flip()
        return hashlib.sha256(data)

    g = make(EXPR, "E")[0]
    Tarnwick.clear_cache()
    saved = grammar_module.sha256
    grammar_module.sha256 = recording
    try:
        BUILD_CALLS[build](g)
    finally:
        grammar_module.sha256 = saved
    n = len(seen)
    assert n > 1
    assert seen == [caller if k % 2 == 0 else not caller for k in range(n)]
    assert gc.isenabled() is (caller if n % 2 == 0 else not caller)


class Yielding(Grammar):
    """A grammar whose first first() call lets another thread run to its end."""

    def first(self, symbols):
        if self.thread is not None:
            thread, self.thread = self.thread, None
            thread.start()
            thread.join()
        return super().first(symbols)


@pytest.mark.parametrize("build", BUILD_CALLS)
def test_another_threads_choice_made_during_a_build_stays(build, caller):
    seen = []

    def other():
        seen.append(gc.isenabled())
        flip()

    g = make(EXPR, "E", cls=Yielding)[0]
    g.thread = threading.Thread(target=other)
    Tarnwick.clear_cache()
    BUILD_CALLS[build](g)
    assert g.thread is None
    assert (seen, gc.isenabled()) == ([caller], not caller)


class Hashing:
    """An automaton symbol whose __hash__ records the setting it runs under and flips it."""

    seen = []

    def __init__(self, text):
        self.text = text

    def __hash__(self):
        Hashing.seen.append(gc.isenabled())
        flip()
        return hash(self.text)

    def __eq__(self, other):
        return isinstance(other, Hashing) and other.text == self.text


def chain_nfa(n):
    """An NFA over Hashing symbols: a chain of n states with a choice of two moves at each."""
    a, b = Hashing("a"), Hashing("b")
    nfa = NFA("0", None, {a, b})
    states = [nfa.start_state] + [State(str(k), None, k == n) for k in range(1, n + 1)]
    for k in range(n):
        nfa.add_transition(states[k], states[k + 1], a)
        nfa.add_transition(states[k], states[k + 1], b)
        nfa.add_transition(states[k], states[0], a)
    return nfa


@pytest.mark.parametrize("operation", ["to_deterministic", "minimize"])
def test_a_symbols_hash_runs_under_the_callers_collector_and_its_choice_stays(operation, caller):
    nfa = chain_nfa(6)
    automaton = nfa.to_deterministic() if operation == "minimize" else nfa
    Hashing.seen = []
    getattr(automaton, operation)()
    n = len(Hashing.seen)
    assert n > 1
    assert Hashing.seen == [caller if k % 2 == 0 else not caller for k in range(n)]
    assert gc.isenabled() is (caller if n % 2 == 0 else not caller)


# The regex front end holds the collector over a pattern's tokens and nodes only while the
# functions it calls are the package's own; a replaced one is host code like any other, and
# so is a replaced table that the symbol function reads.
REGEX_PRELUDE = """
import gc
from orvalt.regex import quivane
from orvalt.regex.engine import RegexEngine
seen = []
def host_code():
    seen.append(gc.isenabled())
    gc.enable() if FLIP_TO else gc.disable()
class Table(dict):
    def __getitem__(self, text):
        host_code()
        return super().__getitem__(text)
original = getattr(quivane, NAME)
if callable(original):
    setattr(quivane, NAME, lambda *args: host_code() or original(*args))
else:
    setattr(quivane, NAME, Table(original))
gc.enable() if CALLER else gc.disable()
assert RegexEngine("((ab|c)|(e))*d|(f)|g").dfa.accepts("abcd")
print(seen[:2], len(seen) > 2, gc.isenabled())
"""




# The reductor of a character reads ReTokenType from quivane's namespace at each call and
# compares the token's kind with its ESCAPE_CHAR: a replaced ReTokenType is host code inside
# the stretch, reached through the attribute or the comparison. The front end is built first
# with the package's kinds, and the symbol function reads ESCAPE_CHAR only for a token that
# is no plain character, so in "abc" the reductor is the only place it is met.
REGEX_KINDS_PRELUDE = """
import gc
from orvalt.regex import quivane
from orvalt.regex.engine import RegexEngine
assert RegexEngine("a").dfa.accepts("a")
original = quivane.ReTokenType
seen = []
def host_code():
    seen.append(gc.isenabled())
    gc.enable() if FLIP_TO else gc.disable()
class Escape:
    __hash__ = None
    def __eq__(self, other):
        host_code()
        return other == original.ESCAPE_CHAR
class Kinds:
    def __getattr__(self, name):
        if name != "ESCAPE_CHAR":
            return getattr(original, name)
        if ROAD == "attribute":
            host_code()
            return original.ESCAPE_CHAR
        return Escape()
quivane.ReTokenType = Kinds()
gc.enable() if CALLER else gc.disable()
assert RegexEngine("abc").dfa.accepts("abc")
print(seen[:2], len(seen) > 2, gc.isenabled())
"""


# (prelude, what it replaces): a function or table that the front end calls or reads, or the
# token kind enumeration reached through an attribute or an equality.
REPLACED_IN_REGEX = [(REGEX_PRELUDE, f"NAME = {name!r}") for name in [
    "get_symbol_function", "union_ast_reductor", "single_ast_reductor", "symbols_by_text", "operatos_by_text"]] + [
    (REGEX_KINDS_PRELUDE, f"ROAD = {road!r}") for road in ["attribute", "equality"]]


@pytest.mark.parametrize("prelude, replaced", REPLACED_IN_REGEX, ids=[r for _, r in REPLACED_IN_REGEX])
@pytest.mark.parametrize("caller_on", [True, False], ids=["caller-on", "caller-off"])
def test_host_code_the_regex_front_end_reaches_runs_under_the_callers_collector(prelude, replaced, caller_on):
    code = f"CALLER, FLIP_TO = {caller_on}, {not caller_on}\n{replaced}\n"
    status, out, err = run(code + prelude)
    assert status == 0, err[-2000:]
    # First the caller's setting, then what the host code itself left.
    assert out.strip() == f"{[caller_on, not caller_on]} True {not caller_on}", out


# Another thread given the interpreter in the middle of that host code parses a pattern of
# its own (building a front end, which reads ESCAPE_CHAR once) and, inside its first
# reductor, lets the first thread finish: each thread's reductors lift its own pause.
REGEX_THREADS_PRELUDE = """
import gc, threading
from orvalt.regex import quivane
from orvalt.regex.engine import RegexEngine
assert RegexEngine("a").dfa.accepts("a")
original = quivane.ReTokenType
seen = {"main": [], "other": []}
inside, finished = threading.Event(), threading.Event()
other = threading.Thread(target=lambda: RegexEngine("xyz"))
class Kinds:
    def __getattr__(self, name):
        if name == "ESCAPE_CHAR":
            mine = threading.current_thread() is other
            seen["other" if mine else "main"].append(gc.isenabled())
            if mine and len(seen["other"]) == 2:
                inside.set()
                finished.wait()
            elif not mine and not inside.is_set():
                other.start()
                inside.wait()
        return getattr(original, name)
quivane.ReTokenType = Kinds()
gc.enable() if CALLER else gc.disable()
assert RegexEngine("abc").dfa.accepts("abc")
finished.set()
other.join()
print(seen["main"], seen["other"], gc.isenabled())
"""


@pytest.mark.parametrize("caller_on", [True, False], ids=["caller-on", "caller-off"])
def test_threads_parsing_patterns_in_turn_each_lift_their_own_pause(caller_on):
    status, out, err = run(f"CALLER = {caller_on}\n" + REGEX_THREADS_PRELUDE)
    assert status == 0, err[-2000:]
    assert out.strip() == f"{[caller_on] * 3} {[caller_on] * 4} {caller_on}", out

@pytest.mark.parametrize("pattern", ["a)", "(ab", "[a-"])
def test_a_pattern_the_parser_reports_leaves_the_callers_collector(pattern, caller):
    # The descent leaves a pattern it refuses to the LALR(1) parser, run as host code, which
    # calls the same reductors: they find the pause lifted already.
    with pytest.raises(RegexParsingException):
        RegexEngine(pattern)
    assert gc.isenabled() is caller
