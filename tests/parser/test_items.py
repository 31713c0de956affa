"""LR(0), LR(1) and LALR items: texts, hashes, equality, properties and bad input."""
import copy
import hashlib
import pickle

import pytest

import items_probe
from memory import assert_no_growth
from orvalt.common.types import Symbol
from orvalt.parser import corvask, dorsely, fennock
from orvalt.parser.corvask import LR1Item
from orvalt.parser.dorsely import LR0Item
from orvalt.parser.fennock import LALRItem

E, T, A, S, S_ = Symbol("E"), Symbol("T"), Symbol("A"), Symbol("S"), Symbol("S'")
PLUS, END, A_T = Symbol("+", True), Symbol("$", True), Symbol("a", True)


def text_hash(text):
    return int.from_bytes(hashlib.sha256(text.encode()).digest()[4:8], "big", signed=True)


WORKED = [
    (lambda: LR0Item(E, [E, PLUS], [T]), "45 20 2d 3e 20 45 20 2b 20 e2 97 a6 20 54", -1306006857),
    (lambda: LR0Item(S_, [], [S]), "53 27 20 2d 3e 20 20 e2 97 a6 20 53", -1327489463),
    (lambda: LR0Item(E, [E, PLUS, T], []), "45 20 2d 3e 20 45 20 2b 20 54 20 e2 97 a6 20", 1042229596),
    (lambda: LR0Item(A, [], []), "41 20 2d 3e 20 20 e2 97 a6 20", 2094533724),
    (lambda: LR1Item(E, [E, PLUS], [T], END),
     "45 20 2d 3e 20 45 20 2b 20 e2 97 a6 20 54 20 28 24 29", -705920984),
    (lambda: LALRItem(E, [E, PLUS], [T]),
     "45 20 2d 3e 20 45 20 2b 20 e2 97 a6 20 54 20 73 65 74 28 29", -919532820),
    (lambda: LALRItem(E, [E, PLUS], [T], {END}),
     "45 20 2d 3e 20 45 20 2b 20 e2 97 a6 20 54 20 7b 24 7d", -2087692743),
]


@pytest.mark.parametrize("make, utf8, expected", WORKED)
def test_worked_texts_and_hashes(make, utf8, expected):
    item = make()
    assert item.id.encode().hex(" ") == utf8
    assert str(item) == repr(item) == item.id
    assert hash(item) == expected == text_hash(item.id)


def test_lalr_text_follows_the_sets_own_order_and_reprs():
    la = {END, PLUS, A_T}
    assert LALRItem(E, [], [T], la).id == "E ->  ◦ T " + str(la)

    class Loud(Symbol):
        def __repr__(self):
            return "<loud>"

    assert LALRItem(E, [], [], {Loud("x")}).id == "E ->  ◦  {<loud>}"
    assert LALRItem(E, [], [], {1}).id == "E ->  ◦  {1}"  # elements are not tested


def test_head_and_lookahead_use_their_formatting():
    class Shown(Symbol):
        def __format__(self, spec):
            return "shown"

    assert LR1Item(Shown("h"), [Shown("x")], [], Shown("l")).id == "shown -> x ◦  (shown)"


@pytest.mark.parametrize(
    "sequence",
    [tuple, iter, lambda xs: (x for x in xs)],
    ids=["tuple", "iterator", "generator"],
)
@pytest.mark.parametrize("cls, extra", [(LR0Item, ()), (LR1Item, (END,)), (LALRItem, ({END},))])
def test_sequences_are_read_once(sequence, cls, extra):
    expected = cls(E, [E, PLUS], [T], *extra)
    item = cls(E, sequence([E, PLUS]), sequence([T]), *extra)
    assert item == expected and item.id == expected.id and hash(item) == hash(expected)
    assert item.left == [E, PLUS] and item.right == [T]
    assert type(item.left) is list


@pytest.mark.parametrize("cls, extra", [(LR0Item, ()), (LR1Item, (END,)), (LALRItem, ({END},))])
def test_properties_copy(cls, extra):
    left, right = [E, PLUS], [T]
    item = cls(E, left, right, *extra)
    left.append(T)
    right.clear()
    item.left.append(T)
    item.right.clear()
    assert item.left == [E, PLUS] and item.right == [T]
    assert item.left is not item.left
    assert item.head is E and item.id is item.id
    with pytest.raises(AttributeError):
        item.head = T
    with pytest.raises(AttributeError):
        item.other = 1


def test_lookahead_properties():
    assert LR1Item(E, [], [T], END).lookahead is END
    given = {END}
    item = LALRItem(E, [], [T], given)
    given.add(PLUS)
    item.lookaheads.add(PLUS)
    assert item.lookaheads == {END} and item.id == "E ->  ◦ T {$}"
    assert item.lookaheads is not item.lookaheads


def test_lalr_default_lookaheads_are_not_shared():
    first = LALRItem(E, [E], [])
    first.lookaheads.add(END)
    assert first.lookaheads == set()
    assert LALRItem(E, [E], []).id == "E -> E ◦  set()"


PARTS = (E, [E, PLUS], [T])


@pytest.mark.parametrize(
    "x, y, equal",
    [
        (LR0Item(*PARTS), LR0Item(*PARTS), True),
        (LR0Item(*PARTS), LR0Item(E, [E], [PLUS, T]), False),  # the mark moved
        (LR0Item(*PARTS), LR0Item(T, [E, PLUS], [T]), False),
        (LR1Item(*PARTS, END), LR1Item(*PARTS, END), True),
        (LR1Item(*PARTS, END), LR1Item(*PARTS, PLUS), False),
        (LALRItem(*PARTS, {END, PLUS}), LALRItem(*PARTS, {PLUS, END}), True),
        (LALRItem(*PARTS, {END}), LALRItem(*PARTS, {PLUS}), False),
        (LR0Item(*PARTS), LR1Item(*PARTS, END), False),
        (LR0Item(*PARTS), LALRItem(*PARTS), False),
        (LR1Item(*PARTS, END), LALRItem(*PARTS, {END}), False),
        (LR0Item(*PARTS), "E -> E + ◦ T", False),
        (LR0Item(*PARTS), None, False),
    ],
)
def test_equality(x, y, equal):
    for a, b in ((x, y), (y, x)):
        assert (a == b) is equal and (a != b) is (not equal)
    if equal:
        assert hash(x) == hash(y) and len({x, y}) == 1


def test_mark_position_changes_the_text():
    assert LR0Item(E, [E], [PLUS, T]).id != LR0Item(*PARTS).id


def test_equality_is_the_parts_not_the_text():
    # a restored item with a foreign text still compares by its parts
    forged = LR0Item.__new__(LR0Item)
    forged.__setstate__((5, E, "whatever", [E, PLUS], [T]))
    assert forged == LR0Item(*PARTS)


@pytest.mark.parametrize("op", ["<", "<=", ">", ">="])
@pytest.mark.parametrize("cls, extra", [(LR0Item, ()), (LR1Item, (END,)), (LALRItem, ())])
def test_no_ordering(op, cls, extra):
    with pytest.raises(TypeError):
        eval(f"a {op} b", {"a": cls(*PARTS, *extra), "b": cls(*PARTS, *extra)})


def test_host_subclasses():
    class Mine(LR0Item):
        def __str__(self):
            return "mine"

    item = Mine(*PARTS)
    assert repr(item) == "mine" and item.id == "E -> E + ◦ T"
    assert item == LR0Item(*PARTS) and LR0Item(*PARTS) == item
    assert LR1Item.__base__ is LR0Item and LALRItem.__base__ is LR0Item


class StrangeEq(Symbol):
    """A symbol whose equality answers with a non-boolean."""

    def __eq__(self, other):
        return self.answer

    __hash__ = Symbol.__hash__


def test_equality_returns_the_first_false_part():
    h = StrangeEq("E")
    h.answer = []
    x, y = LR0Item(h, [], []), LR0Item(h, [], [])
    assert (x == y) == [] and (x != y) is True
    h.answer = "yes"
    assert (x == y) is True  # the last part, an ordinary list comparison


ARGUMENT_ERRORS = [
    (lambda: LR0Item(None, [], []), TypeError,
     "Argument 'head' has incorrect type (expected orvalt.common.types.Symbol, got NoneType)"),
    (lambda: LR0Item("E", [], []), TypeError,
     "Argument 'head' has incorrect type (expected orvalt.common.types.Symbol, got str)"),
    (lambda: LR0Item(E, ["E"], []), TypeError, "Cannot convert str to orvalt.common.types.Symbol"),
    (lambda: LR0Item(E, [], [E, None]), TypeError, "Cannot convert NoneType to orvalt.common.types.Symbol"),
    (lambda: LR0Item(E, [Symbol(None), 1], []), TypeError, "Cannot convert int to orvalt.common.types.Symbol"),
    (lambda: LR0Item(E, [E, Symbol(None)], []), TypeError,
     "sequence item 1: expected str instance, NoneType found"),
    (lambda: LR0Item(Symbol(None), [], []), TypeError, "__str__ returned non-string (type NoneType)"),
    (lambda: LR0Item(E, 5, []), TypeError, "'int' object is not iterable"),
    (lambda: LR0Item(E, []), TypeError, "__init__() takes exactly 3 positional arguments (2 given)"),
    (lambda: LR0Item(E, [], [], []), TypeError, "__init__() takes exactly 3 positional arguments (4 given)"),
    (lambda: LR0Item(E, [], right=[], x=1), TypeError, "__init__() got an unexpected keyword argument 'x'"),
    (lambda: LR0Item(E, [], head=E), TypeError, "__init__() got multiple values for keyword argument 'head'"),
    (lambda: LR1Item(E, [], [], None), TypeError,
     "Argument 'lookahead' has incorrect type (expected orvalt.common.types.Symbol, got NoneType)"),
    (lambda: LR1Item(None, [], [], None), TypeError,
     "Argument 'head' has incorrect type (expected orvalt.common.types.Symbol, got NoneType)"),
    (lambda: LR1Item(E, [], [], Symbol(None)), TypeError, "__str__ returned non-string (type NoneType)"),
    (lambda: LR1Item(E, [], []), TypeError, "__init__() takes exactly 4 positional arguments (3 given)"),
    (lambda: LALRItem(E, [], [], None), TypeError,
     "Argument 'lookaheads' has incorrect type (expected set, got NoneType)"),
    (lambda: LALRItem(E, [], [], frozenset()), TypeError,
     "Argument 'lookaheads' has incorrect type (expected set, got frozenset)"),
    (lambda: LALRItem(E, [], [], [END]), TypeError,
     "Argument 'lookaheads' has incorrect type (expected set, got list)"),
    (lambda: LALRItem(E, [], [], {Symbol(None)}), TypeError, "__repr__ returned non-string (type NoneType)"),
    (lambda: LALRItem(E, []), TypeError, "__init__() takes at least 3 positional arguments (2 given)"),
    (lambda: LALRItem(E, [], [], set(), 1), TypeError, "__init__() takes at most 4 positional arguments (5 given)"),
]


@pytest.mark.parametrize("call, error, message", ARGUMENT_ERRORS)
def test_argument_errors(call, error, message):
    with pytest.raises(error) as e:
        call()
    assert str(e.value) == message


def test_set_subclass_is_refused_with_a_note():
    class MySet(set):
        pass

    with pytest.raises(TypeError) as e:
        LALRItem(E, [], [], MySet())
    assert str(e.value) == "Argument 'lookaheads' has incorrect type (expected set, got MySet)"
    assert "subclasses of built-in types are not accepted" in e.value.__notes__[0]


def fields(item):
    return item.__reduce__()[2]


def test_lr0_failure_stores_nothing():
    item = LR0Item(*PARTS)
    before = fields(item)
    for args in [(T, [1], []), (T, [T], ["x"]), (T, [], 3), (None, [], [])]:
        with pytest.raises(TypeError):
            item.__init__(*args)
        assert fields(item) == before


@pytest.mark.parametrize(
    "cls, good, bad_extra",
    [(LR1Item, END, PLUS), (LALRItem, {END}, {PLUS})],
)
def test_extended_items_store_parts_before_the_text(cls, good, bad_extra):
    item = cls(*PARTS, good)
    hash_, id_ = hash(item), item.id
    with pytest.raises(TypeError, match="Cannot convert int"):
        item.__init__(T, [T], [1], bad_extra)
    # head, lists and lookahead(s) are stored; text and hash stay
    assert item.head is T and item.left == [T] and item.right == [1]
    assert (item.lookahead if cls is LR1Item else item.lookaheads) == bad_extra
    assert (hash(item), item.id) == (hash_, id_)


def test_hash_error_after_text_leaves_text_stored(monkeypatch):
    def broken(data):
        raise ZeroDivisionError

    item = LR0Item(*PARTS)
    monkeypatch.setattr(dorsely, "sha256", broken)
    with pytest.raises(ZeroDivisionError):
        item.__init__(T, [], [T])
    assert item.id == "T ->  ◦ T" and item.head is E and item.left == [E, PLUS]


@pytest.mark.parametrize(
    "module, make",
    [
        (dorsely, lambda: LR0Item(*PARTS)),
        (corvask, lambda: LR1Item(*PARTS, END)),
        (fennock, lambda: LALRItem(*PARTS, {END})),
    ],
)
def test_rebound_sha256_is_called_through_the_modules_name(monkeypatch, module, make):
    calls = []

    def spy(data):
        calls.append(data)
        return hashlib.sha256(data)

    expected = make()
    monkeypatch.setattr(module, "sha256", spy)
    item = make()
    assert calls == [expected.id.encode()] and hash(item) == hash(expected)
    calls.clear()
    # the fast constructors hash through the same name
    kind = [dorsely, corvask, fennock].index(module)
    extra = [None, END, {END}][kind]
    assert items_probe.item(kind, *PARTS, extra) == item and calls == [expected.id.encode()]


def test_hash_of_minus_one_is_minus_two():
    item = LR0Item.__new__(LR0Item)
    item.__setstate__((-1, E, "x", [], []))
    assert hash(item) == -2


def test_module_shape():
    import typing

    for module, names in [
        (dorsely, ["LR0Item", "LR0State"]),
        (corvask, ["LR1Item", "LR1State"]),
        (fennock, ["LALRItem", "LALRState"]),
    ]:
        assert module.sha256 is hashlib.sha256
        assert module.Sequence is typing.Sequence and module.Set is typing.Set
        assert module.__test__ == {} and not hasattr(module, "__pyx_capi__")
        for name in names:
            cls = getattr(module, name)
            assert cls.__module__ == module.__name__ and cls.__qualname__ == name
            assert callable(getattr(module, "__pyx_unpickle_" + name))


def test_loading_fennock_loads_dorsely_and_types_first():
    from isolated import output

    code = (
        "import sys, orvalt.parser.fennock as f\n"
        "print(' '.join(m for m in sys.modules if m.startswith('orvalt.')))\n"
        "print(f.LALRItem.__mro__[1].__module__)"
    )
    out = output(code).split("\n")
    loaded = out[0].split()
    assert {"orvalt.parser.dorsely", "orvalt.common.types"} <= set(loaded)
    assert "orvalt.parser.corvask" not in loaded
    assert out[1] == "orvalt.parser.dorsely"


# ---------------------------------------------------------------- objects without their initializer


@pytest.mark.parametrize("cls", [LR0Item, LR1Item, LALRItem])
def test_empty_items_fail_cleanly(cls):
    item = cls.__new__(cls)
    assert item.id is None and item.head is None and hash(item) == 0
    for name in ["left", "right"] + (["lookaheads"] if cls is LALRItem else []):
        with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'copy'"):
            getattr(item, name)
    if cls is LR1Item:
        assert item.lookahead is None
    with pytest.raises(TypeError, match="__str__ returned non-string"):
        str(item)
    with pytest.raises(TypeError, match="__str__ returned non-string"):
        repr(item)
    # all parts None: equal to another such item, unequal to a made one
    assert item == cls.__new__(cls)
    assert item != cls(*PARTS, *{LR0Item: (), LR1Item: (END,), LALRItem: ()}[cls])


# ---------------------------------------------------------------- saved state

SAVED = [
    (lambda: LR0Item(*PARTS), dorsely.__pyx_unpickle_LR0Item, 0x636B2A2, ()),
    (lambda: LR1Item(*PARTS, END), corvask.__pyx_unpickle_LR1Item, 0x3261DC9, (END,)),
    (lambda: LALRItem(*PARTS, {END, PLUS}), fennock.__pyx_unpickle_LALRItem, 0x25A0A5F, ({END, PLUS},)),
]


@pytest.mark.parametrize("make, restore, checksum, extra", SAVED)
def test_saved_state_round_trips(make, restore, checksum, extra):
    item = make()
    reduced = item.__reduce__()
    assert reduced[0] is restore and reduced[1] == (type(item), checksum, None)
    # fields in name order: _hash, _head, _id, _left, [_lookahead(s)], _right
    assert reduced[2] == (hash(item), E, item.id, [E, PLUS]) + extra + ([T],)
    size = len(reduced[2])
    for r in (pickle.loads(pickle.dumps(item)), copy.copy(item), copy.deepcopy(item)):
        assert type(r) is type(item) and r == item and hash(r) == hash(item) and r.id == item.id
    empty = type(item).__new__(type(item))
    assert empty.__reduce__() == (restore, (type(item), checksum, (0,) + (None,) * (size - 1)))


@pytest.mark.parametrize(
    "cls, state, message",
    [
        (LR0Item, (1, "E", "t", [], []), "Cannot convert str to orvalt.common.types.Symbol"),
        (LR0Item, (1, E, "t", (), []), "Expected list, got tuple"),
        (LR0Item, (1, E, 3, [], []), "Expected str, got int"),
        (LR1Item, (1, E, "t", [], 3, []), "Cannot convert int to orvalt.common.types.Symbol"),
        (LALRItem, (1, E, "t", [], frozenset(), []), "Expected set, got frozenset"),
    ],
)
def test_restore_refuses_wrong_kinds(cls, state, message):
    with pytest.raises(TypeError) as e:
        cls.__new__(cls).__setstate__(state)
    assert str(e.value) == message


def test_restored_item_with_odd_parts_does_not_crash():
    item = LR0Item.__new__(LR0Item)
    item.__setstate__((1, None, None, [1, "x"], None))
    assert item.left == [1, "x"] and item.head is None
    assert item != LR0Item(*PARTS)
    from orvalt.parser.dorsely import LR0State

    with pytest.raises(TypeError, match="__str__ returned non-string"):
        LR0State({item})


# ---------------------------------------------------------------- fast constructors


@pytest.mark.parametrize("adopt", [False, True])
@pytest.mark.parametrize(
    "kind, public",
    [
        (0, lambda l, r: LR0Item(E, l, r)),
        (1, lambda l, r: LR1Item(E, l, r, END)),
        (2, lambda l, r: LALRItem(E, l, r, {END, PLUS})),
    ],
)
def test_fast_constructors_make_what_the_classes_make(kind, public, adopt):
    extra = [None, END, {END, PLUS}][kind]
    for left, right in [([E, PLUS], [T]), ([], []), ((E,), iter([T]))]:
        item = items_probe.item(kind, E, left, right, extra, adopt)
        expected = public(list(left), item.right)
        assert type(item) is type(expected) and item.right == [T] * len(item.right)
        assert item.__reduce__() == expected.__reduce__()
    if kind == 2:
        assert items_probe.item(2, E, [], [], None, adopt).id == "E ->  ◦  set()"


@pytest.mark.parametrize("adopt", [False, True])
def test_fast_constructors_refuse_like_the_classes(adopt):
    with pytest.raises(TypeError, match="Argument 'head' has incorrect type"):
        items_probe.item(0, None, [], [], None, adopt)
    with pytest.raises(TypeError, match="Cannot convert str"):
        items_probe.item(0, E, ["x"], [], None, adopt)
    with pytest.raises(TypeError, match="Argument 'lookahead' has incorrect type"):
        items_probe.item(1, E, [], [], None, adopt)
    with pytest.raises(TypeError, match="__repr__ returned non-string"):
        items_probe.item(2, E, [], [], {Symbol(None)}, adopt)


def test_no_leaks():
    def churn():
        for i in range(3000):
            s = Symbol("s%d" % (i % 40), i % 2 == 0)
            for item in (LR0Item(s, [E], (T,)), LR1Item(s, iter([E]), [], END), LALRItem(s, [], [T], {END, s})):
                pickle.loads(pickle.dumps(item))
                assert item == item
                item.left, item.right
            for kind, extra in ((0, None), (1, END), (2, {END})):
                items_probe.item(kind, s, [E], [T], extra, i % 2 == 0)
            for bad in (lambda: LR0Item(s, [1], []), lambda: LR1Item(s, [], [None], END),
                        lambda: items_probe.item(2, s, [s], [1], {END}, True)):
                try:
                    bad()
                except TypeError:
                    pass

    assert_no_growth(churn)


def test_cycles_through_items_are_collected():
    import gc
    import weakref

    class Tagged(Symbol):
        pass

    head = Tagged("H")
    item = LR0Item(head, [], [])
    head.item = item  # head -> item -> head
    probe = weakref.ref(head)
    del head, item
    gc.collect()
    assert probe() is None


def spelled(head, left, right):
    return f"{head} -> {' '.join(map(str, left))} ◦ {' '.join(map(str, right))}"


# Symbol texts of every width a str can take: the item texts are made at their size and width
# at once, so each width (and a mix, the widest last) must come out as spelled.
WIDE = ["ascii", "café", "λx", "x𝔸", "é◦𝔸", "ÿ"]


@pytest.mark.parametrize("text", WIDE)
def test_texts_of_every_width(text):
    head, sym, end = Symbol(text), Symbol(text + "t", True), Symbol("$" + text, True)
    expected = spelled(head, [sym], [head])
    items = [(LR0Item(head, [sym], [head]), expected),
             (LR1Item(head, [sym], [head], end), f"{expected} ({end})"),
             (LALRItem(head, [sym], [head], {end}), f"{expected} {{{end}}}")]
    for item, text_ in items:
        assert item.id == text_ and hash(item) == text_hash(text_)


@pytest.mark.parametrize("text", WIDE)
def test_built_states_spell_wide_texts(text):
    from grammar_fixtures import make
    from orvalt.parser.tarnwick import Tarnwick

    g, _ = make([(text, [text + "a", text]), (text, [text + "b"])], text)
    Tarnwick.clear_cache()
    states = Tarnwick.get_canonical_lalr_states(g)
    items = [item for state in states for item in state.items]
    assert items
    for item in items:
        text_ = spelled(item.head, item.left, item.right) + " " + str(item.lookaheads)
        assert item.id == text_ and hash(item) == text_hash(text_)
