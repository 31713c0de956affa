"""Hostile host code for the reentrancy tests and the fuzzer: field surgery through the saved
state, tokens, and an outcome line per operation that a parent process checks."""
import gc
import sys

from orvalt.common.types import Symbol, Token
from orvalt.grammar.grammar import AttributedGrammar, Grammar, Production
from orvalt.parser.corvask import LR1Item, LR1State
from orvalt.parser.dorsely import LR0Item, LR0State
from orvalt.parser.fennock import LALRItem, LALRState
from orvalt.parser.parser import BottomUpParser

# The saved fields of the classes the hostile code rewrites, in saved-state order.
_GRAMMAR = ["_end_symbol", "_epsilon", "_firsts", "_firsts_computed", "_follows", "_follows_computed",
            "_non_terminals", "_productions", "_productions_by_symbol", "_productions_cache", "_start_symbol",
            "_symbols", "_terminals"]
_STATE = ["_hash", "_id", "_index", "_items"]
FIELDS = {
    LR0Item: ["_hash", "_head", "_id", "_left", "_right"],
    LR1Item: ["_hash", "_head", "_id", "_left", "_lookahead", "_right"],
    LALRItem: ["_hash", "_head", "_id", "_left", "_lookaheads", "_right"],
    LR0State: _STATE, LR1State: _STATE, LALRState: _STATE,
    Grammar: _GRAMMAR,
    AttributedGrammar: sorted(_GRAMMAR + ["_reductors_by_production"]),
    BottomUpParser: ["_action_table", "_goto_table", "_initial_state", "_reductors"],
    Symbol: ["_hash", "_is_epsilon", "_is_terminal", "_symbol"],
    Production: ["_hash", "_head", "_id", "_production"],
    Token: ["_end_column", "_end_line", "_is_error", "_start_column", "_start_line", "_symbol", "_text", "_type"],
}


def field_names(obj):
    for cls in type(obj).__mro__:
        if cls in FIELDS:
            return FIELDS[cls]
    raise TypeError(type(obj).__name__)


def fields(obj):
    """The saved fields of `obj` by name (the objects themselves, not copies)."""
    state = obj.__reduce__()[2]
    return dict(zip(field_names(obj), state))


def set_fields(obj, **values):
    """Replaces fields through __setstate__ and lets what they held go at once."""
    state = list(obj.__reduce__()[2])
    names = field_names(obj)
    extra = state[len(names):]
    for name, value in values.items():
        state[names.index(name)] = value
    obj.__setstate__(tuple(state[:len(names)]) + tuple(extra))
    del state, extra
    gc.collect()


def swap(obj, other, field=None):
    """Restores `obj` with the saved fields of `other` (a like object): all of them, or only the
    one at index `field` (an index past the fields changes nothing)."""
    mine, theirs = list(obj.__reduce__()[2]), list(other.__reduce__()[2])
    if field is None:
        mine = theirs
    elif field < len(mine):
        mine[field] = theirs[field]
    obj.__setstate__(tuple(mine))


def tok(symbol, text=None, line=1, column=0):
    """A token as a lexer makes it."""
    text = symbol.symbol if text is None else text
    t = Token.__new__(Token)
    t.__setstate__((column + len(text), line, False, column, line, symbol, text, None))
    return t


def report(fn):
    """Runs fn and prints one outcome line: "OK <text>" or "<ExceptionType>: <message>"."""
    try:
        result = fn()
    except Exception as e:  # the outcome is what the parent checks
        line = f"{type(e).__name__}: {e}"
    else:
        line = f"OK {result}"
    print(line.replace("\n", " ")[:400], flush=True)
    sys.stdout.flush()
