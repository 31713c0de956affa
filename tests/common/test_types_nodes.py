"""Syntax-tree nodes, tokens and list views: construction, positions, children and views."""
import enum

import pytest

import types_probe
from kinds import Kind
from orvalt.common import types
from orvalt.common.enums import ErrorType, TokenType
from orvalt.common.types import (
    AST,
    ASTListView,
    Error,
    ErrorAST,
    LexicalError,
    RuntimeError,
    SemanticError,
    Symbol,
    SyntaxError,
    Token,
)

SYM = Symbol("s", True)
INT_MAX = 2**31 - 1

NEGATIVE = "start_line and start_column must be non-negative values"
END_LINE = "end_line cannot be less than start_line"
COLUMNS = "start_column must be less than end_column"


CLASS_ORDER = ["Symbol", "AST", "Error", "LexicalError", "SyntaxError", "SemanticError", "RuntimeError",
               "ErrorAST", "ASTListView", "Token"]


def test_module_classes_tables_and_header():
    names = [n for n in vars(types) if isinstance(getattr(types, n), type) and n in CLASS_ORDER]
    assert names == CLASS_ORDER
    with_table = {n for n in CLASS_ORDER if "__pyx_vtable__" in vars(getattr(types, n))}
    assert with_table == {"AST", "ErrorAST", "ASTListView", "Token"}
    # the probe was built against the declaration header and bound every class at import
    assert {n: getattr(types, n).__basicsize__ for n in CLASS_ORDER} == types_probe.header_sizes()
    bases = {n: getattr(types, n).__base__.__name__ for n in CLASS_ORDER}
    assert bases == {"Symbol": "object", "AST": "object", "Error": "object", "LexicalError": "Error",
                     "SyntaxError": "Error", "SemanticError": "Error", "RuntimeError": "Error",
                     "ErrorAST": "AST", "ASTListView": "object", "Token": "AST"}


# ---------------------------------------------------------------- position checks

# (start, end, message of the full checks, message of checks 2 and 3 alone)
POSITION_ROWS = [
    ((1, 0), (1, 1), None, None),
    ((1, 5), (1, 5), COLUMNS, COLUMNS),
    ((1, 5), (2, 0), None, None),
    ((0, 0), (0, 1), None, None),
    ((0, 0), (0, 0), COLUMNS, COLUMNS),
    ((-1, 0), (0, 1), NEGATIVE, None),
    ((0, -1), (0, 1), NEGATIVE, None),
    ((-1, 0), (-3, 0), NEGATIVE, END_LINE),  # check 1 wins over an invalid end
    ((1, -1), (1, -1), NEGATIVE, COLUMNS),
    ((3, 0), (2, 9), END_LINE, END_LINE),
    ((2, 3), (2, 1), COLUMNS, COLUMNS),
    ((1, 0), (2, -4), None, None),  # the end column of a multi-line stretch is free
    ((0, INT_MAX - 1), (0, INT_MAX), None, None),
]


def node_state(start, end):
    # saved order: _end_column, _end_line, _is_error, _start_column, _start_line, _symbol
    return (end[1], end[0], False, start[1], start[0], SYM)


def restored_ast(start, end):
    node = AST.__new__(AST)
    node.__setstate__(node_state(start, end))
    return node


def error_snapshot(e):
    return (e.type, e.message, e.start_position, e.end_position, hash(e))


def node_snapshot(n):
    return (n.symbol, n.start_position, n.end_position, n.is_error)


class Target:
    """One way of applying a (start, end) pair: an initializer or a position setter."""

    def __init__(self, name, prepare, act, snapshot=node_snapshot, full=True, applies=lambda s, e: True):
        self.name, self.prepare, self.act, self.snapshot = name, prepare, act, snapshot
        self.full, self.applies = full, applies

    def __repr__(self):
        return self.name


def kind_error_init(cls):
    return lambda o, s, e: o.__init__("m", *s, *e)


def set_start(o, s, e):
    o.start_position = s


def set_end(o, s, e):
    o.end_position = list(e)  # a two-element list works like a tuple


TARGETS = [
    Target("AST", lambda s, e: AST(None, 9, 9, 9, 10), lambda o, s, e: o.__init__(SYM, *s, *e)),
    Target("ErrorAST", lambda s, e: ErrorAST(None, 9, 9, 9, 10, None),
           lambda o, s, e: o.__init__(SYM, *s, *e, set())),
    Target("Token", lambda s, e: Token("keep", Kind.NUM, None, 9, 9),
           lambda o, s, e: o.__init__("x" * (e[1] - s[1]), Kind.ID, SYM, *s),
           applies=lambda s, e: s[0] == e[0] and 0 <= e[1] - s[1] < 16),
    Target("Error", lambda s, e: Error("RUNTIME", 9, 9, 9, 10, "keep"),
           lambda o, s, e: o.__init__(ErrorType.SYNTAX, *s, *e, "m"), error_snapshot),
    Target("LexicalError", lambda s, e: LexicalError("keep", 9, 9, 9, 10), kind_error_init(LexicalError),
           error_snapshot),
    Target("SyntaxError", lambda s, e: SyntaxError("keep", 9, 9, 9, 10), kind_error_init(SyntaxError),
           error_snapshot),
    Target("SemanticError", lambda s, e: SemanticError("keep", 9, 9, 9, 10), kind_error_init(SemanticError),
           error_snapshot),
    Target("RuntimeError", lambda s, e: RuntimeError(["keep"], 9, 9, 9, 10, "keep"),
           lambda o, s, e: o.__init__([], *s, *e, "m"),
           lambda o: (error_snapshot(o), o.stack_trace)),
    Target("start_position", lambda s, e: restored_ast((7, 7), e), set_start),
    Target("end_position", lambda s, e: restored_ast(s, (99, 99)), set_end, full=False),
]


POSITION_CASES = [
    pytest.param(target, *row, id=f"{target.name}-{row[0]}-{row[1]}")
    for row in POSITION_ROWS
    for target in TARGETS
    if target.applies(row[0], row[1])
]


@pytest.mark.parametrize("target, start, end, full_message, end_message", POSITION_CASES)
def test_position_checks(target, start, end, full_message, end_message):
    obj = target.prepare(start, end)
    before = target.snapshot(obj)
    message = full_message if target.full else end_message
    if message is None:
        target.act(obj, start, end)
        assert obj.start_position == start and obj.end_position == end
    else:
        with pytest.raises(ValueError) as e:
            target.act(obj, start, end)
        assert str(e.value) == message
        assert target.snapshot(obj) == before  # nothing stored on a refusal


def test_setters_on_a_node():
    n = AST(SYM, 1, 2, 1, 8)
    with pytest.raises(ValueError, match=f"^{COLUMNS}$"):
        n.start_position = (1, 8)
    n.start_position = (1, 7)
    with pytest.raises(ValueError, match=f"^{COLUMNS}$"):
        n.end_position = (1, 7)
    with pytest.raises(ValueError, match=f"^{END_LINE}$"):
        n.end_position = (0, 9)
    n.end_position = (4, 0)
    assert (n.start_position, n.end_position) == ((1, 7), (4, 0))
    m = AST(SYM, 0, 0, 3, 3)
    m.end_position = (1, -1)  # the end is never tested for negative values
    assert m.end_position == (1, -1)


@pytest.mark.parametrize("name", ["start_position", "end_position"])
@pytest.mark.parametrize(
    "value, error, message",
    [
        ((1, 2, 3), TypeError, "Expected a sequence of size 2, got size 3"),
        ([1], TypeError, "Expected a sequence of size 2, got size 1"),
        (5, TypeError, "Expected a sequence of size 2, got int"),
        ({1, 2}, TypeError, "Expected a sequence of size 2, got set"),
        (("a", 1), TypeError, "an integer is required"),
        ("ab", TypeError, "an integer is required"),
        ((2**31, 0), OverflowError, None),
    ],
)
def test_position_assignment_refusals(name, value, error, message):
    n = AST(SYM, 1, 0, 5, 5)
    with pytest.raises(error) as e:
        setattr(n, name, value)
    if message:
        assert str(e.value) == message
    assert (n.start_position, n.end_position) == ((1, 0), (5, 5))


@pytest.mark.parametrize("name", ["start_position", "end_position"])
def test_position_deletion(name):
    with pytest.raises(NotImplementedError) as e:
        delattr(AST(SYM, 1, 0, 1, 1), name)
    assert e.value.args == ("__del__",)


# ---------------------------------------------------------------- AST and ErrorAST


def test_node_basics():
    n = AST(SYM, 1.9, 0.5, 2, -7)  # floats truncate toward zero
    assert (n.symbol, n.start_position, n.end_position, n.is_error) == (SYM, (1, 0), (2, -7), False)
    assert str(n) == repr(n) == "s"
    twin = AST(SYM, 1, 0, 2, -7)
    assert n != twin and len({n, twin}) == 2 and hash(n) != hash(twin)
    assert AST(symbol=SYM, start_line=0, start_column=0, end_line=0, end_column=1).end_position == (0, 1)
    with pytest.raises(AttributeError):
        n.symbol = SYM
    with pytest.raises(AttributeError):
        n.other = 1


def test_error_node_holds_its_set_itself():
    errors = set()
    n = ErrorAST(SYM, 1, 0, 1, 1, errors)
    assert n.is_error and str(n) == "s"
    errors.add(SemanticError("late", 1, 0, 1, 1))
    assert n.__reduce__()[2][2] is errors
    assert ErrorAST(None, 1, 0, 1, 1, None).is_error


class SubSymbol(Symbol):
    pass


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: AST(), TypeError, "__init__() takes exactly 5 positional arguments (0 given)"),
        (lambda: AST(SYM, 1, 0, 1, 1, None), TypeError, "__init__() takes exactly 5 positional arguments (6 given)"),
        (lambda: ErrorAST(SYM, 1, 0, 1, 1), TypeError, "__init__() takes exactly 6 positional arguments (5 given)"),
        (lambda: AST(SYM, 1, 0, 1, 1, symbol=SYM), TypeError, None),
        (lambda: AST("s", 1, 0, 1, 1), TypeError,
         "Argument 'symbol' has incorrect type (expected orvalt.common.types.Symbol, got str)"),
        # integer conversions come before the type checks, which come before the positions
        (lambda: AST("s", 1, 0, "x", 1), TypeError, "an integer is required"),
        (lambda: AST(SYM, 2**31, 0, 1, 1), OverflowError, None),
        (lambda: AST("s", -1, 0, 0, 0), TypeError,
         "Argument 'symbol' has incorrect type (expected orvalt.common.types.Symbol, got str)"),
        (lambda: ErrorAST(SYM, 1, 0, 1, 1, frozenset()), TypeError,
         "Argument 'errors' has incorrect type (expected set, got frozenset)"),
        (lambda: ErrorAST(SYM, 1, 0, 1, 1, type("S", (set,), {})()), TypeError,
         "Argument 'errors' has incorrect type (expected set, got S)"),
        (lambda: ErrorAST(SYM, 1, 0, 1, 1, []), TypeError,
         "Argument 'errors' has incorrect type (expected set, got list)"),
    ],
)
def test_node_argument_errors(call, error, message):
    with pytest.raises(error) as e:
        call()
    if message:
        assert str(e.value) == message


def test_symbol_subclass_accepted():
    assert AST(SubSymbol("x"), 1, 0, 1, 1).symbol == Symbol("x")


def test_node_without_symbol_does_not_print():
    for n in (AST(None, 1, 0, 1, 1), AST.__new__(AST), Token.__new__(Token), ErrorAST.__new__(ErrorAST)):
        for show in (str, repr):
            with pytest.raises(TypeError, match="node has no symbol to print$"):
                show(n)


def test_docstrings():
    assert AST.__doc__ == "Abstract Syntax Tree class"
    assert ErrorAST.__doc__ == "Error Syntax Tree Class"
    lines = [
        "symbol (Symbol): internal symbol of this ast",
        "start_line (int): line in the source code where this ast starts",
        "start_column (int): column in the source code where this ast starts",
        "end_line (int): line in the source code where this ast ends",
        "end_column (int): column in the source code where this ast ends",
    ]
    assert all(line in AST.__init__.__doc__ for line in lines)
    assert all(line in ErrorAST.__init__.__doc__ for line in lines + ["errors (Set[SemanticError])"])
    assert "errors" not in AST.__init__.__doc__


# ---------------------------------------------------------------- children and the method table


def test_children_bodies():
    for n in (AST(SYM, 1, 0, 1, 1), ErrorAST(SYM, 1, 0, 1, 1, None)):
        with pytest.raises(NotImplementedError) as e:
            n.children()
        assert e.value.args == ()
        with pytest.raises(NotImplementedError):
            types_probe.native_children(n)
    t = Token("a", Kind.ID, SYM, 1, 0)
    first, second = t.children(), types_probe.native_children(t)
    assert first == second == [] and first is not second and t.children() is not first


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda n: n.children(1), "children() takes exactly 0 positional arguments (1 given)"),
        (lambda n: n.children(x=1), "children() got an unexpected keyword argument 'x'"),
    ],
)
@pytest.mark.parametrize("make", [lambda: AST(SYM, 1, 0, 1, 1), lambda: Token("a", Kind.ID, SYM, 1, 0)])
def test_children_takes_no_arguments(make, call, message):
    with pytest.raises(TypeError) as e:
        call(make())
    assert str(e.value) == message


def overriding(base, result):
    return type("Over", (base,), {"children": lambda self: result})


@pytest.mark.parametrize("base", [AST, ErrorAST, Token])
def test_host_override_is_honoured_through_the_table(base):
    args = ("a", Kind.ID, SYM, 1, 0) if base is Token else (SYM, 1, 0, 1, 1) + ((None,) if base is ErrorAST else ())
    kids = [AST(SYM, 1, 0, 1, 1)]
    assert types_probe.native_children(overriding(base, kids)(*args)) is kids
    assert types_probe.native_children(overriding(base, None)(*args)) is None
    tuple_node = overriding(base, ("t",))(*args)
    assert tuple_node.children() == ("t",)  # from the host language it is a plain method
    with pytest.raises(TypeError) as e:
        types_probe.native_children(tuple_node)
    assert str(e.value) == "Expected list, got tuple"
    with pytest.raises(TypeError, match="^Expected list, got L$"):
        types_probe.native_children(overriding(base, type("L", (list,), {})())(*args))

    plain = type("Plain", (base,), {})(*args)
    if base is Token:
        assert types_probe.native_children(plain) == []
    else:
        with pytest.raises(NotImplementedError):
            types_probe.native_children(plain)
    plain.children = lambda: kids  # an instance attribute counts as an override
    assert types_probe.native_children(plain) is kids


def test_override_errors_propagate():
    class Failing(AST):
        def children(self):
            raise KeyError("inner")

    with pytest.raises(KeyError, match="inner"):
        types_probe.native_children(Failing(SYM, 1, 0, 1, 1))


def test_native_children_refuses_non_nodes():
    with pytest.raises(TypeError):
        types_probe.native_children(SYM)


# ---------------------------------------------------------------- Token


def test_token_basics():
    t = Token("ab", Kind.ID, SYM, 3, 7)
    assert (t.start_position, t.end_position, t.is_error) == ((3, 7), (3, 9), False)
    assert (t.text, t.type, t.symbol) == ("ab", Kind.ID, SYM)
    assert str(t) == repr(t) == "s"  # the symbol's text, not the lexeme
    assert bool(Token("a", Kind.ID, None, 0, 0))
    assert Token("\U0001f600", Kind.ID, SYM, 0, 0).end_position == (0, 1)  # one code point
    kw = Token(text="abc", type_=Kind.NUM, symbol=None, line=2, column=1)
    assert (kw.end_position, kw.symbol) == ((2, 4), None)
    with pytest.raises(AttributeError):
        t.text = "x"


@pytest.mark.parametrize(
    "args, error, message",
    [
        (("a", None, SYM, 0, 0), ValueError, "type_ parameter must be a subclass of TokenType"),
        (("a", "ID", SYM, 0, 0), ValueError, "type_ parameter must be a subclass of TokenType"),
        (("a", ErrorType.LEXICAL, SYM, 0, 0), ValueError, "type_ parameter must be a subclass of TokenType"),
        (("a", Kind, SYM, 0, 0), ValueError, "type_ parameter must be a subclass of TokenType"),
        ((None, None, SYM, 0, 0), ValueError, "type_ parameter must be a subclass of TokenType"),
        ((None, Kind.ID, SYM, 0, 0), TypeError, "object of type 'NoneType' has no len()"),
        (("", Kind.ID, SYM, 0, 0), ValueError, COLUMNS),
        (("a", Kind.ID, SYM, -1, 0), ValueError, NEGATIVE),
        ((1, None, "s", 0, 0), TypeError, "Argument 'text' has incorrect type (expected str, got int)"),
        ((type("S", (str,), {})("a"), Kind.ID, SYM, 0, 0), TypeError,
         "Argument 'text' has incorrect type (expected str, got S)"),
        (("a", None, "s", 0, 0), TypeError,
         "Argument 'symbol' has incorrect type (expected orvalt.common.types.Symbol, got str)"),
        ((1, None, "s", "x", 0), TypeError, "an integer is required"),
        (("a", Kind.ID, SYM, 0, 2**31), OverflowError, None),
        (("ab", Kind.ID, SYM, 0, INT_MAX - 1), OverflowError, None),  # the end column leaves 32 bits
        (("ab", Kind.ID, SYM, -1, INT_MAX), OverflowError, None),  # before the position checks
        (("a",), TypeError, "__init__() takes exactly 5 positional arguments (1 given)"),
    ],
)
def test_token_refusals_leave_it_untouched(args, error, message):
    t = Token("keep", Kind.NUM, SubSymbol("k"), 4, 4)
    before = (t.text, t.type, t.symbol, t.start_position, t.end_position)
    with pytest.raises(error) as e:
        t.__init__(*args)
    if message:
        assert str(e.value) == message
    assert (t.text, t.type, t.symbol, t.start_position, t.end_position) == before


def test_token_end_column_at_the_limit():
    assert Token("a", Kind.ID, SYM, 0, INT_MAX - 1).end_position == (0, INT_MAX)


def test_token_kind_class_is_looked_up_at_each_call(monkeypatch):
    monkeypatch.setattr(types, "TokenType", type(ErrorType.LEXICAL))
    assert Token("a", ErrorType.LEXICAL, SYM, 0, 0).type is ErrorType.LEXICAL
    with pytest.raises(ValueError):
        Token("a", Kind.ID, SYM, 0, 0)

    class Lenient(type):
        def __subclasscheck__(cls, sub):
            return sub is type(None)

    monkeypatch.setattr(types, "TokenType", Lenient("AnyKind", (), {}))  # its own check decides
    assert Token("a", None, SYM, 0, 0).type is None
    with pytest.raises(ValueError):
        Token("a", Kind.ID, SYM, 0, 0)
    monkeypatch.delattr(types, "TokenType")
    with pytest.raises(NameError, match="TokenType"):
        Token("a", Kind.ID, SYM, 0, 0)


def test_token_kinds_from_auto_are_their_names():
    class Auto(TokenType):
        WORD = enum.auto()

    assert Auto.WORD == "WORD" and format(Auto.WORD, "") == "WORD"
    assert Token("w", Auto.WORD, SYM, 0, 0).type is Auto.WORD


def test_token_initializes_through_super():
    calls = []

    class Middle(AST):
        def __init__(self, *args):
            calls.append(args)
            super().__init__(*args)

    class Leaf(Token, Middle):
        pass

    assert Leaf.__mro__.index(Middle) == Leaf.__mro__.index(Token) + 1
    leaf = Leaf("abc", Kind.ID, SYM, 2, 3)
    assert calls == [(SYM, 2, 3, 2, 6)]
    assert (leaf.text, leaf.type, leaf.end_position) == ("abc", Kind.ID, (2, 6))
    with pytest.raises(ValueError, match=COLUMNS):
        Leaf("", Kind.ID, SYM, 2, 3)
    assert leaf.text == "abc"  # a failing base initializer stores nothing of the token's own
    with pytest.raises(OverflowError):  # the wide end column reaches the base initializer
        Leaf("ab", Kind.ID, SYM, 0, INT_MAX)
    assert calls[-1] == (SYM, 0, INT_MAX, 0, INT_MAX + 2)


# ---------------------------------------------------------------- ASTListView


def view(data, start, end):
    v = ASTListView.__new__(ASTListView)
    v.__setstate__((data, end, start))  # saved order: _data, _end, _start
    return v


NODES = [AST(Symbol(c), 1, 0, 1, 1) for c in "abcd"]
a, b, c, d = NODES


def test_view_made_by_calling_the_class_is_empty():
    v = ASTListView(1, 2, key=3)  # arguments are ignored
    assert len(v) == 0 and list(v) == [] and types_probe.view_len(v) == 0
    with pytest.raises(IndexError) as e:
        v[0]
    assert str(e.value) == "ASTListView index out of range"


def test_view_over_a_slice():
    v = view(list(NODES), 1, 3)
    assert len(v) == 2 and types_probe.view_len(v) == 2
    assert v[0] is b and v[1] is c and list(v) == [b, c]
    assert types_probe.view_get(v, 0) is b and types_probe.view_get(v, 1) is c
    for index in (2, -1, -3, INT_MAX):
        with pytest.raises(IndexError, match="^ASTListView index out of range$"):
            v[index]
        with pytest.raises(IndexError, match="^ASTListView index out of range$"):
            types_probe.view_get(v, index)
    for key in (slice(0, 1), "0", None):
        with pytest.raises(TypeError, match="^an integer is required$"):
            v[key]
    with pytest.raises(OverflowError):
        v[2**31]


def test_view_items_must_be_nodes():
    v = view([a, None, "text", Token("t", Kind.ID, SYM, 0, 0)], 0, 4)
    assert v[1] is None and v[3].text == "t"
    with pytest.raises(TypeError) as e:
        v[2]
    assert str(e.value) == "Cannot convert str to orvalt.common.types.AST"
    with pytest.raises(TypeError):
        list(v)


def test_view_without_data_checks_bounds_first():
    v = view(None, 0, 3)
    with pytest.raises(TypeError, match="^'NoneType' object is not subscriptable$"):
        v[0]
    with pytest.raises(IndexError, match="^ASTListView index out of range$"):
        v[3]


@pytest.mark.parametrize(
    "start, end, length, items",
    [
        (-1, 1, 2, [IndexError, a]),  # absolute -1 must not wrap to the last node
        (5, 2, 0, []),  # end before start: empty
        (0, 6, 6, [a, b, c, d, IndexError, IndexError]),  # end past the list
        (-(2**31), INT_MAX, INT_MAX, [IndexError]),  # the difference leaves 32 bits
        (INT_MAX, -(2**31), 0, []),
    ],
)
def test_view_with_restored_bounds(start, end, length, items):
    v = view(list(NODES), start, end)
    assert len(v) == length and types_probe.view_len(v) == length
    for index, item in enumerate(items):
        if item is IndexError:
            with pytest.raises(IndexError, match="^list index out of range$"):
                v[index]
        else:
            assert v[index] is item
    # Iterated without list(v): list() reserves room for len(v) first, up to 2**31 entries,
    # which a debug interpreter's allocator fills byte by byte.
    assert [x for x in v] == [x for x in items[: next((i for i, x in enumerate(items) if x is IndexError), len(items))]]


def test_view_reader_checks_a_directly_written_list():
    v = view(list(NODES), 0, 2)
    types_probe.poke_view_data(v, (a, b))
    with pytest.raises(TypeError, match="^Expected list, got tuple$"):
        v[0]
    assert len(v) == 2
