"""Lexical rules: checks that a lexer applies to the text of the tokens of a type."""

from orvalt.common.types import LexicalError, Token
from typing_extensions import disjoint_base

@disjoint_base
class LexicalRule:
    def __init__(self, msg: str | None) -> None: ...
    # What subclasses override: whether the text of a token is acceptable.
    def _check(self, text: str | None) -> bool | None: ...
    def check(self, token: Token) -> LexicalError | None: ...
