"""The size limits of regex automata are decided from the tree before anything is built: a tree
past them is refused at once, on every road (a node's automaton, the engine, a lexer's token
pattern), and a tree at them still builds within the children's 4 GB. A DFA too large to write
out is refused with its own limit's message, within the same room; the engine measures its
minimal DFA by those limits, the DFA in between only by the room it takes."""
import json

import pytest

from isolated import output

TREE_LIMIT = "the automaton of this regex tree would have more than 2097152 states or 8388608 moves"
REPEAT_LIMIT = "needs more than 1048576 states or 4194304 moves, the most a repetition builds"

# Each case runs in one child, which reports the growth of its peak memory: a refusal found by
# counting builds nothing, one found after building the pieces took hundreds of MB.
REFUSALS = r"""
import json, resource, sys
sys.path.insert(0, "{regex_tests}")
from regex_trees import tree
from orvalt.regex.engine import RegexEngine
from orvalt.lexer.lexer import Lexer
from orvalt.common.enums import TokenType
from orvalt.common.types import Symbol

class T(TokenType):
    X = "X"
    INVALID_TOKEN = "INVALID_TOKEN"

def symbol_of(type_: T, text: str) -> Symbol:
    return Symbol(text, True)

def engine(p):
    return len(RegexEngine(p).dfa.states)

def node(p):
    tree(p).automaton

def token(p):
    Lexer(symbol_of, " ").add_token_regex(1, T.X, p)

def ignored(p):
    Lexer(symbol_of, p)

def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

engine("a{{1,2}}"); node("a{{1,2}}"); token("a{{1,2}}"); ignored("a{{1,2}}")  # load everything first
results = []
for road, pattern in {cases}:
    before = peak()
    try:
        states = globals()[road](pattern)
        outcome = "built" if states is None else f"built: {{states}} states"
    except Exception as e:
        outcome = type(e).__name__ + ": " + str(e)
    results.append([outcome, (peak() - before) // 1024])
print(json.dumps(results))
"""

CASES = [
    # the patterns: the fourth copy of a repetition passes the tree's limit
    ("engine", "(a{1,500000})" * 9, "ValueError: " + TREE_LIMIT),
    ("engine", "(a{1,300000}b)" * 14, "ValueError: " + TREE_LIMIT),
    ("node", "(a{1,500000})" * 9, "ValueError: " + TREE_LIMIT),
    ("node", "(a{1,300000}b)" * 14, "ValueError: " + TREE_LIMIT),
    ("token", "(a{1,500000})" * 9, "ValueError: " + TREE_LIMIT),
    ("ignored", "(a{1,500000})" * 9, "ValueError: invalid regex provided"),
    # a repetition of a repetition: the inner one alone is a million states
    ("engine", "(a{1,500000}){1,3}", "RegexParsingException: repetition {1,3} " + REPEAT_LIMIT),
    ("node", "(a{1,500000}){1,3}", "ValueError: repetition {1,3} " + REPEAT_LIMIT),
    ("node", "x(a{1,500000}){2,3}", "ValueError: repetition {2,3} " + REPEAT_LIMIT),
    # after other parts; past the limit of moves with classes of hundreds of characters
    ("node", "(a|b)*c?" + "(a{1,500000})" * 9, "ValueError: " + TREE_LIMIT),
    ("node", "[^a-z]{1,10000}" + "(a{1,500000})" * 5, "ValueError: " + TREE_LIMIT),
    ("engine", "[^a-z]{1,10000}" * 5, "ValueError: " + TREE_LIMIT),
]


def run(cases, timeout=120):
    regex_tests = __file__.rsplit("/", 1)[0]
    code = REFUSALS.format(regex_tests=regex_tests, cases=[(road, pattern) for road, pattern, *_ in cases])
    return json.loads(output(code, timeout=timeout).strip().splitlines()[-1])


def test_trees_past_the_limits_are_refused_before_anything_is_built():
    results = run(CASES)
    for (road, pattern, expected), (outcome, grown_mb) in zip(CASES, results):
        assert outcome.startswith(expected), (road, pattern, outcome)
        assert grown_mb < 32, (road, pattern, grown_mb)


@pytest.mark.parametrize("road, pattern, expected", [
    # a complement counts the distinct characters its class leaves, however many ranges spell them
    ("engine", "[^a-za-za-za-za-za-za-z]{1,11000}" * 3, "ValueError: " + TREE_LIMIT),
    ("node", "[^0-9a-z0-9a-z0-9a-z0-9a-z0-9a-z]{1,11000}" * 3, "ValueError: " + TREE_LIMIT),
    ("token", "[^a-za-za-za-za-za-za-z]{1,11000}" * 3, "ValueError: " + TREE_LIMIT),
])
def test_a_complement_of_overlapping_ranges_is_refused_before_anything_is_built(road, pattern, expected):
    [(outcome, grown_mb)] = run([(road, pattern)])
    assert outcome.startswith(expected), outcome
    assert grown_mb < 32


def test_a_complement_is_not_counted_past_its_distinct_characters():
    # 22,000 copies of a class of 358 characters: 7,876,000 moves, within the limit; counted as
    # the whole universe of 384 characters they would pass it.
    [(outcome, _)] = run([("node", "[^a-za-z]{1,11000}" * 2)], timeout=600)
    assert outcome == "built"


def test_trees_at_the_limits_build_and_one_state_more_is_refused():
    # 2 x 524288 copies of two states: exactly the most a tree builds; then one state more.
    at_tree_limit = "(a{1,524288})" * 2
    # 524288 copies of "a"'s two states: exactly the most a repetition builds.
    cases = [
        ("node", at_tree_limit, "built"),
        ("node", at_tree_limit + "b", "ValueError: " + TREE_LIMIT),
        ("engine", "a{1,524288}", "built"),
        ("engine", "a{1,524289}", "RegexParsingException: repetition {1,524289} " + REPEAT_LIMIT),
        ("node", "b(a{0,524288})", "built"),
        ("node", "b(a{0,524289})", "ValueError: repetition {0,524289} " + REPEAT_LIMIT),
        # 2 x 10900 copies of a class of 382 characters: 8,327,600 moves, near the most
        ("node", "[^ab]{1,10900}" * 2, "built"),
        ("node", "[^ab]{1,10900}" * 2 + "[^ab]{1,160}", "ValueError: " + TREE_LIMIT),
    ]
    results = run(cases, timeout=600)
    for (road, pattern, expected), (outcome, grown_mb) in zip(cases, results):
        assert outcome.startswith(expected), (road, pattern, outcome)
        if expected != "built":
            assert grown_mb < 32, (road, pattern, grown_mb)
    # The engine lets the tree's automaton go once read: its objects are gone before the
    # subsets are made, the DFA's own written out (half a million states, about 560 MB).
    assert results[2][1] < 750


DFA_LIMIT = "MemoryError: the deterministic automaton would be too large (over 1048576 states or 8388608 moves"


@pytest.mark.parametrize("pattern", [
    # subsets that grow with the square of the automaton: refused by the room their tries take
    "(a{1,524288})" * 2,
    "(a{1,125000})" * 4,
    # 2^17 states of 384 moves each: refused by the moves before they are written out
    ".*a.{16,16}",
])
def test_a_dfa_too_large_is_refused_with_its_limit_within_the_room(pattern):
    [(outcome, grown_mb)] = run([("engine", pattern)], timeout=600)
    assert outcome.startswith(DFA_LIMIT)
    assert grown_mb < 2048


@pytest.mark.parametrize("pattern, expected", [
    # classes of 8,178 and 93 characters: the DFA in between moves on each character, its
    # minimal form has 270 states
    ('(c*\\W[\\1-c]+[#-\u2014][^b]|(1|#)[#-\\}]){2,3}((c{2,2}"{0,2}))', "built: 270 states"),
    # 2^20 subsets in between, past the limit of states of a DFA written out; one state once minimal
    ("(a|b)*a(a|b){19,19}|(a|b)*", "built: 1 states"),
    # 2^22 subsets: more than the room a DFA in between may take
    ("(a|b)*a(a|b){21,21}|(a|b)*", DFA_LIMIT),
    # the minimal DFA itself has 2^15 states of 383 moves: past the limit of moves
    (".*a.{14,14}", DFA_LIMIT),
])
def test_the_dfa_limits_apply_to_the_minimal_dfa(pattern, expected):
    [(outcome, grown_mb)] = run([("engine", pattern)], timeout=600)
    assert outcome.startswith(expected), outcome
    assert grown_mb < 2048


def test_shared_and_foreign_parts_are_counted_where_they_stand():
    # A node shared by nine places is built at each of them; a part of another module's class is
    # known only once built, so it counts for nothing until then: the rest alone passes the
    # limit, and the tree is refused at once all the same.
    code = r"""
import resource
from orvalt.regex import quivane as q
import quivane_importer

def repeat(node, low, high):
    return q.RepeatPatternAST(node, q.StringAST(low, 1, 3), q.StringAST(high, 1, 5), 1, 1, 1, 7)

big = repeat(q.CharAST("a", 1, 1, 1, 2), "1", "500000")
foreign = quivane_importer.DelegateChar("xy", 1, 1, 1, 2)
trees = [q.ConcatenationAST([big] * 9, None, 1, 1, 1, 2),
         q.ConcatenationAST([foreign] + [big] * 3, None, 1, 1, 1, 2),
         q.OrAST(q.ConcatenationAST([big] * 3, None, 1, 1, 1, 2), foreign)]
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
for t in trees:
    try:
        t.automaton
        print("built")
    except ValueError as e:
        print(str(e)[:53])
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024 < 32)
small = q.ConcatenationAST([foreign, repeat(foreign, "1", "3")], None, 1, 1, 1, 2)
print(sorted(w for w in ("xy", "xyxy", "xyxyxy", "xyxyxyxy") if small.automaton.to_deterministic().accepts(w)))
"""
    lines = output(code, timeout=120).splitlines()
    refused = "the automaton of this regex tree would have more than"
    assert lines == [refused, refused, refused, "True", "['xyxy', 'xyxyxy', 'xyxyxyxy']"]
