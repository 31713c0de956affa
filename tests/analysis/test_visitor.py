"""Visitors, selectors, strategies and the walker: orders, dispatch by class, overrides, saved state."""
import abc
import gc
import hashlib
import pickle

import pytest

import analysis_importer
import visitor_importer as native
from memory import assert_no_growth
from walk_kit import Children, Node, PostOrder
from orvalt.analysis import visitor as visitor_module
from orvalt.analysis.context import Context
from orvalt.analysis.visitor import ASTChildrenSelector, ASTVisitor, ASTWalker, TraversalStrategy
from orvalt.common.types import AST, Symbol

SELECTOR_TYPE = "orvalt.analysis.visitor.ASTChildrenSelector"
STRATEGY_TYPE = "orvalt.analysis.visitor.TraversalStrategy"


def checksum(names):
    return int(hashlib.sha256(" ".join(sorted(names)).encode()).hexdigest()[:7], 16)


class Leaf(Node):
    pass


class OtherContext(Context):
    pass



class Names(ASTVisitor):
    def __init__(self, tag="", context_type=Context):
        super().__init__(context_type)
        self.tag = tag

    def visit(self, ast, context):
        context.push_trace(self.tag + str(ast))


def tree():
    return Node("R", [Node("A", [Leaf("C"), Leaf("D")]), Leaf("B")])


def walker(strategy=None, context=None, visitors=((AST, ""),)):
    context = context or Context()
    strategy = strategy or PostOrder()
    if strategy.__class__ is not native.PreOrder:
        strategy.set_default_selector(Children())
    w = ASTWalker(context, strategy)
    for cls, tag in visitors:
        w._add_visitor(cls, Names(tag))
    return w, context


# ---------------------------------------------------------------- construction and arguments


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: ASTVisitor(), "__init__() takes exactly 1 positional argument (0 given)"),
        (lambda: ASTChildrenSelector(Context, 1), "__init__() takes exactly 1 positional argument (2 given)"),
        (lambda: TraversalStrategy(1), "Argument 'context_type' has incorrect type (expected type, got int)"),
        (lambda: ASTVisitor(abc.ABC), "Argument 'context_type' has incorrect type (expected type, got ABCMeta)"),
        (lambda: ASTWalker(Context()), "__init__() takes exactly 2 positional arguments (1 given)"),
        (lambda: ASTWalker(1, PostOrder()),
         "Argument 'context' has incorrect type (expected orvalt.analysis.context.Context, got int)"),
        (lambda: ASTWalker(Context(), None),
         f"Argument 'strategy' has incorrect type (expected {STRATEGY_TYPE}, got NoneType)"),
        (lambda: walker()[0].walk(None), "Argument 'root' has incorrect type (expected orvalt.common.types.AST, got NoneType)"),
        (lambda: walker()[0]._add_visitor(1, Names()), "Argument 'node_type' has incorrect type (expected type, got int)"),
        (lambda: walker()[0]._add_visitor(AST, None),
         "Argument 'visitor' has incorrect type (expected orvalt.analysis.visitor.ASTVisitor, got NoneType)"),
        (lambda: PostOrder().add_selector(AST, None), f"Argument 'selector' has incorrect type (expected {SELECTOR_TYPE}, got NoneType)"),
        (lambda: PostOrder().set_default_selector(1), f"Argument 'selector' has incorrect type (expected {SELECTOR_TYPE}, got int)"),
        (lambda: ASTVisitor(None).visit(1, None), "Argument 'ast' has incorrect type (expected orvalt.common.types.AST, got int)"),
        (lambda: ASTChildrenSelector(None).select_children(None, 1),
         "Argument 'context' has incorrect type (expected orvalt.analysis.context.Context, got int)"),
        (lambda: TraversalStrategy(None).init(1), "Argument 'root' has incorrect type (expected orvalt.common.types.AST, got int)"),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message


@pytest.mark.parametrize(
    "call",
    [
        lambda: ASTVisitor(None).visit(None, None),
        lambda: ASTChildrenSelector(None).select_children(None, None),
        lambda: TraversalStrategy(None).has_next(),
        lambda: TraversalStrategy(None).current(None),
        lambda: native.visit(ASTVisitor(None), None, None),
        lambda: native.has_next(TraversalStrategy(None)),
    ],
)
def test_abstract_operations(call):
    with pytest.raises(NotImplementedError) as e:
        call()
    assert e.value.args == ()


# ---------------------------------------------------------------- contexts


@pytest.mark.parametrize(
    "context_type, context, fits",
    [
        (None, None, True),
        (None, 5, True),
        (Context, Context(), True),
        (Context, OtherContext(), True),
        (OtherContext, Context(), False),
        (Context, None, False),
    ],
)
def test_check_context(context_type, context, fits):
    for obj in (ASTVisitor(context_type), ASTChildrenSelector(context_type), TraversalStrategy(context_type)):
        if fits:
            assert obj.check_context(context) is None
        else:
            with pytest.raises(TypeError, match=r"^Argument 'context' has incorrect type \(expected "):
                obj.check_context(context)


@pytest.mark.parametrize(
    "build",
    [
        lambda: ASTWalker(Context(), PostOrder(OtherContext)),
        lambda: ASTWalker(Context(), _with_default(PostOrder(), Children(OtherContext))),
        lambda: _with_selector(PostOrder(), Leaf, Children(OtherContext)),
        lambda: ASTWalker(Context(), PostOrder())._add_visitor(AST, Names(context_type=OtherContext)),
    ],
)
def test_objects_that_expect_another_context_are_refused(build):
    with pytest.raises(TypeError, match="expected .*OtherContext, got orvalt.analysis.context.Context"):
        build()


def _with_default(strategy, selector):
    strategy.set_default_selector(selector)
    return strategy


def _with_selector(strategy, cls, selector):
    strategy.add_selector(cls, selector)
    return ASTWalker(Context(), strategy)


def test_walk_checks_the_context_again():
    w, _ = walker()
    w.strategy.add_selector(Leaf, Children(OtherContext))
    with pytest.raises(TypeError, match="OtherContext"):
        w.walk(tree())


# ---------------------------------------------------------------- walking


def test_post_order_walk_and_a_second_walk_of_the_same_tree():
    w, c = walker()
    r = tree()
    assert w.walk(r) is None
    assert c.stack_trace == ["B", "D", "C", "A", "R"]
    w.walk(r)  # the walker resets its strategy first
    assert c.stack_trace == ["B", "D", "C", "A", "R"] * 2


def test_c_level_classes_assembled_through_the_tables():
    w, c = native.make_walker()
    assert w.context is c and type(w.strategy) is native.PreOrder
    native.walk(w, tree())
    assert [str(n) for n in c.stack_trace] == ["R", "A", "C", "D", "B"]
    w2, c2 = native.make_walker()
    assert w2 is not w and c2 is not c


def test_visitors_follow_the_node_classes_most_specific_first():
    w, c = walker(visitors=[(AST, "ast:"), (Leaf, "leaf:"), (Node, "node:"), (Leaf, "leaf2:"), (int, "never:")])
    w.walk(Node("R", [Leaf("x")]))
    assert c.stack_trace == ["leaf:x", "leaf2:x", "node:x", "ast:x", "node:R", "ast:R"]


def test_visitors_receive_the_walkers_context():
    seen = []

    class Spy(ASTVisitor):
        def visit(self, ast, context):
            seen.append(context)

    c = OtherContext()
    w = ASTWalker(c, _with_default(PostOrder(), Children()))
    w._add_visitor(AST, Spy(Context))
    w.walk(Leaf("x"))
    assert seen == [c] and seen[0] is c


def test_visitor_registered_during_a_walk_counts_from_the_next_node():
    w, c = walker(visitors=[])

    class Registering(ASTVisitor):
        def visit(self, ast, context):
            context.push_trace("r:" + str(ast))
            if str(ast) == "C":
                w._add_visitor(AST, Names("late:"))

    w._add_visitor(AST, Registering(Context))
    w.walk(Node("R", [Leaf("C"), Leaf("D")]))
    assert c.stack_trace == ["r:D", "r:C", "r:R", "late:R"]


def test_exceptions_pass_out_of_the_walk():
    class Failing(ASTVisitor):
        def visit(self, ast, context):
            raise KeyError(str(ast))

    w, _ = walker(visitors=[])
    w._add_visitor(Leaf, Failing(None))
    with pytest.raises(KeyError, match="B"):
        w.walk(tree())


def test_a_shared_node_is_handed_out_at_each_place_and_cycles_end():
    shared = Node("S", [Leaf("x")])
    w, c = walker()
    w.walk(Node("R", [shared, shared]))
    assert c.stack_trace == ["x", "S", "S", "R"]
    loop = Node("L")
    loop.kids.append(loop)
    w.walk(loop)
    assert c.stack_trace[-1:] == ["L"]


def test_deep_trees_never_reach_the_c_stack():
    root = node = Node("n0")
    for i in range(1, 100_000):
        child = Leaf(f"n{i}")
        node.kids.append(child)
        node = child
    w, c = native.make_walker()
    w.walk(root)
    assert len(c.stack_trace) == 100_000


# ---------------------------------------------------------------- overrides through the tables


def test_walker_overrides():
    calls = []

    class Counting(ASTWalker):
        def _visit(self, ast):
            calls.append(str(ast))

        def walk(self, root):
            calls.append("walk")
            ASTWalker.walk(self, root)

    w = Counting(Context(), _with_default(PostOrder(), Children()))
    native.walk(w, Node("R", [Leaf("a")]))
    assert calls == ["walk", "a", "R"]


@pytest.mark.parametrize(
    "cls_body, call, message",
    [
        ({"current": lambda self, c: 1}, lambda s: _walk_with(s), "Cannot convert int to orvalt.common.types.AST"),
        ({"get_children_selector": lambda self, a: 1}, lambda s: native.get_children_selector(s, Leaf("x")),
         f"Cannot convert int to {SELECTOR_TYPE}"),
    ],
)
def test_strategy_override_results_are_checked(cls_body, call, message):
    strategy = type("S", (PostOrder,), cls_body)()
    strategy.set_default_selector(Children())
    with pytest.raises(TypeError) as e:
        call(strategy)
    assert str(e.value) == message


def _walk_with(strategy):
    ASTWalker(Context(), strategy).walk(Leaf("x"))


def test_selector_override_result_is_checked():
    class Bad(ASTChildrenSelector):
        def select_children(self, ast, context):
            return (ast,)

    with pytest.raises(TypeError) as e:
        native.select_children(Bad(None), Leaf("x"), None)
    assert str(e.value) == "Expected list, got tuple"
    assert native.select_children(Children(), Node("R", [Leaf("x")]), None)[0].kids == []


def test_has_next_override_is_taken_by_its_truth():
    class Three(TraversalStrategy):
        def __init__(self):
            super().__init__(None)
            self.left = 3

        def has_next(self):
            return self.left and "yes"

        def current(self, context):
            self.left -= 1
            return Leaf(str(self.left))

    w = ASTWalker(Context(), Three())
    w._add_visitor(AST, Names())
    w.walk(Leaf("root"))
    assert w.context.stack_trace == ["2", "1", "0"]


# ---------------------------------------------------------------- selectors


def test_selector_lookup_by_method_resolution_then_default():
    s, default, nodes, leaves = PostOrder(), Children(), Children(), Children()
    with pytest.raises(KeyError) as e:
        s.get_children_selector(Leaf("x"))
    assert e.value.args == (f"no children selector for {Leaf.__module__}.Leaf nodes: none was added for their "
                            "class and no default is set",)
    s.set_default_selector(default)
    s.add_selector(Node, nodes)
    assert s.get_children_selector(Leaf("x")) is nodes
    assert s.get_children_selector(AST(None, 1, 0, 1, 1)) is default
    assert s.get_children_selector(None) is default
    s.add_selector(Leaf, leaves)
    assert native.get_children_selector(s, Leaf("x")) is leaves
    s.remove_selector(Leaf)
    assert s.get_children_selector(Leaf("x")) is nodes
    with pytest.raises(KeyError):
        s.remove_selector(Leaf)


def test_default_selector_at_the_c_level():
    s = PostOrder()
    sel = Children()
    assert native.set_default_selector(s, sel) is None
    assert s.get_children_selector(Leaf("x")) is sel
    assert native.set_default_selector(s, None) is None
    with pytest.raises(TypeError) as e:
        native.set_default_selector(s, 1)
    assert str(e.value) == f"Cannot convert int to {SELECTOR_TYPE}"


def test_base_reset_forgets_the_root():
    s = TraversalStrategy(None)
    r = Leaf("r")
    s.init(r)
    assert s.__reduce__()[2][2] is r  # _context_type, _default_selector, _root, _selectors
    s.reset()
    assert s.__reduce__()[2][2] is None


# ---------------------------------------------------------------- objects made without their initializer


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: ASTWalker.__new__(ASTWalker).walk(Leaf("x")), TypeError, f"Cannot convert NoneType to {STRATEGY_TYPE}"),
        (lambda: ASTWalker.__new__(ASTWalker)._add_visitor(AST, ASTVisitor(None)), TypeError,
         "'NoneType' object is not subscriptable"),
        (lambda: TraversalStrategy.__new__(TraversalStrategy).add_selector(AST, Children()), TypeError,
         "'NoneType' object does not support item assignment"),
        (lambda: TraversalStrategy.__new__(TraversalStrategy).get_children_selector(None), KeyError,
         "'no children selector for NoneType nodes: none was added for their class and no default is set'"),
    ],
)
def test_uninitialised_objects(call, error, message):
    with pytest.raises(error) as e:
        call()
    assert str(e.value) == message


def test_uninitialised_visitor_and_walker_without_visitors():
    assert ASTVisitor.__new__(ASTVisitor).check_context(None) is None
    w = ASTWalker.__new__(ASTWalker)
    w.__setstate__((None, _with_default(PostOrder(None), Children(None)), None))
    assert w.walk(tree()) is None  # nothing registered, nothing called


# ---------------------------------------------------------------- saved state

STATE_CASES = [
    (ASTVisitor, ["_context_type"], 0xB413EB5),
    (ASTChildrenSelector, ["_context_type"], 0xB413EB5),
    (TraversalStrategy, ["_context_type", "_root", "_selectors", "_default_selector"], None),
    (ASTWalker, ["_context", "_strategy", "_visitors"], None),
]


@pytest.mark.parametrize("cls, names, expected", STATE_CASES)
def test_checksums_follow_the_field_names(cls, names, expected):
    klass, sum_ = cls.__new__(cls).__reduce__()[1][:2]
    assert klass is cls and sum_ == checksum(names)
    if expected:
        assert sum_ == expected


def test_visitor_checksums_accepted_on_load():
    for s in (0xB413EB5, 0xB426EF, 0xDE32126):
        v = visitor_module.__pyx_unpickle_ASTVisitor(ASTVisitor, s, (Context,))
        assert v.__reduce__()[2] == (Context,)


def test_walker_round_trip_with_c_level_parts():
    w, c = native.make_walker()
    c.push_trace("before")
    w2 = pickle.loads(pickle.dumps(w))
    assert type(w2.strategy) is native.PreOrder and w2.context.stack_trace == ["before"]
    w2.walk(Node("R", [Leaf("x")]))
    assert [str(n) for n in w2.context.stack_trace[1:]] == ["R", "x"]
    assert c.stack_trace == ["before"]


def test_host_strategy_round_trip_keeps_its_dictionary():
    w, c = walker()
    w.walk(tree())
    w2 = pickle.loads(pickle.dumps(w))
    w2.walk(tree())
    assert w2.context.stack_trace == ["B", "D", "C", "A", "R"] * 2


@pytest.mark.parametrize(
    "cls, state, message",
    [
        (ASTVisitor, (1,), "Expected type, got int"),
        (ASTVisitor, (abc.ABC,), "Expected type, got ABCMeta"),
        (TraversalStrategy, (None, 1, None, None), f"Cannot convert int to {SELECTOR_TYPE}"),
        (TraversalStrategy, (None, None, 1, None), "Cannot convert int to orvalt.common.types.AST"),
        (TraversalStrategy, (None, None, None, []), "Expected dict, got list"),
        (ASTWalker, (1, None, None), "Cannot convert int to orvalt.analysis.context.Context"),
        (ASTWalker, (None, Context(), None), f"Cannot convert orvalt.analysis.context.Context to {STRATEGY_TYPE}"),
        (ASTWalker, (None, None, set()), "Expected dict, got set"),
    ],
)
def test_restore_refuses_fields_of_the_wrong_kind(cls, state, message):
    with pytest.raises(TypeError) as e:
        cls.__new__(cls).__setstate__(state)
    assert str(e.value) == message


def test_restore_refuses_another_checksum():
    with pytest.raises(pickle.PickleError) as e:
        visitor_module.__pyx_unpickle_ASTWalker(ASTWalker, 1, None)
    assert str(e.value).endswith("= (_context, _strategy, _visitors))")


# ---------------------------------------------------------------- memory


def test_cycles_are_collected_and_nothing_leaks():
    def churn():
        for _ in range(50):
            w, c = native.make_walker()
            w.walk(tree())
            pickle.loads(pickle.dumps(w))
            hw, hc = walker(visitors=[(AST, ""), (Leaf, "l")])
            hw.walk(tree())
            analysis_importer.context_call(hc, 1, hw)  # a cycle through the context
            try:
                hw.walk(None)
            except TypeError:
                pass

    gc.collect()
    assert_no_growth(churn)


def test_c_level_calls_on_missing_objects_end_in_exceptions_not_crashes():
    # In a subprocess: a regression here would take the interpreter down.
    from isolated import output

    code = """
import visitor_importer as native
from orvalt.analysis.visitor import ASTWalker, TraversalStrategy
from orvalt.common.types import AST
leaf = AST(None, 1, 0, 1, 1)
cases = [
    lambda: native.walk(ASTWalker.__new__(ASTWalker), leaf),
    lambda: native.select_children(native.ChildrenSelector(), None, None),
    lambda: native.visit(native.TraceVisitor(), leaf, None),
    lambda: native.has_next(native.PreOrder.__new__(native.PreOrder)),
    lambda: native.get_children_selector(native.PreOrder.__new__(native.PreOrder), None),
    lambda: native.walk(ASTWalker(None, TraversalStrategy(None)), leaf),
]
for case in cases:
    try:
        case()
    except (TypeError, KeyError, NotImplementedError) as e:
        print(type(e).__name__)
"""
    assert output(code).split() == ["TypeError", "TypeError", "TypeError", "TypeError", "KeyError", "NotImplementedError"]
