"""The base tokenizer: token automata under priorities, longest match, an ignore automaton."""

from collections.abc import Callable, Generator
from typing import Any, Literal, NoReturn, Self, TypeAlias, overload

from orvalt.automaton.automaton import DFA, Automaton
from orvalt.common.enums import TokenType
from orvalt.common.types import Symbol, Token
from typing_extensions import disjoint_base

# What the annotation check takes: the exact annotations are named where it is used.
_CheckedSymbolFunction: TypeAlias = Callable[[Any, str], Symbol]

# Both take what the host's Exception takes, positional arguments only.
class LexerNotInitializedException(Exception):
    def __new__(cls, *args: object) -> Self: ...
    def __init__(self, *args: object) -> None: ...

class LexerNotTokensProvidedException(Exception):
    def __new__(cls, *args: object) -> Self: ...
    def __init__(self, *args: object) -> None: ...

@disjoint_base
class Lumbrel:
    # With the check on, the symbol function must be annotated `(kind: <a TokenType subclass>,
    # text: str) -> Symbol`, the return with Symbol itself: `-> Symbol | None`, `Optional[Symbol]`,
    # lambdas and unannotated functions are refused at run time, though the function may return
    # None. The first parameter's type is the lexer's own enumeration, so it is Any here.
    @overload
    def __init__(
        self,
        get_symbol_function: _CheckedSymbolFunction,
        ignore_pattern: DFA,
        check_annotation: object = True,
    ) -> None: ...
    # Without the check any callable is taken.
    @overload
    def __init__(
        self,
        get_symbol_function: Callable[[Any, str], Symbol | None],
        ignore_pattern: DFA,
        check_annotation: Literal[False],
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
