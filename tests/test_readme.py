"""Every Python block of the README and of DEVELOPING.md runs as written, each in a child
process, and does what its comments claim; their shell commands are ones ./dev runs.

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
import shlex
import tokenize

import pytest

from isolated import run

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
README = os.path.join(ROOT, "README.md")
DOCUMENTS = (README, os.path.join(ROOT, "DEVELOPING.md"))
RAISES = re.compile(r"^(\w+(?:Error|Exception)): (.*)$")


def _text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def blocks(path=README, language="python"):
    """(line of the document where the block's code starts, code) for every block in `language`."""
    text = _text(path)
    return [(text.count("\n", 0, m.start(1)) + 1, m.group(1))
            for m in re.finditer(rf"^```{language}\n(.*?)^```", text, re.S | re.M)]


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


@pytest.mark.parametrize("first_line, code", [
    pytest.param(line, code, id=f"{os.path.basename(path)} line {line}")
    for path in DOCUMENTS for line, code in blocks(path)])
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


def command_lines(path):
    """The words of each ./dev command line in the shell blocks, settings first, comments off."""
    found = []
    for _, code in blocks(path, "sh"):
        for line in code.splitlines():
            words = shlex.split(line, comments=True)
            settings = [w for w in words if re.match(r"^[A-Z_]+=", w)]
            rest = words[len(settings):]
            if rest and rest[0] == "./dev":
                found.append(tuple(words))
    return found


def commands(path):
    """(variables set before it, ./dev's subcommand) of each ./dev command in the shell blocks."""
    found = []
    for words in command_lines(path):
        at = words.index("./dev")
        found.append((words[:at], words[at + 1]))
    return found


def test_the_readme_opens_with_the_requirements_and_the_two_commands():
    text = _text(README)
    first_screen = "\n".join(text.splitlines()[:40])
    assert "## Requirements" in first_screen and "## The two commands" in first_screen
    assert commands(README)[:2] == [((), "demo"), ((), "test")]
    assert "[DEVELOPING.md](DEVELOPING.md)" in text


def test_ci_runs_the_documented_test_commands():
    with open(os.path.join(ROOT, ".ci", "run"), encoding="utf-8") as f:
        ci = [tuple(shlex.split(line.replace(" exec ", " "))) for line in f if "./dev" in line]
    documented = {words for path in DOCUMENTS for words in command_lines(path)}
    assert ci and set(ci) <= documented
    assert ci[0] == ("./dev", "test") and ((), "test") in commands(README)


def test_documented_commands_are_ones_dev_runs_with_their_settings():
    with open(os.path.join(ROOT, "dev"), encoding="utf-8") as f:
        subcommands = set(re.findall(r"^ {8}(\w+)\) ", f.read(), re.M))
    found = [c for path in DOCUMENTS for c in commands(path)]
    assert {"demo", "test", "build", "python", "run", "shell"} <= {sub for _, sub in found} <= subcommands
    settings = dict(s.split("=", 1) for c, _ in found for s in c)
    status, out, err = run(["-c", 'source "$1"; kept_env', "bash", os.path.join(ROOT, "dev")], env=settings,
                           program="bash", timeout=30)
    assert status == 0, err
    assert {f"{k}={v}" for k, v in settings.items()} <= set(out.splitlines())
