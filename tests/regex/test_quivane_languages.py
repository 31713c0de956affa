"""Every node's automaton accepts exactly the language of its pattern: the tree built by the
constructors, its automaton determinised, sample words compared with Python's `re`."""
import itertools
import re
import string

import pytest

from regex_trees import accepts, language_dfa, tree
from orvalt.regex import quivane as q

# The language's universe of characters as a class of Python's `re` ("{U}" in the patterns
# below): negated classes and the dot are taken within it.
UNIVERSE = "".join(re.escape(c) for c in sorted(
    set(string.printable) | {chr(c) for c in range(0xC0, 0x180) if chr(c).isalpha()}
    | {chr(c) for c in [*range(0x2000, 0x2070), *range(0xA1, 0x100)] if __import__("unicodedata").category(chr(c))[0]
       in "PS"}))


def not_in(excluded):
    return "(?:(?!" + excluded + ")[" + UNIVERSE + "])"


# (pattern of the regex language, Python pattern, sample words: accepted and refused alike)
LANGUAGES = [
    ("a", "a", ["", "a", "b", "aa"]),
    ("ab", "ab", ["", "a", "ab", "abb", "ba"]),
    ("abc", "abc", ["abc", "ab", "abcd", "acb"]),
    ("a|b", "a|b", ["", "a", "b", "ab", "c"]),
    ("ab|cd|e", "ab|cd|e", ["ab", "cd", "e", "abcd", "a", "ce"]),
    ("a*", "a*", ["", "a", "aaaa", "b", "ab"]),
    ("a+", "a+", ["", "a", "aaa", "ba"]),
    ("a?", "a?", ["", "a", "aa"]),
    ("(ab)*c", "(ab)*c", ["c", "abc", "ababc", "ac", "abab"]),
    ("(a|b)*abb", "(a|b)*abb", ["abb", "aabb", "babb", "ab", "abba", "bbabb"]),
    ("a*?+", "(?:(?:a*)?)+", ["", "a", "aa", "b"]),
    ("(a*)*", "(?:a*)*", ["", "a", "aaa", "ab"]),
    ("\\d", "\\d", ["0", "9", "a", "", "00", "\u0661"]),
    ("\\D", not_in("[0-9]"), ["a", "0", "\u00e9", "\n", "\u20ac"]),
    ("\\s", "[ \\t\\n\\r\\x0b\\x0c]", [" ", "\t", "\n", "\x0b", "a", ""]),
    ("\\w", "[0-9A-Za-z_]", ["a", "Z", "_", "5", "-", "\u00e9", " "]),
    ("\\W", not_in("\\w"), ["-", " ", "\u00e9", "a", "_", "\u20ac"]),
    (".", not_in("\\n"), ["a", "\t", "\r", "\n", "\u00e9", "\u20ac", "\u00a0", "\u00d7"]),
    ("\\d+\\.\\d*", "[0-9]+\\.[0-9]*", ["1.", "12.50", ".5", "1", "1.2.3"]),
    ("[abc]", "[abc]", ["a", "c", "d", "", "ab"]),
    ("[a-c]", "[a-c]", ["a", "b", "c", "d", "`"]),
    ("[c-a]", "(?!)", ["a", "b", "c", ""]),
    ("[a-cx-z0]", "[a-cx-z0]", ["b", "y", "0", "d", "w", "1"]),
    ("[ab-dq]", "[ab-dq]", ["a", "c", "q", "e"]),
    ("[\\(\\-\\]]", "[(\\-\\]]", ["(", "-", "]", ")", "\\"]),
    ("[^a]", not_in("a"), ["b", "\n", "a", "\u00e9", "\u20ac"]),
    ("[^a-cx]", not_in("[a-cx]"), ["d", "a", "b", "x", "y", "\u20ac"]),
    ("[^\u20ac]", not_in("\u20ac"), ["a", "\u20ac", "\u00e9", "\u0100", "\u0180"]),
    ("a{2,3}", "a{2,3}", ["", "a", "aa", "aaa", "aaaa"]),
    ("a{0,2}", "a{0,2}", ["", "a", "aa", "aaa"]),
    ("a{1,1}", "a{1,1}", ["", "a", "aa"]),
    ("a{0,0}", "", ["", "a"]),
    ("(ab|c){2,3}d", "(?:ab|c){2,3}d", ["abcd", "ccd", "cabcd", "cd", "ababcabd", "abababd"]),
    ("[a-c]{1,3}x", "[a-c]{1,3}x", ["ax", "abcx", "abcax", "x"]),
    ("\\d{2,2}", "[0-9]{2}", ["12", "1", "123"]),
    ("(a*){1,2}b", "(?:a*){1,2}b", ["b", "ab", "aaab", "ba"]),
    ("(a{1,2}){2,2}", "(?:a{1,2}){2}", ["a", "aa", "aaa", "aaaa", "aaaaa"]),
    ("x[^0-9]{1,2}|y*", "x" + not_in("[0-9]") + "{1,2}|y*", ["xa", "x1", "x\n", "", "yy", "xab", "x\u20ac"]),
]

@pytest.mark.parametrize("pattern, python, words", LANGUAGES, ids=[r[0] for r in LANGUAGES])
def test_language_agrees_with_re(pattern, python, words):
    node = tree(pattern)
    dfa = language_dfa(node)
    for word in words:
        assert accepts(dfa, word) == bool(re.fullmatch(python, word, re.DOTALL | re.ASCII)), (pattern, word)


def test_every_node_class_in_the_table():
    classes = set()

    def walk(n):
        classes.add(type(n).__name__)
        for child in (n.children() or []):
            walk(child)
    for pattern, _, _ in LANGUAGES:
        walk(tree(pattern))
    assert classes >= {"CharAST", "ConcatenationAST", "OrAST", "KleeneStarAST", "PositiveClosureAST",
                       "OptionalAST", "ConstantRegexAST", "CharSetAST", "CharSetExplicitAST", "CharRangeAST",
                       "ComplementCharSetAST", "RepeatPatternAST", "StringAST"}


# (escape, transition count of its class automaton)
CLASS_SIZES = [("\\d", 10), ("\\D", 374), ("\\s", 6), ("\\S", 378), ("\\w", 63), ("\\W", 321), (".", 383),
               ("\\x", 321), (None, 321)]


@pytest.mark.parametrize("escape, count", CLASS_SIZES)
def test_class_automata_over_printable(escape, count):
    a = q.ConstantRegexAST(escape, 1, 1, 1, 3).automaton
    assert type(a).__name__ == "DFA"
    assert len(a.transition_table.entries) == count == len(a.alphabet)
    assert set(a.states) == {"start", "final"}
    final = a.states["final"]
    assert (final.name, final.value, final.final) == ("final", "final", True)
    assert a.start_state.name == "start" and a.start_state.value == "start" and not a.start_state.final


def test_dot_and_word_class_members():
    dot = q.ConstantRegexAST(".", 1, 1, 1, 2).automaton.alphabet
    assert "\t" in dot and "\r" in dot and "\n" not in dot
    again = q.ConstantRegexAST(".", 1, 1, 1, 2).automaton.alphabet
    assert again == dot and again is not dot
    w, W = (q.ConstantRegexAST(e, 1, 1, 1, 3).automaton.alphabet for e in ("\\w", "\\W"))
    assert "_" in w and "\u00e9" not in w and "\u00e9" in W and not (w & W)


def test_ranges():
    a = q.CharAST("a", 1, 1, 1, 2)
    c = q.CharAST("c", 1, 3, 1, 4)
    assert set(q.CharRangeAST(a, c).automaton.alphabet) == {"a", "b", "c"}
    empty = q.CharRangeAST(q.CharAST("c", 1, 1, 1, 2), q.CharAST("a", 1, 3, 1, 4)).automaton
    assert not empty.transition_table.entries and list(empty.states) == ["start"]
    wide = q.CharRangeAST(q.CharAST("\u0100", 1, 1, 1, 2), q.CharAST("\u0110", 1, 3, 1, 4)).automaton
    assert len(wide.alphabet) == 17  # a range is not limited to PRINTABLE


@pytest.mark.parametrize("left, right, error, message", [
    ("ab", "c", ValueError, "got length 2"),
    ("a", "cd", ValueError, "got length 2"),
    ("ab", "cde", ValueError, "got length 3"),  # the right end first
])
def test_range_end_errors(left, right, error, message):
    node = q.CharRangeAST(q.CharAST(left, 1, 1, 1, 2), q.CharAST(right, 1, 3, 1, 4))
    with pytest.raises(error, match=message):
        node.automaton


def test_complements():
    e = q.CharSetExplicitAST(1, 1, 1, 2)
    e.char_set.add("a")
    comp = q.ComplementCharSetAST(e, 1, 1, 1, 3).automaton
    assert len(comp.transition_table.entries) == 383 and "a" not in comp.alphabet
    outside = q.CharSetExplicitAST(1, 1, 1, 2)
    outside.char_set.update(["\u20ac", "\u0180"])
    assert len(q.ComplementCharSetAST(outside, 1, 1, 1, 3).automaton.alphabet) == 384
    node = tree("[^ax-z]")
    assert not ({"a", "x", "y", "z"} & node.automaton.alphabet) and len(node.automaton.alphabet) == 380


def test_automata_are_new_on_every_access_and_share_no_alphabet():
    node = tree("[ab]")
    first, second = node.automaton, node.automaton
    assert first is not second and first.alphabet is not second.alphabet
    assert first.alphabet is not node.char_set
    first.alphabet.add("z")
    assert "z" not in node.char_set and "z" not in second.alphabet
    node.char_set.add("q")
    assert "q" not in first.alphabet and "q" in node.automaton.alphabet
    r = tree("(ab){1,2}")
    one, two = r.automaton, r.automaton
    assert one.alphabet is not two.alphabet
    one.alphabet.clear()
    assert two.alphabet == {"a", "b"} == r.automaton.alphabet


def test_concatenation_of_one_is_its_element():
    a = q.CharAST("a", 1, 1, 1, 2)
    c = q.ConcatenationAST([a], None, 1, 1, 1, 2)
    assert type(c.automaton).__name__ == "DFA" and set(c.automaton.states) == set(a.automaton.states)


def test_concatenation_grows_through_its_children_list():
    a, b, c = (q.CharAST(x, 1, i, 1, i + 1) for i, x in enumerate("abc", 1))
    node = q.ConcatenationAST([a, b], None, 1, 1, 1, 3)
    node.children().append(c)
    dfa = language_dfa(node)
    assert accepts(dfa, "abc") and not accepts(dfa, "ab")


@pytest.mark.parametrize("sequence, error, message", [
    (None, TypeError, "'NoneType' object is not subscriptable"),
    ([], IndexError, "list index out of range"),
    (["a"], TypeError, "Cannot convert str to orvalt.regex.quivane.RegexAST"),
])
def test_concatenation_errors(sequence, error, message):
    node = q.ConcatenationAST(sequence, None, 1, 1, 1, 2)
    with pytest.raises(error, match=re.escape(message)):
        node.automaton


def test_abstract_nodes_have_no_automaton():
    a = q.CharAST("a", 1, 1, 1, 2)
    for node in (q.RegexAST(None, 1, 1, 1, 2), q.RegexBinaryAST(a, q.CharAST("b", 1, 3, 1, 4), None),
                 q.RegexUnaryAST(a, None, 1, 1, 1, 3)):
        with pytest.raises(NotImplementedError):
            node.automaton


def test_multi_character_char():
    dfa = language_dfa(q.CharAST("ab", 1, 1, 1, 3))
    assert accepts(dfa, "ab") and not accepts(dfa, "a")


def test_result_classes():
    assert type(tree("a").automaton).__name__ == "DFA"
    for pattern in ("a|b", "a*", "a+", "a?", "ab", "a{1,2}", "[a-bx]"):
        assert type(tree(pattern).automaton).__name__ == "NFA", pattern
    for pattern in ("\\d", "[ab]", "[a-b]", "[^a]"):
        assert type(tree(pattern).automaton).__name__ == "DFA", pattern


def test_parent_reaches_children_through_slot_one():
    import quivane_importer
    node = tree("(a|b)c")
    assert type(quivane_importer.node_automaton(node)).__name__ == "NFA"


def test_c_level_subclasses_of_another_module():
    import quivane_importer
    for cls in (quivane_importer.EchoChar, quivane_importer.DelegateChar):
        x = cls("x", 1, 2, 1, 3)
        node = q.ConcatenationAST([q.CharAST("a", 1, 1, 1, 2), x], None, 1, 1, 1, 3)
        dfa = language_dfa(node)
        assert accepts(dfa, "ax") and not accepts(dfa, "a"), cls
        assert accepts(language_dfa(q.KleeneStarAST(x, 1, 2, 1, 4)), "xx")
        # the header gives such classes the saved fields of their base
        back = __import__("pickle").loads(__import__("pickle").dumps(x))
        assert type(back) is cls and back.char == "x" and back.end_position == (1, 3)


def test_escape_classes_read_the_module_constants_and_leave_printable_alone(monkeypatch):
    import quivane_importer
    for escape in (".", "\\D", "\\W", "\\S"):
        q.ConstantRegexAST(escape, 1, 1, 1, 3).automaton
    printable, _ = quivane_importer.character_sets()
    assert len(printable) == 384 and "\n" in printable and "0" in printable
    monkeypatch.setattr(q, "digits", "01")
    assert q.ConstantRegexAST("\\d", 1, 1, 1, 3).automaton.alphabet == {"0", "1"}
    assert len(q.ConstantRegexAST("\\D", 1, 1, 1, 3).automaton.alphabet) == 382


def test_symbol_function_comparison_errors_pass_out():
    class Odd:
        def __eq__(self, other):
            raise LookupError("no")

    with pytest.raises(LookupError):
        q.get_symbol_function(Odd(), "x")


def random_pattern(rng, depth=0):
    """A pattern of the regex language and the same language in Python's syntax."""
    pick = rng.random()
    if depth > 3 or pick < 0.3:
        kind = rng.choice(["char", "char", "class", "set", "negated", "dot"])
        if kind == "char":
            c = rng.choice("abc")
            return c, c
        if kind == "class":
            return "\\d", "[0-9]"
        if kind == "dot":
            return ".", not_in("\\n")
        body = rng.choice(["a", "ab", "a-c", "b-c", "ac"])
        if kind == "set":
            return f"[{body}]", f"[{body}]"
        return f"[^{body}]", not_in(f"[{body}]")
    if pick < 0.5:
        (a, pa), (b, pb) = random_pattern(rng, depth + 1), random_pattern(rng, depth + 1)
        return f"({a}|{b})", f"(?:{pa}|{pb})"
    if pick < 0.7:
        parts = [random_pattern(rng, depth + 1) for _ in range(rng.randint(2, 3))]
        return "(" + "".join(p for p, _ in parts) + ")", "(?:" + "".join(p for _, p in parts) + ")"
    inner, pinner = random_pattern(rng, depth + 1)
    group, pgroup = f"({inner})", f"(?:{pinner})"
    op = rng.choice(["*", "+", "?", "{m,n}"])
    if op == "{m,n}":
        m = rng.randint(0, 2)
        n = rng.randint(m, 3)
        return f"{group}{{{m},{n}}}", f"{pgroup}{{{m},{n}}}"
    return group + op, pgroup + op


def test_random_patterns_agree_with_re():
    import itertools
    import random
    rng = random.Random(20261212)
    words = ["".join(w) for n in range(5) for w in itertools.product("abcd5\n", repeat=n)][::7]
    for _ in range(200):
        pattern, python = random_pattern(rng)
        dfa = language_dfa(tree(pattern))
        compiled = re.compile(python, re.DOTALL | re.ASCII)
        for word in words:
            assert accepts(dfa, word) == bool(compiled.fullmatch(word)), (pattern, python, word)


@pytest.mark.parametrize("pattern, python, words", [r for r in LANGUAGES if "\u20ac" not in r[0]],
                         ids=[r[0] for r in LANGUAGES if "\u20ac" not in r[0]])
def test_parsed_patterns_agree_with_re(pattern, python, words):
    # the same languages from the text: the regex lexer and parser make the tree
    from orvalt.regex.engine import RegexEngine
    dfa = RegexEngine(pattern).dfa
    for word in words:
        assert accepts(dfa, word) == bool(re.fullmatch(python, word, re.DOTALL | re.ASCII)), (pattern, word)


def composed(node):
    """The node's automaton as the automaton module's functions make it of its operands' automata."""
    from orvalt.automaton.automaton import _automaton_closure, _automaton_concatenation, _automaton_union
    parts = [child.automaton for child in node.children()]
    kind = type(node).__name__
    if kind in ("OrAST", "CharSetAST"):
        return _automaton_union(set(parts))
    if kind == "ConcatenationAST":
        a = parts[0]
        for b in parts[1:]:
            a = _automaton_concatenation(a, b)
        return a
    return _automaton_closure(parts[0], {"KleeneStarAST": 0, "PositiveClosureAST": 1, "OptionalAST": 2}[kind])


@pytest.mark.parametrize("pattern", [
    "a|b", "ab|cd|e", "(a|b)*abb", "a*?+", "[a-cx-z0]", "[^a-cx]x", "\\d+\\.\\d*", ".\\W\\s|\\S\\D", "(\\w|[^\\d])+",
    "[a-zA-Z_][a-zA-Z0-9_]*", "\\d+(\\.\\d+)?([eE][\\-\\+]?\\d+)?", '"([^\\"]|\\"|\\n|\\t)*"', "([\u20ac-\u20ae]|\u00e9)*",
])
def test_a_tree_automaton_is_what_the_module_functions_compose(pattern):
    # The package's own trees are built in one pass on integer states and only the root's
    # automaton is written: the same constructions as composing the operands' automata gives,
    # its states numbered in its own breadth-first order.
    node = tree(pattern)
    built, made = node.automaton, composed(node)
    assert shape(built) == shape(made)
    a, b = built.to_deterministic().minimize(None), made.to_deterministic().minimize(None)
    assert len(a.states) == len(b.states)
    words = ["".join(w) for n in range(4) for w in itertools.product("abcx0.e\"\\", repeat=n)]
    assert [w for w in words if accepts(a, w) != accepts(b, w)] == []


def shape(a):
    """What an automaton is made of, whatever its states' numbering."""
    def count(targets):
        return len(targets) if isinstance(targets, list) else 1
    states = sorted((s.final, repr(s.value)) for s in a.states.values())
    moves = sum(count(t) for t in a.transition_table.entries.values())
    empty = sum(len(t) for t in a.epsilon_transitions.values())
    return type(a).__name__, states, moves, empty, sorted(a.alphabet), a.start_state.name
