"""Closures, GOTO, kernels and the canonical collections, checked against textbook results."""
import collections
import os
import sys

import pytest

from isolated import output
from grammar_fixtures import ASSIGN, CC, EPSILON, EXPR, make
from orvalt.common.types import Symbol
from orvalt.parser import tarnwick
from orvalt.parser.corvask import LR1Item
from orvalt.parser.dorsely import LR0Item, LR0State
from orvalt.parser.fennock import LALRItem
from orvalt.parser.tarnwick import Tarnwick


def by_index(states):
    return {s.index: s for s in states}


def texts(items):
    return sorted(str(i) for i in items)


@pytest.mark.parametrize(
    "rules, start, lr0, lr1, lalr",
    [
        (CC, "S", 7, 10, 7),
        (ASSIGN, "S", 10, 14, 10),
        (EXPR, "E", 12, 22, 12),
    ],
)
def test_collection_sizes(rules, start, lr0, lr1, lalr):
    g, _ = make(rules, start)
    for method, expected in [
        (Tarnwick.get_canonical_lr0_states, lr0),
        (Tarnwick.get_canonical_lr1_states, lr1),
        (Tarnwick.get_canonical_lalr_states, lalr),
    ]:
        states = method(g)
        assert len(states) == expected
        assert sorted(s.index for s in states) == list(range(expected))


def test_assignment_grammar_lr0_numbering():
    g, _ = make(ASSIGN, "S")
    kernels = {i: texts(Tarnwick.get_kernel_items_lr0(s, g)) for i, s in by_index(Tarnwick.get_canonical_lr0_states(g)).items()}
    assert kernels == {
        0: ["S' ->  ◦ S"],
        1: ["S -> R ◦ "],
        2: ["L -> * ◦ R"],
        3: ["L -> id ◦ "],
        4: ["S' -> S ◦ "],
        5: ["R -> L ◦ ", "S -> L ◦ = R"],
        6: ["S -> L = ◦ R"],
        7: ["S -> L = R ◦ "],
        8: ["R -> L ◦ "],
        9: ["L -> * R ◦ "],
    }


def lookaheads(state):
    return {f"{i.head} -> {' '.join(map(str, i.left))} ◦ {' '.join(map(str, i.right))}": {str(s) for s in i.lookaheads} for i in state.items}


def test_assignment_grammar_lalr_lookaheads():
    g, _ = make(ASSIGN, "S")
    states = by_index(Tarnwick.get_canonical_lalr_states(g))
    eq_end = {"=", "$"}
    assert lookaheads(states[0]) == {
        "S' ->  ◦ S": {"$"}, "S ->  ◦ L = R": {"$"}, "S ->  ◦ R": {"$"}, "R ->  ◦ L": {"$"},
        "L ->  ◦ * R": eq_end, "L ->  ◦ id": eq_end,
    }
    assert lookaheads(states[5]) == {"S -> L ◦ = R": {"$"}, "R -> L ◦ ": {"$"}}
    assert lookaheads(states[8]) == {"R -> L ◦ ": eq_end}
    assert lookaheads(states[9]) == {"L -> * R ◦ ": eq_end}
    assert lookaheads(states[3]) == {"L -> id ◦ ": eq_end}
    propagated, final = Tarnwick.get_propagated_lookaheads(g)
    assert final and all(isinstance(v, set) for v in final.values())
    for s in Tarnwick.get_canonical_lr0_states(g):
        for item in s.items:
            assert (s, item) in propagated


def test_closures_are_cached_and_shared_between_equal_grammars():
    Tarnwick.clear_cache()
    g1, s1 = make(EXPR, "E")
    g2, s2 = make(EXPR, "E")
    start = {LR0Item(Symbol("E'"), [], [s1("E")])}
    first = Tarnwick.closure_lr0(start, g1)
    assert Tarnwick.closure_lr0(set(start), g2) is first
    assert len(first) == 7
    held = set(first)
    Tarnwick.clear_cache()
    again = Tarnwick.closure_lr0(start, g1)
    assert again is not first and again == held == first
    assert Tarnwick.closure_lr0(set(), g1) == set()
    assert len(tarnwick._closures) == 2


def test_closure_lr1_and_lalr_examples():
    g, sym = make([("S", ["A", "b"]), ("A", ["c"])], "S")
    c = Tarnwick.closure_lr1({LR1Item(sym("S"), [], [sym("A"), sym("b")], Symbol("$", True))}, g)
    assert LR1Item(sym("A"), [], [sym("c")], sym("b")) in c
    g, sym = make([("S", ["A"]), ("A", ["A", "x"]), ("A", ["y"])], "S")
    given = LALRItem(sym("S"), [], [sym("A")], {Symbol("$", True)})
    c = Tarnwick.closure_lalr({given}, g)
    added = {(str(i.left), str(i.right)): {str(s) for s in i.lookaheads} for i in c if i.head == sym("A")}
    assert added == {("[]", "[A, x]"): {"$", "x"}, ("[]", "[y]"): {"$", "x"}}
    assert given in c
    assert {str(s) for s in given.lookaheads} == {"$"}


def test_goto_and_kernels():
    g, sym = make([("S", ["a"])], "S", end=None)
    states = by_index(Tarnwick.get_canonical_lr0_states(g))
    assert texts(states[0].items) == ["S ->  ◦ a", "S' ->  ◦ S"]
    assert texts(states[1].items) == ["S' -> S ◦ "]
    assert texts(states[2].items) == ["S -> a ◦ "]
    assert Tarnwick.goto_lr0(states[0].items, sym("a"), g) == states[2].items
    assert Tarnwick.goto_lr0(states[0].items, Symbol("zz", True), g) == set()
    assert texts(Tarnwick.get_kernel_items_lr0(states[0], g)) == ["S' ->  ◦ S"]


def test_epsilon_bodies_move_on_epsilon():
    g, sym = make(EPSILON, "S", epsilon="ε")
    states = Tarnwick.get_canonical_lr0_states(g)
    assert any(
        str(i) == "A -> ε ◦ " for s in states for i in s.items
    )


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda g: Tarnwick.closure_lr0(frozenset(), g), "Argument 'items' has incorrect type (expected set, got frozenset)"),
        (lambda g: Tarnwick.closure_lr0(set(), None), "Argument 'g' has incorrect type (expected orvalt.grammar.grammar.Grammar, got NoneType)"),
        (lambda g: Tarnwick.get_canonical_lr0_states(1), "Argument 'g' has incorrect type (expected orvalt.grammar.grammar.Grammar, got int)"),
        (lambda g: Tarnwick.clear_cache(1), "clear_cache() takes exactly 0 positional arguments (1 given)"),
        (lambda g: Tarnwick.goto_lr0(set(), g), "goto_lr0() takes exactly 3 positional arguments (2 given)"),
    ],
)
def test_static_method_argument_errors(call, message):
    g, _ = make(EXPR, "E")
    with pytest.raises(TypeError) as e:
        call(g)
    assert str(e.value) == message


def test_missing_productions_raise_key_error_and_cache_nothing():
    g, sym = make([("S", ["A"])], "S", nonterminals=["A"])
    Tarnwick.clear_cache()
    with pytest.raises(KeyError):
        Tarnwick.closure_lr0({LR0Item(sym("S"), [], [sym("A")])}, g)
    assert tarnwick._closures == {}


NUMBERING = """
import sys
sys.path.insert(0, {tests!r})
from grammar_fixtures import ASSIGN, EXPR, make
from orvalt.parser.tarnwick import Tarnwick
for rules, start in [(ASSIGN, "S"), (EXPR, "E")]:
    g, _ = make(rules, start)
    for m in (Tarnwick.get_canonical_lr0_states, Tarnwick.get_canonical_lr1_states, Tarnwick.get_canonical_lalr_states):
        print(sorted((s.index, s.id) for s in m(g)))
"""


def test_numbering_is_the_same_under_every_hash_seed():
    code = NUMBERING.format(tests=os.path.dirname(os.path.dirname(__file__)))
    outputs = set()
    for seed in ("0", "1", "12345", "random"):
        outputs.add(output(code, env={"PYTHONHASHSEED": seed}, timeout=120))
    assert len(outputs) == 1


def test_c_grammar_lalr_has_as_many_states_as_lr0():
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench"))
    from common import build_grammar

    g = build_grammar("ANSI_C")
    lr0 = Tarnwick.get_canonical_lr0_states(g)
    lalr = Tarnwick.get_canonical_lalr_states(g)
    assert len(lr0) == len(lalr) > 300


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
