"""States and automata as objects: fields, feeding, saved state, overrides, C-level bindings."""
import pickle
import textwrap

import pytest

import automaton_importer as native
from isolated import run
from orvalt.automaton.automaton import (DFA, NFA, Automaton, State, _automaton_union, get_word_automaton,
                                        get_words_automaton_with_value)
from orvalt.common.table import Table


def test_new_automaton_has_one_start_state():
    alphabet = {"a"}
    dfa = DFA("s", "v", alphabet)
    (start,) = dfa.states.values()
    assert (start.name, start.value, start.final) == ("s", "v", False)
    assert dfa.start_state is start and dfa.current_state is start
    assert dfa.alphabet is alphabet
    assert isinstance(dfa.transition_table, Table) and dfa.transition_table.entries == {}
    assert dfa.epsilon_transitions == {} and dfa.stuck is False
    assert native.automaton_fields(dfa) == (dfa.states, alphabet, start, start, dfa.transition_table, {}, False)
    assert native.state_fields(start) == ("s", "v", False)


@pytest.mark.parametrize("make, error", [
    (lambda: State(1, None), "Argument 'name' has incorrect type"),
    (lambda: State("a"), "takes at least 2 positional arguments"),
    (lambda: DFA("s", None, frozenset()), "Argument 'alphabet' has incorrect type"),
    (lambda: NFA("s", None), "takes exactly 3 positional arguments"),
])
def test_constructor_errors(make, error):
    with pytest.raises(TypeError, match=error):
        make()


@pytest.mark.parametrize("field, value, error", [
    ("states", [], "Expected dict, got list"),
    ("alphabet", frozenset(), "Expected set, got frozenset"),
    ("start_state", 3, "Cannot convert int to orvalt.automaton.automaton.State"),
    ("transition_table", {}, "Cannot convert dict to orvalt.common.table.Table"),
    ("epsilon_transitions", 1, "Expected dict, got int"),
])
def test_fields_are_checked_when_written(field, value, error):
    dfa = DFA("s", None, set())
    with pytest.raises(TypeError, match=error):
        setattr(dfa, field, value)
    setattr(dfa, field, None)
    assert getattr(dfa, field) is None


def test_fields_are_writable():
    dfa = get_word_automaton("ab")
    final = dfa.states["2"]
    dfa.current_state = final
    assert dfa.is_final()
    final.final = 0
    assert final.final is False and not dfa.is_final()
    final.name, final.value = "x", {1}
    assert native.state_fields(final) == ("x", {1}, False)
    dfa.stuck = 1
    assert dfa.stuck is True
    with pytest.raises(NotImplementedError):
        del dfa.stuck


def test_feed_follows_moves_and_sticks():
    dfa = get_word_automaton("ab")
    for ch, name in (("a", "1"), ("b", "2")):
        dfa.feed(ch)
        assert dfa.current_state.name == name and not dfa.stuck
    dfa.feed("b")
    assert dfa.stuck and dfa.current_state.name == "2"
    dfa.feed("a")  # stays stuck
    assert dfa.stuck
    dfa.restart()
    assert dfa.current_state is dfa.start_state and not dfa.stuck
    dfa.current_state = dfa.states["1"]  # a caller may place the automaton anywhere
    dfa.feed("b")
    assert dfa.is_final()


@pytest.mark.parametrize("spoil", [
    lambda d: d.feed([]),                                    # unhashable symbol
    lambda d: setattr(d, "current_state", None) or d.feed("a"),
    lambda d: d.transition_table.entries.update({("0", "a"): "missing"}) or d.feed("a"),
    lambda d: setattr(d, "states", None) or d.feed("a"),
    lambda d: setattr(d.transition_table, "entries", None) or d.feed("a"),
])
def test_feed_never_raises(spoil):
    dfa = get_word_automaton("ab")
    spoil(dfa)
    assert dfa.stuck


def test_add_transition_enters_states_once():
    nfa = NFA("s", None, set())
    a, b = State("a", 1), State("b", 2, True)
    nfa.add_transition(nfa.start_state, a, "x")
    nfa.add_transition(a, b, "y")
    nfa.add_transition(State("a", 99), b, "z")  # a second state named "a" does not replace the first
    assert nfa.states == {"s": nfa.start_state, "a": a, "b": b}
    assert nfa.transition_table.entries == {("s", "x"): "a", ("a", "y"): "b", ("a", "z"): "b"}
    nfa.add_epsilon_transition(a, b)
    nfa.add_epsilon_transition(a, b)
    assert nfa.epsilon_transitions == {"a": ["b", "b"]}
    assert nfa.accepts("x") and nfa.accepts("xy")


def test_nfa_keeps_every_destination_of_a_symbol():
    nfa = NFA("s", None, set())
    a, b = State("a", None, True), State("b", None)
    nfa.add_transition(nfa.start_state, a, "x")
    nfa.add_transition(nfa.start_state, b, "x")
    nfa.add_transition(nfa.start_state, b, "x")
    nfa.add_transition(b, a, "y")
    assert nfa.transition_table.entries[("s", "x")] == ["a", "b"]
    assert not nfa.is_deterministic()
    dfa = nfa.to_deterministic()
    assert dfa.accepts("x") and dfa.accepts("xy") and not dfa.accepts("y")
    # A DFA keeps one destination: the last one written.
    d = DFA("s", None, set())
    d.add_transition(d.start_state, a, "x")
    d.add_transition(d.start_state, b, "x")
    assert d.transition_table.entries[("s", "x")] == "b"


def test_small_methods():
    nfa = get_words_automaton_with_value(["ab"], "T", 0)
    start = nfa.start_state
    closure = nfa.epsilon_closure(start)
    assert start in closure and len(closure) == 2
    assert nfa.get_state("0") is start and nfa.get_state("nope") is None
    assert [s.name for s in nfa.final_states()] == ["3"]
    assert nfa.next_state(start, "a") is None
    head = nfa.states["1"]
    assert nfa.next_state(head, "a") is nfa.states["2"]
    assert not nfa.is_deterministic() and nfa.to_deterministic().is_deterministic()
    nfa.add_state(State("lone", None))
    assert "lone" in nfa.states


def round_trip(obj):
    return pickle.loads(pickle.dumps(obj))


def test_saved_state_round_trips():
    nfa = get_words_automaton_with_value(["ab", "c"], "T", 0)
    dfa = nfa.to_deterministic()
    for automaton in (nfa, dfa):
        copy = round_trip(automaton)
        assert type(copy) is type(automaton)
        assert list(copy.states) == list(automaton.states)
        assert copy.transition_table.entries == automaton.transition_table.entries
        assert copy.epsilon_transitions == automaton.epsilon_transitions
        assert copy.alphabet == automaton.alphabet
        assert copy.start_state.name == automaton.start_state.name
        assert copy.start_state is copy.states[copy.start_state.name]
        for w in ("ab", "c", "a", ""):
            assert copy.accepts(w) == automaton.accepts(w)
    state = round_trip(State("q", ("v", 1), True))
    assert native.state_fields(state) == ("q", ("v", 1), True)
    table = Table()
    table.entries[("a", "b")] = "c"
    assert round_trip(table).entries == {("a", "b"): "c"}


def test_saved_state_layout():
    state = State("q", None, True)
    fn, args, fields = state.__reduce__()
    assert fn.__name__ == "__pyx_unpickle_State" and args[2] is None
    assert fields == (True, "q", None)  # final, name, value
    dfa = DFA("s", None, set())
    reduced = dfa.__reduce__()
    fields = reduced[2]
    assert len(fields) == 7 and fields[5] is False  # alphabet ... states, stuck, transition_table
    assert fields[4] is dfa.states and fields[6] is dfa.transition_table


@pytest.mark.parametrize("make", [
    lambda: State("q", None, True),
    lambda: DFA("s", None, {"a"}),
    lambda: get_words_automaton_with_value(["ab"], "T"),
], ids=["State", "DFA", "NFA"])
def test_a_saved_state_shorter_than_the_fields_is_refused_by_name(make):
    obj = make()
    fn, (cls, checksum, _), state = obj.__reduce__()
    names = {State: "final, name, value"}.get(cls, "alphabet, current_state, epsilon_transitions, start_state, "
                                                   "states, stuck, transition_table")
    message = "the saved state of %s.%s holds 2 of its %d fields (%s)" % (
        cls.__module__, cls.__name__, len(state), names)
    with pytest.raises(IndexError) as e:
        fn(cls, checksum, state[:2])
    assert str(e.value) == message
    with pytest.raises(IndexError) as e:
        obj.__setstate__(state[:2])
    assert str(e.value) == message


# An automaton whose moves name a state missing from `states`, or lead to something that is no
# state name: every method that reads all the moves names the faulty move.
SPOILED_MOVES = [
    (lambda a: a.transition_table.entries.update({("0", "z"): "nowhere"}), ValueError,
     "the move ('0', 'z'): the state 'nowhere' is not in the automaton's states"),
    (lambda a: a.transition_table.entries.update({("0", "z"): ["1", "nowhere"]}), ValueError,
     "the move ('0', 'z'): the state 'nowhere' is not in the automaton's states"),
    (lambda a: a.transition_table.entries.update({("gone", "z"): "0"}), ValueError,
     "the move ('gone', 'z'): the state 'gone' is not in the automaton's states"),
    (lambda a: a.epsilon_transitions.update({"0": ["nowhere"]}), ValueError,
     "the empty moves of '0': the state 'nowhere' is not in the automaton's states"),
    (lambda a: a.epsilon_transitions.update({"gone": ["0"]}), ValueError,
     "the empty moves of 'gone': the state 'gone' is not in the automaton's states"),
    (lambda a: a.transition_table.entries.update({("0", "z"): 5}), TypeError,
     "the move ('0', 'z'): 5 is neither a state name nor a list of them"),
]
READERS = {
    "complete": lambda a: a.complete(),
    "is_deterministic": lambda a: a.is_deterministic(),
    "to_deterministic": lambda a: a.to_deterministic(),
    "accepts": lambda a: a.accepts("ab"),
    "minimize": lambda a: a.minimize(None),
    "epsilon_closure": lambda a: a.epsilon_closure(a.start_state),
}


@pytest.mark.parametrize("reader", READERS)
@pytest.mark.parametrize("spoil, error, message", SPOILED_MOVES, ids=[
    "to_nowhere", "one_of_several_to_nowhere", "from_nowhere", "empty_to_nowhere", "empty_from_nowhere",
    "not_a_name"])
def test_a_move_to_nowhere_is_named(spoil, error, message, reader):
    dfa = get_word_automaton("ab")
    spoil(dfa)
    with pytest.raises(error) as e:
        READERS[reader](dfa)
    assert str(e.value) == message


def test_one_move_readers_take_the_first_of_several_destinations():
    dfa = get_word_automaton("ab")
    entries = dfa.transition_table.entries
    entries[("0", "z")] = ("2", "1")
    assert dfa.next_state(dfa.start_state, "z") is dfa.states["2"]
    entries[("0", "z")] = 5
    with pytest.raises(TypeError, match=r"^the move \('0', 'z'\): 5 is neither a state name nor a list of them$"):
        dfa.next_state(dfa.start_state, "z")
    dfa.feed("z")  # feeding never raises: a move it cannot follow leaves it stuck
    assert dfa.stuck


class Recording(DFA):
    def __init__(self, *args):
        super().__init__(*args)
        self.calls = []


def test_method_table_honours_overrides():
    calls = []

    class Custom(DFA):
        def feed(self, symbol):
            calls.append(("feed", symbol))
            DFA.feed(self, symbol)

        def restart(self):
            calls.append("restart")
            DFA.restart(self)

        def add_transition(self, f, t, s):
            calls.append(("add", s))
            DFA.add_transition(self, f, t, s)

        def minimize(self, partition):
            calls.append("minimize")
            return 5

    d = Custom("s", None, {"a"})
    final = State("f", None, True)
    native.call(d, 0, d.start_state, final, "a")
    native.call(d, 3)
    native.call(d, 13, "a")
    assert calls == [("add", "a"), "restart", ("feed", "a")]
    assert d.current_state is final
    with pytest.raises(TypeError, match="Cannot convert int to orvalt.automaton.automaton.DFA"):
        native.call(d, 14, None)
    # The host-visible methods always run the class's own body.
    calls.clear()
    DFA.feed(d, "a")
    assert calls == []


def test_nfa_overrides_and_its_own_moves_through_the_shared_method():
    calls = []

    class Custom(NFA):
        def add_transition(self, f, t, s):
            calls.append(s)
            NFA.add_transition(self, f, t, s)

    n = Custom("s", None, set())
    a, b = State("a", None, True), State("b", None)
    native.call(n, 0, n.start_state, a, "x")
    native.call(n, 0, n.start_state, b, "x")
    Automaton.add_transition(n, n.start_state, b, symbol="y")
    # The NFA's table keeps both destinations, whichever class's method was called.
    assert calls == ["x", "x"]
    assert n.transition_table.entries == {("s", "x"): ["a", "b"], ("s", "y"): "b"}


@pytest.mark.parametrize("slot, args, check", [
    (2, (), lambda d, r: r is False),
    (4, ("start", "a"), lambda d, r: r is d.states["1"]),
    (5, (), lambda d, r: len(d.states) == 4),
    (6, ("ab",), lambda d, r: r is True),
    (8, ("1",), lambda d, r: r is d.states["1"]),
    (9, (), lambda d, r: r is True),
    (11, (), lambda d, r: isinstance(r, DFA) and r.accepts("ab")),
    (12, (), lambda d, r: r == [d.states["2"]]),
    (14, (None,), lambda d, r: isinstance(r, DFA) and len(r.states) == 3),
])
def test_slots_of_the_method_table(slot, args, check):
    dfa = get_word_automaton("ab")
    args = tuple(dfa.start_state if a == "start" else a for a in args)
    assert check(dfa, native.call(dfa, slot, *args))


def test_functions_bound_by_signature():
    assert native.word("ab").accepts("ab")
    assert native.union({native.word("a"), native.word("b")}).accepts("b")
    assert native.words(["x", "y"], "T").accepts("y")
    assert native.words(["x", "y"], "T", 0).accepts("x")
    assert native.closure(native.word("a"), 0).accepts("aaa")
    assert native.concatenation(native.word("a"), native.word("b")).accepts("ab")
    signatures = native.signatures()
    assert signatures["get_word_automaton"] == "orvalt::automaton::DFAObject *(PyObject *, int)"
    assert signatures["_automaton_union"] == "orvalt::automaton::NFAObject *(PyObject *)"


def test_table_method_table():
    table = Table()
    native.table_set(table, "k", 1)
    assert native.table_get(table, "k") == 1 and table.entries == {"k": 1}
    with pytest.raises(KeyError):
        native.table_get(table, "absent")
    table.entries = None
    with pytest.raises(TypeError, match="Expected dict, got NoneType"):
        native.table_get(table, "k")


@pytest.mark.parametrize("text, start, stop, expected", [
    ("iffy", 0, None, (4, 4, "ident")),
    ("if+", 0, None, (2, 2, "kw")),
    ("+if", 0, None, (0, -1, None)),
    ("+if", 1, None, (3, 3, "kw")),
])
def test_run_is_the_longest_match(text, start, stop, expected):
    kw = get_words_automaton_with_value(["if"], "kw")
    ident = get_words_automaton_with_value(["i", "if", "iff", "iffy"], "ident")
    dfa = _automaton_union([kw, ident]).to_deterministic()
    dfa.restart()
    stop_at, end, state = native.run(dfa, text, start, len(text), stop)
    got = None
    if state is not None:
        got = "kw" if any(m.value == "kw" for m in state.value if m.final) and end - start == 2 else "ident"
    assert (stop_at, end, got) == expected


def test_run_stops_at_the_stop_state_and_honours_feed_overrides():
    dfa = get_word_automaton("aab")
    dfa.complete()
    dead = [s for s in dfa.states.values() if s.value == set()][0]
    dfa.restart()
    assert native.run(dfa, "abab", 0, 4, dead)[:2] == (1, -1)
    assert dfa.current_state is dead

    fed = []

    class Watched(DFA):
        def feed(self, symbol):
            fed.append(symbol)
            DFA.feed(self, symbol)

    w = Watched("s", None, set())
    w.add_transition(w.start_state, State("f", None, True), "a")
    assert native.run(w, "aa", 0, 2, None)[:2] == (1, 1)
    assert fed == ["a", "a"]



@pytest.mark.parametrize("patched", ["class", "base"])
def test_run_notices_a_feed_override_given_to_the_class_later(patched):
    # Without an instance dict the run remembers that the class has no override; a change of
    # the class (or of a base) must end that.
    class Base(DFA):
        __slots__ = ()

    class Plain(Base):
        __slots__ = ()

    fed = []

    def feed(self, symbol):
        fed.append(symbol)
        DFA.feed(self, symbol)

    d = Plain("s", None, set())
    d.add_transition(d.start_state, State("f", None, True), "a")
    target = Plain if patched == "class" else Base
    text = "a" * 200  # long enough for the native form to be built at once
    for override, expected in [(False, []), (True, ["a", "a"]), (False, [])]:
        if override:
            target.feed = feed
        elif "feed" in target.__dict__:
            del target.feed
        fed.clear()
        d.restart()
        assert native.run(d, text, 0, len(text), None)[:2] == (1, 1)
        assert fed == expected

def run_python(code, **env):
    """(status, stdout, stderr) of the code in a child process."""
    return run(textwrap.dedent(code), env=env, timeout=300)


UNION_DUMP = """
    from orvalt.automaton.automaton import _automaton_union, get_word_automaton, get_words_automaton_with_value
    parts = {get_word_automaton(w) for w in ["while", "if", "else", "for", "in"]}
    parts.add(get_words_automaton_with_value(["x", "y"], "V"))
    dfa = _automaton_union(parts).to_deterministic().minimize(None)
    print(list(dfa.states), list(dfa.transition_table.entries.items()))
    u = _automaton_union(parts)
    print([(n, s.final, s.value) for n, s in u.states.items()], list(u.transition_table.entries.items()))
"""


def test_union_is_the_same_in_every_run():
    results = [run_python(UNION_DUMP, PYTHONHASHSEED=str(seed)) for seed in (1, 2, 3)]
    assert all(status == 0 for status, _, _ in results), results[0][2]
    outputs = {out for _, out, _ in results}
    assert len(outputs) == 1 and outputs.pop().count("\n") == 2


@pytest.mark.parametrize("code", ids=["self-reference", "deep chain", "long automaton", "too large"], argvalues=[
    # A value set that holds its own state, and a state whose value is the automaton.
    """
    from orvalt.automaton.automaton import *
    from orvalt.automaton.automaton import _automaton_union
    d = get_word_automaton("ab")
    for s in d.states.values():
        s.value = {s}
    d.states["0"].value = d
    u = _automaton_union({d, d})
    m = u.to_deterministic().minimize(None)
    assert m.accepts("ab") and len(m.states) == 3
    print("ok")
    """,
    # A chain of a million states through their values is released without recursion.
    """
    from orvalt.automaton.automaton import State
    head = None
    for i in range(1_000_000):
        head = State("s", head)
    del head
    print("ok")
    """,
    # A hundred thousand states in one automaton.
    """
    from orvalt.automaton.automaton import DFA, State
    d = DFA("0", None, {"a"})
    prev = d.start_state
    for i in range(1, 100_000):
        s = State(str(i), None, i == 99_999)
        d.add_transition(prev, s, "a")
        prev = s
    m = d.to_deterministic().minimize(None)
    assert len(m.states) == 100_000 and m.accepts("a" * 99_999)
    print("ok")
    """,
    # (a|b)*a(a|b){22} needs 2**23 states: refused rather than built until memory runs out.
    """
    from orvalt.automaton.automaton import *
    from orvalt.automaton.automaton import _automaton_union, _automaton_closure, _automaton_concatenation
    ab = lambda: _automaton_union([get_word_automaton("a"), get_word_automaton("b")])
    a = _automaton_concatenation(_automaton_closure(ab(), 0), get_word_automaton("a"))
    for _ in range(22):
        a = _automaton_concatenation(a, ab())
    try:
        a.to_deterministic()
    except MemoryError as e:
        assert "too large" in str(e)
        print("ok")
    """,
])
def test_hostile_inputs_finish(code):
    status, out, err = run_python(code)
    assert status == 0, err
    assert out.strip() == "ok"


def test_a_long_construction_can_be_interrupted():
    # The child interrupts itself with a timer, so the signal lands inside the native
    # construction however loaded the machine is. Left to run, the construction gives up on
    # its own with MemoryError after more than a second of work; an interrupt seen only on
    # return would come after that, and the MemoryError would come out instead.
    # (bench/growth.py times how soon the interrupt is taken.)
    code = textwrap.dedent("""
        import signal
        from orvalt.automaton.automaton import *
        from orvalt.automaton.automaton import _automaton_union, _automaton_closure, _automaton_concatenation
        ab = lambda: _automaton_union([get_word_automaton("a"), get_word_automaton("b")])
        a = _automaton_concatenation(_automaton_closure(ab(), 0), get_word_automaton("a"))
        for _ in range(19):
            a = _automaton_concatenation(a, ab())
        signal.signal(signal.SIGALRM, signal.default_int_handler)
        signal.setitimer(signal.ITIMER_REAL, 0.02)
        try:
            a.to_deterministic()
            print("finished")
        except KeyboardInterrupt:
            print("interrupted")
        except MemoryError:
            print("gave up")
    """)
    status, out, err = run_python(code)
    assert (status, out.strip()) == (0, "interrupted"), err
