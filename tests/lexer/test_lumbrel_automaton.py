"""The token automaton of a Lumbrel: the merged, minimised DFA, the types of its states,
the dead state and the order of priorities."""
import pytest

from lumbrel_kit import DIGITS, LOWER, Tok, c_like, keyword, lexer, nothing, run_of, scan, words
from orvalt.automaton.automaton import DFA, State
from orvalt.lexer import lumbrel
from orvalt.lexer.lumbrel import LexerNotInitializedException, LexerNotTokensProvidedException

from test_lumbrel_build import NAMES, fields


def test_initialize_builds_once_and_later_registrations_stay_out():
    lx = lexer((2, Tok.ID, run_of(LOWER, Tok.ID)), (1, Tok.IF, keyword("if", Tok.IF)))
    with pytest.raises(LexerNotInitializedException):
        lx.dfa
    assert lx.initialize() is None
    dfa = lx.dfa
    f = fields(lx)
    assert f["_initialized"] is True and f["_priorities_sorted"] == [1, 2]
    assert f["_dfa"] is dfa and f["_dfa_transition_function"] is dfa.transition_table.entries
    lx[0, Tok.NUM] = run_of(DIGITS, Tok.NUM)
    lx.initialize()
    assert lx.dfa is dfa and fields(lx)["_priorities_sorted"] == [1, 2]
    assert [t[:2] for t in scan(lx, "if7")] == [("if", Tok.IF), ("7", Tok.INVALID_TOKEN)]


def test_types_by_state_holds_every_state_and_both_types_of_a_shared_word():
    lx = lexer((1, Tok.IF, keyword("if", Tok.IF)), (2, Tok.ID, run_of(LOWER, Tok.ID)))
    lx.initialize()
    by_state = fields(lx)["_types_by_state"]
    dfa = lx.dfa
    assert set(by_state) == set(dfa.states)
    for name, state in dfa.states.items():
        assert by_state[name] == (set() if not state.final else by_state[name]) and by_state[name] <= {Tok.IF, Tok.ID}
    dfa.restart()
    for c in "if":
        dfa.feed(c)
    assert by_state[dfa.current_state.name] == {Tok.IF, Tok.ID}


def nested(word, kind):
    """A DFA whose accepting state values are nested three sets deep."""
    return words([word], kind).to_deterministic().minimize(None)


def test_states_of_different_types_are_never_merged_however_deep_their_values():
    # Both accepting states end every move: minimisation would merge them unless their
    # types keep them apart, and the types sit deeper than two levels.
    lx = lexer((1, Tok.IF, nested("ab", Tok.IF)), (2, Tok.WHILE, nested("cd", Tok.WHILE)))
    assert [t[:2] for t in scan(lx, "abcd")] == [("ab", Tok.IF), ("cd", Tok.WHILE)]
    accepting = [fields(lx)["_types_by_state"][n] for n, s in lx.dfa.states.items() if s.final]
    assert sorted(map(sorted, accepting)) == [[Tok.IF], [Tok.WHILE]]


def test_the_dead_state_is_found_and_stops_the_scan():
    lx = c_like()
    lx.initialize()
    fault = fields(lx)["_fault_state"]
    assert fault is not None and fault in lx.dfa.states.values() and not fault.final
    assert all(
        dst == fault.name for (src, _), dst in lx.dfa.transition_table.entries.items() if src == fault.name
    )


def test_without_a_dead_state_there_is_no_fault_state():
    # Every character of the alphabet keeps the one DFA accepting: no state is dead.
    lx = lexer((1, Tok.ID, run_of(LOWER, Tok.ID)))
    lx.initialize()
    if not any(not s.final for s in lx.dfa.states.values() if s is not lx.dfa.start_state):
        assert fields(lx)["_fault_state"] is None
    assert [t[0] for t in scan(lx, "ab1cd")] == ["ab", "1", "cd"]


def test_the_fault_state_is_chosen_afresh_on_every_build():
    stale = State("stale", None, False)
    lx = c_like()
    state = list(lx.__reduce__()[2])
    state[NAMES.index("_fault_state")] = stale
    lx = lumbrel.__pyx_unpickle_Lumbrel(type(lx), 0x4DD85FC, tuple(state))
    lx.initialize()
    fault = fields(lx)["_fault_state"]
    assert fault is not stale and fault in lx.dfa.states.values()


def test_self_containing_value_sets_are_refused():
    dfa = keyword("a", Tok.ID)
    final = next(s for s in dfa.states.values() if s.final)
    loop = {final}
    final.value = loop
    lx = lexer((1, Tok.ID, dfa))
    with pytest.raises(ValueError, match="contain themselves"):
        lx.initialize()
    assert fields(lx)["_initialized"] is False


def test_a_value_set_member_that_is_not_a_state_is_refused():
    dfa = keyword("a", Tok.ID)
    final = next(s for s in dfa.states.values() if s.final)
    final.value = {"not a state"}
    with pytest.raises(TypeError, match=r"^Cannot convert str to .*State$"):
        lexer((1, Tok.ID, dfa)).initialize()


def test_initialize_without_registrations():
    with pytest.raises(LexerNotTokensProvidedException):
        lexer().initialize()


def test_a_second_constructor_call_starts_registration_over():
    lx = lexer((1, Tok.ID, run_of(LOWER, Tok.ID)))
    lx.initialize()
    first = lx.dfa
    lx.__init__(fields(lx)["_get_symbol_function"], nothing())
    f = fields(lx)
    assert f["_initialized"] is False and f["_automatons"] == set() and f["_priorites"] == {}
    lx[1, Tok.NUM] = run_of(DIGITS, Tok.NUM)
    lx.initialize()
    assert lx.dfa is not first
    assert [t[:2] for t in scan(lx, "12")] == [("12", Tok.NUM)]
