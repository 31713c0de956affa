"""Saved state of the value classes: the state tuple, its checksums and the restore functions."""
import copy
import pickle

import pytest

from orvalt.common import types
from orvalt.common.types import Symbol

SYMBOL_SUMS = (0xD544774, 0x2DA4EA1, 0x9DDDC7)


def test_symbol_reduce_three_element_form():
    s = Symbol("a", True)
    assert s.__reduce__() == (
        types.__pyx_unpickle_Symbol,
        (Symbol, 0xD544774, None),
        (679279458, False, True, "a"),
    )


def test_empty_symbol_reduces_to_two_element_form():
    s = Symbol.__new__(Symbol)
    assert s.__reduce__() == (types.__pyx_unpickle_Symbol, (Symbol, 0xD544774, (0, False, False, None)))
    r = pickle.loads(pickle.dumps(s))
    assert (r.symbol, hash(r), r.is_terminal) == (None, 0, False)


@pytest.mark.parametrize("checksum", SYMBOL_SUMS)
def test_all_three_checksums_restore(checksum):
    r = types.__pyx_unpickle_Symbol(Symbol, checksum, (5, True, True, "e"))
    assert (hash(r), r.is_epsilon, r.is_terminal, r.symbol) == (5, True, True, "e")


def test_bad_checksum():
    with pytest.raises(pickle.PickleError) as e:
        types.__pyx_unpickle_Symbol(Symbol, 1, None)
    assert str(e.value) == (
        "Incompatible checksums (0x1 vs (0xd544774, 0x2da4ea1, 0x9dddc7) = "
        "(_hash, _is_epsilon, _is_terminal, _symbol))"
    )


def test_restore_with_none_state_and_state_refusals():
    r = types.__pyx_unpickle_Symbol(Symbol, 0xD544774, None)
    assert (r.symbol, hash(r), r.is_terminal, r.is_epsilon) == (None, 0, False, False)
    with pytest.raises(TypeError, match=r"^Argument '__pyx_state' has incorrect type \(expected tuple, got list\)$"):
        types.__pyx_unpickle_Symbol(Symbol, 0xD544774, [])
    with pytest.raises(TypeError, match="^an integer is required$"):
        types.__pyx_unpickle_Symbol(Symbol, "x", None)
    with pytest.raises(OverflowError):
        types.__pyx_unpickle_Symbol(Symbol, 2**40, None)
    with pytest.raises(TypeError):
        types.__pyx_unpickle_Symbol(int, 0xD544774, None)
    with pytest.raises(TypeError, match="takes exactly 3 positional arguments"):
        types.__pyx_unpickle_Symbol(Symbol, 0xD544774)


@pytest.mark.parametrize(
    "state, error, message",
    [
        ((None, False, False, "a"), TypeError, "an integer is required"),
        ((2**31, False, False, "a"), OverflowError, None),
        ((1, False, False, 3), TypeError, "Expected str, got int"),
        ((1, False, False, type("S", (str,), {})("a")), TypeError, "Expected str, got S"),
        ((1, False), IndexError, None),
        (None, TypeError, "cannot pass None into a C function argument that is declared 'not None'"),
        ([1, False, False, "a"], TypeError, "Expected tuple, got list"),
    ],
)
def test_setstate_refusals(state, error, message):
    s = Symbol("keep")
    with pytest.raises(error) as e:
        s.__setstate__(state)
    if message:
        assert str(e.value) == message


def test_setstate_stops_at_first_failure():
    s = Symbol("keep", True)
    with pytest.raises(TypeError):
        s.__setstate__((7, True, None, 3))  # fourth entry fails
    assert (hash(s), s.is_epsilon, s.is_terminal, s.symbol) == (7, True, False, "keep")


def test_state_values_are_converted_not_validated():
    s = Symbol.__new__(Symbol)
    s.__setstate__((3.9, [1], None, None))  # float truncates, truth values taken
    assert (hash(s), s.is_epsilon, s.is_terminal) == (3, True, False)
    s.__setstate__((1, True, False, "e"))  # epsilon without terminal: accepted from stored data
    assert s.is_epsilon and not s.is_terminal


class Sub(Symbol):
    pass


def test_subclass_dictionary_round_trip():
    s = Sub("x")
    assert len(s.__reduce__()[2]) == 4  # empty dictionary adds nothing
    s.note = "kept"
    reduced = s.__reduce__()
    assert reduced[1] == (Sub, 0xD544774, None) and reduced[2][4] == {"note": "kept"}
    for r in (pickle.loads(pickle.dumps(s)), copy.copy(s), copy.deepcopy(s)):
        assert type(r) is Sub and r.note == "kept" and r == s and hash(r) == hash(s)


def test_only_the_entry_after_the_fields_is_applied():
    s = Sub("x")
    s.__setstate__((1, False, False, "y", {}, {"ignored": 1}))
    assert not hasattr(s, "ignored")
    s.__setstate__((1, False, False, "y", {"a": 1}, {"ignored": 1}))
    assert s.a == 1 and not hasattr(s, "ignored")
    with pytest.raises(AttributeError):
        Symbol("x").__setstate__((1, False, False, "y", {"a": 1}))


def test_reduce_takes_no_arguments_and_needs_restore_function(monkeypatch):
    with pytest.raises(TypeError):
        Symbol("a").__reduce__(1)
    monkeypatch.delattr(types, "__pyx_unpickle_Symbol")
    with pytest.raises(NameError, match="__pyx_unpickle_Symbol"):
        Symbol("a").__reduce__()
