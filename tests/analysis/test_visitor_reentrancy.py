"""Host code that runs in the middle of a walk and changes the walker that runs it: a visitor
or a children selector re-initialises or restores the walker or its strategy, resets the
strategy, adds visitors or starts a nested walk. Each case runs in a child process under both
allocators and ends in a finished walk or a clear exception, never in a crash, a SystemError
or a loop."""
import os

import pytest

from isolated import ALLOCATORS, run

PRELUDE = """
import sys
sys.path.insert(0, KIT_DIR)
from orvalt.analysis.context import Context
from orvalt.analysis.visitor import ASTChildrenSelector, ASTVisitor, ASTWalker, TraversalStrategy
from orvalt.common.types import AST, Symbol

from walk_kit import Node, PostOrder
from reentrancy_kit import swap

calls = [0]
def hook(at):
    calls[0] += 1
    if calls[0] in at:
        try:
            ACT()
        except Exception as e:
            print("inner", type(e).__name__)

class Visitor(ASTVisitor):
    def __init__(self):
        super().__init__(Context)
    def visit(self, ast, context):
        hook(VISIT_AT)

class Selector(ASTChildrenSelector):
    def __init__(self):
        super().__init__(Context)
    def select_children(self, ast, context):
        hook(SELECT_AT)
        return ast.children()

strategy = PostOrder()
strategy.set_default_selector(Selector())
w = ASTWalker(Context(), strategy)
w._add_visitor(AST, Visitor())
"""
# The child finds the shared walk classes beside this file.
PRELUDE = PRELUDE.replace("KIT_DIR", repr(os.path.dirname(os.path.abspath(__file__))), 1)


ACTS = {
    "reinit_walker": "w.__init__(Context(), PostOrder())",
    "restore_walker": "swap(w, ASTWalker(Context(), PostOrder()))",
    **{f"restore_walker_field_{i}": f"swap(w, ASTWalker(Context(), PostOrder()), {i})" for i in range(4)},
    "add_visitor": "w._add_visitor(AST, Visitor())",
    "nested_walk": "w.walk(Node('Z', [Node('q')]))",
    "reset_strategy": "strategy.reset()",
    "reinit_strategy": "strategy.__init__()",
    "restore_strategy": "swap(strategy, PostOrder())",
    **{f"restore_strategy_field_{i}": f"swap(strategy, PostOrder(), {i})" for i in range(4)},
    "replace_selector": "strategy.set_default_selector(ASTChildrenSelector(Context))",
    "empty_stack": "strategy.stack.clear()",
}
MOMENTS = {"visit": "(2, 3)", "select": "(4,)"}


@pytest.mark.parametrize("allocator", ALLOCATORS)
@pytest.mark.parametrize("moment", MOMENTS)
@pytest.mark.parametrize("act", ACTS)
def test_host_code_changes_the_walker_mid_walk(act, moment, allocator):
    at = MOMENTS[moment]
    code = PRELUDE + f"""
ACT = lambda: {ACTS[act]}
VISIT_AT, SELECT_AT = {at if moment == "visit" else "()"}, {at if moment == "select" else "()"}
for root in (Node("R", [Node("A", [Node("x"), Node("y")]), Node("z")]), Node("S", [Node("t")])):
    try:
        w.walk(root)
    except Exception as e:
        print("outer", type(e).__name__)
print("DONE", calls[0])
"""
    status, out, err = run(code, allocator, timeout=60)
    assert status == 0, f"status {status}\n{out}\n{err[-3000:]}"
    assert "SystemError" not in out + err
    assert out.splitlines()[-1].startswith("DONE"), out
