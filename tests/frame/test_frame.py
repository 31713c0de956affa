"""The module frame: load steps, refusals and cross-module binding, through test-only modules."""
import contextlib
import gc
import importlib
import inspect
import sys
import types as pytypes

import pytest

import frame_control
import frame_exporter
import frame_probe
from memory import assert_no_growth

WIDGET_SIZE = frame_exporter.Widget.__basicsize__


def test_types_module_shape():
    import orvalt.common.types as t

    assert not hasattr(t, "__pyx_capi__")
    assert t.__test__ == {}
    assert t.__builtins__ is __import__("builtins")
    assert t.Symbol.__module__ == "orvalt.common.types" and t.Symbol.__qualname__ == "Symbol"
    from orvalt.common.enums import ErrorType, TokenType

    assert t.TokenType is TokenType and t.ErrorType is ErrorType
    import hashlib

    assert t.sha256 is hashlib.sha256


def test_reimport_after_removal_returns_same_module():
    import orvalt.common.types as first

    first.marker = object()
    del sys.modules["orvalt.common.types"]
    again = importlib.import_module("orvalt.common.types")
    assert again is first and again.marker is first.marker
    del first.marker


def test_exec_on_another_module_object_is_refused():
    import orvalt.common.types as t

    frame_probe.exec_on(t, t)  # the recorded module: nothing runs again
    other = pytypes.ModuleType("orvalt.common.types")
    with pytest.raises(RuntimeError) as e:
        frame_probe.exec_on(t, other)
    assert str(e.value) == "Module 'types' has already been imported. Re-initialisation is not supported."


def test_class_binding_sizes():
    assert frame_probe.bind_class("frame_exporter", "Widget", WIDGET_SIZE, True) is frame_exporter.Widget
    with pytest.warns(RuntimeWarning) as w:
        frame_probe.bind_class("frame_exporter", "Widget", WIDGET_SIZE - 8, True)
    assert str(w[0].message) == (
        f"frame_exporter.Widget size changed, may indicate binary incompatibility. "
        f"Expected {WIDGET_SIZE - 8} from C header, got {WIDGET_SIZE} from PyObject"
    )
    with pytest.raises(ValueError) as e:
        frame_probe.bind_class("frame_exporter", "Widget", WIDGET_SIZE + 8, True)
    assert str(e.value) == (
        f"frame_exporter.Widget size changed, may indicate binary incompatibility. "
        f"Expected {WIDGET_SIZE + 8} from C header, got {WIDGET_SIZE} from PyObject"
    )


def test_class_binding_refusals():
    with pytest.raises(KeyError, match="__pyx_vtable__"):
        frame_probe.bind_class("frame_exporter", "Plain", 16, True)
    with pytest.raises(TypeError, match=r"^frame_exporter\._twice is not a type object$"):
        frame_exporter._twice = 1
        try:
            frame_probe.bind_class("frame_exporter", "_twice", 16, False)
        finally:
            del frame_exporter._twice
    with pytest.raises(AttributeError):
        frame_probe.bind_class("frame_exporter", "Missing", 16, False)
    with pytest.raises(ModuleNotFoundError):
        frame_probe.bind_class("no_such_module_here", "X", 16, False)


def test_function_binding():
    sig = frame_probe.signature_of(frame_exporter, "_twice")
    assert frame_probe.bind_function("frame_exporter", "_twice", sig)
    with pytest.raises(ImportError) as e:
        frame_probe.bind_function("frame_exporter", "_thrice", sig)
    assert str(e.value) == "frame_exporter does not export expected C function _thrice"
    wrong = sig[:-1] + "X"
    with pytest.raises(TypeError) as e:
        frame_probe.bind_function("frame_exporter", "_twice", wrong)
    assert str(e.value) == (
        f"C function frame_exporter._twice has wrong signature (expected {wrong}, got {sig})"
    )


def test_signature_texts_follow_the_declaration():
    assert frame_probe.signature_of(frame_exporter, "_twice") == "int(int)"
    assert frame_probe.signature_of(frame_exporter, "_describe") != frame_probe.signature_of(
        frame_exporter, "_twice"
    )


def test_importer_binds_at_load_and_failed_init_is_undone():
    sys.modules.pop("frame_importer", None)
    frame_control.fail = True
    try:
        with pytest.raises(RuntimeError, match="asked to fail") as e:
            importlib.import_module("frame_importer")
        assert any(entry.name == "init frame_importer" for entry in e.traceback)
        assert "frame_importer" not in sys.modules
    finally:
        frame_control.fail = False
    importer = importlib.import_module("frame_importer")
    assert importer.call_twice(21) == 42


def test_native_calls_honour_overrides_through_the_table():
    import frame_importer as imp
    from frame_exporter import Widget

    w = Widget()
    assert imp.native_items(w) == [] and imp.native_count(w) == 0

    class Tuples(Widget):
        def items(self):
            return ("t",)

    class Lists(Widget):
        def items(self):
            return ["l"]

    assert Tuples().items() == ("t",)  # called from Python, the override is plain Python
    with pytest.raises(TypeError, match="^Expected list, got tuple$"):
        imp.native_items(Tuples())
    assert imp.native_items(Lists()) == ["l"]

    class Plain(Widget):
        pass

    p = Plain()
    assert imp.native_items(p) == []
    p.items = lambda: None  # an instance attribute counts as an override
    assert imp.native_items(p) is None


def test_static_method_carries_annotations():
    from frame_exporter import Widget

    make = Widget.__dict__["make"].__func__
    assert make.__annotations__ == {"count": "int", "return": "int"}
    assert make.__qualname__ == "Widget.make" and make.__doc__ == "Makes a count."
    sig = inspect.signature(make)
    assert list(sig.parameters) == ["count"] and sig.parameters["count"].annotation == "int"
    assert sig.parameters["count"].kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
    assert sig.return_annotation == "int"
    assert Widget.make(3) == 3 and Widget().make(count=4) == 4
    with pytest.raises(TypeError, match=r"^make\(\) takes exactly 1 positional argument \(2 given\)$"):
        Widget.make(1, 2)


def test_native_functions_resolve_text_annotations_in_their_module():
    import typing

    import frame_exporter
    from frame_exporter import Widget

    make = Widget.__dict__["make"].__func__
    assert make.__globals__ is vars(frame_exporter)
    assert typing.get_type_hints(make) == {"count": int, "return": int}


def test_widget_saved_state_uses_generic_machinery():
    import pickle

    from frame_exporter import Widget

    w = Widget()
    assert w.__reduce__()[1][2] == (0, None)
    r = pickle.loads(pickle.dumps(w))
    assert type(r) is Widget


def test_second_interpreter_is_refused():
    import _interpreters

    import orvalt.common.types  # noqa: F401  (recorded in this interpreter)

    interp = _interpreters.create("legacy")
    try:
        failure = _interpreters.run_string(interp, "import orvalt.common.types")
    finally:
        _interpreters.destroy(interp)
    assert failure.type.__name__ == "ImportError"
    assert failure.msg == (
        "Interpreter change detected - this module can only be loaded into one interpreter per process."
    )


@pytest.mark.parametrize("extensions", [False, True], ids=["portable", "sha-extensions"])
def test_native_sha256_matches_hashlib(extensions):
    import hashlib
    import random

    rng = random.Random(7)
    if frame_probe.sha256_hex(b"", extensions) is None:
        pytest.skip("the processor has no SHA extensions")
    # every padding case: lengths around the one- and two-block boundaries, and longer texts
    for size in list(range(0, 200)) + [1000, 4096, 65537]:
        data = bytes(rng.getrandbits(8) for _ in range(size))
        assert frame_probe.sha256_hex(data, extensions) == hashlib.sha256(data).hexdigest(), size


@pytest.mark.parametrize("attr", ["__name__", "__qualname__"])
@pytest.mark.parametrize("value", [5, None, b"IsRegular"])
def test_function_names_stay_strings(attr, value):
    from orvalt.grammar.grammar import Grammar

    fn = Grammar.__dict__["IsRegular"].__func__
    before = getattr(fn, attr)
    with pytest.raises(TypeError, match=f"^{attr} must be set to a string object$"):
        setattr(fn, attr, value)
    with pytest.raises(TypeError, match=f"^{attr} must be set to a string object$"):
        delattr(fn, attr)
    assert getattr(fn, attr) == before and before in repr(fn)
    setattr(fn, attr, "Renamed")
    try:
        assert getattr(fn, attr) == "Renamed"
        if attr == "__qualname__":
            assert repr(fn).startswith("<function Renamed at ")
    finally:
        setattr(fn, attr, before)


def test_signature_texts_share_one_rule():
    sig = lambda name: frame_probe.signature_of(frame_exporter, name)  # noqa: E731
    assert sig("_label_text") == "PyObject *(void)"
    assert sig("_describe") == "PyObject *(PyObject *, int)"
    assert sig("LABEL") == "PyObject *"


def test_variables_are_published_before_functions():
    assert list(frame_exporter.__pyx_capi__) == ["LABEL", "_twice", "_describe", "_label_text"]
    assert not hasattr(frame_exporter, "LABEL")


def test_importer_sees_the_exporters_variable():
    import frame_importer as imp

    assert imp.read_label() == ("ready", "ready")
    frame_exporter.set_label(["changed"])
    try:
        label, via_function = imp.read_label()
        assert label == ["changed"] and label is via_function
    finally:
        frame_exporter.set_label("ready")


@pytest.mark.parametrize("bind", ["bind_function", "bind_variable"])
def test_entry_binding_refusals_name_the_kind(bind):
    kind = bind.removeprefix("bind_")
    probe = getattr(frame_probe, bind)
    assert probe("frame_exporter", "LABEL", "PyObject *")
    with pytest.raises(ImportError) as e:
        probe("frame_exporter", "MISSING", "PyObject *")
    assert str(e.value) == f"frame_exporter does not export expected C {kind} MISSING"
    with pytest.raises(TypeError) as e:
        probe("frame_exporter", "LABEL", "PyObject*")
    assert str(e.value) == (
        f"C {kind} frame_exporter.LABEL has wrong signature (expected PyObject*, got PyObject *)"
    )


def test_subclass_lists_own_fields_and_saves_its_bases():
    from frame_exporter import Gadget, Widget

    g = Gadget()
    assert isinstance(g, Widget)
    # the fields in name order: Widget's _count and _items, then Gadget's own _extra
    fn, (cls, checksum, state) = g.__reduce__()
    assert cls is Gadget and state == (0, 7, None)
    g2 = fn(cls, checksum, (3, 9, ["x"]))
    assert g2.__reduce__()[2] == (3, 9, ["x"])
    assert Widget().__reduce__()[1][2] == (0, None)


# Only running out of memory is expected of native code; any other C++ exception is a bug
# of the package, reported as one (its C++ type and text), never as a plausible refusal.
INTERNAL = "internal error in orvalt, please report it: C++ exception "
CPP_EXCEPTIONS = [
    ("memory", MemoryError, ""),
    ("length", SystemError, INTERNAL + "std::length_error: vector"),
    ("runtime", SystemError, INTERNAL + "std::runtime_error: broken"),
    ("other", SystemError, INTERNAL + "of type int"),
    ("pending", SystemError, INTERNAL + "std::runtime_error: after an error"),
]


@pytest.mark.parametrize(
    "call",
    [
        lambda what: frame_exporter.Gadget().fail(what),
        lambda what: frame_exporter.Gadget.fail_static(what),
        lambda what: frame_exporter.Gadget(what),
    ],
    ids=["method", "function", "init"],
)
@pytest.mark.parametrize(("what", "error", "message"), CPP_EXCEPTIONS)
def test_cpp_exceptions_become_host_exceptions(call, what, error, message):
    with pytest.raises(error) as e:
        call(what)
    assert type(e.value) is error and str(e.value) == message
    # a host error already set when the C++ exception came is kept as the context
    held = e.value.__context__
    assert (type(held), held.args) == (KeyError, ("held",)) if what == "pending" else held is None
    call("nothing")  # the same wrapper works on afterwards


def _host_error(action):
    try:
        action()
    except Exception as e:  # noqa: BLE001 - the host's own exception is the expectation
        return type(e), str(e)
    raise AssertionError("the host raised nothing")


def _f(x=None):
    return x


# (the frame's message kind, its value, the host operation that raises the same message).
# Unpacking keeps the older wording that the package's callers see, so it is not compared.
HOST_MESSAGES = [
    ("not_iterable", None, lambda: iter(None)),
    ("not_iterable", 5, lambda: iter(5)),
    ("not_subscriptable", None, lambda: (lambda x: x[0])(None)),
    ("no_len", None, lambda: len(None)),
    ("not_container", None, lambda: 1 in None),
    ("no_attribute", None, lambda: None.missing),
    ("key_error", ("a", 1), lambda: {}[("a", 1)]),
    ("key_error", "k", lambda: {}["k"]),
    ("list_index", None, lambda: [][0]),
    ("tuple_index", None, lambda: ()[0]),
    ("join_item", None, lambda: " ".join(["a", None])),
    ("unexpected_keyword", "y", lambda: _f(y=1)),
    ("ucs4", 5, lambda: ord(5)),
]


@pytest.mark.parametrize(("kind", "value", "host"), HOST_MESSAGES)
def test_frame_messages_are_the_hosts(kind, value, host):
    with pytest.raises(Exception) as e:
        frame_probe.raise_message(kind, value)
    expected_type, expected_text = _host_error(host)
    if kind == "unexpected_keyword":  # the host names the function by its qualified name
        expected_text = expected_text.replace("_f()", "f()")
    assert (type(e.value), str(e.value)) == (expected_type, expected_text)
    if kind == "key_error":
        assert e.value.args == (value,)


@pytest.mark.parametrize(("kind", "value", "error", "message"), [
    ("int_too_large", None, OverflowError, "value too large to convert to int"),
    ("ucs4", "ab", ValueError, "only single character unicode strings can be converted to Py_UCS4, got length 2"),
    ("ucs4", "", ValueError, "only single character unicode strings can be converted to Py_UCS4, got length 0"),
])
def test_frame_messages_without_a_host_operation(kind, value, error, message):
    with pytest.raises(error) as e:
        frame_probe.raise_message(kind, value)
    assert str(e.value) == message


def test_one_character_converts_to_its_code_point():
    assert frame_probe.raise_message("ucs4", "\u20ac") == 0x20AC


def test_class_naming_a_field_of_its_base_is_refused():
    scratch = pytypes.ModuleType("frame_probe_scratch")
    refused, saved = frame_probe.ready_classes(scratch)
    assert type(refused) is SystemError
    assert str(refused) == "frame_probe_scratch.Repeats: field _a is its base's"
    assert saved == "_a, _b"  # the base's field, then the class's own, in name order
    assert scratch.OwnOnly.__base__ is scratch.ProbeBase and not hasattr(scratch, "Repeats")


# ---------------------------------------------------------------- passes


@pytest.mark.parametrize("n, fail_at, items", [(3, 0, [3, 2, 1]), (0, 0, []), (3, 2, [3])])
def test_a_pass_runs_at_its_first_request_and_ends_for_good(n, fail_at, items):
    log = []
    p = frame_probe.countdown(log, n, fail_at)
    assert log == [] and iter(p) is p
    got = []
    with pytest.raises(ValueError) if fail_at else contextlib.nullcontext():
        for x in p:
            got.append(x)
    assert got == items and log == ["start"]
    assert list(p) == []  # ended, also after an exception


@pytest.mark.parametrize("n, fail_at, take", [(3, 0, None), (3, 2, None), (3, 0, 1), (3, 0, 0)])
def test_a_pass_runs_its_finish_step_once(n, fail_at, take):
    before = frame_probe.finished()
    p = frame_probe.countdown([], n, fail_at)
    if take is None:
        with pytest.raises(ValueError) if fail_at else contextlib.nullcontext():
            list(p)
        assert frame_probe.finished() == before + 1  # at its end, with or without an error
        list(p)
    else:
        for _ in range(take):
            next(p)
        assert frame_probe.finished() == before
    del p  # released unfinished, or again after its end
    gc.collect()
    assert frame_probe.finished() == before + 1


def test_a_pass_is_collected_with_its_owner():
    def churn():
        for _ in range(100):
            log = []
            log.append(frame_probe.countdown(log, 2, 0))

    assert_no_growth(churn)


@pytest.mark.parametrize("name, good, bad, error", [
    ("_items", ["x"], ("x",), "Expected list, got tuple"),
    ("_extra", 7, "7", "an integer is required"),
    ("_extra", 2.9, 2**40, "value too large to convert to int"),
    ("_extra", 2.9, 2**100, "value too large to convert to int"),  # past 64 bits too
    ("_extra", 2.9, -2**40, "value too small to convert to int"),
    ("_extra", 2.9, -2**100, "value too small to convert to int"),
])
def test_field_properties_check_what_they_store(name, good, bad, error):
    g = frame_exporter.Gadget()
    setattr(g, name, good)
    assert getattr(g, name) == (int(good) if name == "_extra" else good)
    with pytest.raises((TypeError, OverflowError), match=error):
        setattr(g, name, bad)
    assert getattr(g, name) == (int(good) if name == "_extra" else good)  # unchanged
    with pytest.raises(NotImplementedError, match="__del__"):
        delattr(g, name)
    assert frame_exporter.Gadget.__dict__["_extra"].__doc__ == "the extra count"


def test_a_list_field_read_through_its_property_is_collected_as_itself():
    # A list the instance owns is left out of the collector's lists, its items visited through
    # the instance; once the property has handed it out it is anyone's, and a cycle through it
    # must be found.
    import weakref

    class Item:
        pass

    w = frame_exporter.Widget()
    frame_exporter.own_items(w)
    items = w._items
    assert gc.is_tracked(items)
    item = Item()
    item.items = items
    items.append(item)
    probe = weakref.ref(item)
    del w, items, item
    gc.collect()
    assert probe() is None


def test_a_modules_interned_texts_are_made_at_its_load():
    # "repetition {" is read only when a regex's repetition is refused: loaded, the module
    # holds it interned already (a text made afresh is not the one sys.intern gives), so no
    # later use can meet a text that failed to be made.
    from isolated import run

    status, out, err = run(
        "import sys\n"
        "import orvalt.regex.engine\n"
        "text = ''.join(['repetition', ' {'])\n"
        "print(sys.intern(text) is text)\n")
    assert status == 0, err[-2000:]
    assert out.strip() == "False", out
