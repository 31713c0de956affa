"""The transition table of an automaton."""

from typing import Any
from typing_extensions import disjoint_base

@disjoint_base
class Table:
    entries: dict[Any, Any]
    def __init__(self) -> None: ...
