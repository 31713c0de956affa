"""Lumbrel at the C level: its method table as the lexers and the regex lexer builder call
it, and a class derived from it in another module."""
import pickle

import pytest

import lumbrel_probe as probe
from memory import assert_no_growth
from lumbrel_kit import LOWER, Tok, blanks, keyword, lexer, nothing, run_of, symbol_of, words
from orvalt.automaton.automaton import State
from orvalt.common.types import Symbol
from orvalt.lexer.lumbrel import LexerNotInitializedException, Lumbrel


def test_registration_and_build_through_the_table():
    lx = Lumbrel(symbol_of, nothing())
    for priority, kind, automaton in [(1, Tok.IF, keyword("if", Tok.IF)), (2, Tok.ID, run_of(LOWER, Tok.ID))]:
        assert probe.add_token(lx, priority, kind, automaton) is None
    with pytest.raises(ValueError, match="^type_ must be a member of <enum 'Tok'>$"):
        probe.add_token(lx, 3, "ID", keyword("x", Tok.ID))
    assert probe.initialize(lx) is None
    lx.load_text("if iff")
    assert [(t.text, t.type) for t in probe.steps(lx)] == [("if", Tok.IF), (" ", Tok.INVALID_TOKEN), ("iff", Tok.ID)]


class Counted(Lumbrel):
    def initialize(self):
        self.calls = getattr(self, "calls", 0) + 1
        return "ignored"


def test_the_table_honours_a_host_override_of_initialize():
    lx = Counted(symbol_of, nothing())
    assert probe.initialize(lx) is None and lx.calls == 1
    with pytest.raises(LexerNotInitializedException):
        probe.steps(lx)


def test_state_values_and_dead_states_through_the_table():
    lx = lexer((1, Tok.ID, run_of(LOWER, Tok.ID)), (2, Tok.OP, words(["+"], Tok.OP)))
    lx.initialize()
    finals = [s for s in lx.dfa.states.values() if s.final]
    assert {frozenset(probe.state_values(lx, s)) for s in finals} == {frozenset({Tok.ID}), frozenset({Tok.OP})}
    dead = [s for s in lx.dfa.states.values() if probe.is_fault(lx, s)]
    assert all(not s.final for s in dead)
    assert probe.state_values(lx, State("lone", Tok.ID, True)) == {Tok.ID}
    assert probe.state_values(lx, State("lone", Tok.ID, False)) == set()
    with pytest.raises(ValueError, match="^type_ must be a subclass of TokenType$"):
        probe.symbol(lx, "ID", "x")
    assert probe.symbol(lx, Tok.ID, "x") == Symbol("ID", True)


def counting(ignore=None):
    lx = probe.Counting(symbol_of, blanks() if ignore is None else ignore)
    lx[1, Tok.ID] = run_of(LOWER, Tok.ID)
    return lx


def test_a_derived_scan_step_wraps_lumbrels_own():
    lx = counting()
    lx.load_text("a skip b\nskip c")
    assert [t.text for t in lx.tokens] == ["a", "b", "c"]
    assert lx.__reduce__()[2][13] == 6  # _steps (after _priorities_sorted): 3 tokens, 2 skipped, 1 end


def test_a_derived_lexer_saves_lumbrels_fields_and_its_own():
    lx = counting()
    lx.load_text("ab skip cd")
    it = lx.tokens
    assert next(it).text == "ab"
    names_state = lx.__reduce__()[2]
    assert len(names_state) == 18
    copy = pickle.loads(pickle.dumps(lx))
    assert type(copy) is probe.Counting and [t.text for t in copy.tokens] == ["cd"]


class Host(probe.Counting):
    pass


def test_the_native_scanner_of_a_derived_lexer_is_released():
    def churn():
        for _ in range(50):
            lx = Host(symbol_of, blanks())
            lx[1, Tok.ID] = run_of(LOWER, Tok.ID)
            lx.cycle = lx  # collected only through the cycle collector
            lx.load_text("ab cd")
            assert len(list(lx.tokens)) == 2

    assert_no_growth(churn)


@pytest.mark.parametrize(
    "key, destination, message",
    [("bad", "x", r"^Expected tuple, got str$"), (("src", "a"), 3, r"^Expected str, got int$")],
)
def test_the_dead_state_test_refuses_malformed_moves(key, destination, message):
    lx = lexer((1, Tok.ID, run_of(LOWER, Tok.ID)))
    lx.initialize()
    state = State("lonely", None, False)  # no move of its own: every entry is looked at
    assert probe.is_fault(lx, state) is True
    lx.dfa.transition_table.entries[key] = destination
    with pytest.raises(TypeError, match=message):
        probe.is_fault(lx, state)
