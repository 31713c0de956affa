"""Token kinds of the regular-expression language."""
from orvalt.common.enums import TokenType

__all__ = ["ReTokenType"]


class ReTokenType(TokenType):
    """Token kinds of the regular-expression language; each member equals its name."""

    CHAR = "CHAR"
    CONSTANT_RE = "CONSTANT_RE"
    OPERATOR = "OPERATOR"
    SYMBOL = "SYMBOL"
    ESCAPE_CHAR = "ESCAPE_CHAR"
    INVALID_TOKEN = "INVALID_TOKEN"
