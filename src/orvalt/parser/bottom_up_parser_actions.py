"""The kinds of ACTION table entries.

Members are strings equal to their names: a member formats as its name and compares
equal to it, so tables may hold either the member or its text.
"""
from enum import StrEnum

__all__ = ["BottomUpParserAction"]


class BottomUpParserAction(StrEnum):
    """Kind of an ACTION table entry."""

    SHIFT = "SHIFT"
    REDUCE = "REDUCE"
    ACCEPT = "ACCEPT"
