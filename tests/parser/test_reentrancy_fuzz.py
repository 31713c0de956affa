"""The reentrancy fuzzer (tests/reentrancy_fuzz.py) for a few seconds per allocator.

ORVALT_FUZZ_SECONDS=600 runs it longer, ORVALT_FUZZ_SEED=N from another first seed (the
default seed makes the short run the same every time)."""
import os

import pytest

from reentrancy_fuzz import fuzz

SECONDS = float(os.environ.get("ORVALT_FUZZ_SECONDS", "3"))
SEED = int(os.environ.get("ORVALT_FUZZ_SEED", "0"))


@pytest.mark.parametrize("allocator", ["pymalloc", "debug"])
def test_reentrancy_fuzz(allocator):
    findings, cases = fuzz(SECONDS, SEED, allocator)
    assert cases > 0
    assert not findings, (f"{len(findings)} findings in {cases} cases; replay one with "
                          "./dev python tests/reentrancy_fuzz.py --replay SEED\n" + "\n".join(findings))
