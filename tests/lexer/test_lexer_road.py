"""The token DFA that `initialize` builds natively is the one the automaton methods build
step by step (union, subset construction, completion, minimisation from the partition by
token types): same states in the same order, same values down to the registered automata,
same moves in the same order; and lexers whose methods are overridden build and scan alike."""
import pickle

import pytest

from lexer_kit import T, symbol_of
from memory import assert_no_growth
from lumbrel_kit import DIGITS, LOWER, Tok, c_like, keyword, lexer, run_of, scan, words
from orvalt.automaton.automaton import DFA, State, _automaton_union
from orvalt.lexer.lexer import Lexer

# ---------------------------------------------------------------- comparing automata


def canon(value):
    """A value with every State (and every set of them) replaced by what it holds."""
    if isinstance(value, State):
        return ("State", value.name, value.final, canon(value.value))
    if isinstance(value, (set, frozenset)):
        return frozenset(canon(v) for v in value)
    return value


def shape(dfa, alphabet_order=True):
    """Everything a caller can read of a DFA, orders included (a set that pickling rebuilt
    may iterate in another order)."""
    return {
        "class": type(dfa),
        "states": [(name, canon(state)) for name, state in dfa.states.items()],
        "alphabet": list(dfa.alphabet) if alphabet_order else sorted(dfa.alphabet),
        "start": canon(dfa.start_state),
        "current": canon(dfa.current_state),
        "entries": list(dfa.transition_table.entries.items()),
        "epsilon": dict(dfa.epsilon_transitions),
        "stuck": dfa.stuck,
    }


def types_of(state, kinds):
    """The token types below a state's value, at any depth, through accepting members."""
    found, stack = set(), [state.value]
    while stack:
        value = stack.pop()
        if isinstance(value, set):
            stack.extend(m.value for m in value if m.final)
        elif isinstance(value, kinds):
            found.add(value)
    return found


def stepwise(automata, kinds):
    """The token DFA through the automaton methods, one host object after another."""
    det = _automaton_union(set(automata)).to_deterministic()
    det.complete()
    groups, rejecting = {}, set()
    for state in det.states.values():
        if state.final:
            groups.setdefault(frozenset(types_of(state, kinds)), set()).add(state)
        else:
            rejecting.add(state)
    return det.minimize([*groups.values(), rejecting])


def saved(lx):
    """The lexer's saved fields: `_automatons` first, `_dfa` and `_dfa_transition_function` at
    3 and 4, `_types_by_state` last, for Lumbrel and Lexer alike."""
    reduced = lx.__reduce__()
    return reduced[2] if len(reduced) > 2 else reduced[1][2]


JSON = [
    (1, T.ID, r'"([^\"]|\\S)*"'),
    (2, T.NUM, r"\-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][\+\-]?[0-9]+)?"),
    (3, T.KW, "true|false|null"),
    (4, T.OP, r"\{|\}|\[|\]"),
    (5, T.EQ, r"\,|:"),
    (6, T.EQEQ, "=="),
]
TEXT = '{"a": [1, -2.5, 3e10, true, null], "b": {}}\n"x" == 7'


class Watched(Lexer):
    """Records the overridable calls that reach it, then does what Lexer does."""

    def __init__(self, *args):
        super().__init__(*args)
        self.calls = []

    def add_token_regex(self, priority, type_, re):
        self.calls.append(("add_token_regex", priority, type_))
        super().add_token_regex(priority, type_, re)

    def initialize(self):
        self.calls.append(("initialize",))
        super().initialize()


def json_lexer(cls=Lexer):
    lx = cls(symbol_of, "[ \t\n]+")
    for priority, kind, pattern in JSON:
        lx[priority, kind] = pattern
    return lx


def tokens(lx, text=TEXT):
    lx.load_text(text)
    return [(t.text, t.type, t.start_position, t.end_position) for t in lx.tokens]


def automata_of(lx):
    return saved(lx)[0]  # `_automatons` comes first in both saved layouts


# ---------------------------------------------------------------- the native build


def mixed_symbols():
    """A token automaton on a symbol that is not a str: built through the methods."""
    dfa = DFA("s", "s", {7, "a"})
    final = State("f", Tok.NUM, True)
    dfa.add_transition(dfa.start_state, final, 7)
    dfa.add_transition(dfa.start_state, final, "a")
    return lexer((1, Tok.NUM, dfa), (2, Tok.ID, run_of(LOWER, Tok.ID)))


@pytest.mark.parametrize(
    "make, kinds",
    [
        (json_lexer, T),
        (c_like, Tok),
        (lambda: lexer((1, Tok.IF, words(["if", "in"], Tok.IF)), (2, Tok.ID, run_of(LOWER, Tok.ID))), Tok),
        (lambda: lexer((1, Tok.IF, keyword("if", Tok.IF)), (2, Tok.IF, keyword("if", Tok.IF))), Tok),
        (lambda: lexer((1, Tok.NUM, run_of(DIGITS, Tok.NUM)), (2, Tok.ID, run_of(DIGITS, Tok.ID))), Tok),
        (mixed_symbols, Tok),
    ],
    ids=["json", "c-like", "nfa", "one-type", "same-words", "non-str-symbol"],
)
def test_the_token_dfa_is_the_one_the_methods_build(make, kinds):
    lx = make()
    expected = stepwise(automata_of(lx), kinds)
    lx.initialize()
    assert shape(lx.dfa) == shape(expected)
    by_state = saved(lx)[-1]
    assert list(by_state) == list(lx.dfa.states)


def test_states_in_between_keep_the_registered_values_and_flags():
    lx = json_lexer()
    lx.initialize()
    # Minimal state -> determinised states -> union states, which carry the token types.
    seen = set()
    for state in lx.dfa.states.values():
        for det in state.value:
            assert isinstance(det, State) and isinstance(det.value, set)
            for member in det.value:
                assert isinstance(member, State)
                if member.final:
                    seen.add(member.value)
    assert seen == {kind for _, kind, _ in JSON}


# ---------------------------------------------------------------- overrides


def test_overrides_see_their_calls_and_the_lexers_agree():
    plain, watched = json_lexer(), json_lexer(Watched)
    assert watched.calls == [("add_token_regex", p, k) for p, k, _ in JSON]
    assert tokens(watched) == tokens(plain)
    assert watched.calls[-1] == ("initialize",)
    assert shape(watched.dfa) == shape(plain.dfa)
    assert set(map(frozen, automata_of(watched))) == set(map(frozen, automata_of(plain)))


def frozen(dfa):
    """shape() as a hashable value, to compare sets of automata."""
    out = []
    for key, value in shape(dfa, False).items():
        if isinstance(value, dict):
            value = frozenset((k, tuple(v)) for k, v in value.items())
        elif isinstance(value, list):
            value = tuple(value)
        out.append((key, value))
    return tuple(out)


@pytest.mark.parametrize("cls", [Lexer, Watched])
def test_pickles_restore_the_same_automaton_and_scan_alike(cls):
    lx = json_lexer(cls)
    expected = tokens(lx)
    restored = pickle.loads(pickle.dumps(lx))
    assert type(restored) is cls
    assert shape(restored.dfa, False) == shape(lx.dfa, False)
    f, g = saved(lx), saved(restored)
    assert set(map(frozen, f[0])) == set(map(frozen, g[0])) and len(f[0]) == len(JSON)
    assert f[4] is lx.dfa.transition_table.entries and g[4] is restored.dfa.transition_table.entries
    assert f[-1] == g[-1]
    assert tokens(restored) == expected


def test_building_and_scanning_leaves_nothing_behind():
    def churn():
        for _ in range(3):
            lx = json_lexer()
            tokens(lx)
            mixed_symbols().initialize()

    assert_no_growth(churn)
