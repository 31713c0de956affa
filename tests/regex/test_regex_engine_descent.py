"""The engine parses a pattern as quivane's LALR(1) parser does: the same reductors are called
in the same order on the same tokens and nodes, and a pattern the parser refuses is refused
at the same token. Each run wraps the module's reductors before the engine first needs them,
so it runs in a fresh process."""
import itertools
import json

import pytest

from isolated import ALLOCATORS, output, run
from orvalt.regex.engine import RegexEngine

PIECES = ["a", "1", "\\(", "\\d", ".", "(", ")", "[", "]", "{", "}", ",", "-", "*", "|", "^", "\n"]
CURATED = [
    "ab|c", "(a|b)*c", "a*?+", "a+b?", "[a-c]x", "[^a-c]", "[ab-de]+", "a{1,3}", "(ab){0,2}c", "[ab]{2,2}",
    "\\d+(\\.\\d+)?([eE][\\-\\+]?\\d+)?", '"([^\\"]|\\S)*"', "x{12,345}*y", ".{1,2}|\\w{3,4}?", "[\\(-\\)]{1,1}+",
    "((a|b)(c|d))*|e", "a\nb{1,\n2}", "true|false|null", "a{x,y}", "a{3,1}", "(((((a)))))", "[^\\]\\[]",
]

CHILD = r"""
import json
from orvalt.common.types import Token
from orvalt.parser.parser import ParsingException
from orvalt.regex import quivane as q
from orvalt.regex.engine import RegexParsingException
import regex_importer

NAMES = ["single_ast_reductor", "union_ast_reductor", "concatenation_ast_reductor", "char_ast_reductor",
         "re_constant_ast_reductor", "kleene_ast_reductor", "positive_closure_ast_reductor",
         "optional_ast_reductor", "group_ast_reductor", "repeat_ast_reductor", "repeat_re_constant_ast_reductor",
         "char_set_ast_reductor", "char_set_sequence_atom_ast_reductor", "char_set_sequence_ast_reductor",
         "string_ast_reductor"]
log = []

def described(x):
    if x is None:
        return None
    shown = [type(x).__name__, list(x.start_position), list(x.end_position)]
    return shown + [x.text] if isinstance(x, Token) else shown

def recording(name, reductor):
    def record(view):
        node = reductor(view)
        log.append([name, [described(view[i]) for i in range(len(view))], described(node)])
        return node
    return record

for name in NAMES:
    setattr(q, name, recording(name, getattr(q, name)))

parser = regex_importer.build_quivane()
lexer = regex_importer.build_regex_lexer()
rows = []
for pattern in PATTERNS:
    del log[:]
    try:
        regex_importer.parse(pattern)
        engine = ["dfa"]
    except RegexParsingException as e:
        engine = [e.message, e.line, e.column]
    ours = list(log)
    del log[:]
    lexer.load_text(pattern)
    try:
        parser.parse(list(lexer.tokens))
        theirs = ["tree"]
    except ParsingException as e:
        if not pattern:
            theirs = ["empty regular expression", 1, 1]
        elif e.token is not None:
            theirs = ["unexpected %r" % e.token.text, *e.token.start_position]
        else:
            theirs = ["unexpected end of the regular expression", *e.position]
    rows.append([pattern, engine, ours, theirs, list(log)])
print(json.dumps(rows))
"""


def compare(patterns):
    rows = json.loads(output(f"PATTERNS = {patterns!r}\n" + CHILD, timeout=240))
    refused = 0
    for pattern, engine, ours, theirs, expected in rows:
        if theirs == ["tree"]:
            assert ours == expected, pattern
            # Parsed: a DFA, or a fault found in the tree afterwards (a repetition's bounds).
            assert engine == ["dfa"] or engine[0].startswith("repetition"), (pattern, engine)
        else:
            refused += 1
            assert engine == theirs, pattern
    return refused


def test_reductions_and_faults_match_on_curated_patterns():
    assert compare(CURATED) == 0


def test_reductions_and_faults_match_on_every_short_pattern():
    patterns = ["".join(p) for n in range(4) for p in itertools.product(PIECES, repeat=n)]
    refused = compare(patterns)
    assert 0 < refused < len(patterns)


def test_nesting_past_the_descent_goes_to_the_parser():
    # Beyond a couple of hundred groups the descent hands over; the parser's own stack copes.
    def shape(dfa):
        return sorted(dfa.transition_table.entries.items()), sorted(n for n, s in dfa.states.items() if s.final)

    for depth in (150, 250, 2000):
        assert shape(RegexEngine("(" * depth + "ab" + ")" * depth + "*").dfa) == shape(RegexEngine("(ab)*").dfa)


HOSTILE = r"""
import gc
from orvalt.regex import quivane as q
from orvalt.common.types import Token

original, taken = q.char_ast_reductor, []

def emptying(view):
    # empties every list that holds the token, as host code in a reductor may
    node = original(view)
    if not taken:
        taken.append(view[0])
        for holder in gc.get_referrers(view[0]):
            if isinstance(holder, list):
                holder.clear()
    return node

q.char_ast_reductor = emptying
from orvalt.regex.engine import RegexEngine

dfa = RegexEngine(PATTERN).dfa
print((sorted(dfa.transition_table.entries.items()), sorted(n for n, s in dfa.states.items() if s.final)))
"""


@pytest.mark.parametrize("allocator", ALLOCATORS)
@pytest.mark.parametrize("pattern", ["(ab)(cd)(ef)", "[ab](c|d)e{1,2}", "(" * 250 + "ab" + ")" * 250])
def test_a_reductor_that_empties_the_token_lists_changes_nothing(pattern, allocator):
    status, out, err = run(f"PATTERN = {pattern!r}\n" + HOSTILE, allocator, timeout=120)
    assert status == 0, f"status {status}\n{err[-3000:]}"
    plain = RegexEngine(pattern).dfa
    expected = sorted(plain.transition_table.entries.items()), sorted(n for n, s in plain.states.items() if s.final)
    assert out.strip() == str(expected)
