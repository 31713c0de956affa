"""Bounded repetition: the chain of copies, its naming and joins, the bounds' errors and the
size limit; deep trees build, copy, pickle and free without reaching the C stack."""
import copy
import pickle
import re

import pytest

from isolated import output
from regex_trees import accepts, language_dfa, tree
from orvalt.regex import quivane as q


def repeat(low, high, inner=None):
    inner = inner or q.CharAST("a", 1, 1, 1, 2)
    return q.RepeatPatternAST(inner, q.StringAST(low, 1, 3), q.StringAST(high, 1, 5), 1, 1, 1, 7)


def test_two_to_three_copies_of_a_character():
    inner = q.CharAST("a", 1, 1, 1, 2)
    a = inner.automaton
    p, qq = a.start_state.name, [n for n, s in a.states.items() if s.final][0]
    r = repeat("2", "3", inner).automaton
    assert type(r).__name__ == "NFA"
    assert r.start_state.name == f"0-{p}" and r.start_state.value == a.start_state.value
    finals = {n for n, s in r.states.items() if s.final}
    assert finals == {f"1-{qq}", f"2-{qq}"}
    assert {k: sorted(v) for k, v in r.epsilon_transitions.items() if v} == {f"0-{qq}": [f"1-{p}"],
                                                                         f"1-{qq}": [f"2-{p}"]}
    dfa = r.to_deterministic()
    assert [accepts(dfa, "a" * n) for n in range(5)] == [False, False, True, True, False]
    assert r.alphabet == {"a"} and r.alphabet is not a.alphabet


def test_zero_lower_bound_accepts_the_empty_word():
    r = repeat("0", "2").automaton
    assert r.start_state.final
    dfa = r.to_deterministic()
    assert [accepts(dfa, "a" * n) for n in range(4)] == [True, True, True, False]


def test_one_one_has_one_copy_and_no_joins():
    r = repeat("1", "1").automaton
    # the NFA's own start state stays behind, reached by nothing
    assert all(name.startswith("0-") for name in r.states if name != "start")
    assert not r.states["start"].final and r.start_state.name.startswith("0-")
    assert not any(r.epsilon_transitions.values())


@pytest.mark.parametrize("low, high, lengths", [
    ("0", "0", [0]),
    (" 2", "2 ", [2]),
    ("01", "003", [1, 2, 3]),
    ("\u0661", "\u0662", [1, 2]),  # the host's int() of the text
])
def test_bounds_read_as_the_host_reads_numbers(low, high, lengths):
    dfa = language_dfa(repeat(low, high))
    assert [n for n in range(6) if accepts(dfa, "a" * n)] == lengths


@pytest.mark.parametrize("low, high, error, message", [
    ("3", "2", ValueError, "repetition {3,2}: the upper bound is less than the lower bound"),
    ("1", "0", ValueError, "repetition {1,0}: the upper bound is less than the lower bound"),
    # A text that is not an integer: the host's int() says so, the upper bound read first.
    ("x", "2", ValueError, "invalid literal for int() with base 10: 'x'"),
    ("x", "y", ValueError, "invalid literal for int() with base 10: 'y'"),
    ("1", "2.5", ValueError, "invalid literal for int() with base 10: '2.5'"),
    ("\u00bd", "2", ValueError, "invalid literal for int() with base 10: '\u00bd'"),  # numeric, not an integer
    ("x", "-1", ValueError, "invalid literal for int() with base 10: 'x'"),  # both read before either is judged
    ("-1", "2", ValueError, "bound '-1' of a repetition is negative"),
    ("1", "-1", ValueError, "bound '-1' of a repetition is negative"),
    # Past the signed 32-bit range: the host's OverflowError of the narrowing, upper bound first.
    ("1", "2147483648", OverflowError, "value too large to convert to int"),
    ("1", "99999999999999999999", OverflowError, "value too large to convert to int"),
    ("99999999999", "99999999998", OverflowError, "value too large to convert to int"),
    ("x", "99999999999", OverflowError, "value too large to convert to int"),
    ("99999999999", "x", ValueError, "invalid literal for int() with base 10: 'x'"),
    ("-2147483649", "2", OverflowError, "value too small to convert to int"),
    ("-99999999999999999999", "2", OverflowError, "value too small to convert to int"),
    # Inside the range, a chain too long for the size limit.
    ("1", "2000000000", ValueError, "repetition {1,2000000000} needs more than"),
    ("1", "2147483647", ValueError, "repetition {1,2147483647} needs more than 1048576 states or 4194304 moves"),
])
def test_bound_errors(low, high, error, message):
    with pytest.raises(error) as info:
        repeat(low, high).automaton
    assert type(info.value) is error and str(info.value).startswith(message)


def test_size_limit_counts_the_inner_states():
    fits = repeat("1", "1000", q.ConcatenationAST([q.CharAST(c, 1, 1, 1, 2) for c in "abcd"], None, 1, 1, 1, 2))
    assert len(fits.automaton.states) > 1000
    too_big = repeat("1", "300000", q.ConcatenationAST([q.CharAST(c, 1, 1, 1, 2) for c in "abcd"], None, 1, 1,
                                                        1, 2))
    with pytest.raises(ValueError, match="needs more than 1048576 states or 4194304 moves, the most a repetition builds"):
        too_big.automaton


def test_size_limit_counts_the_inner_moves():
    wide = q.CharRangeAST(q.CharAST("\x00", 1, 1, 1, 2), q.CharAST("\uffff", 1, 3, 1, 4))
    with pytest.raises(ValueError, match="4194304 moves, the most a repetition builds"):
        repeat("1", "100", wide).automaton
    assert len(repeat("1", "2", q.ConstantRegexAST(".", 1, 1, 1, 2)).automaton.transition_table.entries) == 766


def test_missing_parts_raise_instead_of_crashing():
    r = q.RepeatPatternAST.__new__(q.RepeatPatternAST)
    with pytest.raises(TypeError, match="Cannot convert NoneType to orvalt.regex.quivane.RegexAST"):
        r.automaton
    s = q.StringAST.__new__(q.StringAST)
    r = q.RepeatPatternAST(q.CharAST("a", 1, 1, 1, 2), s, q.StringAST("2", 1, 5), 1, 1, 1, 7)
    with pytest.raises(TypeError, match="Expected str, got NoneType"):
        r.automaton
    o = q.OrAST.__new__(q.OrAST)
    with pytest.raises(TypeError, match="Cannot convert NoneType"):
        o.automaton
    cs = q.CharSetAST(None, 1, 1, 1, 2)
    with pytest.raises(TypeError, match="Cannot convert NoneType to orvalt.regex.quivane.CharSetAST"):
        cs.automaton
    c = q.CharAST.__new__(q.CharAST)
    with pytest.raises(TypeError, match="Expected str, got NoneType"):
        c.automaton


def test_explicit_set_with_a_foreign_member():
    e = q.CharSetExplicitAST(1, 1, 1, 2)
    e.char_set.add(5)
    with pytest.raises(TypeError, match="Expected str, got int"):
        e.automaton
    e.char_set.discard(5)
    e.char_set.add(None)
    with pytest.raises(TypeError, match="Expected str, got NoneType"):
        e.automaton


def test_bounds_rebound_after_construction_are_read_again():
    lo, hi = q.StringAST("1", 1, 3), q.StringAST("1", 1, 5)
    r = q.RepeatPatternAST(q.CharAST("a", 1, 1, 1, 2), lo, hi, 1, 1, 1, 7)
    hi.__setstate__((6, 1, False, 5, 1, "3", hi.symbol))
    dfa = language_dfa(r)
    assert accepts(dfa, "aaa") and not accepts(dfa, "aaaa")


# ---------------------------------------------------------------- deep and long trees

def long_concatenation(n):
    return q.ConcatenationAST([q.CharAST("ab"[i % 2], 1, i + 1, 1, i + 2) for i in range(n)], None, 1, 1, 1, n + 1)


def nested_stars(depth):
    node = q.CharAST("a", 1, 1, 1, 2)
    for _ in range(depth):
        node = q.OptionalAST(node, 1, 1, 1, 2)
    return node


def test_long_concatenation_builds():
    node = long_concatenation(3000)
    dfa = language_dfa(node)
    word = "ab" * 1500
    assert accepts(dfa, word) and not accepts(dfa, word[:-1])


@pytest.mark.parametrize("n", [31, 32, 33, 100])
def test_concatenation_around_the_fold_length(n):
    dfa = language_dfa(long_concatenation(n))
    word = ("ab" * n)[:n]
    assert accepts(dfa, word) and not accepts(dfa, word + "a") and not accepts(dfa, word[:-1])


def test_deep_tree_builds_copies_and_frees():
    # runs apart: a fault here must not take the test session down
    code = """
import copy, pickle, sys
from orvalt.regex import quivane as q
node = q.CharAST("a", 1, 1, 1, 2)
for _ in range(20000):
    node = q.KleeneStarAST(node, 1, 1, 1, 2)
seq = q.ConcatenationAST([q.CharAST("ab"[i % 2], 1, 1, 1, 2) for i in range(100000)], None, 1, 1, 1, 2)
dfa = seq.automaton.to_deterministic()
assert dfa.accepts("ab" * 50000) and not dfa.accepts("ab" * 49999)
deep = node
for _ in range(10):
    deep = deep.regex
for how in (lambda n: pickle.loads(pickle.dumps(n)), copy.deepcopy):
    try:
        how(node)
    except RecursionError:
        pass
shallow = q.CharAST("a", 1, 1, 1, 2)
for _ in range(300):
    shallow = q.OrAST(shallow, q.CharAST("b", 1, 3, 1, 4))
assert shallow.automaton.to_deterministic().accepts("b")
del node, deep, seq
print("ok")
"""
    assert output(code, timeout=300).strip() == "ok"


def test_deep_tree_automaton_does_not_reach_the_c_stack():
    code = """
from orvalt.regex import quivane as q
node = q.CharAST("a", 1, 1, 1, 2)
for _ in range(3000):
    node = q.OptionalAST(node, 1, 1, 1, 2)
a = node.automaton
print(len(a.states) > 3000)
"""
    assert output(code, timeout=600).strip() == "True"


def test_host_subclass_children_do_not_change_the_automaton():
    class Odd(q.OrAST):
        def children(self):
            return []

    node = Odd(q.CharAST("a", 1, 1, 1, 2), q.CharAST("b", 1, 3, 1, 4))
    dfa = language_dfa(node)
    assert accepts(dfa, "a") and accepts(dfa, "b")


def test_building_and_failing_leave_nothing_behind():
    from memory import assert_no_growth

    def churn():
        for pattern in ("(ab|c){2,3}d", "[^a-cx]", "\\w+\\.\\d*", "a{0,0}"):
            tree(pattern).automaton.to_deterministic()
        for low, high in (("3", "2"), ("x", "1"), ("1", "99999999999")):
            with pytest.raises((ValueError, OverflowError)):
                repeat(low, high).automaton
        with pytest.raises(TypeError):
            q.ConcatenationAST(["a"], None, 1, 1, 1, 2).automaton
        pickle.loads(pickle.dumps(tree("(ab|c){2,3}[^x]")))

    assert_no_growth(churn)


@pytest.mark.parametrize("n", [2, 31, 32, 33, 200])
def test_alternation_chains_around_the_fold_length(n):
    words = [f"w{i}x" for i in range(n)]
    node = tree("|".join(words))
    assert type(node).__name__ == "OrAST"
    dfa = language_dfa(node)
    assert all(accepts(dfa, w) for w in words)
    assert not accepts(dfa, f"w{n}x") and not accepts(dfa, "w") and not accepts(dfa, words[0] + words[1])
    assert node.automaton.start_state.name is not None


def test_long_alternation_reports_its_first_bad_alternative():
    node = q.CharAST("a", 1, 1, 1, 2)
    for i in range(40):
        bad = q.ConcatenationAST([f"bad{i}"], None, 1, 1, 1, 2)
        node = q.OrAST(node, bad if i in (5, 20) else q.CharAST("b", 1, 3, 1, 4))
    with pytest.raises(TypeError, match="Cannot convert str to orvalt.regex.quivane.RegexAST"):
        node.automaton


def test_deeply_grouped_alternations_build_in_halves():
    # a|(b|(c|...)): right-nested through groups, 5000 deep
    words = [f"w{i}" for i in range(5000)]
    node = q.CharAST("z", 1, 1, 1, 2)
    for w in reversed(words):
        node = q.OrAST(q.ConcatenationAST([q.CharAST(c, 1, 1, 1, 2) for c in w], None, 1, 1, 1, 2), node)
    dfa = language_dfa(node)
    assert accepts(dfa, "w0") and accepts(dfa, "w4999") and accepts(dfa, "z") and not accepts(dfa, "w5000")
