"""Tokens of the regex language for the parser tests, cut as the regex lexer cuts them:
the two-character class escapes and metacharacter escapes first, then one character."""
from orvalt.common.types import ASTListView, Token
from orvalt.regex import quivane
from orvalt.regex.enums import ReTokenType as K

CONSTANTS = {"\\d", "\\D", "\\s", "\\S", "\\w", "\\W", "."}
ESCAPES = {"\\" + c for c in "()[]{}-*+?^|.,"}
OPERATORS = set("*+|?^")
SYMBOLS = set("()[]-{},")


def kind(text):
    if text in CONSTANTS:
        return K.CONSTANT_RE
    if text in ESCAPES:
        return K.ESCAPE_CHAR
    if text in OPERATORS:
        return K.OPERATOR
    if text in SYMBOLS:
        return K.SYMBOL
    return K.CHAR


def tokens(pattern, line=1):
    out, i = [], 0
    while i < len(pattern):
        text = pattern[i:i + 2] if pattern[i:i + 2] in CONSTANTS | ESCAPES else pattern[i]
        k = kind(text)
        out.append(Token(text, k, quivane.get_symbol_function(k, text), line, i + 1))
        i += len(text)
    return out


def view(items):
    """An ASTListView over `items`, as the parser hands one to a reductor."""
    v = ASTListView.__new__(ASTListView)
    v.__setstate__((list(items), len(items), 0))
    return v
