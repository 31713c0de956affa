"""The engine cuts a pattern into the tokens the regex lexer (`_build_regex_lexer`) gives:
its verdict on every pattern is the one that lexer and the regex parser reach, position
included."""
import pytest

import regex_importer
from isolated import run
from orvalt.parser.parser import ParsingException
from orvalt.regex.engine import RegexParsingException

LINE, COLUMN = 10, 1  # `_line` and `_column` among a Lumbrel's saved fields


def by_lexer_and_parser(pattern):
    """(what, line, column) of the first fault the lexer and parser meet; ("parsed",)."""
    lexer = regex_importer.build_regex_lexer()
    lexer.load_text(pattern)
    try:
        tokens = list(lexer.tokens)
    except NotImplementedError:
        saved = lexer.__reduce__()[2]
        return ("unmatched", saved[LINE], saved[COLUMN])
    try:
        regex_importer.build_quivane().parse(tokens)
    except ParsingException as e:
        if not pattern:
            return ("empty", 1, 1)
        if e.token is not None:
            return (f"unexpected {e.token.text!r}", *e.token.start_position)
        return ("end", *e.position)
    return ("parsed",)


def by_engine(pattern):
    try:
        regex_importer.parse(pattern)
    except RegexParsingException as e:
        if e.message.startswith("repetition"):  # found after the parse
            return ("parsed",)
        if e.message.startswith("character"):
            return ("unmatched", e.line, e.column)
        if e.message.startswith("unexpected end"):
            return ("end", e.line, e.column)
        if e.message.startswith("empty"):
            return ("empty", e.line, e.column)
        return (e.message, e.line, e.column)
    return ("parsed",)


PATTERNS = [
    "", "a", "\\d\\(\\.\\,", "\\a\\\\", "a\nb)", "a\n\n\tb)", "(a\n|b", "a|\n", "[\n-\t]", "[^a\\]]{1,\n2}",
    "x{1,2}{3,4}", "a\u20ac", "a\n\u20ac", "\n\n\u00a0", "\u00e9\u00d7\n)", "\\", "a\\", "\\\n)", "-", ",a",
    "a^", "[a-]", "[-a]", ".{1,2}*", "\\w+\\W?\\s*\\S|\\D", "(((a)))\n)", "a{1,2}b{\n", "\r\n\u2028)",
]


@pytest.mark.parametrize("pattern", PATTERNS)
def test_the_engine_reads_a_pattern_as_the_regex_lexer_and_parser_do(pattern):
    assert by_engine(pattern) == by_lexer_and_parser(pattern)


def test_positions_count_lines_and_columns_from_one():
    # A newline is a plain character: the token after it starts a line, at column 1.
    assert by_engine("ab\n\n)") == ("unexpected ')'", 3, 1)
    assert by_engine("a\n\tb\u20ac") == ("unmatched", 2, 3)


def test_cutting_a_long_pattern_can_be_interrupted():
    # The child interrupts itself with a timer, so the signal lands inside the cutting however
    # loaded the machine is. A million two-character tokens make at least two million blocks;
    # an interrupt taken during the cut comes long before that many are made.
    code = """
import signal, sys
from orvalt.regex.engine import RegexEngine
RegexEngine("a")
pattern = "\\\\d" * 1_000_000 + ")"
made = []
def interrupt(*args):
    made.append(sys.getallocatedblocks() - before)
    raise KeyboardInterrupt
signal.signal(signal.SIGALRM, interrupt)
before = sys.getallocatedblocks()
signal.setitimer(signal.ITIMER_REAL, 0.01)
try:
    RegexEngine(pattern)
    print("finished")
except KeyboardInterrupt:
    print("interrupted", made[0] < 1_000_000)
"""
    status, out, err = run(code, timeout=120)
    assert (status, out.split()) == (0, ["interrupted", "True"]), err
