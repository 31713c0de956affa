"""Conflict exceptions: what the table builders raise, how the classes construct, and saving."""
import copy
import hashlib
import pickle

import pytest

from grammar_fixtures import ASSIGN, DANGLING_ELSE, REDUCE_REDUCE, make, rules_of
from orvalt.common.types import Symbol
from orvalt.grammar.grammar import Production
from orvalt.parser import tarnwick
from orvalt.parser.corvask import LR1State
from orvalt.parser.dorsely import LR0State
from orvalt.parser.fennock import LALRState
from orvalt.parser.parser_type import ParserType
from orvalt.parser.tarnwick import (
    CorvaskBuildingConflictException,
    FennockBuildingConflictException,
    LALRReduceReduceConflictException,
    LALRShiftReduceConflictException,
    LR1ReduceReduceConflictException,
    LR1ShiftReduceConflictException,
    ParserBuildingConflictException,
    SLRParserBuildingConflictException,
    SLRReduceReduceConflictException,
    SLRShiftReduceConflictException,
    Tarnwick,
)

# method: (tables, parser type, family, shift/reduce, reduce/reduce, state class)
METHODS = {
    "slr": (Tarnwick.get_goto_action_tables_slr, ParserType.SLR, SLRParserBuildingConflictException,
            SLRShiftReduceConflictException, SLRReduceReduceConflictException, LR0State),
    "lr1": (Tarnwick.get_goto_action_tables_lr1, ParserType.LR1, CorvaskBuildingConflictException,
            LR1ShiftReduceConflictException, LR1ReduceReduceConflictException, LR1State),
    "lalr": (Tarnwick.get_goto_action_tables_lalr, ParserType.LALR1, FennockBuildingConflictException,
             LALRShiftReduceConflictException, LALRReduceReduceConflictException, LALRState),
}
FAMILIES = [m[2] for m in METHODS.values()]
CLASSES = [ParserBuildingConflictException, *FAMILIES, *(m[3] for m in METHODS.values()), *(m[4] for m in METHODS.values())]


def core(item):
    return f"{item.head} -> " + " ".join([*map(str, item.left), "◦", *map(str, item.right)])


def cores(state):
    return {core(i) for i in state.items}


def kernel(state):
    return tuple(sorted({core(i) for i in state.items if i.left or str(i.head).endswith("'")}))


def raised(method, rules, start="S"):
    g, sym = make(rules, start)
    tables, type_, *_ = METHODS[method]
    with pytest.raises(ParserBuildingConflictException) as e:
        tables(g)
    with pytest.raises(type(e.value)):
        Tarnwick.build_parser(g, type_)
    return e.value, g, sym


def own_productions(g):
    return [p for ps in g.__reduce__()[2][8].values() for p in ps]


# ---------------------------------------------------------------- raised by the builders


@pytest.mark.parametrize("method", METHODS)
def test_dangling_else_is_a_shift_reduce_conflict_on_e(method):
    e, g, sym = raised(method, DANGLING_ELSE)
    _, _, family, shift_reduce, _, state_class = METHODS[method]
    assert type(e) is shift_reduce and isinstance(e, family)
    assert type(e.state) is state_class and type(e.next_state) is state_class
    assert {"S -> i S ◦", "S -> i S ◦ e S"} <= cores(e.state)
    assert e.symbol == sym("e")
    assert e.production == Production(sym("S"), [sym("i"), sym("S")])
    assert kernel(e.next_state) == ("S -> i S e ◦ S",)
    assert e.args == (e.state, e.symbol, e.next_state, e.production)
    assert str(e) == str(e.args) and repr(e) == f"{type(e).__name__}{e.args!r}"


@pytest.mark.parametrize("method", METHODS)
def test_reduce_reduce_conflict_carries_both_productions(method):
    e, g, sym = raised(method, REDUCE_REDUCE)
    _, _, family, _, reduce_reduce, state_class = METHODS[method]
    assert type(e) is reduce_reduce and isinstance(e, family)
    assert type(e.state) is state_class and kernel(e.state) == ("A -> x ◦", "B -> x ◦")
    assert e.symbol == Symbol("$", True)
    assert {str(e.old), str(e.new_)} == {"A -> x", "B -> x"}
    own = own_productions(g)
    # LALR tables reduce by the grammar's own productions, the others by new equal ones
    assert all(any(p is q for q in own) == (method == "lalr") for p in (e.old, e.new_))
    assert e.args == (e.state, e.symbol, e.old, e.new_)
    with pytest.raises(AttributeError):
        e.next_state
    with pytest.raises(AttributeError):
        e.production


@pytest.mark.parametrize("method", METHODS)
def test_accept_meeting_a_reduce_is_a_reduce_reduce_conflict(method):
    # S' -> S ◦ and A -> S ◦ complete in one state, and A reduces on the end symbol too.
    e, g, sym = raised(method, rules_of("S -> A; A -> S | a"))
    assert type(e) is METHODS[method][4]
    assert {"S' -> S ◦", "A -> S ◦"} <= cores(e.state)
    assert e.symbol == Symbol("$", True)
    assert {str(e.old), str(e.new_)} == {"S' -> S", "A -> S"}
    accepting = e.old if str(e.old) == "S' -> S" else e.new_
    assert type(accepting) is Production and accepting.head == Symbol("S'")


@pytest.mark.parametrize("method", METHODS)
def test_families_catch_only_their_own(method):
    e, _, _ = raised(method, DANGLING_ELSE)
    family = METHODS[method][2]
    for other in FAMILIES:
        assert isinstance(e, other) == (other is family)
    try:
        raise e
    except tuple(f for f in FAMILIES if f is not family):
        pytest.fail("caught by another family")
    except family:
        pass
    for base in (ParserBuildingConflictException, Exception):
        with pytest.raises(base):
            raise e


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("rules", [DANGLING_ELSE, REDUCE_REDUCE], ids=["shift-reduce", "reduce-reduce"])
def test_raised_conflicts_pickle_through_their_args(method, rules):
    e, _, _ = raised(method, rules)
    for back in (pickle.loads(pickle.dumps(e)), copy.copy(e)):
        assert type(back) is type(e) and back is not e
        assert back.args == e.args  # states compare by their items, productions by value
        assert back.state == e.state and back.state.index == e.state.index
        assert back.symbol == e.symbol
        if rules is DANGLING_ELSE:
            assert (back.next_state, back.production) == (e.next_state, e.production)
        else:
            assert (back.old, back.new_) == (e.old, e.new_)


# ---------------------------------------------------------------- construction


@pytest.fixture
def parts():
    """A state of each class, a symbol and two productions."""
    S, a = Symbol("S"), Symbol("a", True)
    return {
        LR0State: LR0State(set(), 1),
        LR1State: LR1State(set(), 2),
        LALRState: LALRState(set(), 3),
        "x": a,
        "p": Production(S, [a]),
        "q": Production(S, [a, a]),
    }


@pytest.mark.parametrize("method", METHODS)
def test_constructors_store_fields_and_properties(method, parts):
    *_, family, shift_reduce, reduce_reduce, state_class = METHODS[method]
    s, n, x, p, q = parts[state_class], state_class(set(), 9), parts["x"], parts["p"], parts["q"]
    f = family(s, x)
    assert (f.state, f.symbol, f.args) == (s, x, (s, x))
    assert not hasattr(f, "next_state") and not hasattr(f, "old")
    sr = shift_reduce(s, x, n, p)
    assert (sr.state, sr.symbol, sr.next_state, sr.production) == (s, x, n, p)
    assert sr.next_state is n and sr.production is p
    rr = reduce_reduce(s, symbol=x, old=p, new_=q)
    assert (rr.state, rr.symbol, rr.old, rr.new_) == (s, x, p, q)
    assert rr.args == (s,)
    for e, name in ((sr, "state"), (sr, "production"), (rr, "new_"), (f, "symbol")):
        with pytest.raises(AttributeError):
            setattr(e, name, None)
        with pytest.raises(AttributeError):
            delattr(e, name)
    fresh = shift_reduce.__new__(shift_reduce)
    assert (fresh.state, fresh.symbol, fresh.next_state, fresh.production, fresh.args) == (None, None, None, None, ())
    sub = type("Sub", (shift_reduce,), {})(s, x, n, p)
    sub.note = 1
    assert sub.production is p and sub.__dict__ == {"note": 1}


def test_bare_base_class_is_the_host_exception():
    e = ParserBuildingConflictException(1, "two")
    assert e.args == (1, "two") and str(e) == "(1, 'two')"
    for name in ("state", "symbol", "production", "next_state"):
        assert not hasattr(e, name)
    with pytest.raises(TypeError, match="takes no keyword arguments"):
        ParserBuildingConflictException(state=1)
    assert pickle.loads(pickle.dumps(e)).args == (1, "two")


def test_classes_have_no_docstring_and_compare_by_identity(parts):
    assert all(c.__doc__ is None for c in CLASSES)
    s, x, p = parts[LR0State], parts["x"], parts["p"]
    a, b = SLRShiftReduceConflictException(s, x, s, p), SLRShiftReduceConflictException(s, x, s, p)
    assert a != b and a == a and hash(a) != hash(b)


def sr_slr(parts, **changes):
    s = parts[LR0State]
    args = {"state": s, "symbol": parts["x"], "next_state": s, "production": parts["p"], **changes}
    return lambda: SLRShiftReduceConflictException(*args.values())


@pytest.mark.parametrize(
    "make_call, message",
    [
        (lambda P: sr_slr(P, next_state=None), "Argument 'next_state' has incorrect type (expected orvalt.parser.dorsely.LR0State, got NoneType)"),
        (lambda P: sr_slr(P, state=P[LR1State]), "Argument 'state' has incorrect type (expected orvalt.parser.dorsely.LR0State, got orvalt.parser.corvask.LR1State)"),
        (lambda P: sr_slr(P, symbol="a"), "Argument 'symbol' has incorrect type (expected orvalt.common.types.Symbol, got str)"),
        (lambda P: sr_slr(P, production=None), "Argument 'production' has incorrect type (expected orvalt.grammar.grammar.Production, got NoneType)"),
        (lambda P: lambda: LR1ShiftReduceConflictException(P[LR1State], P["x"], P[LALRState], P["p"]),
         "Argument 'next_state' has incorrect type (expected orvalt.parser.corvask.LR1State, got orvalt.parser.fennock.LALRState)"),
        (lambda P: lambda: LALRReduceReduceConflictException(P[LALRState], P["x"], P["p"], P[LALRState]),
         "Argument 'new_' has incorrect type (expected orvalt.grammar.grammar.Production, got orvalt.parser.fennock.LALRState)"),
        (lambda P: lambda: LR1ReduceReduceConflictException(P[LR0State], P["x"], P["p"], P["q"]),
         "Argument 'state' has incorrect type (expected orvalt.parser.corvask.LR1State, got orvalt.parser.dorsely.LR0State)"),
        (lambda P: lambda: SLRReduceReduceConflictException(P[LR0State], P["x"], None, P["q"]),
         "Argument 'old' has incorrect type (expected orvalt.grammar.grammar.Production, got NoneType)"),
        (lambda P: lambda: FennockBuildingConflictException(P[LALRState], None),
         "Argument 'symbol' has incorrect type (expected orvalt.common.types.Symbol, got NoneType)"),
        (lambda P: lambda: SLRShiftReduceConflictException(P[LR0State], P["x"], P[LR0State]),
         "__init__() takes exactly 4 positional arguments (3 given)"),
        (lambda P: lambda: SLRParserBuildingConflictException(P[LR0State], P["x"], P["p"]),
         "__init__() takes exactly 2 positional arguments (3 given)"),
        (lambda P: lambda: LR1ReduceReduceConflictException(P[LR1State], P["x"], P["p"], new=P["q"]),
         "__init__() got an unexpected keyword argument 'new'"),
        (lambda P: lambda: LALRShiftReduceConflictException(P[LALRState], P["x"], P[LALRState], P["p"], state=P[LALRState]),
         "__init__() got multiple values for keyword argument 'state'"),
    ],
)
def test_constructor_refusals(make_call, message, parts):
    with pytest.raises(TypeError) as e:
        make_call(parts)()
    assert str(e.value) == message


def test_failed_reinitialisation_keeps_the_fields(parts):
    s, x, p, q = parts[LR0State], parts["x"], parts["p"], parts["q"]
    e = SLRReduceReduceConflictException(s, x, p, q)
    with pytest.raises(TypeError):
        e.__init__(LR0State(set(), 5), Symbol("b", True), q, None)
    assert (e.state, e.symbol, e.old, e.new_) == (s, x, p, q)


# ---------------------------------------------------------------- saving


def test_keyword_construction_pickles_but_does_not_unpickle(parts):
    s, x, p = parts[LR0State], parts["x"], parts["p"]
    e = SLRShiftReduceConflictException(state=s, symbol=x, next_state=s, production=p)
    assert e.args == () and str(e) == "" and e.production is p
    data = pickle.dumps(e)
    with pytest.raises(TypeError, match=r"^__init__\(\) takes exactly 4 positional arguments \(0 given\)$"):
        pickle.loads(data)


def test_host_exception_saving_with_instance_dictionary(parts):
    s, x, p, q = parts[LALRState], parts["x"], parts["p"], parts["q"]
    e = LALRReduceReduceConflictException(s, x, p, q)
    assert e.__reduce__() == (LALRReduceReduceConflictException, (s, x, p, q))
    e.where = "line 3"
    assert e.__reduce__() == (LALRReduceReduceConflictException, (s, x, p, q), {"where": "line 3"})
    back = pickle.loads(pickle.dumps(e))
    assert (back.old, back.new_, back.where, back.state.index) == (p, q, "line 3", 3)


def sums(names):
    text = " ".join(names).encode()
    return tuple(int(getattr(hashlib, h)(text).hexdigest()[:7], 16) for h in ("sha256", "sha1", "md5"))


FAMILY_FIELDS = ("_next", "_production", "_state", "_symbol")
RR_FIELDS = ("_new", "_next", "_old", "_production", "_state", "_symbol")


@pytest.mark.parametrize(
    "cls, fields, sha256",
    [
        (ParserBuildingConflictException, ("_production", "_symbol"), 0x9AA5565),
        (SLRParserBuildingConflictException, FAMILY_FIELDS, 0x544329E),
        (LR1ShiftReduceConflictException, FAMILY_FIELDS, 0x544329E),
        (LALRReduceReduceConflictException, RR_FIELDS, 0x8929A9E),
    ],
)
def test_restore_functions_of_the_exception_classes(cls, fields, sha256):
    restore = getattr(tarnwick, "__pyx_unpickle_" + cls.__name__)
    assert sums(fields)[0] == sha256
    for checksum in sums(fields):
        e = restore(cls, checksum, None)
        assert type(e) is cls and e.args == ()
    with pytest.raises(pickle.PickleError) as err:
        restore(cls, 1, None)
    assert str(err.value) == "Incompatible checksums (0x1 vs (0x%x, 0x%x, 0x%x) = (%s))" % (*sums(fields), ", ".join(fields))


def test_restore_applies_a_state_tuple_with_kind_checks(parts):
    s, x, p, q = parts[LR1State], parts["x"], parts["p"], parts["q"]
    restore = tarnwick.__pyx_unpickle_LR1ReduceReduceConflictException
    e = restore(LR1ReduceReduceConflictException, 0x8929A9E, (q, None, p, None, s, x))
    assert (e.state, e.symbol, e.old, e.new_, e.args) == (s, x, p, q, ())
    with pytest.raises(TypeError, match="^Cannot convert orvalt.parser.dorsely.LR0State to orvalt.parser.corvask.LR1State$"):
        restore(LR1ReduceReduceConflictException, 0x8929A9E, (q, None, p, None, parts[LR0State], x))


@pytest.fixture
def assign():
    return make(ASSIGN, "S")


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
