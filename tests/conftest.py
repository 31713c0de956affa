import os
import sys

# The test-only extension modules live beside their sources.
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "native"))
