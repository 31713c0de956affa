"""Every Python block of the README runs as written, each in a child process, and does what
its comments claim.

A claim is the comment of a one-line expression statement:
- `# Name: message` where Name ends in Error or Exception: the statement raises that class
  (by name) with exactly that text;
- a comment that starts with a Python literal (the whole comment, or its text up to one of
  its ": "): the statement's value equals the literal.
Any other comment only explains.
"""
import ast
import io
import os
import re
import tokenize

import pytest

from isolated import run

README = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "README.md")
RAISES = re.compile(r"^(\w+(?:Error|Exception)): (.*)$")


def blocks():
    """(line of the README where the block's code starts, code) for every Python block."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    return [(text.count("\n", 0, m.start(1)) + 1, m.group(1))
            for m in re.finditer(r"^```python\n(.*?)^```", text, re.S | re.M)]


def claim_of(comment):
    """("raises", name, message), ("equals", value) or None for a comment's text."""
    m = RAISES.match(comment)
    if m:
        return "raises", m.group(1), m.group(2)
    cuts = [len(comment)] + [m.start() for m in re.finditer(": ", comment)]
    for cut in cuts:
        try:
            return "equals", ast.literal_eval(comment[:cut])
        except (ValueError, SyntaxError, TypeError, MemoryError, RecursionError):
            continue
    return None


def checked(code, first_line):
    """The block with each claim turned into a check that prints "claim LINE" when it holds,
    and the README lines of its claims."""
    comments = {t.start[0]: t.string[1:].strip()
                for t in tokenize.generate_tokens(io.StringIO(code).readline) if t.type == tokenize.COMMENT}
    lines = code.splitlines()
    claims = []
    for node in ast.parse(code).body:
        if not isinstance(node, ast.Expr) or node.lineno != node.end_lineno or node.lineno not in comments:
            continue
        claim = claim_of(comments[node.lineno])
        if claim is None:
            continue
        line = first_line + node.lineno - 1
        expr = ast.get_source_segment(code, node.value)
        args = ", ".join(repr(x) for x in claim[1:])
        lines[node.lineno - 1] = f"_{claim[0]}({line}, lambda: ({expr}), {args})"
        claims.append(line)
    return PRELUDE + "\n".join(lines) + "\n", claims


PRELUDE = '''
def _equals(line, fn, expected):
    got = fn()
    assert got == expected, f"README line {line}: {got!r}, not {expected!r}"
    print("claim", line)

def _raises(line, fn, name, message):
    try:
        fn()
    except Exception as e:
        assert (type(e).__name__, str(e)) == (name, message), f"README line {line}: {type(e).__name__}: {e}"
        print("claim", line)
    else:
        raise AssertionError(f"README line {line}: no {name}")
'''


def test_claims_are_read_from_comments():
    assert claim_of("True") == ("equals", True)
    assert claim_of("[('A', 'x')]: the rest explains") == ("equals", [("A", "x")])
    assert claim_of("{'a': 1}") == ("equals", {"a": 1})
    assert claim_of("set(): nothing") == ("equals", set())
    assert claim_of("ValueError: a: b") == ("raises", "ValueError", "a: b")
    assert claim_of("priority 1: the lower number wins a tie") is None
    code, claims = checked("x = 1\nx + 1  # 2\nx  # the value\nf(\n 1)  # 3\n", 10)
    assert claims == [11] and "_equals(11, lambda: (x + 1), 2)" in code


@pytest.mark.parametrize("first_line, code", blocks(), ids=lambda v: f"line {v}" if isinstance(v, int) else "")
def test_block_runs_as_written_and_its_claims_hold(first_line, code):
    program, claims = checked(code, first_line)
    status, out, err = run(program, timeout=300)
    assert status == 0, err[-4000:]
    assert [line for line in out.splitlines() if line.startswith("claim ")] == [f"claim {n}" for n in claims]


def test_the_readme_makes_claims():
    # The blocks about the first example, regular expressions, backslashes and priorities.
    found = blocks()
    assert len(found) >= 5
    assert sum(len(checked(code, line)[1]) for line, code in found) >= 20
