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


def random_dfa(rng, n, chars=CHARS, density=0.6):
    dfa = DFA("0", None, set(chars))
    states = [dfa.start_state] + [State(str(i), None, rng.random() < 0.3) for i in range(1, n)]
    for s in states:
        for ch in chars:
            if rng.random() < density:
                dfa.add_transition(s, rng.choice(states), ch)
    return dfa


WORD_CHARS = "abcdefghij0_"
MANY_CHARS = CHARS + "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789[]{}()<>!?;:,.+-*/%=&|~^@#$"


def keyword_dfa(rng, count):
    """A keyword lexer's DFA: a trie of words whose states move as the identifier state does
    but on their words' next letters, the identifier state, a start with moves of its own."""
    words = {"".join(rng.choice(WORD_CHARS[:10]) for _ in range(rng.randint(2, 6))) for _ in range(count)}
    dfa = DFA("", None, set(WORD_CHARS))
    ident = State("id", None, True)
    prefixes = {"": dfa.start_state}
    for word in sorted(words):
        for i in range(1, len(word) + 1):
            prefixes.setdefault(word[:i], State(word[:i], None, True))
    for prefix, state in prefixes.items():
        for ch in WORD_CHARS:
            target = prefixes.get(prefix + ch) or (ident if prefix or ch.isalpha() else None)
            if target is not None:
                dfa.add_transition(state, target, ch)
    for ch in WORD_CHARS:
        dfa.add_transition(ident, ident, ch)
    return dfa


# (make a DFA, the characters of the texts): every way a state's moves are laid out natively
# (a row, another state's row and a few exceptions, a long list of moves alone).
SHAPES = {
    "small": (lambda rng: random_dfa(rng, rng.randrange(2, 12)), CHARS),
    "sparse": (lambda rng: random_dfa(rng, 20, MANY_CHARS, 0.15), MANY_CHARS),
    "keywords": (lambda rng: keyword_dfa(rng, 40), WORD_CHARS + " "),
}


def edit(rng, dfa, chars=CHARS):
    names = list(dfa.states)
    pick = rng.randrange(12)
    entries = dfa.transition_table.entries
    if pick == 0:
        entries[(rng.choice(names), rng.choice(chars))] = rng.choice(names)
    elif pick == 8:  # a destination held in a list
        entries[(rng.choice(names), rng.choice(chars))] = [rng.choice(names)]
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
        dfa.add_transition(dfa.states[rng.choice(names)], new, rng.choice(chars))
    elif pick == 4:
        table = Table()
        table.entries = dict(entries)
        dfa.transition_table = table
    elif pick == 5:
        dfa.states = dict(dfa.states)
    elif pick == 6:  # a state renamed in place: its moves are now those of its new name
        state = dfa.states[rng.choice(names)]
        state.name = rng.choice(names)
    elif pick == 10:  # a state initialised again: another name, the other flag
        state = dfa.states[rng.choice(names)]
        state.__init__(rng.choice(names), None, not state.final)
    elif pick == 11:  # a saved state restored over a state
        state = dfa.states[rng.choice(names)]
        state.__setstate__((not state.final, rng.choice(names), None))
    else:
        dfa.current_state = dfa.states[rng.choice(names)]
        dfa.stuck = False


@pytest.mark.parametrize("shape", SHAPES)
def test_the_native_run_goes_where_the_fields_say(shape):
    rng = random.Random(3)
    make, chars = SHAPES[shape]
    dfa = make(rng)
    texts = ["".join(rng.choice(chars) for _ in range(rng.randrange(0, 30))) for _ in range(400)]
    assert outcomes(dfa, texts, native_reader) == outcomes(dfa, texts, model_reader)


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("seed", range(12))
def test_feed_and_run_follow_every_edit(shape, seed):
    rng = random.Random(seed)
    make, chars = SHAPES[shape]
    dfa = make(rng)
    model = Model(dfa)
    for step in range(600):
        roll = rng.random()
        if roll < 0.08:
            edit(rng, dfa, chars)
            model.current, model.stuck = dfa.current_state, dfa.stuck
        elif roll < 0.15:
            dfa.restart()
            model.current, model.stuck = dfa.start_state, False
        elif roll < 0.35:
            text = "".join(rng.choice(chars) for _ in range(rng.randrange(0, 30)))
            stop = dfa.states.get(rng.choice(list(dfa.states))) if rng.random() < 0.5 else None
            start = rng.randrange(0, len(text) + 1)
            expected = model.run(text, start, stop)
            assert native.run(dfa, text, start, len(text), stop) == expected, step
        else:
            ch = rng.choice(chars)
            dfa.feed(ch)
            model.feed(ch)
        assert dfa.current_state is model.current and dfa.stuck == model.stuck, step


def keyword_form(seed=5):
    """A keyword DFA whose native form is built, and texts that reach its deeper states."""
    rng = random.Random(seed)
    dfa = keyword_dfa(rng, 40)
    texts = [name + tail for name in sorted(dfa.states) if len(name) >= 2 for tail in ("", "j", "0 ")]
    for _ in range(3):  # run often enough for a native form to pay
        for text in texts:
            native.run(dfa, text, 0, len(text), None)
            dfa.restart()
    return dfa, texts


def outcomes(dfa, texts, reader):
    out = []
    for text in texts:
        dfa.restart()
        out.append(reader(dfa, text))
    return out


def native_reader(dfa, text):
    return native.run(dfa, text, 0, len(text), None), dfa.current_state, dfa.stuck


def model_reader(dfa, text):
    model = Model(dfa)
    result = model.run(text, 0, None)
    return result, model.current, model.stuck


# Each way a State's name or accepting flag can change once it was read into a native form.
STATE_EDITS = {
    "final": lambda s, name: setattr(s, "final", not s.final),
    "name": lambda s, name: setattr(s, "name", name),
    "__init__": lambda s, name: s.__init__(name, s.value, not s.final),
    "__setstate__": lambda s, name: s.__setstate__((not s.final, name, s.value)),
}


@pytest.mark.parametrize("how", STATE_EDITS)
def test_a_state_edited_after_its_form_was_built_moves_as_its_fields_say(how):
    dfa, texts = keyword_form()
    before = outcomes(dfa, texts, native_reader)
    for name in sorted(dfa.states)[1::7]:  # renamed as the identifier state: its moves are the identifier's
        if len(name) >= 2:
            STATE_EDITS[how](dfa.states[name], "id")
    after = outcomes(dfa, texts, native_reader)
    assert after == outcomes(dfa, texts, model_reader)
    assert after != before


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
