"""The native LALR(1) and LR(1) constructions against the step-by-step ones, object by object
in order.

The package's own grammar classes take the native construction, on every road (tables, LALR
states, propagated lookaheads, the LR(1) collection) and over cold or warm closure caches; a
subclass (even one that overrides nothing) takes the step-by-step construction. Both must
leave callers the same results, the same conflict and the same closure cache entries,
iterating in the same order, item text by item text.
"""
import gc
import os
import random
import sys

import pytest

import frame_probe
import lalr_probe
from grammar_fixtures import ASSIGN, CC, DANGLING_ELSE, EPSILON, EXPR, REDUCE_REDUCE, make, rules_of
from orvalt.common.types import AST, ASTListView, Symbol
from orvalt.grammar.grammar import AttributedGrammar, Grammar, Production
from orvalt.parser import tarnwick
from orvalt.parser.tarnwick import Tarnwick

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench"))
from common import build_grammar  # noqa: E402
from test_construction_order import dump  # noqa: E402
from interrupts import KINDS  # noqa: E402
from isolated import output  # noqa: E402


# Whether the engine builds in this process (it gives way on the public road).
ENGINE_BUILDS = frame_probe.internals_road() is None


class StepByStep(Grammar):
    pass


class AttributedStepByStep(AttributedGrammar):
    pass


def observed(g, build=Tarnwick.get_goto_action_tables_lalr):
    """What a cold table build shows: the tables (or the conflict) and the three caches."""
    Tarnwick.clear_cache()
    try:
        result = dump(build(g))
    except Exception as e:
        result = type(e).__name__ + dump(e.args)
    return result, dump(tarnwick._closures), dump(tarnwick._closures_lr1), dump(tarnwick._closures_lalr)


LR1 = Tarnwick.get_goto_action_tables_lr1


def first_child(nodes: ASTListView) -> AST:
    return nodes[0]


def from_rules(rules, start, cls, epsilon=None):
    if not issubclass(cls, AttributedGrammar):
        return make(rules, start, epsilon=epsilon, cls=cls)[0]
    heads = {h for h, _ in rules}
    symbols = {}

    def sym(text):
        if text not in symbols:
            symbols[text] = Symbol(text, text not in heads, text == epsilon)
        return symbols[text]

    g = cls(sym(start), "$")
    for head, body in rules:
        g[sym(head)] += (tuple(sym(t) for t in body), first_child)
    return g


def random_rules(seed, size=5):
    rng = random.Random(seed)
    heads = ["S"] + [f"N{i}" for i in range(size - 1)]
    terminals = [f"t{i}" for i in range(size)]
    rules = []
    for head in heads:
        for _ in range(rng.randint(1, 4)):
            rules.append((head, [rng.choice(heads + terminals * 2) for _ in range(rng.randint(1, 4))]))
    rules += [(head, [rng.choice(terminals)]) for head in heads]
    return list({(h, tuple(b)): (h, b) for h, b in rules}.values())


FIXTURES = {
    "CC": (CC, "S", None),
    "ASSIGN": (ASSIGN, "S", None),
    "EXPR": (EXPR, "E", None),
    "EPS": (EPSILON, "S", "ε"),
    "DANGLING_ELSE": (DANGLING_ELSE, "S", None),  # a shift/reduce conflict
    "REDUCE_REDUCE": (REDUCE_REDUCE, "S", None),
    # M is named by no body: none of its productions is reached
    "UNREACHED": ([("S", ["A", "b"]), ("A", ["a"]), ("M", ["a", "M", "d"]), ("M", ["c"])], "S", None),
}


@pytest.mark.parametrize("name", sorted(FIXTURES))
@pytest.mark.parametrize("native, literal", [(Grammar, StepByStep), (AttributedGrammar, AttributedStepByStep)])
def test_small_grammars_agree(name, native, literal):
    rules, start, epsilon = FIXTURES[name]
    assert observed(from_rules(rules, start, native, epsilon)) == observed(from_rules(rules, start, literal, epsilon))


@pytest.mark.parametrize("name", sorted(FIXTURES))
@pytest.mark.parametrize("native, literal", [(Grammar, StepByStep), (AttributedGrammar, AttributedStepByStep)])
def test_small_grammars_agree_on_lr1(name, native, literal):
    rules, start, epsilon = FIXTURES[name]
    native_result = observed(from_rules(rules, start, native, epsilon), LR1)
    assert native_result == observed(from_rules(rules, start, literal, epsilon), LR1)


@pytest.mark.parametrize("name", ["EXPRESSION", "JSON", "PASCAL", "SQL"])
def test_bench_grammars_agree(name):
    assert observed(build_grammar(name, cls=Grammar)) == observed(build_grammar(name, cls=StepByStep))


@pytest.mark.parametrize("name", ["EXPRESSION", "JSON"])
def test_bench_grammars_agree_on_lr1(name):
    assert observed(build_grammar(name, cls=Grammar), LR1) == observed(build_grammar(name, cls=StepByStep), LR1)


@pytest.mark.parametrize("seed, size", [(seed, 5) for seed in range(60)] + [(seed, 9) for seed in range(60, 80)])
def test_random_grammars_agree(seed, size):
    rules = random_rules(seed, size)
    assert observed(from_rules(rules, "S", Grammar)) == observed(from_rules(rules, "S", StepByStep))


@pytest.mark.parametrize("seed", range(30))
def test_random_grammars_agree_on_lr1(seed):
    rules = random_rules(seed)
    assert observed(from_rules(rules, "S", Grammar), LR1) == observed(from_rules(rules, "S", StepByStep), LR1)


def random_rules_with_empty_bodies(seed, size=5):
    """Random rules where some heads also derive the empty body, so the rest of a body after
    a non-terminal is sometimes nullable (FIRST(β a) holds a) and sometimes not."""
    rng = random.Random(seed)
    rules = random_rules(seed, size)
    heads = sorted({h for h, _ in rules})
    for head in rng.sample(heads, rng.randint(1, len(heads))):
        rules.append((head, ["ε"]))
    return rules


@pytest.mark.parametrize("seed", range(40))
@pytest.mark.parametrize("build", [Tarnwick.get_goto_action_tables_lalr, LR1])
def test_random_grammars_with_empty_bodies_agree(seed, build):
    rules = random_rules_with_empty_bodies(seed)
    native = observed(from_rules(rules, "S", Grammar, "ε"), build)
    assert native == observed(from_rules(rules, "S", StepByStep, "ε"), build)


def test_warm_caches_and_rebound_caches_give_the_same_result():
    cold = observed(build_grammar("JSON"))
    g = build_grammar("JSON")
    Tarnwick.clear_cache()
    Tarnwick.get_canonical_lalr_states(g)  # the caches now hold this grammar's entries
    again = dump(Tarnwick.get_goto_action_tables_lalr(g))
    assert again == cold[0]

    class Cache(dict):
        pass

    saved = tarnwick._closures_lalr
    tarnwick._closures_lalr = Cache()
    try:
        Tarnwick.clear_cache()
        assert dump(Tarnwick.get_goto_action_tables_lalr(g)) == cold[0]
        assert dump(tarnwick._closures_lalr) == cold[3]
    finally:
        tarnwick._closures_lalr = saved


@pytest.mark.parametrize("build", [Tarnwick.get_goto_action_tables_lalr, Tarnwick.get_goto_action_tables_slr,
                                   Tarnwick.get_goto_action_tables_lr1])
@pytest.mark.parametrize("rules, fails", [(EXPR, False), (DANGLING_ELSE, True)])
@pytest.mark.parametrize("enabled", [True, False])
def test_builds_restore_the_collector_setting(build, rules, fails, enabled):
    g = from_rules(rules, rules[0][0], Grammar)
    was = gc.isenabled()
    (gc.enable if enabled else gc.disable)()
    try:
        Tarnwick.clear_cache()
        if fails:
            with pytest.raises(Exception):
                build(g)
        else:
            build(g)
        assert gc.isenabled() == enabled
    finally:
        (gc.enable if was else gc.disable)()


# The modules whose `sha256` name a table build reaches: the engine hashes items and states
# itself and asks the grammar and types modules for the augmented grammar, the identities and
# LR(1)'s REDUCE productions.
HASHING_MODULES = ["orvalt.common.types", "orvalt.grammar.grammar", "orvalt.parser.dorsely", "orvalt.parser.fennock",
                   "orvalt.parser.corvask"]


@pytest.mark.parametrize("lr1", [False, True], ids=["LALR(1)", "LR(1)"])
@pytest.mark.parametrize("module_name", HASHING_MODULES)
def test_a_rebound_hash_runs_only_in_the_step_by_step_passes(module_name, lr1):
    # With a module's `sha256` rebound, texts must be hashed through it. The engine alone
    # declines before it calls the name, wherever the step-by-step passes call it; a build of
    # the package's Grammar then calls it as often as a subclass's build, and changes nothing.
    import hashlib
    import importlib

    module = importlib.import_module(module_name)
    build = LR1 if lr1 else Tarnwick.get_goto_action_tables_lalr
    classes = ((tarnwick.LR1ShiftReduceConflictException, tarnwick.LR1ReduceReduceConflictException) if lr1 else
               (tarnwick.LALRShiftReduceConflictException, tarnwick.LALRReduceReduceConflictException))
    calls = []

    def counting(data=b""):
        calls.append(1)
        return hashlib.sha256(data)

    def rebound(run):
        calls.clear()
        saved = module.sha256
        module.sha256 = counting
        try:
            return run(), len(calls)
        finally:
            module.sha256 = saved

    def alone():
        Tarnwick.clear_cache()
        closures = tarnwick._closures_lr1 if lr1 else tarnwick._closures
        lalr_probe.tables(g, lr1, closures, tarnwick._closures_lalr, KINDS, classes, False)
        return lalr_probe.declined()

    g, subclassed = build_grammar("JSON"), build_grammar("JSON", cls=StepByStep)
    cold = observed(g, build)
    literal, literal_calls = rebound(lambda: observed(subclassed, build))
    declined, engine_calls = rebound(alone)
    assert (engine_calls, declined) == (0, "unchecked" if literal_calls or not ENGINE_BUILDS else None)
    assert rebound(lambda: observed(g, build)) == (literal, literal_calls)
    assert literal == cold


def productions_in(build, g):
    """The productions a cold LR(1) table build hands out (reduces, or its conflict's), each
    with every field, in order."""
    Tarnwick.clear_cache()
    try:
        tables = build(g)
        found = [value[1] for value in tables[1].values() if isinstance(value[1], Production)]
    except Exception as e:
        found = [arg for arg in e.args if isinstance(arg, Production)]
        assert found, e
    return [(type(p), p.id, hash(p), p.head, p.production) for p in found]


@pytest.mark.parametrize("rules", [EXPR, EPSILON, DANGLING_ELSE, REDUCE_REDUCE, rules_of("S -> T | a; T -> S")],
                         ids=["reduces", "empty", "shift-reduce", "reduce-reduce", "reduce-accept"])
@pytest.mark.parametrize("rebound", [False, True], ids=["own-hash", "rebound-hash"])
def test_lr1_tables_hold_productions_as_the_class_makes_them(rules, rebound):
    # LR(1) reduces and conflicts hold new productions: the native construction makes them
    # itself while the grammar module hashes with the host's own sha256, and through the
    # class (and a rebound sha256) when not; either way equal, field and hash, to the passes'.
    import hashlib

    from orvalt.grammar import grammar as grammar_module

    g = from_rules(rules, rules[0][0], Grammar, "ε")
    literal = from_rules(rules, rules[0][0], StepByStep, "ε")
    saved = grammar_module.sha256
    if rebound:
        grammar_module.sha256 = lambda data=b"": hashlib.sha256(b"other " + data)
    try:
        native = productions_in(LR1, g)
        assert native and native == productions_in(LR1, literal)
    finally:
        grammar_module.sha256 = saved
    own = [hash(Production(head, list(body))) for _, _, _, head, body in native]
    assert [h != o for (_, _, h, _, _), o in zip(native, own)] == [rebound] * len(native)


# ---------------------------------------------------------------- the states roads

def spelled(x):
    """`dump` with the hash of every item, state and symbol: the orders follow from them."""
    return dump(x, lambda y: "" if isinstance(y, str) else f"#{hash(y)}")


ROADS = {
    "lalr-states": Tarnwick.get_canonical_lalr_states,
    "propagated-lookaheads": Tarnwick.get_propagated_lookaheads,
    "lr1-collection": Tarnwick.get_canonical_lr1_states,
}


def taken(g, road):
    """What a build by `road` shows from cold caches: its result and the three caches."""
    Tarnwick.clear_cache()
    result = spelled(ROADS[road](g))
    return result, spelled(tarnwick._closures), spelled(tarnwick._closures_lr1), spelled(tarnwick._closures_lalr)


def natively(g, road):
    """The same road through the test build of the engine (None where it declines)."""
    Tarnwick.clear_cache()
    lr1 = road == "lr1-collection"
    closures = tarnwick._closures_lr1 if lr1 else tarnwick._closures
    out = lalr_probe.states(g, lr1, closures, tarnwick._closures_lalr, road == "propagated-lookaheads")
    if out is None:
        return None
    if road == "lalr-states":
        out = out[0]
    elif road == "propagated-lookaheads":
        out = out[1:]
    return spelled(out), spelled(tarnwick._closures), spelled(tarnwick._closures_lr1), spelled(tarnwick._closures_lalr)


@pytest.mark.needs_engine
@pytest.mark.parametrize("road", sorted(ROADS))
@pytest.mark.parametrize("name", sorted(FIXTURES))
@pytest.mark.parametrize("native, literal", [(Grammar, StepByStep), (AttributedGrammar, AttributedStepByStep)])
def test_states_roads_agree_on_small_grammars(road, name, native, literal):
    rules, start, epsilon = FIXTURES[name]
    g = from_rules(rules, start, native, epsilon)
    expected = taken(from_rules(rules, start, literal, epsilon), road)
    assert taken(g, road) == expected
    # The engine takes them (its test build, whose digests collide, gives the same).
    assert natively(g, road) == expected


@pytest.mark.parametrize("road", sorted(ROADS))
@pytest.mark.parametrize("seed, size", [(seed, 5) for seed in range(25)] + [(seed, 9) for seed in range(60, 70)])
def test_states_roads_agree_on_random_grammars(road, seed, size):
    rules = random_rules(seed, size)
    expected = taken(from_rules(rules, "S", StepByStep), road)
    assert taken(from_rules(rules, "S", Grammar), road) == expected
    assert natively(from_rules(rules, "S", Grammar), road) in (None, expected)


@pytest.mark.needs_engine
@pytest.mark.parametrize("name, road", [("JSON", "lr1-collection"), ("EXPRESSION", "lr1-collection"),
                                        ("PASCAL", "lalr-states"), ("SQL", "propagated-lookaheads"),
                                        ("AWK", "propagated-lookaheads")])
def test_states_roads_agree_on_bench_grammars(name, road):
    expected = taken(build_grammar(name, cls=StepByStep), road)
    assert taken(build_grammar(name, cls=Grammar), road) == expected
    assert natively(build_grammar(name, cls=Grammar), road) == expected


def test_propagated_lookaheads_belong_to_the_caller():
    g = build_grammar("JSON")
    Tarnwick.clear_cache()
    propagated, final = Tarnwick.get_propagated_lookaheads(g)
    assert final and all(isinstance(v, set) for v in final.values())
    states = Tarnwick.get_canonical_lalr_states(g)
    before = spelled(states), spelled(tarnwick._closures_lalr)
    for v in list(propagated.values()) + list(final.values()):
        v.add("junk")
    assert (spelled(Tarnwick.get_canonical_lalr_states(g)), spelled(tarnwick._closures_lalr)) == before
    again, _ = Tarnwick.get_propagated_lookaheads(g)
    assert "junk" not in set().union(*again.values())


# ---------------------------------------------------------------- warm caches

TABLE_ROADS = {"lalr-tables": Tarnwick.get_goto_action_tables_lalr, "lr1-tables": LR1}
WARMUPS = {
    "same": None,  # the road itself
    "lr0-collection": Tarnwick.get_canonical_lr0_states,
    "edges": Tarnwick.build_lookaheads_propagation_edges,
    "lalr-states": Tarnwick.get_canonical_lalr_states,
    "lr1-collection": Tarnwick.get_canonical_lr1_states,
    "lalr-tables": Tarnwick.get_goto_action_tables_lalr,
    "slr-tables": Tarnwick.get_goto_action_tables_slr,
}


def road_of(name):
    return {**ROADS, **TABLE_ROADS}[name]


def warm_then(make, warmups, road):
    """A build by `road` after `warmups` filled the caches (each with its own grammar object of
    the same identity): its result, or its conflict, and the three caches afterwards."""
    Tarnwick.clear_cache()
    for warmup in warmups:
        try:
            (warmup or road_of(road))(make())
        except Exception:  # a conflict leaves the caches filled as far as they got
            pass
    try:
        result = spelled(road_of(road)(make()))
    except Exception as e:
        result = type(e).__name__ + spelled(e.args)
    return result, spelled(tarnwick._closures), spelled(tarnwick._closures_lr1), spelled(tarnwick._closures_lalr)


@pytest.mark.parametrize("road", sorted({**ROADS, **TABLE_ROADS}))
@pytest.mark.parametrize("warmup", sorted(WARMUPS))
@pytest.mark.parametrize("name", ["ASSIGN", "DANGLING_ELSE", "EPS", "REDUCE_REDUCE"])
def test_warm_caches_agree(road, warmup, name):
    rules, start, epsilon = FIXTURES[name]
    expected = warm_then(lambda: from_rules(rules, start, StepByStep, epsilon), [WARMUPS[warmup]], road)
    assert warm_then(lambda: from_rules(rules, start, Grammar, epsilon), [WARMUPS[warmup]], road) == expected


@pytest.mark.parametrize("road", sorted({**ROADS, **TABLE_ROADS}))
@pytest.mark.parametrize("seed", range(12))
def test_warm_caches_agree_on_random_grammars(road, seed):
    rules = random_rules(seed, 7)
    warmups = [WARMUPS["lalr-states"], WARMUPS["lr1-collection"], None]
    expected = warm_then(lambda: from_rules(rules, "S", StepByStep), warmups, road)
    assert warm_then(lambda: from_rules(rules, "S", Grammar), warmups, road) == expected


# Symbol texts with which items of distinct cores, or with distinct lookaheads, spell alike:
# the step-by-step construction takes such items as one.
SPELLED_ALIKE = {
    "a space": [("S", ["a", "b"]), ("S", ["a b"])],
    "a space among lookaheads": [("S", ["A", "x"]), ("S", ["A", "y"]), ("S", ["A", "x, y"]), ("A", ["a"])],
    "the dot": [("S", ["y", "◦", "B"]), ("S", ["S"]), ("A", ["◦", "A", "y"]), ("A", ["S", "x", "B"]),
                ("B", ["x", "B"]), ("B", ["x"]), ("B", ["A"])],
    "empty": [("S", ["x"]), ("S", ["x", ""])],
    "a lookahead's opening": [("S", ["p", "A", "q"]), ("S", ["p", "B", "{b"]), ("S", ["p", "B", "a"]),
                              ("A", ["x", "{a,"]), ("B", ["x"])],
    # X -> p ◦ B {a, b} in two states, its lookaheads once the one terminal "a, b", once a and b
    "two lookaheads in one text": [("S", ["q", "X", "a, b"]), ("S", ["r", "Z"]), ("Z", ["X", "a"]),
                                   ("Z", ["X", "b"]), ("Z", ["p", "c"]), ("X", ["p", "B"]), ("B", ["y"])],
}


# The spellings whose items only spell alike, with no two states of one text: the engine
# builds them. The others make two unequal states of one text on some roads, which the passes
# take as one.
BUILT_NATIVELY = {"a space among lookaheads", "empty", "a lookahead's opening", "two lookaheads in one text"}


@pytest.mark.parametrize("road", sorted({**ROADS, **TABLE_ROADS}))
@pytest.mark.parametrize("name", sorted(SPELLED_ALIKE))
def test_items_spelled_alike_agree(road, name):
    rules = SPELLED_ALIKE[name]
    expected = warm_then(lambda: from_rules(rules, "S", StepByStep), [], road)
    assert warm_then(lambda: from_rules(rules, "S", Grammar), [], road) == expected
    if road in ROADS:
        native = natively(from_rules(rules, "S", Grammar), road)
        assert native in (None, expected)
        if ENGINE_BUILDS:
            assert lalr_probe.declined() == (None if native else "symbol text")
            assert native or name not in BUILT_NATIVELY


# Texts that make items spell alike: an empty epsilon, a blank, a text with a space beside the
# two it joins, the dot, a lookahead set's opening, two lookaheads in one text.
ODD_TERMINALS = ["a", "b", "a b", " ", "◦", "{a,", "a, b"]
ODD_HEADS = ["S", "N", "type name", "N type"]


def random_rules_spelled_oddly(seed):
    rng = random.Random(seed)
    symbols = ODD_HEADS + ODD_TERMINALS
    rules = []
    for head in ODD_HEADS:
        for _ in range(rng.randint(1, 3)):
            rules.append((head, [rng.choice(symbols) for _ in range(rng.randint(1, 3))]))
        rules.append((head, [rng.choice(ODD_TERMINALS)]))
        if rng.random() < 0.5:
            rules.append((head, [""]))
    rules += [(a, [b, rng.choice(ODD_TERMINALS)]) for a, b in zip(ODD_HEADS, ODD_HEADS[1:])]  # all reachable
    return list({(h, tuple(b)): (h, b) for h, b in rules}.values())


@pytest.mark.parametrize("seed", range(40))
@pytest.mark.parametrize("warm", [False, True], ids=["cold", "warm"])
def test_random_grammars_spelled_oddly_agree(seed, warm):
    # Every road, from cold caches or after other roads filled them, gives what the passes
    # give; the engine builds unless two unequal states spell alike.
    rules = random_rules_spelled_oddly(seed)
    warmups = [WARMUPS["lalr-states"], WARMUPS["lr1-collection"], None] if warm else []
    for road in sorted({**ROADS, **TABLE_ROADS}):
        expected = warm_then(lambda: from_rules(rules, "S", StepByStep, ""), warmups, road)
        assert warm_then(lambda: from_rules(rules, "S", Grammar, ""), warmups, road) == expected
        if road in ROADS and not warm:
            assert natively(from_rules(rules, "S", Grammar, ""), road) in (None, expected)
            assert lalr_probe.declined() in ((None, "symbol text") if ENGINE_BUILDS else ("unchecked",))


@pytest.mark.needs_engine
@pytest.mark.parametrize("road", sorted(ROADS))
def test_random_grammars_with_an_empty_epsilon_are_built_natively(road):
    # An epsilon spelled "" makes A -> ◦ ε and A -> ε ◦ spell alike, in every grammar with an
    # empty production, and no two states of one text.
    for seed in range(20):
        rules = [(h, ["" if t == "ε" else t for t in body]) for h, body in random_rules_with_empty_bodies(seed)]
        rules += [("S", [h, "t0"]) for h in {h for h, _ in rules} - {t for _, b in rules for t in b} - {"S"}]
        expected = taken(from_rules(rules, "S", StepByStep, ""), road)
        assert natively(from_rules(rules, "S", Grammar, ""), road) == expected
        assert taken(from_rules(rules, "S", Grammar, ""), road) == expected


@pytest.mark.parametrize("road", ["lalr-tables", "lr1-tables", "propagated-lookaheads"])
def test_the_engine_reads_back_caches_the_step_by_step_construction_filled(road):
    # Entries made step by step are found by the engine as the passes would find them.
    def literal_first(make):
        Tarnwick.clear_cache()
        road_of(road)(build_grammar("JSON", cls=StepByStep))
        Tarnwick.get_canonical_lr0_states(build_grammar("JSON", cls=StepByStep))
        result = spelled(road_of(road)(make()))
        return result, spelled(tarnwick._closures), spelled(tarnwick._closures_lr1), spelled(tarnwick._closures_lalr)

    assert literal_first(lambda: build_grammar("JSON")) == literal_first(lambda: build_grammar("JSON", cls=StepByStep))


@pytest.mark.needs_engine
@pytest.mark.parametrize("road", sorted({**ROADS, **TABLE_ROADS}))
def test_a_second_build_reads_back_every_entry_it_needs(road):
    # Warm, the engine takes the same road again (the test build of the engine agrees), and
    # a second build adds no entry.
    g = build_grammar("JSON")
    first = warm_then(lambda: g, [], road)
    again = warm_then(lambda: g, [None], road)
    assert again == first
    if road in ROADS:
        assert natively(g, road) == first  # from cold caches, through the engine
        lr1 = road == "lr1-collection"
        closures = tarnwick._closures_lr1 if lr1 else tarnwick._closures
        sizes = len(tarnwick._closures), len(tarnwick._closures_lr1), len(tarnwick._closures_lalr)
        assert lalr_probe.states(g, lr1, closures, tarnwick._closures_lalr, False) is not None
        assert (len(tarnwick._closures), len(tarnwick._closures_lr1), len(tarnwick._closures_lalr)) == sizes


@pytest.mark.parametrize("road", ["lalr-tables", "lr1-tables"])
def test_a_cached_set_a_caller_changed_takes_the_step_by_step_construction(road):
    def changed_then(cls):
        Tarnwick.clear_cache()
        road_of(road)(build_grammar("EXPRESSION", cls=cls))
        cache = tarnwick._closures_lr1 if road == "lr1-tables" else tarnwick._closures_lalr
        next(iter(cache.values())).add("junk")  # callers may change what they are handed
        try:
            return spelled(road_of(road)(build_grammar("EXPRESSION", cls=cls)))
        except Exception as e:
            return type(e).__name__ + str(e)

    try:
        assert changed_then(Grammar) == changed_then(StepByStep)
    finally:
        Tarnwick.clear_cache()  # the changed set must not reach later builds


# Ctrl-C. The builds look at the interrupt flag once a state: the engine at each state of its
# collection, closure, propagation and table passes (and declines once a handler that raises
# nothing has run), the step-by-step passes at theirs, and host calls (str() of an int, say)
# at their own. A child stops a build at each look in turn, exactly (interrupts.py).
HANDLERS = ["KeyboardInterrupt", "HandlerError", "nothing"]


def child_rows(call):
    code = f"import os, sys; sys.path.insert(0, {os.path.dirname(__file__)!r}); import interrupts; interrupts.{call}"
    return [line.split() for line in output(code, timeout=120).splitlines()]


ENGINE_PASSES = {  # the kinds of looks of each build, in the order they first come
    "lalr-states": ["collection", "close", "propagate"],
    "lalr-tables": ["collection", "close", "propagate", "table"],
    "lr1-states": ["collection"],
    "lr1-tables": ["collection", "table"],
}


@pytest.mark.needs_engine
@pytest.mark.parametrize("road", sorted(ENGINE_PASSES))
@pytest.mark.parametrize("kind", HANDLERS)
def test_ctrl_c_at_each_look_of_the_engine(road, kind):
    # The engine unwinds with nothing made and lets the handler run once: the build fails
    # with what the handler raised, or declines when it raised nothing.
    kinds, *rows = child_rows(f"engine_looks({road!r}, 'EXPRESSION', {kind!r})")
    assert list(dict.fromkeys(kinds)) == ENGINE_PASSES[road]
    if road.startswith("lalr"):  # the fixed point takes more than one round: all states, then those marked
        assert kinds.count("close") > kinds.count("collection")
    last = len(kinds)
    raised = "None" if kind == "nothing" else kind
    assert rows == [[str(n), str(n), "1", raised, "True"] for n in range(1, last + 1)] + [
        [str(last + 1), str(last), "0", "built", "False"]
    ]


@pytest.mark.parametrize("road", sorted(ENGINE_PASSES))
@pytest.mark.parametrize("cls, kind", [
    ("Grammar", "KeyboardInterrupt"),
    ("Grammar", "HandlerError"),  # inside a host call of the engine too: the build's first error
    ("Grammar", "nothing"),  # the engine declines, the step-by-step passes build it all
    ("StepByStep", "KeyboardInterrupt"),
    ("StepByStep", "HandlerError"),
    ("StepByStep", "nothing"),
])
def test_ctrl_c_at_each_look_of_a_build(road, cls, kind):
    # Whichever look takes SIGINT, the handler runs once there: the build fails with what it
    # raised, or, when it raised nothing, comes out exactly as an undisturbed one.
    (states,), *rows = child_rows(f"every_look({road!r}, 'EXPRESSION', {cls!r}, {kind!r})")
    last = len(rows) - 1
    assert last >= int(states)  # one look a state at least
    shown = "undisturbed" if kind == "nothing" else kind
    assert rows == [[str(n), str(n), "1", shown] for n in range(1, last + 1)] + [
        [str(last + 1), str(last), "0", "undisturbed"]
    ]


# ---------------------------------------------------------------- past 512 symbols

# Lookahead sets are as wide as the grammar's terminals, on the heap past 512.
def many_terminals(n, empty=False):
    """A's items carry every one of n terminals as lookaheads (FIRST(B)), and `a`."""
    rules = [("S", ["A", "B"]), ("A", ["a"]), ("A", ["A", "a"])] + [("B", [f"t{i}"]) for i in range(n)]
    return rules + [("B", ["ε"])] * empty


LARGE = {
    "PASCAL_8": lambda: build_grammar("PASCAL_8"),  # 864 symbols, 79 of them terminals
    "600 terminals": lambda: from_rules(many_terminals(600), "S", Grammar),
    "600 terminals and ε": lambda: from_rules(many_terminals(600, True), "S", Grammar, "ε"),
}


class Cache(dict):
    pass


def stepwise(show):
    """`show()` on the step-by-step road of the package's own grammar class: the engine steps
    aside while a closure cache is not a plain dict (and the passes are as quick as ever)."""
    saved = tarnwick._closures, tarnwick._closures_lalr, tarnwick._closures_lr1
    tarnwick._closures, tarnwick._closures_lalr, tarnwick._closures_lr1 = Cache(), Cache(), Cache()
    try:
        return show()
    finally:
        tarnwick._closures, tarnwick._closures_lalr, tarnwick._closures_lr1 = saved


# Canonical LR(1) past 512 symbols on the grammars of many terminals: 8 Pascals have 13,978
# LR(1) states, too many to compare object by object in the suite.
def large_cases(roads):
    return [(name, road) for name in sorted(LARGE) for road in roads if name != "PASCAL_8" or "lr1" not in road]


@pytest.mark.needs_engine
@pytest.mark.parametrize("name, road", large_cases(sorted(ROADS)))
def test_states_roads_agree_past_512_symbols(name, road):
    g = LARGE[name]()
    assert len(g.symbols) > 512
    expected = stepwise(lambda: taken(g, road))
    assert taken(g, road) == expected
    assert natively(g, road) == expected  # the engine takes it, with digests that collide


@pytest.mark.parametrize("name, road", large_cases(sorted(TABLE_ROADS)))
def test_tables_agree_past_512_symbols(name, road):
    g, build = LARGE[name](), TABLE_ROADS[road]
    assert observed(g, build) == stepwise(lambda: observed(g, build))


@pytest.mark.needs_engine
@pytest.mark.parametrize("road", sorted({**ROADS, **TABLE_ROADS}))
def test_warm_caches_agree_past_512_symbols(road):
    g = LARGE["600 terminals and ε"]()
    warmups = [WARMUPS["lalr-states"], WARMUPS["lr1-collection"], None]
    warm = warm_then(lambda: g, warmups, road)
    assert warm == stepwise(lambda: warm_then(lambda: g, warmups, road))
    # The engine reads every entry back, wide lookahead sets too, and adds none.
    if road in ROADS:
        lr1 = road == "lr1-collection"
        sizes = len(tarnwick._closures), len(tarnwick._closures_lr1), len(tarnwick._closures_lalr)
        closures = tarnwick._closures_lr1 if lr1 else tarnwick._closures
        assert lalr_probe.states(g, lr1, closures, tarnwick._closures_lalr, False) is not None
        assert (len(tarnwick._closures), len(tarnwick._closures_lr1), len(tarnwick._closures_lalr)) == sizes


@pytest.mark.parametrize("road", sorted({**ROADS, **TABLE_ROADS}))
def test_a_first_set_naming_a_non_terminal_agrees(road):
    # Lookahead sets number the terminals only; a FIRST set a caller gave a non-terminal
    # (through the saved state's own dict) makes non-terminal lookaheads, step by step.
    g = from_rules([("S", ["A", "b"]), ("A", ["a"]), ("A", ["A", "a"])], "S", Grammar)
    fields = ("_end_symbol _epsilon _firsts _firsts_computed _follows _follows_computed _non_terminals "
              "_productions _productions_by_symbol _productions_cache _start_symbol _symbols _terminals").split()
    g.first([g.start_symbol])
    firsts = dict(zip(fields, g.__reduce__()[2]))["_firsts"]
    b = next(s for s in g.terminals if s.symbol == "b")
    firsts[b].add(g.start_symbol)
    expected = stepwise(lambda: warm_then(lambda: g, [], road))
    if "lr1" not in road:  # in LR(1) only the start closure expands A, asking the augmented grammar
        assert "S, b" in str(expected) or "b, S" in str(expected)
    assert warm_then(lambda: g, [], road) == expected
    if road in ROADS:
        assert natively(g, road) in (None, expected)


# ---------------------------------------------------------------- declines

ABC = [("S", ["A", "B"]), ("A", ["a", "A"]), ("A", ["b"]), ("B", ["c", "B"]), ("B", ["A", "c"])]


def abc_with(edit):
    """The grammar ABC after `edit(g, sym)` changed it through its saved state."""
    g, sym = make(ABC, "S")
    g.first([sym("S")])
    edit(dict(zip(FIELD_NAMES, g.__reduce__()[2])), sym)
    return g


def edited_cache(lr1):
    """Caches a build filled for ABC, with one closure a caller shortened: the same grammar."""
    Tarnwick.clear_cache()
    (LR1 if lr1 else Tarnwick.get_goto_action_tables_lalr)(make(ABC, "S")[0])
    cache = tarnwick._closures_lr1 if lr1 else tarnwick._closures_lalr
    max(cache.values(), key=len).pop()
    return make(ABC, "S")[0], (tarnwick._closures_lr1 if lr1 else tarnwick._closures), tarnwick._closures_lalr


FIELD_NAMES = ("_end_symbol _epsilon _firsts _firsts_computed _follows _follows_computed _non_terminals "
               "_productions _productions_by_symbol _productions_cache _start_symbol _symbols _terminals").split()

# How each reason the engine declines for is met: case -> (reason, grammar and caches, whether
# the mirror check fails).
DECLINES = {
    "built": (None, lambda lr1: (make(ABC, "S")[0], {}, {}), False),
    "a planted key": ("foreign object",
                      lambda lr1: (abc_with(lambda f, sym: f["_firsts"].update({"planted": set()})), {}, {}), False),
    "a space in a text": ("symbol text", lambda lr1: (make(SPELLED_ALIKE["a space"], "S")[0], {}, {}), False),
    # the README's grammars: epsilon spelled "", and a name with a space
    "an empty epsilon": (None, lambda lr1: (make([("S", ["A", "a", "b"]), ("S", ["a", "c"]), ("A", [""])], "S",
                                                 epsilon="")[0], {}, {}), False),
    "an empty epsilon twice": (None, lambda lr1: (make([("S", ["E", "S", "S"]), ("S", ["b", "d", "E"]), ("E", [""])],
                                                       "S", epsilon="")[0], {}, {}), False),
    "a head nothing names": (None, lambda lr1: (make(FIXTURES["UNREACHED"][0], "S")[0], {}, {}), False),
    "a name with a space": (None, lambda lr1: (make([("S", ["type name", "x"]), ("type name", ["a", "type name"]),
                                                     ("type name", [""])], "S", epsilon="")[0], {}, {}), False),
    "FIRST names a non-terminal": (
        "lookahead", lambda lr1: (abc_with(lambda f, sym: f["_firsts"][sym("c")].add(sym("S"))), {}, {}), False),
    "no productions": ("body symbol", lambda lr1: (make([("S", ["a", "N"])], "S", nonterminals=["N"])[0], {}, {}),
                       False),
    # a head taken out of the non-terminals has no productions in the augmented grammar
    "a head no non-terminal": (
        "body symbol", lambda lr1: (abc_with(lambda f, sym: f["_non_terminals"].discard(sym("A"))), {}, {}), False),
    "a key not (str, frozenset)": ("foreign cache", lambda lr1: (make(ABC, "S")[0], {"planted": 1}, {}), False),
    "a closure shortened": ("edited cache", edited_cache, False),
    "the mirror disagrees": ("unchecked", lambda lr1: (make(ABC, "S")[0], {}, {}), True),
}


@pytest.mark.needs_engine
@pytest.mark.parametrize("lr1", [False, True], ids=["LALR(1)", "LR(1)"])
@pytest.mark.parametrize("case", sorted(DECLINES))
def test_each_decline_tells_its_reason(case, lr1):
    # The test build of the engine declines (None) for exactly this reason, or builds.
    reason, make_case, mirror_fails = DECLINES[case]
    g, closures, closures_lalr = make_case(lr1)
    classes = ((tarnwick.LR1ShiftReduceConflictException, tarnwick.LR1ReduceReduceConflictException) if lr1 else
               (tarnwick.LALRShiftReduceConflictException, tarnwick.LALRReduceReduceConflictException))
    try:
        out = lalr_probe.tables(g, lr1, closures, closures_lalr, KINDS, classes, mirror_fails)
    finally:
        Tarnwick.clear_cache()
    assert (out is None, lalr_probe.declined()) == (reason is not None, reason)
