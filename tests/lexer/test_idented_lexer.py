"""IdentedLexer: IDENT/DEDENT sequences for indented texts, blank tokens inside lines, the
sanitize function, the one open pass, refusals and saved state."""
import os
import pickle

import pytest

from orvalt.common.types import LexicalError, Symbol
from orvalt.lexer.lexer import IdentedLexer, Lexer

from lexer_kit import T, Other, indented, lexer, scan, short, symbol_of
from lumbrel_kit import restore_with, saved
from memory import assert_no_growth

ENUM_TEXT = format(T, "")


def test_the_example_pass_in_full():
    lx = indented()
    assert scan(lx, "a\n\tb\nc") == [
        ("a", T.ID, (1, 1), (1, 2)),
        ("\n", T.NL, (1, 2), (1, 3)),
        ("IDENT", T.TAB, (2, 1), (2, 6)),
        ("b", T.ID, (2, 2), (2, 3)),
        ("\n", T.NL, (2, 3), (2, 4)),
        ("DEDENT", T.TAB, (3, 1), (3, 7)),
        ("c", T.ID, (3, 1), (3, 2)),
        ("$", T.EOF, (3, 2), (3, 3)),
    ]


@pytest.mark.parametrize(
    "text, expected",
    [
        # an indented first line opens its levels; an unindented one has no DEDENT before it
        ("\ta", ">@1.1 a@1.2 <@1.2 $@1.3"),
        ("a", "a@1.1 $@1.2"),
        # three levels at once, one IDENT per tab at its column; back to one level
        ("a\n\t\t\tb\n\tc", "a@1.1 |@1.2 >@2.1 >@2.2 >@2.3 b@2.4 |@2.5 <@3.2 <@3.2 c@3.2 <@3.2 $@3.3"),
        # an empty line inside a block closes every level; the next indented line opens them again
        ("a\n\tb\n\n\tc", "a@1.1 |@1.2 >@2.1 b@2.2 |@2.3 <@3.1 |@3.1 >@4.1 c@4.2 <@4.2 $@4.3"),
        # a line of indentation only opens its levels before its line feed
        ("a\n\t\nb", "a@1.1 |@1.2 >@2.1 |@2.2 <@3.1 b@3.1 $@3.2"),
        # a text that ends inside a run: its last tab comes out as an ordinary token
        ("a\n\t\t", "a@1.1 |@1.2 >@2.1 TAB@2.2 <@2.2 $@2.3"),
        # nothing at all: only the end-of-input token
        ("", "$@1.2"),
        # a tab inside a line is no indentation and is dropped
        ("a\tb", "a@1.1 b@1.3 $@1.4"),
    ],
)
def test_ident_dedent_sequences(text, expected):
    assert short(scan(indented(), text)) == expected


def test_ignored_line_feeds_make_runs_count_across_lines():
    lx = indented(ignore="\n")
    assert short(scan(lx, "a\n\t\n\tb")) == "a@1.1 >@2.1 >@3.1 b@3.2 <@3.2 <@3.2 $@3.3"


def test_without_set_ident_the_pass_is_the_lexer_pass_minus_blank_tokens_inside_lines():
    lx = lexer([(1, T.ID, "[a-z]+"), (2, T.WS, "  *"), (3, T.NL, "\n")], ignore="@", cls=IdentedLexer)
    assert [t[0] for t in scan(lx, "  a  b\nc  ")] == ["  ", "a", "b", "\n", "c"]


def test_blank_invalid_token_inside_a_line_leaves_no_trace():
    lx = lexer([(1, T.ID, "[a-z]+")], ignore="@", cls=IdentedLexer)
    assert [t[0] for t in scan(lx, "a b")] == ["a", "b"]
    assert lx.errors == set()
    # at column 1 it is handed out and its error stays
    assert [t[0] for t in scan(lx, " a")] == [" ", "a"]
    assert lx.errors == {LexicalError("Invalid token", 1, 1, 1, 2)}


def test_the_drop_removes_only_the_error_of_its_own_token():
    # An earlier text recorded an equal error (same message and place): it stays.
    lx = lexer([(1, T.ID, "[a-z]+")], ignore="@", cls=IdentedLexer)
    scan(lx, "a#")
    earlier = LexicalError("Invalid token", 1, 2, 1, 3)
    assert lx.errors == {earlier}
    assert [t[0] for t in scan(lx, "a b")] == ["a", "b"]
    assert lx.errors == {earlier}
    # and a dropped blank token whose error was never recorded raises nothing
    lx.clear_errors()
    assert [t[0] for t in scan(lx, "a b c")] == ["a", "b", "c"]
    assert lx.errors == set()


def test_a_crlf_newline_token_counts_as_blank():
    lx = lexer([(1, T.ID, "[a-z]+"), (2, T.NL, "\r\n|\n")], ignore=" ", cls=IdentedLexer)
    assert [t[0] for t in scan(lx, "a\r\nb\nc")] == ["a", "b", "\n", "c"]


def test_ident_and_dedent_symbols():
    lx = indented()
    lx.load_text("\ta")
    assert [t.symbol for t in lx.tokens][::2] == [None, None]
    lx.set_indent_symbol(Symbol("INDENT", True))
    lx.set_dedent_symbol(Symbol("DEDENT", True))
    lx.load_text("\ta")
    out = list(lx.tokens)
    assert [t.symbol for t in out] == [Symbol("INDENT", True), Symbol("ID", True), Symbol("DEDENT", True),
                                       Symbol("$", True)]


def test_an_abandoned_pass_leaves_its_depth_for_the_next():
    lx = indented()
    lx.load_text("\t\ta")
    it = lx.tokens
    assert [next(it).text for _ in range(3)] == ["IDENT", "IDENT", "a"]
    del it
    assert short(scan(lx, "a\nb")) == "a@1.1 |@1.2 <@2.1 <@2.1 b@2.1 $@2.2"
    lx2 = indented()
    lx2.load_text("\t\ta")
    it = lx2.tokens
    [next(it) for _ in range(3)]
    del it
    assert short(scan(lx2, "a")) == "a@1.1 <@1.1 <@1.1 $@1.2"


@pytest.mark.parametrize("text, before, after", [("", [], ["$"]), ("a\nb", ["a", "\n"], ["b", "$"])])
def test_dedent_tokens_are_made_as_they_are_asked_for(text, before, after):
    # A restored depth closes at the start of the next unindented line, or at the end: each
    # DEDENT token lowers the depth as it is handed out, none is made ahead of its request.
    lx = restore_with(indented(), _last_ident_value=1000)
    lx.load_text(text)
    it = lx.tokens
    assert [next(it).text for _ in range(len(before) + 3)] == before + ["DEDENT"] * 3
    assert saved(lx)["_last_ident_value"] == 997
    assert [t.text for t in it] == ["DEDENT"] * 997 + after
    assert saved(lx)["_last_ident_value"] == 0


DEEP = """
import itertools, sys
sys.path.insert(0, %r)
from lexer_kit import indented
from lumbrel_kit import restore_with, saved
lx = restore_with(indented(), _last_ident_value=2**31 - 1)
for text in ("a\\nb", ""):
    lx.load_text(text)
    print([t.text for t in itertools.islice(lx.tokens, 4)])
print(saved(lx)["_last_ident_value"])
"""


def test_a_restored_depth_of_any_size_costs_nothing_up_front():
    from isolated import run

    status, out, err = run(DEEP % os.path.dirname(os.path.abspath(__file__)), timeout=60)
    assert status == 0, err
    assert out.splitlines() == [str(["a", "\n", "DEDENT", "DEDENT"]), str(["DEDENT"] * 4), str(2**31 - 1 - 6)]


def test_a_second_pass_is_refused_while_one_is_open():
    lx = indented()
    lx.load_text("a\nb")
    first = lx.tokens
    next(first)
    second = lx.tokens
    with pytest.raises(RuntimeError, match="another pass over this lexer is still open"):
        next(second)
    assert [t.text for t in first] == ["\n", "b", "$"]  # the first goes on unharmed
    lx.load_text("c")
    assert [t.text for t in lx.tokens] == ["c", "$"]  # the first has ended


def test_a_failed_pass_releases_the_lexer():
    lx = indented()
    lx.set_text_sanitize_function(None)
    lx.load_text(None)
    with pytest.raises(TypeError):
        list(lx.tokens)
    assert [t[0] for t in scan(lx, "a")] == ["a", "$"]


# ---------------------------------------------------------------- sanitize and load_text

def test_sanitize_function_applies_to_every_loaded_text():
    seen = []

    def expand(text):
        seen.append(text)
        return text.replace("    ", "\t")

    lx = indented()
    lx.set_text_sanitize_function(expand)
    assert short(scan(lx, "a\n    b")) == "a@1.1 |@1.2 >@2.1 b@2.2 <@2.2 $@2.3"
    assert short(scan(lx, "c")) == "c@1.1 $@1.2"
    assert seen == ["a\n    b", "c"]


@pytest.mark.parametrize("result, message", [(3, "Expected str, got int"), (b"x", "Expected str, got bytes")])
def test_sanitize_result_must_be_a_str_and_the_given_text_stays(result, message):
    lx = indented()
    lx.set_text_sanitize_function(lambda text: result)
    with pytest.raises(TypeError) as e:
        lx.load_text("a")
    assert str(e.value) == message
    assert [t.text for t in lx.tokens] == ["a", "$"]


def test_a_false_sanitize_function_is_not_called():
    lx = indented()
    lx.set_text_sanitize_function(0)
    assert [t[0] for t in scan(lx, "a")] == ["a", "$"]


def test_a_failing_sanitize_function_leaves_the_given_text():
    lx = indented()
    lx.set_text_sanitize_function(lambda text: 1 / 0)
    with pytest.raises(ZeroDivisionError):
        lx.load_text("b")
    assert [t.text for t in lx.tokens] == ["b", "$"]


def test_load_text_override_is_honoured_and_calls_the_base():
    class Upper(IdentedLexer):
        def load_text(self, text):
            super().load_text(text.lower())

    lx = lexer([(1, T.ID, "[a-z]+")], cls=Upper)
    lx.load_text("AB")
    assert [t.text for t in lx.tokens] == ["ab"]


# ---------------------------------------------------------------- refusals

@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda lx: lx.set_ident(Other.X), ValueError, "ident_type must be a member of " + ENUM_TEXT),
        (lambda lx: lx.set_ident("TAB"), ValueError, "ident_type must be a member of " + ENUM_TEXT),
        (lambda lx: lx.set_indent_symbol("x"), TypeError,
         "Argument 'symbol' has incorrect type (expected orvalt.common.types.Symbol, got str)"),
        (lambda lx: lx.set_dedent_symbol(1), TypeError,
         "Argument 'symbol' has incorrect type (expected orvalt.common.types.Symbol, got int)"),
        (lambda lx: lx.load_text(3), TypeError, "Argument 'text' has incorrect type (expected str, got int)"),
        (lambda lx: lx.set_ident(), TypeError, "set_ident() takes exactly 1 positional argument (0 given)"),
    ],
)
def test_setter_refusals(call, error, message):
    lx = indented()
    with pytest.raises(error) as e:
        call(lx)
    assert str(e.value) == message
    assert short(scan(lx, "\ta")) == ">@1.1 a@1.2 <@1.2 $@1.3"


def test_setters_by_keyword_and_none_symbols():
    lx = indented()
    lx.set_ident(ident_type=T.TAB)
    lx.set_indent_symbol(symbol=None)
    lx.set_dedent_symbol(symbol=Symbol("d", True))
    lx.set_text_sanitize_function(sanitaze_function=None)
    assert [t.symbol for t in scan_tokens(lx, "\ta")][2] == Symbol("d", True)


def scan_tokens(lx, text):
    lx.load_text(text)
    return list(lx.tokens)


@pytest.mark.parametrize(
    "args, message",
    [
        ((symbol_of, None), "Argument 'ignore_pattern' has incorrect type (expected str, got NoneType)"),
        ((symbol_of,), None),
    ],
)
def test_constructor_refusals(args, message):
    with pytest.raises(TypeError) as e:
        IdentedLexer(*args)
    if message:
        assert str(e.value) == message


def test_without_enumeration_set_ident_says_so():
    lx = IdentedLexer(lambda a, b: None, " ", check_annotation=False)
    with pytest.raises(TypeError, match="has no token enumeration"):
        lx.set_ident(T.TAB)


# ---------------------------------------------------------------- saved state

def test_saved_state_keeps_depth_symbols_and_sanitize():
    lx = indented()
    lx.set_indent_symbol(Symbol("I", True))
    lx.set_text_sanitize_function(str.lower)
    lx.load_text("\t\tA\nb")
    it = lx.tokens
    [next(it) for _ in range(3)]
    del it
    assert lx.__reduce__()[1][1] == 0x29FCF2
    copy_ = pickle.loads(pickle.dumps(lx))
    assert short(scan(copy_)) == short(scan(lx)) == "|@1.4 <@2.1 <@2.1 b@2.1 $@2.2"
    assert [t.text for t in scan_tokens(copy_, "C")] == ["c", "$"]


@pytest.mark.parametrize("field", [11, 16])  # _ident_counter, _last_ident_value
def test_restore_refuses_negative_counters(field):
    restore, (cls, checksum, state), *rest = indented().__reduce__()
    state = list(state if state is not None else rest[0])
    state[field] = -1
    with pytest.raises(ValueError, match="must not be negative"):
        restore(cls, checksum, tuple(state))


@pytest.mark.parametrize("field, value", [(3, "sym"), (14, 5)])  # _dedent_symbol, _indent_symbol
def test_restore_refuses_non_symbols(field, value):
    restore, (cls, checksum, state), *rest = indented().__reduce__()
    state = list(state if state is not None else rest[0])
    state[field] = value
    with pytest.raises(TypeError, match="Cannot convert"):
        restore(cls, checksum, tuple(state))


def test_idented_lexer_is_a_lexer():
    assert issubclass(IdentedLexer, Lexer)
    lx = indented()
    lx[9, T.NUM] = "[0-9]+"
    assert [t.type for t in scan_tokens(lx, "1")] == [T.NUM, T.EOF]


def test_no_leak_over_passes():
    def churn():
        for _ in range(20):
            lx = indented()
            lx.set_text_sanitize_function(str.strip)
            scan(lx, "a\n\t\tb #\n\tc\n")
            lx.load_text("\t\ta")
            it = lx.tokens
            next(it)
            del it
            pickle.loads(pickle.dumps(lx))

    # The automaton module's caches take rounds to settle (measured: the growth per round
    # still reaches the slack now and then after three rounds, and stays far below it after
    # eight), so warm them before measuring.
    for _ in range(8):
        churn()
    assert_no_growth(churn)
