"""Objects made without their initializer (by __new__ or a restore): every operation either
gives a result or raises cleanly. And no references leak on any path."""
import gc
import pickle
import sys

import pytest

import types_probe
from kinds import Kind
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


def set_start(o):
    o.start_position = (0, 0)


def set_end(o):
    o.end_position = (0, 1)
    return o.end_position


def view_item(o):
    return o[0]


NODE_CASES = [
    (str, TypeError),
    (repr, TypeError),
    (lambda o: (o.symbol, o.start_position, o.end_position), (None, (0, 0), (0, 0))),
    (set_start, ValueError),  # (0, 0) to (0, 0) is a zero-width stretch
    (set_end, (0, 1)),
]
ERROR_CASES = [
    (str, "None ERROR at line 0: None"),
    (repr, "None ERROR at line 0: None"),
    (hash, 0),
    (lambda o: o == Error.__new__(Error), True),
    (lambda o: o == LexicalError(None, 1, 0, 1, 1), False),
    (lambda o: (o.type, o.message, o.start_position, o.end_position), (None, None, (0, 0), (0, 0))),
]
CASES = (
    [(AST, op, want) for op, want in NODE_CASES + [(lambda o: o.children(), NotImplementedError),
                                                   (types_probe.native_children, NotImplementedError),
                                                   (lambda o: o.is_error, False)]]
    + [(ErrorAST, op, want) for op, want in NODE_CASES + [(types_probe.native_children, NotImplementedError)]]
    + [(Token, op, want) for op, want in NODE_CASES + [(types_probe.native_children, []),
                                                       (lambda o: (o.text, o.type), (None, None))]]
    + [(cls, op, want) for cls in (Error, LexicalError, SyntaxError, SemanticError, RuntimeError)
       for op, want in ERROR_CASES]
    + [(RuntimeError, lambda o: o.stack_trace, None)]
    + [(ASTListView, len, 0), (ASTListView, list, []), (ASTListView, view_item, IndexError),
       (ASTListView, lambda o: types_probe.view_get(o, 0), IndexError),
       (ASTListView, types_probe.view_len, 0)]
)


@pytest.mark.parametrize("cls, op, want", CASES)
@pytest.mark.parametrize("origin", ["new", "restored"])
def test_empty_objects(cls, op, want, origin):
    obj = cls.__new__(cls)
    if origin == "restored":
        obj = pickle.loads(pickle.dumps(obj))
    if isinstance(want, type) and issubclass(want, Exception):
        with pytest.raises(want):
            op(obj)
    else:
        assert op(obj) == want


def test_foreign_kinds_in_any_fields():
    class Loud:
        def __format__(self, spec):
            raise LookupError("format")

        def __ne__(self, other):
            raise LookupError("ne")

    e = Error.__new__(Error)
    e.__setstate__((0, 0, 0, None, 0, 0, Loud()))
    with pytest.raises(LookupError, match="format"):
        str(e)
    with pytest.raises(LookupError, match="ne"):
        e == e  # noqa: B015
    other = Error.__new__(Error)
    other.__setstate__((0, 0, 0, None, 0, 0, object()))
    assert other != Error.__new__(Error) and "ERROR at line 0: None" in str(other)


def test_no_leaks():
    sym = Symbol("s", True)

    class Over(AST):
        def children(self):
            return (self,)

    def churn():
        for i in range(3000):
            t = Token("tok", Kind.ID, sym, i % 7, 1)
            types_probe.native_children(t)
            n = AST(sym, 1, 0, 1, 2)
            n.start_position = [0, 1]
            errors = {SemanticError("e%d" % (i % 5), 1, 0, 1, 1)}
            bad = ErrorAST(sym, 1, 0, 1, 1, errors)
            errors.add(bad)  # a cycle through the set
            v = ASTListView()
            v.__setstate__(([t, n, bad, v], 3, 0))  # (_data, _end, _start); a cycle through the view
            assert list(v) == [t, n, bad]
            e = RuntimeError([e for e in errors], 1, 0, 1, 1, "m")
            e == LexicalError("m", 1, 0, 1, 1)
            str(e)
            for obj in (t, n, bad, v, e):
                pickle.loads(pickle.dumps(obj))
            for fail in (
                lambda: Token("", Kind.ID, sym, 0, 0),
                lambda: Token("x", None, sym, 0, 0),
                lambda: Error("NOPE", 1, 0, 1, 1, "m"),
                lambda: Error(ErrorTypeLike(), 1, 0, 1, 1, "m"),
                lambda: AST(sym, 1, 1, 1, 1),
                lambda: v[9],
                lambda: types_probe.native_children(Over(sym, 1, 0, 1, 1)),
                lambda: types_probe.native_children(AST(sym, 1, 0, 1, 1)),
            ):
                try:
                    fail()
                except (ValueError, TypeError, IndexError, NotImplementedError):
                    pass

    churn()
    gc.collect()
    before = sys.getallocatedblocks()
    shared = [sys.getrefcount(o) for o in (sym, Kind.ID, "m")]
    churn()
    gc.collect()
    assert sys.getallocatedblocks() - before < 200
    assert [sys.getrefcount(o) for o in (sym, Kind.ID, "m")] == shared  # objects every call shares


class ErrorTypeLike:
    def __format__(self, spec):
        return "LIKE"
