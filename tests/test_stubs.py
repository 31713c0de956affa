"""The type stubs: every extension module has one, they agree with the modules as built
(mypy's stubtest), and the README's and examples' code type-checks against them."""
import importlib.machinery
import os
import re

import pytest

from isolated import run

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = os.path.join(ROOT, "src", "orvalt")
ALLOWLIST = os.path.join(ROOT, "tests", "stubtest-allowlist.txt")
EXAMPLES = os.path.join(ROOT, "examples")

pytest.importorskip("mypy.stubtest", reason="mypy is not installed (./dev installs Debian's python3-mypy)")


@pytest.fixture
def mypy_config(tmp_path):
    # mypy and stubtest keep their cache in the folder they run from unless told otherwise.
    config = tmp_path / "mypy.ini"
    config.write_text(f"[mypy]\ncache_dir = {tmp_path / 'mypy-cache'}\n")
    return str(config)


def stubtest(config, *args, env=None):
    return run(["-m", "mypy.stubtest", "--mypy-config-file", config, "--allowlist", ALLOWLIST, *args],
               timeout=600, env=env)


def extension_modules():
    """Dotted names of the built extension modules of the package.

    The release and the debug interpreter's builds sit side by side: a file counts under a
    suffix this interpreter loads only when what it leaves is a module name, and a module
    built for both counts once.
    """
    found = set()
    for folder, _, files in os.walk(PACKAGE):
        for name in files:
            for suffix in importlib.machinery.EXTENSION_SUFFIXES:
                if name.endswith(suffix) and "." not in name[: -len(suffix)]:
                    rel = os.path.relpath(os.path.join(folder, name[: -len(suffix)]), os.path.dirname(PACKAGE))
                    found.add(rel.replace(os.sep, "."))
                    break
    return sorted(found)


def test_every_extension_module_has_a_stub_and_the_package_is_marked_typed():
    modules = extension_modules()
    assert len(modules) >= 16, modules  # the build put the modules beside their sources
    missing = [m for m in modules if not os.path.exists(os.path.join(ROOT, "src", *m.split(".")) + ".pyi")]
    assert missing == []
    assert os.path.exists(os.path.join(PACKAGE, "py.typed"))


def test_stubtest_finds_the_stubs_and_the_modules_in_agreement(mypy_config):
    status, out, err = stubtest(mypy_config, "orvalt")
    assert status == 0, out + err
    checked = re.search(r"^Success: no issues found in (\d+) modules$", out, flags=re.M)
    assert checked and int(checked.group(1)) > len(extension_modules()), out + err  # and the package's others


@pytest.mark.parametrize(
    "module, old, new, report",
    [
        ("orvalt.analysis.lexical", "    def check(self, token: Token) -> LexicalError | None: ...\n", "",
         "orvalt.analysis.lexical.LexicalRule.check is not present in stub"),
        ("orvalt.analysis.context", "def push_trace(self, trace: str | None)", "def push_trace(self, text: str | None)",
         'orvalt.analysis.context.Context.push_trace is inconsistent, stub parameter "text" differs from runtime '
         'parameter "trace"'),
        ("orvalt.parser.tarnwick", "def build_parser(g: Grammar, type_: ParserType)",
         "def build_parser(g: Grammar, type_: ParserType = ...)",
         'orvalt.parser.tarnwick.Tarnwick.build_parser is inconsistent, stub parameter "type_" has a default value '
         "but runtime parameter does not"),
    ],
)
def test_stubtest_reports_a_stub_that_disagrees(tmp_path, mypy_config, module, old, new, report):
    # The check has teeth: a copy of the stubs with one change, read before the package's own.
    stubs = tmp_path / "stubs"
    for folder, _, files in os.walk(PACKAGE):
        for name in files:
            if name.endswith((".pyi", ".py")) or name == "py.typed":
                target = stubs / os.path.relpath(folder, os.path.dirname(PACKAGE)) / name
                target.parent.mkdir(parents=True, exist_ok=True)
                with open(os.path.join(folder, name)) as f:
                    target.write_text(f.read())
    stub = stubs.joinpath(*module.split(".")).with_suffix(".pyi")
    text = stub.read_text()
    assert text.count(old) == 1
    stub.write_text(text.replace(old, new))
    status, out, err = stubtest(mypy_config, "--concise", "--ignore-unused-allowlist", module,
                                env={"MYPYPATH": str(stubs)})
    assert (status, out.strip()) == (1, report), out + err


def mypy(config, *args):
    return run(["-m", "mypy", "--config-file", config, "--no-error-summary", *args], timeout=600)


def test_examples_type_check_against_the_stubs(mypy_config):
    scripts = sorted(os.path.join(EXAMPLES, n) for n in os.listdir(EXAMPLES) if n.endswith(".py"))
    assert scripts
    status, out, err = mypy(mypy_config, *scripts)
    assert (status, out) == (0, ""), out + err


def test_readme_code_type_checks_against_the_stubs(tmp_path, mypy_config):
    # Each of the README's blocks is a program of its own (tests/test_readme.py runs them).
    with open(os.path.join(ROOT, "README.md")) as f:
        blocks = re.findall(r"^```python\n(.*?)^```", f.read(), flags=re.M | re.S)
    assert blocks
    snippets = [tmp_path / f"readme_block_{i}.py" for i in range(len(blocks))]
    for snippet, block in zip(snippets, blocks):
        snippet.write_text(block)
    status, out, err = mypy(mypy_config, *map(str, snippets))
    assert (status, out) == (0, ""), out + err


def test_mypy_rejects_a_wrong_call_into_the_package(tmp_path, mypy_config):
    # The stubs are what mypy reads for the package: a wrong argument type is caught.
    snippet = tmp_path / "wrong.py"
    snippet.write_text(
        "from orvalt.common.types import Symbol\n"
        "from orvalt.grammar.grammar import Grammar\n"
        "Grammar(Symbol('S')).first(Symbol('a'))\n"
    )
    status, out, err = mypy(mypy_config, str(snippet))
    assert status == 1, out + err
    assert 'Argument 1 to "first" of "Grammar" has incompatible type "Symbol"' in out, out + err


LEXER_PRELUDE = (
    "from orvalt.common.enums import TokenType\n"
    "from orvalt.common.types import Symbol\n"
    "from orvalt.lexer.lexer import Lexer\n"
    "class Kind(TokenType):\n"
    "    A = 'A'\n"
)


# What the stubs let through is what the constructors take: mypy refuses the calls that fail
# at run time (as far as types can say), and accepts those that pass.
@pytest.mark.parametrize("snippet, refused", [
    ("def f(kind: Kind, text: str) -> Symbol:\n    return Symbol(text)\nLexer(f, ' ')\n", False),
    ("def f(kind: Kind, text: str) -> Symbol | None:\n    return None\nLexer(f, ' ')\n", True),
    ("def f(kind: Kind, text: str) -> Symbol | None:\n    return None\nLexer(f, ' ', True)\n", True),
    ("def f(kind: Kind, text: str) -> Symbol | None:\n    return None\nLexer(f, ' ', False)\n", False),
    ("def f(kind: Kind, text: str) -> Symbol | None:\n    return None\nLexer(f, ' ', check_annotation=False)\n", False),
    ("from orvalt.lexer.lumbrel import LexerNotInitializedException\nLexerNotInitializedException(1, 'a')\n", False),
    ("from orvalt.lexer.lumbrel import LexerNotInitializedException\nLexerNotInitializedException(x=1)\n", True),
    ("from orvalt.parser.tarnwick import ParserBuildingConflictException\n"
     "ParserBuildingConflictException(state=1)\n", True),
    ("from orvalt.regex.engine import RegexParsingException\nRegexParsingException(message='m', line=1, column=2)\n",
     False),
    ("from orvalt.regex.engine import RegexParsingException\nRegexParsingException('m')\n", True),
], ids=range(10))
def test_mypy_takes_what_the_constructors_take(tmp_path, mypy_config, snippet, refused):
    path = tmp_path / "snippet.py"
    path.write_text(LEXER_PRELUDE + snippet)
    status, out, err = mypy(mypy_config, str(path))
    assert (status, bool(out)) == ((1, True) if refused else (0, False)), out + err


def test_native_functions_are_routines_that_stay_unbound():
    # Introspection (inspect, help(), stubtest) takes the package's functions for functions,
    # and read through a class or an instance they stay themselves, as builtin functions do.
    import inspect

    from orvalt.automaton.automaton import get_word_automaton
    from orvalt.parser.tarnwick import Tarnwick
    from orvalt.regex.quivane import get_symbol_function

    clear_cache = Tarnwick.__dict__["clear_cache"].__func__
    assert all(inspect.isroutine(f) for f in (get_word_automaton, get_symbol_function, clear_cache))

    class Holder:
        make = get_word_automaton

    assert Holder.make is get_word_automaton and Holder().make is get_word_automaton
    assert Holder().make("ab").accepts("ab")
