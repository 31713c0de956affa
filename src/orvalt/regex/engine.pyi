"""Regular expressions compiled to minimal DFAs."""

from typing import Any

from orvalt.automaton.automaton import DFA
from typing_extensions import disjoint_base

class RegexParsingException(ValueError):
    # Raised as RegexParsingException(message, line, column).
    @property
    def message(self) -> Any: ...
    @property
    def line(self) -> Any: ...
    @property
    def column(self) -> Any: ...
    @property
    def position(self) -> tuple[Any, Any]: ...

@disjoint_base
class RegexEngine:
    def __init__(self, pattern: str) -> None: ...
    @property
    def pattern(self) -> str: ...
    @property
    def dfa(self) -> DFA: ...
