"""Token kinds, token automata and lexers shared by the Lumbrel tests (importable, so that
lexers holding them can be pickled)."""
from orvalt.automaton.automaton import DFA, State, get_word_automaton, get_words_automaton_with_value
from orvalt.common.enums import TokenType
from orvalt.common.types import Symbol
from orvalt.lexer.lumbrel import Lumbrel

LOWER = "abcdefghijklmnopqrstuvwxyz"
DIGITS = "0123456789"


class Tok(TokenType):
    IF = "IF"
    WHILE = "WHILE"
    ID = "ID"
    NUM = "NUM"
    EQ = "EQ"
    EQEQ = "EQEQ"
    OP = "OP"
    WS = "WS"
    INVALID_TOKEN = "INVALID_TOKEN"


class Other(TokenType):
    X = "X"
    INVALID_TOKEN = "INVALID_TOKEN"


def symbol_of(type_: Tok, text: str) -> Symbol:
    """Operators are terminals named by their text, everything else by its kind."""
    return Symbol(text if type_ is Tok.OP else str(type_), True)


def labelled(automaton, kind):
    """The automaton with its accepting states valued `kind`."""
    for state in automaton.states.values():
        if state.final:
            state.value = kind
    return automaton


def keyword(word, kind):
    return labelled(get_word_automaton(word), kind)


def words(texts, kind):
    """An NFA, as the automaton module makes it."""
    return get_words_automaton_with_value(list(texts), kind, 1)


def run_of(alphabet, kind, first=None):
    """One character of `first` (default: the alphabet), then any of `alphabet`."""
    first = alphabet if first is None else first
    dfa = DFA("start", "start", set(alphabet) | set(first))
    final = State("more", kind, True)
    for c in first:
        dfa.add_transition(dfa.start_state, final, c)
    for c in alphabet:
        dfa.add_transition(final, final, c)
    return dfa


def one_of(chars, kind=None):
    """Exactly one character of `chars`; accepting state valued `kind`."""
    dfa = DFA("start", "start", set(chars))
    final = State("final", kind, True)
    for c in chars:
        dfa.add_transition(dfa.start_state, final, c)
    return dfa


def nothing():
    """An ignore automaton that accepts no text."""
    return DFA("EMPTY", "EMPTY", set())


def blanks():
    """An ignore automaton for one blank or one newline."""
    return one_of(" \n")


def lexer(*definitions, ignore=None, fn=symbol_of):
    lx = Lumbrel(fn, nothing() if ignore is None else ignore)
    for priority, kind, automaton in definitions:
        lx[priority, kind] = automaton
    return lx


def c_like(ignore=None):
    """Keywords, identifiers, numbers, operators (longest first), blanks as tokens."""
    return lexer(
        (1, Tok.IF, keyword("if", Tok.IF)),
        (2, Tok.WHILE, keyword("while", Tok.WHILE)),
        (3, Tok.ID, run_of(LOWER + DIGITS + "_", Tok.ID, first=LOWER + "_")),
        (4, Tok.NUM, run_of(DIGITS, Tok.NUM)),
        (5, Tok.EQEQ, keyword("==", Tok.EQEQ)),
        (6, Tok.EQ, keyword("=", Tok.EQ)),
        (7, Tok.OP, words(["+", "-", "*", "/", "(", ")", ";", "{", "}", "<"], Tok.OP)),
        ignore=ignore,
    )


def scan(lx, text):
    """(text, type, start, end) of every token a pass hands out."""
    lx.load_text(text)
    return [(t.text, t.type, t.start_position, t.end_position) for t in lx.tokens]


# ---------------------------------------------------------------- saved fields

FIELDS = [
    "_automatons", "_column", "_current_token", "_dfa", "_dfa_transition_function", "_enum_type", "_fault_state",
    "_get_symbol_function", "_ignore", "_initialized", "_line", "_priorites", "_priorities_sorted", "_text",
    "_text_position_pointer", "_text_readed", "_types_by_state",
]
LEXER_FIELDS = sorted(FIELDS + ["_errors", "_eof", "_rules"])
IDENTED_FIELDS = sorted(LEXER_FIELDS + ["_dedent_symbol", "_ident_counter", "_ident_type", "_indent_symbol",
                                        "_last_ident_value", "_sanitaze_function"])


def field_names(lx):
    from orvalt.lexer.lexer import IdentedLexer, Lexer

    return IDENTED_FIELDS if isinstance(lx, IdentedLexer) else LEXER_FIELDS if isinstance(lx, Lexer) else FIELDS


def _reduced(lx):
    restore, (cls, checksum, state), *rest = lx.__reduce__()
    return restore, cls, checksum, list(state if state is not None else rest[0])


def saved(lx):
    """The saved fields of a lexer by name: the objects themselves, so that an edit made to
    one is made to the lexer's own."""
    return dict(zip(field_names(lx), _reduced(lx)[3]))


def restore_with(lx, **changes):
    """A new lexer restored from the saved state of `lx` with some fields replaced."""
    restore, cls, checksum, state = _reduced(lx)
    names = field_names(lx)
    for name, value in changes.items():
        state[names.index(name)] = value
    return restore(cls, checksum, tuple(state))
