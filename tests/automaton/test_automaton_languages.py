"""Languages built with the automaton functions, determinised and minimised, against re."""
import itertools
import re

import pytest

from orvalt.automaton.automaton import (DFA, NFA, State, _automaton_closure, _automaton_concatenation,
                                        _automaton_union, get_word_automaton, get_words_automaton_with_value)

W = get_word_automaton


def U(*parts):
    return _automaton_union(set(parts))


def C(*parts):
    a = parts[0]
    for b in parts[1:]:
        a = _automaton_concatenation(a, b)
    return a


def star(a):
    return _automaton_closure(a, 0)


def plus(a):
    return _automaton_closure(a, 1)


def opt(a):
    return _automaton_closure(a, 2)


def ab():
    return U(W("a"), W("b"))


def blowup(n):
    a = C(star(ab()), W("a"))
    for _ in range(n):
        a = C(a, ab())
    return a


# (id, builder, equivalent Python pattern, states of the minimal DFA)
LANGUAGES = [
    ("word", lambda: W("abc"), "abc", 4),
    ("empty word", lambda: W(""), "", 1),
    ("alternation", ab, "a|b", 2),
    ("star", lambda: star(ab()), "(a|b)*", 1),
    ("plus", lambda: plus(W("ab")), "(ab)+", 3),
    ("optional", lambda: C(opt(W("a")), W("b")), "a?b", 3),
    ("two stars", lambda: C(star(W("a")), star(W("b"))), "a*b*", 2),
    ("keywords", lambda: get_words_automaton_with_value(["if", "in", "int"], 1), "if|in|int", 4),
    ("blow-up 1", lambda: blowup(1), "(a|b)*a(a|b)", 4),
    ("blow-up 3", lambda: blowup(3), "(a|b)*a(a|b){3}", 16),
    ("nested", lambda: star(C(W("a"), opt(W("b")), plus(W("c")))), "(ab?c+)*", 4),
    ("union of stars", lambda: U(star(W("ab")), star(W("abab")), W("c")), "(ab)*|(abab)*|c", 4),
]

SAMPLES = ["".join(p) for n in range(8) for p in itertools.product("abc", repeat=n)]


def fed(dfa, word):
    dfa.restart()
    for ch in word:
        dfa.feed(ch)
    return not dfa.stuck and dfa.current_state.final


def words_over(chars, limit=3000):
    """Every word over `chars`, shortest first, while there are at most `limit` of them."""
    out, n = [], 0
    while chars:
        batch = ["".join(p) for p in itertools.product(sorted(chars), repeat=n)]
        if len(out) + len(batch) > limit:
            return out
        out += batch
        n += 1
    return [""]


def residuals(dfa):
    """What each state accepts, up to a few characters: equal for equivalent states."""
    out = {}
    for name in dfa.states:
        accepted = []
        for w in words_over(dfa.alphabet, 1500):
            state = dfa.states[name]
            for ch in w:
                nxt = dfa.transition_table.entries.get((state.name, ch))
                state = dfa.states[nxt] if nxt is not None else None
                if state is None:
                    break
            if state is not None and state.final:
                accepted.append(w)
        out[name] = tuple(accepted)
    return out


@pytest.mark.parametrize("build, pattern, minimal", [case[1:] for case in LANGUAGES], ids=[c[0] for c in LANGUAGES])
def test_language(build, pattern, minimal):
    automaton = build()
    dfa = automaton if isinstance(automaton, DFA) else automaton.to_deterministic()
    small = dfa.minimize(None)
    assert isinstance(dfa, DFA) and isinstance(small, DFA)
    for w in words_over(dfa.alphabet | {"z"}, 2000):
        expected = re.fullmatch(pattern, w) is not None
        assert automaton.accepts(w) == expected, w
        assert dfa.accepts(w) == expected, w
        assert fed(small, w) == expected, w
    assert len(small.states) == minimal
    # Minimal: no two states accept the same words.
    sig = residuals(small)
    assert len(set(sig.values())) == len(sig)
    # And minimising again changes nothing.
    assert len(small.minimize(None).states) == minimal


def test_subset_construction_values_and_acceptance():
    nfa = U(W("ab"), W("ac"))
    dfa = nfa.to_deterministic()
    nfa_states = set(nfa.states.values())
    for state in dfa.states.values():
        assert isinstance(state.value, set) and state.value <= nfa_states
        assert state.final == any(s.final for s in state.value)
    assert dfa.start_state is dfa.current_state
    assert dfa.epsilon_transitions == {}
    assert dfa.alphabet == {"a", "b", "c"}


def test_state_names_are_numbers_in_breadth_first_order():
    dfa = plus(W("ab")).to_deterministic().minimize(None)
    assert list(dfa.states) == ["0", "1", "2"]
    assert dfa.start_state.name == "0"
    assert dfa.transition_table.entries == {("0", "a"): "1", ("1", "b"): "2", ("2", "a"): "1"}


class Char(str):
    """A str subclass: equal to the plain character, so one symbol with it."""


@pytest.mark.parametrize("symbols, alphabet_order", [
    (["a", Char("a"), "b"], ["a", "b"]),            # a plain character first, then its equal
    ([Char("a"), "a", "b"], ["a", "b"]),            # the equal first
    (["b", 1, "ab", "a", 1.0], ["a", "ab", "b", 1]),  # str by code points, then the others as they came
    (["\u0101", "z", "\U0001f600", "a"], ["a", "z", "\u0101", "\U0001f600"]),
])
def test_symbols_that_compare_equal_are_one_symbol(symbols, alphabet_order):
    nfa = NFA("s", None, set())
    for i, symbol in enumerate(symbols):
        nfa.add_transition(nfa.start_state, State(f"t{i}", None, True), symbol)
    dfa = nfa.to_deterministic()
    moves = [symbol for (_, symbol) in dfa.transition_table.entries]
    assert moves == alphabet_order
    assert [dfa.transition_table.entries[("0", s)] for s in alphabet_order] == [str(k + 1) for k in range(len(alphabet_order))]


def valued(*pairs):
    """A DFA with one accepting state per (word, value)."""
    nfa = NFA("s", None, set())
    for word, value in pairs:
        state = nfa.start_state
        for i, ch in enumerate(word):
            nxt = State(f"{word}{i}", value if i == len(word) - 1 else None, i == len(word) - 1)
            nfa.add_transition(state, nxt, ch)
            state = nxt
    return nfa.to_deterministic()


@pytest.mark.parametrize("by_value, count", [(False, 2), (True, 3)])
def test_minimize_never_merges_across_the_partition(by_value, count):
    dfa = valued(("a", "X"), ("b", "Y"))
    finals = [s for s in dfa.states.values() if s.final]
    assert len(finals) == 2
    if by_value:
        groups = {}
        for s in finals:
            (member,) = s.value
            groups.setdefault(member.value, set()).add(s)
        partition = list(groups.values())
    else:
        partition = [set(finals)]
    partition.append({s for s in dfa.states.values() if not s.final})
    small = dfa.minimize(partition)
    assert len(small.states) == count
    for state in small.states.values():
        blocks = [i for i, block in enumerate(partition) if state.value & block]
        assert len(blocks) == 1  # every new state lies inside one block
        assert state.value <= partition[blocks[0]]


def test_minimize_splits_a_block_by_acceptance():
    dfa = W("ab")
    small = dfa.minimize([set(dfa.states.values())])
    assert len(small.states) == 3
    assert small.accepts("ab") and not small.accepts("a")


@pytest.mark.parametrize("partition, error", [
    (lambda d: [{d.states["0"]}, {d.states["0"], d.states["1"]}], "two blocks"),
    (lambda d: [{State("zz", None)}], "not in the automaton"),
    (lambda d: [[1]], "Cannot convert int"),
    (lambda d: 5, "not iterable"),
])
def test_minimize_refuses_a_bad_partition(partition, error):
    dfa = W("ab")
    with pytest.raises((ValueError, TypeError), match=error):
        dfa.minimize(partition(dfa))


def test_minimize_refuses_empty_moves():
    dfa = W("ab")
    dfa.add_epsilon_transition(dfa.states["0"], dfa.states["2"])
    with pytest.raises(ValueError, match="deterministic"):
        dfa.minimize(None)


def test_complete_adds_one_dead_state_that_minimize_keeps():
    dfa = U(W("ab"), W("b")).to_deterministic()
    before = {w: dfa.accepts(w) for w in SAMPLES[:200]}
    dfa.complete()
    entries = dfa.transition_table.entries
    assert all((name, ch) in entries for name in dfa.states for ch in "ab")
    assert {w: dfa.accepts(w) for w in SAMPLES[:200]} == before
    dead = [s for s in dfa.states.values() if s.value == set()]
    assert len(dead) == 1 and not dead[0].final
    small = dfa.minimize(None)
    assert len(small.states) == 4  # start, after a, accepting, dead
    dfa.complete()  # nothing lacks any more
    assert len(dfa.states) == len(set(dfa.states))


@pytest.mark.parametrize("option, states", [(1, 5), (0, 13)])
def test_words_automaton(option, states):
    words = ["ab", "abc", "b", "ab"]
    nfa = get_words_automaton_with_value(words, "T", option)
    assert isinstance(nfa, NFA)
    assert len(nfa.states) == states
    for w in SAMPLES[:500]:
        assert nfa.accepts(w) == (w in words)
    assert {s.value for s in nfa.states.values() if s.final} == {"T"}
    assert {s.value for s in nfa.states.values() if not s.final} == {None}


@pytest.mark.parametrize("call, error", [
    (lambda: get_word_automaton(None), "Argument 'word' has incorrect type \\(expected str, got NoneType\\)"),
    (lambda: get_word_automaton(3), "expected str, got int"),
    (lambda: get_word_automaton(type("Text", (str,), {})("a")), "expected str, got Text"),
    (lambda: get_words_automaton_with_value(["a", 1], None), "Expected str, got int"),
    (lambda: get_words_automaton_with_value(5, None), "not iterable"),
    (lambda: _automaton_union([W("a"), 3]), "Cannot convert int"),
    (lambda: _automaton_closure(None, 0), "expected orvalt.automaton.automaton.Automaton, got NoneType"),
    (lambda: _automaton_closure(W("a"), 3), "kind must be 0, 1 or 2"),
    (lambda: _automaton_closure(W("a"), "x"), "an integer is required"),
    (lambda: _automaton_concatenation(W("a"), None), "Argument 'b'"),
])
def test_function_errors(call, error):
    with pytest.raises((TypeError, ValueError), match=error):
        call()


def test_union_keeps_values_flags_and_states_apart():
    a, b = W("x"), W("x")
    a.states["1"].value = "A"
    b.states["1"].value = "B"
    u = _automaton_union([a, b])
    finals = sorted(s.value for s in u.states.values() if s.final)
    assert finals == ["A", "B"]
    assert not set(u.states.values()) & (set(a.states.values()) | set(b.states.values()))
    assert u.alphabet == {"x"}
    dfa = u.to_deterministic()
    (accepting,) = [s for s in dfa.states.values() if s.final]
    assert sorted(m.value for m in accepting.value if m.final) == ["A", "B"]


def test_operands_are_left_unchanged():
    a = W("ab")
    before = (dict(a.states), dict(a.transition_table.entries), a.alphabet.copy())
    for result in (star(a), plus(a), opt(a), C(a, a), U(a, W("c"))):
        assert result is not a
    assert (dict(a.states), dict(a.transition_table.entries), a.alphabet) == before


def test_building_and_running_leave_nothing_behind():
    from memory import assert_no_growth
    import automaton_importer as native

    def churn():
        for _ in range(20):
            dfa = blowup(3).to_deterministic()
            dfa.complete()
            small = dfa.minimize([{s for s in dfa.states.values() if s.final}])
            small.restart()
            native.run(small, "abababbbaa" * 10, 0, 100, None)
            for ch in "abba":
                small.feed(ch)
            get_words_automaton_with_value(["x", "yz"], 1).to_deterministic()

    assert_no_growth(churn)


@pytest.mark.parametrize("names", [("1", "0", "2"), ("0", "01", "1"), ("2", "1", "0"), ("0", "1", "2")])
def test_states_named_by_numbers_in_another_order(names):
    # Written automata name each state by its number; other automata may use numbers as they like.
    first, middle, last = (State(n, None, i == 2) for i, n in enumerate(names))
    nfa = NFA(names[0], None, set())
    nfa.states = {names[1]: middle, names[0]: first, names[2]: last}
    nfa.start_state = nfa.current_state = first
    nfa.add_transition(first, middle, "a")
    nfa.add_transition(middle, last, "b")
    assert nfa.accepts("ab") and not nfa.accepts("a") and not nfa.accepts("ba")
    dfa = nfa.to_deterministic().minimize(None)
    assert [dfa.accepts(w) for w in ("ab", "a", "abb", "")] == [True, False, False, False]
    assert len(dfa.states) == 3
