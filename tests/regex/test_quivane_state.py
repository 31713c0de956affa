"""Saved state of the regex nodes: field order, checksums, restore checks, instance dictionaries."""
import copy
import pickle
import re

import pytest

from orvalt.common.types import Symbol
from orvalt.regex import quivane
from orvalt.regex.quivane import (
    CharAST, CharRangeAST, CharSetAST, CharSetExplicitAST, ComplementCharSetAST, ConcatenationAST,
    ConstantRegexAST, KleeneStarAST, OptionalAST, OrAST, PositiveClosureAST, RegexAST, RegexBinaryAST,
    RegexUnaryAST, RepeatPatternAST, StringAST,
)

POS = ["_end_column", "_end_line", "_is_error"]
TAIL = ["_start_column", "_start_line", "_symbol"]
UNARY = (POS + ["_regex"] + TAIL, (0xce80174, 0x192e621, 0xa64b7e9))
BINARY = (POS + ["_left", "_right"] + TAIL, (0xc591438, 0x80fdb58, 0xf0b322e))
SETS = (["_char_set"] + POS + ["_next", "_preceding"] + TAIL, (0x63c3b0b, 0x854b87, 0xaf4e4d0))
LAYOUTS = {
    "RegexAST": (POS + TAIL, (0xb49bfaf, 0x4a55e29, 0xb408627)),
    "CharAST": (["_char"] + POS + TAIL, (0xd9624f7, 0xd5b5c72, 0x7a5a43)),
    "RegexBinaryAST": BINARY, "OrAST": BINARY,
    "ConcatenationAST": (POS + ["_sequence"] + TAIL, (0x9e733d5, 0x141e1b4, 0xf6554c6)),
    "RegexUnaryAST": UNARY, "KleeneStarAST": UNARY, "PositiveClosureAST": UNARY, "OptionalAST": UNARY,
    "ConstantRegexAST": (POS + ["_re"] + TAIL, (0x1bab6a9, 0x54eb151, 0xa5d2f77)),
    "CharSetAST": (POS + ["_next", "_preceding"] + TAIL, (0x491003a, 0x3eed773, 0x7282e82)),
    "CharSetExplicitAST": SETS, "ComplementCharSetAST": SETS,
    "CharRangeAST": (POS + ["_left", "_next", "_preceding", "_right"] + TAIL, (0xfe2f0e8, 0xdc758ee, 0xe03ddf6)),
    "StringAST": (POS + TAIL[:2] + ["_string", "_symbol"], (0xd0aee4f, 0xd69e7c4, 0x23d1703)),
    "RepeatPatternAST": (POS + ["_max", "_min", "_regex"] + TAIL, (0x3a25598, 0x162052a, 0x81403e8)),
}


def a():
    return CharAST("a", 1, 1, 1, 2)


def b():
    return CharAST("b", 1, 3, 1, 4)


def explicit():
    e = CharSetExplicitAST(1, 1, 1, 2)
    e.char_set.update("xy")
    return e


MAKERS = {
    "RegexAST": lambda: RegexAST(Symbol("S"), 1, 2, 3, 4),
    "CharAST": a,
    "RegexBinaryAST": lambda: RegexBinaryAST(a(), b(), None),
    "OrAST": lambda: OrAST(a(), b()),
    "ConcatenationAST": lambda: ConcatenationAST([a(), b()], Symbol("CONCATENATION"), 1, 1, 1, 4),
    "RegexUnaryAST": lambda: RegexUnaryAST(a(), None, 1, 1, 1, 3),
    "KleeneStarAST": lambda: KleeneStarAST(a(), 1, 1, 1, 3),
    "PositiveClosureAST": lambda: PositiveClosureAST(a(), 1, 1, 1, 3),
    "OptionalAST": lambda: OptionalAST(a(), 1, 1, 1, 3),
    "ConstantRegexAST": lambda: ConstantRegexAST("\\w", 1, 1, 1, 3),
    "CharSetAST": lambda: CharSetAST(quivane.CHAR_SET_SEQUENCE, 1, 1, 1, 3),
    "CharSetExplicitAST": explicit,
    "CharRangeAST": lambda: CharRangeAST(a(), b()),
    "ComplementCharSetAST": lambda: ComplementCharSetAST(explicit(), 1, 1, 1, 3),
    "StringAST": lambda: StringAST("12", 1, 5),
    "RepeatPatternAST": lambda: RepeatPatternAST(a(), StringAST("1", 1, 3), StringAST("2", 1, 5), 1, 1, 1, 7),
}


@pytest.mark.parametrize("name", list(LAYOUTS))
def test_reduce_layout_and_checksum(name):
    node = MAKERS[name]()
    fn, args, *rest = node.__reduce__()
    names, sums = LAYOUTS[name]
    assert fn.__name__.endswith(name) and fn.__module__ == "orvalt.regex.quivane"
    assert args[0] is type(node) and args[1] == sums[0]
    # the symbol is an object field that is set: the state comes after the arguments
    assert args[2] is None and len(rest[0]) == len(names)
    state = dict(zip(names, rest[0]))
    assert state["_start_line"] == node.start_position[0] and state["_end_column"] == node.end_position[1]
    assert state["_symbol"] is node.symbol and state["_is_error"] is False


@pytest.mark.parametrize("name", list(LAYOUTS))
@pytest.mark.parametrize("which", [0, 1, 2])
def test_restore_with_every_checksum(name, which):
    node = MAKERS[name]()
    fn, args, state = node.__reduce__()
    names, sums = LAYOUTS[name]
    back = fn(args[0], sums[which], state)
    assert type(back) is type(node)
    assert back.__reduce__()[2] == state
    if name not in ("RegexAST", "RegexBinaryAST", "RegexUnaryAST"):
        assert back.children().__len__() == node.children().__len__()


@pytest.mark.parametrize("name", list(LAYOUTS))
def test_pickle_and_deepcopy_round_trip(name):
    node = MAKERS[name]()
    for back in (pickle.loads(pickle.dumps(node)), copy.deepcopy(node)):
        assert type(back) is type(node) and back is not node
        assert (back.start_position, back.end_position, back.symbol) == (node.start_position, node.end_position,
                                                                        node.symbol)


def test_bad_checksum_names_the_fields():
    node = a()
    fn, args, state = node.__reduce__()
    expected = ("Incompatible checksums (0x1 vs (0xd9624f7, 0xd5b5c72, 0x7a5a43) = "
                "(_char, _end_column, _end_line, _is_error, _start_column, _start_line, _symbol))")
    with pytest.raises(pickle.PickleError, match=re.escape(expected)):
        fn(CharAST, 1, state)


def test_no_object_field_gives_the_short_form():
    node = RegexAST(None, 1, 1, 1, 2)
    fn, args = node.__reduce__()
    assert args[2] == (2, 1, False, 1, 1, None)


def test_instance_dictionary_is_saved_and_merged():
    class Mine(OrAST):
        pass

    node = Mine(a(), b())
    node.tag = 7
    back = pickle.loads(pickle.dumps(node)) if Mine.__module__ != __name__ else None
    fn, args, state = node.__reduce__()
    assert state[-1] == {"tag": 7}
    restored = fn(Mine, args[1], state)
    assert restored.tag == 7 and type(restored) is Mine
    del back


def test_setstate_requires_a_tuple():
    node = a()
    with pytest.raises(TypeError, match="Expected tuple, got list"):
        node.__setstate__([])
    with pytest.raises(TypeError, match="cannot pass None into a C function argument that is declared 'not None'"):
        node.__setstate__(None)


BAD_ITEMS = [
    ("CharAST", "_char", 5, "Expected str, got int"),
    ("ConcatenationAST", "_sequence", (1,), "Expected list, got tuple"),
    ("CharSetExplicitAST", "_char_set", frozenset("a"), "Expected set, got frozenset"),
    ("ConstantRegexAST", "_re", 1, "Expected str, got int"),
    ("StringAST", "_string", b"1", "Expected str, got bytes"),
    ("OrAST", "_left", "x", "Cannot convert str to orvalt.regex.quivane.RegexAST"),
    ("RepeatPatternAST", "_min", a(), "Cannot convert orvalt.regex.quivane.CharAST to orvalt.regex.quivane.StringAST"),
    ("CharRangeAST", "_right", StringAST("1", 1, 1), "Cannot convert orvalt.regex.quivane.StringAST to "
                                                     "orvalt.regex.quivane.CharAST"),
    ("ComplementCharSetAST", "_char_set", a(), "Cannot convert orvalt.regex.quivane.CharAST to "
                                                "orvalt.regex.quivane.CharSetAST"),
    ("CharSetAST", "_next", a(), "Cannot convert orvalt.regex.quivane.CharAST to orvalt.regex.quivane.CharSetAST"),
    ("RegexAST", "_symbol", "s", "Cannot convert str to orvalt.common.types.Symbol"),
    ("CharAST", "_start_line", "x", "an integer is required"),
]


@pytest.mark.parametrize("name, field, value, message", BAD_ITEMS)
def test_restore_refuses_wrong_items(name, field, value, message):
    node = MAKERS[name]()
    fn, args, state = node.__reduce__()
    names = LAYOUTS[name][0]
    bad = list(state)
    bad[names.index(field)] = value
    with pytest.raises(TypeError, match=re.escape(message)):
        fn(args[0], args[1], tuple(bad))
    with pytest.raises(TypeError, match=re.escape(message)):
        MAKERS[name]().__setstate__(tuple(bad))


NONE_REFUSED = [
    ("CharAST", "_char", None),
    ("OrAST", "_left", "orvalt.regex.quivane.RegexAST"),
    ("RegexBinaryAST", "_right", "orvalt.regex.quivane.RegexAST"),
    ("KleeneStarAST", "_regex", "orvalt.regex.quivane.RegexAST"),
    ("CharRangeAST", "_left", "orvalt.regex.quivane.CharAST"),
    ("ComplementCharSetAST", "_char_set", "orvalt.regex.quivane.CharSetAST"),
    ("RepeatPatternAST", "_min", "orvalt.regex.quivane.StringAST"),
    ("RepeatPatternAST", "_max", "orvalt.regex.quivane.StringAST"),
    ("RepeatPatternAST", "_regex", "orvalt.regex.quivane.RegexAST"),
]


@pytest.mark.parametrize("name, field, expected", NONE_REFUSED)
def test_restore_refuses_none_operands(name, field, expected):
    node = MAKERS[name]()
    fn, args, state = node.__reduce__()
    names = LAYOUTS[name][0]
    bad = list(state)
    bad[names.index(field)] = None
    message = f"Cannot convert NoneType to {expected}" if expected else "Expected str, got NoneType"
    with pytest.raises(TypeError, match=re.escape(message)):
        fn(args[0], args[1], tuple(bad))
    target = MAKERS[name]()
    before = target.__reduce__()[2]
    with pytest.raises(TypeError):
        target.__setstate__(tuple(bad))
    # the items before the refused one are assigned, the refused one is not
    assert target.__reduce__()[2][names.index(field)] is before[names.index(field)]


def test_restore_refuses_none_elements():
    node = MAKERS["ConcatenationAST"]()
    fn, args, state = node.__reduce__()
    bad = list(state)
    bad[LAYOUTS["ConcatenationAST"][0].index("_sequence")] = [a(), None]
    with pytest.raises(TypeError, match="Cannot convert NoneType to orvalt.regex.quivane.RegexAST"):
        fn(args[0], args[1], tuple(bad))


def test_optional_fields_may_stay_none():
    e = CharSetExplicitAST(1, 1, 1, 2)
    fn, args, state = e.__reduce__()
    back = fn(args[0], args[1], state)
    assert back.next_re is None and back.preceding_re is None
    c = ConstantRegexAST(None, 1, 1, 1, 2)
    assert pickle.loads(pickle.dumps(c)).re_constant is None
