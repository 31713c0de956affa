"""Error values: kinds, equality, hash text, printing and the subclasses' argument orders."""
import enum
import hashlib

import pytest

from orvalt.common import types
from orvalt.common.enums import ErrorType
from orvalt.common.types import Error, LexicalError, RuntimeError, SemanticError, SyntaxError


def text_hash(text):
    return int.from_bytes(hashlib.sha256(text.encode()).digest()[4:8], "big", signed=True)


KINDS = [
    (LexicalError, ErrorType.LEXICAL),
    (SyntaxError, ErrorType.SYNTAX),
    (SemanticError, ErrorType.SEMANTIC),
]


@pytest.mark.parametrize("cls, kind", KINDS)
def test_fixed_kinds_equal_plain_errors(cls, kind):
    e = cls("x", 1, 0, 1, 2)
    plain = Error(kind, 1, 0, 1, 2, "x")
    by_name = Error(kind.name, 1, 0, 1, 2, "x")
    assert e.type is kind and by_name.type is kind
    assert e == plain == by_name and hash(e) == hash(plain) == hash(by_name)
    assert hash(e) == text_hash(f"{kind.name}-1-0-1-2-x")
    assert (e.message, e.start_position, e.end_position) == ("x", (1, 0), (1, 2))


def test_runtime_error_argument_order_and_trace():
    trace = ["frame"]
    e = RuntimeError(trace, 4, 1, 5, 0, "boom")
    assert e.type is ErrorType.RUNTIME and e.stack_trace is trace
    trace.append("more")
    assert e.stack_trace == ["frame", "more"]
    assert e == RuntimeError(None, 4, 1, 5, 0, "boom")  # the trace is not compared
    assert e == Error("RUNTIME", 4, 1, 5, 0, "boom") and hash(e) == text_hash("RUNTIME-4-1-5-0-boom")
    kw = RuntimeError(msg="m", end_column=1, end_line=0, start_column=0, start_line=0, stack_trace=[])
    assert kw.message == "m"


def test_hash_text_goes_through_the_module_sha256(monkeypatch):
    seen = []
    monkeypatch.setattr(types, "sha256", lambda data: seen.append(data) or hashlib.sha256(data))
    SemanticError(None, 2, 3, 4, -5)
    Error("SYNTAX", 0, 0, 0, 1, "é")
    assert seen == [b"SEMANTIC-2-3-4--5-None", "SYNTAX-0-0-0-1-é".encode()]


def test_text():
    e = SemanticError("x", 4, 0, 4, 1)
    assert str(e) == repr(e) == "SEMANTIC ERROR at line 4: x"
    assert str(SemanticError(None, 4, 0, 4, 1)) == "SEMANTIC ERROR at line 4: None"
    assert str(Error.__new__(Error)) == "None ERROR at line 0: None"


@pytest.mark.parametrize(
    "args, error, message",
    [
        (("NOPE", 1, 0, 1, 1, "m"), ValueError, "type_ must be a member of ErrorType"),
        (("lexical", 1, 0, 1, 1, "m"), ValueError, "type_ must be a member of ErrorType"),
        ((1, 1, 0, 1, 1, "m"), TypeError, "type_ must be a member of ErrorType"),
        ((None, 1, 0, 1, 1, "m"), TypeError, "type_ must be a member of ErrorType"),
        ((None, -1, 0, 0, 0, "m"), TypeError, "type_ must be a member of ErrorType"),  # before positions
        (("NOPE", -1, 0, 0, 0, "m"), ValueError, "type_ must be a member of ErrorType"),
        ((ErrorType.LEXICAL, 1, 0, 1, 0, "m"), ValueError, "start_column must be less than end_column"),
        ((None, "x", 0, 0, 0, "m"), TypeError, "an integer is required"),  # conversions first
        ((None, 0, 0, 0, 1, 5), TypeError, "Argument 'msg' has incorrect type (expected str, got int)"),
        ((ErrorType.LEXICAL, 0, 0, 0, 1, "\ud800"), UnicodeEncodeError, None),
        ((ErrorType.LEXICAL, 0, 0, 0, 2**31, "m"), OverflowError, None),
        ((ErrorType.LEXICAL, 0, 0, 0, 1), TypeError, "__init__() takes exactly 6 positional arguments (5 given)"),
    ],
)
def test_error_refusals_store_nothing(args, error, message):
    e = Error("SYNTAX", 7, 7, 8, 0, "keep")
    before = (e.type, e.message, e.start_position, e.end_position, hash(e))
    with pytest.raises(error) as info:
        e.__init__(*args)
    if message:
        assert str(info.value) == message
    assert (e.type, e.message, e.start_position, e.end_position, hash(e)) == before


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: LexicalError(5, 0, 0, 0, 1), "Argument 'msg' has incorrect type (expected str, got int)"),
        (lambda: LexicalError(5, "x", 0, 0, 1), "an integer is required"),
        (lambda: SyntaxError("m", 0, 0, 0, 1, "extra"), "__init__() takes exactly 5 positional arguments (6 given)"),
        (lambda: RuntimeError((), 0, 0, 0, 1, "m"),
         "Argument 'stack_trace' has incorrect type (expected list, got tuple)"),
        (lambda: RuntimeError((), 0, 0, 0, 1, 5),
         "Argument 'stack_trace' has incorrect type (expected list, got tuple)"),
        (lambda: RuntimeError([], 0, 0, 0, 1, 5), "Argument 'msg' has incorrect type (expected str, got int)"),
        (lambda: RuntimeError((), "x", 0, 0, 1, 5), "an integer is required"),
        # a missing keyword reports its own position as the count given
        (lambda: SemanticError(msg="m", start_line=0), "__init__() takes exactly 5 positional arguments (2 given)"),
    ],
)
def test_subclass_argument_errors(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message


def test_failed_runtime_error_keeps_its_trace():
    keep = ["keep"]
    e = RuntimeError(keep, 1, 0, 1, 1, "m")
    with pytest.raises(ValueError):
        e.__init__(["new"], 1, 1, 1, 1, "m")
    assert e.stack_trace is keep


def test_equality_rules():
    base = Error("LEXICAL", 1, 0, 1, 2, "x")
    assert base != Error("LEXICAL", 1, 0, 1, 3, "x")  # end column alone
    assert base != Error("SYNTAX", 1, 0, 1, 2, "x")
    assert base != Error("LEXICAL", 1, 0, 1, 2, "y")
    assert Error("LEXICAL", 1, 0, 1, 2, None) != Error("LEXICAL", 1, 0, 1, 2, "None")
    assert Error("LEXICAL", 1, 0, 1, 2, None) == LexicalError(None, 1, 0, 1, 2)
    assert LexicalError("x", 1, 0, 1, 2) != SyntaxError("x", 1, 0, 1, 2)
    assert base != "x" and "x" != base and not (base == 1) and not (1 == base)
    assert len({base, LexicalError("x", 1, 0, 1, 2), SemanticError("x", 1, 0, 1, 2)}) == 2
    for op in ("<", "<=", ">", ">="):
        with pytest.raises(TypeError):
            eval(f"x {op} y", {"x": base, "y": base})


def test_kinds_compare_with_the_other_value_on_the_left():
    calls = []

    class Kind:
        def __init__(self, name):
            self.name = name

        def __ne__(self, other):
            calls.append(self.name)
            return False

    left, right = Error.__new__(Error), Error.__new__(Error)
    left.__setstate__((0, 0, 0, None, 0, 0, Kind("left")))
    right.__setstate__((0, 0, 0, None, 0, 0, Kind("right")))
    assert left == right
    assert calls == ["right"]


def test_properties_are_read_only():
    e = RuntimeError([], 1, 0, 1, 1, "m")
    for name in ("type", "message", "start_position", "end_position", "stack_trace"):
        with pytest.raises(AttributeError):
            setattr(e, name, None)
        with pytest.raises(AttributeError):
            delattr(e, name)
    with pytest.raises(AttributeError):
        e.other = 1


def test_hash_of_minus_one_becomes_minus_two():
    e = Error.__new__(Error)
    e.__setstate__((0, 0, -1, None, 0, 0, None))
    assert hash(e) == -2


def test_str_subclass_names_a_member():
    name = type("Name", (str,), {})("SYNTAX")
    e = Error(name, 1, 0, 1, 1, "m")
    assert e.type is ErrorType.SYNTAX and hash(e) == text_hash("SYNTAX-1-0-1-1-m")


def test_error_kind_enumeration_is_looked_up_at_each_call(monkeypatch):
    class Other(enum.Enum):
        LEXICAL = 1
        SYNTAX = 2
        SEMANTIC = 3
        RUNTIME = 4

        def __format__(self, spec):
            return "other-" + self.name

    monkeypatch.setattr(types, "ErrorType", Other)
    e = LexicalError("m", 1, 0, 1, 1)
    assert e.type is Other.LEXICAL
    assert hash(e) == text_hash("other-LEXICAL-1-0-1-1-m")  # a non-string kind is formatted
    assert str(e) == "other-LEXICAL ERROR at line 1: m"
    with pytest.raises(ValueError):
        Error("LEXICAL", 1, 0, 1, 1, "m")  # "LEXICAL" is no value of Other
    with pytest.raises(ValueError, match="^type_ must be a member of ErrorType$"):
        Error(ErrorType.LEXICAL, 1, 0, 1, 1, "m")  # a string that names no member of Other
    with pytest.raises(TypeError, match="^type_ must be a member of ErrorType$"):
        Error(3, 1, 0, 1, 1, "m")
    monkeypatch.delattr(types, "ErrorType")
    with pytest.raises(NameError, match="ErrorType"):
        SyntaxError("m", 1, 0, 1, 1)


def test_subclass_initializes_through_super():
    calls = []

    class Middle(Error):
        def __init__(self, *args):
            calls.append(args)
            super().__init__(*args)

    class Leaf(LexicalError, Middle):
        pass

    class Trace(RuntimeError, Middle):
        pass

    leaf = Leaf("m", 1, 0, 1, 2)
    assert calls == [(ErrorType.LEXICAL, 1, 0, 1, 2, "m")] and leaf == LexicalError("m", 1, 0, 1, 2)
    trace = Trace([1], 3, 0, 3, 1, None)
    assert calls[-1] == (ErrorType.RUNTIME, 3, 0, 3, 1, None) and trace.stack_trace == [1]


def test_host_subclasses_inherit_everything():
    class Mine(SemanticError):
        pass

    m = Mine("x", 1, 0, 1, 1)
    assert m == SemanticError("x", 1, 0, 1, 1) and hash(m) == hash(SemanticError("x", 1, 0, 1, 1))
    assert str(m) == "SEMANTIC ERROR at line 1: x"
