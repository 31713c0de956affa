"""Regularity tests, augmentation and reversal, as static methods and as C-level functions."""
import pytest

import frame_probe
import grammar_client as client
from orvalt.common.types import AST, ASTListView, Symbol
from orvalt.grammar import grammar as module
from orvalt.grammar.grammar import AttributedGrammar, Grammar, Production

S, A, B, E, T = (Symbol(x) for x in ("S", "A", "B", "E", "T"))
E1 = Symbol("E'")
a, b, c = (Symbol(x, True) for x in "abc")
PLUS, ID = Symbol("+", True), Symbol("id", True)
EPS = Symbol("e", True, True)
NUL = Symbol("\0", True)


def grammar(*productions, start=S, end="$"):
    g = Grammar(start, end)
    for head, body in productions:
        g[head] += body
    return g


@pytest.mark.parametrize(
    "productions, left, right",
    [
        ([(S, (a, S)), (S, (b,))], False, True),
        ([(S, (S, a)), (S, (b,))], True, False),
        ([(S, (a, S)), (S, (S, b))], False, False),
        ([(S, (a, b, c))], False, False),
        ([(S, (A,)), (A, (a,))], True, True),
        ([], True, True),
        ([(S, (EPS,)), (S, (S, EPS))], True, False),  # epsilon counts as a terminal
        ([(S, (a, b))], False, False),
        ([(S, (A, S))], False, False),
    ],
)
def test_regularity_table(productions, left, right):
    g = grammar(*productions)
    assert (Grammar.IsLeftRegular(g), Grammar.IsRightRegular(g), Grammar.IsRegular(g)) == (left, right, left or right)
    assert client.regular(g) == (int(left), int(right))


def test_regularity_reads_every_stored_body():
    g = grammar((S, (a, S)))
    g[S].__iadd__((S, b))  # stored in the set, never registered
    assert not Grammar.IsRightRegular(g)


def test_static_method_shape():
    for name, returns in [
        ("IsLeftRegular", "bool"),
        ("IsRightRegular", "bool"),
        ("IsRegular", "bool"),
        ("AugmentGrammar", "Grammar"),
        ("Reverse", "Grammar"),
    ]:
        fn = Grammar.__dict__[name].__func__
        assert isinstance(Grammar.__dict__[name], staticmethod)
        assert fn.__annotations__ == {"g": "Grammar", "return": returns}
        assert fn.__qualname__ == "Grammar." + name
    assert "bool: says if the given grammar is left-regular" in Grammar.IsLeftRegular.__doc__
    assert "Grammar: the augmented grammar" in Grammar.AugmentGrammar.__doc__
    assert AttributedGrammar.Reverse is Grammar.Reverse


@pytest.mark.parametrize("name", ["IsLeftRegular", "IsRightRegular", "IsRegular", "AugmentGrammar", "Reverse"])
def test_static_method_refusals(name):
    method = getattr(Grammar, name)
    with pytest.raises(TypeError, match=r"^Argument 'g' has incorrect type \(expected orvalt\.grammar\.grammar\.Grammar, got NoneType\)$"):
        method(None)
    with pytest.raises(TypeError, match="^Argument 'g' has incorrect type"):
        method("grammar")
    with pytest.raises(TypeError, match=rf"^{name}\(\) takes exactly 1 positional argument \(2 given\)$"):
        method(Grammar(S), 1)
    assert method(g=grammar((S, (a,)))) is not None


def test_capi_exports():
    assert list(module.__pyx_capi__) == ["_is_left_regular", "_is_right_regular", "_augment_grammar", "_reverse_grammar"]
    sig = {name: frame_probe.signature_of(module, name) for name in module.__pyx_capi__}
    assert sig["_is_left_regular"] == sig["_is_right_regular"] != sig["_augment_grammar"] == sig["_reverse_grammar"]


def expression():
    return grammar((E, (E, PLUS, T)), (E, (T,)), (T, (ID,)), start=E)


@pytest.mark.parametrize("augment", [Grammar.AugmentGrammar, client.augment])
def test_augmentation(augment):
    g = expression()
    g.follow(E)
    ag = augment(g)
    assert not ag.__reduce__()[2][3] and not ag.__reduce__()[2][5]  # FIRST and FOLLOW stale
    assert type(ag) is Grammar and ag.start_symbol == E1 and not ag.start_symbol.is_terminal
    assert ag.end_symbol == Symbol("$", True)
    assert ag.productions == g.productions | {Production(E1, [E])}
    assert ag.first([E1]) == g.first([E])
    assert ag.follow(E) == {Symbol("$", True), PLUS}
    # nothing is shared with the argument but the symbols
    fields, original = client.fields(ag), client.fields(g)
    assert fields["_non_terminals"] is not original["_non_terminals"]
    assert [p for p in ag.productions if p.head == E][0].production[0] is not None
    # bodies keep their order per head
    assert ag[E].productions == g[E].productions


def test_augmenting_an_attributed_grammar_gives_a_plain_one():
    def r(nodes: ASTListView) -> AST:
        return None

    ag = AttributedGrammar(S)
    ag[S] += ((a,), r)
    aug = Grammar.AugmentGrammar(ag)
    assert type(aug) is Grammar and not hasattr(aug, "get_reductor")
    assert aug.end_symbol == NUL


def test_augmentation_does_not_merge_an_existing_primed_symbol():
    # E -> T E', E' -> + T E' | e: the textbook form already names E'
    g = grammar((E, (T, E1)), (E1, (PLUS, T, E1)), (E1, (EPS,)), (T, (ID,)), start=E)
    ag = Grammar.AugmentGrammar(g)
    E2 = Symbol("E''")
    assert ag.start_symbol == E2
    assert ag[E2].productions == [[E]]
    assert ag[E1].productions == [[PLUS, T, E1], [EPS]]
    assert ag.productions == g.productions | {Production(E2, [E])}
    # one more apostrophe for each taken name, terminals included
    g2 = grammar((E, (Symbol("E'", True), Symbol("E''"))), (Symbol("E''"), (a,)), start=E)
    assert Grammar.AugmentGrammar(g2).start_symbol == Symbol("E'''")


def test_augmentation_uses_the_grammars_own_subscript():
    class Renamed(Grammar):
        def __getitem__(self, head):
            if head == S:
                return Grammar.__getitem__(self, head)
            return [["not a set"]]

    g = Renamed(S)
    g[S] += (A,)
    with pytest.raises(TypeError, match="Cannot convert list to orvalt.grammar.grammar.ProductionsSet"):
        Grammar.AugmentGrammar(g)


@pytest.mark.parametrize("reverse", [Grammar.Reverse, client.reverse])
def test_reversal(reverse):
    g = grammar((S, (a, B)), (B, (b,)), (B, (EPS,)))
    r = reverse(g)
    assert type(r) is Grammar and r.start_symbol is S and r.end_symbol == NUL
    assert r.productions == {Production(S, [B, a]), Production(B, [b]), Production(B, [EPS])}
    twice = Grammar.Reverse(r)
    assert twice.productions == g.productions and twice.end_symbol == NUL


def test_errors_while_writing_the_new_grammar_propagate():
    g = grammar((S, (a,)))
    g[S].__iadd__((Symbol("x", True, True), Symbol("y", True, True)))  # stored, never registered
    with pytest.raises(ValueError, match="^Only can exists one epsilon symbol$"):
        Grammar.Reverse(g)
    with pytest.raises(ValueError, match="^Only can exists one epsilon symbol$"):
        Grammar.AugmentGrammar(g)


def test_module_shape():
    import hashlib
    import inspect
    import typing

    names = [n for n in vars(module) if not n.startswith("__")]
    classes = ["SymbolNotPresentInGrammarException", "Production", "ProductionsSet", "AttributedProductionsSet",
               "Grammar", "AttributedGrammar"]
    assert [n for n in names if n in classes] == classes
    assert module.sha256 is hashlib.sha256 and module.inspect is inspect and module.List is typing.List
    assert module.Callable is typing.Callable and module.__test__ == {}
    for cls in classes:
        assert callable(getattr(module, "__pyx_unpickle_" + cls))
    assert AttributedGrammar.__mro__[1] is Grammar and issubclass(module.AttributedProductionsSet, module.ProductionsSet)
    assert "head (Symbol): symbol that produces the given list of symbols" in Production.__init__.__doc__
    assert "ValueError(\"head can't be a terminal symbol\")" in Production.__init__.__doc__
