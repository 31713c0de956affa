"""The regex engine: regular expressions into minimal DFAs, against Python's re."""
import itertools
import pickle
import re

import pytest

import regex_importer
from orvalt.automaton.automaton import DFA, State
from orvalt.regex.engine import RegexEngine, RegexParsingException

# (our pattern, the same language in Python's syntax, the alphabet of the test words)
LANGUAGES = [
    ("a", "a", "ab"),
    ("ab|c", "ab|c", "abc"),
    ("(a|b)*c", "(a|b)*c", "abc"),
    ("a*?+", "(?:(?:a*)?)+", "ab"),
    ("a+b?", "a+b?", "ab"),
    ("[a-c]x", "[a-c]x", "abdx"),
    ("[^a-c]", "[^a-c]", "abdx1 "),
    ("[ab-de]+", "[ab-de]+", "abcdef"),
    ("a{1,3}", "a{1,3}", "ab"),
    ("(ab){0,2}c", "(ab){0,2}c", "abc"),
    ("[ab]{2,2}", "[ab]{2,2}", "abc"),
    ("\\d+", "[0-9]+", "0a9"),
    ("\\w\\W", "[a-zA-Z0-9_][^a-zA-Z0-9_]", "a_1 -"),
    ("\\s\\S", "[ \t\n\r\x0b\x0c][^ \t\n\r\x0b\x0c]", " a\t-"),
    (".b", ".b", "ab\n"),
    ("\\(\\)\\*\\.", "\\(\\)\\*\\.", "()*.a"),
    ("[\\(-\\)]", "[(-)]", "()*"),
    ("a\\b", "a\\\\b", "ab\\"),
    ("[a-zA-Z_][a-zA-Z0-9_]*", "[a-zA-Z_][a-zA-Z0-9_]*", "a_1Z "),
    ("\\d+(\\.\\d+)?([eE][\\-\\+]?\\d+)?", "[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?", "1.e-+"),
    ('"([^\\"]|\\"|\\n)*"', '"([^\\\\"]|\\\\"|\\\\n)*"', '"\\na'),
]


def words(alphabet, longest=4):
    for n in range(longest + 1):
        yield from ("".join(w) for w in itertools.product(alphabet, repeat=n))


@pytest.mark.parametrize("pattern, python, alphabet", LANGUAGES)
def test_language_agrees_with_re(pattern, python, alphabet):
    dfa = regex_importer.parse(pattern)
    compiled = re.compile(python)
    wrong = [w for w in words(alphabet) if dfa.accepts(w) != bool(compiled.fullmatch(w))]
    assert wrong == []


@pytest.mark.parametrize("pattern, states", [("a", 2), ("ab|c", 3), ("(a|b)*c", 2), ("a*", 1), ("[ab]{2,2}", 3)])
def test_the_dfa_is_minimal_with_every_state_listed(pattern, states):
    dfa = regex_importer.parse(pattern)
    assert isinstance(dfa, DFA)
    live = [s for s in dfa.states.values() if any(dfa_accepts_from(dfa, s))]
    assert len(live) == states
    assert all(isinstance(s, State) for s in dfa.states.values())
    assert dfa.start_state in dfa.states.values()
    assert {s.name for s in dfa.states.values() if s.final}


def dfa_accepts_from(dfa, state):
    """Whether some word leads from `state` to an accepting state (a bounded search)."""
    seen, todo = {state.name}, [state]
    while todo:
        s = todo.pop()
        if s.final:
            yield True
            return
        for (src, _), dst in dfa.transition_table.entries.items():
            if src == s.name and dst not in seen:
                seen.add(dst)
                todo.append(dfa.states[dst])


def test_each_call_gives_a_new_dfa():
    a, b = regex_importer.parse("ab"), regex_importer.parse("ab")
    assert a is not b and a.accepts("ab") and b.accepts("ab")


@pytest.mark.parametrize("pattern, position, message", [
    ("", (1, 1), "empty regular expression"),
    ("(", (1, 2), "unexpected end of the regular expression"),
    ("a)", (1, 2), "unexpected ')'"),
    ("a|", (1, 3), "unexpected end"),
    ("[]", (1, 2), "unexpected ']'"),
    ("a**{1,2}", (1, 4), "unexpected '{'"),
    ("a{x,2}", (1, 3), "repetition bound 'x': not a number"),
    ("a{1,y}", (1, 5), "repetition bound 'y': not a number"),
    ("a{1, 2}", (1, 5), "repetition bound ' 2': not a number"),
    ("a{x\\,y,2}", (1, 3), "repetition bound 'x\\,y': not a number"),
    ("b\na{1,2}(c{1,zz}|d{x,y})", (2, 12), "repetition bound 'zz': not a number"),
    ("ab\u20ac", (1, 3), "character '\u20ac' (U+20AC) is not part of the regex language"),
    ("a\nb)", (2, 2), "unexpected ')'"),
    ("a{3,1}", (1, 1), "repetition {3,1}: the upper bound is less than the lower bound"),
    ("ab(c{2,1}){1,2}", (1, 4), "repetition {2,1}: the upper bound is less than the lower bound"),
    ("(a|b){1,300000}", (1, 2), "repetition {1,300000} needs more than"),
])
def test_malformed_patterns_raise_with_a_position(pattern, position, message):
    with pytest.raises(RegexParsingException) as info:
        regex_importer.parse(pattern)
    e = info.value
    assert e.position == position and (e.line, e.column) == position
    assert e.message.startswith(message)
    assert str(e) == f"{e.message} at line {position[0]}, column {position[1]}"
    assert isinstance(e, ValueError)


@pytest.mark.parametrize("pattern, error, message", [
    # The walk finds these bounds numeric; the repetition's automaton reads them as the host's
    # int() does and narrows them to 32 bits.
    ("a{1,99999999999999999999}", OverflowError, "value too large to convert to int"),
    ("a{2147483648,2147483648}", OverflowError, "value too large to convert to int"),
    # A text that is not a number never reaches the automaton: the walk names the first in the text.
    ("a{x,y}", RegexParsingException, "repetition bound 'x': not a number at line 1, column 3"),
])
def test_bounds_past_the_walk_are_read_by_the_automaton(pattern, error, message):
    with pytest.raises(error) as info:
        RegexEngine(pattern)
    assert type(info.value) is error and str(info.value) == message


def test_a_str_subclass_is_read_as_its_text():
    class Text(str):
        pass

    assert regex_importer.parse(Text("a|b")).accepts("b")


def test_a_character_outside_the_language_is_caused_by_the_symbol_functions_refusal():
    # The refusal is set aside while the message is made (formatting with it pending fails
    # on a debug interpreter) and comes back as the cause.
    with pytest.raises(RegexParsingException) as info:
        RegexEngine("ab\u20ac")
    assert info.value.args == ("character '\u20ac' (U+20AC) is not part of the regex language", 1, 3)
    assert type(info.value.__cause__) is NotImplementedError


def test_an_exception_whose_args_are_not_a_position_prints_as_the_hosts():
    e = RegexParsingException("m", 1, 2)
    assert str(e) == "m at line 1, column 2"
    e.args = ()
    assert str(e) == "" and e.position == (None, None)
    e.args = ("m",)
    assert str(e) == "m" and e.message == "m"


def test_a_non_text_is_refused():
    with pytest.raises(TypeError, match="Argument 'text' has incorrect type"):
        regex_importer.parse(None)
    with pytest.raises(TypeError, match="Argument 'pattern' has incorrect type"):
        RegexEngine(b"a")


def test_the_engine_holds_its_pattern_and_dfa():
    e = RegexEngine("a|b")
    assert e.pattern == "a|b" and isinstance(e.dfa, DFA) and e.dfa.accepts("b") and not e.dfa.accepts("ab")
    assert repr(e) == "RegexEngine('a|b')"
    back = pickle.loads(pickle.dumps(e))
    assert back.pattern == "a|b" and back.dfa.accepts("a")
    exc = pickle.loads(pickle.dumps(RegexParsingException("m", 1, 2)))
    assert exc.position == (1, 2) and exc.message == "m"


def test_the_engine_survives_errors_and_keeps_working():
    for bad in ["(", "a{x,1}", "\u20ac"]:
        with pytest.raises(RegexParsingException):
            regex_importer.parse(bad)
    assert regex_importer.parse("ab").accepts("ab")


def test_a_parse_nested_in_host_code_gets_its_own_front_end(monkeypatch):
    from orvalt.regex import quivane

    inner = []

    class Table(dict):
        def __getitem__(self, text):  # the symbol function looks the "(" up here, mid-scan
            if not inner:
                inner.append(regex_importer.parse("x|yz"))
            return super().__getitem__(text)

    monkeypatch.setattr(quivane, "symbols_by_text", Table(quivane.symbols_by_text))
    outer = regex_importer.parse("(ab*)")
    monkeypatch.undo()
    assert outer.accepts("abbb") and not outer.accepts("x")
    assert inner[0].accepts("yz") and not inner[0].accepts("ab")
    assert regex_importer.parse("q").accepts("q")


def test_parsing_leaves_nothing_behind():
    from memory import assert_no_growth

    def churn():
        for _ in range(10):
            for pattern in ["[a-z_]\\w*", "(ab|c){1,3}[^x]?", "\\d+\\.\\d*"]:
                RegexEngine(pattern)
            for bad in ["", "a)", "a{x,1}", "\u20ac", "[a-]"]:
                try:
                    regex_importer.parse(bad)
                except RegexParsingException:
                    pass

    assert_no_growth(churn)



def test_a_long_pattern_runs_no_collections_as_it_is_parsed():
    # Tokens and nodes hold no cycles: collections run as the parse polls for signals would
    # scan the growing heap again and again. Counted at n and 2n: one pass at most, afterwards.
    import gc

    started = []

    def note(phase, info):
        if phase == "start":
            started.append(info["generation"])

    counts = []
    gc.callbacks.append(note)
    try:
        for n in (20000, 40000):
            gc.collect()
            started.clear()
            with pytest.raises(RegexParsingException, match="repetition bound"):
                RegexEngine("|".join(["ab"] * n) + "|a{x,y}")
            counts.append(len(started))
    finally:
        gc.callbacks.remove(note)
    assert counts[0] <= 1 and counts[1] <= 1, counts

def described(value, depth):
    """A state's value as text, nested sets of States described member by member, `depth` deep."""
    if isinstance(value, (set, frozenset)):
        return sorted(described(member, depth) for member in value)
    if isinstance(value, State):
        return [value.name, value.final] + ([described(value.value, depth - 1)] if depth else [])
    return repr(value)


def shown(a, depth):
    return ([(k, described(s, depth)) for k, s in a.states.items()], list(a.transition_table.entries.items()),
            list(a.epsilon_transitions.items()), sorted(a.alphabet), a.start_state.name)


@pytest.mark.parametrize("pattern", [
    "a", "ab|c", "[a-c]", "[^ab]x", "(a|b)*abb", "[a-zA-Z_][a-zA-Z0-9_]*", "\\d+(\\.\\d+)?([eE][\\-\\+]?\\d+)?",
    '"([^\\"]|\\"|\\n|\\t)*"', "if|else|while|return|for", "(ab|c){2,3}d", ".\\W*",
])
def test_the_dfa_is_what_the_methods_make_of_the_tree_automaton(pattern):
    # The engine determinises and minimises without the DFA in between as an object: the result,
    # down to the States its states stand for, is what the methods give; those States are
    # valued None (the subsets they stand for can add up to the square of the pattern's size).
    from regex_trees import tree
    expected = tree(pattern).automaton.to_deterministic().minimize(None)
    dfa = RegexEngine(pattern).dfa
    assert shown(dfa, 1) == shown(expected, 1)
    assert all(between.value is None for s in dfa.states.values() for between in s.value)
