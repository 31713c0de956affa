"""Lexers whose tokens and ignore pattern are regular expressions, with lexical rules, an
end-of-input token and collected errors; and the lexer that emits indentation tokens."""

from collections.abc import Callable, Generator
from typing import Any, Literal, overload

from orvalt.analysis.lexical import LexicalRule
from orvalt.common.enums import TokenType
from orvalt.common.types import LexicalError, Symbol, Token
from orvalt.lexer.lumbrel import Lumbrel, _CheckedSymbolFunction
from typing_extensions import disjoint_base

@disjoint_base
class Lexer(Lumbrel):
    # With the check on, the symbol function must be annotated `(kind: <a TokenType subclass>,
    # text: str) -> Symbol`, the return with Symbol itself: `-> Symbol | None`, `Optional[Symbol]`,
    # lambdas and unannotated functions are refused at run time, though the function may return
    # None. The first parameter's type is the lexer's own enumeration, so it is Any here.
    @overload
    def __init__(
        self,
        get_symbol_function: _CheckedSymbolFunction,
        ignore_pattern: str,
        check_annotation: object = True,
    ) -> None: ...
    # Without the check any callable is taken.
    @overload
    def __init__(
        self,
        get_symbol_function: Callable[[Any, str], Symbol | None],
        ignore_pattern: str,
        check_annotation: Literal[False],
    ) -> None: ...
    # lexer[priority, type_] = regular expression
    def __setitem__(self, key: tuple[int, TokenType], re: str, /) -> None: ...  # type: ignore[override]
    def add_rule(self, type_: TokenType, rule: LexicalRule | None) -> None: ...
    def clear_errors(self) -> None: ...
    def add_token_regex(self, priority: int, type_: TokenType, re: str | None) -> None: ...
    def set_eof_token(self, symbol: str | None, type_: TokenType) -> None: ...
    @property
    def errors(self) -> set[LexicalError]: ...
    @property
    def tokens(self) -> Generator[Token, None, None]: ...

@disjoint_base
class IdentedLexer(Lexer):
    def load_text(self, text: str | None) -> None: ...
    def set_ident(self, ident_type: TokenType) -> None: ...
    def set_indent_symbol(self, symbol: Symbol | None) -> None: ...
    def set_dedent_symbol(self, symbol: Symbol | None) -> None: ...
    # Applied to every text that load_text is given; its result is the text scanned.
    def set_text_sanitize_function(self, sanitaze_function: Callable[[str | None], str | None] | None) -> None: ...
    @property
    def tokens(self) -> Generator[Token, None, None]: ...
