"""Closure caches rebound to other mappings, and conflict initializers under host subclasses."""
import collections

import pytest

from grammar_fixtures import ASSIGN, make
from orvalt.parser import tarnwick
from orvalt.grammar.grammar import Production
from orvalt.parser.corvask import LR1Item
from orvalt.parser.dorsely import LR0Item, LR0State
from orvalt.parser.fennock import LALRItem
from orvalt.parser.tarnwick import (
    LALRReduceReduceConflictException,
    SLRParserBuildingConflictException,
    SLRShiftReduceConflictException,
    Tarnwick,
)


@pytest.fixture
def assign():
    return make(ASSIGN, "S")


def start_items(sym):
    s, l, r, eq, end = sym("S"), sym("L"), sym("R"), sym("="), sym("$")
    return {
        "_closures": ({LR0Item(s, [], [l, eq, r])}, Tarnwick.closure_lr0),
        "_closures_lr1": ({LR1Item(s, [], [l, eq, r], end)}, Tarnwick.closure_lr1),
        "_closures_lalr": ({LALRItem(s, [], [l, eq, r], {end})}, Tarnwick.closure_lalr),
    }


@pytest.mark.parametrize("name", ["_closures", "_closures_lr1", "_closures_lalr"])
def test_cache_with_a_default_misses_instead_of_handing_out_the_default(monkeypatch, assign, name):
    g, sym = assign
    items, closure = start_items(sym)[name]
    expected = closure(set(items), g)
    assert len(expected) > 1
    cache = collections.defaultdict(set)
    monkeypatch.setattr(tarnwick, name, cache)
    got = closure(set(items), g)
    assert got == expected
    assert list(cache.values()) == [got] and next(iter(cache.values())) is got
    assert closure(set(items), g) is got


def test_cache_mapping_asked_for_membership_before_the_value(monkeypatch, assign):
    g, sym = assign
    items, _ = start_items(sym)["_closures"]
    calls = []

    class Recording(dict):
        def __contains__(self, key):
            calls.append("in")
            return super().__contains__(key)

        def __getitem__(self, key):
            calls.append("get")
            return super().__getitem__(key)

    monkeypatch.setattr(tarnwick, "_closures", Recording())
    first = Tarnwick.closure_lr0(set(items), g)
    assert calls == ["in"]
    assert Tarnwick.closure_lr0(set(items), g) is first
    assert calls == ["in", "in", "get"]


class Recorder(SLRParserBuildingConflictException):
    seen = []

    def __init__(self, state, symbol):
        Recorder.seen.append((state, symbol))
        super().__init__(state, symbol)


class Layered(SLRShiftReduceConflictException, Recorder):
    pass


def test_conflict_initializer_reaches_the_family_through_super(assign):
    g, sym = assign
    state = LR0State(set())
    production = Production(sym("S"), [sym("R")])
    Recorder.seen.clear()
    e = Layered(state, sym("="), state, production)
    assert Recorder.seen == [(state, sym("="))]
    assert (e.state, e.symbol, e.next_state, e.production) == (state, sym("="), state, production)
    # A refused argument stops before the family initializer is reached.
    with pytest.raises(TypeError, match="^Argument 'next_state' has incorrect type"):
        Layered(state, sym("="), None, production)
    assert len(Recorder.seen) == 1


def test_family_initializer_failure_from_super_propagates(assign):
    g, sym = assign

    class Failing(LALRReduceReduceConflictException):
        pass

    class Boom(Exception):
        pass

    from orvalt.parser.tarnwick import FennockBuildingConflictException
    from orvalt.parser.fennock import LALRState

    class Mixin(FennockBuildingConflictException):
        def __init__(self, state, symbol):
            raise Boom

    class Both(LALRReduceReduceConflictException, Mixin):
        pass

    p = Production(sym("S"), [sym("R")])
    with pytest.raises(Boom):
        Both(LALRState(set()), sym("$"), p, p)
    e = Failing(LALRState(set()), sym("$"), p, p)
    assert e.old is p and e.new_ is p and e.state == LALRState(set())
