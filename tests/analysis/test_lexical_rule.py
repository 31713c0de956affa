"""LexicalRule: the check through the method table, override result checks, saved state."""
import pickle

import pytest

import analysis_importer as native
from kinds import Kind
from memory import assert_no_growth
from orvalt.analysis import lexical as lexical_module
from orvalt.analysis.lexical import LexicalRule
from orvalt.common.enums import ErrorType
from orvalt.common.types import LexicalError, Token

CHECKSUMS = (0xE18E9EB, 0xCF38988, 0xDE96A49)
TOKEN_TYPE = "orvalt.common.types.Token"


def token(text="abc", line=2, column=5):
    return Token(text, Kind.ID, None, line, column)


def rule_answering(answer, msg="bad"):
    class Rule(LexicalRule):
        def _check(self, text):
            return answer(text) if callable(answer) else answer

    return Rule(msg)


class Upper(LexicalRule):
    def _check(self, text):
        return text.isupper()


# ---------------------------------------------------------------- construction and arguments


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: LexicalRule(), "__init__() takes exactly 1 positional argument (0 given)"),
        (lambda: LexicalRule("a", "b"), "__init__() takes exactly 1 positional argument (2 given)"),
        (lambda: LexicalRule(1), "Argument 'msg' has incorrect type (expected str, got int)"),
        (lambda: LexicalRule(m="x"), "__init__() got an unexpected keyword argument 'm'"),
        (lambda: LexicalRule("m")._check(1), "Argument 'text' has incorrect type (expected str, got int)"),
        (lambda: LexicalRule("m")._check(), "_check() takes exactly 1 positional argument (0 given)"),
        (lambda: LexicalRule("m").check(), "check() takes exactly 1 positional argument (0 given)"),
        (lambda: LexicalRule("m").check("abc"), f"Argument 'token' has incorrect type (expected {TOKEN_TYPE}, got str)"),
        # check(None) has nothing sound to do: refused like any other non-token.
        (lambda: Upper("m").check(None), f"Argument 'token' has incorrect type (expected {TOKEN_TYPE}, got NoneType)"),
        (lambda: native.rule_check(Upper("m"), None), f"Argument 'token' has incorrect type (expected {TOKEN_TYPE}, got NoneType)"),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message


def test_keywords_are_accepted():
    r = Upper(msg="m")
    assert r.check(token=token("ABC")) is None
    assert r._check(text="ab") is False


# ---------------------------------------------------------------- the check


@pytest.mark.parametrize(
    "answer, accepted",
    [(True, True), (False, False), (None, False), (lambda t: t == "abc", True), (lambda t: t == "x", False)],
)
def test_check_follows_the_truth_of_check_text(answer, accepted):
    r = rule_answering(answer)
    result = r.check(token())
    if accepted:
        assert result is None
    else:
        assert result == LexicalError("bad", 2, 5, 2, 8)


@pytest.mark.parametrize("answer, got", [(1, "int"), ("yes", "str"), ([], "list")])
def test_check_text_override_must_answer_a_bool(answer, got):
    r = rule_answering(answer)
    for call in (lambda: r.check(token()), lambda: native.rule_check_text(r, "abc")):
        with pytest.raises(TypeError) as e:
            call()
        assert str(e.value) == f"Expected bool, got {got}"


def test_the_error_carries_the_message_and_the_whole_token():
    e = rule_answering(False, "not allowed").check(Token("hello", Kind.ID, None, 3, 7))
    assert type(e) is LexicalError and e.type is ErrorType.LEXICAL
    assert (e.message, e.start_position, e.end_position) == ("not allowed", (3, 7), (3, 12))


def test_each_call_makes_a_new_equal_error():
    r, t = rule_answering(False), token()
    a, b = r.check(t), r.check(t)
    assert a is not b and a == b and hash(a) == hash(b) and len({a, b}) == 1


def test_message_none():
    assert rule_answering(False, None).check(token()).message is None


def test_plain_rule_is_abstract():
    for call in (lambda: LexicalRule("m").check(token()), lambda: LexicalRule("m")._check("x"),
                 lambda: native.rule_check(LexicalRule("m"), token())):
        with pytest.raises(NotImplementedError) as e:
            call()
        assert e.value.args == ()


def test_exceptions_from_check_text_pass_unchanged():
    def boom(text):
        raise KeyError(text)

    with pytest.raises(KeyError, match="abc"):
        rule_answering(boom).check(token())


def test_host_visible_forms_run_the_class_body():
    r = Upper("m")
    with pytest.raises(NotImplementedError):
        LexicalRule._check(r, "A")
    assert r._check("A") is True


def test_check_leaves_rule_and_token_unchanged():
    r, t = Upper("m"), token("abc")
    before = (r.__reduce__(), t.__reduce__())
    r.check(t)
    r.check(t)
    assert (r.__reduce__(), t.__reduce__()) == before


# ---------------------------------------------------------------- overriding check itself


class MyError(LexicalError):
    pass


@pytest.mark.parametrize(
    "result, message",
    [
        (None, None),
        (LexicalError("m", 1, 0, 1, 1), None),
        (MyError("m", 1, 0, 1, 1), None),
        (1, "Cannot convert int to orvalt.common.types.LexicalError"),
        ("err", "Cannot convert str to orvalt.common.types.LexicalError"),
    ],
)
def test_check_override_result_through_the_table(result, message):
    class Rule(LexicalRule):
        def check(self, token):
            return result

    r = Rule("m")
    if message is None:
        assert native.rule_check(r, token()) is result
    else:
        with pytest.raises(TypeError) as e:
            native.rule_check(r, token())
        assert str(e.value) == message
    with pytest.raises(NotImplementedError):  # the host-visible form of the base runs its own body
        LexicalRule.check(r, token())


def test_slot_one_calls_slot_zero_through_the_table():
    seen = []

    class Rule(LexicalRule):
        def _check(self, text):
            seen.append(text)
            return True

    assert native.rule_check(Rule("m"), token("xyz")) is None
    assert seen == ["xyz"]


# ---------------------------------------------------------------- a C-level subclass


def test_c_level_rule_supplies_slot_zero_only():
    r = native.NonEmptyRule("empty")
    assert native.rule_check_text(r, "") is False
    assert native.rule_check_text(r, None) is False
    assert r._check("a") is True
    assert r.check(token("a")) is None
    assert native.rule_check(r, token("a")) is None


def test_host_subclass_of_the_c_level_rule():
    class Never(native.NonEmptyRule):
        def _check(self, text):
            return False

    r = Never("never")
    assert r.check(token()) == LexicalError("never", 2, 5, 2, 8)
    assert native.NonEmptyRule._check(r, "a") is True


# ---------------------------------------------------------------- saved state


def test_saved_state_round_trip():
    r = LexicalRule("m")
    assert r.__reduce__() == (lexical_module.__pyx_unpickle_LexicalRule, (LexicalRule, CHECKSUMS[0], None), ("m",))
    assert pickle.loads(pickle.dumps(r)).__reduce__() == r.__reduce__()
    empty = LexicalRule.__new__(LexicalRule)
    assert empty.__reduce__() == (lexical_module.__pyx_unpickle_LexicalRule, (LexicalRule, CHECKSUMS[0], (None,)))


def test_host_subclass_keeps_its_dictionary():
    r = Upper("m")
    r.extra = [1, 2]
    back = pickle.loads(pickle.dumps(r))
    assert type(back) is Upper and back.extra == [1, 2]
    assert back.check(token("x")) == LexicalError("m", 2, 5, 2, 6)


def test_c_level_subclass_round_trip():
    back = pickle.loads(pickle.dumps(native.NonEmptyRule("e")))
    assert type(back) is native.NonEmptyRule and back.__reduce__()[2] == ("e",)


@pytest.mark.parametrize("checksum", CHECKSUMS)
def test_restore_accepts_the_three_checksums(checksum):
    r = lexical_module.__pyx_unpickle_LexicalRule(Upper, checksum, ("restored",))
    assert r.check(token("x")).message == "restored"


def test_restore_refusals():
    with pytest.raises(pickle.PickleError) as e:
        lexical_module.__pyx_unpickle_LexicalRule(LexicalRule, 7, None)
    assert str(e.value) == "Incompatible checksums (0x7 vs (0xe18e9eb, 0xcf38988, 0xde96a49) = (_msg))"
    with pytest.raises(TypeError) as e:
        lexical_module.__pyx_unpickle_LexicalRule(LexicalRule, CHECKSUMS[0], (3,))
    assert str(e.value) == "Expected str, got int"


def test_no_leaks():
    r, ok = rule_answering(False), Upper("m")

    def churn():
        for _ in range(300):
            r.check(token())
            ok.check(token("AB"))
            pickle.loads(pickle.dumps(ok))
            try:
                ok.check(None)
            except TypeError:
                pass

    assert_no_growth(churn)


def test_refusals_at_the_c_level_end_in_exceptions_not_crashes():
    # In a subprocess: a regression here would take the interpreter down.
    from isolated import output

    code = """
import analysis_importer as native
from orvalt.analysis import lexical, context
from orvalt.analysis.lexical import LexicalRule
from orvalt.analysis.context import Context
from orvalt.common.types import Token
class Yes(LexicalRule):
    def _check(self, text):
        return True
cases = [
    lambda: native.rule_check(Yes("m"), None),
    lambda: native.rule_check(Yes("m"), 5),
    lambda: native.rule_check(native.NonEmptyRule("m"), Token.__new__(Token)),
    lambda: lexical.__pyx_unpickle_LexicalRule(LexicalRule, 0xE18E9EB, (b"x",)),
    lambda: native.context_call(Context.__new__(Context), 1, "t"),
    lambda: native.context_call(Context.__new__(Context), 5),
    lambda: native.context_call(native.ListContext.__new__(native.ListContext), 0),
]
for case in cases:
    try:
        case()
    except (TypeError, AttributeError, ValueError) as e:
        print(type(e).__name__)
"""
    assert output(code).split() == ["TypeError", "TypeError", "ValueError", "TypeError", "AttributeError",
                                  "AttributeError", "TypeError"]
