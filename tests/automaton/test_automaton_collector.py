"""A collector pass that runs while an automaton is read (the reading polls for signals, and
a poll runs a pending pass) runs host code: a gc callback or a finalizer that edits the
automaton. The read sees the automaton before or after the edit, never a half of each: each
case runs in a child process under both allocators and ends in a result or a clear
exception, never in a crash."""
import itertools

import pytest

from isolated import ALLOCATORS
from test_automaton_reentrancy import ACTS as SYMBOL_KEY_ACTS
from test_automaton_reentrancy import OPERATIONS as SYMBOL_KEY_OPERATIONS
from test_automaton_reentrancy import survived

PRELUDE = """
import gc
from orvalt.automaton.automaton import DFA, State, _automaton_union
from orvalt.common.enums import TokenType
from orvalt.common.types import Symbol
from orvalt.lexer.lumbrel import Lumbrel

class Tok(TokenType):
    ID = "ID"
    INVALID_TOKEN = "INVALID_TOKEN"

def symbol_of(type_: Tok, text: str) -> Symbol:
    return Symbol(str(type_), True)

hostile, fired = [False], [False]

class Evil:
    # a symbol whose hash empties the table that holds it, once it is in
    def __hash__(self):
        if hostile[0]:
            d.transition_table.entries.clear()
        return 1
    def __eq__(self, other):
        return self is other

def hostile_key():
    # the key and its destination name are held by the table alone
    d.transition_table.entries[("s", Evil())] = "".join(["fi", "n"])
    hostile[0] = True

d = DFA("s", None, {"a"})
f = State("fin", Tok.ID, True)
d.add_transition(d.start_state, f, "a")
d.add_transition(f, f, "a")
lx = Lumbrel(symbol_of, DFA("EMPTY", "EMPTY", set()))
lx[1, Tok.ID] = d

def on_pass(phase, info):
    if phase == "start" and armed and not fired[0]:
        fired[0] = True
        ACT()

armed = False
gc.callbacks.append(on_pass)
"""

ACTS = {
    "hostile_key": "hostile_key()",
    **{name: SYMBOL_KEY_ACTS[name] for name in ("clear_table", "replace_table", "clear_states")},
}
OPERATIONS = {
    **{name: SYMBOL_KEY_OPERATIONS[name] for name in ("minimize", "to_deterministic", "complete")},
    "union": "_automaton_union({d})",
    "initialize": "lx.initialize()",
}


@pytest.mark.parametrize("act, operation", list(itertools.product(ACTS, OPERATIONS)))
@pytest.mark.parametrize("allocator", ALLOCATORS)
def test_a_collector_pass_edits_the_automaton_being_read(allocator, act, operation):
    code = PRELUDE + f"""
ACT = lambda: {ACTS[act]}
gc.collect()
gc.set_threshold(1)  # the first allocation inside the operation schedules a pass
armed = True
try:
    {OPERATIONS[operation]}
except Exception as e:
    print("raised", type(e).__name__)
gc.set_threshold(2000)
print("fired" if fired[0] else "not fired")
print("DONE")
"""
    assert survived(code, allocator)[-2:] == ["fired", "DONE"]
