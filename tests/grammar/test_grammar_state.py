"""Saved state of the grammar classes, and the host's exception pickling for the one exception."""
import copy
import pickle

import pytest

from orvalt.common.types import AST, ASTListView, Symbol
from orvalt.grammar import grammar as module
from orvalt.grammar.grammar import (
    AttributedGrammar,
    AttributedProductionsSet,
    Grammar,
    Production,
    ProductionsSet,
    SymbolNotPresentInGrammarException,
)

S, A = Symbol("S"), Symbol("A")
a, b = Symbol("a", True), Symbol("b", True)


def reductor(nodes: ASTListView) -> AST:
    return None


GRAMMAR_FIELDS = (
    "_end_symbol, _epsilon, _firsts, _firsts_computed, _follows, _follows_computed, _non_terminals, "
    "_productions, _productions_by_symbol, _productions_cache, _start_symbol, _symbols, _terminals"
)


@pytest.mark.parametrize(
    "cls, checksum, names",
    [
        (SymbolNotPresentInGrammarException, 0xE18E9EB, "_msg"),
        (Production, 0xD5E311F, "_hash, _head, _id, _production"),
        (ProductionsSet, 0x4FE7A48, "_last_production_added, _productions"),
        (AttributedProductionsSet, 0x16F577F, "_last_production_added, _last_reductor_added, _productions"),
        (Grammar, 0xD61F243, GRAMMAR_FIELDS),
        (AttributedGrammar, 0xB868700, GRAMMAR_FIELDS.replace("_productions_cache, ", "_productions_cache, _reductors_by_production, ")),
    ],
)
def test_checksums_and_restore_functions(cls, checksum, names):
    restore = getattr(module, "__pyx_unpickle_" + cls.__name__)
    empty = restore(cls, checksum, None)
    assert type(empty) is cls
    with pytest.raises(pickle.PickleError) as e:
        restore(cls, 1, None)
    assert str(e.value).startswith(f"Incompatible checksums (0x1 vs (0x{checksum:x}, ") and str(e.value).endswith(
        f") = ({names}))"
    )
    if not issubclass(cls, Exception):
        assert cls.__new__(cls).__reduce__()[1][1] == checksum


def test_production_state():
    p = Production(S, [a])
    assert p.__reduce__() == (module.__pyx_unpickle_Production, (Production, 0xD5E311F, None), (hash(p), S, "S -> a", [a]))
    for r in (pickle.loads(pickle.dumps(p)), copy.deepcopy(p)):
        assert r == p and hash(r) == hash(p) and r.id == p.id
    empty = Production.__new__(Production)
    assert empty.__reduce__() == (module.__pyx_unpickle_Production, (Production, 0xD5E311F, (0, None, None, None)))
    r = pickle.loads(pickle.dumps(empty))
    assert (r.head, r.production, r.id, hash(r)) == (None, None, None, 0)


def test_state_values_are_checked_by_kind():
    p = Production.__new__(Production)
    with pytest.raises(TypeError, match="^Cannot convert str to orvalt.common.types.Symbol$"):
        p.__setstate__((1, "S", "x", []))
    with pytest.raises(TypeError, match="^Expected list, got tuple$"):
        p.__setstate__((1, S, "x", ()))
    g = Grammar.__new__(Grammar)
    with pytest.raises(TypeError, match="^Expected set, got frozenset$"):
        g.__setstate__((None,) * 6 + (frozenset(),) + (None,) * 6)


def test_productions_sets_state():
    aps = AttributedProductionsSet()
    aps += ((a, S), reductor)
    r = pickle.loads(pickle.dumps(aps))
    assert type(r) is AttributedProductionsSet and r.productions == [[a, S]]
    last, last_reductor, stored = r.__reduce__()[2]
    assert last_reductor is reductor and last is stored["a,S"]  # sharing survives
    assert ProductionsSet.__new__(ProductionsSet).__reduce__()[1][2] == (None, None)


def full_grammar(cls=Grammar):
    g = cls(S, "$")
    if cls is AttributedGrammar:
        g[S] += ((a, A), reductor)
        g[A] += ((b,), reductor)
    else:
        g[S] += (a, A)
        g[A] += (b,)
    g.follow(A)
    return g


@pytest.mark.parametrize("cls", [Grammar, AttributedGrammar])
def test_grammar_round_trip(cls):
    g = full_grammar(cls)
    for r in (pickle.loads(pickle.dumps(g)), copy.deepcopy(g)):
        assert type(r) is cls
        assert r.id == g.id and r.to_dict() == g.to_dict() and r.productions == g.productions
        assert r.follow(A) == g.follow(A) == {Symbol("$", True)}
        # the restored grammar goes on working
        r[A] += ((a,), reductor) if cls is AttributedGrammar else (a,)
        assert r.first([A]) == {a, b}
    if cls is AttributedGrammar:
        assert pickle.loads(pickle.dumps(g)).get_reductor(Production(A, [b])) is reductor


def test_grammar_subclass_dictionary_is_saved():
    class Tagged(Grammar):
        pass

    globals()["Tagged"] = Tagged
    Tagged.__qualname__ = "Tagged"
    try:
        t = Tagged(S)
        t.tag = "kept"
        r = pickle.loads(pickle.dumps(t))
        assert type(r) is Tagged and r.tag == "kept" and r.start_symbol == S
    finally:
        del globals()["Tagged"]


def test_exception_keeps_the_hosts_pickling():
    e = SymbolNotPresentInGrammarException(A)
    assert e.args == () and str(e) == ""
    with pytest.raises(TypeError, match=r"^__init__\(\) takes at least 1 positional argument \(0 given\)$"):
        pickle.loads(pickle.dumps(e))
    two = SymbolNotPresentInGrammarException(A, S)
    assert two.args == (S,)
    r = pickle.loads(pickle.dumps(two))
    assert type(r) is SymbolNotPresentInGrammarException and r.args == ()  # made again from args alone
    two.note = 1
    assert pickle.loads(pickle.dumps(two)).note == 1
    assert type(SymbolNotPresentInGrammarException.__reduce__) is type(Exception.__reduce__)


def test_exception_construction():
    assert SymbolNotPresentInGrammarException(symbol=None).args == ()
    assert SymbolNotPresentInGrammarException(A, 1, 2).args == (1, 2)
    assert isinstance(SymbolNotPresentInGrammarException(A), Exception)
    assert not hasattr(SymbolNotPresentInGrammarException(A), "_msg")
    restored = module.__pyx_unpickle_SymbolNotPresentInGrammarException(
        SymbolNotPresentInGrammarException, 0xE18E9EB, ("Symbol A not present in grammar",)
    )
    assert restored.args == ()
    for call, message in [
        (lambda: SymbolNotPresentInGrammarException(), "__init__() takes at least 1 positional argument (0 given)"),
        (lambda: SymbolNotPresentInGrammarException("A"), "Argument 'symbol' has incorrect type (expected orvalt.common.types.Symbol, got str)"),
        (lambda: SymbolNotPresentInGrammarException(A, symbol=A), "__init__() got multiple values for keyword argument 'symbol'"),
        (lambda: SymbolNotPresentInGrammarException(A, other=1), "__init__() got an unexpected keyword argument 'other'"),
    ]:
        with pytest.raises(TypeError) as e:
            call()
        assert str(e.value) == message

    class Mine(SymbolNotPresentInGrammarException):
        pass

    assert Mine(A).args == ()
