"""Random grammars: the three methods agree with a plain textbook construction and with
each other on every sentence the grammar derives (and on broken ones)."""
import random

import pytest

from kinds import Kind
from orvalt.common.types import Symbol, Token
from orvalt.grammar.grammar import Grammar
from orvalt.parser.parser import ParsingException
from orvalt.parser.parser_type import ParserType
from orvalt.parser.tarnwick import ParserBuildingConflictException, Tarnwick

NONTERMINALS = ["S", "A", "B", "C"]
TERMINALS = ["a", "b", "c", "d"]


def random_rules(rng):
    rules = []
    for head in NONTERMINALS:
        for _ in range(rng.randint(1, 3)):
            rules.append((head, tuple(rng.choice(NONTERMINALS + TERMINALS * 2) for _ in range(rng.randint(1, 3)))))
    # Every non-terminal can end: one production of terminals only.
    rules += [(head, (rng.choice(TERMINALS),)) for head in NONTERMINALS]
    return list(dict.fromkeys(rules))


def reference_counts(rules):
    """LR(1) and LR(0) state counts by the textbook sets-of-items construction."""
    nts = set(NONTERMINALS) | {"S'"}
    rules = [("S'", ("S",))] + rules
    first = {n: set() for n in nts}
    changed = True
    while changed:
        changed = False
        for h, body in rules:
            f = first[body[0]] if body[0] in nts else {body[0]}
            if not f <= first[h]:
                first[h] |= f
                changed = True

    def closure(items):
        items, work = set(items), list(items)
        while work:
            h, b, d, la = work.pop()
            if d < len(b) and b[d] in nts:
                rest = b[d + 1:]
                las = (first[rest[0]] if rest[0] in nts else {rest[0]}) if rest else {la}
                for hh, bb in rules:
                    if hh == b[d]:
                        for x in las:
                            it = (hh, bb, 0, x)
                            if it not in items:
                                items.add(it)
                                work.append(it)
        return frozenset(items)

    symbols = {s for _, b in rules for s in b}
    start = closure({("S'", ("S",), 0, "$")})
    states, work = {start}, [start]
    while work:
        state = work.pop()
        for x in symbols:
            nxt = closure({(h, b, d + 1, la) for h, b, d, la in state if d < len(b) and b[d] == x})
            if nxt and nxt not in states:
                states.add(nxt)
                work.append(nxt)
    return len(states), len({frozenset((h, b, d) for h, b, d, _ in s) for s in states})


def derive(rules, rng, symbol="S", depth=0):
    if symbol in TERMINALS:
        return [symbol]
    options = [b for h, b in rules if h == symbol]
    if depth > 6:
        options = [b for b in options if all(s in TERMINALS for s in b)] or options
    out = []
    for s in rng.choice(options):
        out += derive(rules, rng, s, depth + 1)
    return out


def tokens(words, symbols):
    return [Token(w, Kind.ID, symbols[w], 1, i * 2 + 1) for i, w in enumerate(words)]


def build(rules):
    symbols = {n: Symbol(n) for n in NONTERMINALS}
    symbols.update({t: Symbol(t, True) for t in TERMINALS})
    g = Grammar(symbols["S"], "$")
    for head, body in rules:
        g[symbols[head]] += tuple(symbols[s] for s in body)
    return g, symbols


@pytest.mark.parametrize("seed", range(40))
def test_random_grammar(seed):
    rng = random.Random(seed)
    rules = random_rules(rng)
    g, symbols = build(rules)
    lr1, lr0 = reference_counts(rules)
    assert len(Tarnwick.get_canonical_lr1_states(g)) == lr1
    assert len(Tarnwick.get_canonical_lr0_states(g)) == lr0
    assert len(Tarnwick.get_canonical_lalr_states(g)) == lr0

    parsers = {}
    for method in (ParserType.SLR, ParserType.LR1, ParserType.LALR1):
        try:
            parsers[method] = Tarnwick.build_parser(g, method)
        except ParserBuildingConflictException:
            pass
    # A grammar that SLR or LALR(1) can parse, LR(1) can parse too.
    if parsers:
        assert ParserType.LR1 in parsers
    for _ in range(5):
        words = derive(rules, rng)
        for p in parsers.values():
            tree = p.parse(tokens(words, symbols))
            assert str(tree) == "S"
        broken = words[:-1] + ["d", "d"] if words else ["d"]
        accepted = set()
        for p in parsers.values():
            try:
                p.parse(tokens(broken, symbols))
                accepted.add(True)
            except ParsingException:
                accepted.add(False)
        assert len(accepted) <= 1  # the methods recognise the same language
