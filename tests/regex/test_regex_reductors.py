"""The reductors of the regex grammar: the shape of the trees and the positions of their nodes."""
import inspect

import pytest

import regex_importer
from orvalt.common.types import Symbol, Token
from orvalt.regex import quivane
from orvalt.regex.enums import ReTokenType
from regex_tokens import tokens, view

REDUCTORS = [
    "single_ast_reductor", "union_ast_reductor", "concatenation_ast_reductor", "char_ast_reductor",
    "re_constant_ast_reductor", "kleene_ast_reductor", "positive_closure_ast_reductor", "optional_ast_reductor",
    "group_ast_reductor", "repeat_ast_reductor", "repeat_re_constant_ast_reductor", "char_set_ast_reductor",
    "char_set_sequence_atom_ast_reductor", "char_set_sequence_ast_reductor", "string_ast_reductor",
]


@pytest.fixture(scope="module")
def parse():
    parser = regex_importer.build_quivane()
    return lambda pattern: parser.parse(tokens(pattern))


def shape(node):
    """A node as (class, start column, end column, payload or children)."""
    name = type(node).__name__
    span = (node.start_position[1], node.end_position[1])
    if name == "CharAST":
        return ("Char", *span, node.char)
    if name == "CharSetExplicitAST":
        return ("Set", *span, "".join(sorted(node.char_set)))
    if name == "StringAST":
        return ("String", *span, node.string, node.symbol.symbol)
    if name == "ConstantRegexAST":
        return ("Constant", *span, node.re_constant)
    if name == "CharSetAST":
        return ("Chain", *span, shape(node.preceding_re), shape(node.next_re))
    return (name.removesuffix("AST"), *span, [shape(c) for c in node.children()])


TREES = [
    ("abc", ("Concatenation", 1, 4, [("Char", 1, 2, "a"), ("Char", 2, 3, "b"), ("Char", 3, 4, "c")])),
    ("a(bc)", ("Concatenation", 1, 5, [("Char", 1, 2, "a"),
                                       ("Concatenation", 3, 5, [("Char", 3, 4, "b"), ("Char", 4, 5, "c")])])),
    ("(ab)c", ("Concatenation", 2, 6, [("Char", 2, 3, "a"), ("Char", 3, 4, "b"), ("Char", 5, 6, "c")])),
    ("(a)", ("Char", 2, 3, "a")),
    ("abc\\*", ("Concatenation", 1, 6, [("Char", 1, 2, "a"), ("Char", 2, 3, "b"), ("Char", 3, 4, "c"),
                                        ("Char", 4, 6, "*")])),
    ("a|b|c", ("Or", 1, 6, [("Or", 1, 4, [("Char", 1, 2, "a"), ("Char", 3, 4, "b")]), ("Char", 5, 6, "c")])),
    ("a*", ("KleeneStar", 1, 3, [("Char", 1, 2, "a")])),
    ("a+?", ("Optional", 1, 4, [("PositiveClosure", 1, 3, [("Char", 1, 2, "a")])])),
    ("[abc]", ("Set", 2, 5, "abc")),
    ("[a]", ("Set", 2, 3, "a")),
    ("[\\-]", ("Set", 2, 4, "-")),
    ("[ab-de]", ("Chain", 2, 7, ("Chain", 2, 6, ("Set", 2, 3, "a"),
                                 ("CharRange", 3, 6, [("Char", 3, 4, "b"), ("Char", 5, 6, "d")])),
                 ("Set", 6, 7, "e"))),
    ("[a-bcd]", ("Chain", 2, 7, ("CharRange", 2, 5, [("Char", 2, 3, "a"), ("Char", 4, 5, "b")]),
                 ("Set", 5, 7, "cd"))),
    ("[^ab]", ("ComplementCharSet", 1, 5, [("Set", 3, 5, "ab")])),
    ("a{1,23}", ("RepeatPattern", 1, 8, [("String", 3, 4, "1", "min"), ("String", 5, 7, "23", "max"),
                                        ("Char", 1, 2, "a")])),
    ("a{x\\,y,3}", ("RepeatPattern", 1, 10, [("String", 3, 7, "x,y", "min"), ("String", 8, 9, "3", "max"),
                                            ("Char", 1, 2, "a")])),
    ("\\d{1,2}", ("RepeatPattern", 1, 8, [("String", 4, 5, "1", "min"), ("String", 6, 7, "2", "max"),
                                         ("Constant", 1, 3, "\\d")])),
    (".", ("Constant", 1, 2, ".")),
]


@pytest.mark.parametrize("pattern, tree", TREES)
def test_trees_and_positions(parse, pattern, tree):
    assert shape(parse(pattern)) == tree


def test_lines_come_from_the_tokens():
    tree = regex_importer.build_quivane().parse(tokens("ab", line=7))
    assert tree.start_position == (7, 1) and tree.end_position == (7, 3)


@pytest.mark.parametrize("name", REDUCTORS)
def test_reductor_signature(name):
    f = getattr(quivane, name)
    sig = inspect.signature(f)
    assert list(sig.parameters) == ["asts"]
    assert f.__annotations__ == {"asts": "ASTListView", "return": "AST" if name == "string_ast_reductor" else "RegexAST"}
    with pytest.raises(TypeError, match=rf"^{name}\(\) takes exactly 1 positional argument \(2 given\)$"):
        f(view([]), 1)
    with pytest.raises(TypeError, match=r"Argument 'asts' has incorrect type \(expected orvalt.common.types.ASTListView, got NoneType\)"):
        f(None)
    with pytest.raises(TypeError, match="got list"):
        f(asts=[])
    if name != "single_ast_reductor":
        with pytest.raises(IndexError, match="^ASTListView index out of range$"):
            f(view([]))


def char_token(text="a", kind=ReTokenType.CHAR, column=1):
    return Token(text, kind, quivane.get_symbol_function(kind, text), 1, column)


def test_single_passes_element_0_and_refuses_other_classes():
    node = quivane.CharAST("a", 1, 1, 1, 2)
    assert quivane.single_ast_reductor(view([node])) is node
    assert quivane.single_ast_reductor(view([None])) is None
    with pytest.raises(TypeError, match="^Cannot convert orvalt.common.types.Token to orvalt.regex.quivane.RegexAST$"):
        quivane.single_ast_reductor(view([char_token()]))


def test_char_reductor_reads_the_kind_from_the_module(monkeypatch):
    escape = char_token("\\(", ReTokenType.ESCAPE_CHAR)
    assert quivane.char_ast_reductor(view([escape])).char == "("
    assert quivane.char_ast_reductor(view([char_token("x")])).char == "x"
    short = Token("(", ReTokenType.ESCAPE_CHAR, quivane.re_escape_char, 1, 1)
    with pytest.raises(IndexError, match="string index out of range"):
        quivane.char_ast_reductor(view([short]))
    with pytest.raises(TypeError, match="Cannot convert NoneType to orvalt.common.types.Token"):
        quivane.char_ast_reductor(view([None]))


@pytest.mark.parametrize("name, items", [
    ("concatenation_ast_reductor", [None, None]),
    ("kleene_ast_reductor", [None, None]),
    ("repeat_ast_reductor", [None] * 6),
    ("string_ast_reductor", [None, None]),
    ("char_set_sequence_ast_reductor", [None, None]),
])
def test_missing_nodes_are_refused_not_read(name, items):
    with pytest.raises(TypeError, match="^Cannot convert NoneType to "):
        getattr(quivane, name)(view(items))


def test_concatenation_extends_in_place():
    a, b, c = (quivane.CharAST(x, 1, i, 1, i + 1) for i, x in enumerate("abc", 1))
    ab = quivane.concatenation_ast_reductor(view([a, b]))
    assert ab.symbol == Symbol("CONCATENATION") and ab.children() == [a, b]
    assert quivane.concatenation_ast_reductor(view([ab, c])) is ab
    assert ab.children() == [a, b, c] and ab.end_position == (1, 4)


def test_string_extends_in_place():
    one = quivane.string_ast_reductor(view([quivane.CharAST("1", 1, 3, 1, 4)]))
    two = quivane.string_ast_reductor(view([one, quivane.CharAST("2", 1, 4, 1, 5)]))
    assert two is one and one.string == "12" and one.end_position == (1, 5)
