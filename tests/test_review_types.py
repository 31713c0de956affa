"""Frame faults found in review: dictionary entries of a saved state, the module of the
restore functions, and the names of native function objects."""
import pickle
import pickletools

import pytest

from orvalt.common import types
from orvalt.common.types import Symbol


class Sub(Symbol):
    pass


@pytest.mark.parametrize("extra", [[("a", 1)], (("a", 1),), {"a": 1}.items()])
def test_dictionary_entry_is_applied_like_dict_update(extra):
    s = Sub("x")
    s.__setstate__((1, False, False, "y", extra))
    assert s.a == 1 and s.symbol == "y"
    r = types.__pyx_unpickle_Symbol(Sub, 0xD544774, (1, False, False, "y", extra))
    assert r.a == 1


def test_dictionary_entry_that_update_refuses():
    s = Sub("x")
    with pytest.raises(ValueError):
        s.__setstate__((1, False, False, "y", ["ab", "cde"]))
    assert s.symbol == "y"  # the fields before it stay stored


@pytest.mark.parametrize(
    "module, name",
    [("orvalt.common.types", "__pyx_unpickle_Symbol"), ("orvalt.common.types", "__pyx_unpickle_Token"),
     ("orvalt.grammar.grammar", "__pyx_unpickle_Production")],
)
def test_restore_functions_name_their_module(module, name):
    import importlib

    fn = getattr(importlib.import_module(module), name)
    assert fn.__module__ == module and fn.__name__ == name
    assert pickle.loads(pickle.dumps(fn)) is fn


def test_pickled_state_names_the_defining_module():
    data = pickle.dumps(Symbol("a", True), 4)
    texts = [arg for _, arg, _ in pickletools.genops(data) if isinstance(arg, str)]
    assert texts[:2] == ["orvalt.common.types", "__pyx_unpickle_Symbol"]


@pytest.mark.parametrize("attr", ["__name__", "__qualname__"])
@pytest.mark.parametrize("value", [5, None, b"IsRegular"])
def test_function_names_stay_strings(attr, value):
    from orvalt.grammar.grammar import Grammar

    fn = Grammar.__dict__["IsRegular"].__func__
    before = getattr(fn, attr)
    with pytest.raises(TypeError, match=f"^{attr} must be set to a string object$"):
        setattr(fn, attr, value)
    with pytest.raises(TypeError, match=f"^{attr} must be set to a string object$"):
        delattr(fn, attr)
    assert getattr(fn, attr) == before and before in repr(fn)
    setattr(fn, attr, "Renamed")
    try:
        assert getattr(fn, attr) == "Renamed"
        if attr == "__qualname__":
            assert repr(fn).startswith("<function Renamed at ")
    finally:
        setattr(fn, attr, before)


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
