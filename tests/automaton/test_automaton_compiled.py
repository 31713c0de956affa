"""Feeding and the native scan agree with the host-visible fields while they are edited."""
import random

import pytest

import automaton_importer as native
from orvalt.automaton.automaton import DFA, State
from orvalt.common.table import Table

CHARS = "abcé€"


class Model:
    """Feeding as the fields say, one dict lookup at a time."""

    def __init__(self, dfa):
        self.dfa = dfa
        self.current = dfa.current_state
        self.stuck = dfa.stuck

    def feed(self, ch):
        if self.stuck:
            return
        d = self.dfa
        dest = d.transition_table.entries.get((self.current.name, ch))
        if dest is not None and not isinstance(dest, str):  # a list of names: the first
            dest = dest[0] if dest else None
        state = d.states.get(dest) if dest is not None else None
        if state is None:
            self.stuck = True
        else:
            self.current = state

    def run(self, text, start, stop):
        match_end, match = -1, None
        for i in range(start, len(text)):
            self.feed(text[i])
            if self.stuck or (stop is not None and self.current.name == stop.name):
                return i, match_end, match
            if self.current.final:
                match_end, match = i + 1, self.current
        return len(text), match_end, match


def random_dfa(rng, n):
    dfa = DFA("0", None, set(CHARS))
    states = [dfa.start_state] + [State(str(i), None, rng.random() < 0.3) for i in range(1, n)]
    for s in states:
        for ch in CHARS:
            if rng.random() < 0.6:
                dfa.add_transition(s, rng.choice(states), ch)
    return dfa


def edit(rng, dfa):
    names = list(dfa.states)
    pick = rng.randrange(10)
    entries = dfa.transition_table.entries
    if pick == 0:
        entries[(rng.choice(names), rng.choice(CHARS))] = rng.choice(names)
    elif pick == 8:  # a destination held in a list
        entries[(rng.choice(names), rng.choice(CHARS))] = [rng.choice(names)]
    elif pick == 9:  # ... and that list edited in place, unseen by the dict
        lists = [v for v in entries.values() if isinstance(v, list)]
        if lists:
            rng.choice(lists)[:] = [rng.choice(names)] if rng.random() < 0.8 else []
    elif pick == 1 and entries:
        del entries[rng.choice(list(entries))]
    elif pick == 2:
        state = dfa.states[rng.choice(names)]
        state.final = not state.final
    elif pick == 3:
        new = State(str(len(names) + rng.randrange(100)), None, True)
        dfa.add_transition(dfa.states[rng.choice(names)], new, rng.choice(CHARS))
    elif pick == 4:
        table = Table()
        table.entries = dict(entries)
        dfa.transition_table = table
    elif pick == 5:
        dfa.states = dict(dfa.states)
    elif pick == 6:  # a state renamed in place: its moves are now those of its new name
        state = dfa.states[rng.choice(names)]
        state.name = rng.choice(names)
    else:
        dfa.current_state = dfa.states[rng.choice(names)]
        dfa.stuck = False


@pytest.mark.parametrize("seed", range(12))
def test_feed_and_run_follow_every_edit(seed):
    rng = random.Random(seed)
    dfa = random_dfa(rng, rng.randrange(2, 12))
    model = Model(dfa)
    for step in range(600):
        roll = rng.random()
        if roll < 0.08:
            edit(rng, dfa)
            model.current, model.stuck = dfa.current_state, dfa.stuck
        elif roll < 0.15:
            dfa.restart()
            model.current, model.stuck = dfa.start_state, False
        elif roll < 0.35:
            text = "".join(rng.choice(CHARS) for _ in range(rng.randrange(0, 30)))
            stop = dfa.states.get(rng.choice(list(dfa.states))) if rng.random() < 0.5 else None
            start = rng.randrange(0, len(text) + 1)
            expected = model.run(text, start, stop)
            assert native.run(dfa, text, start, len(text), stop) == expected, step
        else:
            ch = rng.choice(CHARS)
            dfa.feed(ch)
            model.feed(ch)
        assert dfa.current_state is model.current and dfa.stuck == model.stuck, step


def one_move(dest):
    """A DFA whose move on "a" from its start leads through `dest` to "1" (accepting) or "2"."""
    dfa = DFA("0", None, {"a"})
    dfa.add_state(State("1", None, True))
    dfa.add_state(State("2", None, False))
    dfa.transition_table.entries[("0", "a")] = dest
    return dfa


def readings(dfa):
    """Where each reader of the moves goes on "a" from the start: feed, the native run,
    next_state (names, None when stuck), and whether the word "a" is accepted."""
    dfa.restart()
    dfa.feed("a")
    fed = None if dfa.stuck else dfa.current_state.name
    dfa.restart()
    native.run(dfa, "a", 0, 1, None)
    ran = None if dfa.stuck else dfa.current_state.name
    following = dfa.next_state(dfa.start_state, "a")
    return fed, ran, following and following.name, dfa.accepts("a")


@pytest.mark.parametrize("dest, change, expected", [
    (["1"], lambda d: d.__setitem__(0, "2"), "2"),
    (["2"], lambda d: d.__setitem__(0, "1"), "1"),
    (["1"], list.clear, None),
    ([], lambda d: d.append("1"), "1"),
    (("1",), None, "1"),
    (("2",), None, "2"),
])
def test_every_reader_agrees_on_a_destination_list_edited_in_place(dest, change, expected):
    dfa = one_move(dest)
    for _ in range(300):  # fed often enough for a native form to pay
        readings(dfa)
    if change:
        change(dest)
    assert readings(dfa) == (expected, expected, expected, expected == "1")


def test_a_long_text_runs_through_the_native_form():
    dfa = DFA("0", None, {"a", "b"})
    one = State("1", None, True)
    dfa.add_transition(dfa.start_state, one, "a")
    dfa.add_transition(one, one, "a")
    dfa.add_transition(one, dfa.start_state, "b")
    text = "ab" * 50_000 + "aa"
    assert native.run(dfa, text, 0, len(text), None) == (len(text), len(text), one)
    dfa.restart()
    assert native.run(dfa, text + "c", 0, len(text) + 1, None) == (len(text), len(text), one)
    assert dfa.stuck and dfa.current_state is one
    dfa.restart()
    # A native argument error: the text must be a str.
    with pytest.raises(TypeError, match="Expected str, got bytes"):
        native.run(dfa, b"ab", 0, 2, None)


def test_benchmark_runs_on_a_small_input():
    import os

    from isolated import output
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    assert "longest-match scan" in output([os.path.join(root, "bench", "automata.py"), "--quick"], timeout=600)
