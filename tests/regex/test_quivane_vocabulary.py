"""The regex language's vocabulary: symbols, text tables, the symbol function, character sets."""
import inspect
import string
import unicodedata

import pytest

from isolated import output
from orvalt.common.types import Symbol
from orvalt.regex import quivane
from orvalt.regex.enums import ReTokenType

TERMINALS = [
    ("re_constant", "re_constant"), ("re_lp", "("), ("re_rp", ")"), ("re_lb", "{"), ("re_rb", "}"),
    ("re_lc", "["), ("re_rc", "]"), ("re_kleene_star", "*"), ("re_positive_closure", "+"), ("re_or", "|"),
    ("re_optional", "?"), ("re_char", "char"), ("re_accent", "^"), ("re_minus", "-"),
    ("re_escape_char", "escape_char"), ("re_com", ","),
]
NON_TERMINALS = ["REGEX", "RE", "ATOM", "CHAR", "RE_GROUP", "REPEAT", "CHAR_SET", "CHAR_SET_SEQUENCE",
                 "CHAR_SET_SEQUENCE_ATOM", "CHAR_RANGE", "STRING"]


def test_symbols_in_order_of_creation():
    # a fresh interpreter: other tests rebind module names
    code = ("from orvalt.common.types import Symbol; from orvalt.regex import quivane; "
            "print(' '.join(n for n, v in vars(quivane).items() if isinstance(v, Symbol)))")
    out = output(code)
    assert out.split() == [n for n, _ in TERMINALS] + NON_TERMINALS
    for name, text in TERMINALS:
        s = getattr(quivane, name)
        assert (s.symbol, s.is_terminal, s.is_epsilon) == (text, True, False)
        assert s == Symbol(text, True)
    for name in NON_TERMINALS:
        s = getattr(quivane, name)
        assert (s.symbol, s.is_terminal, s.is_epsilon) == (name, False, False)
    assert quivane.CHAR is not quivane.re_char and quivane.CHAR != ReTokenType.CHAR


def test_text_tables_in_insertion_order():
    assert list(quivane.symbols_by_text.items()) == [
        ("(", quivane.re_lp), (")", quivane.re_rp), ("{", quivane.re_lb), ("}", quivane.re_rb),
        ("[", quivane.re_lc), ("]", quivane.re_rc), ("-", quivane.re_minus), (",", quivane.re_com)]
    assert list(quivane.operatos_by_text.items()) == [
        ("*", quivane.re_kleene_star), ("+", quivane.re_positive_closure), ("|", quivane.re_or),
        ("?", quivane.re_optional), ("^", quivane.re_accent)]
    assert all(v is getattr(quivane, n) for n, v in [("re_lp", quivane.symbols_by_text["("])])


SYMBOL_ROWS = [
    (ReTokenType.CHAR, "x", "re_char"),
    (ReTokenType.CHAR, "(", "re_char"),
    (ReTokenType.SYMBOL, "{", "re_lb"),
    (ReTokenType.SYMBOL, ",", "re_com"),
    (ReTokenType.OPERATOR, "^", "re_accent"),
    (ReTokenType.OPERATOR, "*", "re_kleene_star"),
    (ReTokenType.CONSTANT_RE, "\\w", "re_constant"),
    (ReTokenType.CONSTANT_RE, ".", "re_constant"),
    (ReTokenType.ESCAPE_CHAR, "\\(", "re_escape_char"),
]


@pytest.mark.parametrize("kind, text, name", SYMBOL_ROWS)
def test_symbol_function_gives_the_module_terminal(kind, text, name):
    assert quivane.get_symbol_function(kind, text) is getattr(quivane, name)
    assert quivane.get_symbol_function(t=kind, tx=text) is getattr(quivane, name)


class Text(str):
    pass


@pytest.mark.parametrize("call, error, message", [
    (lambda: quivane.get_symbol_function(ReTokenType.SYMBOL, "*"), KeyError, "'*'"),
    (lambda: quivane.get_symbol_function(ReTokenType.OPERATOR, "("), KeyError, "'('"),
    (lambda: quivane.get_symbol_function(ReTokenType.INVALID_TOKEN, "x"), NotImplementedError, ""),
    (lambda: quivane.get_symbol_function("other", "x"), NotImplementedError, ""),
    (lambda: quivane.get_symbol_function(None, "x"), NotImplementedError, ""),
    (lambda: quivane.get_symbol_function(ReTokenType.CHAR, None), TypeError,
     "Argument 'tx' has incorrect type (expected str, got NoneType)"),
    (lambda: quivane.get_symbol_function(ReTokenType.CHAR, Text("x")), TypeError,
     "Argument 'tx' has incorrect type (expected str, got Text)"),
    (lambda: quivane.get_symbol_function(ReTokenType.CHAR), TypeError,
     "get_symbol_function() takes exactly 2 positional arguments (1 given)"),
    (lambda: quivane.get_symbol_function(ReTokenType.CHAR, "x", 1), TypeError,
     "get_symbol_function() takes exactly 2 positional arguments (3 given)"),
    (lambda: quivane.get_symbol_function(ReTokenType.CHAR, text="x"), TypeError, "unexpected keyword argument 'text'"),
])
def test_symbol_function_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert message in str(info.value)


def test_symbol_function_note_for_str_subclass():
    with pytest.raises(TypeError) as info:
        quivane.get_symbol_function(ReTokenType.CHAR, Text("x"))
    assert any("subclasses" in n for n in getattr(info.value, "__notes__", []))


def test_symbol_function_signature_reads_as_lumbrel_expects():
    sig = inspect.signature(quivane.get_symbol_function)
    assert list(sig.parameters) == ["t", "tx"]
    assert quivane.get_symbol_function.__annotations__ == {"t": "ReTokenType", "tx": "str", "return": "Symbol"}
    assert quivane.get_symbol_function.__module__ == "orvalt.regex.quivane"


def test_symbol_function_reads_module_names_at_each_call(monkeypatch):
    other = Symbol("other", True)
    monkeypatch.setattr(quivane, "re_char", other)
    assert quivane.get_symbol_function(ReTokenType.CHAR, "a") is other
    monkeypatch.setattr(quivane, "symbols_by_text", {"(": other})
    assert quivane.get_symbol_function(ReTokenType.SYMBOL, "(") is other

    class Kinds:
        CHAR = SYMBOL = CONSTANT_RE = OPERATOR = object()
        ESCAPE_CHAR = "E"
    monkeypatch.setattr(quivane, "ReTokenType", Kinds)
    assert quivane.get_symbol_function("E", "\\(") is quivane.re_escape_char
    with pytest.raises(NotImplementedError):
        quivane.get_symbol_function(ReTokenType.CHAR, "a")


# ---------------------------------------------------------------- character sets

def latin_letters():
    return {chr(c) for c in range(0xC0, 0x180) if chr(c).isalpha()}


def latin_punctuation():
    return {chr(c) for c in [*range(0x2000, 0x2070), *range(0xA1, 0x100)]
            if unicodedata.category(chr(c))[0] in "PS"}


def span(first, last, *without):
    return {chr(c) for c in range(first, last + 1)} - {chr(c) for c in without}


def test_character_sets_under_unicode_16():
    assert unicodedata.unidata_version == "16.0.0"
    letters, marks = latin_letters(), latin_punctuation()
    assert letters == span(0xC0, 0x17F, 0xD7, 0xF7) and len(letters) == 190
    expected = (span(0x2010, 0x2027) | span(0x2030, 0x205E) | span(0xA1, 0xA9) | {"\xab", "\xac"}
                | span(0xAE, 0xB1) | {"\xb4"} | span(0xB6, 0xB8) | {"\xbb", "\xbf", "\xd7", "\xf7"})
    assert marks == expected and len(marks) == 94


def test_printable_and_punctuation_reach_native_importers():
    import quivane_importer
    printable, punctuation = quivane_importer.character_sets()
    assert len(printable) == 384 and len(punctuation) == 94
    assert punctuation == latin_punctuation()
    assert printable == latin_letters() | set(string.printable) | punctuation
    assert not hasattr(quivane, "PRINTABLE") and not hasattr(quivane, "PUNCTUATION")
    for c in "\\ \t\n":
        assert c in printable
    outside = ["\xaa", "\xb5", "\xba", "\xb2", "\xb3", "\xb9", "\xbc", "\xbd", "\xbe", "\xad", "\xa0",
               "\u2000", "\u200f", "\u2028", "\u202f", "\u205f", "\u206f", "\u0180", "\u1fff", "\u20ac"]
    assert not [c for c in outside if c in printable]


def test_latin_functions_return_new_sets():
    import quivane_importer
    a, b = quivane_importer.latin_letters(), quivane_importer.latin_letters()
    assert a == b == latin_letters() and a is not b
    a.add("x")
    assert "x" not in b
    printable, _ = quivane_importer.character_sets()
    a.clear()
    assert len(quivane_importer.character_sets()[0]) == 384
    p, q = quivane_importer.latin_punctuation(), quivane_importer.latin_punctuation()
    assert p == q == latin_punctuation() and p is not q
    assert "\xd7" in p and "\xd7" not in quivane_importer.latin_letters()
