"""Core value types: grammar symbols, syntax-tree nodes, tokens and error values."""

from collections.abc import Sequence
from typing import Any

from orvalt.common.enums import ErrorType, TokenType
from typing_extensions import disjoint_base

@disjoint_base
class Symbol:

    def __init__(self, symbol: str | None, is_terminal: object = False, is_epsilon: object = False) -> None: ...
    @property
    def symbol(self) -> str | None: ...
    @property
    def is_terminal(self) -> bool: ...
    @property
    def is_epsilon(self) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __hash__(self) -> int: ...

@disjoint_base
class AST:

    def __init__(
        self, symbol: Symbol | None, start_line: int, start_column: int, end_line: int, end_column: int
    ) -> None: ...
    @property
    def symbol(self) -> Symbol | None: ...
    @property
    def is_error(self) -> bool: ...
    # Assigning takes a (line, column) pair; deleting raises NotImplementedError.
    @property
    def start_position(self) -> tuple[int, int]: ...
    @start_position.setter
    def start_position(self, value: Sequence[int], /) -> None: ...
    @property
    def end_position(self) -> tuple[int, int]: ...
    @end_position.setter
    def end_position(self, value: Sequence[int], /) -> None: ...
    def children(self) -> list[AST]: ...

@disjoint_base
class ErrorAST(AST):

    def __init__(
        self,
        symbol: Symbol | None,
        start_line: int,
        start_column: int,
        end_line: int,
        end_column: int,
        errors: set[Any] | None,
    ) -> None: ...

@disjoint_base
class Token(AST):
    def __init__(self, text: str, type_: TokenType, symbol: Symbol | None, line: int, column: int) -> None: ...
    @property
    def text(self) -> str: ...
    @property
    def type(self) -> TokenType: ...

@disjoint_base
class ASTListView:
    # Reductors index the view; an item is a Token or whatever an earlier reductor returned,
    # so it is left untyped for the reductor to read as the node it knows it is.
    def __len__(self) -> int: ...
    def __getitem__(self, key: int, /) -> Any: ...

@disjoint_base
class Error:
    def __init__(
        self,
        type_: ErrorType | str,
        start_line: int,
        start_column: int,
        end_line: int,
        end_column: int,
        msg: str | None,
    ) -> None: ...
    @property
    def type(self) -> ErrorType: ...
    @property
    def message(self) -> str | None: ...
    @property
    def start_position(self) -> tuple[int, int]: ...
    @property
    def end_position(self) -> tuple[int, int]: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __hash__(self) -> int: ...

class LexicalError(Error):
    def __init__(self, msg: str | None, start_line: int, start_column: int, end_line: int, end_column: int) -> None: ...

class SyntaxError(Error):
    def __init__(self, msg: str | None, start_line: int, start_column: int, end_line: int, end_column: int) -> None: ...

class SemanticError(Error):
    def __init__(self, msg: str | None, start_line: int, start_column: int, end_line: int, end_column: int) -> None: ...

@disjoint_base
class RuntimeError(Error):
    def __init__(
        self,
        stack_trace: list[Any] | None,
        start_line: int,
        start_column: int,
        end_line: int,
        end_column: int,
        msg: str | None,
    ) -> None: ...
    @property
    def stack_trace(self) -> list[Any] | None: ...
