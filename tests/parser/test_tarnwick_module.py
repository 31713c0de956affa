"""The construction module as a whole: exports, classes, names, load order and saved state."""
import copy
import hashlib
import pickle
import sys
import typing

import pytest

import frame_probe
from isolated import output
from grammar_fixtures import EXPR, make
from orvalt.common.types import Symbol
from orvalt.parser import bottom_up_parser_actions, parser_type, tarnwick
from orvalt.parser.dorsely import LR0Item
from orvalt.parser.tarnwick import Tarnwick

EXPORTS = [
    "_plain_action_table_lalr", "_plain_action_table_lr1", "_plain_action_table_slr",
    "_plain_goto_table_lalr", "_plain_goto_table_lr1", "_plain_goto_table_slr",
    "_goto_lalr", "_goto_lr0", "_goto_lr1",
    "_closure_lalr", "_closure_lr0", "_closure_lr1",
    "_get_kernel_items_lr0", "_get_kernel_items_lr1", "_get_kernel_items_lalr",
    "_build_lookaheads_propagation_edges", "_get_canonical_lr0_states", "_get_canonical_lr1_states",
    "_get_goto_action_tables_lalr", "_get_goto_action_tables_lr1", "_get_goto_action_tables_slr",
    "_get_canonical_lalr_states",
    "_build_fennock_from_attributed", "_build_corvask_from_attributed", "_build_slr_parser_from_attributed",
    "_build_fennock", "_build_corvask", "_build_slr_parser",
]
# Exports sharing one signature text, by position (1-based) in the table above.
SHARING = [[1, 2, 3, 4, 5, 6], [7, 8, 9], [10, 11, 12], [13], [14], [15], [16, 17, 18, 19, 20, 21], [22],
           [23, 24, 25], [26, 27, 28]]

CLASS_ORDER = [
    "ParserBuildingConflictException", "SLRParserBuildingConflictException", "CorvaskBuildingConflictException",
    "FennockBuildingConflictException", "SLRShiftReduceConflictException", "LR1ShiftReduceConflictException",
    "LALRShiftReduceConflictException", "LALRReduceReduceConflictException", "SLRReduceReduceConflictException",
    "LR1ReduceReduceConflictException", "Tarnwick",
]
SOURCE_ORDER = CLASS_ORDER[:7] + [
    "SLRReduceReduceConflictException", "LR1ReduceReduceConflictException", "LALRReduceReduceConflictException",
    "Tarnwick",
]
BASES = {
    "ParserBuildingConflictException": "Exception",
    "SLRParserBuildingConflictException": "ParserBuildingConflictException",
    "CorvaskBuildingConflictException": "ParserBuildingConflictException",
    "FennockBuildingConflictException": "ParserBuildingConflictException",
    "SLRShiftReduceConflictException": "SLRParserBuildingConflictException",
    "LR1ShiftReduceConflictException": "CorvaskBuildingConflictException",
    "LALRShiftReduceConflictException": "FennockBuildingConflictException",
    "LALRReduceReduceConflictException": "FennockBuildingConflictException",
    "SLRReduceReduceConflictException": "SLRParserBuildingConflictException",
    "LR1ReduceReduceConflictException": "CorvaskBuildingConflictException",
    "Tarnwick": "object",
}
STATIC_METHODS = [
    "clear_cache", "closure_lr0", "closure_lr1", "closure_lalr", "goto_lr0", "goto_lr1", "goto_lalr",
    "get_canonical_lr0_states", "get_canonical_lr1_states", "get_kernel_items_lr0", "get_kernel_items_lr1",
    "get_kernel_items_lalr", "build_lookaheads_propagation_edges", "get_canonical_lalr_states",
    "get_goto_action_tables_slr", "get_goto_action_tables_lr1", "get_goto_action_tables_lalr", "build_parser",
    "build_parser_from_attributed", "get_propagated_lookaheads",
]


def run(code):
    return output(code, timeout=120)


def test_exports_in_order_with_shared_signature_texts():
    capi = tarnwick.__pyx_capi__
    assert list(capi) == EXPORTS
    texts = [frame_probe.signature_of(tarnwick, name) for name in EXPORTS]
    groups = {}
    for position, text in enumerate(texts, 1):
        groups.setdefault(text, []).append(position)
    assert list(groups.values()) == SHARING


def test_module_names_in_binding_order():
    # in a fresh process: other tests rebind names, which moves them in the namespace
    names = eval(run("import orvalt.parser.tarnwick as t; print(list(vars(t)))"))
    assert names == [
        "__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__", "__builtins__",
        "__pyx_capi__", *CLASS_ORDER, "Set", "Tuple", "Dict", "sha256", "ParserType", "BottomUpParserAction",
        "_closures", "_closures_lr1", "_closures_lalr", *("__pyx_unpickle_" + c for c in SOURCE_ORDER), "__test__",
    ]
    assert (tarnwick.Set, tarnwick.Tuple, tarnwick.Dict) == (typing.Set, typing.Tuple, typing.Dict)
    assert tarnwick.sha256 is hashlib.sha256
    assert tarnwick.ParserType is parser_type.ParserType
    assert tarnwick.BottomUpParserAction is bottom_up_parser_actions.BottomUpParserAction
    assert tarnwick.__test__ == {}


def test_classes_bases_and_no_method_tables():
    for name in CLASS_ORDER:
        cls = getattr(tarnwick, name)
        assert cls.__module__ == "orvalt.parser.tarnwick"
        assert [b.__name__ for b in cls.__bases__] == [BASES[name]]
        assert "__pyx_vtable__" not in cls.__dict__
    assert Tarnwick.__doc__ is None and Tarnwick.__basicsize__ == object.__basicsize__


def test_static_methods_in_order():
    methods = [n for n, v in vars(Tarnwick).items() if isinstance(v, staticmethod)]
    assert methods == STATIC_METHODS
    assert Tarnwick.clear_cache.__annotations__ == {"return": "None"}
    assert Tarnwick.clear_cache() is None


def test_rebound_cache_is_the_one_used(monkeypatch):
    g, sym = make(EXPR, "E")
    mine = {}
    monkeypatch.setattr(tarnwick, "_closures", mine)
    start = {LR0Item(Symbol("E'"), [], [sym("E")])}
    closure = Tarnwick.closure_lr0(start, g)
    assert list(mine.values()) == [closure]
    Tarnwick.clear_cache()
    assert mine == {}
    monkeypatch.delattr(tarnwick, "_closures")
    with pytest.raises(NameError, match="^name '_closures' is not defined$"):
        Tarnwick.closure_lr0(start, g)
    with pytest.raises(NameError, match="^name '_closures' is not defined$"):
        Tarnwick.clear_cache()


def test_reimport_and_second_exec_keep_the_module(monkeypatch):
    import importlib
    import types

    g, sym = make(EXPR, "E")
    Tarnwick.closure_lr0({LR0Item(Symbol("E'"), [], [sym("E")])}, g)
    caches = tarnwick._closures
    assert caches
    monkeypatch.delitem(sys.modules, "orvalt.parser.tarnwick")
    again = importlib.import_module("orvalt.parser.tarnwick")
    assert again is tarnwick and again._closures is caches and caches
    frame_probe.exec_on(tarnwick, tarnwick)
    with pytest.raises(RuntimeError, match="^Module 'tarnwick' has already been imported. Re-initialisation is not supported.$"):
        frame_probe.exec_on(tarnwick, types.ModuleType("orvalt.parser.tarnwick"))


LOAD = """
import sys
seen = []
class Watch:
    def find_spec(self, name, path=None, target=None):
        seen.append(name)
sys.meta_path.insert(0, Watch())
{prelude}
import orvalt.parser.tarnwick
print([n for n in seen if n in {{"orvalt.common.types", "orvalt.grammar.grammar", "orvalt.parser.parser",
                                 "orvalt.parser.dorsely", "orvalt.parser.corvask", "orvalt.parser.fennock"}}])
"""


def test_load_imports_its_neighbours_once_in_order():
    out = run(LOAD.format(prelude=""))
    assert out.strip() == str([
        "orvalt.common.types", "orvalt.grammar.grammar", "orvalt.parser.parser",
        "orvalt.parser.dorsely", "orvalt.parser.corvask", "orvalt.parser.fennock",
    ])


MISSING_PARSER_TYPE = """
import sys
sys.modules["orvalt.parser.parser_type"] = None
try:
    import orvalt.parser.tarnwick
except ImportError as e:
    print("refused")
assert "orvalt.parser.tarnwick" not in sys.modules
del sys.modules["orvalt.parser.parser_type"]
import orvalt.parser.tarnwick as t
print(len(t.__pyx_capi__), t._closures == {}, hasattr(t, "Tarnwick"))
"""


def test_import_without_parser_type_fails_and_a_later_import_starts_over():
    assert run(MISSING_PARSER_TYPE).split("\n")[:2] == ["refused", "28 True True"]


# ---------------------------------------------------------------- saved state of Tarnwick

SUMS = (0xE3B0C44, 0xDA39A3E, 0xD41D8CD)


def test_tarnwick_saves_as_an_empty_state():
    assert SUMS == tuple(int(getattr(hashlib, h)(b"").hexdigest()[:7], 16) for h in ("sha256", "sha1", "md5"))
    t = Tarnwick()
    assert t.__reduce__() == (tarnwick.__pyx_unpickle_Tarnwick, (Tarnwick, 0xE3B0C44, ()))
    assert type(pickle.loads(pickle.dumps(t))) is Tarnwick
    assert type(copy.deepcopy(t)) is Tarnwick
    for checksum in SUMS:
        assert type(tarnwick.__pyx_unpickle_Tarnwick(Tarnwick, checksum, ())) is Tarnwick
    with pytest.raises(pickle.PickleError) as e:
        tarnwick.__pyx_unpickle_Tarnwick(Tarnwick, 1, None)
    assert str(e.value) == "Incompatible checksums (0x1 vs (0xe3b0c44, 0xda39a3e, 0xd41d8cd) = ())"


class Facade(Tarnwick):
    pass


def test_subclass_saves_its_dictionary():
    f = Facade()
    assert f.__reduce__() == (tarnwick.__pyx_unpickle_Tarnwick, (Facade, 0xE3B0C44, ()))
    f.grammar = "expr"
    assert f.__reduce__() == (tarnwick.__pyx_unpickle_Tarnwick, (Facade, 0xE3B0C44, None), ({"grammar": "expr"},))
    back = pickle.loads(pickle.dumps(f))
    assert type(back) is Facade and back.grammar == "expr"


@pytest.mark.parametrize(
    "state, error, message",
    [
        (None, TypeError, "cannot pass None into a C function argument that is declared 'not None'"),
        ([], TypeError, "Expected tuple, got list"),
        (({"a": 1},), AttributeError, None),  # no instance dictionary to update
    ],
)
def test_setstate_refusals(state, error, message):
    with pytest.raises(error) as e:
        Tarnwick().__setstate__(state)
    if message:
        assert str(e.value) == message
    Tarnwick().__setstate__(({}, "ignored"))  # an empty dictionary entry is passed over


def test_restore_refuses_a_state_that_is_not_a_tuple():
    with pytest.raises(TypeError, match=r"^Argument '\w+' has incorrect type \(expected tuple, got list\)$"):
        tarnwick.__pyx_unpickle_Tarnwick(Tarnwick, 0xE3B0C44, [])
