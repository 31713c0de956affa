"""Production and the productions sets: values, keys of bodies, the `+=` protocol, reductor checks."""
import pytest

from orvalt.common.types import AST, ASTListView, Symbol
from orvalt.grammar.grammar import AttributedProductionsSet, Production, ProductionsSet

E, T = Symbol("E"), Symbol("T")
PLUS = Symbol("+", True)
A, B = Symbol("a", True), Symbol("b", True)
EPS = Symbol("e", True, True)


def test_worked_example_text_and_hash():
    p = Production(E, [E, PLUS, T])
    assert p.id == str(p) == repr(p) == "E -> E + T"
    assert hash(p) == -943732812
    assert p.head is E


def test_body_is_the_given_list_and_empty_body():
    body = [A]
    p = Production(E, body)
    assert p.production is body
    s = Production(Symbol("S"), [])
    assert s.id == "S -> "


def test_value_semantics():
    p, q = Production(E, [E, PLUS, T]), Production(E, [E, PLUS, T])
    assert p == q and not (p != q) and hash(p) == hash(q)
    assert {p: 1}[q] == 1
    # same texts, other flags: same text and hash, yet unequal
    r = Production(E, [Symbol("E"), Symbol("+"), T])
    assert r.id == p.id and hash(r) == hash(p) and r != p
    for other in ((E,), [E], "E -> E + T", None):
        assert p != other and not (p == other)
    with pytest.raises(TypeError):
        p < q  # noqa: B015


def test_later_change_of_the_body_changes_equality_not_hash():
    body = [A]
    p = Production(E, body)
    before = hash(p)
    body.append(B)
    assert p != Production(E, [A]) and p == Production(E, [A, B])
    assert hash(p) == before and p.id == "E -> a"


class SubSymbol(Symbol):
    pass


def test_subclasses_count_as_symbols():
    p = Production(SubSymbol("X"), [SubSymbol("y", True)])
    assert p.id == "X -> y"


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((A, [E]), ValueError, "head can't be a terminal symbol"),
        ((EPS, []), ValueError, "head can't be a terminal symbol"),
        ((E, ("a",)), TypeError, "Argument 'production' has incorrect type (expected list, got tuple)"),
        ((E, type("L", (list,), {})()), TypeError, "Argument 'production' has incorrect type (expected list, got L)"),
        (("E", []), TypeError, "Argument 'head' has incorrect type (expected orvalt.common.types.Symbol, got str)"),
        ((E, ["a"]), TypeError, "Cannot convert str to orvalt.common.types.Symbol"),
        ((E, None), TypeError, "'NoneType' object is not iterable"),
        # None is no symbol: refused before anything is stored
        ((None, [A]), TypeError, "Argument 'head' has incorrect type (expected orvalt.common.types.Symbol, got NoneType)"),
        ((E, [A, None]), TypeError, "Cannot convert NoneType to orvalt.common.types.Symbol"),
        ((E,), TypeError, "__init__() takes exactly 2 positional arguments (1 given)"),
        ((E, [], 1), TypeError, "__init__() takes exactly 2 positional arguments (3 given)"),
    ],
)
def test_construction_refusals(args, error, message):
    with pytest.raises(error) as e:
        Production(*args)
    assert str(e.value) == message
    p = Production(T, [A])
    with pytest.raises(error):
        p.__init__(*args)
    assert (p.head, p.production, p.id) == (T, [A], "T -> a")  # nothing stored


def test_keywords_and_reinitialisation():
    p = Production(production=[A], head=E)
    assert p.id == "E -> a"
    with pytest.raises(TypeError, match="unexpected keyword argument 'body'"):
        Production(E, body=[])
    p.__init__(T, [B])
    assert (p.id, hash(p)) == ("T -> b", Production(T, [B]).__hash__())


def test_text_errors_after_storing():
    nameless = Symbol(None, True)
    p = Production.__new__(Production)
    with pytest.raises(TypeError, match="sequence item 1: expected str instance, NoneType found"):
        p.__init__(E, [A, nameless])
    assert p.head is E and p.id is None


def test_empty_object_from_new():
    p = Production.__new__(Production)
    assert (p.head, p.production, p.id, hash(p)) == (None, None, None, 0)
    assert p == Production.__new__(Production)
    with pytest.raises(TypeError):
        str(p)
    with pytest.raises(TypeError):
        repr(p)


def test_subclass_constructor_is_honoured():
    class Named(Production):
        def __init__(self, head, production, note):
            super().__init__(head, production)
            self.note = note

    n = Named(E, [A], "x")
    assert n.note == "x" and n == Production(E, [A])


# ---------------------------------------------------------------- ProductionsSet


def test_bodies_are_kept_once_in_insertion_order():
    ps = ProductionsSet()
    same = ps
    ps += (A, B)
    ps += (B,)
    ps += (A, B)
    assert ps is same
    assert ps.productions == [[A, B], [B]]
    copies = ps.productions
    copies[0].append(E)
    copies.append([E])
    assert ps.productions == [[A, B], [B]]


def test_last_added_is_the_stored_body():
    ps = ProductionsSet()
    ps += (A, B)
    stored = ps.__reduce__()[2][0]
    ps += (B,)
    ps += (A, B)
    assert ps.__reduce__()[2][0] is stored


@pytest.mark.parametrize(
    "first, second",
    [
        ((Symbol("a,b", True),), (A, B)),  # the key joins texts with a comma
        ((A,), (Symbol("a"),)),  # only texts enter the key
    ],
)
def test_colliding_keys_keep_the_first_body(first, second):
    ps = ProductionsSet()
    ps += first
    ps += second
    assert ps.productions == [list(first)]
    assert ps.__reduce__()[2][0] == list(first)


def test_empty_body():
    ps = ProductionsSet()
    ps += ()
    assert ps.productions == [[]] and ps.__reduce__()[2][1] == {"": []}


@pytest.mark.parametrize(
    "value, message",
    [
        ([A], "Argument 'production' has incorrect type (expected tuple, got list)"),
        (None, "Argument 'production' has incorrect type (expected tuple, got NoneType)"),
        (type("Tu", (tuple,), {})((A,)), "Argument 'production' has incorrect type (expected tuple, got Tu)"),
        ((A, "b"), "Cannot convert str to orvalt.common.types.Symbol"),
        ((A, None), "Cannot convert NoneType to orvalt.common.types.Symbol"),
        ((Symbol(None, True),), "sequence item 0: expected str instance, NoneType found"),
    ],
)
def test_iadd_refusals_change_nothing(value, message):
    ps = ProductionsSet()
    ps += (A,)
    with pytest.raises(TypeError) as e:
        ps += value
    assert str(e.value) == message
    assert ps.productions == [[A]]


def test_plain_sum_and_arguments_refused():
    ps = ProductionsSet()
    with pytest.raises(TypeError):
        ps + (A,)  # noqa: B018
    with pytest.raises(TypeError, match=r"^__init__\(\) takes exactly 0 positional arguments \(1 given\)$"):
        ProductionsSet(1)
    with pytest.raises(TypeError, match="unexpected keyword argument 'x'"):
        AttributedProductionsSet(x=1)


def test_reinitialising_empties_the_set():
    ps = ProductionsSet()
    ps += (A,)
    ps.__init__()
    assert ps.productions == [] and ps.__reduce__()[2][0] == []


def test_set_from_new_refuses_work():
    ps = ProductionsSet.__new__(ProductionsSet)
    with pytest.raises(TypeError, match="^Expected dict, got NoneType$"):
        ps += (A,)
    with pytest.raises(TypeError, match="^Expected dict, got NoneType$"):
        ps.productions  # noqa: B018


# ---------------------------------------------------------------- AttributedProductionsSet


def reductor(nodes: ASTListView, extra=1) -> AST:
    return None


def other(nodes: ASTListView) -> AST:
    return None


def test_attributed_iadd_keeps_body_and_last_reductor():
    aps = AttributedProductionsSet()
    aps += ((A,), reductor)
    aps += ((A,), other)
    aps += ((B,), reductor)
    assert aps.productions == [[A], [B]]
    last, last_reductor, stored = aps.__reduce__()[2]
    assert last == [B] and last_reductor is reductor and list(stored) == ["a", "b"]
    aps += ((A,), other)
    assert aps.__reduce__()[2][0] is stored["a"] and aps.__reduce__()[2][1] is other


def _no_annotations(nodes):
    return None


def _only_first(nodes: ASTListView):
    return None


def _only_result(nodes) -> AST:
    return None


def _as_texts(nodes: "ASTListView") -> "AST":
    return None


class SubView(ASTListView):
    pass


def _subclass(nodes: SubView) -> AST:
    return None


def _list_of_ast(nodes: list[AST]) -> AST:
    return None


@pytest.mark.parametrize("bad", [_no_annotations, _only_first, _only_result, _as_texts, _subclass, _list_of_ast])
def test_reductor_signature_refused(bad):
    aps = AttributedProductionsSet()
    aps += ((A,), reductor)
    with pytest.raises(ValueError) as e:
        aps += (("x",), bad)  # the signature is tested before the body
    assert str(e.value) == (
        "Invalid signature for second item of tuple, reduction must have annotation (List[AST]) -> AST"
    )
    assert aps.productions == [[A]] and aps.__reduce__()[2][1] is reductor


@pytest.mark.parametrize(
    "pair, error, message",
    [
        (((A,), reductor, 1), ValueError, "too many values to unpack (expected 2)"),
        (((A,),), ValueError, "need more than 1 value to unpack"),
        ((), ValueError, "need more than 0 values to unpack"),
        (([A], reductor), TypeError, "Expected tuple, got list"),
        ([(A,), reductor], TypeError, "Argument 'production_redutor_pair' has incorrect type (expected tuple, got list)"),
        ((None, reductor), TypeError, "'NoneType' object is not iterable"),
        (((A,), lambda: None), IndexError, "list index out of range"),
        (((A,), 3), TypeError, None),
        (((A, None), reductor), TypeError, "Cannot convert NoneType to orvalt.common.types.Symbol"),
    ],
)
def test_attributed_iadd_refusals(pair, error, message):
    aps = AttributedProductionsSet()
    with pytest.raises(error) as e:
        aps += pair
    if message:
        assert str(e.value) == message
    assert aps.productions == []
