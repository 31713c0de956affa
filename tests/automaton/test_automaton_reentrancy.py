"""Host code that runs in the middle of an automaton operation and changes the automaton: a
symbol key's __eq__/__hash__ (a str subclass stored in the transition table, or passed in)
clears or replaces `states`, the transition table, `current_state` or the start state, or
restores the automaton from another one's saved state. Each case runs in a child process
under both allocators and ends in a result or a clear exception, never in a crash, a
SystemError or a loop."""
import pytest

from isolated import ALLOCATORS, run

PRELUDE = """
from orvalt.automaton.automaton import DFA, NFA, State
from reentrancy_kit import swap

armed, calls = [False], [0]

class K(str):
    # a symbol whose comparisons run ACT (the first three times once armed)
    def __hash__(self):
        return str.__hash__(self)
    def __eq__(self, other):
        if armed[0]:
            calls[0] += 1
            if calls[0] < 4:
                try:
                    ACT()
                except Exception as e:
                    print("inner", type(e).__name__)
        return str.__eq__(self, other)

d = DFA("s", "s", {K("a"), K("b"), "c"})
f = State("f", 1, True)
d.add_transition(d.start_state, f, K("a"))
d.add_transition(f, f, K("b"))
d.accepts("ab")  # compiled before the keys turn hostile
"""

ACTS = {
    "clear_states": "d.states.clear()",
    "clear_table": "d.transition_table.entries.clear()",
    "replace_table": "setattr(d.transition_table, 'entries', {})",
    "clear_rows": "[row.clear() for row in list(d.transition_table.entries.values())]",
    "replace_current": "setattr(d, 'current_state', State('zz', None, True))",
    "replace_start": "setattr(d, 'start_state', State('y', None, False))",
    "clear_alphabet": "d.alphabet.clear()",
    "add_transition": "d.add_transition(d.start_state, State('n', None, True), 'b')",
    "restart": "d.restart()",
    "reinit": "d.__init__('q', 'q', set('a'))",
    "restore_all": "swap(d, DFA('q', 'q', set('z')))",
    **{f"restore_field_{i}": f"swap(d, DFA('q', 'q', set('z')), {i})" for i in range(8)},
}
OPERATIONS = {
    "accepts": "d.accepts('abb')",
    "feed": "d.feed('a') or d.feed(K('b'))",
    "next_state": "d.next_state(f, 'b')",
    "minimize": "d.minimize()",
    "complete": "d.complete()",
    "to_deterministic": "d.to_deterministic()",
    "add_transition": "d.add_transition(f, d.start_state, K('a'))",
}


@pytest.mark.parametrize("allocator", ALLOCATORS)
@pytest.mark.parametrize("operation", OPERATIONS)
@pytest.mark.parametrize("act", ACTS)
def test_a_symbol_key_changes_the_automaton_mid_operation(act, operation, allocator):
    code = PRELUDE + f"""
ACT = lambda: {ACTS[act]}
armed[0] = True
for step in (lambda: {OPERATIONS[operation]}, lambda: d.accepts("ab"), lambda: d.final_states()):
    try:
        step()
    except Exception as e:
        print("outer", type(e).__name__)
print("DONE")
"""
    assert survived(code, allocator)[-1] == "DONE"


def survived(code, allocator):
    """The lines a child printed, once it ended normally and printed no SystemError."""
    status, out, err = run(code, allocator, timeout=60)
    assert status == 0, f"status {status}\n{out}\n{err[-3000:]}"
    assert "SystemError" not in out + err
    return out.splitlines()
