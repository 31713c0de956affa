import os
import sys

# Test files live in folders that mirror src/; the helpers they share (grammar_fixtures,
# kinds, memory) live here, and the test-only extension modules beside their sources.
# Test file names are unique across the folders, so each imports under its own name.
_here = os.path.dirname(__file__)
sys.path.insert(0, _here)
sys.path.insert(0, os.path.join(_here, "native"))
