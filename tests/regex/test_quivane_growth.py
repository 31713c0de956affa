"""Automata that grow with the pattern no faster than the pattern: sizes counted at n and 2n."""
import pytest

from regex_trees import accepts, language_dfa, tree
from orvalt.automaton.automaton import _automaton_closure, get_word_automaton
from orvalt.regex import quivane as q


def size(a):
    """States, moves and empty moves of an automaton."""
    moves = sum(len(t) if isinstance(t, list) else 1 for t in a.transition_table.entries.values())
    return len(a.states) + moves + sum(len(t) for t in a.epsilon_transitions.values())


def nested(cls, n):
    node = q.CharAST("a", 1, 1, 1, 2)
    for _ in range(n):
        node = cls(node, 1, 1, 1, 2)
    return node


def char_set(n):
    """[a-za-z...]: n ranges, each joined to the set before it as the reductors join them."""
    node = q.CharRangeAST(q.CharAST("a", 1, 2, 1, 3), q.CharAST("z", 1, 4, 1, 5))
    for _ in range(n - 1):
        part = q.CharRangeAST(q.CharAST("a", 1, 2, 1, 3), q.CharAST("z", 1, 4, 1, 5))
        joined = q.CharSetAST(q.CHAR_SET_SEQUENCE, 1, 1, 1, 2)
        state = list(joined.__reduce__()[2])
        state[3], state[4] = part, node  # _next, _preceding
        joined.__setstate__(tuple(state))
        node = joined
    return node


TREES = {
    "a***": lambda n: tree("a" + "*" * n),
    "a+++": lambda n: tree("a" + "+" * n),
    "((a)*)*": lambda n: tree("(" * n + "a" + ")*" * n),
    "(a(a)?)?": lambda n: tree("(a" * n + ")?" * n),
    "(a?)(a?)": lambda n: tree("(a?)" * n),
    "nested KleeneStarAST": lambda n: nested(q.KleeneStarAST, 4 * n),
    "nested OptionalAST": lambda n: nested(q.OptionalAST, 4 * n),
    "nested PositiveClosureAST": lambda n: nested(q.PositiveClosureAST, 4 * n),
    "[a-za-z...]": lambda n: char_set(n),
    "(a+b){0,2}(a+b){0,2}": lambda n: tree("(a+b){0,2}" * n),
    "a|b|c|...": lambda n: tree("|".join("abc"[k % 3] * (1 + k % 4) for k in range(n))),
}


@pytest.mark.parametrize("name", TREES)
def test_a_tree_automaton_grows_linearly(name):
    small, large = size(TREES[name](60).automaton), size(TREES[name](120).automaton)
    assert large <= 2.1 * small


def test_closures_of_closures_add_a_few_moves_each():
    a = get_word_automaton("a")
    sizes = []
    for k in range(1, 201):
        a = _automaton_closure(a, k % 3)
        if k in (100, 200):
            sizes.append(size(a))
    assert sizes[1] <= 2.1 * sizes[0]
    assert language_dfa(nested(q.KleeneStarAST, 3)).accepts("aaa")


@pytest.mark.parametrize("n", [1, 2, 5])
def test_nested_closures_keep_their_languages(n):
    for cls, lengths in [(q.KleeneStarAST, [0, 1, 2, 3]), (q.PositiveClosureAST, [1, 2, 3]), (q.OptionalAST, [0, 1])]:
        dfa = language_dfa(nested(cls, n))
        assert [k for k in range(4) if accepts(dfa, "a" * k)] == lengths


@pytest.mark.parametrize("n", [50, 300])
def test_a_run_of_optional_parts_determinises_to_its_minimal_dfa(n):
    # Each subset of the DFA in between holds most of the pattern: the sizes of the subsets add
    # up to the square of the pattern's, which shared subsets do not pay.
    from orvalt.regex.engine import RegexEngine
    dfa = RegexEngine("(a?)" * n).dfa
    assert len(dfa.states) == n + 1
    assert [k for k in range(n + 3) if dfa.accepts("a" * k)] == list(range(n + 1))


@pytest.mark.parametrize("pattern", ["(a?b?)" * 40, "(ab?|b)?" * 40 + "c", "([ab]?a?)" * 30 + "(b|c)*"])
def test_shared_subsets_keep_the_language(pattern):
    # The engine's subsets are shared here; the methods list every subset in full.
    import itertools
    import random
    from orvalt.regex.engine import RegexEngine
    dfa = RegexEngine(pattern).dfa
    listed = tree(pattern).automaton.to_deterministic().minimize(None)
    assert len(dfa.states) <= len(listed.states)  # the engine's drops states that accept nothing
    rng = random.Random(7)
    words = ["".join(w) for n in range(6) for w in itertools.product("abc", repeat=n)]
    words += ["".join(rng.choice("ab" if k % 2 else "abc") for _ in range(rng.randint(20, 90))) for k in range(400)]
    assert [w for w in words if dfa.accepts(w) != accepts(listed, w)] == []
