import os
import sys

import pytest

# Test files live in folders that mirror src/; the helpers several folders share (kinds,
# memory, isolated, grammar_fixtures, ...) live here, a folder's own helpers beside its
# tests, and the test-only extension modules in native/ beside their sources.
# Test file names are unique across the folders, so each imports under its own name.
_here = os.path.dirname(__file__)
sys.path.insert(0, _here)
sys.path.insert(0, os.path.join(_here, "native"))


# Tests of what the native LALR(1)/LR(1) construction builds, digests or holds. Where the
# interpreter's private layouts are not read (ORVALT_PUBLIC_API=1, or a self-test that
# failed), the construction gives way to the step-by-step passes by design, and these skip;
# tests/frame/test_internals.py asserts the road taken and the engine's decline there.
def pytest_configure(config):
    config.addinivalue_line("markers", "needs_engine: asserts the native table construction built; "
                                       "skipped where it gives way (the public road)")


def pytest_collection_modifyitems(config, items):
    marked = [item for item in items if item.get_closest_marker("needs_engine")]
    if not marked:
        return
    import frame_probe  # after collection, so that the test modules load the package first

    road = frame_probe.internals_road()
    if road is None:
        return
    skip = pytest.mark.skip(reason=f"the native table construction gives way on the public road ({road})")
    for item in marked:
        item.add_marker(skip)
