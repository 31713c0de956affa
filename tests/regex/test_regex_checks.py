"""The checks of a parsed regex: RegexContext, the post-order walk and the repetition visitor."""
import pickle

import pytest

import regex_importer
from orvalt.analysis.context import Context
from orvalt.analysis.visitor import ASTWalker
from orvalt.common.types import AST, RuntimeError as RtError, SemanticError
from orvalt.regex import quivane
from orvalt.regex.quivane import (PostOrderStrategy, RegexASTChildrenSelector, RegexContext, RepeatPatternAST,
                                  RepeatPatternASTVisitor)
from regex_tokens import tokens, view


@pytest.fixture(scope="module")
def parse():
    parser = regex_importer.build_quivane()
    return lambda pattern: parser.parse(tokens(pattern))


def error_at(start, end, msg="not a number"):
    return RtError([], 1, start, 1, end, msg)


# ---------------------------------------------------------------- the visitor

@pytest.mark.parametrize("pattern, errors", [
    ("a{1,2}", []),
    ("a{x,2}", [error_at(3, 4)]),
    ("a{x,y}", [error_at(3, 4), error_at(5, 6)]),
    ("a{1, 2}", [error_at(5, 7)]),
    ("a{ 1,2 }", [error_at(3, 5), error_at(6, 8)]),
    ("a{٣,²}", []),
])
def test_visit_records_bounds_that_are_not_numbers(parse, pattern, errors):
    repeat, context = parse(pattern), RegexContext()
    RepeatPatternASTVisitor().visit(repeat, context)
    assert context.get_runtime_errors() == errors
    assert all(e.stack_trace == [] for e in context.get_runtime_errors())
    state = context.__reduce__()[2]
    assert list(state[3]) == ([repeat] if errors else [])
    if errors:
        assert state[3][repeat] is state[1][-1]


def test_visiting_twice_keeps_one_copy_and_maps_the_latest(parse):
    repeat, context = parse("a{x,y}"), RegexContext()
    visitor = RepeatPatternASTVisitor()
    visitor.visit(repeat, context)
    first = context.get_runtime_errors()
    visitor.visit(repeat, context)
    again = context.get_runtime_errors()
    assert again == first and all(a is b for a, b in zip(again, first))
    values = context.__reduce__()[2][3]
    assert values[repeat] == first[1] and values[repeat] is not first[1]


def test_visit_goes_through_the_contexts_table(parse):
    seen = []

    class Spy(RegexContext):
        def add_runtime_error(self, ast, error):
            seen.append((ast, error.message))

    repeat = parse("a{x,2}")
    RepeatPatternASTVisitor().visit(repeat, Spy())
    assert seen == [(repeat, "not a number")]


@pytest.mark.parametrize("ast, context, message", [
    (None, "ctx", "Cannot convert NoneType to orvalt.regex.quivane.RepeatPatternAST"),
    ("char", "ctx", "Cannot convert orvalt.regex.quivane.CharAST to orvalt.regex.quivane.RepeatPatternAST"),
    ("bad", None, "Cannot convert NoneType to orvalt.analysis.context.Context"),
])
def test_visit_refuses_missing_or_wrong_nodes(parse, ast, context, message):
    nodes = {None: None, "char": parse("a"), "bad": parse("a{x,1}")}
    with pytest.raises(TypeError, match=message):
        RepeatPatternASTVisitor().visit(nodes[ast], RegexContext() if context else None)


def test_visit_refuses_a_missing_bound(parse):
    repeat = RepeatPatternAST.__new__(RepeatPatternAST)
    with pytest.raises(TypeError, match="Cannot convert NoneType to orvalt.regex.quivane.StringAST"):
        RepeatPatternASTVisitor().visit(repeat, RegexContext())


# ---------------------------------------------------------------- the context

def test_clearing_and_resetting_the_context(parse):
    context = RegexContext()
    repeat = parse("a{x,2}")
    RepeatPatternASTVisitor().visit(repeat, context)
    context.push_trace("t")
    context.clear_runtime_errors()
    assert context.get_runtime_errors() == [] and list(context.__reduce__()[2][3]) == [repeat]
    RepeatPatternASTVisitor().visit(repeat, context)
    context.clear_errors()
    state = context.__reduce__()[2]
    assert state[0] == [] and state[1] == [] and state[2] == [] and list(state[3]) == [repeat]
    RepeatPatternASTVisitor().visit(repeat, context)
    context.reset()
    assert context.__reduce__()[2] == ([], [], [], {})


def test_errors_lists_semantic_then_runtime(parse):
    context = RegexContext()
    RepeatPatternASTVisitor().visit(parse("a{x,2}"), context)
    semantic = SemanticError("s", 1, 1, 1, 2)
    context.add_semantic_error(semantic)
    assert context.errors == [semantic, error_at(3, 4)]


def test_scopes_stay_abstract():
    for op in (RegexContext().push_new_scope, RegexContext().pop_scope):
        with pytest.raises(NotImplementedError):
            op()


@pytest.mark.parametrize("args, message", [
    ((1, None), "Argument 'ast' has incorrect type"),
    ((None, "e"), "Argument 'error' has incorrect type"),
])
def test_add_runtime_error_types(args, message):
    with pytest.raises(TypeError, match=message):
        RegexContext().add_runtime_error(*args)


def test_saved_states_round_trip(parse):
    context = RegexContext()
    repeat = parse("a{x,2}")
    RepeatPatternASTVisitor().visit(repeat, context)
    back = pickle.loads(pickle.dumps(context))
    assert back.get_runtime_errors() == context.get_runtime_errors()
    strategy = PostOrderStrategy()
    strategy.set_default_selector(RegexASTChildrenSelector())
    strategy.init(repeat)
    back = pickle.loads(pickle.dumps(strategy))
    assert type(back.current(None)).__name__ == "CharAST"
    for cls, checksum in [(RegexContext, 0x2f8dded), (PostOrderStrategy, 0x325cc47),
                          (RegexASTChildrenSelector, 0xb413eb5), (RepeatPatternASTVisitor, 0xb413eb5)]:
        assert cls().__reduce__()[1][1] == checksum
        assert pickle.loads(pickle.dumps(cls())).__reduce__()[2] == cls().__reduce__()[2]


# ---------------------------------------------------------------- the post-order walk

class Node(AST):
    def __init__(self, name, kids=()):
        super().__init__(None, 1, 1, 1, 2)
        self.name, self.kids = name, list(kids)

    def children(self):
        return self.kids


def strategy():
    s = PostOrderStrategy()
    s.set_default_selector(RegexASTChildrenSelector())
    return s


def walk(s, root):
    s.init(root)
    out = []
    while s.has_next():
        out.append(s.current(None).name)
    return out


def example():
    c, d, b = Node("C"), Node("D"), Node("B")
    return Node("R", [Node("A", [c, d]), b])


def test_post_order_hands_out_children_last_first():
    assert walk(strategy(), example()) == ["B", "D", "C", "A", "R"]


def test_a_shared_node_comes_at_each_occurrence_its_children_once():
    shared = Node("S", [Node("x")])
    assert walk(strategy(), Node("R", [shared, shared])) == ["x", "S", "S", "R"]


def test_a_reused_strategy_walks_the_whole_tree_again():
    s, root = strategy(), example()
    assert walk(s, root) == walk(s, root) == ["B", "D", "C", "A", "R"]
    s.reset()
    assert walk(s, root) == ["B", "D", "C", "A", "R"]


def test_a_new_strategy_is_empty():
    s = strategy()
    assert s.has_next() is False
    with pytest.raises(IndexError):
        s.current(None)


def test_a_cycle_ends_the_walk():
    a = Node("A")
    b = Node("B", [a])
    a.kids.append(b)
    assert walk(strategy(), a) == ["A", "B", "A"]


class SameNode(Node):
    def __eq__(self, other):  # every SameNode equals every other
        return isinstance(other, SameNode)

    __hash__ = AST.__hash__


def test_membership_in_seen_is_the_lists_own():
    # A node equal to one already expanded counts as expanded, as list membership says.
    c = SameNode("C")
    assert walk(strategy(), SameNode("R", [SameNode("A", [c])])) == ["A", "R"]
    # A seen list changed from the host is read as it stands.
    s, a = strategy(), Node("A", [Node("C")])
    root = Node("R", [a, Node("B")])
    s.init(root)
    assert s.current(None).name == "B"
    state = list(s.__reduce__()[2])
    state[3] = state[3] + [a]
    s.__setstate__(tuple(state))
    assert [s.current(None).name for _ in range(2)] == ["A", "R"] and not s.has_next()


def test_a_long_walk_asks_for_children_a_bounded_number_of_times_per_node():
    # Work counted in calls (bench/growth.py times the same walk).
    calls = []

    class Counting(RegexASTChildrenSelector):
        def select_children(self, ast, context):
            calls.append(ast)
            return super().select_children(ast, context)

    def chain(n):
        root = node = Node("0")
        for i in range(1, n):
            node.kids.append(Node(str(i)))
            node.kids.append(Node(f"leaf{i}"))
            node = node.kids[0]
        return root

    def counted(n):
        s = PostOrderStrategy()
        s.set_default_selector(Counting())
        calls.clear()
        assert len(walk(s, chain(n))) == 2 * n - 1
        return len(calls)

    # Each of the n-1 inner nodes is asked when it is expanded and when it is handed out, each
    # of the n leaves once: at n and at 2n alike.
    assert [counted(n) for n in (1000, 2000)] == [3 * n - 2 for n in (1000, 2000)]


@pytest.mark.parametrize("kids, message", [
    ([None], "Cannot convert NoneType to orvalt.common.types.AST"),
    ([1], "Cannot convert int to orvalt.common.types.AST"),
])
def test_current_refuses_children_that_are_not_nodes(kids, message):
    s = strategy()
    s.init(Node("R", kids))
    with pytest.raises(TypeError, match=message):
        s.current(None)


@pytest.mark.parametrize("root, name", [
    (lambda: Node("R"), f"{Node.__module__}.Node"),
    (lambda: quivane.CharAST("a", 1, 1, 1, 2), "orvalt.regex.quivane.CharAST"),
])
def test_a_strategy_without_selectors_names_the_node_class(root, name):
    # Made by hand, the strategy has no default selector: the lookup says what is missing.
    s = PostOrderStrategy()
    s.init(root())
    with pytest.raises(KeyError) as info:
        s.current(None)
    assert info.value.args == (f"no children selector for {name} nodes: none was added for their class and no "
                               "default is set",)
    assert s.has_next()  # nothing was handed out


def test_current_refuses_a_missing_node():
    s = strategy()
    s.init(None)
    with pytest.raises(TypeError, match="Cannot convert NoneType to orvalt.common.types.AST"):
        s.current(None)
    with pytest.raises(TypeError, match="Cannot convert NoneType to orvalt.common.types.AST"):
        RegexASTChildrenSelector().select_children(None, None)


def test_fields_of_an_object_made_without_initializer():
    s = PostOrderStrategy.__new__(PostOrderStrategy)
    with pytest.raises(TypeError, match="object of type 'NoneType' has no len()"):
        s.has_next()
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'clear'"):
        s.reset()
    c = RegexContext.__new__(RegexContext)
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'clear'"):
        c.clear_runtime_errors()


def test_overrides_of_a_host_subclass_are_used():
    class Reverse(PostOrderStrategy):
        def has_next(self):
            return 1 if super().has_next() else 0

    s = Reverse()
    s.set_default_selector(RegexASTChildrenSelector())
    assert walk(s, example()) == ["B", "D", "C", "A", "R"]


# ---------------------------------------------------------------- the assembled walker

def test_walker_is_new_per_call_and_holds_its_context():
    w1, c1 = regex_importer.regex_ast_walker()
    w2, c2 = regex_importer.regex_ast_walker()
    assert isinstance(w1, ASTWalker) and isinstance(c1, RegexContext)
    assert w1 is not w2 and c1 is not c2
    assert w1.context is c1 and isinstance(w1.strategy, PostOrderStrategy)


def test_walker_reports_every_bad_bound_in_post_order(parse):
    walker, context = regex_importer.regex_ast_walker()
    tree = parse("a{x,2}(b{1,y}|c{3,4})")
    walker.walk(tree)
    assert [(e.start_position, e.message) for e in context.get_runtime_errors()] == [
        ((1, 12), "not a number"), ((1, 3), "not a number")]
    walker.walk(tree)
    assert len(context.get_runtime_errors()) == 2


def test_parsing_and_walking_leave_nothing_behind(parse):
    from memory import assert_no_growth
    from orvalt.parser.parser import ParsingException

    def churn():  # building parsers is left out: the grammar module's caches settle slowly
        for pattern in ["a{x,y}(b|[^c-e\\]f]{1,2})*", "[ab-de]+?", "(ab)c|\\d{2,3}"]:
            for _ in range(20):
                walker, context = regex_importer.regex_ast_walker()
                walker.walk(parse(pattern))
        for bad in ["a**{1,2}", "[a-]", ""]:
            for _ in range(20):
                try:
                    parse(bad)
                except ParsingException:
                    pass
        for _ in range(20):
            for f, items in [(quivane.concatenation_ast_reductor, [None, None]),
                             (quivane.char_ast_reductor, [1]), (quivane.string_ast_reductor, [])]:
                try:
                    f(view(items))
                except (TypeError, IndexError):
                    pass

    assert_no_growth(churn)
