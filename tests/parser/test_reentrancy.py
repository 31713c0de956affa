"""Host code that runs in the middle of a native operation and changes what the operation
holds: a symbol's __hash__/__eq__/__format__, a first() or get_reductor() override, a
reductor, a key compared inside a dict lookup. Each case runs in a child process under both
allocators and must end in a result or a clear exception, never in a crash, a SystemError
or a loop."""
import re
import textwrap

import pytest

from isolated import ALLOCATORS, run

PRELUDE = """
import gc, sys
from orvalt.common.types import Symbol, AST, ASTListView
from orvalt.grammar.grammar import Grammar, AttributedGrammar, Production
from orvalt.parser.dorsely import LR0Item
from orvalt.parser.corvask import LR1Item
from orvalt.parser.fennock import LALRItem
from orvalt.parser.parser import BottomUpParser
from orvalt.parser.parser_type import ParserType
from orvalt.parser.tarnwick import Tarnwick
from orvalt.parser.bottom_up_parser_actions import BottomUpParserAction
from reentrancy_kit import fields, set_fields, tok, report
SHIFT, REDUCE, ACCEPT = (format(m, "") for m in BottomUpParserAction)
S, A, B = Symbol("S"), Symbol("A"), Symbol("B")
a, b, c, END = Symbol("a", True), Symbol("b", True), Symbol("c", True), Symbol("$", True)
"""

# A result, or an exception that names what went wrong.
TABLES_BROKEN = r"RuntimeError: the parse tables are inconsistent: "
CHANGED = r"(OK .*|RuntimeError: .*(changed|replaced).*)"

CASES = {
    # A SHIFT on the end symbol at the end of input consumes no token.
    "shift_end_then_accept": ("""
        p = BottomUpParser("I0", {}, {("I0", a): (SHIFT, "I1"), ("I1", END): (SHIFT, "I2"), ("I2", END): (ACCEPT, None)})
        report(lambda: p.parse([tok(a)]))
        """, [TABLES_BROKEN + r"a SHIFT on the end of input in state I1 \(\$\)"]),
    "shift_end_then_reduce": ("""
        P = Production(S, [a, END])
        act = {("I0", a): (SHIFT, "I1"), ("I1", END): (SHIFT, "I2"), ("I2", END): (REDUCE, P), ("I3", END): (ACCEPT, None)}
        p = BottomUpParser("I0", {("I0", S): "I3"}, act)
        report(lambda: p.parse([tok(a)]))
        p.add_reductor(P, lambda nodes: nodes[1])
        report(lambda: p.parse([tok(a)]))
        """, [TABLES_BROKEN + "a SHIFT on the end of input.*"] * 2),
    "shift_end_loops": ("""
        p = BottomUpParser("I0", {}, {("I0", a): (SHIFT, "I1"), ("I1", END): (SHIFT, "I1"), ("I2", END): (ACCEPT, None)})
        report(lambda: p.parse([tok(a)]))
        report(lambda: p.parse([]))
        """, [TABLES_BROKEN + "a SHIFT on the end of input.*", r"ParsingException: Unexpected end of input; expected 'a'"]),
    # The end symbol carried by a token accepts only when nothing follows it.
    "accept_with_input_left": ("""
        p = BottomUpParser("I0", {}, {("I0", a): (SHIFT, "I1"), ("I1", END): (ACCEPT, None)})
        report(lambda: p.parse([tok(a), tok(END), tok(a)]))
        report(lambda: p.parse([tok(a), tok(END)]))
        """, [r"ParsingException: Unexpected token 'a' \(symbol 'a'\) at line 1, column 0; no more input was expected",
              r"OK a"]),
    # A token whose symbol the tables have as a non-terminal is refused, not shifted.
    "nonterminal_token": ("""
        P = Production(S, [a])
        goto = {("I0", S): "I1"}
        act = {("I0", a): (SHIFT, "I2"), ("I0", S): (SHIFT, "I1"), ("I2", END): (REDUCE, P), ("I1", END): (ACCEPT, None)}
        p = BottomUpParser("I0", goto, act)
        report(lambda: p.parse([tok(S, "x")]))
        report(lambda: p.parse([tok(a)]).symbol)
        """, [r"ParsingException: Unexpected token 'x' \(symbol 'S'\) at line 1, column 0; expected 'a'", r"OK S"]),
    # A key's __eq__ replaces the parser's reductor dict (and parses again) while the
    # production's reductor is looked up in it.
    "reductor_dict_replaced": ("""
        parser, armed = None, [False]
        class Prod:
            def __init__(self, n): self.n, self.head, self.production = n, S, [a]
            def __hash__(self): return 1
            def __eq__(self, other):
                if armed[0]:
                    armed[0] = False
                    set_fields(parser, _reductors={})
                    print("nested", parser.parse([tok(a)]).symbol)
                return self.n == other.n
        P = Prod(1)
        parser = BottomUpParser("I0", {("I0", S): "I2"}, {("I0", a): (SHIFT, "I1"), ("I1", END): (REDUCE, P), ("I2", END): (ACCEPT, None)})
        parser.add_reductor(Prod(2), lambda n: n[0])
        parser.add_reductor(Prod(1), lambda n: n[0])
        armed[0] = True
        report(lambda: parser.parse([tok(a)]).symbol)
        """, [r"nested S", r"OK (a|S)"]),
    # The head's __format__ rewrites the lists already stored while the text is composed.
    "item_text_lists_rewritten": ("""
        target = None
        class Head(Symbol):
            def __format__(self, spec):
                if target is not None:
                    for v in target.__reduce__()[2]:
                        if isinstance(v, list): v[:] = [12345, "x", None]
                return "H"
        for cls, extra in ((LR1Item, END), (LALRItem, {END})):
            target = cls.__new__(cls)
            report(lambda: (target.__init__(Head("S"), [a, b], [b, a], extra), str(target))[1])
        """, [r"OK H -> a b ◦ b a \(\$\)", r"OK H -> a b ◦ b a \{\$\}"]),
}


@pytest.mark.parametrize("allocator", ALLOCATORS)
@pytest.mark.parametrize("case", CASES)
def test_host_code_in_the_middle(case, allocator):
    code, expected = CASES[case]
    status, out, err = run(PRELUDE + textwrap.dedent(code), allocator, timeout=60)
    assert status == 0, f"status {status}\n{out}\n{err[-3000:]}"
    lines = out.splitlines()
    assert len(lines) == len(expected), out
    for line, pattern in zip(lines, expected):
        assert re.fullmatch(pattern, line), line
        assert "SystemError" not in line
