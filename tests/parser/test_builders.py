"""Parser builders and the Tarnwick facade: end-to-end parses, plain tables, method choice."""
import pytest

import frame_probe
import grammar_client
import tarnwick_importer as importer
from grammar_fixtures import CC, DANGLING_ELSE, EPSILON, EXPR, make
from orvalt.common.enums import TokenType
from orvalt.common.types import AST, ASTListView, Symbol, Token
from orvalt.grammar.grammar import AttributedGrammar, Grammar, Production, SymbolNotPresentInGrammarException
from orvalt.parser import tarnwick
from orvalt.parser.dorsely import LR0Item, LR0State
from orvalt.parser.fennock import LALRState
from orvalt.parser.parser import BottomUpParser, ParseTreeNode, ParsingException
from orvalt.parser.parser_type import ParserType
from orvalt.parser.tarnwick import SLRShiftReduceConflictException, Tarnwick

METHOD_OF = {ParserType.SLR: "slr", ParserType.LR1: "lr1", ParserType.LALR1: "lalr"}
TABLES = {
    "slr": Tarnwick.get_goto_action_tables_slr,
    "lr1": Tarnwick.get_goto_action_tables_lr1,
    "lalr": Tarnwick.get_goto_action_tables_lalr,
}


class Kind(TokenType):
    NUM = "NUM"
    OP = "OP"


class Num(AST):
    """A reductor's node carrying the value of its subexpression."""

    def __init__(self, value):
        self.value = value


E, T, F = Symbol("E"), Symbol("T"), Symbol("F")
PLUS, TIMES, LP, RP, ID = (Symbol(t, True) for t in ("+", "*", "(", ")", "id"))
OPERATORS = {"+": PLUS, "*": TIMES, "(": LP, ")": RP}


def add(nodes: ASTListView) -> AST:
    return Num(nodes[0].value + nodes[2].value)


def mul(nodes: ASTListView) -> AST:
    return Num(nodes[0].value * nodes[2].value)


def first(nodes: ASTListView) -> AST:
    return nodes[0]


def inner(nodes: ASTListView) -> AST:
    return nodes[1]


def number(nodes: ASTListView) -> AST:
    return Num(int(nodes[0].text))


def expression_grammar(cls=AttributedGrammar):
    g = cls(E, "$")
    for head, body, reductor in [
        (E, (E, PLUS, T), add), (E, (T,), first),
        (T, (T, TIMES, F), mul), (T, (F,), first),
        (F, (LP, E, RP), inner), (F, (ID,), number),
    ]:
        g[head] += (body, reductor)
    return g


def tokens(text):
    """Tokens of a space-separated expression, numbers as id, with their columns."""
    out, column = [], 0
    for word in text.split():
        column = text.index(word, column)
        if word in OPERATORS:
            out.append(Token(word, Kind.OP, OPERATORS[word], 1, column))
        else:
            out.append(Token(word, Kind.NUM, ID, 1, column))
        column += len(word)
    return out


@pytest.fixture(scope="module")
def parsers():
    g = expression_grammar()
    return {t: Tarnwick.build_parser_from_attributed(g, t) for t in ParserType}


@pytest.mark.parametrize("type_", list(ParserType), ids=lambda t: t.name)
@pytest.mark.parametrize(
    "text, value",
    [
        ("7", 7),
        ("2 + 3 * 4", 14),
        ("2 * 3 + 4", 10),
        ("( 2 + 3 ) * 4", 20),
        ("( ( 5 ) )", 5),
        ("1 + 2 + 3 + 4", 10),
        ("2 * ( 3 + 4 ) * 5 + 6", 76),
    ],
)
def test_attributed_expression_grammar_evaluates(parsers, type_, text, value):
    result = parsers[type_].parse(tokens(text))
    assert type(result) is Num and result.value == value


@pytest.mark.parametrize("type_", list(ParserType), ids=lambda t: t.name)
def test_unexpected_token_is_a_parsing_exception(parsers, type_):
    with pytest.raises(ParsingException):
        parsers[type_].parse(tokens("2 + * 3"))


def shape(node):
    if isinstance(node, Token):
        return node.text
    return (str(node.symbol), *map(shape, node.children()))


@pytest.mark.parametrize("type_", list(ParserType), ids=lambda t: t.name)
def test_plain_grammar_builds_parse_trees(type_):
    g, sym = make(CC, "S")
    parser = Tarnwick.build_parser(g, type_)
    assert type(parser) is BottomUpParser
    words = "c d c c d".split()
    tree = parser.parse([Token(w, Kind.OP, sym(w), 1, i) for i, w in enumerate(words)])
    assert type(tree) is ParseTreeNode
    assert shape(tree) == ("S", ("C", "c", ("C", "d")), ("C", "c", ("C", "c", ("C", "d"))))


@pytest.mark.parametrize("type_", list(ParserType), ids=lambda t: t.name)
def test_epsilon_production_is_reduced_without_input(type_):
    g, sym = make(EPSILON, "S", epsilon="ε")
    parser = Tarnwick.build_parser(g, type_)
    tree = parser.parse([Token(w, Kind.OP, sym(w), 1, i) for i, w in enumerate("a a b".split())])
    assert shape(tree) == ("S", ("A", "a", ("A", "a", ("A",))), "b")
    assert shape(parser.parse([Token("b", Kind.OP, sym("b"), 1, 0)])) == ("S", ("A",), "b")


# ---------------------------------------------------------------- plain tables


def fields(parser):
    """(initial state, plain GOTO, plain ACTION) from the parser's saved fields."""
    action, goto, initial, _ = parser.__reduce__()[2][:4]
    return initial, goto, action


@pytest.mark.parametrize("type_", list(ParserType), ids=lambda t: t.name)
def test_builder_hands_the_parser_its_plain_tables(type_):
    g, _ = make(EXPR, "E")
    method = METHOD_OF[type_]
    goto, action = TABLES[method](g)
    initial, plain_goto, plain_action = fields(Tarnwick.build_parser(g, type_))
    assert initial == "I0"
    states = {s for s, _ in goto} | set(goto.values())
    assert {f"I{s.index}" for s in states} == {f"I{i}" for i in range(len(states))}
    assert list(plain_goto.items()) == [((f"I{s.index}", x), f"I{t.index}") for (s, x), t in goto.items()]
    expected = []
    for (s, x), (kind, target) in action.items():
        expected.append(((f"I{s.index}", x), (kind, f"I{target.index}" if kind == "SHIFT" else target)))
    assert list(plain_action.items()) == expected
    # the native functions give the same tables
    assert importer.plain("goto", method, goto) == plain_goto
    assert importer.plain("action", method, action) == plain_action


def test_plain_action_keeps_reduce_productions_and_accept_none():
    g, _ = make(EXPR, "E")
    goto, action = Tarnwick.get_goto_action_tables_slr(g)
    plain = importer.plain("action", "slr", action)
    for ((s, x), (kind, target)), (key, value) in zip(action.items(), plain.items()):
        assert key == (f"I{s.index}", x) and key[1] is x
        if kind == "SHIFT":
            assert value == (kind, f"I{target.index}")
        else:
            assert value[1] is target  # the same Production object, or None for ACCEPT
        assert value[0] is kind


def test_plain_table_names_and_clashing_indices():
    x, S = Symbol("x", True), Symbol("S")
    s1, s2, s3 = LR0State(set(), 0), LR0State({LR0Item(S, [], [x])}, -3), LR0State({LR0Item(S, [x], [])}, 0)
    assert importer.plain("goto", "slr", {(s1, x): s2}) == {("I0", x): "I-3"}
    # two source states with one index: the later entry's value stays
    assert importer.plain("goto", "slr", {(s1, x): s2, (s3, x): s1}) == {("I0", x): "I0"}


@pytest.mark.parametrize(
    "kind, method, make_table, error, message",
    [
        ("goto", "slr", lambda s, x: None, AttributeError, "'NoneType' object has no attribute 'items'"),
        ("action", "lalr", lambda s, x: None, AttributeError, "'NoneType' object has no attribute 'items'"),
        ("goto", "slr", lambda s, x: {"I0": s}, TypeError, "Expected tuple, got str"),
        ("action", "slr", lambda s, x: {(s, x): ["SHIFT", s]}, TypeError, "Expected tuple, got list"),
        ("goto", "lr1", lambda s, x: {(s, x): s}, TypeError,
         "Cannot convert orvalt.parser.dorsely.LR0State to orvalt.parser.corvask.LR1State"),
        ("goto", "slr", lambda s, x: {(1, x): s}, TypeError, "Cannot convert int to orvalt.parser.dorsely.LR0State"),
        ("goto", "slr", lambda s, x: {(s, x): None}, TypeError,
         "Cannot convert NoneType to orvalt.parser.dorsely.LR0State"),
        ("action", "slr", lambda s, x: {(s, x): ("SHIFT", "I4")}, TypeError,
         "Cannot convert str to orvalt.parser.dorsely.LR0State"),
        ("action", "lalr", lambda s, x: {(None, x): ("REDUCE", None)}, TypeError,
         "Cannot convert NoneType to orvalt.parser.fennock.LALRState"),
        ("goto", "slr", lambda s, x: [(s, x)], TypeError, None),
    ],
)
def test_plain_tables_refuse_what_the_construction_did_not_make(kind, method, make_table, error, message):
    s = LR0State(set(), 1)
    with pytest.raises(error) as e:
        importer.plain(kind, method, make_table(s, Symbol("x", True)))
    if message:
        assert str(e.value) == message


def test_plain_action_table_growing_while_read():
    s, x = LR0State(set(), 1), Symbol("x", True)
    table = {}

    class Sneaky(str):
        def __eq__(self, other):
            table[len(table), x] = ("REDUCE", None)
            return False

        __hash__ = str.__hash__

    table[s, x] = (Sneaky("REDUCE"), None)
    with pytest.raises(RuntimeError, match="^dictionary changed size during iteration$"):
        importer.plain("action", "slr", table)


def test_plain_action_other_kinds_pass_through():
    s, x = LALRState(set(), 2), Symbol("x", True)
    odd = object()
    assert importer.plain("action", "lalr", {(s, x): ("MAYBE", odd)}) == {("I2", x): ("MAYBE", odd)}


# ---------------------------------------------------------------- the native importer


def test_native_importer_builds_a_lalr_parser():
    parser = importer.build_fennock(expression_grammar())
    assert type(parser) is BottomUpParser
    assert parser.parse(tokens("( 1 + 2 ) * 3")).value == 9
    with pytest.raises(TypeError, match="^Argument 'g' has incorrect type"):
        importer.build_fennock(make(EXPR, "E")[0])


def test_binding_by_signature_text():
    name = "_build_fennock_from_attributed"
    text = frame_probe.signature_of(tarnwick, name)
    assert frame_probe.bind_function("orvalt.parser.tarnwick", name, text) is True
    wrong = frame_probe.signature_of(tarnwick, "_build_fennock")
    with pytest.raises(TypeError) as e:
        frame_probe.bind_function("orvalt.parser.tarnwick", name, wrong)
    assert str(e.value) == (
        f"C function orvalt.parser.tarnwick.{name} has wrong signature (expected {wrong}, got {text})"
    )
    with pytest.raises(ImportError, match="^orvalt.parser.tarnwick does not export expected C function _build_ll1$"):
        frame_probe.bind_function("orvalt.parser.tarnwick", "_build_ll1", text)


# ---------------------------------------------------------------- builders with reductors


def test_missing_reductor_is_a_key_error():
    g = expression_grammar()
    grammar_client.native_add_production(g, F, [Symbol("num", True)])  # no reductor
    for type_ in ParserType:
        with pytest.raises(KeyError) as e:
            Tarnwick.build_parser_from_attributed(g, type_)
        assert e.value.args == (Production(F, [Symbol("num", True)]),)
        Tarnwick.build_parser(g, type_)  # the tables themselves are fine


class Recording(AttributedGrammar):
    """Records the productions whose reductor the builders ask for, and swaps one."""

    def get_reductor(self, production):
        self.asked.append(production)
        if production == Production(F, [ID]):
            return lambda nodes: Num(100)
        return super().get_reductor(production)


def test_reductors_registered_once_per_production_in_head_order():
    g = expression_grammar(Recording)
    g.asked = []
    parser = Tarnwick.build_parser_from_attributed(g, ParserType.SLR)
    assert [str(p.head) for p in g.asked] == ["E", "E", "T", "T", "F", "F"]
    own = [p for ps in g.__reduce__()[2][8].values() for p in ps]
    assert all(any(p is q for q in own) for p in g.asked)  # the grammar's own objects
    assert sorted(map(str, g.asked)) == sorted(["E -> E + T", "E -> T", "T -> T * F", "T -> F", "F -> ( E )", "F -> id"])
    assert parser.parse(tokens("1 + 2")).value == 200  # the override's reductor is used


def test_conflict_reaches_the_caller_of_build_parser():
    g, _ = make(DANGLING_ELSE, "S")
    with pytest.raises(SLRShiftReduceConflictException):
        Tarnwick.build_parser(g, ParserType.SLR)


# ---------------------------------------------------------------- method choice


def test_non_members_are_not_implemented():
    g, _ = make(CC, "S")
    for type_ in (None, "SLR1", "lalr1", 3):
        with pytest.raises(NotImplementedError) as e:
            Tarnwick.build_parser(g, type_)
        assert e.value.args == ()
    # ParserType is a str enumeration: its texts choose too
    assert isinstance(Tarnwick.build_parser(g, "LALR1"), BottomUpParser)


def test_choice_compares_with_type_on_the_left_in_a_fixed_order(monkeypatch):
    seen = []

    class Probe:
        def __eq__(self, other):
            seen.append(other)
            return other == "LR1"

    class Types:
        LALR1, SLR, LR1 = "LALR1", "SLR", "LR1"

    monkeypatch.setattr(tarnwick, "ParserType", Types)
    g, _ = make(CC, "S")
    assert isinstance(Tarnwick.build_parser(g, Probe()), BottomUpParser)
    assert seen == ["LALR1", "SLR", "LR1"]

    class Failing:
        def __eq__(self, other):
            raise ZeroDivisionError

    with pytest.raises(ZeroDivisionError):
        Tarnwick.build_parser(g, Failing())


@pytest.mark.parametrize("method", ["build_parser", "build_parser_from_attributed"])
def test_missing_parser_type_is_a_name_error(monkeypatch, method):
    monkeypatch.delattr(tarnwick, "ParserType")
    with pytest.raises(NameError, match="^name 'ParserType' is not defined$"):
        getattr(Tarnwick, method)(expression_grammar(), ParserType.LALR1)


# ---------------------------------------------------------------- the facade


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda g: Tarnwick.build_parser(None, ParserType.SLR),
         "Argument 'g' has incorrect type (expected orvalt.grammar.grammar.Grammar, got NoneType)"),
        (lambda g: Tarnwick.build_parser_from_attributed(g, ParserType.SLR),
         "Argument 'g' has incorrect type (expected orvalt.grammar.grammar.AttributedGrammar, got orvalt.grammar.grammar.Grammar)"),
        (lambda g: Tarnwick.build_parser(g), "build_parser() takes exactly 2 positional arguments (1 given)"),
        (lambda g: Tarnwick.build_parser_from_attributed(), "build_parser_from_attributed() takes exactly 2 positional arguments (0 given)"),
        (lambda g: Tarnwick.build_parser(g, ParserType.SLR, kind=1), "build_parser() got an unexpected keyword argument 'kind'"),
        (lambda g: Tarnwick.build_parser(g, g=g), "build_parser() got multiple values for keyword argument 'g'"),
        (lambda g: Tarnwick.get_goto_action_tables_lalr(), "get_goto_action_tables_lalr() takes exactly 1 positional argument (0 given)"),
        (lambda g: Tarnwick.get_goto_action_tables_lr1(g, g), "get_goto_action_tables_lr1() takes exactly 1 positional argument (2 given)"),
        (lambda g: Tarnwick.get_goto_action_tables_slr(grammar=g), "get_goto_action_tables_slr() got an unexpected keyword argument 'grammar'"),
        (lambda g: Tarnwick.get_goto_action_tables_slr(g="E"),
         "Argument 'g' has incorrect type (expected orvalt.grammar.grammar.Grammar, got str)"),
    ],
)
def test_static_method_argument_errors(call, message):
    g, _ = make(CC, "S")
    with pytest.raises(TypeError) as e:
        call(g)
    assert str(e.value) == message


def test_static_methods_by_keyword_and_through_an_instance():
    g = expression_grammar()
    facade = Tarnwick()
    assert facade.build_parser_from_attributed(type_=ParserType.LR1, g=g).parse(tokens("2 * 3")).value == 6
    goto, action = facade.get_goto_action_tables_lalr(g=g)
    assert goto and action


TABLES_RETURN = (
    "tuple[dict[tuple[{0}, Symbol], {0}], dict[tuple[{0}, Symbol], tuple[str, {0} | Production]]]"
)
TABLES_DOC = (
    "\n        Args:\n            g (Grammar)\n        \n        Returns:\n"
    "            Tuple[Dict[Tuple[{0},Symbol],{0}],Dict[Tuple[{0},Symbol],Tuple[str,{0} | Production]]]:\n"
    "                The ACTION and GOTO tables for a {1} parser from the given grammar in a tuple (GOTO,ACTION)\n"
    "        "
)


@pytest.mark.parametrize(
    "name, annotations, doc",
    [
        *(
            (f"get_goto_action_tables_{m}", {"g": "Grammar", "return": TABLES_RETURN.format(state)}, TABLES_DOC.format(state, text))
            for m, state, text in [("slr", "LR0State", "SLR"), ("lr1", "LR1State", "LR(1)"), ("lalr", "LALRState", "LALR(1)")]
        ),
        ("build_parser", {"g": "Grammar", "type_": "ParserType", "return": "Parser"},
         "\n        Args:\n            g (Grammar)\n            type_ (ParserType)\n        \n        Returns:\n"
         "            Parser: a parser builded for the given grammar\n        "),
        ("build_parser_from_attributed", {"g": "AttributedGrammar", "type_": "ParserType", "return": "Parser"},
         "\n        Args:\n            g (AttributedGrammar)\n            type_ (ParserType)\n        \n        Returns:\n"
         "            Parser: a parser builded for the given attributed grammar\n        "),
    ],
)
def test_annotations_and_docstrings(name, annotations, doc):
    method = getattr(Tarnwick, name)
    assert type(Tarnwick.__dict__[name]) is staticmethod
    assert method.__annotations__ == annotations
    assert method.__doc__ == doc
    assert method.__name__ == name


# ---------------------------------------------------------------- grammars nobody built


def restored(change):
    """The expression grammar restored from its saved fields, one of them changed."""
    g, sym = make(EXPR, "E")
    fields = list(g.__reduce__()[2])
    change(fields, sym)
    broken = Grammar.__new__(Grammar)
    broken.__setstate__(tuple(fields))
    return broken


def set_field(i, value):
    def change(fields, sym):
        fields[i] = value

    return change


def broken_production(fields, sym):
    p = Production.__new__(Production)
    p.__setstate__((1, sym("F"), "F -> ?", [None]))
    fields[8] = {k: v | {p} if k == sym("F") else v for k, v in fields[8].items()}


@pytest.mark.parametrize(
    "make_grammar",
    [
        lambda: Grammar.__new__(Grammar),
        lambda: restored(set_field(0, None)),  # _end_symbol
        lambda: restored(set_field(6, None)),  # _non_terminals
        lambda: restored(set_field(8, None)),  # _productions_by_symbol
        lambda: restored(set_field(8, {Symbol("E"): None})),
        lambda: restored(set_field(11, None)),  # _symbols
        lambda: restored(set_field(11, {None, 1})),
        lambda: restored(broken_production),
    ],
)
@pytest.mark.parametrize("method", list(TABLES))
def test_broken_grammars_are_refused_cleanly(make_grammar, method):
    g = make_grammar()
    Tarnwick.clear_cache()
    refusals = (TypeError, KeyError, SymbolNotPresentInGrammarException)
    with pytest.raises(refusals):
        TABLES[method](g)
    with pytest.raises(refusals):
        Tarnwick.build_parser(g, {"slr": ParserType.SLR, "lr1": ParserType.LR1, "lalr": ParserType.LALR1}[method])


def lines(doc):
    return [line.strip() for line in doc.split("\n") if line.strip()]


@pytest.mark.parametrize(
    "name, annotations, returns",
    [
        *(
            (f"closure_{m}", {"items": f"Set[{i}]", "g": "Grammar", "return": f"Set[{i}]"}, f"Set[{i}]: the closure of the given set")
            for m, i in [("lr0", "LR0Item"), ("lr1", "LR1Item"), ("lalr", "LALRItem")]
        ),
        *(
            (f"goto_{m}", {"items": f"Set[{i}]", "x": "Symbol", "g": "Grammar", "return": f"Set[{i}]"},
             f"Set[{i}]: The next state for the given state and the symbol x")
            for m, i in [("lr0", "LR0Item"), ("lr1", "LR1Item"), ("lalr", "LALRItem")]
        ),
        *(
            (f"get_kernel_items_{m}", {"state": s, "g": "Grammar", "return": f"Set[{i}]"}, f"Set[{i}]: the items kernel of the given state")
            for m, s, i in [("lr0", "LR0State", "LR0Item"), ("lr1", "LR1State", "LR1Item"), ("lalr", "LALRState", "LALRItem")]
        ),
        ("get_canonical_lr0_states", {"g": "Grammar", "return": "Set[LR0State]"}, "Set[LR0State]: the set of lr0 states canonical"),
        ("get_canonical_lr1_states", {"g": "Grammar", "return": "Set[LR1State]"}, "Set[LR1State]: the set of lr1 states canonical"),
        ("build_lookaheads_propagation_edges",
         {"g": "Grammar", "return": "Tuple[Dict[LR0State, Dict[Tuple[LR0Item, Symbol], Tuple[LR0State, LR0Item]]], Set[LR0State]]"},
         "Tuple[Dict[LR0State,Dict[Tuple[LR0Item,Symbol],Tuple[LR0State,set[LR0Item]]]],Set[LR0State]]: the propagation edges and the lr0 states"),
        ("get_canonical_lalr_states", {"g": "Grammar", "return": "Set[LALRState]"}, "Set[LALRState]: canonical states for LALR(1) parser"),
        ("get_propagated_lookaheads",
         {"g": "Grammar", "return": "tuple[dict[tuple[LR0State, LR0Item], set[Symbol]], dict[tuple[str, LR0Item, Symbol, str, LR0Item], set[Symbol]]]"},
         "Tuple[Dict[Tuple[LR0State,LR0Item],Set[Symbol]],Dict[Tuple[str,LR0Item,Symbol,str,LR0Item],Set[Symbol]]]"),
    ],
)
def test_annotations_and_docstrings_of_the_construction_steps(name, annotations, returns):
    method = getattr(Tarnwick, name)
    assert method.__annotations__ == annotations
    doc = lines(method.__doc__)
    args = [f"{a} ({t})" for a, t in annotations.items() if a != "return"]
    assert doc == ["Args:", *args, "Returns:", returns]


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda g, s: Tarnwick.goto_lalr(set(), None, g),
         "Argument 'x' has incorrect type (expected orvalt.common.types.Symbol, got NoneType)"),
        (lambda g, s: Tarnwick.get_kernel_items_lalr(s, g),
         "Argument 'state' has incorrect type (expected orvalt.parser.fennock.LALRState, got orvalt.parser.dorsely.LR0State)"),
        (lambda g, s: Tarnwick.get_kernel_items_lr1(state=None, g=g),
         "Argument 'state' has incorrect type (expected orvalt.parser.corvask.LR1State, got NoneType)"),
        (lambda g, s: Tarnwick.build_lookaheads_propagation_edges(None),
         "Argument 'g' has incorrect type (expected orvalt.grammar.grammar.Grammar, got NoneType)"),
        (lambda g, s: Tarnwick.get_propagated_lookaheads(), "get_propagated_lookaheads() takes exactly 1 positional argument (0 given)"),
        (lambda g, s: Tarnwick.closure_lr1(set(), g, items=set()), "closure_lr1() got multiple values for keyword argument 'items'"),
    ],
)
def test_construction_step_argument_errors(call, message):
    g, _ = make(CC, "S")
    with pytest.raises(TypeError) as e:
        call(g, LR0State(set(), 0))
    assert str(e.value) == message


def test_set_subclass_items_are_refused_with_a_note():
    class Items(set):
        pass

    g, _ = make(CC, "S")
    with pytest.raises(TypeError) as e:
        Tarnwick.closure_lalr(Items(), g)
    assert str(e.value) == "Argument 'items' has incorrect type (expected set, got Items)"
    assert e.value.__notes__ and "subclass" in e.value.__notes__[0]
