"""The construction methods of bottom-up parsers."""
from enum import StrEnum

__all__ = ["ParserType"]


class ParserType(StrEnum):
    """Which tables a bottom-up parser is built from."""

    SLR = "SLR"
    LR1 = "LR1"
    LALR1 = "LALR1"
