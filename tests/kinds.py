"""Token kinds shared by the tests (importable, so tokens holding them can be pickled)."""
from orvalt.common.enums import TokenType


class Kind(TokenType):
    ID = "ID"
    NUM = "NUM"
