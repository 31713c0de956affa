import copy
import pickle

import pytest

from memory import assert_no_growth
from orvalt.common import types
from orvalt.common.types import Symbol


@pytest.mark.parametrize(
    "args, expected",
    [
        (("a", True), 679279458),
        (("a",), -856692396),
        (("a", 1), 679279458),  # flags written from their truth values
        (("a", False, False), -856692396),
    ],
)
def test_worked_hashes(args, expected):
    assert hash(Symbol(*args)) == expected


def test_equality_is_by_value():
    assert Symbol("a") == Symbol("a", False, False)
    assert Symbol("a") != Symbol("a", True)
    assert Symbol("e", True, True) != Symbol("e", True)
    assert Symbol(None) == Symbol(None)
    assert Symbol(None) != Symbol("None")
    assert Symbol("a") != "a" and "a" != Symbol("a")
    assert not (Symbol("a") == "a")
    assert len({Symbol("a"), Symbol("a"), Symbol("a", True)}) == 2


@pytest.mark.parametrize("op", ["<", "<=", ">", ">="])
def test_no_ordering(op):
    with pytest.raises(TypeError):
        eval(f"a {op} b", {"a": Symbol("a"), "b": Symbol("b")})


def test_properties_and_text():
    s = Symbol("x", True, True)
    assert (s.symbol, s.is_terminal, s.is_epsilon) == ("x", True, True)
    assert str(s) == repr(s) == "x"
    assert str(Symbol("")) == ""
    with pytest.raises(TypeError):
        str(Symbol(None))
    with pytest.raises(AttributeError):
        s.symbol = "y"
    with pytest.raises(AttributeError):
        s.other = 1


def test_epsilon_needs_terminal_and_partial_store():
    s = Symbol("a", True, True)
    with pytest.raises(ValueError, match="^A symbol only can be epsilon if its a terminal symbol$"):
        s.__init__("b", False, True)
    # text, terminal flag and hash are stored before the refusal; epsilon keeps its value
    assert (s.symbol, s.is_terminal, s.is_epsilon) == ("b", False, True)


def test_hash_text_of_none_and_empty():
    import hashlib

    def text_hash(t):
        return int.from_bytes(hashlib.sha256(t.encode()).digest()[4:8], "big", signed=True)

    assert hash(Symbol(None)) == text_hash("None-False-False")
    assert hash(Symbol("")) == text_hash("-False-False")


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: Symbol(1), "Argument 'symbol' has incorrect type (expected str, got int)"),
        (lambda: Symbol(type("S", (str,), {})("a")), "Argument 'symbol' has incorrect type (expected str, got S)"),
        (lambda: Symbol(), "__init__() takes at least 1 positional argument (0 given)"),
        (lambda: Symbol("a", 1, 2, 3), "__init__() takes at most 3 positional arguments (4 given)"),
        (lambda: Symbol("a", foo=1), "__init__() got an unexpected keyword argument 'foo'"),
        (lambda: Symbol("a", symbol="b"), "__init__() got multiple values for keyword argument 'symbol'"),
        (lambda: Symbol(is_terminal=True), "__init__() takes at least 1 positional argument (0 given)"),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message


def test_keywords_and_truth_errors():
    assert Symbol(symbol="a", is_epsilon=None, is_terminal=[1]) == Symbol("a", True)

    class Bad:
        def __bool__(self):
            raise ZeroDivisionError

    with pytest.raises(ZeroDivisionError):
        Symbol("a", Bad())


def test_surrogate_text_is_refused_and_nothing_stored():
    s = Symbol("keep")
    with pytest.raises(UnicodeEncodeError):
        s.__init__("\ud800")
    assert s.symbol == "keep"


def test_hash_minus_one_becomes_minus_two():
    s = Symbol.__new__(Symbol)
    s.__setstate__((-1, False, False, "x"))
    assert hash(s) == -2


def test_rebound_sha256_is_called_through_the_name(monkeypatch):
    calls = []
    import hashlib

    def spy(data):
        calls.append(data)
        return hashlib.sha256(data)

    monkeypatch.setattr(types, "sha256", spy)
    assert hash(Symbol("a", True)) == 679279458
    assert calls == [b"a-True-False"]

    class NotBytes:
        def digest(self):
            return "text"

    monkeypatch.setattr(types, "sha256", lambda data: NotBytes())
    with pytest.raises(TypeError, match="^Expected bytes, got str$"):
        Symbol("a")


def test_docstrings():
    assert Symbol.__doc__ == "Class that represents a grammar symbol"
    doc = Symbol.__init__.__doc__
    for line in [
        "symbol (str): the symbol",
        "is_terminal (bool): says if this symbol is a terminal symbol",
        "is_epsilon (bool): says if this symbol is the epsilon symbol.",
        "A symbol only can be epsilon if is a terminal symbol",
        "ValueError('A symbol only can be epsilon if its a terminal symbol')",
    ]:
        assert line in doc


def test_new_without_init_is_empty():
    s = Symbol.__new__(Symbol)
    assert (s.symbol, hash(s), s.is_terminal, s.is_epsilon) == (None, 0, False, False)


def test_no_leak_when_making_many_symbols():
    def churn():
        for i in range(20000):
            s = Symbol("s%d" % (i % 50), i % 2 == 0)
            pickle.loads(pickle.dumps(s))
            try:
                Symbol("x", False, True)
            except ValueError:
                pass

    assert_no_growth(churn)


class BadTruth:
    def __bool__(self):
        raise ZeroDivisionError


@pytest.mark.parametrize("args", [(1, BadTruth()), (1, False, BadTruth()), (1, BadTruth(), BadTruth())])
def test_symbol_flags_are_converted_before_the_text_is_checked(args):
    # As with the integer arguments of the node and error initializers: conversions first.
    with pytest.raises(ZeroDivisionError):
        Symbol(*args)
    with pytest.raises(TypeError, match=r"^Argument 'symbol' has incorrect type \(expected str, got int\)$"):
        Symbol(1, True, False)
