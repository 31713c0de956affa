"""Context: the trace stack, semantic errors, the method table and its overrides, saved state."""
import gc
import inspect
import pickle
import weakref

import pytest

import analysis_importer as native
from memory import assert_no_growth
from orvalt.analysis import context as context_module
from orvalt.analysis.context import Context
from orvalt.common.types import AST, LexicalError, RuntimeError, SemanticError, Symbol

CHECKSUMS = (0xAEDBDB2, 0xA2B04B8, 0x14FC4FF)
ABSTRACT = {  # slot -> (name, host arguments)
    0: ("get_runtime_errors", ()),
    3: ("push_new_scope", ()),
    4: ("pop_scope", ()),
    8: ("clear_runtime_errors", ()),
    10: ("add_runtime_error", (None, None)),
}
SLOTS = [
    "get_runtime_errors", "push_trace", "pop_trace", "push_new_scope", "pop_scope", "reset",
    "clear_errors", "clear_semantic_errors", "clear_runtime_errors", "add_semantic_error", "add_runtime_error",
]


def semantic(msg="s", line=1):
    return SemanticError(msg, line, 0, line, 1)


def runtime(msg="r", line=1):
    return RuntimeError([], line, 0, line, 1, msg)


class WithRuntime(Context):
    """A host-language context whose runtime errors are a plain list."""

    def __init__(self):
        super().__init__()
        self.runtime = []

    def get_runtime_errors(self):
        return self.runtime

    def clear_runtime_errors(self):
        self.runtime.clear()

    def add_runtime_error(self, ast, error):
        self.runtime.append(error)


# ---------------------------------------------------------------- trace stack and errors


def test_trace_stack_is_a_copy_oldest_first():
    c = Context()
    c.push_trace("a")
    c.push_trace(trace="b")
    assert c.stack_trace == ["a", "b"]
    c.pop_trace()
    got = c.stack_trace
    got.append("x")
    assert c.stack_trace == ["a"]


def test_push_none_is_stored_and_pop_returns_nothing():
    c = Context()
    c.push_trace(None)
    assert c.stack_trace == [None]
    assert c.pop_trace() is None
    assert c.stack_trace == []


def test_pop_on_empty_stack_raises_and_changes_nothing():
    c = Context()
    with pytest.raises(IndexError, match="pop from empty list"):
        c.pop_trace()
    assert c.stack_trace == []


def test_errors_lists_semantic_then_runtime_keeping_duplicates():
    c = WithRuntime()
    s, r = semantic(), runtime()
    c.runtime.append(r)
    c.add_semantic_error(s)
    c.add_semantic_error(s)
    assert c.errors == [s, s, r]
    got = c.errors
    got.clear()
    assert c.errors == [s, s, r] and c.runtime == [r]


def test_plain_context_errors_is_abstract_but_stack_trace_works():
    c = Context()
    c.push_trace("a")
    with pytest.raises(NotImplementedError) as e:
        c.errors
    assert e.value.args == ()
    assert c.stack_trace == ["a"]


@pytest.mark.parametrize("op", ["reset", "clear_errors"])
def test_reset_on_plain_context_empties_what_it_can_before_failing(op):
    c = Context()
    c.push_trace("a")
    c.add_semantic_error(semantic())
    with pytest.raises(NotImplementedError):
        getattr(c, op)()
    assert c.__reduce__()[2] == ([], [])  # _errors, _stack


@pytest.mark.parametrize("op", ["reset", "clear_errors"])
def test_reset_and_clear_errors_leave_the_same_state(op):
    c = WithRuntime()
    c.push_trace("t")
    c.add_semantic_error(semantic())
    c.add_runtime_error(None, runtime())
    assert getattr(c, op)() is None
    assert (c.stack_trace, c.errors) == ([], [])


def test_clear_semantic_errors_keeps_the_trace():
    c = WithRuntime()
    c.push_trace("t")
    c.add_semantic_error(semantic())
    c.clear_semantic_errors()
    assert (c.stack_trace, c.errors) == (["t"], [])


@pytest.mark.parametrize("slot", sorted(ABSTRACT))
def test_abstract_slots_raise_without_message(slot):
    name, args = ABSTRACT[slot]
    with pytest.raises(NotImplementedError) as e:
        getattr(Context(), name)(*args)
    assert e.value.args == ()
    with pytest.raises(NotImplementedError):
        native.context_call(Context(), slot, *args)


# ---------------------------------------------------------------- arguments


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: Context(1), "__init__() takes exactly 0 positional arguments (1 given)"),
        (lambda: Context(x=1), "__init__() got an unexpected keyword argument 'x'"),
        (lambda: Context().push_trace(), "push_trace() takes exactly 1 positional argument (0 given)"),
        (lambda: Context().pop_trace(1), "pop_trace() takes exactly 0 positional arguments (1 given)"),
        (lambda: Context().reset(1), "reset() takes exactly 0 positional arguments (1 given)"),
        (lambda: Context().add_runtime_error(None), "add_runtime_error() takes exactly 2 positional arguments (1 given)"),
        (lambda: Context().push_trace(1), "Argument 'trace' has incorrect type (expected str, got int)"),
        (lambda: Context().push_trace(type("S", (str,), {})("a")), "Argument 'trace' has incorrect type (expected str, got S)"),
        (
            lambda: Context().add_semantic_error(LexicalError("m", 1, 0, 1, 1)),
            "Argument 'error' has incorrect type (expected orvalt.common.types.SemanticError, "
            "got orvalt.common.types.LexicalError)",
        ),
        (
            lambda: Context().add_runtime_error(1, None),
            "Argument 'ast' has incorrect type (expected orvalt.common.types.AST, got int)",
        ),
        (
            lambda: Context().add_runtime_error(None, semantic()),
            "Argument 'error' has incorrect type (expected orvalt.common.types.RuntimeError, "
            "got orvalt.common.types.SemanticError)",
        ),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message


def test_arguments_by_keyword_and_subclass_instances():
    class MySemantic(SemanticError):
        pass

    c = WithRuntime()
    e = MySemantic("m", 1, 0, 1, 2)
    c.add_semantic_error(error=e)
    c.add_runtime_error(ast=AST(Symbol("x"), 1, 0, 1, 1), error=runtime())
    assert c.errors == [e, runtime()]


def test_initializer_replaces_the_lists():
    c = Context()
    c.push_trace("a")
    old = c.stack_trace
    c.__init__()
    assert c.stack_trace == [] and old == ["a"]


# ---------------------------------------------------------------- overrides


class MyList(list):
    pass


@pytest.mark.parametrize("result, got", [((runtime(),), "tuple"), (MyList([runtime()]), "MyList"), ("r", "str")])
def test_override_result_of_get_runtime_errors_is_checked(result, got):
    class Returning(Context):
        def get_runtime_errors(self):
            return result

    for call in (lambda c: c.errors, lambda c: native.context_call(c, 0)):
        with pytest.raises(TypeError) as e:
            call(Returning())
        assert str(e.value) == f"Expected list, got {got}"


def test_override_returning_none_passes_the_check_but_errors_cannot_copy_it():
    class Nothing(Context):
        def get_runtime_errors(self):
            return None

    assert native.context_call(Nothing(), 0) is None
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'copy'"):
        Nothing().errors


def test_reset_calls_the_clearing_overrides_through_the_table():
    calls = []

    class Spy(WithRuntime):
        def clear_semantic_errors(self):
            calls.append("semantic")
            super().clear_semantic_errors()

        def clear_runtime_errors(self):
            calls.append("runtime")
            return "ignored"

    c = Spy()
    c.add_semantic_error(semantic())
    assert c.reset() is None
    assert calls == ["semantic", "runtime"] and c.errors == []


@pytest.mark.parametrize("slot, name, args", [(1, "push_trace", ("t",)), (2, "pop_trace", ()), (9, "add_semantic_error", (None,))])
def test_native_slot_calls_use_host_overrides_and_discard_their_results(slot, name, args):
    seen = []

    class Spy(Context):
        pass

    setattr(Spy, name, lambda self, *a: seen.append((name, a)) or 42)
    c = Spy()
    assert native.context_call(c, slot, *args) is None
    assert seen == [(name, args)]
    assert c.stack_trace == []
    getattr(Context, name)(c, *args) if slot != 2 else None  # the host-visible form runs the own body
    assert c.stack_trace == (["t"] if slot == 1 else [])


def test_plain_instances_carry_the_bound_table():
    assert native.context_table_is_bound(Context())
    assert native.context_table_is_bound(WithRuntime())


def test_override_exception_passes_out_and_later_steps_do_not_run():
    class Failing(WithRuntime):
        def clear_semantic_errors(self):
            raise KeyError("x")

    c = Failing()
    c.push_trace("t")
    c.add_runtime_error(None, runtime())
    with pytest.raises(KeyError):
        c.reset()
    assert c.stack_trace == [] and c.runtime == [runtime()]


def test_override_that_mutates_the_context_while_errors_is_read():
    class Mutating(Context):
        def get_runtime_errors(self):
            self.__setstate__((None, None))
            return [runtime()]

    c = Mutating()
    c.add_semantic_error(semantic())
    assert c.errors == [semantic(), runtime()]
    with pytest.raises(AttributeError):
        c.stack_trace


# ---------------------------------------------------------------- objects without lists


@pytest.mark.parametrize(
    "op, error, message",
    [
        (lambda c: c.push_trace("a"), AttributeError, "'NoneType' object has no attribute 'append'"),
        (lambda c: c.add_semantic_error(None), AttributeError, "'NoneType' object has no attribute 'append'"),
        (lambda c: c.pop_trace(), AttributeError, "'NoneType' object has no attribute 'pop'"),
        (lambda c: c.reset(), AttributeError, "'NoneType' object has no attribute 'clear'"),
        (lambda c: c.clear_semantic_errors(), AttributeError, "'NoneType' object has no attribute 'clear'"),
        (lambda c: c.stack_trace, AttributeError, "'NoneType' object has no attribute 'copy'"),
        (lambda c: c.errors, AttributeError, "'NoneType' object has no attribute 'copy'"),
    ],
)
def test_uninitialised_context(op, error, message):
    for c in (Context.__new__(Context), context_module.__pyx_unpickle_Context(Context, CHECKSUMS[0], (None, None))):
        with pytest.raises(error) as e:
            op(c)
        assert str(e.value) == message


# ---------------------------------------------------------------- saved state


def test_saved_state_round_trip():
    c = Context()
    s1, s2 = semantic("one"), semantic("two", 2)
    for t in ("a", "b"):
        c.push_trace(t)
    c.add_semantic_error(s1)
    c.add_semantic_error(s2)
    fn, args, state = c.__reduce__()
    assert (fn, args) == (context_module.__pyx_unpickle_Context, (Context, CHECKSUMS[0], None))
    assert state == ([s1, s2], ["a", "b"])  # _errors, _stack: alphabetical
    r = pickle.loads(pickle.dumps(c))
    assert type(r) is Context and r.__reduce__()[2] == ([s1, s2], ["a", "b"])


def test_empty_state_reduces_without_the_none_marker():
    c = Context.__new__(Context)
    assert c.__reduce__() == (context_module.__pyx_unpickle_Context, (Context, CHECKSUMS[0], (None, None)))


def test_host_subclass_keeps_its_dictionary():
    c = WithRuntime()
    c.push_trace("t")
    c.runtime.append(runtime())
    r = pickle.loads(pickle.dumps(c))
    assert type(r) is WithRuntime and r.stack_trace == ["t"] and r.errors == [runtime()]


@pytest.mark.parametrize("checksum", CHECKSUMS)
def test_restore_accepts_the_three_checksums(checksum):
    r = context_module.__pyx_unpickle_Context(Context, checksum, ([], ["x"]))
    assert r.stack_trace == ["x"]


def test_restore_refuses_another_checksum():
    with pytest.raises(pickle.PickleError) as e:
        context_module.__pyx_unpickle_Context(Context, 0x1234567, None)
    assert str(e.value) == "Incompatible checksums (0x1234567 vs (0xaedbdb2, 0xa2b04b8, 0x14fc4ff) = (_errors, _stack))"


@pytest.mark.parametrize(
    "state, message",
    [(((), []), "Expected list, got tuple"), (([], "ab"), "Expected list, got str"), (([], [], 1), None)],
)
def test_restore_refuses_fields_of_the_wrong_kind(state, message):
    c = Context()
    if message is None:  # a non-dict extra on a class without a dictionary
        with pytest.raises(AttributeError):
            c.__setstate__(state)
        return
    with pytest.raises(TypeError) as e:
        c.__setstate__(state)
    assert str(e.value) == message


def test_restore_assigns_in_order_and_keeps_what_was_assigned():
    c = Context()
    c.push_trace("old")
    with pytest.raises(TypeError):
        c.__setstate__(([semantic()], 5))
    assert c.__reduce__()[2] == ([semantic()], ["old"])


# ---------------------------------------------------------------- docstrings


def test_docstrings():
    assert inspect.cleandoc(Context.__doc__).splitlines() == [
        "base Context class",
        "",
        "methods that must be implemented",
        "",
        "get_runtime_errors(self) -> List[RuntimeError]",
        "push_new_scope(self) -> None",
        "pop_scope(self) -> None",
        "clear_runtime_errors(self) -> None",
        "add_runtime_error(self,ast:AST,error:RuntimeError)",
    ]
    docs = {name: inspect.cleandoc(getattr(Context, name).__doc__ or "") for name in SLOTS}
    assert docs["push_trace"] == docs["pop_trace"] == ""
    assert docs["get_runtime_errors"] == "Returns:\n    List[RuntimeError]: All the runtime errors detected"
    assert docs["pop_scope"] == "Descriptiom:\n    Pops the current scope"
    assert docs["reset"] == "Description:\n    Reset the context"
    assert docs["add_semantic_error"] == "Args:\n    error (SemanticError)\nDescription:\n    Adds a new semantic error"
    assert docs["add_runtime_error"] == (
        "Args:\n    ast (AST)\n    error (RuntimeError)\nDescription:\n    Adds a new RuntimeError from the given ast"
    )
    assert docs["push_new_scope"].endswith("This can overwrite the current scope, but doesn't hide it")


# ---------------------------------------------------------------- a C-level subclass


def test_c_level_subclass_supplies_its_slots():
    c = native.ListContext()
    c.push_trace("t")
    s, r = semantic(), runtime()
    c.add_semantic_error(s)
    native.context_call(c, 10, None, r)
    assert c.errors == [s, r]
    assert native.context_call(c, 0) == [r]
    with pytest.raises(NotImplementedError):
        c.push_new_scope()
    c.reset()
    assert (c.stack_trace, c.errors) == ([], [])


def test_c_level_subclass_saved_state_includes_the_base_fields():
    c = native.ListContext()
    c.push_trace("t")
    c.add_runtime_error(None, runtime())
    _, _, state = c.__reduce__()
    assert state == ([], [runtime()], ["t"])  # _errors, _runtime, _stack
    r = pickle.loads(pickle.dumps(c))
    assert r.stack_trace == ["t"] and r.errors == [runtime()]


def test_host_subclass_of_the_c_level_subclass():
    class Host(native.ListContext):
        def get_runtime_errors(self):
            return ["host"]

    c = Host()
    assert c.errors == ["host"]
    assert native.ListContext.get_runtime_errors(c) == []


def test_c_level_initializer_runs_context_through_super():
    order = []

    class Mixin(Context):
        def __init__(self):
            order.append("mixin")
            super().__init__()

    class Both(native.ListContext, Mixin):
        pass

    c = Both()
    assert order == ["mixin"] and c.stack_trace == [] and c.errors == []


# ---------------------------------------------------------------- memory


def test_cycles_through_the_lists_are_collected():
    class Traced(Context):  # a host subclass, so that a weak reference can watch it
        pass

    for cls in (Context, Traced):
        c = cls()
        native.context_call(c, 1, c)  # the C level takes any object
        native.context_call(c, 9, c)
        held = [r for r in gc.get_referents(c) if isinstance(r, list)]
        assert len(held) == 2 and all(r == [c] for r in held)  # both lists are visited, each holds c
    alive = weakref.ref(c)
    del c, held
    gc.collect()
    assert alive() is None


def test_no_leaks():
    def churn():
        for _ in range(200):
            c = WithRuntime()
            c.push_trace("a")
            c.add_semantic_error(semantic())
            c.add_runtime_error(None, runtime())
            c.errors
            pickle.loads(pickle.dumps(c))
            c.reset()
            try:
                Context().errors
            except NotImplementedError:
                pass

    assert_no_growth(churn)
