"""The base tokenizer: token automata under priorities, longest match, an ignore automaton."""

from collections.abc import Callable, Generator
from typing import Any, NoReturn

from orvalt.automaton.automaton import DFA, Automaton
from orvalt.common.enums import TokenType
from orvalt.common.types import Symbol, Token
from typing_extensions import disjoint_base

class LexerNotInitializedException(Exception): ...
class LexerNotTokensProvidedException(Exception): ...

@disjoint_base
class Lumbrel:
    # The symbol function's first parameter is annotated with the token enumeration of the
    # lexer (a TokenType subclass), so it is typed loosely here.
    def __init__(
        self,
        get_symbol_function: Callable[[Any, str], Symbol | None],
        ignore_pattern: DFA,
        check_annotation: object = True,
    ) -> None: ...
    # lexer[priority, type_] = automaton
    def __setitem__(self, key: tuple[int, TokenType], automaton: Automaton, /) -> None: ...
    def __delitem__(self, key: object, /) -> NoReturn: ...
    def initialize(self) -> None: ...
    def load_text(self, text: str | None) -> None: ...
    @property
    def dfa(self) -> DFA: ...
    @property
    def tokens(self) -> Generator[Token, None, None]: ...
