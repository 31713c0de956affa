"""Automata: determinising, minimising and feeding, beside Python's `re` on the same languages.

lark and ply offer no automaton interface, so the reference figures are Python's `re` compiling
and matching the same languages; the two do different work (re backtracks over a compiled
pattern, we build the minimal DFA), so read the ratios as orders of magnitude.

The last table times the regex engine's _parse (regular expression -> minimal DFA, through the
regex lexer, the LALR(1) parser of the regex grammar, the bound checks and the tree's automaton)
on typical token patterns beside re.compile of the same patterns, re's cache purged each time.

    ./dev python bench/automata.py [--quick]
"""
import os
import random
import re
import sys
import time

from orvalt.automaton.automaton import (_automaton_closure, _automaton_concatenation, _automaton_union,
                                        get_word_automaton, get_words_automaton_with_value)
from orvalt.regex.engine import RegexEngine

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "native"))
try:
    import automaton_importer  # the native scan, through the C-level binding the lexer uses
except ImportError:  # built only with the test modules
    automaton_importer = None


def timed(fn, repeat=3):
    best, result = None, None
    for _ in range(repeat):
        t = time.perf_counter()
        result = fn()
        elapsed = time.perf_counter() - t
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def row(task, ours, ref, note=""):
    print(f"{task:<46} {ours * 1000:>10.1f} ms {ref * 1000:>10.1f} ms {ours / ref:>8.2f}x  {note}")


def keywords(count, seed=7):
    rng = random.Random(seed)
    words = set()
    while len(words) < count:
        words.add("".join(rng.choice("abcdefghijklmnopqrstuvwxyz_") for _ in range(rng.randint(3, 12))))
    return sorted(words)


def keyword_union(words):
    nfa = _automaton_union({get_word_automaton(w) for w in words})
    dfa = nfa.to_deterministic()
    return dfa, dfa.minimize(None)


def fed(dfa, word):
    dfa.restart()
    feed = dfa.feed
    for ch in word:
        feed(ch)
    return not dfa.stuck and dfa.current_state.final


def blowup(n):
    ab = _automaton_union([get_word_automaton("a"), get_word_automaton("b")])
    a = _automaton_concatenation(_automaton_closure(ab, 0), get_word_automaton("a"))
    for _ in range(n):
        a = _automaton_concatenation(a, _automaton_union([get_word_automaton("a"), get_word_automaton("b")]))
    return a


def main():
    quick = "--quick" in sys.argv
    print(__doc__.split("\n")[0])
    print(f"{'task':<46} {'orvalt':>13} {'re (same language)':>13} {'ratio':>9}")

    for count in ((100,) if quick else (1_000, 10_000)):
        words = keywords(count)
        t, (dfa, small) = timed(lambda: keyword_union(words), 1 if count > 1000 else 3)
        ref, _ = timed(lambda: re.compile("|".join(words)) and re.purge(), 1 if count > 1000 else 3)
        row(f"union of {count} keywords: determinise+minimise", t, ref,
            f"{len(dfa.states)} -> {len(small.states)} states; re: compile")
        sample = words[:: max(1, count // 200)]
        t, hits = timed(lambda: sum(small.accepts(w) for w in sample))
        pattern = re.compile("|".join(words))
        ref, hits_re = timed(lambda: sum(pattern.fullmatch(w) is not None for w in sample))
        assert hits == hits_re == len(sample)

    for n in ((4, 8) if quick else (8, 12, 15)):
        nfa = blowup(n)
        t, dfa = timed(nfa.to_deterministic, 1)
        t2, small = timed(lambda: dfa.minimize(None), 1)
        assert len(small.states) == 2 ** (n + 1)
        rng = random.Random(n)
        words = ["".join(rng.choice("ab") for _ in range(40)) for _ in range(2000)]
        pattern = re.compile(f"(a|b)*a(a|b){{{n}}}")
        ref, expected = timed(lambda: [pattern.fullmatch(w) is not None for w in words])
        t3, got = timed(lambda: [fed(small, w) for w in words])
        assert got == expected
        print(f"(a|b)*a(a|b){{{n}}}: determinise {t * 1000:.1f} ms ({len(nfa.states)} -> {len(dfa.states)} states), "
              f"minimise {t2 * 1000:.1f} ms (-> {len(small.states)}); re has no DFA to build")
        row(f"  2000 words of 40 letters through it (feed)", t3, ref, "re: fullmatch")

    # Feeding a text through a DFA: identifiers and blanks, longest match from every position.
    size = 200_000 if quick else 10_000_000
    rng = random.Random(3)
    pieces, total = [], 0
    while total < size:
        piece = "".join(rng.choice("abcxyz") for _ in range(rng.randint(1, 9))) + " "
        pieces.append(piece)
        total += len(piece)
    text = "".join(pieces)[:size]
    ident = _automaton_closure(_automaton_union([get_word_automaton(c) for c in "abcxyz"]), 1)
    blank = get_words_automaton_with_value([" "], None)
    dfa = _automaton_union([ident, blank]).to_deterministic().minimize(None)
    pattern = re.compile("[abcxyz]+| ")

    def feed_all():
        dfa.restart()
        feed = dfa.feed
        for ch in text:
            feed(ch)
            if dfa.stuck:
                dfa.restart()
        return True

    def re_scan():
        return sum(1 for _ in pattern.finditer(text))

    ref, tokens_re = timed(re_scan, 1)
    if automaton_importer is not None:
        run = automaton_importer.run

        def native_scan():
            pos, count, n = 0, 0, len(text)
            while pos < n:
                dfa.restart()
                stop, end, state = run(dfa, text, pos, n, None)
                pos = end if end > pos else pos + 1
                count += 1
            return count

        t, tokens = timed(native_scan, 1)
        assert tokens == tokens_re
        row(f"{size / 1e6:g} MB longest-match scan, run per token", t, ref, f"{tokens} tokens; re: finditer")
        # One run over the whole text: the native form's own speed, without a host call per token.
        words = _automaton_closure(_automaton_union([ident, blank]), 0).to_deterministic().minimize(None)
        whole = re.compile("(?:[abcxyz]+| )*")

        def one_run():
            words.restart()
            return run(words, text, 0, len(text), None)

        t, result = timed(one_run, 3)
        ref2, m = timed(lambda: whole.fullmatch(text), 3)
        assert result[1] == len(text) and m is not None
        row(f"{size / 1e6:g} MB in one native run", t, ref2, "re: fullmatch of the same language")
    t, _ = timed(feed_all, 1)
    row(f"{size / 1e6:g} MB fed one character at a time (feed)", t, ref, "host call per character; re: finditer")

    # Regex syntax trees: the automaton a tree builds, then determinised (bench/regex_automata.py
    # times the same trees beside lark and ply as well).
    sys.path.insert(0, os.path.dirname(__file__))
    import regex_automata

    for name, make in regex_automata.CASES:
        node = make()
        t, nfa = timed(lambda: node.automaton)
        t2, dfa = timed(nfa.to_deterministic)
        ref, _ = timed(lambda: re.compile(regex_automata.python_pattern(name)) and re.purge())
        row(f"regex tree {name}: automaton", t, ref, f"{len(nfa.states)} states; re: compile")
        row(f"regex tree {name}: determinise", t2, ref, f"-> {len(dfa.states)} states")

    parse_rows(quick)


# (name, our pattern, the same language in Python's syntax)
PATTERNS = [
    ("identifier", "[a-zA-Z_][a-zA-Z0-9_]*", "[a-zA-Z_][a-zA-Z0-9_]*"),
    ("number with exponent", "\\d+(\\.\\d+)?([eE][\\-\\+]?\\d+)?", "[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?"),
    ("string with escapes", '"([^\\"]|\\"|\\n|\\t)*"', '"([^\\\\"]|\\\\"|\\\\n|\\\\t)*"'),
    ("keywords", "if|else|while|return|for", "if|else|while|return|for"),
    ("blanks", "[ \\t]+", "[ \\t]+"),
]


def parse_rows(quick):
    calls = 20 if quick else 200
    RegexEngine("a")  # the engine builds its lexer and parser once, on first use
    print(f"\n{'_parse of a pattern':<46} {'orvalt':>13} {'re.compile':>13} {'ratio':>9}")
    for name, ours, python in PATTERNS:
        assert all(RegexEngine(ours).dfa.accepts(w) == bool(re.fullmatch(python, w)) for w in ("a_1", "1.5e-3", '"a\\"'))
        t, engine = timed(lambda: [RegexEngine(ours) for _ in range(calls)][-1])
        ref, _ = timed(lambda: [re.purge() or re.compile(python) for _ in range(calls)])
        print(f"{name:<46} {t / calls * 1e6:>10.0f} us {ref / calls * 1e6:>10.0f} us {t / ref:>8.1f}x  "
              f"{len(engine.dfa.states)} states")


if __name__ == "__main__":
    main()
