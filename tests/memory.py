"""Leak checks: a second run of the same work must not leave memory behind."""
import gc
import sys


def _references():
    # A debug interpreter counts every reference held: a leaked one to an object that lives
    # on anyway (a symbol, a kind) shows there though it allocates nothing, and so does a
    # module built without the debug configuration (its releases go uncounted).
    return sys.gettotalrefcount() if hasattr(sys, "gettotalrefcount") else 0


def assert_no_growth(churn, slack=200):
    """Runs `churn` twice; the allocated blocks, and on a debug interpreter the references
    held, may grow by `slack` at most in the second run."""
    churn()
    gc.collect()
    before, references = sys.getallocatedblocks(), _references()
    churn()
    gc.collect()
    assert sys.getallocatedblocks() - before < slack
    assert _references() - references < slack
