"""Lumbrel construction: the symbol function's signature, token registration, the two
exceptions and the saved state."""
import hashlib
import pickle
from typing import Optional

import pytest

from lumbrel_kit import DIGITS, LOWER, Other, Tok, keyword, lexer, nothing, one_of, run_of, symbol_of, words
from lumbrel_kit import FIELDS as NAMES
from orvalt.automaton.automaton import DFA, NFA, State
from orvalt.common.types import Symbol
from orvalt.lexer import lumbrel
from orvalt.lexer.lumbrel import LexerNotInitializedException, LexerNotTokensProvidedException, Lumbrel


def fields(lx):
    reduced = lx.__reduce__()
    assert reduced[0] is lumbrel.__pyx_unpickle_Lumbrel and reduced[1][:2] == (type(lx), 0x4DD85FC)
    return dict(zip(NAMES, reduced[2] if len(reduced) > 2 else reduced[1][2]))


# ---------------------------------------------------------------- the symbol function


class NotStr(str):
    pass


def as_strings(t: "Tok", s: "str") -> "Symbol":
    return Symbol(s)


def undefined_first(t: "Nowhere", s: str) -> Symbol:  # noqa: F821
    return Symbol(s)


def undefined_second(t: Tok, s: "Nowhere") -> Symbol:  # noqa: F821
    return Symbol(s)


def undefined_return(t: Tok, s: str) -> "Nowhere":  # noqa: F821
    return Symbol(s)


def three(t: Tok, s: str, x: int) -> Symbol:
    return Symbol(s)


def str_subclass(t: Tok, s: NotStr) -> Symbol:
    return Symbol(s)


def no_return(t: Tok, s: str):
    return Symbol(s)


def bare_second(t: Tok, s) -> Symbol:
    return Symbol(s)


def not_a_kind(t: int, s: str) -> Symbol:
    return Symbol(s)


def not_a_class(t: 3, s: str) -> Symbol:
    return Symbol(s)


def other_kind(t: Other, s: str) -> Symbol:
    return Symbol(s)


# The function may return None, but the check wants the return annotated Symbol itself.
def union_return(t: Tok, s: str) -> Symbol | None:
    return None


def optional_return(t: Tok, s: str) -> Optional[Symbol]:  # noqa: UP045 - the spelling under test
    return None


class SubSymbol(Symbol):
    pass


def subclass_return(t: Tok, s: str) -> SubSymbol:
    return SubSymbol(s)


INVALID = "Invalid signature of function get_symbol_function"
UNRESOLVED = "couldn't resolve type annotation for {} of get_symbol_function"


@pytest.mark.parametrize(
    "fn, kind",
    [(symbol_of, Tok), (as_strings, Tok), (other_kind, Other)],
    ids=["classes", "strings", "other enumeration"],
)
def test_a_valid_signature_gives_the_enumeration(fn, kind):
    assert fields(Lumbrel(fn, nothing()))["_enum_type"] is kind


@pytest.mark.parametrize(
    "fn, error, message",
    [
        (undefined_first, ValueError, UNRESOLVED.format("first parameter")),
        (undefined_second, ValueError, UNRESOLVED.format("second parameter")),
        (undefined_return, ValueError, UNRESOLVED.format("return type")),
        (three, ValueError, INVALID),
        (str_subclass, ValueError, INVALID),
        (no_return, ValueError, INVALID),
        (bare_second, ValueError, INVALID),
        (not_a_kind, ValueError, INVALID),
        (lambda t, s: None, ValueError, INVALID),
        (union_return, ValueError, INVALID),
        (optional_return, ValueError, INVALID),
        (subclass_return, ValueError, INVALID),
        (not_a_class, TypeError, None),
        (None, ValueError, "get_symbol_function can not be None"),
        (0, ValueError, "get_symbol_function can not be None"),
    ],
)
def test_refused_symbol_functions(fn, error, message):
    with pytest.raises(error) as e:
        Lumbrel(fn, nothing())
    if message:
        assert str(e.value) == message


def test_without_the_check_any_truthy_callable_passes_and_no_enumeration_is_set():
    lx = Lumbrel(lambda *a: None, nothing(), False)
    assert fields(lx)["_enum_type"] is None
    # Such a lexer has no enumeration to test members against: it says so at registration.
    with pytest.raises(TypeError, match="no token enumeration"):
        lx[1, Tok.ID] = keyword("a", Tok.ID)


def test_a_failing_constructor_keeps_the_first_step():
    lx = Lumbrel(symbol_of, nothing())
    with pytest.raises(ValueError, match=UNRESOLVED.format("return type")):
        lx.__init__(undefined_return, nothing())
    f = fields(lx)
    assert f["_enum_type"] is Tok and f["_get_symbol_function"] is symbol_of  # step 4 did not run


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((symbol_of, None), {}, r"^Argument 'ignore_pattern' has incorrect type \(expected .*DFA, got NoneType\)$"),
        ((symbol_of, NFA("s", None, set())), {}, r"expected .*DFA, got .*NFA"),
        ((symbol_of,), {}, r"takes at least 2 positional arguments \(1 given\)"),
        ((symbol_of, nothing(), True, 4), {}, r"takes at most 3 positional arguments \(4 given\)"),
    ],
)
def test_constructor_argument_errors(args, kwargs, message):
    with pytest.raises(TypeError, match=message):
        Lumbrel(*args, **kwargs)


def test_constructor_by_keyword_and_a_dfa_subclass_as_ignore_pattern():
    class Quiet(DFA):
        pass

    ignore = Quiet("s", None, set())
    lx = Lumbrel(get_symbol_function=symbol_of, ignore_pattern=ignore, check_annotation=1)
    f = fields(lx)
    assert f["_ignore"] is ignore and f["_line"] == f["_column"] == 0 and f["_text"] == ""
    assert f["_automatons"] == set() and f["_priorites"] == {} and f["_types_by_state"] == {}
    assert f["_dfa"] is None and f["_fault_state"] is None and f["_initialized"] is False


# ---------------------------------------------------------------- registration


def test_first_registration_of_a_type_wins():
    a, b = keyword("a", Tok.ID), keyword("b", Tok.ID)
    lx = lexer((3, Tok.ID, a), (1, Tok.ID, b))
    f = fields(lx)
    assert f["_priorites"] == {3: Tok.ID} and f["_automatons"] == {a}


def test_a_priority_taken_again_goes_to_the_later_type():
    lx = lexer((1, Tok.ID, keyword("a", Tok.ID)), (1, Tok.NUM, keyword("1", Tok.NUM)))
    f = fields(lx)
    assert f["_priorites"] == {1: Tok.NUM} and len(f["_automatons"]) == 2


def test_an_nfa_is_stored_determinised_a_dfa_as_itself():
    nfa, dfa = words(["+", "-"], Tok.OP), keyword("a", Tok.ID)
    lx = lexer((1, Tok.OP, nfa), (2, Tok.ID, dfa))
    stored = fields(lx)["_automatons"]
    assert dfa in stored and nfa not in stored
    assert all(type(a) is DFA for a in stored)


def test_a_key_of_three_items_ignores_the_third():
    lx = lexer()
    lx[2, Tok.ID, "extra"] = keyword("a", Tok.ID)
    assert fields(lx)["_priorites"] == {2: Tok.ID}


class Pair(tuple):
    pass


@pytest.mark.parametrize(
    "key, value, error, message",
    [
        ([1, Tok.ID], "dfa", TypeError, r"^Argument 'key' has incorrect type \(expected tuple, got list\)$"),
        (Pair((1, Tok.ID)), "dfa", TypeError, r"expected tuple, got Pair"),
        ((1, Tok.ID), None, TypeError, r"^Argument 'automaton' has incorrect type \(expected .*Automaton, got NoneType\)"),
        ((1,), "dfa", ValueError, "^the key must hold a priority and a token type$"),
        (("1", Tok.ID), "dfa", TypeError, "^an integer is required$"),
        ((2**31, Tok.ID), "dfa", OverflowError, None),
        ((1, Other.X), "dfa", ValueError, r"^type_ must be a member of <enum 'Tok'>$"),
        ((1, "ID"), "dfa", ValueError, r"^type_ must be a member of <enum 'Tok'>$"),
    ],
)
def test_refused_registrations_change_nothing(key, value, error, message):
    lx = lexer()
    automaton = keyword("a", Tok.ID) if value == "dfa" else value
    with pytest.raises(error, match=message) as e:
        lx[key] = automaton
    if isinstance(key, Pair):
        assert any("subclasses" in note for note in e.value.__notes__)
    f = fields(lx)
    assert f["_priorites"] == {} and f["_automatons"] == set()


def test_an_automaton_of_another_kind_registers_the_type_only():
    class Odd(NFA.__base__):  # an Automaton that is neither DFA nor NFA
        pass

    lx = lexer()
    lx[1, Tok.ID] = Odd("s", None, set())
    f = fields(lx)
    assert f["_priorites"] == {1: Tok.ID} and f["_automatons"] == set()


def empty_accepting_dfa():
    dfa = run_of(LOWER, Tok.ID)
    dfa.start_state.final = True
    return dfa


def test_an_automaton_accepting_the_empty_string_is_refused():
    lx = lexer()
    with pytest.raises(ValueError, match="^a token automaton must not accept the empty string$"):
        lx[1, Tok.ID] = empty_accepting_dfa()
    assert fields(lx)["_priorites"] == {}
    # Made so after registration, it is refused when the automata are merged.
    dfa = run_of(LOWER, Tok.ID)
    lx[1, Tok.ID] = dfa
    dfa.start_state.final = True
    with pytest.raises(ValueError, match="must not accept the empty string"):
        lx.initialize()


@pytest.mark.parametrize("key", [(1, Tok.ID), "anything", None])
def test_deletion_is_never_supported(key):
    with pytest.raises(NotImplementedError, match=r"^Subscript deletion not supported by .*Lumbrel$"):
        del lexer()[key]


# ---------------------------------------------------------------- exceptions


@pytest.mark.parametrize("cls", [LexerNotInitializedException, LexerNotTokensProvidedException])
def test_exceptions_are_plain_and_pickle_as_exceptions(cls):
    assert issubclass(cls, Exception) and cls.__module__ == "orvalt.lexer.lumbrel"
    e = pickle.loads(pickle.dumps(cls()))
    assert type(e) is cls and e.args == () and str(e) == ""


def test_lexer_exceptions_are_raised_without_arguments():
    with pytest.raises(LexerNotInitializedException) as e:
        lexer().dfa
    assert e.value.args == ()
    with pytest.raises(LexerNotTokensProvidedException) as e:
        lexer().initialize()
    assert e.value.args == ()


# ---------------------------------------------------------------- saved state


def test_checksum_is_that_of_the_field_names():
    assert int(hashlib.sha256(" ".join(NAMES).encode()).hexdigest()[:7], 16) == 0x4DD85FC


def test_a_restored_lexer_scans_on_from_where_it_stood():
    lx = lexer((1, Tok.ID, run_of(LOWER, Tok.ID, )), (2, Tok.NUM, run_of(DIGITS, Tok.NUM)), ignore=one_of(" "))
    lx.load_text("ab 12 cd\nef")
    it = lx.tokens
    assert next(it).text == "ab"
    copy = pickle.loads(pickle.dumps(lx))
    rest = [(t.text, t.start_position) for t in copy.tokens]
    assert rest == [("12", (1, 4)), ("cd", (1, 7)), ("\n", (2, 0)), ("ef", (2, 1))]
    assert [t.text for t in it] == ["12", "cd", "\n", "ef"]  # the original is untouched


class Tagged(Lumbrel):
    pass


def test_a_subclass_keeps_its_instance_dictionary():
    lx = Tagged(symbol_of, nothing())
    lx.tag = "x"
    copy = pickle.loads(pickle.dumps(lx))
    assert type(copy) is Tagged and copy.tag == "x"


RESTORE_ERRORS = [
    ("_automatons", [], TypeError, "^Expected set, got list$"),
    ("_priorites", [], TypeError, "^Expected dict, got list$"),
    ("_types_by_state", set(), TypeError, "^Expected dict, got set$"),
    ("_dfa_transition_function", 1, TypeError, "^Expected dict, got int$"),
    ("_priorities_sorted", (), TypeError, "^Expected list, got tuple$"),
    ("_text", b"x", TypeError, "^Expected str, got bytes$"),
    ("_text_readed", 1, TypeError, "^Expected str, got int$"),
    ("_dfa", 1, TypeError, "^Cannot convert int to .*DFA$"),
    ("_ignore", NFA("s", None, set()), TypeError, "^Cannot convert .*NFA to .*DFA$"),
    ("_fault_state", "s", TypeError, "^Cannot convert str to .*State$"),
    ("_current_token", Symbol("x"), TypeError, "^Cannot convert .*Symbol to .*Token$"),
    ("_line", 2**31, OverflowError, None),
    ("_column", "1", TypeError, "^an integer is required$"),
]


@pytest.mark.parametrize("name, value, error, message", RESTORE_ERRORS, ids=[r[0] for r in RESTORE_ERRORS])
def test_restore_checks_each_field(name, value, error, message):
    state = list(lexer().__reduce__()[2])
    state[NAMES.index(name)] = value
    with pytest.raises(error, match=message):
        lumbrel.__pyx_unpickle_Lumbrel(Lumbrel, 0x4DD85FC, tuple(state))


def test_restore_refuses_other_checksums():
    with pytest.raises(pickle.PickleError, match=r"^Incompatible checksums \(0x1 vs \(0x4dd85fc, 0xa506603, 0x3dd4e2f\)"):
        lumbrel.__pyx_unpickle_Lumbrel(Lumbrel, 1, None)
    for checksum in (0xA506603, 0x3DD4E2F):
        assert type(lumbrel.__pyx_unpickle_Lumbrel(Lumbrel, checksum, None)) is Lumbrel


def restored(**changes):
    """A scanning lexer restored with some fields changed."""
    lx = lexer((1, Tok.ID, run_of(LOWER, Tok.ID)))
    lx.initialize()
    lx.load_text("ab cd")
    state = list(lx.__reduce__()[2])
    for name, value in changes.items():
        state[NAMES.index(name)] = value
    return lumbrel.__pyx_unpickle_Lumbrel(Lumbrel, 0x4DD85FC, tuple(state))


@pytest.mark.parametrize(
    "changes, error, message",
    [
        ({"_text_position_pointer": -3}, ValueError, "_text_position_pointer must not be negative"),
        ({"_line": -1}, ValueError, "start_line and start_column must be non-negative values"),
        ({"_column": -5}, ValueError, "start_line and start_column must be non-negative values"),
        ({"_dfa": None}, TypeError, r"^Argument '_dfa' has incorrect type \(expected .*DFA, got NoneType\)$"),
        ({"_ignore": None}, TypeError, r"^Argument '_ignore' has incorrect type \(expected .*DFA, got NoneType\)$"),
        ({"_types_by_state": None}, TypeError, r"^Argument '_types_by_state' has incorrect type \(expected dict, got"),
        ({"_text": None}, TypeError, "object of type 'NoneType' has no len()"),
        ({"_automatons": None}, TypeError, r"^Argument '_automatons' has incorrect type \(expected set, got NoneType\)$"),
        ({"_priorities_sorted": None}, TypeError, r"^Argument '_priorities_sorted' has incorrect type"),
        # fields that disagree with each other
        ({"_priorites": {}}, ValueError, "^_priorites has no token type for the priority 1 of _priorities_sorted$"),
        ({"_priorities_sorted": [0.5, 1]}, ValueError,
         "^_priorites has no token type for the priority 0.5 of _priorities_sorted$"),
        ({"_types_by_state": {}}, ValueError, "^_types_by_state has no entry for the state '.+' of the token automaton$"),
        ({"_priorities_sorted": [[1]]}, TypeError,
         r"^_priorities_sorted holds \[1\], which cannot be a priority \(cannot use 'list' as a dict key"),
    ],
)
def test_a_broken_restored_state_fails_clearly(changes, error, message):
    lx = restored(**changes)
    with pytest.raises(error, match=message):
        list(lx.tokens)


@pytest.mark.parametrize("kinds, shown", [(5, "int"), ([Tok.ID], "list"), (None, "NoneType"), ({Tok.ID: 1}, "dict")])
def test_a_restored_state_whose_types_are_not_a_set_fails_clearly(kinds, shown):
    by_state = fields(restored())["_types_by_state"]
    lx = restored(_types_by_state={name: kinds for name in by_state})
    with pytest.raises(TypeError, match=rf"^_types_by_state\['.+'\] must be a set of token types, not {shown}$"):
        list(lx.tokens)


def test_a_position_past_the_text_ends_the_scan():
    assert list(restored(_text_position_pointer=99).tokens) == []
