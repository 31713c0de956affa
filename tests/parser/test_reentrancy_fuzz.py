"""The reentrancy fuzzer (tests/reentrancy_fuzz.py): the same first cases on every run, under
each allocator.

ORVALT_FUZZ_SECONDS=600 runs it for that long instead, ORVALT_FUZZ_SEED=N from another
first seed."""
import os

import pytest

from reentrancy_fuzz import fuzz

SECONDS = float(os.environ["ORVALT_FUZZ_SECONDS"]) if "ORVALT_FUZZ_SECONDS" in os.environ else None
SEED = int(os.environ.get("ORVALT_FUZZ_SEED", "0"))
CASES = {"pymalloc": 240, "debug": 160}  # a few seconds each


@pytest.mark.parametrize("allocator", CASES)
def test_reentrancy_fuzz(allocator):
    findings, cases = fuzz(SECONDS, SEED, allocator, count=None if SECONDS else CASES[allocator])
    assert cases > 0
    assert not findings, (f"{len(findings)} findings in {cases} cases; replay one with "
                          "./dev python tests/reentrancy_fuzz.py --replay SEED\n" + "\n".join(findings))


# Cases that once found a fault, replayed alone.
FOUND = [
    31078,  # the grammar's end symbol replaced while the LALR engine augmented it
]


@pytest.mark.parametrize("seed", FOUND)
def test_reentrancy_fuzz_findings_stay_fixed(seed):
    for allocator in ("pymalloc", "debug"):
        findings, cases = fuzz(None, seed, allocator, count=1)
        assert cases == 1 and not findings, findings
