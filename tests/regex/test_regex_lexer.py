"""The tokenizer of the regex language, obtained as other native modules obtain it."""
import pytest

import regex_importer
from orvalt.lexer.lumbrel import Lumbrel
from orvalt.regex import quivane
from orvalt.regex.enums import ReTokenType as K
from regex_tokens import tokens as expected_tokens


@pytest.fixture(scope="module")
def lexer():
    return regex_importer.build_regex_lexer()


def lex(lexer, text):
    lexer.load_text(text)
    return [(t.text, t.type, t.symbol) for t in lexer.tokens]


@pytest.mark.parametrize("text, expected", [
    ("\\d", [("\\d", K.CONSTANT_RE, quivane.re_constant)]),
    ("\\(", [("\\(", K.ESCAPE_CHAR, quivane.re_escape_char)]),
    ("\\.", [("\\.", K.ESCAPE_CHAR, quivane.re_escape_char)]),
    (".", [(".", K.CONSTANT_RE, quivane.re_constant)]),
    ("\\a", [("\\", K.CHAR, quivane.re_char), ("a", K.CHAR, quivane.re_char)]),
    ("\\n", [("\\", K.CHAR, quivane.re_char), ("n", K.CHAR, quivane.re_char)]),
    ("\\\\", [("\\", K.CHAR, quivane.re_char), ("\\", K.CHAR, quivane.re_char)]),
    ("a-z", [("a", K.CHAR, quivane.re_char), ("-", K.SYMBOL, quivane.re_minus), ("z", K.CHAR, quivane.re_char)]),
    ("{,", [("{", K.SYMBOL, quivane.re_lb), (",", K.SYMBOL, quivane.re_com)]),
    (" \t\n", [(" ", K.CHAR, quivane.re_char), ("\t", K.CHAR, quivane.re_char), ("\n", K.CHAR, quivane.re_char)]),
    ("\u00e9\u00d7", [("\u00e9", K.CHAR, quivane.re_char), ("\u00d7", K.CHAR, quivane.re_char)]),
    ("*+|?^", [(c, K.OPERATOR, quivane.operatos_by_text[c]) for c in "*+|?^"]),
])
def test_tokens(lexer, text, expected):
    assert lex(lexer, text) == expected


def test_the_test_tokenizer_cuts_as_the_lexer_does(lexer):
    text = "a(b|\\d)*[^x-z\\]]{1,23}\\\\.\\,é"
    assert lex(lexer, text) == [(t.text, t.type, t.symbol) for t in expected_tokens(text)]
    lexer.load_text(text)
    assert [t.start_position for t in lexer.tokens] == [t.start_position for t in expected_tokens(text)]


@pytest.mark.parametrize("text", ["\u20ac", "a\u00a0"])
def test_a_character_outside_the_language_ends_the_scan(lexer, text):
    lexer.load_text(text)
    with pytest.raises(NotImplementedError):
        list(lexer.tokens)


def test_each_call_builds_a_new_lexer():
    a, b = regex_importer.build_regex_lexer(), regex_importer.build_regex_lexer()
    assert isinstance(a, Lumbrel) and a is not b
    a.load_text("ab")
    b.load_text("(")
    assert [t.text for t in a.tokens] == ["a", "b"]
    assert [t.text for t in b.tokens] == ["("]
