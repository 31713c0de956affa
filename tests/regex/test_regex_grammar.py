"""The regex grammar's LALR(1) parser, obtained as other native modules obtain it."""
import pytest

import regex_importer
from orvalt.parser.parser import BottomUpParser, ParsingException
from orvalt.regex import quivane
from regex_tokens import tokens


@pytest.fixture(scope="module")
def parser():
    return regex_importer.build_quivane()


def test_grammar_builds_53_lalr_states(parser):
    assert isinstance(parser, BottomUpParser)
    for i in range(53):
        parser.expected(f"I{i}")
    with pytest.raises(KeyError):
        parser.expected("I53")


def test_two_builds_are_distinct_and_parse_alike(parser):
    other = regex_importer.build_quivane()
    assert other is not parser
    for pattern in ["a|bc*", "[^a-z]{1,2}", r"\d+(x|y)?"]:
        a, b = parser.parse(tokens(pattern)), other.parse(tokens(pattern))
        assert type(a) is type(b) and a.start_position == b.start_position and a.end_position == b.end_position


SENTENCES = [
    ("a", "CharAST"),
    ("ab", "ConcatenationAST"),
    ("a|b", "OrAST"),
    ("(a|b)*c", "ConcatenationAST"),
    ("a*?+", "PositiveClosureAST"),
    ("[a-z]", "CharRangeAST"),
    ("[^a-z_]", "ComplementCharSetAST"),
    (r"[\.]", "CharSetExplicitAST"),
    (r"[\(-\)]", "CharRangeAST"),
    ("a{1,2}", "RepeatPatternAST"),
    ("(ab){1,2}", "RepeatPatternAST"),
    (".{1,2}", "RepeatPatternAST"),
    (r"\d{1,2}", "RepeatPatternAST"),
    ("[ab]{1,2}", "RepeatPatternAST"),
    ("a{1,2}*", "KleeneStarAST"),
    ("a{x,y}", "RepeatPatternAST"),
    ("\\\\", "ConcatenationAST"),
    ("a{1, 2}", "RepeatPatternAST"),
]


@pytest.mark.parametrize("pattern, root", SENTENCES)
def test_sentences_parse(parser, pattern, root):
    assert type(parser.parse(tokens(pattern))).__name__ == root


NON_SENTENCES = [
    "", "()", "[]", "[^]", "|a", "a|", "a*{1,2}", "a{1,2}{1,2}", "a{1}", "a{,2}", "a{1,}",
    "a,b", "a-b", "a}", "a]", "^a", "a^", "[a^]", "[.]", "[a,]", "[-a]", "[a-]", "[a-b-c]",
]


@pytest.mark.parametrize("pattern", NON_SENTENCES)
def test_non_sentences_are_refused(parser, pattern):
    with pytest.raises(ParsingException):
        parser.parse(tokens(pattern))


@pytest.mark.parametrize("pattern, operand", [("ab{1,2}", "b"), ("a(bc){1,2}", "bc")])
def test_a_repetition_takes_the_atom_before_it(parser, pattern, operand):
    tree = parser.parse(tokens(pattern))
    first, repeat = tree.children()
    assert first.char == "a"
    body = repeat.children()[2]
    chars = [c.char for c in body.children()] if body.children() else [body.char]
    assert "".join(chars) == operand


def test_a_bound_may_begin_with_a_space(parser):
    repeat = parser.parse(tokens("a{1, 2}"))
    assert repeat.max.string == " 2"


PUBLISHED = [
    ("PRINTABLE", "PyObject *"),
    ("PUNCTUATION", "PyObject *"),
    ("_get_regex_ast_walker", "PyObject *(void)"),
    ("get_latin_letters", "PyObject *(void)"),
    ("get_latin_punctuation", "PyObject *(void)"),
    ("_build_regex_lexer", "orvalt::lumbrel::LumbrelObject *(void)"),
    ("_build_quivane", "orvalt::parser::BottomUpParserObject *(void)"),
    ("_exchange_reductor_pause", "frame::CollectorPause *(frame::CollectorPause *)"),
]


def test_published_entries_in_order_with_their_signatures():
    capi = quivane.__pyx_capi__
    assert [(n, str(c).split('"')[1]) for n, c in capi.items()] == PUBLISHED
    for name, _ in PUBLISHED:
        assert not hasattr(quivane, name)


def test_the_importer_sees_the_published_objects():
    printable, punctuation = regex_importer.character_sets()
    assert len(printable) == 384 and len(punctuation) == 94 and punctuation <= printable
    letters = regex_importer.latin_letters()
    assert letters == regex_importer.latin_letters() and letters is not regex_importer.latin_letters()
    assert regex_importer.latin_punctuation() == punctuation


def test_a_build_reads_heads_and_reductors_from_the_module(monkeypatch):
    marker = quivane.CharAST("z", 1, 1, 1, 2)
    monkeypatch.setattr(quivane, "group_ast_reductor", lambda asts: marker)
    assert regex_importer.build_quivane().parse(tokens("(a)")) is marker
    monkeypatch.setattr(quivane, "STRING", 1)
    with pytest.raises(TypeError, match="^Cannot convert int to orvalt.common.types.Symbol$"):
        regex_importer.build_quivane()
