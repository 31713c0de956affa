"""Token-kind enumerations: what the lexers and the regex front end rely on of TokenType and ReTokenType."""
import itertools
import pickle
from enum import auto

import pytest

from orvalt.common.enums import TokenType
from orvalt.common.types import Token
from orvalt.regex.enums import ReTokenType

NAMES = ["CHAR", "CONSTANT_RE", "OPERATOR", "SYMBOL", "ESCAPE_CHAR", "INVALID_TOKEN"]


class UserKind(TokenType):
    """An enumeration as a lexer's user writes one."""

    WORD = auto()
    INVALID_TOKEN = auto()


def test_members_in_order_and_derivation():
    assert [m.name for m in ReTokenType] == NAMES
    assert issubclass(ReTokenType, TokenType)


@pytest.mark.parametrize("kind", [ReTokenType, UserKind])
def test_invalid_token_equals_its_text(kind):
    assert kind.INVALID_TOKEN == "INVALID_TOKEN"
    assert "INVALID_TOKEN" == kind.INVALID_TOKEN
    assert isinstance(kind.INVALID_TOKEN, kind)


@pytest.mark.parametrize("a, b", list(itertools.combinations(NAMES, 2)))
def test_distinct_members_compare_unequal(a, b):
    assert ReTokenType[a] != ReTokenType[b] and not ReTokenType[a] == ReTokenType[b]


@pytest.mark.parametrize("name", NAMES)
def test_members_are_hashable_keys_and_pickle_to_themselves(name):
    m = ReTokenType[name]
    assert {m: 1}[m] == 1 and m in {m} and {name: m}[name] is m
    assert pickle.loads(pickle.dumps(m)) is m
    assert f"{m}" == name


def test_membership_is_isinstance():
    assert isinstance(ReTokenType.CHAR, ReTokenType)
    assert not isinstance("CHAR", ReTokenType)
    assert not isinstance(UserKind.WORD, ReTokenType)


def test_class_text_ends_the_membership_messages():
    text = f"{ReTokenType}"
    assert "ReTokenType" in text
    assert ("type_ must be a member of " + text).endswith("ReTokenType'>")


def test_tokens_take_the_regex_kinds():
    t = Token("*", ReTokenType.OPERATOR, None, 1, 1)
    assert t.type is ReTokenType.OPERATOR and t.end_position == (1, 2)
    with pytest.raises(ValueError, match="type_ parameter must be a subclass of TokenType"):
        Token("*", "OPERATOR", None, 1, 1)
