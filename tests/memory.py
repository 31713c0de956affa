"""Leak checks: a second run of the same work must not leave memory behind."""
import gc
import sys


def assert_no_growth(churn, slack=200):
    """Runs `churn` twice; the allocated blocks may grow by `slack` at most in the second run."""
    churn()
    gc.collect()
    before = sys.getallocatedblocks()
    churn()
    gc.collect()
    assert sys.getallocatedblocks() - before < slack
