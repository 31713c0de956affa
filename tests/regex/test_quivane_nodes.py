"""Regex syntax-tree nodes: constructors, positions, children, properties and host subclasses."""
import re

import pytest

import quivane_importer
from orvalt.common.types import AST, Symbol
from orvalt.regex import quivane
from orvalt.regex.quivane import (
    CharAST, CharRangeAST, CharSetAST, CharSetExplicitAST, ComplementCharSetAST, ConcatenationAST,
    ConstantRegexAST, KleeneStarAST, OptionalAST, OrAST, PositiveClosureAST, RegexAST, RegexBinaryAST,
    RegexUnaryAST, RepeatPatternAST, StringAST,
)

COLUMNS = "start_column must be less than end_column"
END_LINE = "end_line cannot be less than start_line"
NEGATIVE = "start_line and start_column must be non-negative values"
CLASSES = ["RegexAST", "CharAST", "RegexBinaryAST", "OrAST", "ConcatenationAST", "RegexUnaryAST",
           "KleeneStarAST", "PositiveClosureAST", "OptionalAST", "ConstantRegexAST", "CharSetAST",
           "CharSetExplicitAST", "CharRangeAST", "ComplementCharSetAST", "StringAST", "RepeatPatternAST"]
BASES = {"RegexAST": "AST", "CharAST": "RegexAST", "RegexBinaryAST": "RegexAST", "OrAST": "RegexBinaryAST",
         "ConcatenationAST": "RegexAST", "RegexUnaryAST": "RegexAST", "KleeneStarAST": "RegexUnaryAST",
         "PositiveClosureAST": "RegexUnaryAST", "OptionalAST": "RegexUnaryAST", "ConstantRegexAST": "RegexAST",
         "CharSetAST": "RegexAST", "CharSetExplicitAST": "CharSetAST", "CharRangeAST": "CharSetAST",
         "ComplementCharSetAST": "CharSetAST", "StringAST": "AST", "RepeatPatternAST": "RegexAST"}


def char(c="a", col=1, line=1):
    return CharAST(c, line, col, line, col + 1)


def test_classes_bases_and_header():
    assert [n for n in vars(quivane) if n in BASES] == CLASSES
    assert {n: getattr(quivane, n).__base__.__name__ for n in CLASSES} == BASES
    assert all("__pyx_vtable__" in vars(getattr(quivane, n)) for n in CLASSES)
    assert quivane_importer.header_sizes() == {n: getattr(quivane, n).__basicsize__ for n in CLASSES}
    assert not hasattr(char(), "__dict__")


# (factory, symbol name or None for the given one, start, end)
def make_rows():
    a, b = char("a", 1), char("b", 3)
    sym = Symbol("S")
    return [
        ("RegexAST", lambda: RegexAST(sym, 1, 2, 3, 4), sym, (1, 2), (3, 4)),
        ("CharAST", lambda: CharAST("ab", 2, 1, 2, 3), quivane.re_char, (2, 1), (2, 3)),
        ("RegexBinaryAST", lambda: RegexBinaryAST(a, b, sym), sym, (1, 1), (1, 4)),
        ("OrAST", lambda: OrAST(a, b), quivane.re_or, (1, 1), (1, 4)),
        ("ConcatenationAST", lambda: ConcatenationAST([a], sym, 5, 6, 7, 8), sym, (5, 6), (7, 8)),
        ("RegexUnaryAST", lambda: RegexUnaryAST(a, sym, 1, 1, 1, 3), sym, (1, 1), (1, 3)),
        ("KleeneStarAST", lambda: KleeneStarAST(a, 1, 1, 1, 3), quivane.re_kleene_star, (1, 1), (1, 3)),
        ("PositiveClosureAST", lambda: PositiveClosureAST(a, 1, 1, 1, 3), quivane.re_positive_closure, (1, 1),
         (1, 3)),
        ("OptionalAST", lambda: OptionalAST(a, 1, 1, 1, 3), quivane.re_optional, (1, 1), (1, 3)),
        ("ConstantRegexAST", lambda: ConstantRegexAST("\\d", 1, 1, 1, 3), quivane.re_constant, (1, 1), (1, 3)),
        ("CharSetAST", lambda: CharSetAST(sym, 1, 1, 1, 3), sym, (1, 1), (1, 3)),
        ("CharSetExplicitAST", lambda: CharSetExplicitAST(1, 3, 1, 4), quivane.CHAR_SET, (1, 3), (1, 4)),
        ("CharRangeAST", lambda: CharRangeAST(a, b), quivane.CHAR_RANGE, (1, 1), (1, 4)),
        ("ComplementCharSetAST", lambda: ComplementCharSetAST(CharSetExplicitAST(1, 2, 1, 3), 1, 1, 1, 4),
         quivane.CHAR_SET, (1, 1), (1, 4)),
        ("StringAST", lambda: StringAST("12", 1, 5), quivane.STRING, (1, 5), (1, 7)),
        ("RepeatPatternAST", lambda: RepeatPatternAST(a, StringAST("1", 1, 3), StringAST("2", 1, 5), 1, 1, 1, 7),
         quivane.REPEAT, (1, 1), (1, 7)),
    ]


@pytest.mark.parametrize("name, make, symbol, start, end", make_rows(), ids=[r[0] for r in make_rows()])
def test_symbol_and_positions(name, make, symbol, start, end):
    node = make()
    assert type(node).__name__ == name
    assert node.symbol is symbol
    assert (node.start_position, node.end_position, node.is_error) == (start, end, False)
    assert node == node and node != make() and len({node, make()}) == 2


def test_or_spans_its_operands_whatever_lies_between():
    a, b = char("a", 1), char("b", 3)
    node = OrAST(a, b)
    assert (node.left, node.right) == (a, b) and node.left is a
    assert node.children() == [a, b]
    a.end_position = (1, 2)
    assert node.end_position == (1, 4)  # positions do not follow the operands later


@pytest.mark.parametrize("left, right, message", [
    ((1, 5), (1, 5), COLUMNS),
    ((1, 5), (1, 3), COLUMNS),
    ((2, 1), (1, 3), END_LINE),
])
def test_binary_positions_checked(left, right, message):
    a = CharAST("a", *left, left[0], left[1] + 1)
    b = CharAST("b", right[0], right[1] - 1, *right)
    with pytest.raises(ValueError, match=message):
        OrAST(a, b)
    with pytest.raises(ValueError, match=message):
        CharRangeAST(a, b)


def test_children_per_class():
    a, b = char("a", 1), char("b", 3)
    seq = [a, b]
    c = ConcatenationAST(seq, None, 1, 1, 1, 4)
    assert c.children() is seq
    d = char("d", 5)
    c.children().append(d)
    assert seq[-1] is d and c.end_position == (1, 4)
    k = KleeneStarAST(a, 1, 1, 1, 3)
    assert k.children() == [a] and k.children() is not k.children() and k.regex is a
    assert RegexUnaryAST(a, None, 1, 1, 1, 3).children() == [a]
    assert char().children() == [] and ConstantRegexAST(".", 1, 1, 1, 2).children() == []
    s = CharSetAST(None, 1, 1, 1, 3)
    assert s.children() == [] and s.next_re is None and s.preceding_re is None
    assert CharRangeAST(a, b).children() == [a, b]
    e = CharSetExplicitAST(1, 1, 1, 2)
    assert ComplementCharSetAST(e, 1, 1, 1, 3).children() == [e]
    lo, hi = StringAST("1", 1, 3), StringAST("2", 1, 5)
    r = RepeatPatternAST(a, lo, hi, 1, 1, 1, 7)
    assert r.children() == [lo, hi, a] and (r.min, r.max, r.regex) == (lo, hi, a)
    assert lo.children() == [] and lo.string == "1"
    with pytest.raises(NotImplementedError):
        RegexAST(None, 1, 1, 1, 2).children()


def test_repeat_renames_its_shared_bounds():
    lo, hi = StringAST("1", 1, 3), StringAST("2", 1, 5)
    RepeatPatternAST(char(), lo, hi, 1, 1, 1, 7)
    assert (lo.symbol.symbol, lo.symbol.is_terminal, hi.symbol.symbol) == ("min", False, "max")
    assert lo.symbol != quivane.STRING


def test_explicit_set_add_char_widens_the_end():
    e = CharSetExplicitAST(1, 3, 1, 4)
    quivane_importer.add_char(e, "a")
    assert e.char_set == {"a"} and e.end_position == (1, 5) and e.start_position == (1, 3)
    quivane_importer.add_char(e, "bc")
    assert e.end_position == (1, 7)


@pytest.mark.parametrize("value, error, message", [
    (None, TypeError, "Argument 'c' has incorrect type (expected str, got NoneType)"),
    (5, TypeError, "Argument 'c' has incorrect type (expected str, got int)"),
])
def test_explicit_set_add_char_refuses_before_storing(value, error, message):
    e = CharSetExplicitAST(1, 3, 1, 4)
    with pytest.raises(error, match=re.escape(message)):
        quivane_importer.add_char(e, value)
    assert e.char_set == set() and e.end_position == (1, 4)


def test_add_char_without_a_set():
    e = CharSetExplicitAST.__new__(CharSetExplicitAST)
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'add'"):
        quivane_importer.add_char(e, "a")


def test_add_char_refuses_overflow():
    e = CharSetExplicitAST(1, 3, 1, 2**31 - 1)
    with pytest.raises(OverflowError):
        quivane_importer.add_char(e, "a")
    assert e.char_set == set()


# ---------------------------------------------------------------- constructor errors

A = CharAST("a", 1, 1, 1, 2)
LO, HI = StringAST("1", 1, 3), StringAST("2", 1, 5)


class Text(str):
    pass


BAD_ARGS = [
    (lambda: RegexAST(None, 1, 1, 1), "__init__() takes exactly 5 positional arguments (4 given)"),
    (lambda: CharAST("a", 1, 1, 1, 2, 3), "__init__() takes exactly 5 positional arguments (6 given)"),
    (lambda: OrAST(A), "__init__() takes exactly 2 positional arguments (1 given)"),
    (lambda: RegexBinaryAST(A, A), "__init__() takes exactly 3 positional arguments (2 given)"),
    (lambda: ConcatenationAST([], None, 1, 1, 1), "__init__() takes exactly 6 positional arguments (5 given)"),
    (lambda: CharSetExplicitAST(1, 1, 1), "__init__() takes exactly 4 positional arguments (3 given)"),
    (lambda: StringAST("1", 1), "__init__() takes exactly 3 positional arguments (2 given)"),
    (lambda: RepeatPatternAST(A, LO, HI, 1, 1, 1), "__init__() takes exactly 7 positional arguments (6 given)"),
    (lambda: CharAST(chr=1, start_line=1, start_column=1, end_line=1, end_column=2),
     "__init__() got an unexpected keyword argument 'chr'"),
    (lambda: CharAST("a", 1, 1, 1, 2, char="b"), "got multiple values for keyword argument 'char'"),
    (lambda: RegexAST("s", 1, 1, 1, 2),
     "Argument 'symbol' has incorrect type (expected orvalt.common.types.Symbol, got str)"),
    (lambda: CharAST(Text("a"), 1, 1, 1, 2), "Argument 'char' has incorrect type (expected str, got Text)"),
    (lambda: CharAST(None, 1, 1, 1, 2), "Argument 'char' has incorrect type (expected str, got NoneType)"),
    (lambda: OrAST(A, None),
     "Argument 'right' has incorrect type (expected orvalt.regex.quivane.RegexAST, got NoneType)"),
    (lambda: OrAST(None, A),
     "Argument 'left' has incorrect type (expected orvalt.regex.quivane.RegexAST, got NoneType)"),
    (lambda: OrAST(A, "b"), "Argument 'right' has incorrect type (expected orvalt.regex.quivane.RegexAST, got str)"),
    (lambda: KleeneStarAST(None, 1, 1, 1, 2),
     "Argument 'regex' has incorrect type (expected orvalt.regex.quivane.RegexAST, got NoneType)"),
    (lambda: RegexUnaryAST(LO, None, 1, 1, 1, 2),
     "Argument 'regex' has incorrect type (expected orvalt.regex.quivane.RegexAST, got orvalt.regex.quivane.StringAST)"),
    (lambda: ConcatenationAST((A,), None, 1, 1, 1, 2),
     "Argument 'sequence' has incorrect type (expected list, got tuple)"),
    (lambda: ConcatenationAST([A, None], None, 1, 1, 1, 2),
     "Cannot convert NoneType to orvalt.regex.quivane.RegexAST"),
    (lambda: ConstantRegexAST(1, 1, 1, 1, 2), "Argument 're' has incorrect type (expected str, got int)"),
    (lambda: CharRangeAST(A, None),
     "Argument 'right' has incorrect type (expected orvalt.regex.quivane.CharAST, got NoneType)"),
    (lambda: CharRangeAST(A, ConstantRegexAST(".", 1, 3, 1, 4)),
     "Argument 'right' has incorrect type (expected orvalt.regex.quivane.CharAST, got orvalt.regex.quivane.ConstantRegexAST)"),
    (lambda: ComplementCharSetAST(None, 1, 1, 1, 2),
     "Argument 'char_set' has incorrect type (expected orvalt.regex.quivane.CharSetAST, got NoneType)"),
    (lambda: StringAST(5, 1, 1), "Argument 'string' has incorrect type (expected str, got int)"),
    (lambda: StringAST(None, 1, 1), "object of type 'NoneType' has no len()"),
    (lambda: RepeatPatternAST(A, None, HI, 1, 1, 1, 7),
     "Argument 'min_' has incorrect type (expected orvalt.regex.quivane.StringAST, got NoneType)"),
    (lambda: RepeatPatternAST(A, LO, None, 1, 1, 1, 7),
     "Argument 'max_' has incorrect type (expected orvalt.regex.quivane.StringAST, got NoneType)"),
    (lambda: RepeatPatternAST(None, LO, HI, 1, 1, 1, 7),
     "Argument 'regex' has incorrect type (expected orvalt.regex.quivane.RegexAST, got NoneType)"),
    (lambda: RepeatPatternAST(None, LO, HI, 1, 1, 1, "x"), "an integer is required"),
    (lambda: CharAST(None, 1, "x", 1, 2), "an integer is required"),
]


@pytest.mark.parametrize("make, message", BAD_ARGS)
def test_constructor_type_errors(make, message):
    with pytest.raises(TypeError) as info:
        make()
    assert message in str(info.value)


@pytest.mark.parametrize("make, error, message", [
    (lambda: CharAST("a", 1, 5, 1, 5), ValueError, COLUMNS),
    (lambda: CharAST("a", 2, 5, 1, 6), ValueError, END_LINE),
    (lambda: CharAST("a", -1, 5, 1, 6), ValueError, NEGATIVE),
    (lambda: StringAST("", 1, 5), ValueError, COLUMNS),
    (lambda: CharAST("a", 1, 1, 1, 2**31), OverflowError, "too large"),
    (lambda: StringAST("ab", 1, 2**31 - 1), OverflowError, "too large"),
])
def test_constructor_position_errors(make, error, message):
    with pytest.raises(error, match=message):
        make()


def test_failed_reinit_keeps_fields():
    node = CharAST("a", 1, 1, 1, 2)
    with pytest.raises(ValueError):
        node.__init__("b", 1, 5, 1, 5)
    assert node.char == "a"
    r = RepeatPatternAST(A, LO, HI, 1, 1, 1, 7)
    lo2 = StringAST("3", 1, 3)
    with pytest.raises(ValueError):
        r.__init__(A, lo2, HI, 1, 7, 1, 7)
    assert r.min is LO and lo2.symbol is quivane.STRING


def test_float_positions_truncate():
    node = CharAST("a", 1.9, 1.2, 1.5, 2.7)
    assert (node.start_position, node.end_position) == ((1, 1), (1, 2))


def test_constructor_reads_its_symbol_from_the_module(monkeypatch):
    other = Symbol("other", True)
    monkeypatch.setattr(quivane, "re_char", other)
    assert char().symbol is other
    monkeypatch.delattr(quivane, "re_or")
    with pytest.raises(NameError, match="name 're_or' is not defined"):
        OrAST(A, A)


# ---------------------------------------------------------------- host subclasses

def test_host_subclass_children_override_through_the_table():
    class Listed(CharAST):
        def children(self):
            return ["x"]

    class Wrong(CharAST):
        def children(self):
            return ("x",)

    node = Listed("a", 1, 1, 1, 2)
    assert quivane_importer.node_children(node) == ["x"]
    assert CharAST.children(node) == []  # the host-visible form runs the class's own body
    with pytest.raises(TypeError, match="Expected list, got tuple"):
        quivane_importer.node_children(Wrong("a", 1, 1, 1, 2))
    assert node.__dict__ == {}


def test_host_initializer_in_between_is_run():
    seen = []

    class Mixin(RegexAST):
        def __init__(self, symbol, *positions):
            seen.append((symbol, positions))
            super().__init__(symbol, *positions)

    class Node(CharAST, Mixin):
        pass

    node = Node("z", 1, 1, 1, 2)
    assert seen == [(quivane.re_char, (1, 1, 1, 2))]
    assert node.char == "z" and node.symbol is quivane.re_char


def test_subclass_keeps_properties_and_state():
    class Mine(KleeneStarAST):
        pass

    node = Mine(A, 1, 1, 1, 3)
    node.note = "kept"
    assert node.regex is A and node.children() == [A]
