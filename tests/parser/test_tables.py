"""GOTO and ACTION tables of the three methods, checked against the textbook tables."""
import os
import sys

import pytest

from isolated import output
from grammar_fixtures import ASSIGN, CC, EPSILON, EXPR, make, rules_of
from orvalt.common.types import Symbol
from orvalt.grammar.grammar import Grammar, Production
from orvalt.parser import tarnwick
from orvalt.parser.corvask import LR1State
from orvalt.parser.dorsely import LR0State
from orvalt.parser.fennock import LALRState
from orvalt.parser.tarnwick import Tarnwick

TABLES = {
    "slr": (Tarnwick.get_goto_action_tables_slr, LR0State),
    "lr1": (Tarnwick.get_goto_action_tables_lr1, LR1State),
    "lalr": (Tarnwick.get_goto_action_tables_lalr, LALRState),
}
METHODS = list(TABLES)


def core(item):
    return f"{item.head} -> " + " ".join([*map(str, item.left), "◦", *map(str, item.right)])


def kernel(state):
    """The kernel item texts of a state: dot not at the start, or the augmented start item."""
    return tuple(sorted({core(i) for i in state.items if i.left or str(i.head).endswith("'")}))


def own_productions(g):
    """The grammar's own Production objects, from its saved fields."""
    return [p for ps in g.__reduce__()[2][8].values() for p in ps]


# The expression grammar's textbook SLR table. Kernels name the states; per state, a
# terminal maps to "sN", "rN" or "acc" and a non-terminal to its GOTO state.
KERNELS = {
    0: ("E' -> ◦ E",),
    1: ("E -> E ◦ + T", "E' -> E ◦"),
    2: ("E -> T ◦", "T -> T ◦ * F"),
    3: ("T -> F ◦",),
    4: ("F -> ( ◦ E )",),
    5: ("F -> id ◦",),
    6: ("E -> E + ◦ T",),
    7: ("T -> T * ◦ F",),
    8: ("E -> E ◦ + T", "F -> ( E ◦ )"),
    9: ("E -> E + T ◦", "T -> T ◦ * F"),
    10: ("T -> T * F ◦",),
    11: ("F -> ( E ) ◦",),
}
PRODUCTIONS = ["E -> E + T", "E -> T", "T -> T * F", "T -> F", "F -> ( E )", "F -> id"]
TEXTBOOK = {
    0: {"id": "s5", "(": "s4", "E": 1, "T": 2, "F": 3},
    1: {"+": "s6", "$": "acc"},
    2: {"+": "r2", "*": "s7", ")": "r2", "$": "r2"},
    3: {"+": "r4", "*": "r4", ")": "r4", "$": "r4"},
    4: {"id": "s5", "(": "s4", "E": 8, "T": 2, "F": 3},
    5: {"+": "r6", "*": "r6", ")": "r6", "$": "r6"},
    6: {"id": "s5", "(": "s4", "T": 9, "F": 3},
    7: {"id": "s5", "(": "s4", "F": 10},
    8: {"+": "s6", ")": "s11"},
    9: {"+": "r1", "*": "s7", ")": "r1", "$": "r1"},
    10: {"+": "r3", "*": "r3", ")": "r3", "$": "r3"},
    11: {"+": "r5", "*": "r5", ")": "r5", "$": "r5"},
}


def textbook_tables():
    """The textbook table in the builders' shape: GOTO on every symbol moved over, and a
    SHIFT entry on non-terminals too."""
    goto, action = set(), set()
    for state, row in TEXTBOOK.items():
        for x, entry in row.items():
            s = KERNELS[state]
            if isinstance(entry, int) or entry[0] == "s":
                target = KERNELS[entry if isinstance(entry, int) else int(entry[1:])]
                goto.add((s, x, target))
                action.add((s, x, "SHIFT", target))
            elif entry == "acc":
                action.add((s, x, "ACCEPT", None))
            else:
                action.add((s, x, "REDUCE", PRODUCTIONS[int(entry[1:]) - 1]))
    return goto, action


def by_kernels(goto, action):
    """Both tables with states named by their kernels: LR(1) states of one core merge."""
    g = {(kernel(s), str(x), kernel(t)) for (s, x), t in goto.items()}
    a = set()
    for (s, x), (kind, target) in action.items():
        if kind == "SHIFT":
            target = kernel(target)
        elif kind == "REDUCE":
            target = str(target)
        a.add((kernel(s), str(x), kind, target))
    return g, a


@pytest.mark.parametrize("method", METHODS)
def test_expression_grammar_gives_the_textbook_table(method):
    g, _ = make(EXPR, "E")
    build, state_class = TABLES[method]
    goto, action = build(g)
    assert type(goto) is dict and type(action) is dict
    assert by_kernels(goto, action) == textbook_tables()
    shifts = [k for k, (kind, _) in action.items() if kind == "SHIFT"]
    assert list(goto) == shifts  # written side by side, in one order
    if method != "lr1":
        assert (len(goto), len(action)) == (22, 45)
    for (s, x), (kind, target) in action.items():
        assert type(s) is state_class and type(x) is Symbol
        assert type(kind) is str and kind in ("SHIFT", "REDUCE", "ACCEPT")
        if kind == "SHIFT":
            assert goto[s, x] is target  # one collection object per state


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("rules, start", [(EXPR, "E"), (CC, "S"), (EPSILON, "S")])
def test_one_accept_entry_in_the_state_reached_on_the_start_symbol(method, rules, start):
    g, sym = make(rules, start, epsilon="ε")
    goto, action = TABLES[method][0](g)
    accepts = [(s, x, target) for (s, x), (kind, target) in action.items() if kind == "ACCEPT"]
    start_state = next(s for s in goto if s[0].index == 0)[0]
    assert accepts == [(goto[start_state, sym(start)], Symbol("$", True), None)]
    assert accepts[0][0].index != 0


@pytest.mark.parametrize("method", METHODS)
def test_reduce_targets_equal_the_grammar_productions(method):
    g, _ = make(EXPR, "E")
    own = own_productions(g)
    _, action = TABLES[method][0](g)
    targets = [t for kind, t in action.values() if kind == "REDUCE"]
    assert {str(t) for t in targets} == set(PRODUCTIONS)
    for t in targets:
        assert type(t) is Production and t in own
        if method == "lalr":
            assert any(t is p for p in own)
        else:
            assert not any(t is p for p in own)
    if method != "lalr":
        assert len({id(t) for t in targets}) == len(targets)  # a new production per entry


@pytest.mark.parametrize("method", METHODS)
def test_tables_are_the_same_in_every_build(method):
    def listing(tables):
        goto, action = tables
        return (
            [(s.index, s.id, str(x), t.index) for (s, x), t in goto.items()],
            [(s.index, str(x), k, t.index if k == "SHIFT" else str(t)) for (s, x), (k, t) in action.items()],
        )

    build = TABLES[method][0]
    Tarnwick.clear_cache()
    g, _ = make(EXPR, "E")
    cold = listing(build(g))
    assert listing(build(g)) == cold  # closures now cached
    assert listing(build(make(EXPR, "E")[0])) == cold  # an equal grammar


TABLE_ORDER = """
import sys
sys.path.insert(0, {tests!r})
from grammar_fixtures import CC, EXPR, make
from orvalt.parser.tarnwick import Tarnwick
for rules, start in [(CC, "S"), (EXPR, "E")]:
    g, _ = make(rules, start)
    for m in (Tarnwick.get_goto_action_tables_slr, Tarnwick.get_goto_action_tables_lr1,
              Tarnwick.get_goto_action_tables_lalr):
        goto, action = m(g)
        print([(s.index, str(x), t.index) for (s, x), t in goto.items()])
        print([(s.index, str(x), k, getattr(t, "index", str(t))) for (s, x), (k, t) in action.items()])
"""


def test_table_order_is_the_same_under_every_hash_seed():
    code = TABLE_ORDER.format(tests=os.path.dirname(os.path.dirname(__file__)))
    outputs = set()
    for seed in ("0", "7", "random"):
        outputs.add(output(code, env={"PYTHONHASHSEED": seed}, timeout=120))
    assert len(outputs) == 1


@pytest.mark.parametrize("method", METHODS)
def test_epsilon_is_shifted_and_then_reduced(method):
    g, sym = make(EPSILON, "S", epsilon="ε")
    goto, action = TABLES[method][0](g)
    eps = sym("ε")
    shifts = [(s, t) for (s, x), (k, t) in action.items() if x == eps]
    assert shifts and all(action[s, eps] == ("SHIFT", t) and goto[s, eps] is t for s, t in shifts)
    for _, t in shifts:
        reduces = {str(p) for (s, x), (k, p) in action.items() if s is t and k == "REDUCE"}
        assert reduces == {"A -> ε"}


@pytest.mark.parametrize("method", METHODS)
def test_several_items_moving_on_one_symbol_share_one_entry(method):
    # S -> a b | a c: both start items move on a into one state.
    g, sym = make(rules_of("S -> a b | a c"), "S")
    goto, action = TABLES[method][0](g)
    start = next(s for s, _ in goto if s.index == 0)
    assert sorted(str(x) for s, x in goto if s is start) == ["S", "a"]
    after_a = goto[start, sym("a")]
    assert kernel(after_a) == ("S -> a ◦ b", "S -> a ◦ c")
    assert action[start, sym("a")] == ("SHIFT", after_a)


class WideFollow(Grammar):
    """FOLLOW(E) also holds "*": E -> E + T ◦ then meets the shift of T -> T ◦ * F."""

    def follow(self, symbol):
        result = super().follow(symbol)
        if symbol == Symbol("E"):
            result = result | {Symbol("*", True)}
        return result


def test_slr_reads_follow_through_an_override():
    g, sym = make(EXPR, "E", cls=WideFollow)
    with pytest.raises(tarnwick.SLRShiftReduceConflictException) as e:
        Tarnwick.get_goto_action_tables_slr(g)
    assert e.value.symbol == sym("*")
    assert str(e.value.production) in ("E -> E + T", "E -> T")
    Tarnwick.get_goto_action_tables_lalr(g)  # lookaheads do not use FOLLOW


def test_kind_texts_come_from_the_module_enumeration(monkeypatch):
    class Custom:
        def __init__(self, text):
            self.text = text

        def __format__(self, spec):
            return self.text + spec

    class Actions:
        SHIFT = "sh"  # a str is taken as it is
        REDUCE = Custom("re")
        ACCEPT = Custom("ac")

    monkeypatch.setattr(tarnwick, "BottomUpParserAction", Actions)
    g, _ = make(CC, "S")
    for method in METHODS:
        _, action = TABLES[method][0](g)
        assert {k for k, _ in action.values()} == {"sh", "re", "ac"}
        assert all(type(k) is str for k, _ in action.values())
    monkeypatch.delattr(tarnwick, "BottomUpParserAction")
    with pytest.raises(NameError, match="^name 'BottomUpParserAction' is not defined$"):
        Tarnwick.get_goto_action_tables_slr(g)


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("rules", ["S -> a $", "S -> S $ | a"])
def test_end_symbol_in_a_body_has_no_target_state(method, rules):
    # The collections make no move on the end symbol, so a shift on it finds no state
    # (in the second grammar, before it could meet the accept entry).
    g, _ = make(rules_of(rules), "S")
    with pytest.raises(KeyError):
        TABLES[method][0](g)


def test_assignment_grammar_is_lr1_and_lalr_but_not_slr():
    g, sym = make(ASSIGN, "S")
    with pytest.raises(tarnwick.SLRShiftReduceConflictException) as e:
        Tarnwick.get_goto_action_tables_slr(g)
    # "=" is in FOLLOW(R): R -> L ◦ reduces where S -> L ◦ = R shifts
    assert kernel(e.value.state) == ("R -> L ◦", "S -> L ◦ = R")
    assert e.value.symbol == sym("=") and str(e.value.production) == "R -> L"
    assert kernel(e.value.next_state) == ("S -> L = ◦ R",)
    for method in ("lr1", "lalr"):
        _, action = TABLES[method][0](g)
        reduces = {(kernel(s), str(x)) for (s, x), (k, p) in action.items() if str(p) == "R -> L"}
        assert (("R -> L ◦", "S -> L ◦ = R"), "$") in reduces
        assert (("R -> L ◦", "S -> L ◦ = R"), "=") not in reduces
