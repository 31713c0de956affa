"""The bottom-up parse driver: hand-written SLR tables, reductors, epsilon, errors and bad tables."""
import copy
import gc
import hashlib
import pickle
import weakref

import pytest

from orvalt.common.types import AST, ASTListView, Symbol, Token
from orvalt.grammar.grammar import Production
from orvalt.parser import parser as parser_module
from orvalt.parser.bottom_up_parser_actions import BottomUpParserAction
from orvalt.parser.parser import BottomUpParser, Parser, ParseTreeNode, ParsingException
from orvalt.parser.parser_type import ParserType

from isolated import run
from grammar_fixtures import LIST_PARSER_SCRIPT

SHIFT, REDUCE, ACCEPT = (format(m, "") for m in BottomUpParserAction)


class Prod:
    """Stands in for grammar.Production: head, body, value equality and hash."""

    def __init__(self, head, body):
        self._head, self._body = head, list(body)

    head = property(lambda self: self._head)
    production = property(lambda self: self._body)

    def __eq__(self, other):
        return isinstance(other, Prod) and other._head == self._head and other._body == self._body

    def __hash__(self):
        return hash((self._head, tuple(self._body)))

    def __repr__(self):
        return f"{self._head} -> {' '.join(map(str, self._body))}"

    def __reduce__(self):
        return Prod, (self._head, self._body)


def tok(symbol, text=None, line=1, column=0):
    """A token as a lexer makes it (made through its saved state: same fields)."""
    text = symbol.symbol if text is None else text
    t = Token.__new__(Token)
    t.__setstate__((column + len(text), line, False, column, line, symbol, text, None))
    return t


def tokens(symbols, text):
    """Tokens for the space-separated words of `text`, with their columns."""
    out, column = [], 0
    for word in text.split():
        column = text.index(word, column)
        out.append(tok(symbols.get(word, symbols["id"]), word, 1, column))
        column += len(word)
    return out


def items(view):
    """The nodes a view shows, read from its fields."""
    state = view.__reduce__()[2]
    data, end, start = state[:3]
    return data[start:end]


def fields(node):
    """The saved fields of a parse tree node by name."""
    names = ("_children", "_end_column", "_end_line", "_is_error", "_start_column", "_start_line", "_symbol")
    return dict(zip(names, node.__reduce__()[2]))


def text_of(token):
    """The text of a token, from its saved fields."""
    return token.__reduce__()[2][6]


class Value(AST):
    """A reductor result carrying a number."""

    def __init__(self, value):
        self.value = value


# ---------------------------------------------------------------- the expression grammar

E, T, F = (Symbol(x) for x in "ETF")
PLUS, TIMES, LP, RP, ID = (Symbol(x, True) for x in ("+", "*", "(", ")", "id"))
END = Symbol("$", True)
EXPR = {"+": PLUS, "*": TIMES, "(": LP, ")": RP, "id": ID, "$": END}

P1, P2, P3, P4, P5, P6 = (
    Prod(E, [E, PLUS, T]),
    Prod(E, [T]),
    Prod(T, [T, TIMES, F]),
    Prod(T, [F]),
    Prod(F, [LP, E, RP]),
    Prod(F, [ID]),
)

# The textbook SLR table: per state, terminal -> "sN" | "rN" | "acc", and non-terminal -> goto.
SLR = {
    0: {ID: "s5", LP: "s4", E: 1, T: 2, F: 3},
    1: {PLUS: "s6", END: "acc"},
    2: {PLUS: "r2", TIMES: "s7", RP: "r2", END: "r2"},
    3: {PLUS: "r4", TIMES: "r4", RP: "r4", END: "r4"},
    4: {ID: "s5", LP: "s4", E: 8, T: 2, F: 3},
    5: {PLUS: "r6", TIMES: "r6", RP: "r6", END: "r6"},
    6: {ID: "s5", LP: "s4", T: 9, F: 3},
    7: {ID: "s5", LP: "s4", F: 10},
    8: {PLUS: "s6", RP: "s11"},
    9: {PLUS: "r1", TIMES: "s7", RP: "r1", END: "r1"},
    10: {PLUS: "r3", TIMES: "r3", RP: "r3", END: "r3"},
    11: {PLUS: "r5", TIMES: "r5", RP: "r5", END: "r5"},
}


def plain_tables(rows, productions, fresh=False, shift_nonterminals=False, kinds=(SHIFT, REDUCE, ACCEPT)):
    """GOTO and ACTION tables keyed by ("I<n>", Symbol), as the builders hand them over.

    `fresh` makes a new equal production per reduce entry (as the SLR and LR(1) builders do);
    `shift_nonterminals` adds the SHIFT entries on non-terminals that the builders write too.
    """
    goto, action = {}, {}
    shift, reduce, accept = kinds
    for state, row in rows.items():
        for symbol, entry in row.items():
            key = (f"I{state}", symbol)
            if isinstance(entry, int):
                goto[key] = f"I{entry}"
                if shift_nonterminals:
                    action[key] = (shift, f"I{entry}")
            elif entry == "acc":
                action[key] = (accept, None)
            elif entry[0] == "s":
                goto[key] = action_target = f"I{entry[1:]}"
                action[key] = (shift, action_target)
            else:
                p = productions[int(entry[1:]) - 1]
                action[key] = (reduce, Prod(p.head, p.production) if fresh else p)
    return goto, action


def expression_parser(**options):
    return BottomUpParser("I0", *plain_tables(SLR, [P1, P2, P3, P4, P5, P6], **options))


def evaluator(parser, env):
    """Registers reductors that evaluate the expression, ids looked up in `env`."""
    parser.add_reductor(P1, lambda v: Value(items(v)[0].value + items(v)[2].value))
    parser.add_reductor(P2, lambda v: items(v)[0])
    parser.add_reductor(P3, lambda v: Value(items(v)[0].value * items(v)[2].value))
    parser.add_reductor(P4, lambda v: items(v)[0])
    parser.add_reductor(P5, lambda v: items(v)[1])
    parser.add_reductor(P6, lambda v: Value(env[text_of(items(v)[0])]))
    return parser


def shape(node):
    """A parse tree as nested tuples: (symbol, children...) or the token text."""
    if isinstance(node, Token):
        return text_of(node)
    return (str(fields(node)["_symbol"]), *map(shape, node.children()))


# ---------------------------------------------------------------- the modules

def test_enumerations():
    assert [m.name for m in ParserType] == ["SLR", "LR1", "LALR1"]
    assert (SHIFT, REDUCE, ACCEPT) == ("SHIFT", "REDUCE", "ACCEPT")
    for member in BottomUpParserAction:
        assert type(format(member, "")) is str and member == format(member, "")
    assert parser_module.BottomUpParserAction is BottomUpParserAction


def test_classes():
    assert issubclass(BottomUpParser, Parser) and issubclass(ParseTreeNode, AST)
    assert issubclass(ParsingException, Exception)
    assert "__pyx_vtable__" in Parser.__dict__ and "__pyx_vtable__" in BottomUpParser.__dict__
    with pytest.raises(NotImplementedError):
        Parser().parse([])
    assert Parser().__reduce__() == (parser_module.__pyx_unpickle_Parser, (Parser, 0xE3B0C44, ()))
    assert type(pickle.loads(pickle.dumps(Parser()))) is Parser


# ---------------------------------------------------------------- parsing

@pytest.mark.parametrize(
    "text, value",
    [
        ("id", 2),
        ("id + id * id", 2 + 3 * 4),
        ("id * id + id", 2 * 3 + 4),
        ("( id + id ) * id", (2 + 3) * 4),
        ("( ( id ) )", 2),
        ("id + id + id + id", 2 + 3 + 4 + 5),
    ],
)
@pytest.mark.parametrize(
    "options",
    [{}, {"fresh": True}, {"shift_nonterminals": True}, {"kinds": tuple(BottomUpParserAction)}],
    ids=["own-productions", "equal-productions", "builder-shape", "enum-kinds"],
)
def test_expressions_evaluate(text, value, options):
    words = text.split()
    env = {}
    numbers = iter(range(2, 100))
    for i, w in enumerate(words):
        if w == "id":
            words[i] = f"x{i}"
            env[f"x{i}"] = next(numbers)
    toks = tokens(EXPR, " ".join(words))
    parser = evaluator(expression_parser(**options), env)
    assert parser.parse(toks).value == value
    # any iterable, and with the end token a lexer adds
    assert parser.parse(iter(toks)).value == value
    assert parser.parse(toks + [tok(END, "", 1, 99)]).value == value


def test_parse_tree_without_reductors():
    toks = tokens(EXPR, "a + b * ( c )")
    root = expression_parser().parse(toks)
    assert type(root) is ParseTreeNode
    assert shape(root) == (
        "E",
        ("E", ("T", ("F", "a"))),
        "+",
        ("T", ("T", ("F", "b")), "*", ("F", "(", ("E", ("T", ("F", "c"))), ")")),
    )
    f = fields(root)
    assert (f["_start_line"], f["_start_column"], f["_end_line"], f["_end_column"]) == (1, 0, 1, 13)
    assert f["_symbol"] == E and f["_is_error"] is False
    assert root.children()[1] is toks[1]
    assert root.children() is not root.children()


def test_reductors_only_for_some_productions():
    parser = expression_parser(fresh=True)
    parser.add_reductor(P6, lambda v: Value(7))
    root = parser.parse(tokens(EXPR, "a + b"))
    assert type(root) is ParseTreeNode and fields(root)["_symbol"] == E
    leaves = [root.children()[0].children()[0].children()[0], root.children()[2].children()[0]]
    assert [type(x) for x in leaves] == [Value, Value]


def test_reductor_gets_own_view_and_may_keep_it():
    parser = expression_parser(fresh=True)
    kept = []

    def keep(view):
        kept.append(view)
        return Value(len(kept))

    for p in (P1, P2, P3, P4, P5, P6):
        parser.add_reductor(p, keep)
    toks = tokens(EXPR, "a + b")
    parser.parse(toks)
    assert all(type(v) is ASTListView for v in kept)
    assert len({id(v.__reduce__()[2][0]) for v in kept}) == len(kept)  # a list of its own each
    bodies = [[text_of(n) if isinstance(n, Token) else n.value for n in items(v)] for v in kept]
    # F -> a, T -> F, E -> T, F -> b, T -> F, E -> E + T
    assert bodies == [["a"], [1], [2], ["b"], [4], [3, "+", 5]]


@pytest.mark.skipif(not hasattr(ASTListView, "__getitem__"), reason="ASTListView indexing not available yet")
def test_reductor_reads_view_by_index():
    parser = expression_parser()
    seen = []
    parser.add_reductor(P6, lambda v: seen.append((len(v), v[0], list(v))) or Value(1))
    toks = tokens(EXPR, "a")
    parser.parse(toks)
    assert seen == [(1, toks[0], [toks[0]])]


def test_reductor_lookup_by_equality_and_replacement():
    parser = expression_parser(fresh=True)
    assert parser.get_reductor(P6) is None
    first, second = (lambda v: Value(1)), (lambda v: Value(2))
    parser.add_reductor(Prod(F, [ID]), first)
    assert parser.get_reductor(P6) is first
    assert parser.parse(tokens(EXPR, "a")).children()[0].children()[0].value == 1
    parser.add_reductor(P6, second)  # replaces, and the driver sees the change
    assert parser.get_reductor(Prod(F, [ID])) is second
    assert parser.parse(tokens(EXPR, "a")).children()[0].children()[0].value == 2


def test_reductor_errors_propagate():
    parser = expression_parser()

    def boom(view):
        raise ZeroDivisionError("boom")

    parser.add_reductor(P6, boom)
    with pytest.raises(ZeroDivisionError, match="boom"):
        parser.parse(tokens(EXPR, "a + b"))
    parser.add_reductor(P6, lambda v: 42)
    with pytest.raises(TypeError, match=r"^Cannot convert int to orvalt\.common\.types\.AST$"):
        parser.parse(tokens(EXPR, "a"))
    # A reductor that cannot be called is refused when registered; one that a restore put in
    # place fails the reduce, naming the production.
    for bad in ("not callable", None):
        with pytest.raises(TypeError, match=r"^Argument 'reductor' has incorrect type \(expected callable, got "):
            parser.add_reductor(P6, bad)
    state = parser.__reduce__()[2]
    parser.__setstate__(state[:3] + ({P6: None},))
    with pytest.raises(TypeError, match=r"^the reductor registered for F -> id is not callable \(got NoneType\)$"):
        parser.parse(tokens(EXPR, "a"))


def test_reentrant_reductor():
    """A reductor may parse with the same parser and register reductors meanwhile."""
    parser = expression_parser()
    inner = []

    def reenter(view):
        if not inner:
            inner.append(None)
            inner[0] = parser.parse(tokens(EXPR, "x * y"))
            parser.add_reductor(P2, lambda v: Value(-1))
        return Value(0)

    parser.add_reductor(P6, reenter)
    root = parser.parse(tokens(EXPR, "a + b"))
    assert fields(inner[0])["_symbol"] == E
    assert root.children()[0].value == -1  # E -> T reduced after the registration


# ---------------------------------------------------------------- epsilon

S, A, L = Symbol("S"), Symbol("A"), Symbol("L")
a, b, x = Symbol("a", True), Symbol("b", True), Symbol("x", True)
EPS = Symbol("ε", True, True)

# S -> A b, A -> a | ε
OPT = [Prod(S, [A, b]), Prod(A, [a]), Prod(A, [EPS])]
OPT_SLR = {
    0: {a: "s3", EPS: "s4", S: 1, A: 2},
    1: {END: "acc"},
    2: {b: "s5"},
    3: {b: "r2"},
    4: {b: "r3"},
    5: {END: "r1"},
}
# S -> L, L -> L x | ε
LIST = [Prod(S, [L]), Prod(L, [L, x]), Prod(L, [EPS])]
LIST_SLR = {
    0: {EPS: "s3", S: 1, L: 2},
    1: {END: "acc"},
    2: {END: "r1", x: "s4"},
    3: {x: "r3", END: "r3"},
    4: {x: "r2", END: "r2"},
}


def test_epsilon_production_consumes_no_input():
    parser = BottomUpParser("I0", *plain_tables(OPT_SLR, OPT))
    assert shape(parser.parse([tok(b)])) == ("S", ("A",), "b")
    assert shape(parser.parse([tok(a), tok(b)])) == ("S", ("A", "a"), "b")
    seen = []
    parser.add_reductor(OPT[2], lambda v: seen.append(items(v)) or Value(0))
    parser.parse([tok(b)])
    assert seen == [[None]]  # epsilon stands in the body as None


@pytest.mark.parametrize("n", [0, 1, 5, 200])
def test_epsilon_list(n):
    parser = BottomUpParser("I0", *plain_tables(LIST_SLR, LIST, fresh=True))
    parser.add_reductor(LIST[0], lambda v: items(v)[0])
    parser.add_reductor(LIST[1], lambda v: Value(items(v)[0].value + 1))
    parser.add_reductor(LIST[2], lambda v: Value(0))
    assert parser.parse([tok(x, "x", 1, i) for i in range(n)]).value == n


def test_epsilon_error_lists_what_either_side_accepts():
    parser = BottomUpParser("I0", *plain_tables(OPT_SLR, OPT))
    with pytest.raises(ParsingException) as e:
        parser.parse([tok(x, "x", 3, 4)])
    assert e.value.expected == (a, b)
    assert str(e.value) == "Unexpected token 'x' (symbol 'x') at line 3, column 4; expected one of: 'a', 'b'"


# ---------------------------------------------------------------- errors

@pytest.mark.parametrize(
    "text, bad, position, expected",
    [
        ("a + + b", 2, (1, 4), (LP, ID)),
        ("a b", 1, (1, 2), (END, PLUS, RP, TIMES)),
        (") a", 0, (1, 0), (LP, ID)),
        ("( a + b", None, (1, 7), (PLUS, RP)),
        ("a +", None, (1, 3), (LP, ID)),
        ("", None, None, (LP, ID)),
    ],
)
def test_unexpected_tokens(text, bad, position, expected):
    toks = tokens(EXPR, text)
    with pytest.raises(ParsingException) as e:
        expression_parser(fresh=True).parse(toks)
    err = e.value
    assert err.token is (None if bad is None else toks[bad])
    assert err.position == position
    # end of input, then the terminals by text (non-terminals never listed)
    assert err.expected == tuple(sorted(expected, key=lambda s: s.symbol))


def test_error_messages():
    with pytest.raises(ParsingException) as e:
        expression_parser().parse(tokens(EXPR, "a + + b"))
    assert str(e.value) == "Unexpected token '+' (symbol '+') at line 1, column 4; expected one of: '(', 'id'"
    with pytest.raises(ParsingException) as e:
        expression_parser().parse(tokens(EXPR, "( a"))
    assert str(e.value) == "Unexpected end of input at line 1, column 3; expected one of: ')', '+'"
    with pytest.raises(ParsingException) as e:
        expression_parser().parse([])
    assert str(e.value) == "Unexpected end of input; expected one of: '(', 'id'"


@pytest.mark.parametrize(
    "symbol", [Symbol("?", True), None, Symbol("id", False)], ids=["unknown", "none", "same-text-non-terminal"]
)
def test_token_with_a_symbol_the_tables_do_not_know(symbol):
    bad = tok(ID, "q")
    bad.__setstate__((1, 1, False, 0, 1, symbol, "q", None))
    with pytest.raises(ParsingException) as e:
        expression_parser().parse([bad])
    assert e.value.token is bad and e.value.expected == (LP, ID)


def test_tokens_after_the_end_token():
    toks = tokens(EXPR, "a") + [tok(END, "", 1, 1), tok(ID, "b", 2, 0)]
    with pytest.raises(ParsingException) as e:
        expression_parser().parse(toks)
    assert e.value.token is toks[2] and e.value.expected == ()
    assert str(e.value) == "Unexpected token 'b' (symbol 'id') at line 2, column 0; no more input was expected"


def test_input_that_is_not_tokens():
    parser = expression_parser()
    with pytest.raises(TypeError, match=r"^Cannot convert str to orvalt\.common\.types\.Token$"):
        parser.parse(["id"])
    with pytest.raises(TypeError, match=r"^Cannot convert NoneType to orvalt\.common\.types\.Token$"):
        parser.parse(tokens(EXPR, "a +") + [None])
    with pytest.raises(TypeError, match="not iterable"):
        parser.parse(3)

    def failing():
        yield tok(ID)
        raise KeyError("lexer")

    with pytest.raises(KeyError, match="lexer"):
        parser.parse(failing())


def test_parsing_exception_class():
    token = tok(ID, "q", 2, 5)
    e = ParsingException(token, (2, 5), [ID, PLUS])
    assert (e.token, e.position, e.expected, e.args) == (token, (2, 5), (ID, PLUS), (token, (2, 5), [ID, PLUS]))
    assert str(e) == "Unexpected token 'q' (symbol 'id') at line 2, column 5; expected one of: 'id', '+'"
    r = pickle.loads(pickle.dumps(ParsingException(None, None, (ID,))))
    assert (r.token, r.position, r.expected, str(r)) == (None, None, (ID,), "Unexpected end of input; expected 'id'")
    with pytest.raises(TypeError, match="Argument 'token' has incorrect type"):
        ParsingException("q", None, ())
    with pytest.raises(TypeError, match="Argument 'position' has incorrect type"):
        ParsingException(None, [1, 2], ())
    with pytest.raises(TypeError, match="Cannot convert int to"):
        ParsingException(None, None, [1])
    bare = ParsingException.__new__(ParsingException)
    assert (bare.token, bare.expected) == (None, None)
    assert str(bare) == "Unexpected end of input; no more input was expected"


# ---------------------------------------------------------------- bad tables

def test_constructor_arguments():
    goto, action = plain_tables(SLR, [P1, P2, P3, P4, P5, P6])
    with pytest.raises(TypeError, match=r"takes exactly 3 positional arguments \(2 given\)"):
        BottomUpParser("I0", goto)
    with pytest.raises(TypeError, match=r"Argument 'initial_state' has incorrect type \(expected str, got int\)"):
        BottomUpParser(0, goto, action)
    with pytest.raises(TypeError, match=r"Argument 'goto_table' has incorrect type \(expected dict, got list\)"):
        BottomUpParser("I0", [], action)
    with pytest.raises(TypeError, match=r"Argument 'action_table' has incorrect type \(expected dict, got NoneType\)"):
        BottomUpParser("I0", goto, None)


def _broken(edit):
    goto, action = plain_tables(SLR, [P1, P2, P3, P4, P5, P6])
    edit(goto, action)
    return goto, action


class NoHead:
    production = [ID]


class TerminalBody:
    head = F
    production = "id"


@pytest.mark.parametrize(
    "edit, error, message",
    [
        (lambda g, a: g.update({("I0",): "I1"}), TypeError, r"GOTO table keys must be \(state name, Symbol\) pairs"),
        (lambda g, a: g.update({(0, E): "I1"}), TypeError, "GOTO table keys must be"),
        (lambda g, a: a.update({("I0", "id"): (SHIFT, "I5")}), TypeError, "ACTION table keys must be"),
        (lambda g, a: g.update({("I0", E): 1}), TypeError, r"GOTO target of .* must be a state name \(str\), got int"),
        (lambda g, a: a.update({("I0", ID): [SHIFT, "I5"]}), TypeError, r"must be a \(kind, target\) pair"),
        (lambda g, a: a.update({("I0", ID): (SHIFT,)}), TypeError, r"must be a \(kind, target\) pair"),
        (lambda g, a: a.update({("I0", ID): ("JUMP", "I5")}), ValueError, "has an unknown kind 'JUMP'"),
        (lambda g, a: a.update({("I0", ID): (None, "I5")}), ValueError, "has an unknown kind None"),
        (lambda g, a: a.update({("I0", ID): (SHIFT, 5)}), TypeError, r"SHIFT target of .* \(str\), got int"),
        (lambda g, a: a.update({("I1", END): (ACCEPT, "I0")}), TypeError, "ACCEPT target of .* must be None, got str"),
        (lambda g, a: a.update({("I3", END): (REDUCE, None)}), TypeError, "REDUCE target of .* must be a production"),
        (lambda g, a: a.update({("I3", END): (REDUCE, NoHead())}), TypeError, "must be a production"),
        (lambda g, a: a.update({("I3", END): (REDUCE, TerminalBody())}), TypeError,
         r"^body of the REDUCE target of \('I3', \$\) must be a list, got str$"),
        (lambda g, a: a.update({("I3", END): (REDUCE, Prod("F", [ID]))}), TypeError,
         r"^head of the REDUCE target of \('I3', \$\) must be a Symbol, got str$"),
        # a production made without its initializer has no text of its own to show
        (lambda g, a: a.update({("I3", END): (REDUCE, Production.__new__(Production))}), TypeError,
         r"^head of the REDUCE target of \('I3', \$\) must be a Symbol, got NoneType$"),
        (lambda g, a: a.pop(("I1", END)), ValueError, "^the ACTION table has no ACCEPT entry$"),
        (lambda g, a: a.update({("I8", TIMES): (ACCEPT, None)}), ValueError, "ACCEPT entries under two different"),
        (lambda g, a: a.update({("I5", EPS): (SHIFT, "I1"), ("I6", Symbol("e", True, True)): (SHIFT, "I1")}),
         ValueError, "two epsilon symbols"),
    ],
)
def test_bad_tables(edit, error, message):
    with pytest.raises(error, match=message):
        BottomUpParser("I0", *_broken(edit))


def test_unknown_initial_state_and_unhashable_production():
    with pytest.raises(ValueError, match="^the initial state '0' has no ACTION entry$"):
        BottomUpParser("0", *plain_tables(SLR, [P1, P2, P3, P4, P5, P6]))
    with pytest.raises(TypeError, match="unhashable"):
        BottomUpParser("I0", *_broken(lambda g, a: a.update({("I3", END): (REDUCE, [])})))


@pytest.mark.parametrize(
    "rows, productions, message",
    [
        # reduces by a body longer than the stack
        ({0: {ID: "r1", END: "acc"}}, [Prod(E, [ID, ID])], "pops more nodes than the stack holds"),
        # no GOTO for the head after the reduce
        ({0: {ID: "s1"}, 1: {END: "r1"}, 2: {END: "acc"}}, [Prod(E, [ID])], "no GOTO entry"),
        # shifting epsilon forever
        ({0: {EPS: "s0", END: "acc"}}, [], "loop without consuming input in state I0"),
        # a unit reduce that comes back to its own state
        ({0: {ID: "s1", E: 1, END: "acc"}, 1: {END: "r1"}}, [Prod(E, [E])], "loop without consuming input in state I1"),
    ],
)
def test_inconsistent_tables_fail_cleanly_while_parsing(rows, productions, message):
    parser = BottomUpParser("I0", *plain_tables(rows, productions))
    with pytest.raises(RuntimeError, match=message):
        parser.parse([tok(ID)])


def test_tables_are_copied():
    goto, action = plain_tables(SLR, [P1, P2, P3, P4, P5, P6])
    parser = BottomUpParser("I0", goto, action)
    goto.clear()
    action.clear()
    assert shape(parser.parse(tokens(EXPR, "a")))[0] == "E"
    assert parser.action("I1", END) == (ACCEPT, None)
    assert parser.goto("I0", E) == "I1" and parser.goto("I1", E) is None and parser.action("I9", ID) is None
    assert parser.expected("I2") == [END, RP, TIMES, PLUS]  # by text: $ ) * +
    with pytest.raises(KeyError):
        parser.expected("I99")


# ---------------------------------------------------------------- saved state and lifetime

def test_parser_pickles_and_parses():
    parser = expression_parser(fresh=True)
    parser.add_reductor(P6, Value)  # a picklable reductor
    restored = pickle.loads(pickle.dumps(parser))
    assert restored.get_reductor(P6) is Value and restored.get_reductor(P5) is None
    root = restored.parse(tokens(EXPR, "a"))
    assert type(root.children()[0].children()[0]) is Value
    assert copy.copy(parser).get_reductor(P6) is Value


def test_parser_from_new_and_restore_replacing_tables():
    empty = BottomUpParser.__new__(BottomUpParser)
    with pytest.raises(TypeError, match="has no tables"):
        empty.parse([])
    with pytest.raises(TypeError, match="has no tables"):
        empty.action("I0", ID)
    assert empty.get_reductor(P1) is None
    empty.add_reductor(P1, Value)
    assert empty.get_reductor(P1) is Value

    parser = expression_parser()
    opt = BottomUpParser("I0", *plain_tables(OPT_SLR, OPT))
    assert shape(parser.parse(tokens(EXPR, "a")))[0] == "E"
    parser.__setstate__(opt.__reduce__()[2])  # other tables: parsed from now on
    assert shape(parser.parse([tok(b)])) == ("S", ("A",), "b")
    with pytest.raises(TypeError, match="Expected dict, got list"):
        parser.__setstate__(({}, [], "I0", {}))


def test_parse_tree_node_class():
    child = tok(ID, "a", 2, 3)
    node = ParseTreeNode(F, [child, tok(PLUS, "+", 4, 1)])
    f = fields(node)
    assert (f["_start_line"], f["_start_column"], f["_end_line"], f["_end_column"]) == (2, 3, 4, 2)
    assert node.children()[0] is child
    r = pickle.loads(pickle.dumps(node))
    assert type(r) is ParseTreeNode and len(r.children()) == 2
    assert {k: v for k, v in fields(r).items() if k != "_children"} == {k: v for k, v in f.items() if k != "_children"}
    with pytest.raises(TypeError, match=r"Cannot convert int to orvalt\.common\.types\.AST"):
        ParseTreeNode(F, [1])
    with pytest.raises(TypeError, match="Argument 'children' has incorrect type"):
        ParseTreeNode(F, (child,))
    assert ParseTreeNode.__new__(ParseTreeNode).children() == []

    class Sub(ParseTreeNode):
        def children(self):
            return ("tuple",)

    assert Sub(F, []).children() == ("tuple",)


def test_reductor_cycle_is_collected():
    parser = expression_parser()

    class Holder:
        def reduce(self, view):
            return Value(1)

    h = Holder()
    h.parser = parser
    parser.add_reductor(P6, h.reduce)
    parser.parse(tokens(EXPR, "a"))
    ref = weakref.ref(h)
    del h, parser
    gc.collect()
    assert ref() is None


def test_subclass_overrides_parse():
    class Counting(BottomUpParser):
        calls = 0

        def parse(self, tokens):
            Counting.calls += 1
            return super().parse(tokens)

    goto, action = plain_tables(SLR, [P1, P2, P3, P4, P5, P6])
    parser = Counting("I0", goto, action)
    assert shape(parser.parse(tokens(EXPR, "a")))[0] == "E" and Counting.calls == 1


# ---------------------------------------------------------------- native callers

def test_native_importer_binds_and_calls_the_tables():
    import parser_importer

    parser = expression_parser(fresh=True)
    assert parser_importer.get_reductor(parser, P6) is None
    parser_importer.add_reductor(parser, Prod(F, [ID]), Value)
    assert parser.get_reductor(P6) is Value
    assert parser_importer.expected(parser, "I0") == [LP, ID]
    root = parser_importer.parse(parser, tokens(EXPR, "a"))
    assert type(root.children()[0].children()[0]) is Value
    with pytest.raises(TypeError, match="unhashable"):
        parser_importer.add_reductor(parser, [], Value)

    class Logged(BottomUpParser):
        def parse(self, tokens):
            return "overridden"

    assert parser_importer.parse(Logged("I0", *plain_tables(SLR, [P1, P2, P3, P4, P5, P6])), []) == "overridden"


def fresh_state(parser):
    """The parser's saved state with new dicts, so that applying it frees the old ones."""
    return tuple(dict(x) if isinstance(x, dict) else x for x in parser.__reduce__()[2])


@pytest.mark.parametrize(
    "call",
    [
        lambda p, key: p.action("I0", key),
        lambda p, key: p.goto("I0", key),
        lambda p, key: p.get_reductor(key),
        lambda p, key: p.add_reductor(key, abs),
    ],
    ids=["action", "goto", "get_reductor", "add_reductor"],
)
def test_lookups_survive_a_hash_that_replaces_the_tables(call):
    parser = expression_parser()
    for production in (P1, P6):
        parser.add_reductor(production, lambda view: view[0])

    class Replacer:
        def __hash__(self):
            parser.__setstate__(fresh_state(parser))  # frees the dict being searched
            return 1

    for _ in range(20):
        assert call(parser, Replacer()) is None
    assert parser.parse(tokens(EXPR, "a + b")) is not None


@pytest.mark.parametrize("token", [12345, "text", (1, 2), object()])
def test_restored_exception_with_a_non_node_token_prints(token):
    names = " ".join(sorted(["_token", "_position", "_expected"]))
    checksum = int(hashlib.sha256(names.encode()).hexdigest()[:7], 16)
    restore = parser_module.__pyx_unpickle_ParsingException
    e = restore(ParsingException, checksum, ((ID,), (1, 2), token))
    assert str(e) == f"Unexpected {token!r} at line 1, column 2; expected 'id'"


def test_accept_under_epsilon_does_not_swallow_a_pending_token():
    # Bad tables: the only ACCEPT stands under the epsilon symbol, so the fallback for any
    # token that the state refuses is an ACCEPT that would drop that token.
    parser = BottomUpParser("I0", {}, {("I0", EPS): (ACCEPT, None), ("I0", ID): (REDUCE, P6)})
    bad = tok(PLUS, "+", 2, 3)
    with pytest.raises(ParsingException) as e:
        parser.parse([bad])
    assert e.value.token is bad and e.value.position == (2, 3) and e.value.expected == (ID,)
    assert parser.parse([]) is None  # the end of input still accepts


def test_memory_follows_the_entries():
    """A table of 40,000 states, each with its own symbol: dense rows would take 6.4 GB."""
    code = """
import resource
from orvalt.common.types import Symbol
from orvalt.parser.parser import BottomUpParser
from orvalt.parser.bottom_up_parser_actions import BottomUpParserAction
from reentrancy_kit import tok
SHIFT, REDUCE, ACCEPT = (format(m, "") for m in BottomUpParserAction)
n = 40000
symbols = [Symbol("t%d" % i, True) for i in range(n)]
action = {("I%d" % i, symbols[i]): (SHIFT, "I%d" % (i + 1)) for i in range(n)}
action[("I%d" % n, Symbol("$", True))] = (ACCEPT, None)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
p = BottomUpParser("I0", {}, action)
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
print(p.parse([tok(s) for s in symbols]).symbol, grown < 200_000)
try:
    p.parse([tok(s) for s in symbols[:10]] + [tok(symbols[5])])
except Exception as e:
    print(type(e).__name__, e.expected)
"""
    status, out, err = run(code)
    assert status == 0, err[-2000:]
    assert out.split("\n")[:2] == ["t39999 True", "ParsingException (t10,)"]


def test_a_long_parse_can_be_interrupted():
    # The child interrupts itself with a timer, so the signal lands inside the native parse
    # loop: its tokens come from a list iterator and it calls no reductor, so only the loop's
    # own look at pending signals can stop it before every token is read. (The call's result
    # is dropped either way when the interrupt is taken, so what the iterator has left tells.)
    code = LIST_PARSER_SCRIPT + """
import signal
tokens = iter([token] * 2_000_000)
signal.signal(signal.SIGALRM, signal.default_int_handler)
try:
    signal.setitimer(signal.ITIMER_REAL, 0.02)
    parser.parse(tokens)
except KeyboardInterrupt:
    pass
signal.setitimer(signal.ITIMER_REAL, 0)
print("interrupted" if tokens.__length_hint__() > 0 else "finished")
"""
    status, out, err = run(code)
    assert (status, out.strip()) == (0, "interrupted"), err[-2000:]


# ---------------------------------------------------------------- the cyclic collector

def long_expression(n):
    """Tokens of an expression of n to n + 7 tokens, nested in parentheses along the way."""
    unit = "a * ( b + c ) +"
    return tokens(EXPR, " ".join([unit] * (n // 8 + 1)) + " d")


class Collections:
    """The collections that start while in use, and the objects in the generations each scans."""

    def __init__(self):
        self.scanned = []

    def note(self, phase, info):
        if phase == "start":
            self.scanned.append(sum(len(gc.get_objects(g)) for g in range(info["generation"] + 1)))

    def __enter__(self):
        gc.collect()
        gc.callbacks.append(self.note)
        return self

    def __exit__(self, *exc):
        gc.callbacks.remove(self.note)


def test_a_tree_parse_runs_no_collection_over_its_growing_tree():
    # A parse into a tree from a list runs no host code: a collection started by the loop's
    # look at signals would scan the tree built so far every few thousand steps, more than
    # linear work overall. Counted at n and 4n tokens: one collection at most, run by the
    # caller's code after the call (its first allocation schedules it), over the tree once.
    parser = expression_parser()
    scanned = []
    for n in (12_000, 48_000):
        data = long_expression(n)
        with Collections() as seen:
            tree = parser.parse(data)
            assert fields(tree)["_symbol"] == E
        assert len(seen.scanned) <= 1, (n, seen.scanned)
        scanned.append(sum(seen.scanned))
        del tree, data
    assert scanned[1] <= 4.6 * max(scanned[0], 1), scanned


def test_a_reductors_cyclic_garbage_is_collected_while_parsing():
    # Reductors are host code: the collections their allocations schedule run there as
    # anywhere, so the cycles a reductor drops do not pile up until the parse ends.
    live = peak = 0

    class Cycle:
        def __init__(self):
            nonlocal live, peak
            self.me = self
            live += 1
            peak = max(peak, live)

        def __del__(self):
            nonlocal live
            live -= 1

    def reduce(view):
        Cycle()
        return items(view)[0]

    parser = expression_parser()
    parser.add_reductor(P6, reduce)
    data = long_expression(40_000)
    ids = sum(text_of(t).isalpha() for t in data)
    with Collections() as seen:
        assert fields(parser.parse(data))["_symbol"] == E
    assert len(seen.scanned) > 1 and peak < ids // 8, (len(seen.scanned), peak, ids)
    gc.collect()
    assert live == 0


@pytest.mark.parametrize("enabled", [True, False])
def test_a_parse_leaves_the_collector_as_it_found_it(enabled):
    # The loop holds the collector off while it makes a node, and looks at signals every few
    # thousand steps.
    parser = expression_parser()
    data = long_expression(20_000)
    was = gc.isenabled()
    try:
        gc.enable() if enabled else gc.disable()
        parser.parse(data)
        assert gc.isenabled() is enabled
    finally:
        gc.enable() if was else gc.disable()


def count_nodes(tree):
    count, stack = 0, [tree]
    while stack:
        node = stack.pop()
        if isinstance(node, ParseTreeNode):
            count += 1
            stack.extend(node.children())
    return count


def test_a_tree_node_costs_the_collector_one_object():
    # A node owns its list of children: the collector tracks the node alone and sees the
    # children through it.
    parser = expression_parser()
    data = long_expression(4000)
    gc.collect()
    before = len(gc.get_objects())
    tree = parser.parse(data)
    tracked = len(gc.get_objects()) - before
    nodes = count_nodes(tree)
    assert nodes > 4000 and tracked <= nodes + 50, (tracked, nodes)


class Leaf(Token):
    """A token that can point anywhere (an attribute dict), as a caller's subclass may."""


class Holder:
    pass


def leaves_of(data):
    out = []
    for t in data:
        leaf = Leaf.__new__(Leaf)
        leaf.__setstate__(t.__reduce__()[2])
        out.append(leaf)
    return out


def leaf_to_root(tree, leaves):
    leaves[-1].root = tree


def saved_list_holds_its_node(tree, leaves):
    fields(tree)["_children"].append(tree)


def holder_of_the_saved_list(tree, leaves):
    # The list outlives its node, in a cycle of its own through a leaf.
    h = Holder()
    h.children = fields(tree)["_children"]
    leaves[0].holder = h


def copy_shares_the_list(tree, leaves):
    leaves[-1].root = copy.copy(tree)


@pytest.mark.parametrize("close", [leaf_to_root, saved_list_holds_its_node, holder_of_the_saved_list,
                                   copy_shares_the_list])
def test_cycles_through_a_parse_tree_are_collected(close):
    parser = expression_parser()
    leaves = leaves_of(tokens(EXPR, "a * ( b + c ) + d"))
    tree = parser.parse(leaves)
    close(tree, leaves)
    ref = weakref.ref(leaves[0])
    del tree, leaves
    gc.collect()
    assert ref() is None


def test_a_saved_list_kept_alive_keeps_its_items_whole():
    # The collector must not take the children of a list that is held elsewhere for garbage.
    parser = expression_parser()
    leaves = leaves_of(tokens(EXPR, "a + b"))
    tree = parser.parse(leaves)
    leaves[0].root = tree
    kept = fields(tree)["_children"]
    del tree, leaves
    gc.collect()
    inner = kept[0]
    while not isinstance(inner, Leaf):
        inner = inner.children()[0]
    assert text_of(inner) == "a" and fields(inner.root)["_children"] is kept
