"""Host code that runs in the middle of a table or states build: an object planted in a
grammar's saved state with a symbol's hash runs its __eq__ whenever that symbol is looked up.

Whatever that __eq__ does (raise, clear the caches or the grammar's sets, collect garbage,
reset the grammar), a build of the package's own Grammar ends in a result whose reduces hold
Productions or in a clean exception, the planted one where it raised; undamaged, as a
subclass's build (the step-by-step road) ends. The engine alone declines only where the
planted code has not run, so the step-by-step passes never run it a second time. Run these
under ORVALT_ASAN=1 as well: a release build hides a use after free.
"""
import gc
import hashlib
import importlib

import pytest

import lalr_probe
from grammar_fixtures import make
from interrupts import KINDS
from orvalt.grammar.grammar import Grammar, Production
from orvalt.parser import tarnwick
from orvalt.parser.bottom_up_parser_actions import BottomUpParserAction
from orvalt.parser.parser_type import ParserType
from orvalt.parser.tarnwick import Tarnwick
from reentrancy_kit import fields, swap
from test_construction_order import dump

RULES = [("S", ["A", "B"]), ("A", ["a", "A"]), ("A", ["b"]), ("B", ["c", "B"]), ("B", ["A", "c"])]


class StepByStep(Grammar):
    pass


def grammar(cls=Grammar, rules=RULES):
    return make(rules, "S", cls=cls)


class Planted:
    """A key with the hash of a symbol whose __eq__ does `damage` once, at its `after`-th call."""

    def __init__(self, like, damage, after, g):
        self.hash, self.damage, self.after, self.g, self.calls, self.armed = hash(like), damage, after, g, 0, False

    def __hash__(self):
        return self.hash

    def __eq__(self, other):
        if not self.armed:
            return False
        self.calls += 1
        if self.calls == self.after:
            self.damage(self.g)
        return False


def clear_production_sets(g):
    for s in fields(g)["_productions_by_symbol"].values():
        s.clear()


def rebind_caches(g):
    tarnwick._closures, tarnwick._closures_lalr, tarnwick._closures_lr1 = {}, {}, {}


def empty_cached_sets(g):
    for cache in (tarnwick._closures, tarnwick._closures_lalr, tarnwick._closures_lr1):
        for value in cache.values():
            value.clear()


def add_production(g):
    symbols = {s.symbol: s for s in fields(g)["_symbols"]}
    if "A" in symbols and "c" in symbols:
        g[symbols["A"]] += (symbols["c"], symbols["c"])


def raise_error(g):
    raise ValueError("planted")


def interrupt(g):
    raise KeyboardInterrupt


DAMAGE = {
    "nothing": lambda g: None,
    "raise": raise_error,
    "KeyboardInterrupt": interrupt,
    "clear caches": lambda g: Tarnwick.clear_cache(),
    "rebind caches": rebind_caches,
    "empty cached sets": empty_cached_sets,
    "clear a production set": lambda g: next(iter(fields(g)["_productions_by_symbol"].values())).clear(),
    "clear the production dict": lambda g: fields(g)["_productions_by_symbol"].clear(),
    "add a production": add_production,
    "clear symbols": lambda g: fields(g)["_symbols"].clear(),
    "clear FIRST": lambda g: fields(g)["_firsts"].clear(),
    "gc.collect()": lambda g: gc.collect(),
    "reset the state": lambda g: swap(g, make([("S", ["x"])], "S")[0]),
}

METHODS = {
    "LALR tables": Tarnwick.get_goto_action_tables_lalr,
    "LR(1) tables": Tarnwick.get_goto_action_tables_lr1,
    "LALR states": Tarnwick.get_canonical_lalr_states,
    "LR(1) states": Tarnwick.get_canonical_lr1_states,
    "propagated lookaheads": Tarnwick.get_propagated_lookaheads,
    "parser": lambda g: Tarnwick.build_parser(g, ParserType.LALR1),
}


@pytest.fixture(autouse=True)
def own_caches():
    """Each case starts from empty caches bound as the module binds them, and leaves them so."""
    saved = tarnwick._closures, tarnwick._closures_lalr, tarnwick._closures_lr1
    Tarnwick.clear_cache()
    yield
    tarnwick._closures, tarnwick._closures_lalr, tarnwick._closures_lr1 = saved
    Tarnwick.clear_cache()


def reduces_hold_productions(tables):
    action = tables[1]
    return all(isinstance(target, Production) for kind, target in action.values()
               if kind == BottomUpParserAction.REDUCE)


def outcome(build, g):
    """What a build shows: "built" with its dump, or the exception's class."""
    try:
        result = build(g)
    except BaseException as e:  # KeyboardInterrupt included: it is planted
        assert not isinstance(e, SystemError), e
        return type(e).__name__
    if build is METHODS["LALR tables"] or build is METHODS["LR(1) tables"]:
        assert reduces_hold_productions(result)
    elif build is METHODS["parser"]:
        tables = fields(result)["_goto_table"], fields(result)["_action_table"]
        assert reduces_hold_productions(tables)
        return "built " + dump(tables)
    return "built " + dump(result)


def shown_by(build, method, g):
    """What `build` (an engine probe: None when it declines) or, without one, the build by
    `method` shows."""
    if not build:
        return outcome(METHODS[method], g)
    try:
        return "declined" if build(g) is None else "built"
    except BaseException as e:
        return type(e).__name__


def natively(method):
    """The build by `method` through the test build of the engine alone: None where it declines."""
    lr1 = method.startswith("LR(1)")
    closures = lambda: tarnwick._closures_lr1 if lr1 else tarnwick._closures
    if method.endswith("states") or method == "propagated lookaheads":
        return lambda g: lalr_probe.states(g, lr1, closures(), tarnwick._closures_lalr, method != "LALR states")
    classes = ((tarnwick.LR1ShiftReduceConflictException, tarnwick.LR1ReduceReduceConflictException) if lr1 else
               (tarnwick.LALRShiftReduceConflictException, tarnwick.LALRReduceReduceConflictException))
    return lambda g: lalr_probe.tables(g, lr1, closures(), tarnwick._closures_lalr, KINDS, classes, False)


def planted(cls, method, damage, after, warm, where="_firsts", like="B", build=None):
    """Builds by `method` (or `build`) with a key planted in `where` that looks like symbol
    `like`: the outcome and how often the planted __eq__ ran."""
    Tarnwick.clear_cache()
    if warm:
        METHODS[method](grammar(cls)[0])  # an equal grammar fills the caches under g's identity
    g, sym = grammar(cls)
    g.first([sym("B")])
    key = Planted(sym(like), DAMAGE[damage], after, g)
    container = fields(g)[where]
    if isinstance(container, dict):  # the key goes first, so that lookups of `like` meet it
        entry = container.pop(sym(like))
        container[key] = set()
        container[sym(like)] = entry
    else:
        container.add(key)
    key.armed = True
    return shown_by(build, method, g), key.calls


RAISED = {"raise": "ValueError", "KeyboardInterrupt": "KeyboardInterrupt"}


def sound(method, damage, after, warm, where="_firsts", like="B"):
    """A build of the package's Grammar ends in a result or a clean exception, the first one the
    planted code raised if it raised; undamaged, as a subclass's build ends. The engine alone
    declines only where the planted code has not run, and fails with its first exception."""
    shown, calls = planted(Grammar, method, damage, after, warm, where, like)
    if damage in RAISED and calls >= after:
        assert shown == RAISED[damage]
    if damage == "nothing":
        assert shown == planted(StepByStep, method, damage, after, warm, where, like)[0]
    shown, calls = planted(Grammar, method, damage, after, warm, where, like, natively(method))
    assert shown != "declined" or calls == 0
    if damage in RAISED and calls >= after:
        assert shown == RAISED[damage]


@pytest.mark.parametrize("warm", [False, True], ids=["cold", "warm"])
@pytest.mark.parametrize("after", [1, 2])
@pytest.mark.parametrize("method", sorted(METHODS))
@pytest.mark.parametrize("damage", sorted(DAMAGE))
def test_host_code_planted_in_first_sets(damage, method, after, warm):
    sound(method, damage, after, warm)


@pytest.mark.parametrize("method", sorted(METHODS))
@pytest.mark.parametrize("damage", ["clear a production set", "clear the production dict", "reset the state"])
def test_host_code_planted_among_non_terminals(damage, method):
    # A key with the hash of the terminal b among the non-terminals, whose __eq__ empties the
    # grammar as the build reads its symbols.
    sound(method, damage, 1, False, "_non_terminals", "b")


# The modules whose `sha256` name a build calls: the grammar's, the symbols', the items'.
HASHING_MODULES = ["orvalt.common.types", "orvalt.grammar.grammar", "orvalt.parser.dorsely", "orvalt.parser.fennock",
                   "orvalt.parser.corvask"]


def rebound(module_name, cls, method, damage, after, build=None):
    """Builds by `method` (or `build`) with the module's `sha256` rebound to a function that
    does `damage` at its `after`-th call: the outcome and how often the function ran."""
    module = importlib.import_module(module_name)
    Tarnwick.clear_cache()
    g, sym = grammar(cls)
    calls = 0

    def hashing(data=b""):
        nonlocal calls
        calls += 1
        if calls == after:
            DAMAGE[damage](g)
        return hashlib.sha256(data)

    saved = module.sha256
    module.sha256 = hashing
    try:
        return shown_by(build, method, g), calls
    finally:
        module.sha256 = saved


@pytest.mark.parametrize("after", [1, 2])
@pytest.mark.parametrize("method", sorted(METHODS))
@pytest.mark.parametrize("damage", sorted(DAMAGE))
@pytest.mark.parametrize("module_name", HASHING_MODULES)
def test_host_code_in_a_rebound_hash(module_name, damage, method, after):
    # The engine alone never calls a rebound name (it declines first where the build would
    # reach it), so a build of the package's Grammar runs the function in the step-by-step
    # passes only: as often, and with the same outcome, as a subclass's build.
    shown, calls = rebound(module_name, Grammar, method, damage, after)
    assert (shown, calls) == rebound(module_name, StepByStep, method, damage, after)
    if damage in RAISED and calls >= after:
        assert shown == RAISED[damage]
    assert rebound(module_name, Grammar, method, damage, after, natively(method))[1] == 0


@pytest.mark.parametrize("cls", [Grammar, StepByStep])
def test_the_first_host_error_ends_the_build(cls):
    # The exception the planted code raises is the build's, and that code runs once.
    shown, calls = planted(cls, "LALR tables", "raise", 1, False)
    assert (shown, calls) == ("ValueError", 1)


def test_reduces_keep_their_productions_when_the_sets_are_cleared():
    # Every production set cleared while FIRST is asked: the tables, looked at once the
    # grammar is dropped, collected and its memory used again, still reduce by Productions
    # (or the build ends in a clean exception).
    Tarnwick.clear_cache()
    g, sym = grammar()
    g.first([sym("B")])
    firsts = fields(g)["_firsts"]
    entry = firsts.pop(sym("B"))
    key = Planted(sym("B"), clear_production_sets, 1, g)
    firsts[key] = set()
    firsts[sym("B")] = entry
    key.armed = True
    try:
        tables = Tarnwick.get_goto_action_tables_lalr(g)
    except (KeyError, RuntimeError):
        tables = None
    del g, firsts, entry, key
    gc.collect()
    filler = [[object()] for _ in range(1000)]
    assert filler and (tables is None or reduces_hold_productions(tables))
