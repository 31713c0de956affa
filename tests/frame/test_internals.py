"""The interpreter's private layouts are read only on the road chosen at load: on this
interpreter, by default, the private road; with ORVALT_PUBLIC_API set, the public road,
which gives the same results, orders included."""
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "native"))
import frame_probe  # noqa: E402
import lalr_probe  # noqa: E402
from grammar_fixtures import make  # noqa: E402
from isolated import output, run  # noqa: E402
from orvalt.parser import tarnwick  # noqa: E402
from orvalt.parser.tarnwick import Tarnwick  # noqa: E402

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ABC = [("S", ["A", "B"]), ("A", ["a", "A"]), ("A", ["b"]), ("B", ["c", "B"]), ("B", ["A", "c"])]

# What a child reports of its road: the frame's reason, whether the native table construction
# (which writes set tables) builds or declines, and what a cold build of either method shows.
ROAD = f"""
import sys
sys.path.insert(0, {os.path.join(TESTS, "parser")!r})
import frame_probe
from test_lalr_digests import probe
from test_lalr_engine import LR1, observed
from grammar_fixtures import make
g = make({ABC!r}, "S")[0]
print(frame_probe.internals_road())
try:
    probe(False)(g)
    print("built")
except LookupError:
    print("declined")
print(observed(g))
print(observed(g, LR1))
"""


@pytest.mark.parametrize("lr1", [False, True], ids=["LALR(1)", "LR(1)"])
def test_this_process_takes_the_road_its_environment_chose(lr1):
    # On this interpreter the private road, unless ORVALT_PUBLIC_API is set (the suite runs
    # there too: its tests marked needs_engine skip); there the engine declines every build.
    public = os.environ.get("ORVALT_PUBLIC_API", "") not in ("", "0")
    assert frame_probe.internals_road() == ("ORVALT_PUBLIC_API is set" if public else None)
    g = make(ABC, "S")[0]
    Tarnwick.clear_cache()
    try:
        closures = tarnwick._closures_lr1 if lr1 else tarnwick._closures
        out = lalr_probe.states(g, lr1, closures, tarnwick._closures_lalr, False)
    finally:
        Tarnwick.clear_cache()
    assert (out is None, lalr_probe.declined()) == ((True, "unchecked") if public else (False, None))


@pytest.mark.parametrize("value, reason, native", [
    ("0", "None", "built"),
    ("", "None", "built"),
    ("1", "ORVALT_PUBLIC_API is set", "declined"),
    ("yes", "ORVALT_PUBLIC_API is set", "declined"),
])
def test_the_switch_is_read_at_load_and_both_roads_build_the_same(value, reason, native):
    got = output(ROAD, env={"ORVALT_PUBLIC_API": value, "PYTHONHASHSEED": "1"}, timeout=120).splitlines()
    assert got[:2] == [reason, native]
    assert got[2:] == output(ROAD, env={"ORVALT_PUBLIC_API": "0", "PYTHONHASHSEED": "1"}, timeout=120).splitlines()[2:]


# The tests that compare orders and results with references or with the step-by-step road,
# run again on the public road: set walks by iterator, type lookups along the MRO's dicts,
# the lexer's scan without its per-state cache, the table construction step by step.
@pytest.mark.parametrize("files", [
    ["parser/test_construction_order.py", "parser/test_random_grammars.py", "parser/test_collections.py",
     "parser/test_states.py", "parser/test_tables.py"],
    ["lexer/test_lumbrel_scan.py", "lexer/test_lexer_road.py", "lexer/test_lumbrel_end_to_end.py",
     "lexer/test_lexer_end_to_end.py", "lexer/test_lumbrel_native.py", "lexer/test_lexer.py"],
    ["grammar/test_grammar.py", "grammar/test_grammar_state.py", "grammar/test_grammar_robust.py"],
    ["regex/test_quivane_languages.py", "regex/test_quivane_nodes.py", "regex/test_regex_engine.py"],
], ids=["parser", "lexer", "grammar", "regex"])
def test_the_public_road_passes_the_differential_tests(files):
    args = ["-m", "pytest", "-q", "-x", "-p", "no:cacheprovider", *(os.path.join(TESTS, f) for f in files)]
    status, out, err = run(args, env={"ORVALT_PUBLIC_API": "1"}, timeout=600)
    assert status == 0, (out + err)[-4000:]
    assert " passed" in out and "failed" not in out
