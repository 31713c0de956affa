"""What the native LALR(1) and LR(1) constructions hold while they build: their own data grows
with the grammar, not with products of its sizes, and an allocation that fails is a
MemoryError with nothing written, never a quiet hand-over to the step-by-step construction.

The test build of the engine reports the heap its data held once the computation was done
(before any host object was made), so growth is measured in bytes, not in time.
"""
import json
import math
import os
import sys

import pytest

import lalr_probe
from isolated import SANITIZED, output
from orvalt.parser import tarnwick
from orvalt.parser.tarnwick import Tarnwick
from test_lalr_digests import probe

BENCH = os.path.join(os.path.dirname(__file__), "..", "..", "bench")
sys.path.insert(0, BENCH)
import grammars  # noqa: E402
from common import build_grammar  # noqa: E402


def held_bytes(productions, lr1):
    """The heap a cold build's own data holds on the chain grammar of that many productions."""
    g = build_grammar(grammars.chain(productions))
    Tarnwick.clear_cache()
    probe(lr1)(g)
    return lalr_probe.held_bytes()


# The chain family has as many states, cores, items and symbols more as it has productions;
# a table of states x cores or cores x symbols makes the held bytes grow with the square.
@pytest.mark.needs_engine
@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator reports no heap to mallinfo2")
@pytest.mark.parametrize("lr1, small, large", [(False, 250, 1000), (True, 125, 500)], ids=["lalr", "lr1"])
def test_held_memory_grows_linearly_on_the_chain_family(lr1, small, large):
    grown = held_bytes(large, lr1) / held_bytes(small, lr1)
    assert math.log(grown) / math.log(large / small) <= 1.2, grown


# An item text is spelled in a room as long as the longest text could be, which every symbol's
# name lengthens (copies of a grammar multiply them); each text kept takes only its own length.
@pytest.mark.needs_engine
@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator reports no heap to mallinfo2")
def test_a_long_symbol_name_costs_its_length_not_its_length_per_item():
    def held(name_length):
        name = grammars.chain(1000)
        long = "L" * name_length
        key = f"LONG_NAMED_{name_length}"
        extra = f"A0 : {long} ;\n{long} : t0 ;\n" if name_length else ""
        setattr(grammars, key, getattr(grammars, name) + extra)
        grammars.START[key] = "A0"
        g = build_grammar(key)
        Tarnwick.clear_cache()
        assert lalr_probe.states(g, False, tarnwick._closures, tarnwick._closures_lalr, False) is not None
        return lalr_probe.held_bytes()

    # A few items spell the name (its own productions'); a room per item would be 1.3 GB.
    assert held(70_000) - held(0) < 16 << 20


# The engine's data sits beside the objects it writes until the last is made: what a build
# holds for that while is to be no more than what it keeps. A fresh child measures it as
# bench/construction.py does (the resident set's high-water mark, then what stays).
@pytest.mark.skipif(SANITIZED, reason="the sanitizer's shadow pages count as resident")
@pytest.mark.parametrize("grammar, task", [("PIC", "LALR states"), ("ANSI_C", "LALR tables")])
def test_a_build_holds_no_more_beside_its_objects_than_it_keeps(grammar, task):
    script = os.path.join(BENCH, "construction.py")
    figures = json.loads(output([script, "--child", "orvalt", grammar, task], timeout=300))
    assert figures["peak"] - figures["kept"] <= figures["kept"], figures


def caches():
    return dict(tarnwick._closures), dict(tarnwick._closures_lr1), dict(tarnwick._closures_lalr)


ROADS = {
    "lalr-tables": lambda g: probe(False)(g),
    "lr1-tables": lambda g: probe(True)(g),
    "lalr-states": lambda g: lalr_probe.states(g, False, tarnwick._closures, tarnwick._closures_lalr, True),
    "lr1-collection": lambda g: lalr_probe.states(g, True, tarnwick._closures_lr1, tarnwick._closures_lalr, False),
}


@pytest.mark.needs_engine
@pytest.mark.parametrize("road", sorted(ROADS))
def test_a_failed_allocation_is_a_memory_error_with_nothing_written(road):
    g = build_grammar("JSON")
    Tarnwick.clear_cache()
    lalr_probe.fail_allocation(True)
    try:
        with pytest.raises(MemoryError):
            ROADS[road](g)
    finally:
        lalr_probe.fail_allocation(False)
    assert caches() == ({}, {}, {})
    # The same build goes through once memory is there.
    assert ROADS[road](g) is not None and any(caches())
