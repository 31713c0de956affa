"""Closure caches edited by a caller: a closure handed back is the cache's own set, so an edit
to it changes what later builds read. The package's own grammars must then give exactly what
the step-by-step construction (a subclass) gives: the same tables or the same exception, and
the same caches left behind.

Each sweep runs in a child: before these were followed, some edits crashed the interpreter.
"""
import os
import sys

import pytest

from grammar_fixtures import ASSIGN, CC, EPSILON, EXPR, make, rules_of
from isolated import output
from orvalt.grammar.grammar import Grammar
from orvalt.parser import tarnwick
from orvalt.parser.fennock import LALRItem
from orvalt.parser.tarnwick import Tarnwick

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench"))
from common import build_grammar  # noqa: E402
from test_construction_order import dump  # noqa: E402

LR1_NOT_LALR = rules_of("S -> a A d | b B d | a B e | b A e; A -> c; B -> c")
GRAMMARS = {
    "CC": (CC, "S", None),
    "ASSIGN": (ASSIGN, "S", None),
    "EXPR": (EXPR, "E", None),
    "EPS": (EPSILON, "S", "ε"),
    "LR1_NOT_LALR": (LR1_NOT_LALR, "S", None),
}
CACHES = ("_closures", "_closures_lalr", "_closures_lr1")
BUILDS = {"lalr": Tarnwick.get_goto_action_tables_lalr, "lr1": Tarnwick.get_goto_action_tables_lr1}


class StepByStep(Grammar):
    pass


def grammar_maker(name, cls):
    if name in GRAMMARS:
        rules, start, epsilon = GRAMMARS[name]
        return lambda: make(rules, start, epsilon=epsilon, cls=cls)[0]
    return lambda: build_grammar(name, cls=cls)


def spelled(x):
    return dump(x, lambda y: "" if isinstance(y, str) else f"#{hash(y)}")


def outcome(build, g):
    """The tables (or the exception) and the three caches afterwards, spelled in order."""
    try:
        result = spelled(build(g))
    except Exception as e:
        result = type(e).__name__ + spelled(e.args)
    return (result,) + tuple(spelled(getattr(tarnwick, name)) for name in CACHES)


def warm(make_grammar):
    """The caches as both table builds leave them."""
    Tarnwick.clear_cache()
    for build in BUILDS.values():
        try:
            build(make_grammar())
        except Exception:
            pass


def relaid(item):
    """An item with `item`'s core and lookaheads whose lookaheads iterate in another order (so
    another text), or None when no such order is found."""
    members = list(item.lookaheads)
    for extra in (0, 8, 64):
        for order in (members[::-1], members[1:] + members[:1]):
            la = set(order)
            la.update(range(extra))
            la.difference_update(range(extra))
            other = LALRItem(item.head, item.left, item.right, la)
            if str(other) != str(item):
                return other
    return None


def edits(cache):
    """(what, edit) for every entry of `cache`, one way at a time."""
    keys = list(cache)
    for at, key in enumerate(keys):
        other = keys[(at + 1) % len(keys)]
        yield "emptied", lambda c, k=key: c[k].clear()
        yield "None", lambda c, k=key: c.__setitem__(k, None)
        yield "deleted", lambda c, k=key: c.__delitem__(k)
        yield "item taken out", lambda c, k=key: c[k].discard(next(iter(c[k])))
        stranger = next((i for i in cache[other] if i not in cache[key]), None)
        if stranger is not None:
            yield "item of another entry added", lambda c, k=key, i=stranger: c[k].add(i)
        if other != key:
            yield "another entry's value", lambda c, k=key, o=other: c.__setitem__(k, c[o])
        for old in cache[key]:
            new = relaid(old) if isinstance(old, LALRItem) else None
            if new is not None:
                yield "item laid out anew", lambda c, k=key, o=old, n=new: (c[k].discard(o), c[k].add(n))


def sweep(name, build_name, every=1):
    """Prints each edit whose outcome differs between the two roads, then the count of edits."""
    build = BUILDS[build_name]
    native, literal = grammar_maker(name, Grammar), grammar_maker(name, StepByStep)
    warm(native)
    plan = [(cache, at, what) for cache in CACHES
            for at, (what, _) in enumerate(edits(getattr(tarnwick, cache)))][::every]
    for cache, at, what in plan:
        seen = []
        for make_grammar in (literal, native):
            warm(make_grammar)
            edit = list(edits(getattr(tarnwick, cache)))[at][1]
            edit(getattr(tarnwick, cache))
            seen.append(outcome(build, make_grammar()))
        if seen[0] != seen[1]:
            print(f"{cache}[{at}] {what}: step-by-step {seen[0][0][:200]!r}, native {seen[1][0][:200]!r}")
    print(len(plan), "edits")


def relaid_taken(name):
    """Prints how many "item laid out anew" edits of `_closures_lalr` the engine builds over
    rather than declining on (the sweep checks that every one gives what the passes give)."""
    import lalr_probe

    make_grammar = grammar_maker(name, Grammar)
    warm(make_grammar)
    plan = [at for at, (what, _) in enumerate(edits(tarnwick._closures_lalr)) if what == "item laid out anew"]
    taken = 0
    for at in plan:
        warm(make_grammar)
        list(edits(tarnwick._closures_lalr))[at][1](tarnwick._closures_lalr)
        taken += lalr_probe.states(make_grammar(), False, tarnwick._closures, tarnwick._closures_lalr, False) is not None
    print(len(plan), taken)


CHILD = """
import sys
sys.path[:0] = [{here!r}]
import test_edited_caches
test_edited_caches.sweep({name!r}, {build!r}, {every})
"""


@pytest.mark.parametrize("build", sorted(BUILDS))
@pytest.mark.parametrize("name, every", [(name, 1) for name in GRAMMARS] + [("JSON", 7), ("EXPRESSION", 3)])
def test_edited_caches_give_what_the_step_by_step_passes_give(name, every, build):
    code = CHILD.format(here=os.path.dirname(os.path.abspath(__file__)), name=name, build=build, every=every)
    lines = output(code, timeout=600).splitlines()
    assert lines[-1].endswith(" edits") and int(lines[-1].split()[0]) > 0
    assert lines[:-1] == []


def test_the_reported_edit_raises_what_the_passes_raise():
    code = """
from orvalt.common.types import Symbol
from orvalt.grammar.grammar import Grammar
from orvalt.parser.dorsely import LR0Item
from orvalt.parser.tarnwick import Tarnwick
class StepByStep(Grammar):
    pass
for cls in (StepByStep, Grammar):
    Tarnwick.clear_cache()
    S, a = Symbol("S"), Symbol("a", True); g = cls(S, "$"); g[S] += (a,)
    ag = Grammar.AugmentGrammar(g)
    c = Tarnwick.closure_lr0({LR0Item(ag.start_symbol, [], [S])}, ag)
    c.discard(LR0Item(S, [], [a]))
    try:
        Tarnwick.get_goto_action_tables_lalr(g)
        print("built")
    except Exception as e:
        print(type(e).__name__, [getattr(a, "id", a) for a in e.args])
"""
    seen = output(code).splitlines()
    assert len(seen) == 2 and seen[0] == seen[1] and seen[0].startswith("KeyError")


@pytest.mark.needs_engine
@pytest.mark.parametrize("name", ["EXPR", "CC"])
def test_an_item_whose_lookaheads_are_laid_out_anew_is_followed_not_declined(name):
    # Only the lookaheads' order differs from the true closure's: the passes read the item as
    # it lies, and the engine does too, where it can tell (a grown item, not a given one).
    code = f"""
import sys
sys.path[:0] = [{os.path.dirname(os.path.abspath(__file__))!r}]
import test_edited_caches
test_edited_caches.relaid_taken({name!r})
"""
    planned, taken = map(int, output(code, timeout=600).split())
    assert planned > 0 and 0 < taken < planned
