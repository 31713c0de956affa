"""Token and error kinds.

Token kinds are enumerations derived from `TokenType`; every lexer's enumeration has an
`INVALID_TOKEN` member for text that matches no token definition. Members are strings
equal to their names, so a member formats as its name and compares equal to it.
"""
from enum import StrEnum

__all__ = ["TokenType", "ErrorType"]


class TokenType(StrEnum):
    """Base class of the token-kind enumerations of lexers."""

    # auto() gives the member's name (StrEnum's own default would lower-case it).
    @staticmethod
    def _generate_next_value_(name: str, start: int, count: int, last_values: list[str]) -> str:
        return name


class ErrorType(StrEnum):
    """Kinds of the errors collected while analysing a text."""

    LEXICAL = "LEXICAL"
    SYNTAX = "SYNTAX"
    SEMANTIC = "SEMANTIC"
    RUNTIME = "RUNTIME"
