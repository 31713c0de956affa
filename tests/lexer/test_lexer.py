"""Lexer: regular-expression tokens and priorities, the ignore pattern, rules, collected
errors, the end-of-input token, registration, refusals and saved state."""
import copy
import gc
import os
import pickle

import pytest

from orvalt.analysis.lexical import LexicalRule
from orvalt.common.enums import TokenType
from orvalt.common.types import LexicalError, Symbol, Token
from orvalt.lexer import lexer as lexer_module
from orvalt.lexer.lexer import IdentedLexer, Lexer
from orvalt.lexer.lumbrel import LexerNotTokensProvidedException, Lumbrel
from orvalt.regex import engine

from lexer_kit import C_LIKE, T, Other, ShortRule, lexer, scan, symbol_of
from lumbrel_kit import restore_with, saved
from memory import assert_no_growth

ENUM_TEXT = format(T, "")
OTHER_TEXT = format(Other, "")


# ---------------------------------------------------------------- tokens and priorities

@pytest.mark.parametrize(
    "text, expected",
    [
        # longest match first, then the lower priority number
        ("if", [("if", T.KW, (1, 1), (1, 3))]),
        ("iff", [("iff", T.ID, (1, 1), (1, 4))]),
        ("while x", [("while", T.KW, (1, 1), (1, 6)), ("x", T.ID, (1, 7), (1, 8))]),
        ("===", [("==", T.EQEQ, (1, 1), (1, 3)), ("=", T.EQ, (1, 3), (1, 4))]),
        ("a1+22", [("a1", T.ID, (1, 1), (1, 3)), ("+", T.OP, (1, 3), (1, 4)), ("22", T.NUM, (1, 4), (1, 6))]),
        # the ignore pattern leaves no token and no error; columns count what it skipped
        ("  x  =  1", [("x", T.ID, (1, 3), (1, 4)), ("=", T.EQ, (1, 6), (1, 7)), ("1", T.NUM, (1, 9), (1, 10))]),
        # unmatched characters are invalid tokens, handed out at their place
        ("x#y", [("x", T.ID, (1, 1), (1, 2)), ("#", T.INVALID_TOKEN, (1, 2), (1, 3)), ("y", T.ID, (1, 3), (1, 4))]),
        ("", []),
    ],
)
def test_regex_tokens_longest_match_then_priority(text, expected):
    assert scan(lexer(), text) == expected


def test_example_letters_digits_and_a_blank():
    lx = lexer([(1, T.ID, "ab"), (2, T.NUM, "12")])
    assert scan(lx, "ab 12") == [("ab", T.ID, (1, 1), (1, 3)), ("12", T.NUM, (1, 4), (1, 6))]
    assert lx.errors == set()


def test_lines_count_from_one_through_ignored_line_feeds():
    lx = lexer(ignore=" |\n")
    assert scan(lx, "a\n  bb\n\nc") == [
        ("a", T.ID, (1, 1), (1, 2)),
        ("bb", T.ID, (2, 3), (2, 5)),
        ("c", T.ID, (4, 1), (4, 2)),
    ]


def test_the_ignore_pattern_wins_over_a_token_definition():
    lx = lexer([(1, T.ID, "[a-z]+"), (2, T.NL, "\n")], ignore="\n")
    assert [t[1] for t in scan(lx, "a\nb\n")] == [T.ID, T.ID]


def test_priority_decides_between_equal_matches():
    lx = lexer([(2, T.ID, "[a-z]+"), (1, T.KW, "if")])
    assert scan(lx, "if")[0][1] is T.KW
    lx = lexer([(1, T.ID, "[a-z]+"), (2, T.KW, "if")])
    assert scan(lx, "if")[0][1] is T.ID


@pytest.mark.parametrize("scanned_before", [False, True])
def test_a_priority_taken_by_a_later_definition_silences_the_earlier_type(scanned_before):
    # The later definition never reaches the built automaton, but it takes priority 1 away
    # from ID, whose lexemes then give no token, whether or not a pass ran before.
    lx = lexer([(1, T.ID, "[a-z]+"), (2, T.NUM, "[0-9]+")])
    if scanned_before:
        assert [t[:2] for t in scan(lx, "ab 1")] == [("ab", T.ID), ("1", T.NUM)]
    else:
        lx.initialize()
    lx.add_token_regex(1, T.KW, "zz")
    assert [t[:2] for t in scan(lx, "ab 1 zz")] == [("1", T.NUM)]


def test_tokens_carry_the_symbol_function_result():
    tokens = list(lexer().tokens)
    assert tokens == []
    lx = lexer()
    lx.load_text("x+1")
    assert [t.symbol for t in lx.tokens] == [Symbol("ID", True), Symbol("+", True), Symbol("NUM", True)]


# ---------------------------------------------------------------- errors and rules

def test_invalid_tokens_are_recorded_with_their_place_once():
    lx = lexer()
    for _ in range(2):
        scan(lx, "a # b\n?")
    assert lx.errors == {
        LexicalError("Invalid token", 1, 3, 1, 4),
        LexicalError("Invalid token", 2, 0, 2, 1),  # an unmatched line feed starts the next line
        LexicalError("Invalid token", 2, 1, 2, 2),
    }


def test_errors_is_a_copy_and_clear_errors_empties_in_place():
    lx = lexer()
    scan(lx, "#")
    before = lx.errors
    before.add("mine")
    assert "mine" not in lx.errors
    copy_ = lx.errors
    assert lx.clear_errors() is None
    assert lx.errors == set() and len(copy_) == 1
    scan(lx, "x ?")
    assert lx.errors == {LexicalError("Invalid token", 1, 3, 1, 4)}


def test_rules_apply_to_their_type_and_tokens_still_come_out():
    lx = lexer()
    lx.add_rule(T.ID, ShortRule(3))
    assert [t[0] for t in scan(lx, "abcd ab 12345")] == ["abcd", "ab", "12345"]
    assert lx.errors == {LexicalError("longer than 3", 1, 1, 1, 5)}


def test_rules_run_before_the_invalid_token_test():
    class Every(LexicalRule):
        def _check(self, text):
            seen.append(text)
            return True

    seen = []
    lx = lexer()
    lx.add_token_regex(9, T.WS, "@")
    lx.add_rule(T.ID, Every("m"))
    lx.add_rule(T.ID, Every("n"))
    scan(lx, "a#b")
    assert seen == ["a", "a", "b", "b"]


def test_rule_written_as_an_override_of_check():
    class Always(LexicalRule):
        def check(self, token):
            return LexicalError("seen " + token.text, 1, 1, 1, 2)

    lx = lexer()
    lx.add_rule(T.NUM, Always("m"))
    scan(lx, "7 x")
    assert lx.errors == {LexicalError("seen 7", 1, 1, 1, 2)}


def test_a_failing_rule_ends_the_pass_and_keeps_what_was_recorded():
    class Boom(LexicalRule):
        def _check(self, text):
            if text == "b":
                raise ZeroDivisionError("boom")
            return False

    lx = lexer()
    lx.add_rule(T.ID, Boom("bad"))
    lx.load_text("a b c")
    it = lx.tokens
    assert next(it).text == "a"
    with pytest.raises(ZeroDivisionError, match="boom"):
        next(it)
    with pytest.raises(StopIteration):
        next(it)
    assert lx.errors == {LexicalError("bad", 1, 1, 1, 2)}
    assert [t.text for t in lx.tokens] == ["c"]  # a new pass goes on from where the lexer stands


def test_add_rule_needs_a_defined_type_and_keeps_rules_across_redefinition():
    lx = Lexer(symbol_of, " ")
    rule = ShortRule(1)
    with pytest.raises(KeyError) as e:
        lx.add_rule(T.ID, rule)
    assert e.value.args == (T.ID,)
    lx.add_token_regex(1, T.ID, "[a-z]+")
    lx.add_rule(T.ID, rule)
    lx.add_rule(T.ID, rule)
    lx.add_token_regex(2, T.ID, "x")  # the first definition wins; the rules stay
    assert scan(lx, "xy") == [("xy", T.ID, (1, 1), (1, 3))]
    assert lx.errors == {LexicalError("longer than 1", 1, 1, 1, 3)}


def test_a_refused_definition_accepts_no_rules():
    lx = Lexer(symbol_of, " ")
    with pytest.raises(ValueError) as e:
        lx.add_token_regex(1, Other.X, "x")
    assert str(e.value) == "type_ must be a member of " + ENUM_TEXT
    with pytest.raises(KeyError):
        lx.add_rule(Other.X, ShortRule())


# ---------------------------------------------------------------- end of input

def test_end_of_input_token_follows_the_last_token_start():
    lx = lexer()
    lx.set_eof_token("$", T.EOF)
    out = scan(lx, "ab")
    assert out == [("ab", T.ID, (1, 1), (1, 3)), ("$", T.EOF, (1, 2), (1, 3))]
    assert scan(lx, "") == [("$", T.EOF, (1, 2), (1, 3))]
    assert scan(lx, "x\n  yyy")[-2:] == [("yyy", T.ID, (2, 3), (2, 6)), ("$", T.EOF, (2, 4), (2, 5))]


def test_end_of_input_token_is_one_object_and_a_second_pass_yields_only_it():
    lx = lexer()
    lx.set_eof_token("EOF", T.EOF)
    lx.load_text("a b")
    first = list(lx.tokens)
    second = list(lx.tokens)
    assert [t.text for t in first] == ["a", "b", "EOF"]
    assert len(second) == 1 and second[0] is first[-1]
    assert (second[0].start_position, second[0].end_position) == ((1, 2), (1, 3))
    assert second[0].symbol == Symbol("EOF", True)


def test_without_end_of_input_token_the_pass_ends_after_the_last_token():
    assert [t[0] for t in scan(lexer(), "a b")] == ["a", "b"]


@pytest.mark.parametrize(
    "args, error, message",
    [
        (("", T.EOF), ValueError, "start_column must be less than end_column"),
        (("$", Other.X), ValueError, "type_ must be a member of " + ENUM_TEXT),
        ((None, T.EOF), TypeError, "Argument 'symbol' has incorrect type (expected str, got NoneType)"),
        ((3, T.EOF), TypeError, "Argument 'symbol' has incorrect type (expected str, got int)"),
    ],
)
def test_set_eof_token_refusals_keep_the_former_token(args, error, message):
    lx = lexer()
    lx.set_eof_token("$", T.EOF)
    with pytest.raises(error) as e:
        lx.set_eof_token(*args)
    assert str(e.value) == message
    assert scan(lx, "")[0][0] == "$"


# ---------------------------------------------------------------- registration forms and refusals

def test_item_assignment_is_add_token_regex_and_deletion_is_refused():
    lx = Lexer(symbol_of, " ")
    lx[3, T.NUM] = "[0-9]+"
    lx[1, T.ID, "ignored"] = "[a-z]+"
    assert scan(lx, "ab 12") == [("ab", T.ID, (1, 1), (1, 3)), ("12", T.NUM, (1, 4), (1, 6))]
    with pytest.raises(NotImplementedError, match="^Subscript deletion not supported by orvalt.lexer.lexer.Lexer$"):
        del lx[3, T.NUM]


class Key(tuple):
    pass


class Text(str):
    pass


@pytest.mark.parametrize(
    "key, value, error, message",
    [
        ((1, T.ID), None, TypeError, "Argument 're' has incorrect type (expected str, got NoneType)"),
        ((1, T.ID), Text("a"), TypeError, "Argument 're' has incorrect type (expected str, got Text)"),
        ([1, T.ID], "a", TypeError, "Argument 'key' has incorrect type (expected tuple, got list)"),
        (Key((1, T.ID)), "a", TypeError, "Argument 'key' has incorrect type (expected tuple, got Key)"),
        ((1,), "a", ValueError, "the key must hold a priority and a token type"),
        ((), "a", ValueError, "the key must hold a priority and a token type"),
        (("1", T.ID), "a", TypeError, None),
        ((2**31, T.ID), "a", OverflowError, None),
        ((1, Other.X), "a", ValueError, "type_ must be a member of " + ENUM_TEXT),
    ],
)
def test_item_assignment_refusals(key, value, error, message):
    lx = Lexer(symbol_of, " ")
    with pytest.raises(error) as e:
        lx[key] = value
    if message:
        assert str(e.value).startswith(message)
    with pytest.raises(LexerNotTokensProvidedException):
        list(lx.tokens)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda lx: lx.add_token_regex(1, T.ID, None), TypeError,
         "Argument 're' has incorrect type (expected str, got NoneType)"),
        (lambda lx: lx.add_token_regex(1, T.ID), TypeError,
         "add_token_regex() takes exactly 3 positional arguments (2 given)"),
        (lambda lx: lx.add_token_regex(1.5, T.ID, "a") or lx.add_token_regex("1", T.NUM, "b"), TypeError, None),
        (lambda lx: lx.add_rule(T.ID, None), TypeError,
         "Argument 'rule' has incorrect type (expected orvalt.analysis.lexical.LexicalRule, got NoneType)"),
        (lambda lx: lx.add_rule(T.ID, "rule"), TypeError,
         "Argument 'rule' has incorrect type (expected orvalt.analysis.lexical.LexicalRule, got str)"),
        (lambda lx: lx.clear_errors(1), TypeError, "clear_errors() takes exactly 0 positional arguments (1 given)"),
    ],
)
def test_method_refusals(call, error, message):
    lx = lexer()
    with pytest.raises(error) as e:
        call(lx)
    if message:
        assert str(e.value) == message


def test_priority_by_keyword_and_float_truncation():
    lx = Lexer(symbol_of, " ")
    lx.add_token_regex(priority=2.9, type_=T.ID, re="[a-z]+")
    lx.add_token_regex(re="[0-9]+", type_=T.NUM, priority=1)
    assert [t[1] for t in scan(lx, "a 1")] == [T.ID, T.NUM]


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((symbol_of, None), TypeError, "Argument 'ignore_pattern' has incorrect type (expected str, got NoneType)"),
        ((symbol_of, Text(" ")), TypeError, "Argument 'ignore_pattern' has incorrect type (expected str, got Text)"),
        ((symbol_of,), TypeError, None),
        ((symbol_of, " ", True, 4), TypeError, None),
        ((None, " "), ValueError, "get_symbol_function can not be None"),
        ((lambda a, b: None, " "), ValueError, "Invalid signature of function get_symbol_function"),
    ],
)
def test_constructor_refusals(args, error, message):
    with pytest.raises(error) as e:
        Lexer(*args)
    if message:
        assert str(e.value) == message


def test_a_malformed_ignore_pattern_is_reported_before_the_symbol_function():
    with pytest.raises(engine.RegexParsingException if not issubclass(engine.RegexParsingException, ValueError)
                       else ValueError):
        Lexer(None, "(")


def test_engine_errors_for_the_ignore_pattern(monkeypatch):
    # With the module-level name bound to another class, the engine's exception is no
    # longer "ours": a ValueError becomes "invalid regex provided", anything else passes.
    class Unrelated(Exception):
        pass

    monkeypatch.setattr(lexer_module, "RegexParsingException", Unrelated)
    with pytest.raises(Exception) as e:
        Lexer(symbol_of, "(")
    if isinstance(e.value, ValueError):
        assert str(e.value) == "invalid regex provided"
        assert isinstance(e.value.__context__, engine.RegexParsingException)
    else:
        assert isinstance(e.value, engine.RegexParsingException)


def test_the_engine_error_is_taken_before_the_name_is_looked_up(monkeypatch):
    # With the name gone, the lookup fails as a host `except` clause would: NameError, with
    # the engine's exception as its context (not a SystemError with both lost).
    monkeypatch.delattr(lexer_module, "RegexParsingException")
    with pytest.raises(NameError) as e:
        Lexer(symbol_of, "a{1,x}")
    assert str(e.value) == "name 'RegexParsingException' is not defined"
    assert type(e.value.__context__) is engine.RegexParsingException
    assert e.value.__context__.message == "repetition bound 'x': not a number"
    monkeypatch.undo()
    assert Lexer(symbol_of, " ") is not None


def test_add_token_regex_passes_the_engine_error_and_registers_nothing():
    lx = Lexer(symbol_of, " ")
    with pytest.raises(engine.RegexParsingException):
        lx.add_token_regex(1, T.ID, "a|")
    with pytest.raises(KeyError):
        lx.add_rule(T.ID, ShortRule())


def test_a_lexer_without_enumeration_says_so_at_the_call_that_needs_it():
    lx = Lexer(lambda a, b: None, " ", False)
    message = "the lexer has no token enumeration (it was constructed with check_annotation false)"
    for call in (lambda: lx.add_token_regex(1, T.ID, "a"), lambda: lx.set_eof_token("$", T.EOF),
                 lambda: lx.__setitem__((1, T.ID), "a")):
        with pytest.raises(TypeError) as e:
            call()
        assert str(e.value) == message


def test_an_enumeration_without_invalid_token_fails_in_the_pass():
    from orvalt.common.enums import TokenType

    class Bare(TokenType):
        A = "A"

    def fn(t: Bare, s: str) -> Symbol:
        return None

    lx = Lexer(fn, " ")
    lx.add_token_regex(1, Bare.A, "a")
    lx.load_text("a")
    with pytest.raises(AttributeError):
        list(lx.tokens)


# ---------------------------------------------------------------- overrides

def test_overrides_are_honoured_through_the_table():
    calls = []

    class Mine(Lexer):
        def add_token_regex(self, priority, type_, re):
            calls.append(("add", priority, type_, re))
            return super().add_token_regex(priority, type_, re.upper() if type_ is T.KW else re)

        def initialize(self):
            calls.append("initialize")
            return super().initialize()

    lx = Mine(symbol_of, " ")
    lx[1, T.KW] = "if"
    lx[2, T.ID] = "[a-z]+"
    assert [t[1] for t in scan(lx, "IF if")] == [T.KW, T.ID]
    assert calls == [("add", 1, T.KW, "if"), ("add", 2, T.ID, "[a-z]+"), "initialize"]


def test_reading_tokens_starts_nothing():
    lx = Lexer(symbol_of, " ")
    it = lx.tokens  # no token type yet: the error comes with the first request
    with pytest.raises(LexerNotTokensProvidedException):
        next(it)


# ---------------------------------------------------------------- saved state

def test_saved_state_keeps_definitions_rules_errors_eof_and_position():
    lx = lexer()
    lx.add_rule(T.ID, ShortRule(2))
    lx.set_eof_token("$", T.EOF)
    lx.load_text("abc # d\nee f")
    it = lx.tokens
    assert [next(it).text for _ in range(2)] == ["abc", "#"]
    reduced = lx.__reduce__()
    assert reduced[1][1] == 0xF6B1843
    copy_ = pickle.loads(pickle.dumps(lx))
    assert copy_.errors == lx.errors
    rest = scan(copy_)
    assert rest == scan(lx)
    assert [t[0] for t in rest] == ["d", "\n", "ee", "f", "$"]
    assert copy_.errors == {LexicalError("longer than 2", 1, 1, 1, 4), LexicalError("Invalid token", 1, 5, 1, 6),
                            LexicalError("Invalid token", 2, 0, 2, 1)}


def test_subclass_instances_save_their_dictionary():
    class Mine(Lexer):
        pass

    globals()["Mine"] = Mine
    Mine.__qualname__ = "Mine"
    lx = Mine(symbol_of, " ")
    lx.add_token_regex(1, T.ID, "[a-z]+")
    lx.note = [1, 2]
    copy_ = pickle.loads(pickle.dumps(lx))
    assert type(copy_) is Mine and copy_.note == [1, 2]
    assert [t[0] for t in scan(copy_, "ab cd")] == ["ab", "cd"]


@pytest.mark.parametrize(
    "index, value, error, message",
    [
        (15, [], TypeError, "Expected dict, got list"),
        (7, frozenset(), TypeError, "Expected set, got frozenset"),
        (6, "eof", TypeError, "Cannot convert str to orvalt.common.types.Token"),
        (12, "x", TypeError, None),
    ],
)
def test_restore_refuses_wrong_field_types(index, value, error, message):
    lx = lexer()
    restore, (cls, checksum, state), *rest = lx.__reduce__()
    state = list(state) if state is not None else list(rest[0])
    state[index] = value
    with pytest.raises(error) as e:
        restore(cls, checksum, tuple(state))
    if message:
        assert str(e.value) == message


@pytest.mark.parametrize("rules, shown", [(5, "int"), ([ShortRule(1)], "list"), (None, "NoneType")])
def test_restored_rules_of_a_type_that_are_not_a_set_fail_clearly(rules, shown):
    lx = restore_with(lexer(), _rules={T.ID: rules})
    with pytest.raises(TypeError, match=rf"^_rules\[<T.ID: 'ID'>\] must be a set of lexical rules, not {shown}$"):
        scan(lx, "ab")


def test_restore_refuses_a_foreign_checksum():
    restore, (cls, _, state), *rest = lexer().__reduce__()
    with pytest.raises(pickle.PickleError, match="Incompatible checksums"):
        restore(cls, 0x123, state if state is not None else rest[0])


def test_new_object_has_empty_fields_and_is_constructed_by_init():
    lx = Lexer.__new__(Lexer)
    state = lx.__reduce__()
    fields = state[2] if len(state) > 2 and state[1][2] is None else state[1][2]
    assert fields[6] is None and fields[7] is None and fields[15] is None


def test_reconstruction_drops_rules_errors_and_eof():
    lx = lexer()
    lx.add_rule(T.ID, ShortRule(1))
    lx.set_eof_token("$", T.EOF)
    scan(lx, "abc #")
    lx.__init__(symbol_of, " ")
    assert lx.errors == set()
    lx.add_token_regex(1, T.ID, "[a-z]+")
    assert scan(lx, "abc") == [("abc", T.ID, (1, 1), (1, 4))]


# ---------------------------------------------------------------- memory

def test_no_leak_when_building_and_scanning():
    def churn():
        for _ in range(20):
            lx = lexer()
            lx.add_rule(T.ID, ShortRule(2))
            lx.set_eof_token("$", T.EOF)
            scan(lx, "while abc = 12 # x\n")
            pickle.loads(pickle.dumps(lx))

    churn()  # warms the caches of the automaton module
    assert_no_growth(churn)


def test_a_lexer_in_a_cycle_is_collected():
    import weakref

    class Mine(Lexer):
        pass

    lx = lexer(cls=Mine)
    lx.load_text("a b")
    it = lx.tokens
    lx.note = it  # lexer -> pass -> lexer
    next(it)
    ref = weakref.ref(lx)
    del lx, it
    gc.collect()
    assert ref() is None


def test_module_namespace():
    assert lexer_module.RegexParsingException is engine.RegexParsingException
    for name in ("Callable", "Any", "Tuple", "Iterable", "Set"):
        assert hasattr(lexer_module, name)
    assert issubclass(Lexer, Lumbrel) and issubclass(IdentedLexer, Lexer)
    with pytest.raises(AttributeError):
        Lexer(symbol_of, " ").note = 1  # no instance dictionary of its own


# ---------------------------------------------------------------- host code in the middle of a pass

HOSTILE = r"""
import gc, pickle, sys
sys.path.insert(0, %r)
from orvalt.analysis.lexical import LexicalRule
from orvalt.lexer.lexer import IdentedLexer, Lexer
from lexer_kit import T, indented, lexer, scan, symbol_of

class Meddler(LexicalRule):
    def __init__(self, lx, action):
        super().__init__("m")
        self.lx, self.action = lx, action
    def _check(self, text):
        action, self.action = self.action, None  # once: reloading a text for ever would never end
        if action:
            action(self.lx)
            gc.collect()
        return False

actions = [
    lambda lx: lx.clear_errors(),
    lambda lx: lx.load_text("zz 9"),
    lambda lx: lx.__init__(symbol_of, " "),
    lambda lx: lx.add_rule(T.ID, Meddler(lx, lambda l: None)),
    lambda lx: lx.set_eof_token("!", T.EOF),
    lambda lx: list(lx.tokens),
    lambda lx: pickle.loads(pickle.dumps(lx)),
]
for cls in (Lexer, IdentedLexer):
    for action in actions:
        lx = lexer(cls=cls) if cls is Lexer else indented()
        lx.add_rule(T.ID, Meddler(lx, action))
        lx.set_eof_token("$", T.EOF)
        try:
            scan(lx, "ab 1 #\n\tcd ef\ngh")
        except Exception as e:
            print("raised", type(e).__name__)
print("done")
"""


def test_rules_that_change_the_lexer_mid_pass_do_not_crash():
    from isolated import run

    status, out, err = run(HOSTILE % os.path.dirname(os.path.abspath(__file__)))
    assert status == 0, err
    assert out.strip().endswith("done")


# With thousands of members an enumeration has had too many changes to keep a version tag.
@pytest.mark.parametrize("more_members", [0, 4000])
def test_a_rebound_invalid_token_member_is_seen_at_the_next_token(more_members):
    # The enumeration's INVALID_TOKEN is looked up again once the class has changed.
    K = TokenType("K", {"A": "A", "B": "B", "INVALID_TOKEN": "INVALID_TOKEN"}
                  | {f"X{i}": f"X{i}" for i in range(more_members)})

    def fn(type_: K, text: str) -> Symbol:
        return Symbol(str(type_), True)

    lx = lexer([(1, K.A, "[a-z]+"), (2, K.B, "[0-9]+")], fn=fn)
    scan(lx, "ab # cd")
    assert lx.errors == {LexicalError("Invalid token", 1, 4, 1, 5)}
    lx.clear_errors()
    type.__setattr__(K, "INVALID_TOKEN", K.B)  # past the enumeration's own refusal
    scan(lx, "ab 12")
    assert lx.errors == {LexicalError("Invalid token", 1, 4, 1, 6)}


RULES_EDITS = {
    # a rule added to the type's set, which the dict holds unchanged
    "add_rule": lambda lx: lx.add_rule(T.ID, ShortRule(1)),
    # the type's set replaced in the dict
    "replace the set": lambda lx: saved(lx)["_rules"].__setitem__(T.ID, {ShortRule(1)}),
    # another dict in the field, holding a rule for the type
    "another dict": lambda lx: set_field(lx, "_rules", {T.ID: {ShortRule(1)}}),
}


def set_field(lx, name, value):
    fields = saved(lx)
    fields[name] = value
    lx.__setstate__(tuple(fields.values()))


@pytest.mark.parametrize("edit", RULES_EDITS.values(), ids=RULES_EDITS)
def test_rules_edited_mid_pass_apply_from_the_next_token(edit):
    # Every identifier has been seen once without rules before the edit.
    lx = lexer()
    lx.load_text("ab cd ef gh")
    it = lx.tokens
    assert [next(it).text for _ in range(2)] == ["ab", "cd"]
    assert lx.errors == set()
    edit(lx)
    assert [t.text for t in it] == ["ef", "gh"]
    assert lx.errors == {LexicalError("longer than 1", 1, 7, 1, 9), LexicalError("longer than 1", 1, 10, 1, 12)}
