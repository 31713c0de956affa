"""Grammar: construction, the writing protocol, FIRST and FOLLOW, identity, views and to_dict."""
import hashlib

import pytest

from orvalt.common.types import Symbol
from orvalt.grammar.grammar import Grammar, Production, ProductionsSet, SymbolNotPresentInGrammarException

END = Symbol("\0", True)
S, A, B, E, T, F, Z = (Symbol(x) for x in ("S", "A", "B", "E", "T", "F", "Z"))
a, b, c = (Symbol(x, True) for x in "abc")
EPS = Symbol("e", True, True)
PLUS, TIMES, LP, RP, ID = (Symbol(x, True) for x in ("+", "*", "(", ")", "id"))
DOLLAR = Symbol("$", True)


def state(g):
    """The fields by name, from the saved state."""
    names = ("_end_symbol _epsilon _firsts _firsts_computed _follows _follows_computed _non_terminals "
             "_productions _productions_by_symbol _productions_cache _start_symbol _symbols _terminals").split()
    return dict(zip(names, g.__reduce__()[2]))


def expression_grammar():
    g = Grammar(E, "$")
    g[E] += (E, PLUS, T)
    g[E] += (T,)
    g[T] += (T, TIMES, F)
    g[T] += (F,)
    g[F] += (LP, E, RP)
    g[F] += (ID,)
    return g


# ---------------------------------------------------------------- construction and writing


def test_new_grammar_state():
    g = Grammar(S)
    st = state(g)
    assert st["_terminals"] == {END} and st["_non_terminals"] == {S} and st["_symbols"] == {S, END}
    assert st["_firsts"] == {S: set(), END: {END}} and st["_follows"] == {S: {END}}
    assert st["_productions"] == {} == st["_productions_by_symbol"]
    assert st["_epsilon"] is None and st["_productions_cache"] is None
    assert not st["_firsts_computed"] and not st["_follows_computed"]
    assert g.start_symbol is S and g.end_symbol == END and g.start_symbol is g.start_symbol


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((a,), {}, ValueError, "start_symbol can't be terminal"),
        (("S",), {}, TypeError, "Argument 'start_symbol' has incorrect type (expected orvalt.common.types.Symbol, got str)"),
        ((None,), {}, TypeError, "Argument 'start_symbol' has incorrect type (expected orvalt.common.types.Symbol, got NoneType)"),
        ((S, type("Str", (str,), {})("$")), {}, TypeError, "Argument 'end_symbol' has incorrect type (expected str, got Str)"),
        ((), {}, TypeError, "__init__() takes at least 1 positional argument (0 given)"),
        ((S, "$", 1), {}, TypeError, "__init__() takes at most 2 positional arguments (3 given)"),
        ((S,), {"end": "$"}, TypeError, "__init__() got an unexpected keyword argument 'end'"),
    ],
)
def test_construction_refusals(args, kwargs, error, message):
    with pytest.raises(error) as e:
        Grammar(*args, **kwargs)
    assert str(e.value) == message


def test_end_text_and_partial_construction():
    assert Grammar(S, "$").end_symbol == DOLLAR
    assert Grammar(start_symbol=S, end_symbol=None).end_symbol == Symbol(None, True)
    g = Grammar.__new__(Grammar)
    with pytest.raises(ValueError):
        g.__init__(a, "$")
    st = state(g)
    assert st["_start_symbol"] is a and st["_end_symbol"] == DOLLAR and st["_productions_by_symbol"] == {}
    assert st["_terminals"] is None


def test_writing_protocol():
    g = Grammar(S)
    fresh = g[A]
    assert isinstance(fresh, ProductionsSet) and fresh is not g[A] and fresh.productions == []
    g[S] += (a, S)
    g[S] += (b,)
    st = state(g)
    ps = st["_productions"][S]
    assert g[S] is ps and ps.productions == [[a, S], [b]]
    assert st["_productions_by_symbol"] == {S: {Production(S, [a, S]), Production(S, [b])}}
    assert st["_terminals"] == {END, a, b} and st["_symbols"] == {S, END, a, b}
    # the production keeps the very body stored in the set
    stored = ps.__reduce__()[2][1]["a,S"]
    assert [p for p in st["_productions_by_symbol"][S] if p.id == "S -> a S"][0].production is stored


def test_duplicates_heads_and_empty_bodies():
    g = Grammar(S)
    g[S] += (a,)
    g[S] += (a,)
    g[A] += (b,)
    g[S] += ()
    st = state(g)
    assert st["_productions"][S].productions == [[a], []]
    assert {p.id for p in st["_productions_by_symbol"][S]} == {"S -> a", "S -> "}
    assert A in st["_non_terminals"] and A not in st["_symbols"]
    assert list(st["_productions_by_symbol"]) == [S, A]


def test_assigning_a_fresh_set_registers_the_empty_body():
    g = Grammar(S)
    ps = ProductionsSet()
    g[A] = ps
    st = state(g)
    assert st["_productions"][A] is ps and ps.productions == []
    assert st["_productions_by_symbol"][A] == {Production(A, [])}


def test_only_the_last_added_body_is_registered():
    g = Grammar(S)
    ps = ProductionsSet()
    ps += (a,)
    ps += (b,)
    g[S] = ps
    st = state(g)
    assert st["_productions_by_symbol"][S] == {Production(S, [b])}
    assert a not in st["_terminals"] and ps.productions == [[a], [b]]


def test_epsilon_registration_and_second_epsilon_partial_writes():
    g = Grammar(S)
    g[S] += (EPS,)
    g[A] += (EPS,)
    assert state(g)["_epsilon"] is EPS
    other = Symbol("eps", True, True)
    with pytest.raises(ValueError, match="^Only can exists one epsilon symbol$"):
        g[S] += (b, other)
    st = state(g)
    assert st["_epsilon"] is EPS
    assert b in st["_terminals"] and b in st["_symbols"]
    assert other in st["_terminals"] and other not in st["_symbols"] and st["_firsts"][other] == {other}
    assert st["_productions_by_symbol"][S] == {Production(S, [EPS])}
    # the refused body stays in the grammar's own set, as the set's += stored it first
    assert st["_productions"][S].productions == [[EPS], [b, other]]


@pytest.mark.parametrize(
    "write, error, message",
    [
        (lambda g: g[a], ValueError, "head can't be a terminal symbol"),
        (lambda g: g.__setitem__(a, ProductionsSet()), ValueError, "head can't be a terminal symbol"),
        (lambda g: g[None], TypeError, "Argument 'head' has incorrect type (expected orvalt.common.types.Symbol, got NoneType)"),
        (lambda g: g["S"], TypeError, "Argument 'head' has incorrect type (expected orvalt.common.types.Symbol, got str)"),
        (lambda g: g.__setitem__(S, None), TypeError, "Argument 'productions' has incorrect type (expected orvalt.grammar.grammar.ProductionsSet, got NoneType)"),
        (lambda g: g.__setitem__(S, [a]), TypeError, "Argument 'productions' has incorrect type (expected orvalt.grammar.grammar.ProductionsSet, got list)"),
        (lambda g: g.__delitem__(S), NotImplementedError, "Subscript deletion not supported by orvalt.grammar.grammar.Grammar"),
        (lambda g: g.__delitem__(None), NotImplementedError, "Subscript deletion not supported by orvalt.grammar.grammar.Grammar"),
        (lambda g: list(g), TypeError, "Argument 'head' has incorrect type (expected orvalt.common.types.Symbol, got int)"),
        (lambda g: S in g, TypeError, "Argument 'head' has incorrect type (expected orvalt.common.types.Symbol, got int)"),
    ],
)
def test_write_refusals(write, error, message):
    g = Grammar(S)
    g[S] += (a,)
    before = g.__reduce__()[2]
    with pytest.raises(error) as e:
        write(g)
    assert str(e.value) == message
    assert g.__reduce__()[2] == before


def test_set_from_new_registers_head_then_fails():
    g = Grammar(S)
    with pytest.raises(TypeError, match="^'NoneType' object is not iterable$"):
        g[A] = ProductionsSet.__new__(ProductionsSet)
    st = state(g)
    assert A in st["_non_terminals"] and A not in st["_productions"]


def test_subclass_name_in_deletion_message():
    class Mine(Grammar):
        pass

    with pytest.raises(NotImplementedError, match="^Subscript deletion not supported by Mine$"):
        del Mine(S)[S]


# ---------------------------------------------------------------- FIRST and FOLLOW


def test_expression_grammar_first_and_follow():
    g = expression_grammar()
    for x in (E, T, F):
        assert g.first([x]) == {LP, ID}
    assert g.follow(E) == {DOLLAR, PLUS, RP}
    assert g.follow(T) == g.follow(F) == {DOLLAR, PLUS, RP, TIMES}
    for x in (PLUS, TIMES, LP):
        assert g.follow(x) == {LP, ID}
    assert g.follow(RP) == g.follow(ID) == set()
    st = state(g)
    assert st["_firsts_computed"] and st["_follows_computed"]


def epsilon_grammar():
    g = Grammar(S)
    g[S] += (A, b)
    g[A] += (a,)
    g[A] += (EPS,)
    return g


@pytest.mark.parametrize(
    "symbols, expected",
    [([A], {a, EPS}), ([A, b], {a, b}), ([b, A], {b}), ([], {EPS}), ([A, A], {a, EPS}), ([a, Z], {a})],
)
def test_first_of_sequences(symbols, expected):
    assert epsilon_grammar().first(symbols) == expected


def test_first_result_is_new_and_empty_list_without_epsilon():
    g = expression_grammar()
    assert g.first([E]) is not g.first([E])
    assert g.first([]) == {None}


def test_symbols_not_present():
    g = epsilon_grammar()
    with pytest.raises(SymbolNotPresentInGrammarException) as e:
        g.first([Z, a])
    assert e.value.args == () and str(e.value) == ""
    assert state(g)["_firsts_computed"]
    for x in (Z, None):
        with pytest.raises(SymbolNotPresentInGrammarException):
            g.follow(x)
    assert not state(g)["_follows_computed"]  # the check comes first
    # a non-symbol is refused by the exception's own argument check
    with pytest.raises(TypeError, match="Argument 'symbol' has incorrect type"):
        g.first([1])


def test_head_in_no_body():
    g = Grammar(S)
    g[S] += (a,)
    g[A] += (b,)
    g.first([S])
    assert state(g)["_firsts"][A] == {b}
    with pytest.raises(SymbolNotPresentInGrammarException):
        g.first([A])
    with pytest.raises(SymbolNotPresentInGrammarException):
        g.follow(A)


def test_missing_productions_and_empty_bodies():
    g = Grammar(S)
    with pytest.raises(KeyError) as e:
        g.first([S])
    assert e.value.args == (S,)
    assert g.follow(S) == {END}
    g[S] += (B,)
    assert g.follow(B) == {END}
    with pytest.raises(KeyError):
        g.first([B])
    h = Grammar(S)
    h[S] += ()
    with pytest.raises(IndexError, match="list index out of range"):
        h.first([S])


def test_end_symbol_in_a_body():
    g = Grammar(S, "$")
    g[S] += (a, DOLLAR, b)
    with pytest.raises(KeyError) as e:
        g.follow(S)
    assert e.value.args == (DOLLAR,)
    g = Grammar(S, "$")
    g[S] += (a,)
    with pytest.raises(KeyError):
        g.follow(DOLLAR)


def test_terminal_follow_sets():
    g = Grammar(S)
    g[S] += (A, b)
    g[A] += (c, A)
    g[A] += (c,)
    assert g.follow(A) == {b} and g.follow(c) == {c} and g.follow(b) == set()


def test_first_none_and_argument_errors():
    g = expression_grammar()
    with pytest.raises(TypeError, match=r"^object of type 'NoneType' has no len\(\)$"):
        g.first(None)
    assert state(g)["_firsts_computed"]
    with pytest.raises(TypeError, match="Argument 'production' has incorrect type"):
        g.first((E,))
    with pytest.raises(TypeError, match="Argument 'symbol' has incorrect type"):
        g.follow("E")
    with pytest.raises(TypeError, match=r"^first\(\) takes exactly 1 positional argument \(2 given\)$"):
        g.first([E], [E])
    with pytest.raises(TypeError, match=r"^follow\(\) takes exactly 1 positional argument \(0 given\)$"):
        g.follow()
    assert g.first(production=[E]) == {LP, ID} and g.follow(symbol=E) == {DOLLAR, PLUS, RP}


def test_follow_sets_are_own_and_reset_in_place():
    g = expression_grammar()
    ft, fe = g.follow(T), g.follow(E)
    assert g.follow(T) is ft
    g[F] += (Symbol("num", True),)
    assert ft == set()  # emptied in place
    assert fe == {DOLLAR, PLUS, RP}  # the start symbol's set is replaced instead
    assert state(g)["_follows"][E] == {DOLLAR} and state(g)["_follows"][E] is not fe
    assert not state(g)["_follows_computed"]
    assert g.follow(T) is ft and ft == {DOLLAR, PLUS, RP, TIMES}
    assert g.first([F]) == {LP, ID, Symbol("num", True)}


def test_stale_reset_replaces_terminal_firsts():
    g = expression_grammar()
    g.first([E])
    before = state(g)["_firsts"][PLUS]
    g[E] += (T,)  # a duplicate still marks the sets stale
    st = state(g)
    assert st["_firsts"][PLUS] == {PLUS} and st["_firsts"][PLUS] is not before
    assert st["_firsts"][E] == set() and not st["_firsts_computed"]


# ---------------------------------------------------------------- identity, views, to_dict


def worked(second):
    g = Grammar(S, "$")
    g[S] += (a, S)
    g[S] += second
    return g


def test_worked_identities():
    assert worked((b,)).id == "93a538083299ab639cfea5a47e491b76f5823bfa97c51807abbf25ae98f3be8e"
    assert worked((EPS,)).id == "a6f82331fb1c3f8c8527bc2f67bd99d0244fa0e98a86ae741cd8e2f24782ea86"
    g = Grammar(S, "$")
    g[S] += (b,)
    g[S] += (a, S)
    assert g.id == worked((b,)).id


def test_identity_of_a_new_grammar_and_of_end_texts():
    text = "START-SYMBOL: S PRODUCTIONS:  TERMINALS: \0 NON-TERMINALS: S"
    assert Grammar(S).id == hashlib.sha256(text.encode()).hexdigest()
    assert Grammar(S, "$").id != Grammar(S).id


def test_identity_honours_a_rebound_sha256(monkeypatch):
    from orvalt.grammar import grammar

    seen = []

    def spy(data):
        seen.append(data)
        return hashlib.sha256(data)

    monkeypatch.setattr(grammar, "sha256", spy)
    assert worked((b,)).id == "93a538083299ab639cfea5a47e491b76f5823bfa97c51807abbf25ae98f3be8e"
    assert b"START-SYMBOL: S PRODUCTIONS: S -> a S-S -> b TERMINALS: $-a-b NON-TERMINALS: S" in seen


def test_views_are_copies():
    g = worked((b,))
    for name in ("terminals", "non_terminals", "symbols"):
        view = getattr(g, name)
        view.add(Z)
        assert Z not in getattr(g, name)
    assert g.terminals == {DOLLAR, a, b} and g.non_terminals == {S} and g.symbols == {S, DOLLAR, a, b}
    prods = g.productions
    assert prods == {Production(S, [a, S]), Production(S, [b])}
    assert all(p in state(g)["_productions_by_symbol"][S] for p in prods)
    with pytest.raises(AttributeError):
        g.id = "x"
    with pytest.raises(AttributeError):
        del g.start_symbol
    assert "the id of this grammar" in Grammar.id.__doc__
    assert "Set[Production]: all the productions inside this grammar" in Grammar.productions.__doc__


def test_to_dict():
    g = worked((EPS,))
    d = g.to_dict()
    assert list(d) == ["terminals", "non-terminals", "start", "productions", "epsilon"]
    assert sorted(d["terminals"]) == ["$", "a", "e"] and d["non-terminals"] == ["S"]
    assert d["start"] == "S" and d["epsilon"] == "e"
    assert sorted(d["productions"]["S"]) == [["a", "S"], ["e"]]
    assert Grammar(S).to_dict() == {"terminals": ["\0"], "non-terminals": ["S"], "start": "S", "productions": {}}
    with pytest.raises(TypeError, match=r"^to_dict\(\) takes exactly 0 positional arguments \(1 given\)$"):
        g.to_dict(1)


def test_set_orders_are_the_same_in_every_run():
    """Hashes come from SHA-256, so iteration orders do not depend on the process."""
    from isolated import output

    code = """
from orvalt.common.types import Symbol
from orvalt.grammar.grammar import Grammar
E, T, F = Symbol("E"), Symbol("T"), Symbol("F")
PLUS, TIMES, LP, RP, ID = (Symbol(x, True) for x in ("+", "*", "(", ")", "id"))
g = Grammar(E, "$")
for head, body in [(E, (E, PLUS, T)), (E, (T,)), (T, (T, TIMES, F)), (T, (F,)), (F, (LP, E, RP)), (F, (ID,))]:
    g[head] += body
print(g.to_dict(), [str(s) for s in g.follow(T)], [p.id for p in g.productions])
"""
    outputs = {output(code, env={"PYTHONHASHSEED": seed}) for seed in ("1", "2", "3")}
    assert len(outputs) == 1


def test_docstrings():
    doc = Grammar.__init__.__doc__
    for line in (
        "start_symbol (Symbol): initial symbol of this grammar",
        "end_symbol (str): symbol that will be used for denote the end of the stack",
        "used only for compilers",
        "ValueError(\"start_symbol can't be terminal\")",
    ):
        assert line in doc
    assert "ProductionsSet: the productions for the given symbol" in Grammar.__getitem__.__doc__
    assert "Set the productions of the given head symbol" in Grammar.__setitem__.__doc__
    assert "ValueError('Only can exists one epsilon symbol')" in Grammar.__setitem__.__doc__
    assert "Set[Symbol]" in Grammar.first.__doc__ and "the follow-set for the given symbol" in Grammar.follow.__doc__
    assert Grammar.__getitem__(Grammar(S), S).productions == []
