"""Host code that runs in the middle of a pass and changes the lexer that runs it: the symbol
function, a rule's check, a token automaton's feed/restart and the sanitize function reload the
text, re-initialise the lexer or replace its saved fields. Each case runs in a child process
under both allocators and ends in tokens or a clear exception, never in a crash, a
SystemError or a loop."""
import textwrap

import pytest

from isolated import ALLOCATORS, run

PRELUDE = """
import os, sys
import isolated
sys.path.insert(0, os.path.join(os.path.dirname(isolated.__file__), "lexer"))
from orvalt.common.types import Symbol
from orvalt.lexer.lexer import IdentedLexer, Lexer
import lexer_kit as K
import lumbrel_kit as L
from reentrancy_kit import swap

def hostile(act, at):
    calls = [0]
    def run():
        calls[0] += 1
        if calls[0] in at:
            try:
                act()
            except Exception as e:
                print("inner", type(e).__name__)
    return run

def lumbrel(hook):
    def fn(t: L.Tok, text: str) -> Symbol:
        hook()
        return L.symbol_of(t, text)
    return L.lexer((1, L.Tok.ID, L.run_of(L.LOWER, L.Tok.ID)), (2, L.Tok.NUM, L.run_of(L.DIGITS, L.Tok.NUM)),
                   ignore=L.blanks(), fn=fn)

def lexer(hook, cls=Lexer):
    def fn(t: K.T, text: str) -> Symbol:
        hook()
        return K.symbol_of(t, text)
    class Rule(K.ShortRule):
        def _check(self, text):
            hook()
            return True
    lx = K.lexer([(1, K.T.ID, "[a-z]+"), (2, K.T.NL, "\\n"), (3, K.T.TAB, "\\t"), (4, K.T.NUM, "[0-9]+")], cls=cls, fn=fn)
    lx.add_rule(K.T.ID, Rule())
    if cls is IdentedLexer:
        lx.set_ident(K.T.TAB)
    lx.set_eof_token("$", K.T.EOF)
    return lx

def passes(lx, text):
    try:
        lx.load_text(text)
        print("first", len([t.text for t in lx.tokens]))
        print("again", len([t.text for t in lx.tokens]))
    except Exception as e:
        print("outer", type(e).__name__)
    print("DONE")
"""

LUMBREL_OTHER = "other = L.lexer((1, L.Tok.NUM, L.run_of(L.DIGITS, L.Tok.NUM)), ignore=L.one_of('x')); other.load_text('1x2'); list(other.tokens)\n"
LEXER_OTHER = "other = K.lexer([(1, K.T.NUM, '[0-9]+')], ignore='x', cls={cls}); other.load_text('1x2'); list(other.tokens)\n"

CASES = {}
for what, act in {
    "reload": "lx.load_text('zz 9 q')",
    "reload_empty": "lx.load_text('')",
    "reinit": "lx.__init__(L.symbol_of, L.nothing())",
    "add_automaton": "lx.__setitem__((9, L.Tok.WS), L.one_of(' ', L.Tok.WS))",
    "nested_pass": "list(lx.tokens)",
    "restore_all": "swap(lx, other)",
    **{f"restore_field_{i}": f"swap(lx, other, {i})" for i in range(12)},
}.items():
    CASES[f"lumbrel_symbol_function_{what}"] = (
        LUMBREL_OTHER + f"hook = [None]\nlx = lumbrel(lambda: hook[0]())\nhook[0] = hostile(lambda: {act}, (2,))\n"
        "passes(lx, 'ab 12 cd 34 ef')\n")

for what, act in {"reload": "lx.load_text('q')", "clear_states": "self.states.clear()",
                  "clear_table": "self.transition_table.entries.clear()", "restore": "swap(lx, L.c_like())"}.items():
    CASES[f"lumbrel_automaton_override_{what}"] = (textwrap.dedent(f"""
        class D(L.DFA):
            def feed(self, s):
                hook()
                return super().feed(s)
            def restart(self):
                hook()
                return super().restart()
        hook = hostile(lambda: {act}, (3, 5))
        d = D("s", "s", set("ab"))
        f = L.State("f", L.Tok.ID, True)
        d.add_transition(d.start_state, f, "a")
        d.add_transition(f, f, "b")
        lx = L.lexer((1, L.Tok.ID, d), ignore=L.blanks())
        passes(lx, "ab abb a")
        """))

for cls in ("Lexer", "IdentedLexer"):
    for what, act in {
        "reload": "lx.load_text('b c')",
        "add_regex": "lx.add_token_regex(9, K.T.WS, 'z')",
        "add_rule": "lx.add_rule(K.T.ID, K.ShortRule(1))",
        "reinit": "lx.__init__(K.symbol_of, ' ')",
        "clear_errors": "lx.clear_errors()",
        "nested_pass": "list(lx.tokens)",
        "eof": "lx.set_eof_token('%', K.T.EOF)",
        "restore_all": "swap(lx, other)",
        **{f"restore_field_{i}": f"swap(lx, other, {i})" for i in range(12)},
    }.items():
        # at most twice: a hook that reloads the text on every token restarts the pass for ever
        CASES[f"{cls}_hooks_{what}"] = (
            LEXER_OTHER.format(cls=cls) + f"hook = [None]\nlx = lexer(lambda: hook[0](), {cls})\n"
            f"hook[0] = hostile(lambda: {act}, (2, 4))\npasses(lx, 'a\\n\\tb 1\\n\\t\\tc\\nd')\n")

for what, act in {"reload": "lx.load_text('a')", "restore": "swap(lx, K.indented())",
                  "no_sanitize": "lx.set_text_sanitize_function(None)", "set_ident": "lx.set_ident(K.T.NL)"}.items():
    CASES[f"sanitize_function_{what}"] = (textwrap.dedent(f"""
        lx = K.indented()
        hook = hostile(lambda: {act}, (1, 2))
        def sanitize(text):
            hook()
            return text
        lx.set_text_sanitize_function(sanitize)
        passes(lx, "a\\n\\tb\\n\\t\\tc\\nd")
        """))


# Symbol keys of the token and ignore automata whose comparisons run host code while the lexer
# takes them in and compiles them, at three moments of the build.
for what, act in {
    "reload": "lx.load_text('ab')",
    "restore": "swap(lx, L.c_like())",
    "reinit": "lx.__init__(L.symbol_of, L.nothing())",
    "add_automaton": "lx.__setitem__((5, L.Tok.NUM), L.run_of(L.DIGITS, L.Tok.NUM))",
    "nested_pass": "list(lx.tokens)",
    "clear_states": "d.states.clear()",
    "clear_table": "d.transition_table.entries.clear()",
    "restore_automaton": "swap(d, L.DFA('q', 'q', set('z')))",
    "restore_ignore": "swap(ignore, L.DFA('q', 'q', set('z')))",
    "clear_ignore_states": "ignore.states.clear()",
}.items():
    for moment in ((1, 2, 3), (4, 5, 6), (8, 9, 10)):
        CASES[f"automaton_keys_{what}_{moment[0]}"] = (textwrap.dedent(f"""
            armed, calls = [False], [0]
            class Key(str):
                __hash__ = str.__hash__
                def __eq__(self, other):
                    if armed[0]:
                        calls[0] += 1
                        if calls[0] in {moment}:
                            try:
                                {act}
                            except Exception as e:
                                print("inner", type(e).__name__)
                    return str.__eq__(self, other)
            d = L.DFA("s", "s", {{Key("a"), Key("b")}})
            f = L.State("f", L.Tok.ID, True)
            d.add_transition(d.start_state, f, Key("a"))
            d.add_transition(f, f, Key("b"))
            ignore = L.DFA("s", "s", {{Key(" ")}})
            ignore.add_transition(ignore.start_state, L.State("g", None, True), Key(" "))
            lx = None
            armed[0] = True
            try:
                lx = L.lexer((1, L.Tok.ID, d), ignore=ignore)
                lx[2, L.Tok.NUM] = L.run_of(L.DIGITS, L.Tok.NUM)
            except Exception as e:
                print("build", type(e).__name__)
            if lx is None:
                print("DONE")
            else:
                passes(lx, "ab abb a 12")
            """))


# A token kind whose __hash__/__eq__ run host code: the lexers look kinds up in their rules and
# priorities while they are built and on every token of a pass.
HOSTILE_KIND = """
from orvalt.common.enums import TokenType
armed = [False]
class H(TokenType):
    ID = "ID"
    NUM = "NUM"
    NL = "NL"
    TAB = "TAB"
    EOF = "EOF"
    INVALID_TOKEN = "INVALID_TOKEN"
    def __hash__(self):
        hook()
        return hash(self.value)
    def __eq__(self, other):
        hook()
        return self is other
def symbol(t: H, text: str) -> Symbol:
    return Symbol(str(t), True)
"""
BUILD = {
    "Lumbrel": """
ignore = L.blanks()
other, lx = L.c_like(), L.Lumbrel(symbol, ignore)
armed[0] = True
try:
    lx[3, H.ID] = L.run_of(L.LOWER, H.ID)
    lx[1, H.NUM] = L.run_of(L.DIGITS, H.NUM)
except Exception as e:
    print("build", type(e).__name__)
""",
    **{cls: f"""
ignore = " "
other, lx = K.lexer(cls={cls}), {cls}(symbol, ignore)
armed[0] = True
try:
    lx.add_token_regex(3, H.ID, "[a-z]+")
    lx.add_token_regex(2, H.NUM, "[0-9]+")
    lx.add_token_regex(4, H.NL, "\\n")
    lx.add_token_regex(5, H.TAB, "\\t")
    lx.add_rule(H.ID, K.ShortRule(2))
    lx.set_eof_token("$", H.EOF)
    if {cls} is IdentedLexer:
        lx.set_ident(H.TAB)
except Exception as e:
    print("build", type(e).__name__)
""" for cls in ("Lexer", "IdentedLexer")},
}
for what, act in {
    "reload": "lx.load_text('ab')",
    "restore": "swap(lx, other)",
    "reinit": "lx.__init__(symbol, ignore)",
    "nested_pass": "list(lx.tokens)",
    "clear_errors": "getattr(lx, 'clear_errors', int)()",
    "set_ident": "getattr(lx, 'set_ident', id)(H.NL)",
    "add_rule": "getattr(lx, 'add_rule', max)(H.ID, K.ShortRule(1))",
    "eof": "getattr(lx, 'set_eof_token', max)('%', H.EOF)",
}.items():
    for cls, build in BUILD.items():
        for moment in ((1, 2, 3), (6, 7), (20, 21)):
            CASES[f"hostile_kind_{cls}_{what}_{moment[0]}"] = (
                f"ACT = lambda: {act}\nhook = hostile(lambda: ACT(), {moment})\n_hook = hook\n"
                "def hook():\n    if armed[0]:\n        _hook()\n"
                + HOSTILE_KIND + build + "passes(lx, 'ab\\n\\tif 12\\n\\t\\tx\\n y')\n")


@pytest.mark.parametrize("allocator", ALLOCATORS)
@pytest.mark.parametrize("case", CASES)
def test_host_code_in_the_middle_of_a_pass(case, allocator):
    status, out, err = run(PRELUDE + CASES[case], allocator, timeout=60)
    assert status == 0, f"status {status}\n{out}\n{err[-3000:]}"
    assert "SystemError" not in out + err
    assert out.splitlines()[-1] == "DONE", out
