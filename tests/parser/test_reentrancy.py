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

# A Symbol class whose __hash__ first calls hook[0]() (replaceable meanwhile).
def hashing_runs(hook):
    class Hostile(Symbol):
        def __hash__(self):
            hook[0]()
            return Symbol.__hash__(self)
        __eq__ = Symbol.__eq__
    return Hostile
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
    # A symbol's __eq__ empties the right side of the item being advanced.
    "advanced_item_right_emptied": ("""
        victim = None
        class X(Symbol):
            def __eq__(self, other):
                if victim is not None:
                    right = fields(victim)["_right"]
                    if right and right[0] is self: right.clear()
                return Symbol.__eq__(self, other)
            __hash__ = Symbol.__hash__
        x = X("x", True)
        g = Grammar(S)
        g[S] += (x,)
        for cls, extra, fn in ((LR0Item, (), Tarnwick.goto_lr0), (LR1Item, (END,), Tarnwick.goto_lr1),
                               (LALRItem, ({END},), Tarnwick.goto_lalr)):
            victim = cls(S, [], [x], *extra)
            report(lambda: fn({victim}, Symbol("x", True), g))
        """, [CHANGED] * 3),
    # A symbol's __hash__ sets an item's _right to None between its check and FIRST(β a).
    "first_of_rest_right_none": ("""
        victims = []
        def strip():
            while victims: set_fields(victims.pop(), _right=None)
        hook = [strip]
        h = hashing_runs(hook)("B")
        g = Grammar(S)
        g[S] += (h, c)
        g[h] += (c,)
        it = LR1Item(S, [], [h, c], END)
        victims.append(it)
        report(lambda: Tarnwick.closure_lr1({it}, g))
        # The same in a build: every item the build has made loses its right side at once.
        calls = [0]
        def midway():
            calls[0] += 1
            if calls[0] == 30:
                victims.extend(o for o in gc.get_objects() if type(o) is LR1Item)
                strip()
        hook[0] = midway
        report(lambda: len(Tarnwick.get_canonical_lr1_states(g)))
        """, [r"(OK .*|RuntimeError: .*|TypeError: .*)"] * 2),
    # A symbol's __hash__ replaces the grammar's fields (same contents, new objects).
    "grammar_fields_replaced": ("""
        g = None
        def replace():
            if g is not None:
                set_fields(g, **{k: type(v)(v) for k, v in fields(g).items() if isinstance(v, (dict, set))})
        h = hashing_runs([replace])("B")
        g0 = Grammar(S)
        g0[S] += (h, c)
        g0[h] += (c,)
        g0[h] += (h, c)
        g = g0
        report(lambda: len(Tarnwick.closure_lr0({LR0Item(S, [], [h, c])}, g)))
        report(lambda: sorted(len(Tarnwick.get_kernel_items_lr0(s, g)) for s in Tarnwick.get_canonical_lr0_states(g)))
        for t in ParserType:
            report(lambda: type(Tarnwick.build_parser(g, t)).__name__)
        """, [CHANGED] * 5),
    # A get_reductor override replaces _productions_by_symbol while the builder walks it.
    "get_reductor_replaces_productions": ("""
        def f(nodes: ASTListView) -> AST: return nodes[0]
        class G(AttributedGrammar):
            def get_reductor(self, production):
                set_fields(self, **{k: type(v)(v) for k, v in fields(self).items() if isinstance(v, (dict, set))})
                return super().get_reductor(production)
        g = G(S)
        g[S] += ((A, B), f)
        g[A] += ((a,), f)
        g[B] += ((b,), f)
        g[B] += ((b, b), f)
        for t in ParserType:
            report(lambda: Tarnwick.build_parser_from_attributed(g, t).parse([tok(a), tok(b)]).symbol)
        """, [r"(OK a|RuntimeError: .*replaced.*)"] * 3),
    # A member's __eq__ gives the holder item new lookaheads while its set is probed.
    "close_lalr_holder_changed": ("""
        holder, armed = None, [False]
        class X(Symbol):
            def __hash__(self): return 7
            def __eq__(self, other):
                if armed[0]:
                    armed[0] = False
                    set_fields(holder, _lookaheads={Symbol("z%d" % k, True) for k in range(50)})
                return Symbol.__eq__(self, other)
        l1, l2 = X("l1", True), X("l2", True)
        g = Grammar(S)
        g[S] += (A,)
        g[A] += (a,)
        g[S] += (l1, l2)
        top, holder = LALRItem(S, [], [A], {l1}), LALRItem(A, [], [a], {l2})
        armed[0] = True
        report(lambda: len(Tarnwick.closure_lalr({top, holder}, g)))
        """, [CHANGED]),
    # A symbol's __eq__ empties the FIRST sets a first() override returned, mid-probe.
    "close_lalr_first_sets_cleared": ("""
        kept, armed = [], [False]
        class X(Symbol):
            def __hash__(self): return 7
            def __eq__(self, other):
                if armed[0]:
                    armed[0] = False
                    for s in kept: s.clear()
                    gc.collect()
                return Symbol.__eq__(self, other)
        class G(Grammar):
            def first(self, production):
                armed[0] = False
                s = {X("q%d" % i, True) for i in range(20)}
                kept.append(s)
                armed[0] = True
                return s
        g = G(S)
        g[S] += (A,)
        g[A] += (a,)
        top, holder = LALRItem(S, [], [A], {END}), LALRItem(A, [], [a], {X("h", True)})
        report(lambda: sorted(map(str, Tarnwick.closure_lalr({top, holder}, g))))
        """, [CHANGED]),
    # An error's type (anything, after a restore) formats itself and replaces the message.
    "error_text_fields_replaced": ("""
        from orvalt.common.types import SyntaxError
        err = SyntaxError("m", 1, 0, 1, 2)
        class Kind:
            def __format__(self, spec):
                state = list(err.__reduce__()[2])
                state[3] = "x" * 1000  # _msg
                err.__setstate__(tuple(state))
                gc.collect()
                return "KIND"
        state = list(err.__reduce__()[2])
        state[3], state[6] = "y" * 1000, Kind()  # _msg, _type
        err.__setstate__(tuple(state))
        del state
        report(lambda: str(err)[:30])
        """, [r"OK KIND ERROR at line 1: y+"]),
    # A parsing exception's position (a tuple of anything) prints itself and initializes the
    # exception again, replacing the fields the text is made of.
    "parsing_exception_text_fields_replaced": ("""
        from orvalt.parser.parser import ParsingException
        class Line:
            def __str__(self):
                exc.args = ()
                exc.__init__(tok(b), (3, 4), (b,))
                gc.collect()
                return "L"
        exc = ParsingException(None, (Line(), "".join(["x"] * 100)), (a, b))
        report(lambda: str(exc)[:60])
        """, [r"OK Unexpected end of input at line L, column x+"]),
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
