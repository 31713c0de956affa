"""AttributedGrammar: reductors by production, the two ways in, and what native callers see."""
import pytest

import grammar_client as client
from orvalt.common.types import AST, ASTListView, Symbol
from orvalt.grammar.grammar import (
    AttributedGrammar,
    AttributedProductionsSet,
    Grammar,
    Production,
    ProductionsSet,
)

S, A = Symbol("S"), Symbol("A")
a, b = Symbol("a", True), Symbol("b", True)
EPS = Symbol("e", True, True)


def f(nodes: ASTListView) -> AST:
    return None


def g(nodes: ASTListView) -> AST:
    return None


def reductors(ag):
    return ag.__reduce__()[2][10]


def test_construction():
    ag = AttributedGrammar(S)
    assert ag.end_symbol == Symbol("\0", True) and reductors(ag) == {}
    assert AttributedGrammar(start_symbol=S, end_symbol="$").end_symbol == Symbol("$", True)
    assert isinstance(ag, Grammar)
    with pytest.raises(ValueError, match="^start_symbol can't be terminal$"):
        AttributedGrammar(a)
    with pytest.raises(TypeError, match=r"^Argument 'end_symbol' has incorrect type \(expected str, got NoneType\)$"):
        AttributedGrammar(S, None)
    with pytest.raises(TypeError, match=r"^Argument 'start_symbol' has incorrect type \(expected orvalt\.common\.types\.Symbol, got NoneType\)$"):
        AttributedGrammar(None)
    with pytest.raises(TypeError, match=r"^__init__\(\) takes at most 2 positional arguments \(3 given\)$"):
        AttributedGrammar(S, "$", 1)


def test_duplicate_body_gets_the_new_reductor():
    ag = AttributedGrammar(S)
    ag[A] += ((a,), f)
    ag[A] += ((a,), g)
    assert ag[A].productions == [[a]]
    assert ag.get_reductor(Production(A, [a])) is g
    assert len(reductors(ag)) == 1


def test_subscript_read_is_not_kept():
    ag = AttributedGrammar(S)
    first, second = ag[A], ag[A]
    assert type(first) is AttributedProductionsSet and first is not second
    assert A not in ag.non_terminals


def test_get_reductor_refusals():
    ag = AttributedGrammar(S)
    ag[S] += ((a,), f)
    for missing in (Production(S, [b]), None):
        with pytest.raises(KeyError) as e:
            ag.get_reductor(missing)
        assert e.value.args == (missing,)
    with pytest.raises(TypeError, match="Argument 'production' has incorrect type"):
        ag.get_reductor((S, [a]))
    with pytest.raises(TypeError, match=r"^get_reductor\(\) takes exactly 1 positional argument \(0 given\)$"):
        ag.get_reductor()


def test_setitem_needs_an_attributed_set_and_deletion_is_refused():
    ag = AttributedGrammar(S)
    with pytest.raises(TypeError, match="expected orvalt.grammar.grammar.AttributedProductionsSet, got orvalt.grammar.grammar.ProductionsSet"):
        ag[S] = ProductionsSet()
    with pytest.raises(NotImplementedError, match="AttributedGrammar$"):
        del ag[S]
    assert "AttributedProductionsSet: the productions for the given symbol" in AttributedGrammar.__getitem__.__doc__
    assert "productions (AttributedProductionsSet)" in AttributedGrammar.__setitem__.__doc__


def test_second_epsilon_stores_neither_production_nor_reductor():
    ag = AttributedGrammar(S)
    ag[S] += ((EPS,), f)
    with pytest.raises(ValueError, match="^Only can exists one epsilon symbol$"):
        ag[A] += ((Symbol("x", True, True),), g)
    assert list(reductors(ag).values()) == [f]


def test_native_slot_8_and_9():
    ag = AttributedGrammar(S)
    body = [a, A]
    client.native_add_attributed(ag, S, body, "any object")  # no check of the reductor
    client.native_add_attributed(ag, A, [b], None)
    client.native_add_attributed(ag, A, [b], 7)  # an equal production: value replaced
    assert client.native_get_reductor(ag, Production(S, [a, A])) == "any object"
    assert ag.get_reductor(Production(A, [b])) == 7
    # the head's set made by the native path is a plain ProductionsSet
    assert type(ag[A]) is ProductionsSet
    assert [p for p in ag.productions if p.head == S][0].production is body
    with pytest.raises(ValueError, match="^head can't be a terminal symbol$"):
        client.native_add_attributed(ag, a, [b], f)
    with pytest.raises(KeyError):
        client.native_get_reductor(ag, Production(S, [b]))


def test_mixing_the_two_ways():
    ag = AttributedGrammar(S)
    ag[S] += ((a,), f)
    client.native_add_attributed(ag, S, [b], g)
    assert ag[S].productions == [[a], [b]] and ag[S].__reduce__()[2][1] is f
    assert ag.get_reductor(Production(S, [b])) is g
    client.native_add_attributed(ag, A, [a], g)
    with pytest.raises(TypeError, match="Cannot convert tuple to orvalt.common.types.Symbol"):
        ag[A] += ((b,), f)
    with pytest.raises(TypeError, match="Argument 'productions' has incorrect type"):
        ag[A] += (b,)
    # the plain set's += stored the body before the assignment was refused
    assert ag[A].productions == [[a], [b]] and Production(A, [b]) not in ag.productions


def test_reductors_take_no_part_in_identity():
    plain, attributed = Grammar(S, "$"), AttributedGrammar(S, "$")
    plain[S] += (a, S)
    attributed[S] += ((a, S), f)
    assert plain.id == attributed.id and plain.to_dict() == attributed.to_dict()


def test_subclass_without_own_initializer_run():
    class Half(AttributedGrammar):
        def __init__(self, start):
            Grammar.__init__(self, start)

    h = Half(S)
    with pytest.raises(TypeError, match="^'NoneType' object is not subscriptable$"):
        client.native_add_attributed(h, S, [a], f)
    assert Production(S, [a]) in h.productions  # registered before the reductor failed
    with pytest.raises(TypeError, match="^'NoneType' object is not subscriptable$"):
        h.get_reductor(Production(S, [a]))
    with pytest.raises(TypeError, match="^'NoneType' object is not subscriptable$"):
        h[A] += ((b,), f)


def test_get_reductor_override_is_honoured_natively():
    class Logged(AttributedGrammar):
        def get_reductor(self, production):
            return ("logged", production.id)

    lg = Logged(S)
    lg[S] += ((a,), f)
    assert client.native_get_reductor(lg, Production(S, [a])) == ("logged", "S -> a")
