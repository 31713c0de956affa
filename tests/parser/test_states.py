"""Item-set states: identities from the sorted member texts, equality, arguments, saved state."""
import copy
import hashlib
import pickle

import pytest

import items_probe
from memory import assert_no_growth
from orvalt.common.types import Symbol
from orvalt.parser import corvask, dorsely, fennock
from orvalt.parser.corvask import LR1Item, LR1State
from orvalt.parser.dorsely import LR0Item, LR0State
from orvalt.parser.fennock import LALRItem, LALRState

S, S_, E = Symbol("S"), Symbol("S'"), Symbol("E")
A_T, END, PLUS = Symbol("a", True), Symbol("$", True), Symbol("+", True)
START = LR0Item(S_, [], [S])
SHIFT_A = LR0Item(S, [], [A_T])
STATES = [LR0State, LR1State, LALRState]


def identity(texts):
    return hashlib.sha256("-".join(sorted(texts)).encode()).hexdigest()


def text_hash(text):
    return int.from_bytes(hashlib.sha256(text.encode()).digest()[4:8], "big", signed=True)


@pytest.mark.parametrize(
    "members, expected_id, expected_hash",
    [
        (set(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", 1363701775),
        ({START}, "d7da06fdb0e01e49f849e6eebecf92124d32f515aae813ab65431618259596d2", -1607502894),
        ({START, SHIFT_A}, "fff120110b54ae0d66baa5ecc5701f233a1e6dcbe8fab923dfa22f63876dec1c", 747753332),
    ],
)
def test_worked_identities(members, expected_id, expected_hash):
    for index in (0, 7):
        state = LR0State(members, index)
        assert state.id == expected_id and hash(state) == expected_hash and state.index == index


@pytest.mark.parametrize("cls", STATES)
def test_empty_state_of_every_class(cls):
    state = cls(set())
    assert state.id == "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
    assert hash(state) == 1363701775 and state.index == 0


def test_identity_ignores_fill_order_and_index():
    items = [LR0Item(S, [], [Symbol(t, True)]) for t in "zyxwvutsr"]
    forward, backward = set(), set()
    for i in items:
        forward.add(i)
    for i in reversed(items):
        backward.add(i)
    a, b = LR0State(forward, 1), LR0State(backward, 2)
    assert a == b and hash(a) == hash(b) and len({a, b}) == 1
    assert a.id == identity(str(i) for i in items)


def test_classes_never_equal_each_other():
    states = [cls(set()) for cls in STATES]
    for x in states:
        for y in states:
            assert (x == y) is (x is y) and (x != y) is (x is not y)
    assert LR0State(set()) != "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"


@pytest.mark.parametrize("op", ["<", "<=", ">", ">="])
def test_no_ordering(op):
    with pytest.raises(TypeError):
        eval(f"a {op} b", {"a": LR0State(set()), "b": LR0State(set())})


def test_lr0_state_takes_every_item_kind():
    members = {START, LR1Item(S, [], [A_T], END), LALRItem(E, [E], [], {END})}
    state = LR0State(members)
    assert state.id == identity(["S' ->  ◦ S", "S ->  ◦ a ($)", "E -> E ◦  {$}"])
    assert state.items == members


@pytest.mark.parametrize(
    "cls, member, message",
    [
        (LR1State, LALRItem(S, [], []), "Cannot convert orvalt.parser.fennock.LALRItem to orvalt.parser.corvask.LR1Item"),
        (LR1State, START, "Cannot convert orvalt.parser.dorsely.LR0Item to orvalt.parser.corvask.LR1Item"),
        (LALRState, LR1Item(S, [], [], END),
         "Cannot convert orvalt.parser.corvask.LR1Item to orvalt.parser.fennock.LALRItem"),
        (LR0State, "S' ->  ◦ S", "Cannot convert str to orvalt.parser.dorsely.LR0Item"),
    ],
)
def test_members_of_another_class_are_refused(cls, member, message):
    with pytest.raises(TypeError) as e:
        cls({member})
    assert str(e.value) == message


def test_none_member_counts_as_its_text():
    assert LR0State({None, START}).id == identity(["None", "S' ->  ◦ S"])
    assert LR1State({None}).id == identity(["None"])


def test_members_with_their_own_text():
    class Named(LR0Item):
        def __str__(self):
            return "named"

    assert LR0State({Named(S, [], [])}).id == identity(["named"])

    class Broken(LR0Item):
        def __str__(self):
            raise ZeroDivisionError

    with pytest.raises(ZeroDivisionError):
        LR0State({Broken(S, [], [])})


def test_items_are_copied_both_ways():
    given = {START}
    state = LR0State(given)
    given.add(SHIFT_A)
    state.items.add(SHIFT_A)
    assert state.items == {START} and state == LR0State({START})
    assert state.items is not state.items and type(state.items) is set


@pytest.mark.parametrize(
    "index, expected",
    [(2.7, 2), (-2.7, -2), (True, 1), (2147483647, 2147483647), (-2147483648, -2147483648), (-5, -5)],
)
def test_index_conversion(index, expected):
    assert LR0State(set(), index).index == expected
    assert LR1State(set(), index=index).index == expected


class MySet(set):
    pass


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: LR0State(frozenset()), "Argument 'items' has incorrect type (expected set, got frozenset)"),
        (lambda: LR0State([START]), "Argument 'items' has incorrect type (expected set, got list)"),
        (lambda: LR0State(None), "Argument 'items' has incorrect type (expected set, got NoneType)"),
        (lambda: LR0State(MySet()), "Argument 'items' has incorrect type (expected set, got MySet)"),
        (lambda: LR0State(set(), "1"), "Argument 'index' has incorrect type (expected int, got str)"),
        (lambda: LR0State(None, None), "Argument 'index' has incorrect type (expected int, got NoneType)"),
        (lambda: LR0State(), "__init__() takes at least 1 positional argument (0 given)"),
        (lambda: LR0State(set(), 1, 2), "__init__() takes at most 2 positional arguments (3 given)"),
        (lambda: LR0State(set(), foo=1), "__init__() got an unexpected keyword argument 'foo'"),
        (lambda: LR0State(set(), items=set()), "__init__() got multiple values for keyword argument 'items'"),
        (lambda: LR0State({LR0Item.__new__(LR0Item)}), "__str__ returned non-string (type NoneType)"),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message
    if "MySet" in message:
        assert "subclasses of built-in types are not accepted" in e.value.__notes__[0]


@pytest.mark.parametrize(
    "cls, hash_stored",
    [(LR0State, True), (LR1State, False), (LALRState, False)],
)
def test_index_overflow_after_the_identity_is_stored(cls, hash_stored):
    state = cls.__new__(cls)
    with pytest.raises(OverflowError):
        state.__init__(set(), 2**31)
    assert state.id == "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
    assert state.items == set() and state.index == 0
    assert hash(state) == (1363701775 if hash_stored else 0)


def test_rebound_sha256_gives_the_hexdigest_and_the_hash(monkeypatch):
    calls = []

    class Spy:
        def __init__(self, data):
            calls.append(data)
            self.h = hashlib.sha256(data)

        def digest(self):
            return self.h.digest()

        def hexdigest(self):
            return self.h.hexdigest()

    monkeypatch.setattr(corvask, "sha256", Spy)
    state = LR1State(set())
    assert calls == [b"", state.id.encode()] and hash(state) == 1363701775

    monkeypatch.setattr(corvask, "sha256", lambda data: type("H", (), {"hexdigest": lambda self: b"x"})())
    with pytest.raises(TypeError, match="^Expected str, got bytes$"):
        LR1State(set())


def test_str_is_the_default_object_text():
    state = LR0State(set())
    assert str(state).startswith("<orvalt.parser.dorsely.LR0State object at ")
    assert repr(state) == str(state)


@pytest.mark.parametrize("cls", STATES)
def test_empty_states_fail_cleanly(cls):
    state = cls.__new__(cls)
    assert state.id is None and state.index == 0 and hash(state) == 0
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'copy'"):
        state.items
    assert state == cls.__new__(cls) and state != cls(set())


# ---------------------------------------------------------------- saved state


@pytest.mark.parametrize(
    "cls, restore, members",
    [
        (LR0State, dorsely.__pyx_unpickle_LR0State, {START, SHIFT_A}),
        (LR1State, corvask.__pyx_unpickle_LR1State, {LR1Item(S, [], [A_T], END)}),
        (LALRState, fennock.__pyx_unpickle_LALRState, {LALRItem(S, [], [A_T], {END, PLUS})}),
    ],
)
def test_saved_state_round_trips(cls, restore, members):
    state = cls(members, 4)
    reduced = state.__reduce__()
    assert reduced == (restore, (cls, 0x9800080, None), (hash(state), state.id, 4, members))
    for r in (pickle.loads(pickle.dumps(state)), copy.copy(state), copy.deepcopy(state)):
        assert type(r) is cls and r == state and hash(r) == hash(state) and r.index == 4 and r.items == members
    assert cls.__new__(cls).__reduce__() == (restore, (cls, 0x9800080, (0, None, 0, None)))


def test_restore_checks_and_mismatch():
    state = LR0State.__new__(LR0State)
    with pytest.raises(TypeError, match="^Expected set, got frozenset$"):
        state.__setstate__((1, "x", 0, frozenset()))
    with pytest.raises(pickle.PickleError) as e:
        dorsely.__pyx_unpickle_LR0State(LR0State, 1, None)
    assert str(e.value).endswith("= (_hash, _id, _index, _items))")


class Numbered(LR1State):
    pass


def test_host_subclass_keeps_its_dictionary():
    state = Numbered(set(), 3)
    state.note = "kept"
    r = pickle.loads(pickle.dumps(state))
    assert type(r) is Numbered and r.note == "kept" and r == state and r == LR1State(set())


# ---------------------------------------------------------------- fast constructors


@pytest.mark.parametrize("adopt", [False, True])
@pytest.mark.parametrize(
    "kind, cls, members",
    [
        (0, LR0State, {START, SHIFT_A, LR1Item(S, [], [], END), None}),
        (1, LR1State, {LR1Item(S, [], [A_T], END), LR1Item(S, [], [A_T], PLUS)}),
        (2, LALRState, {LALRItem(S, [], [A_T], {END, PLUS})}),
    ],
)
def test_fast_constructors_make_what_the_classes_make(kind, cls, members, adopt):
    for given in (members, set()):
        state = items_probe.state(kind, given, 9, adopt)
        expected = cls(given, 9)
        assert type(state) is cls and state.__reduce__() == expected.__reduce__()
        assert state.items == given


@pytest.mark.parametrize("adopt", [False, True])
def test_fast_state_constructors_refuse_like_the_classes(adopt):
    with pytest.raises(TypeError, match="^Cannot convert orvalt.parser.dorsely.LR0Item to orvalt.parser.corvask.LR1Item$"):
        items_probe.state(1, {START}, 0, adopt)
    with pytest.raises(TypeError, match=r"^Argument 'items' has incorrect type \(expected set, got list\)$"):
        items_probe.state(0, [START], 0, adopt)
    with pytest.raises(TypeError, match=r"^Argument 'items' has incorrect type \(expected set, got NoneType\)$"):
        items_probe.state(0, None, 0, adopt)


def test_no_leaks():
    members = {START, SHIFT_A}
    lr1 = {LR1Item(S, [], [A_T], END)}

    def churn():
        for i in range(3000):
            for state in (LR0State(members, i), LR1State(lr1, 2.5), LALRState(set())):
                pickle.loads(pickle.dumps(state))
                state.items
            items_probe.state(0, members, i, i % 2 == 0)
            for bad in (lambda: LR0State({1}), lambda: LR0State(set(), 2**40), lambda: LR1State({START}),
                        lambda: items_probe.state(1, {START}, 0, True)):
                try:
                    bad()
                except (TypeError, OverflowError):
                    pass

    assert_no_growth(churn)
