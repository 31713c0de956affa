"""Trees whose automata used to be wrong or fatal: repetitions that may match nothing, parts that
match nothing, and trees that contain themselves."""
import itertools
import re
import textwrap

import pytest

from isolated import run
from regex_trees import accepts, language_dfa, tree
from orvalt.regex.engine import RegexEngine

WORDS = ["".join(w) for n in range(6) for w in itertools.product("ab1:x", repeat=n)]


# (our pattern, the same language in Python's syntax)
REPETITIONS = [
    ("(a+b){0,1}", "(?:a+b){0,1}"),
    ("(a+b){0,2}", "(?:a+b){0,2}"),
    ("(\\d+:){0,1}x", "(?:[0-9]+:){0,1}x"),
    ("((a|b)*1){0,1}", "(?:(?:a|b)*1){0,1}"),
    ("((a|b)*1){0,3}", "(?:(?:a|b)*1){0,3}"),
    ("(a*){0,2}b", "(?:a*){0,2}b"),
    ("(a+){0,2}", "(?:a+){0,2}"),
    ("(ab|b*a){0,2}", "(?:ab|b*a){0,2}"),
    ("((a{0,1}b)+){0,2}x", "(?:(?:a{0,1}b)+){0,2}x"),
    ("(a+b){1,2}", "(?:a+b){1,2}"),
    ("(a+b)?", "(?:a+b)?"),
]


@pytest.mark.parametrize("pattern, python", REPETITIONS, ids=[p for p, _ in REPETITIONS])
def test_a_repetition_from_zero_matches_what_re_matches(pattern, python):
    compiled = re.compile(python)
    dfa = language_dfa(tree(pattern))
    engine = RegexEngine(pattern).dfa
    wrong = [w for w in WORDS if accepts(dfa, w) != bool(compiled.fullmatch(w))]
    wrong_engine = [w for w in WORDS if engine.accepts(w) != bool(compiled.fullmatch(w))]
    assert (wrong, wrong_engine) == ([], [])


def test_a_repetition_from_zero_keeps_its_copies_apart_from_the_empty_word():
    # the first copy is entered through the NFA's own start state, accepting, when the repeated
    # automaton moves back into its start; otherwise that start copy itself accepts
    r = tree("(a+b){0,2}").automaton
    assert r.start_state.name == "start" and r.start_state.final
    (first,) = r.epsilon_transitions["start"]
    assert first.startswith("0-") and not r.states[first].final
    plain = tree("(ab){0,2}").automaton
    assert plain.start_state.name.startswith("0-") and plain.start_state.final


@pytest.mark.parametrize("pattern, states", [
    ("a[b-a]", 1), ("c|a[b-a]", 2), ("a[^\t-\u205e]", 1), ("[b-a]", 1), ("(a[b-a])*b", 2), ("x(a[b-a]|y)z", 4),
])
def test_the_dfa_keeps_no_state_that_accepts_nothing(pattern, states):
    dfa = RegexEngine(pattern).dfa
    assert len(dfa.states) == states
    assert all(dfa.accepts(w) == bool(re.fullmatch(pattern.replace("[b-a]", "(?!)").replace(
        "[^\t-\u205e]", "(?!)"), w)) for w in ["", "a", "b", "c", "ab", "ba", "xz", "xyz", "xaz"])


def test_a_state_that_accepts_nothing_is_dropped_but_the_start_stays():
    dfa = RegexEngine("[b-a]").dfa
    assert list(dfa.states.values()) == [dfa.start_state] and not dfa.start_state.final
    assert dict(dfa.transition_table.entries) == {}


CYCLES = {
    "concatenation list": """
        seq = [q.CharAST("a", 1, 1, 1, 2)]
        node = q.ConcatenationAST(seq, Symbol("C"), 1, 1, 1, 2)
        seq.append(node)
    """,
    "kleene star": "node = own_operand(q.KleeneStarAST)",
    "positive closure": "node = own_operand(q.PositiveClosureAST)",
    "optional": "node = own_operand(q.OptionalAST)",
    "alternation": """
        node = q.OrAST(char(), char())
        state = list(node.__reduce__()[2])
        state[3] = node  # _left
        node.__setstate__(tuple(state))
    """,
    "many alternatives": """
        node = char()
        for _ in range(40):
            node = q.OrAST(node, char())
        inner = node.left.left
        state = list(inner.__reduce__()[2])
        state[4] = node  # _right
        inner.__setstate__(tuple(state))
    """,
    "repetition": """
        node = q.RepeatPatternAST(char(), q.StringAST("1", 1, 1), q.StringAST("2", 1, 1), 1, 1, 1, 2)
        state = list(node.__reduce__()[2])
        state[5] = node  # _regex
        node.__setstate__(tuple(state))
    """,
    "two-node loop": """
        inner = q.OptionalAST(char(), 1, 1, 1, 2)
        node = q.KleeneStarAST(inner, 1, 1, 1, 2)
        state = list(inner.__reduce__()[2])
        state[3] = node
        inner.__setstate__(tuple(state))
    """,
}

PRELUDE = """
from orvalt.common.types import Symbol
from orvalt.regex import quivane as q
from orvalt.regex.engine import RegexEngine

def char():
    return q.CharAST("a", 1, 1, 1, 2)

def own_operand(cls):
    node = cls(char(), 1, 1, 1, 2)
    state = list(node.__reduce__()[2])
    state[3] = node  # _regex
    node.__setstate__(tuple(state))
    return node
"""


@pytest.mark.parametrize("name", CYCLES)
def test_a_tree_that_contains_itself_is_refused(name):
    code = PRELUDE + textwrap.dedent(CYCLES[name]) + textwrap.dedent("""
        for make in (lambda: node.automaton, lambda: q.KleeneStarAST(node, 1, 1, 1, 2).automaton):
            try:
                make()
            except ValueError as e:
                print(e)
        # the tree still builds once the loop is cut
        print(q.OrAST(char(), char()).automaton.accepts("a"))
    """)
    status, out, err = run(code, timeout=60)
    assert status == 0, err
    lines = out.splitlines()
    assert len(lines) == 3 and lines[2] == "True"
    assert all(line.startswith("a regex tree must not contain itself: the orvalt.regex.quivane.") and
               line.endswith("AST node lies among its own operands") for line in lines[:2])
