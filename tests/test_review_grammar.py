"""Grammar behaviours found wanting in review: each test pins one mended fault."""
import pytest

from orvalt.common.types import Symbol
from orvalt.grammar.grammar import AttributedGrammar, Grammar

S, A, B = (Symbol(x) for x in "SAB")
a, b = (Symbol(x, True) for x in "ab")


def build(cls=Grammar):
    g = cls(S)
    g[S] += (A, B)
    g[A] += (a,)
    g[B] += (b,)
    return g


@pytest.mark.parametrize(
    "helper",
    [
        lambda g: Grammar(S),
        lambda g: AttributedGrammar(S),
        Grammar.AugmentGrammar,
        Grammar.Reverse,
    ],
    ids=["grammar", "attributed", "augment", "reverse"],
)
def test_override_making_other_grammars_during_follow_ends(helper):
    # Writes to other grammars must not keep this grammar's FOLLOW passes going.
    class Helped(Grammar):
        calls = 0

        def first(self, production):
            Helped.calls += 1
            if Helped.calls > 1000:
                raise AssertionError("FOLLOW passes do not end")
            helper(self)
            return super().first(production)

    g = build(Helped)
    assert g.follow(A) == {b}
    assert g.follow(B) == build().follow(B)


def test_override_rewriting_a_known_production_during_follow_ends():
    # A duplicate write changes no production: the passes still reach their fixed point.
    class Ensuring(Grammar):
        calls = 0

        def first(self, production):
            Ensuring.calls += 1
            if Ensuring.calls > 1000:
                raise AssertionError("FOLLOW passes do not end")
            self[A] += (a,)
            return super().first(production)

    g = build(Ensuring)
    assert g.follow(A) == {b}
    assert g.follow(B) == build().follow(B)
