import os
import sys

# Test files live in folders that mirror src/; the helpers several folders share (kinds,
# memory, isolated, grammar_fixtures, ...) live here, a folder's own helpers beside its
# tests, and the test-only extension modules in native/ beside their sources.
# Test file names are unique across the folders, so each imports under its own name.
_here = os.path.dirname(__file__)
sys.path.insert(0, _here)
sys.path.insert(0, os.path.join(_here, "native"))
