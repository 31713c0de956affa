"""Overrides, host code that changes a grammar while its sets are computed, objects from
`__new__` or a restore with None or wrong fields, and misuse of the C-level entries."""
import pickle

import pytest

import grammar_client as client
from memory import assert_no_growth
from orvalt.common.types import Symbol
from orvalt.grammar.grammar import (
    AttributedGrammar,
    AttributedProductionsSet,
    Grammar,
    Production,
    ProductionsSet,
    SymbolNotPresentInGrammarException,
)

S, A, B, C = (Symbol(x) for x in "SABC")
a, b, c, d = (Symbol(x, True) for x in "abcd")
EPS = Symbol("e", True, True)
END = Symbol("\0", True)


def build(cls=Grammar):
    g = cls(S)
    g[S] += (A, B)
    g[A] += (a,)
    g[B] += (b,)
    return g


# ---------------------------------------------------------------- overrides


def test_override_of_first_changes_follow():
    class Wider(Grammar):
        def first(self, production):
            result = super().first(production)
            if production and production[0] == B:
                result.add(c)
            return result

    plain, wide = build(), build(Wider)
    assert plain.follow(A) == {b}
    assert wide.follow(A) == {b, c}
    assert client.native_first(wide, [B]) == {b, c}
    assert client.native_follow(wide, A) == {b, c}


def test_override_results_are_checked_when_called_natively():
    class Listy(Grammar):
        def first(self, production):
            return list(super().first(production))

    g = build(Listy)
    with pytest.raises(TypeError, match="^Expected set, got list$"):
        g.follow(A)
    assert g.first([A]) == [a]  # a host call returns the override's result as it is

    class Nothing(Grammar):
        def first(self, production):
            return None

    with pytest.raises(TypeError, match="unsupported operand"):
        build(Nothing).follow(A)

    class BadDict(Grammar):
        def to_dict(self):
            return []

    assert client.native_id(build(BadDict)) == build().id


def test_instance_attribute_override_on_a_subclass():
    class Plain(Grammar):
        pass

    g = build(Plain)
    g.follow = lambda symbol: {"replaced"}
    assert client.native_follow(g, A) == {"replaced"}
    assert client.native_follow(build(), A) == {b}


# ---------------------------------------------------------------- re-entrancy


def test_override_adding_productions_during_follow_gives_the_final_sets():
    class Growing(Grammar):
        grown = False

        def first(self, production):
            if not self.grown:
                self.grown = True
                self[B] += (B, d)
                self[A] += (C,)
                self[C] += (c,)
            return super().first(production)

    g = build(Growing)
    result = {x: set(g.follow(x)) for x in (A, B)}
    fresh = build()
    fresh[B] += (B, d)
    fresh[A] += (C,)
    fresh[C] += (c,)
    assert result == {x: fresh.follow(x) for x in (A, B)}
    assert g.follow(C) == fresh.follow(C) == {b}


def test_override_reinitialising_during_follow_is_refused():
    class Reset(Grammar):
        def first(self, production):
            self.__init__(S)
            self[S] += (a,)
            return {b}

    g = build(Reset)
    with pytest.raises(RuntimeError, match="replaced while its FOLLOW sets were computed"):
        g.follow(A)
    assert g.follow(S) == {END}  # the grammar the override left behind works


def test_override_emptying_fields_during_follow_raises():
    class Emptied(Grammar):
        def first(self, production):
            self.__setstate__((None,) * 13)
            return super().first(production)

    g = build(Emptied)
    with pytest.raises(TypeError):
        g.follow(A)


def test_override_recursing_into_follow_ends_in_recursion_error():
    class Loop(Grammar):
        def first(self, production):
            self.follow(A)
            return super().first(production)

    with pytest.raises(RecursionError):
        build(Loop).follow(A)


class Meddling(Symbol):
    """A symbol whose hashing writes to a grammar: host code in the middle of set work."""

    target = None
    budget = 0

    def __hash__(self):
        if Meddling.target is not None and Meddling.budget > 0:
            Meddling.budget -= 1
            Meddling.target[Symbol("M%d" % Meddling.budget)] += (a,)
        return Symbol.__hash__(self)

    def __eq__(self, other):
        return Symbol.__eq__(self, other)


def test_symbols_whose_hashing_writes_to_the_grammar():
    m = Meddling("m", True)
    g = Grammar(S)
    g[S] += (A, m)
    g[A] += (a,)
    Meddling.target, Meddling.budget = g, 50
    try:
        for _ in range(3):
            try:
                g.follow(A)
                g.first([S])
                g.id
                g.to_dict()
                Grammar.AugmentGrammar(g)
                Grammar.Reverse(g)
            except (RuntimeError, KeyError):
                pass  # a set changed size under a walk: refused, not crashed
    finally:
        Meddling.target = None
    g.follow(A)
    assert m in g.follow(A)


# ---------------------------------------------------------------- None and wrong fields


def test_grammar_from_new():
    g = Grammar.__new__(Grammar)
    calls = [
        lambda: g.first([S]),
        lambda: g.first([]),
        lambda: g.follow(S),
        lambda: g.id,
        lambda: g.to_dict(),
        lambda: g.productions,
        lambda: g.terminals,
        lambda: g[S],
        lambda: g.__setitem__(S, ProductionsSet()),
        lambda: Grammar.IsLeftRegular(g),
        lambda: Grammar.AugmentGrammar(g),
        lambda: Grammar.Reverse(g),
        lambda: client.native_add_production(g, S, [a]),
        lambda: client.native_derives(g, S),
        lambda: client.native_id(g),
    ]
    for call in calls:
        with pytest.raises(TypeError):
            call()
    assert g.start_symbol is None and g.end_symbol is None
    ag = AttributedGrammar.__new__(AttributedGrammar)
    with pytest.raises(TypeError):
        ag.get_reductor(Production(S, [a]))
    with pytest.raises(TypeError):
        client.native_add_attributed(ag, S, [a], None)


GRAMMAR_STATE = dict(
    _end_symbol=0, _epsilon=1, _firsts=2, _firsts_computed=3, _follows=4, _follows_computed=5, _non_terminals=6,
    _productions=7, _productions_by_symbol=8, _productions_cache=9, _start_symbol=10, _symbols=11, _terminals=12,
)


def with_state(**changes):
    g = build()
    g.follow(A)
    g.first([S])
    st = list(g.__reduce__()[2])
    for name, value in changes.items():
        st[GRAMMAR_STATE[name]] = value
    r = Grammar.__new__(Grammar)
    r.__setstate__(tuple(st))
    return r


@pytest.mark.parametrize(
    "changes",
    [
        dict(_productions={S: 1}, _firsts_computed=False, _follows_computed=False),
        dict(_productions={S: ProductionsSet.__new__(ProductionsSet)}, _firsts_computed=False, _follows_computed=False),
        dict(_firsts={S: [a]}, _firsts_computed=False),
        dict(_firsts={"x": {a}}, _firsts_computed=False),
        dict(_follows={S: None}, _follows_computed=False),
        dict(_productions_by_symbol={S: {1}}),
        dict(_productions_by_symbol={S: [Production(S, [a])]}),
        dict(_productions_by_symbol={S: {Production.__new__(Production)}}),
        dict(_terminals={None}),
        dict(_non_terminals={1}, _firsts_computed=False),
        dict(_start_symbol=None, _end_symbol=None),
        dict(_symbols=None),
    ],
)
def test_restored_garbage_raises(changes):
    g = with_state(**changes)
    failures = 0
    for call in (
        lambda: g.first([S]),
        lambda: g.follow(A),
        lambda: g.id,
        lambda: g.to_dict(),
        lambda: g.productions,
        lambda: Grammar.AugmentGrammar(g),
        lambda: Grammar.Reverse(g),
        lambda: Grammar.IsRegular(g),
        lambda: g.__setitem__(C, g[C].__iadd__((a, c))),
    ):
        try:
            call()
        except (TypeError, KeyError, ValueError, RuntimeError, IndexError, AttributeError):
            failures += 1
    assert failures  # every variant is refused somewhere, and nothing crashed


def test_productions_with_none_fields():
    p = Production.__new__(Production)
    ag = AttributedGrammar(S)
    with pytest.raises(KeyError):
        ag.get_reductor(p)
    assert p != Production(S, [a]) and Production(S, [a]) != p
    q = Production.__new__(Production)
    q.__setstate__((0, S, None, None))
    assert q != Production(S, [])
    with pytest.raises(TypeError):
        Grammar(S).__setitem__(S, pickle.loads(pickle.dumps(ProductionsSet.__new__(ProductionsSet))))


# ---------------------------------------------------------------- C-level entries


@pytest.mark.parametrize(
    "head, body, error, message",
    [
        (None, [a], TypeError, "Cannot convert NoneType to orvalt.common.types.Symbol"),
        ("S", [a], TypeError, "Cannot convert str to orvalt.common.types.Symbol"),
        (a, [b], ValueError, "head can not be a terminal symbol"),
        (S, [a, None], TypeError, "Cannot convert NoneType to orvalt.common.types.Symbol"),
        (S, (a,), TypeError, "Expected list, got tuple"),
    ],
)
def test_native_add_production_refuses_before_storing(head, body, error, message):
    g = build()
    before = g.__reduce__()[2]
    with pytest.raises(error) as e:
        client.native_add_production(g, head, body)
    assert str(e.value) == message
    assert g.__reduce__()[2] == before


def test_native_add_production():
    g = Grammar(S)
    body = [A, a]
    client.native_add_production(g, S, body)
    client.native_add_production(g, A, [EPS])
    assert type(g[S]) is ProductionsSet and g[S].productions == [[A, a]]
    assert [p for p in g.productions if p.head == S][0].production is body
    assert g[S].productions[0] is not body
    assert g.first([S]) == {a} and client.native_derives(g, A)
    with pytest.raises(TypeError, match="^'NoneType' object is not iterable$"):
        client.native_add_production(g, B, None)
    assert type(g[B]) is ProductionsSet and g[B].productions == []  # steps before the body stay


def test_native_set_entries():
    ps = ProductionsSet()
    with pytest.raises(TypeError, match="^'NoneType' object is not iterable$"):
        client.native_set_add(ps, None)
    with pytest.raises(TypeError, match="^Cannot convert NoneType"):
        client.native_set_add(ps, [None])
    body = [a]
    client.native_set_add(ps, body)
    assert ps.productions == [[a]] and ps.__reduce__()[2][0] is not body
    aps = AttributedProductionsSet()
    client.native_set_add_attributed(aps, [a], "r")
    with pytest.raises(TypeError):
        client.native_set_add_attributed(aps, [1], "s")
    assert aps.__reduce__()[2][1] == "r"


def test_native_field_reads_and_fast_production():
    g = build()
    f = client.fields(g)
    assert f["_start_symbol"] is S and f["_end_symbol"] == END
    assert f["_non_terminals"] == {S, A, B} and f["_symbols"] == {S, END, A, B, a, b}
    assert list(f["_productions_by_symbol"]) == [S, A, B]
    assert client.native_id(g) == g.id
    body = [a, B]
    p = client.make(S, body)
    assert type(p) is Production and p == Production(S, [a, B])
    assert client.production_fields(p) == (S, body, "S -> a B", hash(Production(S, [a, B])))
    assert client.production_fields(p)[1] is body
    with pytest.raises(TypeError, match=r"^Argument 'head' has incorrect type \(expected orvalt\.common\.types\.Symbol, got NoneType\)$"):
        client.make(None, [])
    with pytest.raises(ValueError):
        client.make(a, [])
    with pytest.raises(SymbolNotPresentInGrammarException):
        client.native_first(g, [C])


# ---------------------------------------------------------------- references


def test_no_leaks():
    def r(nodes) -> None:
        return None

    def churn():
        for _ in range(1000):
            g = build()
            g.follow(A)
            g.first([S, A])
            g.id
            g.to_dict()
            Grammar.AugmentGrammar(g)
            Grammar.Reverse(g)
            Grammar.IsRegular(g)
            pickle.loads(pickle.dumps(g))
            ag = AttributedGrammar(S)
            client.native_add_attributed(ag, S, [a, A], r)
            client.native_get_reductor(ag, Production(S, [a, A]))
            for bad in (lambda: g.first([C]), lambda: Production(a, [b]), lambda: g.follow(None)):
                try:
                    bad()
                except (ValueError, SymbolNotPresentInGrammarException):
                    pass

    assert_no_growth(churn, slack=500)  # a leak per round would be 1000 or more


@pytest.mark.parametrize(
    "helper",
    [
        lambda g: Grammar(S),
        lambda g: AttributedGrammar(S),
        Grammar.AugmentGrammar,
        Grammar.Reverse,
    ],
    ids=["grammar", "attributed", "augment", "reverse"],
)
def test_override_making_other_grammars_during_follow_ends(helper):
    # Writes to other grammars must not keep this grammar's FOLLOW passes going.
    class Helped(Grammar):
        calls = 0

        def first(self, production):
            Helped.calls += 1
            if Helped.calls > 1000:
                raise AssertionError("FOLLOW passes do not end")
            helper(self)
            return super().first(production)

    g = build(Helped)
    assert g.follow(A) == {b}
    assert g.follow(B) == build().follow(B)


def test_override_rewriting_a_known_production_during_follow_ends():
    # A duplicate write changes no production: the passes still reach their fixed point.
    class Ensuring(Grammar):
        calls = 0

        def first(self, production):
            Ensuring.calls += 1
            if Ensuring.calls > 1000:
                raise AssertionError("FOLLOW passes do not end")
            self[A] += (a,)
            return super().first(production)

    g = build(Ensuring)
    assert g.follow(A) == {b}
    assert g.follow(B) == build().follow(B)
