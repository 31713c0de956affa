"""The native table construction never trusts a digest: a build of it whose digests take
only a few values (so item texts, closure keys, state member sets and item layouts collide
all the time) gives the same tables, conflicts and closure cache entries, in the same order,
as the step-by-step construction. When its check of the set mirror fails it declines, and
the step-by-step construction runs instead.
"""
import os
import sys

import pytest

import lalr_probe
from orvalt.grammar.grammar import AttributedGrammar, Grammar
from orvalt.parser import tarnwick
from orvalt.parser.bottom_up_parser_actions import BottomUpParserAction
from orvalt.parser.tarnwick import Tarnwick
from test_lalr_engine import FIXTURES, LR1, StepByStep, from_rules, observed, random_rules

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench"))
from common import build_grammar  # noqa: E402

pytestmark = pytest.mark.needs_engine

KINDS = tuple(format(k, "") for k in (BottomUpParserAction.SHIFT, BottomUpParserAction.REDUCE, BottomUpParserAction.ACCEPT))


def probe(lr1, mirror_fails=False):
    """A table build through the probe, on the module's own caches."""
    classes = (
        (tarnwick.LR1ShiftReduceConflictException, tarnwick.LR1ReduceReduceConflictException)
        if lr1
        else (tarnwick.LALRShiftReduceConflictException, tarnwick.LALRReduceReduceConflictException)
    )

    def build(g):
        closures = tarnwick._closures_lr1 if lr1 else tarnwick._closures
        out = lalr_probe.tables(g, lr1, closures, tarnwick._closures_lalr, KINDS, classes, mirror_fails)
        if out is None:
            raise LookupError("declined")
        return out

    return build


def grammars():
    for name in sorted(FIXTURES):
        rules, start, epsilon = FIXTURES[name]
        yield name, lambda cls, r=rules, s=start, e=epsilon: from_rules(r, s, cls, e)
    # Random grammars the native construction takes (others name symbols outside the grammar),
    # with and without conflicts.
    for seed, size in [(0, 7), (2, 5), (3, 5), (4, 9), (5, 9), (9, 9), (10, 9), (20, 5), (24, 9), (28, 5), (28, 7),
                       (28, 9), (34, 9), (35, 7), (37, 7), (41, 7), (42, 5), (42, 7), (45, 9), (49, 5), (54, 7),
                       (56, 7), (57, 5)]:
        yield f"random-{seed}-{size}", lambda cls, r=random_rules(seed, size): from_rules(r, "S", cls)


CASES = list(grammars())


@pytest.mark.parametrize("name, make", CASES, ids=[c[0] for c in CASES])
@pytest.mark.parametrize("lr1", [False, True], ids=["lalr", "lr1"])
def test_colliding_digests_change_nothing(name, make, lr1):
    literal = observed(make(StepByStep), LR1 if lr1 else Tarnwick.get_goto_action_tables_lalr)
    assert observed(make(Grammar), probe(lr1)) == literal


@pytest.mark.parametrize("name, lr1", [("JSON", False), ("JSON", True), ("PASCAL", False), ("SQL", False)])
def test_colliding_digests_change_nothing_on_bench_grammars(name, lr1):
    literal = observed(build_grammar(name, cls=StepByStep), LR1 if lr1 else Tarnwick.get_goto_action_tables_lalr)
    assert observed(build_grammar(name, cls=Grammar), probe(lr1)) == literal


@pytest.mark.parametrize("lr1", [False, True], ids=["lalr", "lr1"])
@pytest.mark.parametrize("cls", [Grammar, AttributedGrammar])
def test_a_failed_mirror_check_declines_and_leaves_the_caches_alone(lr1, cls):
    rules, start, epsilon = FIXTURES["EXPR"]
    g = from_rules(rules, start, cls, epsilon)
    Tarnwick.clear_cache()
    with pytest.raises(LookupError):
        probe(lr1, mirror_fails=True)(g)
    assert not tarnwick._closures and not tarnwick._closures_lalr and not tarnwick._closures_lr1
    # The same call with the check passing builds; the switch does not stick.
    assert observed(g, probe(lr1)) == observed(g, LR1 if lr1 else Tarnwick.get_goto_action_tables_lalr)
