"""Parse driver faults found in review: host code replacing tables mid-lookup, restored
exceptions holding odd tokens, and an ACCEPT reached through the epsilon fallback."""
import hashlib

import pytest

from orvalt.parser import parser as parser_module
from orvalt.parser.parser import BottomUpParser, ParsingException
from test_parser_driver import ACCEPT, EPS, EXPR, ID, P1, P6, PLUS, REDUCE, expression_parser, tok, tokens


def fresh_state(parser):
    """The parser's saved state with new dicts, so that applying it frees the old ones."""
    return tuple(dict(x) if isinstance(x, dict) else x for x in parser.__reduce__()[2])


@pytest.mark.parametrize(
    "call",
    [
        lambda p, key: p.action("I0", key),
        lambda p, key: p.goto("I0", key),
        lambda p, key: p.get_reductor(key),
        lambda p, key: p.add_reductor(key, abs),
    ],
    ids=["action", "goto", "get_reductor", "add_reductor"],
)
def test_lookups_survive_a_hash_that_replaces_the_tables(call):
    parser = expression_parser()
    for production in (P1, P6):
        parser.add_reductor(production, lambda view: view[0])

    class Replacer:
        def __hash__(self):
            parser.__setstate__(fresh_state(parser))  # frees the dict being searched
            return 1

    for _ in range(20):
        assert call(parser, Replacer()) is None
    assert parser.parse(tokens(EXPR, "a + b")) is not None


@pytest.mark.parametrize("token", [12345, "text", (1, 2), object()])
def test_restored_exception_with_a_non_node_token_prints(token):
    names = " ".join(sorted(["_token", "_position", "_expected"]))
    checksum = int(hashlib.sha256(names.encode()).hexdigest()[:7], 16)
    restore = parser_module.__pyx_unpickle_ParsingException
    e = restore(ParsingException, checksum, ((ID,), (1, 2), token))
    assert str(e) == f"Unexpected {token!r} at line 1, column 2; expected 'id'"


def test_accept_under_epsilon_does_not_swallow_a_pending_token():
    # Bad tables: the only ACCEPT stands under the epsilon symbol, so the fallback for any
    # token that the state refuses is an ACCEPT that would drop that token.
    parser = BottomUpParser("I0", {}, {("I0", EPS): (ACCEPT, None), ("I0", ID): (REDUCE, P6)})
    bad = tok(PLUS, "+", 2, 3)
    with pytest.raises(ParsingException) as e:
        parser.parse([bad])
    assert e.value.token is bad and e.value.position == (2, 3) and e.value.expected == (ID,)
    assert parser.parse([]) is None  # the end of input still accepts
