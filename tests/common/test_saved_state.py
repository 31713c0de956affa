"""Saved state of the module's classes: the state tuple, its checksums and the restore functions."""
import copy
import hashlib
import pickle
import pickletools

import pytest

from kinds import Kind
from orvalt.common import types
from orvalt.common.enums import ErrorType
from orvalt.common.types import (
    AST,
    ASTListView,
    Error,
    ErrorAST,
    LexicalError,
    RuntimeError,
    SemanticError,
    Symbol,
    SyntaxError,
    Token,
)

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


@pytest.mark.parametrize("checksum", [2**100, -2**100, 2**31, -2**31 - 1, 2.0**100])
def test_checksum_out_of_the_32_bit_range_is_named(checksum):
    with pytest.raises(OverflowError) as e:
        types.__pyx_unpickle_Symbol(Symbol, checksum, None)
    assert str(e.value) == "checksum %s is out of the signed 32-bit range" % hex(int(checksum))


@pytest.mark.parametrize("checksum", [-1, -2**31, 2**31 - 1, 0x10000000])
def test_a_checksum_no_class_has_prints_as_hex_writes_it(checksum):
    # hex() keeps the sign ahead of the prefix: -0x1, not 0x-1
    with pytest.raises(pickle.PickleError) as e:
        types.__pyx_unpickle_Symbol(Symbol, checksum, None)
    assert str(e.value) == "Incompatible checksums (%s vs (0x%x, 0x%x, 0x%x) = (%s))" % (
        (hex(checksum),) + SYMBOL_SUMS + ("_hash, _is_epsilon, _is_terminal, _symbol",))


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
        ((2**100, False, False, "a"), OverflowError, "value too large to convert to int"),
        ((-2**100, False, False, "a"), OverflowError, "value too small to convert to int"),
        ((1, False), IndexError,
         "the saved state of orvalt.common.types.Symbol holds 2 of its 4 fields "
         "(_hash, _is_epsilon, _is_terminal, _symbol)"),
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


# ---------------------------------------------------------------- the ten classes of the module

SYM = Symbol("s", True)
NODE = AST(SYM, 1, 0, 1, 1)
ERR_HASH = hash(Error("SYNTAX", 1, 0, 1, 2, "m"))


def make_view():
    v = ASTListView()
    v.__setstate__(([NODE], 1, 0))
    return v


# class, its field names in saved order, SHA-256 checksum, a made object, its state tuple
CLASSES = [
    (Symbol, "_hash _is_epsilon _is_terminal _symbol", 0xD544774,
     lambda: Symbol("a", True), (679279458, False, True, "a")),
    (AST, "_end_column _end_line _is_error _start_column _start_line _symbol", 0xB49BFAF,
     lambda: AST(SYM, 1, 2, 3, 4), (4, 3, False, 2, 1, SYM)),
    (Error, "_end_column _end_line _hash _msg _start_column _start_line _type", 0x8342AE4,
     lambda: Error("SYNTAX", 1, 0, 1, 2, "m"), (2, 1, ERR_HASH, "m", 0, 1, ErrorType.SYNTAX)),
    (LexicalError, "_end_column _end_line _hash _msg _start_column _start_line _type", 0x8342AE4,
     lambda: LexicalError(None, 1, 0, 1, 2), (2, 1, hash(LexicalError(None, 1, 0, 1, 2)), None, 0, 1,
                                                ErrorType.LEXICAL)),
    (SyntaxError, "_end_column _end_line _hash _msg _start_column _start_line _type", 0x8342AE4,
     lambda: SyntaxError("m", 1, 0, 1, 2), (2, 1, ERR_HASH, "m", 0, 1, ErrorType.SYNTAX)),
    (SemanticError, "_end_column _end_line _hash _msg _start_column _start_line _type", 0x8342AE4,
     lambda: SemanticError("m", 5, 0, 6, 0), (0, 6, hash(SemanticError("m", 5, 0, 6, 0)), "m", 0, 5,
                                               ErrorType.SEMANTIC)),
    (RuntimeError, "_end_column _end_line _hash _msg _stack_trace _start_column _start_line _type", 0xD1DBD07,
     lambda: RuntimeError(["f"], 1, 0, 1, 2, "m"), (2, 1, hash(RuntimeError([], 1, 0, 1, 2, "m")), "m", ["f"], 0, 1,
                                                   ErrorType.RUNTIME)),
    (ErrorAST, "_end_column _end_line _errors _is_error _start_column _start_line _symbol", 0x57D62BE,
     lambda: ErrorAST(SYM, 1, 2, 3, 4, {SemanticError("e", 1, 0, 1, 1)}),
     (4, 3, {SemanticError("e", 1, 0, 1, 1)}, True, 2, 1, SYM)),
    (ASTListView, "_data _end _start", 0xB9BE1FB, make_view, ([NODE], 1, 0)),
    (Token, "_end_column _end_line _is_error _start_column _start_line _symbol _text _type", 0xAE823DC,
     lambda: Token("ab", Kind.ID, SYM, 3, 7), (9, 3, False, 7, 3, SYM, "ab", Kind.ID)),
]
CLASS_IDS = [row[0].__name__ for row in CLASSES]


def checksums(names):
    return tuple(int(getattr(hashlib, a)(names.encode()).hexdigest()[:7], 16) for a in ("sha256", "sha1", "md5"))


def plain(value):
    """Values compared by content: nodes compare by identity, copies must match by state."""
    if isinstance(value, AST):
        return type(value), plain(value.__reduce__()[-1])
    if isinstance(value, (list, tuple)):
        return type(value), [plain(v) for v in value]
    return value


def restore_function(cls):
    return getattr(types, "__pyx_unpickle_" + cls.__name__)


@pytest.mark.parametrize("cls, names, checksum, make, state", CLASSES, ids=CLASS_IDS)
def test_three_element_form_and_round_trip(cls, names, checksum, make, state):
    assert checksums(names)[0] == checksum
    obj = make()
    assert obj.__reduce__() == (restore_function(cls), (cls, checksum, None), state)
    for copied in (pickle.loads(pickle.dumps(obj)), copy.copy(obj), copy.deepcopy(obj)):
        assert type(copied) is cls and plain(copied.__reduce__()[2]) == plain(state)
    if issubclass(cls, (Symbol, Error)):  # value classes: the restored object is equal
        assert pickle.loads(pickle.dumps(obj)) == obj and hash(pickle.loads(pickle.dumps(obj))) == hash(obj)


@pytest.mark.parametrize("cls, names, checksum, make, state", CLASSES, ids=CLASS_IDS)
def test_empty_object_two_element_form(cls, names, checksum, make, state):
    empty = cls.__new__(cls)
    zeros = tuple({int: 0, bool: False}.get(type(v)) for v in state)
    assert empty.__reduce__() == (restore_function(cls), (cls, checksum, zeros))
    restored = pickle.loads(pickle.dumps(empty))
    assert type(restored) is cls and restored.__reduce__()[1][2] == zeros


@pytest.mark.parametrize("cls, names, checksum, make, state", CLASSES, ids=CLASS_IDS)
def test_restore_checksums(cls, names, checksum, make, state):
    restore = restore_function(cls)
    for number in checksums(names):
        assert restore(cls, number, state).__reduce__()[2] == state
    sums = checksums(names)
    with pytest.raises(pickle.PickleError) as e:
        restore(cls, 1, state)
    assert str(e.value) == "Incompatible checksums (0x1 vs (%s) = (%s))" % (
        ", ".join(hex(s) for s in sums),
        names.replace(" ", ", "),
    )


@pytest.mark.parametrize(
    "cls, state, message",
    [
        (AST, (0, 0, False, 0, 0, "s"), "Cannot convert str to orvalt.common.types.Symbol"),
        (Token, (0, 0, False, 0, 0, None, type("S", (str,), {})("t"), None), "Expected str, got S"),
        (ErrorAST, (0, 0, frozenset(), False, 0, 0, None), "Expected set, got frozenset"),
        (ASTListView, ((NODE,), 0, 0), "Expected list, got tuple"),
        (RuntimeError, (0, 0, 0, None, (), 0, 0, None), "Expected list, got tuple"),
        (Error, (0, 0, 0, b"m", 0, 0, None), "Expected str, got bytes"),
        (Error, (0, 0, None, None, 0, 0, None), "an integer is required"),
    ],
)
def test_restore_refuses_wrong_field_kinds(cls, state, message):
    with pytest.raises(TypeError) as e:
        cls.__new__(cls).__setstate__(state)
    assert str(e.value) == message


def test_restore_accepts_what_the_initializers_refuse():
    n = AST.__new__(AST)
    n.__setstate__((0, 2, 1, 9, 5, Sub("x")))  # end before start, a Symbol subclass
    assert (n.start_position, n.end_position, n.is_error, n.symbol) == ((5, 9), (2, 0), True, Sub("x"))
    t = Token.__new__(Token)
    t.__setstate__((0, 0, False, 0, 0, None, "", object))  # any kind of object as the token type
    assert t.type is object and t.text == ""


class NoteAST(AST):
    pass


class NoteToken(Token):
    pass


class NoteError(RuntimeError):
    pass


class NoteView(ASTListView):
    pass


@pytest.mark.parametrize(
    "make",
    [
        lambda: NoteAST(SYM, 1, 0, 1, 1),
        lambda: NoteToken("t", Kind.NUM, SYM, 1, 0),
        lambda: NoteError([], 1, 0, 1, 1, "m"),
        lambda: NoteView(),
    ],
    ids=["AST", "Token", "RuntimeError", "ASTListView"],
)
def test_host_subclass_dictionary_round_trip(make):
    obj = make()
    fields = len(obj.__reduce__()[1][2] if len(obj.__reduce__()) == 2 else obj.__reduce__()[2])
    obj.note = [1]
    reduced = obj.__reduce__()
    assert len(reduced) == 3 and reduced[2][fields] == {"note": [1]}
    restored = pickle.loads(pickle.dumps(obj))
    assert type(restored) is type(obj) and restored.note == [1]
    assert restored.__reduce__()[2] == reduced[2]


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
