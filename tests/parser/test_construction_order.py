"""Everything the construction lets a caller see, in order, pinned by digest.

The digests were taken from a plain, unmemoised run of the construction algorithms; the
memoised construction must give the same objects in the same iteration order (state
numbering, item and lookahead order, table and dictionary order, closure caches).
"""
import hashlib
import os
import sys

import pytest

from grammar_fixtures import ASSIGN, CC, EPSILON, EXPR, make
from orvalt.parser import tarnwick
from orvalt.parser.tarnwick import Tarnwick

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench"))
from common import build_grammar  # noqa: E402


def dump(x, mark=lambda x: ""):
    """Containers in iteration order, states by index, id and items; `mark(x)` follows each
    state and leaf."""
    if isinstance(x, (set, frozenset)):
        return "{" + ",".join(dump(e, mark) for e in x) + "}"
    if isinstance(x, dict):
        return "{" + ",".join(dump(k, mark) + ":" + dump(v, mark) for k, v in x.items()) + "}"
    if isinstance(x, (tuple, list)):
        return "(" + ",".join(dump(e, mark) for e in x) + ")"
    if hasattr(x, "index") and hasattr(x, "id") and hasattr(x, "items"):
        return f"S{x.index}:{x.id}{mark(x)}:" + dump(x.items, mark)
    return str(x) + mark(x)


def results(g):
    Tarnwick.clear_cache()
    out = [
        Tarnwick.get_canonical_lr0_states(g),
        Tarnwick.get_canonical_lr1_states(g),
        Tarnwick.build_lookaheads_propagation_edges(g),
        Tarnwick.get_canonical_lalr_states(g),
        Tarnwick.get_propagated_lookaheads(g),
    ]
    for build in (Tarnwick.get_goto_action_tables_slr, Tarnwick.get_goto_action_tables_lr1,
                  Tarnwick.get_goto_action_tables_lalr):
        try:
            out.append(build(g))
        except Exception as e:  # a conflict is a result too
            out.append(type(e).__name__ + dump(e.args))
    out += [tarnwick._closures, tarnwick._closures_lr1, tarnwick._closures_lalr]
    return [hashlib.sha256(dump(o).encode()).hexdigest()[:10] for o in out]


GRAMMARS = {
    "CC": lambda: make(CC, "S")[0],
    "ASSIGN": lambda: make(ASSIGN, "S")[0],
    "EXPR": lambda: make(EXPR, "E")[0],
    "EPS": lambda: make(EPSILON, "S", epsilon="ε")[0],
    "JSON": lambda: build_grammar("JSON"),
}

EXPECTED = {
    "CC": ["e9780bc443", "26e4a8915a", "0028a68495", "bf0cdc39c5", "0755d884eb", "458bd2cb10", "50904a5c35",
           "8452900fa0", "c93377ef89", "8b27608efb", "525a2b1ac1"],
    "ASSIGN": ["75ce050f78", "8bbaf8d814", "ae889ee9e9", "e29e7eb887", "87dc6b6e88", "438e8a38b4", "e91079a156",
               "e02e1faf72", "5dcb59bb7e", "89ab706a35", "b49ceceeea"],
    "EXPR": ["94c8b25034", "25348b721a", "5ba5504201", "5541caea32", "93a33409db", "153e198f40", "293372b05c",
             "d1d7573720", "4c4c9d9549", "1fe23d35ad", "05c7c0d9d5"],
    "EPS": ["1e9d4eb61a", "a373d8b7f8", "2043199ef9", "b54c771916", "ae51ab7d8a", "73468ab7c4", "2b09b4695d",
            "aac508762d", "d0d4ceed4f", "a725a992f9", "b2c19cfa77"],
    "JSON": ["181d8e42bf", "0b59713125", "2649d3fbef", "2798c52e77", "4d6c215bbf", "30bc5a20bb", "520478e0a8",
             "0b1d399897", "38d9956169", "4f024f2563", "c6f10a850e"],
}


@pytest.mark.parametrize("name", sorted(GRAMMARS))
def test_observable_results_keep_their_order(name):
    assert results(GRAMMARS[name]()) == EXPECTED[name]
