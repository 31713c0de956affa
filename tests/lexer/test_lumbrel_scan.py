"""Lumbrel scanning: longest match, priorities, invalid tokens, positions, the ignore
automaton and the tokens pass."""
import gc
import itertools
import os
import pickle
import random

import pytest

from isolated import output, run
from lumbrel_kit import (
    DIGITS, LOWER, Tok, blanks, c_like, keyword, lexer, nothing, one_of, run_of, saved, scan, symbol_of, words,
)
from orvalt.automaton.automaton import DFA, State, get_word_automaton
from orvalt.common.enums import TokenType
from orvalt.common.types import Symbol, Token
from orvalt.lexer.lumbrel import LexerNotInitializedException, LexerNotTokensProvidedException, Lumbrel

I = Tok.INVALID_TOKEN


def texts(lx, text):
    return [t[:2] for t in scan(lx, text)]


@pytest.mark.parametrize(
    "text, expected",
    [
        ("if", [("if", Tok.IF)]),
        ("iff", [("iff", Tok.ID)]),
        ("whilex", [("whilex", Tok.ID)]),
        ("while", [("while", Tok.WHILE)]),
        ("===", [("==", Tok.EQEQ), ("=", Tok.EQ)]),
        ("x1=42", [("x1", Tok.ID), ("=", Tok.EQ), ("42", Tok.NUM)]),
        ("a#b", [("a", Tok.ID), ("#", I), ("b", Tok.ID)]),
        ("##", [("#", I), ("#", I)]),
        ("", []),
    ],
)
def test_longest_match_then_lowest_priority_number(text, expected):
    assert texts(c_like(), text) == expected


def test_the_same_word_for_two_types_goes_to_the_lower_number():
    for first, second, winner in [(1, 2, Tok.IF), (2, 1, Tok.ID)]:
        lx = lexer((first, Tok.IF, keyword("if", Tok.IF)), (second, Tok.ID, run_of(LOWER, Tok.ID)))
        assert texts(lx, "if") == [("if", winner)]


@pytest.mark.parametrize(
    "text, expected",
    [
        # a valid lexeme without a newline
        ("ab+cd", [("ab", (1, 1), (1, 3)), ("+", (1, 3), (1, 4)), ("cd", (1, 4), (1, 6))]),
        # an unmatched character in the middle of a line
        ("a#b", [("a", (1, 1), (1, 2)), ("#", (1, 2), (1, 3)), ("b", (1, 3), (1, 4))]),
        # an unmatched newline: its token starts on the next line, column 0
        ("#\nx", [("#", (1, 1), (1, 2)), ("\n", (2, 0), (2, 1)), ("x", (2, 1), (2, 2))]),
        ("a\n\nb", [("a", (1, 1), (1, 2)), ("\n", (2, 0), (2, 1)), ("\n", (3, 0), (3, 1)), ("b", (3, 1), (3, 2))]),
    ],
)
def test_positions(text, expected):
    lx = lexer((1, Tok.ID, run_of(LOWER, Tok.ID)), (2, Tok.OP, words("+", Tok.OP)))
    assert [(t[0], t[2], t[3]) for t in scan(lx, text)] == expected


def test_a_lexeme_spanning_lines_ends_on_its_start_line_and_moves_the_next_one_down():
    lx = lexer((1, Tok.ID, keyword("a\nbc", Tok.ID)), (2, Tok.NUM, run_of(DIGITS, Tok.NUM)))
    assert [(t[0], t[2], t[3]) for t in scan(lx, "a\nbc1")] == [("a\nbc", (1, 1), (1, 5)), ("1", (2, 3), (2, 4))]


@pytest.mark.parametrize(
    "text, expected",
    [
        ("a b\nc", [("a", (1, 1)), ("b", (1, 3)), ("c", (2, 1))]),
        ("#\nx", [("#", (1, 1)), ("x", (2, 1))]),
        ("  a", [("a", (1, 3))]),
        ("\n\n a", [("a", (3, 2))]),
    ],
)
def test_what_the_ignore_automaton_accepts_is_skipped(text, expected):
    lx = lexer((1, Tok.ID, run_of(LOWER, Tok.ID)), ignore=blanks())
    assert [(t[0], t[2]) for t in scan(lx, text)] == expected


def test_the_ignore_automaton_sees_exactly_the_lexeme():
    # "ab" keeps the token DFA alive (a prefix of "abc") without being a token; the ignore
    # automaton accepts "ab" but not "a", so "a" is a token and is handed out.
    lx = lexer((1, Tok.ID, keyword("a", Tok.ID)), (2, Tok.WHILE, keyword("abc", Tok.WHILE)),
               ignore=get_word_automaton("ab"))
    assert texts(lx, "ab") == [("a", Tok.ID), ("b", I)]
    # An unmatched character is seen once: "##" is ignored, a lone "#" is not.
    lx = lexer((1, Tok.OP, keyword("#a", Tok.OP)), ignore=get_word_automaton("##"))
    assert texts(lx, "#b") == [("#", I), ("b", I)]
    # A valid token the ignore automaton accepts is skipped too.
    lx = lexer((1, Tok.ID, run_of(LOWER, Tok.ID)), ignore=get_word_automaton("skip"))
    assert texts(lx, "skip") == [] and texts(lx, "skips") == [("skips", Tok.ID)]


def test_a_lexeme_without_priority_is_skipped_and_positions_stay_right():
    # ID loses its priority to NUM; its lexemes give no token, but the text they cover counts.
    lx = lexer((1, Tok.ID, run_of(LOWER + "\n", Tok.ID, first=LOWER)), (1, Tok.NUM, run_of(DIGITS, Tok.NUM)))
    assert [(t[0], t[2]) for t in scan(lx, "abc12")] == [("12", (1, 4))]
    assert [(t[0], t[2]) for t in scan(lx, "ab\nc1")] == [("1", (2, 2))]


def keywords_names_numbers():
    return lexer((1, Tok.IF, keyword("if", Tok.IF)), (2, Tok.ID, run_of(LOWER, Tok.ID)),
                 (3, Tok.NUM, run_of(DIGITS, Tok.NUM)), ignore=blanks())


def each_set(f, change):
    for kinds in f["_types_by_state"].values():
        change(kinds)


# Edits made in place to the fields that decide a state's token type; each changes what
# "if x 7" gives.
IN_PLACE_EDITS = {
    "priority taken over": lambda f: f["_priorites"].__setitem__(2, Tok.NUM),
    "priorities refilled": lambda f: (f["_priorites"].clear(), f["_priorites"].update({1: Tok.ID, 2: Tok.IF,
                                                                                     3: Tok.NUM})),
    "order reversed": lambda f: f["_priorities_sorted"].reverse(),
    "order item replaced": lambda f: f["_priorities_sorted"].__setitem__(0, 2),
    "type removed from a set": lambda f: each_set(f, lambda kinds: kinds.discard(Tok.IF)),
    "type added to a set": lambda f: each_set(f, lambda kinds: Tok.ID in kinds and kinds.add(Tok.IF)),
    "set replaced": lambda f: f["_types_by_state"].update(
        {name: {Tok.NUM} for name, kinds in f["_types_by_state"].items() if Tok.ID in kinds}),
    "set made a frozenset": lambda f: f["_types_by_state"].update(
        {name: frozenset(kinds - {Tok.IF}) for name, kinds in f["_types_by_state"].items()}),
}


@pytest.mark.parametrize("edit", IN_PLACE_EDITS.values(), ids=IN_PLACE_EDITS)
def test_in_place_edits_reach_a_lexer_that_has_scanned_already(edit):
    text = "if x 7"
    warm = keywords_names_numbers()
    first = scan(warm, text)
    edit(saved(warm))
    cold = keywords_names_numbers()
    cold.initialize()
    edit(saved(cold))
    expected = scan(cold, text)
    assert expected != first
    assert scan(warm, text) == expected


def test_a_state_of_many_types_follows_every_edit_of_its_set():
    lx = lexer((1, Tok.IF, keyword("if", Tok.IF)), (2, Tok.WHILE, keyword("if", Tok.WHILE)),
               (3, Tok.OP, keyword("if", Tok.OP)), (4, Tok.ID, run_of(LOWER, Tok.ID)))
    scan(lx, "if")
    kinds = next(k for k in saved(lx)["_types_by_state"].values() if len(k) == 4)
    order = [Tok.IF, Tok.WHILE, Tok.OP, Tok.ID]
    for round_ in range(3000):  # enough rounds for the lexer's notes on such sets to be made anew
        gone = order[round_ % 3]
        kinds.discard(gone)
        assert [t[1] for t in scan(lx, "if")] == [next(k for k in order if k in kinds)]
        kinds.add(gone)
        assert [t[1] for t in scan(lx, "if")] == [Tok.IF]
    # What the lexer holds for its notes stays bounded, however many times they were redone
    # (about 48,000 objects otherwise).
    assert max(len(o) for o in gc.get_referents(lx) if isinstance(o, list)) < 10_000


def as_plain_strings(kinds):
    plain = {str(k.value) for k in kinds}
    kinds.clear()
    kinds.update(plain)


def with_priority(f, priority, kind, place):
    f["_priorites"][priority] = kind
    f["_priorities_sorted"].insert(place, priority)


# Orders and types whose token type the lexer must find as the walk of the order does:
# (edit, the types "if x 7" gives). The "if" state has the types IF and ID.
ORDER_CASES = {
    "a type under two priorities counts at its first": (
        lambda f: with_priority(f, 0, Tok.ID, 0), [Tok.ID, Tok.ID, Tok.NUM]),
    "a state's types as plain strings": (
        lambda f: each_set(f, as_plain_strings), [Tok.IF, Tok.ID, Tok.NUM]),
    "a priority that is not an int": (
        lambda f: with_priority(f, 0.5, Tok.ID, 0), [Tok.ID, Tok.ID, Tok.NUM]),
    "an order item without a type after every winner": (
        lambda f: f["_priorities_sorted"].append(9), [Tok.IF, Tok.ID, Tok.NUM]),
    "a type of no state first": (
        lambda f: with_priority(f, 0, Tok.WHILE, 0), [Tok.IF, Tok.ID, Tok.NUM]),
}


@pytest.mark.parametrize("edit, expected", ORDER_CASES.values(), ids=ORDER_CASES)
def test_a_state_takes_the_first_of_its_types_in_the_order(edit, expected):
    warm = keywords_names_numbers()
    scan(warm, "if x 7")
    edit(saved(warm))
    assert [t[1] for t in scan(warm, "if x 7")] == expected
    cold = keywords_names_numbers()
    cold.initialize()
    edit(saved(cold))
    assert [t[1] for t in scan(cold, "if x 7")] == expected


# A token kind whose comparison with a plain string answers differently once a turn is made:
# (its member's value, the string, the answer) in TURNED. The "if" state has the types IF and
# ID; `plain` gives every state its types as plain strings.
FICKLE = f"""
import sys
sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
from lumbrel_kit import DIGITS, LOWER, blanks, keyword, run_of, saved
from orvalt.common.enums import TokenType
from orvalt.common.types import Symbol
from orvalt.lexer.lumbrel import Lumbrel

TURNED = []

class Fickle(TokenType):
    IF = "IF"
    ID = "ID"
    NUM = "NUM"
    INVALID_TOKEN = "INVALID_TOKEN"
    __hash__ = str.__hash__

    def __eq__(self, other):
        for value, text, answer in TURNED:
            if type(other) is str and value == self._value_ and other == text:
                return answer
        return str.__eq__(self, other)

def fn(t: Fickle, s: str) -> Symbol:
    return Symbol(t._value_, True)

def made(plain):
    lx = Lumbrel(fn, blanks())
    lx[1, Fickle.IF] = keyword("if", Fickle.IF)
    lx[2, Fickle.ID] = run_of(LOWER, Fickle.ID)
    lx[3, Fickle.NUM] = run_of(DIGITS, Fickle.NUM)
    lx.initialize()
    for kinds in saved(lx)["_types_by_state"].values():
        if plain:
            strings = {{k._value_ for k in kinds}}
            kinds.clear()
            kinds.update(strings)
    return lx

def tokens(lx):
    lx.load_text("if x 7 #")
    return [(t.text, t.type._name_, saved(lx)["_text_readed"]) for t in lx.tokens]
"""

# (whether the states' types are plain strings, the turn): each changes what "if x 7 #" gives.
FICKLE_TURNS = {
    "plain strings, IF no longer equals its string": (True, ("IF", "IF", False)),
    "a type that comes to equal INVALID_TOKEN": (False, ("ID", "INVALID_TOKEN", True)),
    "INVALID_TOKEN no longer equals its string": (False, ("INVALID_TOKEN", "INVALID_TOKEN", False)),
}


@pytest.mark.parametrize("plain, turn", FICKLE_TURNS.values(), ids=FICKLE_TURNS)
def test_a_kind_whose_equality_turns_gives_the_same_tokens_warm_fresh_and_on_the_public_road(plain, turn):
    code = FICKLE + f"""
warm = made({plain})
print(tokens(warm))
TURNED.append({turn!r})
print(tokens(warm))
print(tokens(made({plain})))
"""
    before, warm, fresh = output(code, env={"ORVALT_PUBLIC_API": "0"}, timeout=120).splitlines()
    assert fresh != before
    assert warm == fresh
    # The public road keeps no verdict: it works out every token afresh.
    assert output(code, env={"ORVALT_PUBLIC_API": "1"}, timeout=120).splitlines() == [before, fresh, fresh]


def order_given_back(lx):
    """A copy of the order that the caller keeps and gives the lexer through __setstate__."""
    f = saved(lx)
    mine = f["_priorities_sorted"] = list(f["_priorities_sorted"])
    lx.__setstate__(tuple(f.values()))
    return mine


def order_of_a_copy(lx):
    """A pickled copy that has scanned, whose order the copy then holds alone."""
    copy = pickle.loads(pickle.dumps(lx))
    scan(copy, "if")
    return copy, lambda: saved(copy)["_priorities_sorted"]


def kept_order_given_back(lx):
    mine = order_given_back(lx)
    return lx, lambda: mine


def kept_from_the_start(lx):
    kept = saved(lx)["_priorities_sorted"]
    return lx, lambda: kept


# Roads to the order of priorities of a lexer, taken after its first pass: (the lexer, a
# function that reaches its order).
ORDER_ROADS = {
    "saved state": lambda lx: (lx, lambda: saved(lx)["_priorities_sorted"]),
    "saved state kept from before the first pass": kept_from_the_start,
    "__setstate__ with a list the caller keeps": kept_order_given_back,
    "pickled copy": order_of_a_copy,
}


@pytest.mark.parametrize("road", ORDER_ROADS.values(), ids=ORDER_ROADS)
def test_an_order_edited_through_any_road_reaches_the_next_pass(road):
    lx = lexer((1, Tok.IF, keyword("if", Tok.IF)), (2, Tok.ID, run_of(LOWER, Tok.ID)), ignore=blanks())
    lx.initialize()
    early = road(lx) if road is kept_from_the_start else None
    assert [t[1] for t in scan(lx, "if")] == [Tok.IF]
    lx, order = early or road(lx)
    # An edit, the edit undone, the same edit again: the lexer follows each, also once it
    # holds the order alone again; each pass twice, the second on what the first kept.
    for reverse, expected in [(True, Tok.ID), (False, Tok.IF), (True, Tok.ID)]:
        order()[:] = [2, 1] if reverse else [1, 2]
        assert [t[1] for t in scan(lx, "if")] == [expected]
        assert [t[1] for t in scan(lx, "if")] == [expected]


@pytest.mark.parametrize("road", [r for r in ORDER_ROADS.values() if r is not order_of_a_copy],
                         ids=[k for k, r in ORDER_ROADS.items() if r is not order_of_a_copy])
def test_the_symbol_function_reorders_the_priorities_from_the_next_token(road):
    def fn(t: Tok, s: str) -> Symbol:
        if s == "x":
            order()[:] = order()[::-1]
        return Symbol(str(t), True)

    lx = lexer((1, Tok.IF, keyword("if", Tok.IF)), (2, Tok.ID, run_of(LOWER, Tok.ID)), ignore=blanks(), fn=fn)
    lx.initialize()
    early = road(lx) if road is kept_from_the_start else None
    assert [t[1] for t in scan(lx, "if if")] == [Tok.IF, Tok.IF]
    lx, order = early or road(lx)
    assert [t[1] for t in scan(lx, "if x if x if")] == [Tok.IF, Tok.ID, Tok.ID, Tok.ID, Tok.IF]


def test_the_collector_reaches_the_order_only_once_the_saved_state_has_handed_it_out():
    # What vouches for an order the lexer holds alone: nothing but the saved state can
    # reach it, and the saved state makes it shared for good.
    lx = keywords_names_numbers()
    scan(lx, "if x 7")

    def reached():
        seen, found = {id(lx)}, []
        todo = gc.get_referents(lx)
        while todo:
            o = todo.pop()
            if id(o) in seen or not gc.is_tracked(o):
                continue
            seen.add(id(o))
            if type(o) is list and o == [1, 2, 3]:
                found.append(o)
            if not isinstance(o, type):
                todo.extend(gc.get_referents(o))
        return found

    assert reached() == []
    order = saved(lx)["_priorities_sorted"]
    del order
    (order,) = reached()
    assert order is saved(lx)["_priorities_sorted"]


def many_kinds(count):
    """A lexer of one kind per keyword (k0 .. k<count-1>, priorities 1..count) and
    identifiers last, with the keywords."""
    names = [f"w{i:03d}" + "abcdefghij"[i % 10] * (i % 3) for i in range(count)]
    kinds = TokenType("Many", {f"K{i}": f"K{i}" for i in range(count)} | {"ID": "ID", "INVALID_TOKEN": "INVALID_TOKEN"})

    def fn(t: kinds, s: str) -> Symbol:
        return Symbol(t.value, True)

    lx = Lumbrel(fn, blanks())
    for i, name in enumerate(names):
        lx[i + 1, kinds[f"K{i}"]] = keyword(name, kinds[f"K{i}"])
    lx[count + 1, kinds.ID] = run_of(LOWER + DIGITS, kinds.ID, first=LOWER)
    return lx, names, kinds


@pytest.mark.parametrize("count", [1, 300])
def test_every_keyword_of_many_gets_its_own_kind_and_near_misses_are_names(count):
    lx, names, kinds = many_kinds(count)
    rng = random.Random(count)
    words, expected = [], []
    for _ in range(3 * count):
        i = rng.randrange(count)
        word = rng.choice([names[i], names[i] + "z", names[i][:-1]])
        words.append(word)
        expected.append(kinds[f"K{names.index(word)}"] if word in names else kinds.ID)
    for _ in range(2):
        assert [(t[0], t[1]) for t in scan(lx, " ".join(words))] == list(zip(words, expected))


def test_a_lexer_of_many_states_gives_every_token_its_type_pass_after_pass():
    # Every prefix of every keyword is a state of its own, each with its kept token type.
    keywords = ["".join(p) for p in itertools.product("abc", repeat=4)]
    lx = lexer((1, Tok.IF, words(keywords, Tok.IF)), (2, Tok.ID, run_of(LOWER, Tok.ID)), ignore=blanks())
    text = " ".join(keywords + [k[:n] for k in keywords[::7] for n in (1, 2, 3)] + ["abcd", "cabbage"])
    expected = [(w, Tok.IF if w in keywords else Tok.ID) for w in text.split()]
    for _ in range(2):
        assert [t[:2] for t in scan(lx, text)] == expected


def test_a_set_subclass_in_types_by_state_is_asked_every_time():
    answer = [Tok.ID]

    class Switching(set):
        def __contains__(self, kind):
            return kind is answer[0]

    lx = keywords_names_numbers()
    lx.initialize()
    f = saved(lx)
    f["_types_by_state"].update({name: Switching(kinds) for name, kinds in f["_types_by_state"].items() if kinds})
    assert [t[:2] for t in scan(lx, "x")] == [("x", Tok.ID)]
    answer[0] = Tok.NUM
    assert [t[:2] for t in scan(lx, "y")] == [("y", Tok.NUM)]


def test_a_dfa_whose_accepting_states_carry_another_value_gives_no_token():
    lx = lexer((1, Tok.ID, keyword("ab", "ID")), (2, Tok.NUM, run_of(DIGITS, Tok.NUM)))
    assert [(t[0], t[2]) for t in scan(lx, "ab7")] == [("7", (1, 3))]


def test_symbol_function_is_called_once_per_token_with_type_and_lexeme():
    calls = []

    def fn(t: Tok, s: str) -> Symbol:
        calls.append((t, s))
        return None if t is I else Symbol(s, True)

    lx = lexer((1, Tok.ID, run_of(LOWER, Tok.ID)), fn=fn)
    tokens = list(scan(lx, "ab#"))
    assert calls == [(Tok.ID, "ab"), (I, "#")]
    assert [t[0] for t in tokens] == ["ab", "#"]
    lx.load_text("cd")
    (token,) = lx.tokens
    assert type(token) is Token and token.symbol == Symbol("cd", True)


def test_skipped_text_never_reaches_the_symbol_function():
    seen = []

    def strict(t: Tok, s: str) -> Symbol:
        seen.append(s)
        if t is I:
            raise NotImplementedError(s)
        return Symbol(s, True)

    lx = lexer((1, Tok.ID, run_of(LOWER, Tok.ID)), ignore=blanks(), fn=strict)
    assert [t[0] for t in scan(lx, "ab  c\nd")] == ["ab", "c", "d"]
    assert seen == ["ab", "c", "d"]
    lx.load_text("a ?")
    with pytest.raises(NotImplementedError):
        list(lx.tokens)


@pytest.mark.parametrize(
    "result, message",
    [(1, r"^Cannot convert int to .*Symbol$"), ("x", r"^Cannot convert str to .*Symbol$")],
)
def test_a_symbol_function_result_other_than_a_symbol_is_refused(result, message):
    def fn(t: Tok, s: str) -> Symbol:
        return result

    lx = lexer((1, Tok.ID, run_of(LOWER, Tok.ID)), fn=fn)
    with pytest.raises(TypeError, match=message):
        scan(lx, "a")


def test_an_enumeration_without_invalid_token_fails_at_the_first_unmatched_character():
    class Bare(TokenType):
        A = "A"

    def fn(t: Bare, s: str) -> Symbol:
        return None

    lx = Lumbrel(fn, nothing())
    lx[1, Bare.A] = keyword("a", Bare.A)
    lx.load_text("aa?")
    it = lx.tokens
    assert [next(it).text, next(it).text] == ["a", "a"]
    with pytest.raises(AttributeError):
        next(it)


def test_passes_share_the_lexer_position():
    lx = c_like(ignore=blanks())
    lx.load_text("a b c d")
    first = lx.tokens
    assert next(first).text == "a"
    second = lx.tokens
    assert next(second).text == "b" and next(first).text == "c"
    assert [t.text for t in second] == ["d"] and list(first) == []
    assert list(lx.tokens) == []  # the text is exhausted until the next load_text
    lx.load_text("e")
    assert [t.text for t in lx.tokens] == ["e"]


def test_a_text_never_loaded_yields_nothing_and_a_pass_starts_with_its_first_request():
    lx = c_like()
    assert list(lx.tokens) == []
    empty = lexer()
    it = empty.tokens  # nothing runs yet
    with pytest.raises(LexerNotTokensProvidedException):
        next(it)
    assert list(it) == []  # an exception ends the pass


@pytest.mark.parametrize("text", [3, b"x", ["x"]])
def test_load_text_takes_str_or_none(text):
    with pytest.raises(TypeError, match=r"^Argument 'text' has incorrect type \(expected str, got "):
        c_like().load_text(text)


def test_load_text_none_fails_at_the_next_scan():
    lx = c_like()
    lx.load_text(None)
    with pytest.raises(TypeError, match=r"^object of type 'NoneType' has no len\(\)$"):
        list(lx.tokens)


class Lazy(Lumbrel):
    """Never builds its automaton."""

    def initialize(self):
        self.asked = getattr(self, "asked", 0) + 1


def test_tokens_calls_an_overriding_initialize():
    lx = Lazy(symbol_of, nothing())
    lx[1, Tok.ID] = keyword("a", Tok.ID)
    lx.load_text("a")
    with pytest.raises(LexerNotInitializedException):
        list(lx.tokens)
    assert lx.asked == 1
    Lumbrel.initialize(lx)  # the host-visible form runs the class's own body
    assert [t.text for t in lx.tokens] == ["a"] and lx.asked == 2


class Counting(DFA):
    """An ignore automaton that records what it is fed."""

    def feed(self, symbol):
        self.fed.append(symbol)
        return super().feed(symbol)

    def restart(self):
        self.fed.append(None)
        return super().restart()


def counting_blanks():
    dfa = Counting("start", "start", {" "})
    dfa.fed = []
    dfa.add_transition(dfa.start_state, State("final", None, True), " ")
    return dfa


def test_an_overriding_ignore_automaton_is_fed_one_character_at_a_time():
    ignore = counting_blanks()
    lx = lexer((1, Tok.ID, run_of(LOWER, Tok.ID)), ignore=ignore)
    assert texts(lx, "ab c") == [("ab", Tok.ID), ("c", Tok.ID)]
    # Restarted per lexeme, fed its characters until it is stuck ("b" would change nothing).
    assert ignore.fed == [None, "a", None, " ", None, "c"]


def test_after_a_step_the_token_dfa_stands_in_the_last_accepting_state():
    lx = c_like()
    lx.load_text("while(")
    it = lx.tokens
    assert next(it).text == "while"
    assert lx.dfa.current_state.final


def test_a_symbol_function_that_changes_the_lexer_mid_scan():
    holder = {}

    def meddling(t: Tok, s: str) -> Symbol:
        lx = holder["lx"]
        if s == "reload":
            lx.load_text("xy zz")
        elif s == "reset":
            lx.__init__(meddling, blanks())
        return Symbol(s, True)

    lx = holder["lx"] = lexer((1, Tok.ID, run_of(LOWER, Tok.ID)), ignore=blanks(), fn=meddling)
    # The token being made is handed out and the column moves past it; the scan goes on
    # from the start of the new text.
    assert [(t[0], t[2]) for t in scan(lx, "ab reload cd")] == [
        ("ab", (1, 1)), ("reload", (1, 4)), ("xy", (1, 7)), ("zz", (1, 10))]
    lx.load_text("reset ab")
    it = lx.tokens
    assert next(it).text == "reset"
    with pytest.raises(LexerNotInitializedException):
        next(it)


def test_lexers_in_reference_cycles_are_collected():
    from memory import assert_no_growth

    class Keeping(Lumbrel):
        pass

    def churn():
        for _ in range(30):
            box = {}

            def fn(t: Tok, s: str) -> Symbol:
                return box["lx"] and Symbol(s, True)

            lx = box["lx"] = Keeping(fn, blanks())
            lx[1, Tok.ID] = run_of(LOWER, Tok.ID)
            lx.load_text("ab cd")
            lx.pass_ = lx.tokens  # lexer -> pass -> lexer, the pass left open
            assert next(lx.pass_).text == "ab"

    assert_no_growth(churn)


class Subclassed(DFA):
    """Of another class than DFA: its scan feeds the automata one after the other."""


def blanks_or_if(cls):
    """An ignore automaton for runs of blanks and for the word "if"."""
    dfa = cls("start", "start", set(" \nif"))
    blank, i, done = State("blank", None, True), State("i", None, False), State("if", None, True)
    for c in " \n":
        dfa.add_transition(dfa.start_state, blank, c)
        dfa.add_transition(blank, blank, c)
    dfa.add_transition(dfa.start_state, i, "i")
    dfa.add_transition(i, done, "f")
    return dfa


@pytest.mark.parametrize("seed", range(3))
def test_both_automata_in_one_pass_agree_with_one_after_the_other(seed):
    # Long enough for the native forms, with lexemes the ignore automaton accepts, lexemes it
    # leaves after a prefix, and unmatched characters.
    rng = random.Random(seed)
    pieces = ["if", "iff", "i", "while", "x1", "42", "==", "=", "  ", "\n", " ", "#", "f", "+"]
    # Runs of ignored lexemes, and a text that ends on one.
    text = "".join(rng.choice(pieces) for _ in range(2000)) + "if  \nif"
    seen = []
    for cls in (DFA, Subclassed):
        ignore = blanks_or_if(cls)
        lx = c_like(ignore=ignore)
        lx.load_text(text)
        tokens = [(t.text, t.type, t.start_position, t.end_position, ignore.current_state.name, ignore.stuck,
                   lx.dfa.current_state.name, lx.dfa.stuck) for t in lx.tokens]
        fields = saved(lx)
        seen.append((tokens, (ignore.current_state.name, ignore.stuck, lx.dfa.current_state.name, lx.dfa.stuck,
                              fields["_line"], fields["_column"], fields["_text_position_pointer"])))
    assert seen[0] == seen[1]
    tokens, end = seen[0]
    assert end[-1] == len(text)
    assert any(t[1] is I for t in tokens) and not any(t[0] in ("if", "  ") for t in tokens)


def test_ctrl_c_stops_a_long_run_of_ignored_lexemes():
    # Millions of one-character lexemes that the ignore automaton takes, all in one scan
    # step: the interrupt lands inside the step, short of the one token at the end.
    code = f"""
import signal, sys
sys.path.insert(0, {os.path.dirname(__file__)!r})
from lumbrel_kit import Tok, lexer, one_of, saved
lx = lexer((1, Tok.ID, one_of("a", Tok.ID)), (2, Tok.WS, one_of(" ", Tok.WS)), ignore=one_of(" "))
lx.load_text(" " * 40_000_000 + "a")
it = lx.tokens
lx.initialize()
signal.signal(signal.SIGALRM, signal.default_int_handler)
try:
    signal.setitimer(signal.ITIMER_REAL, 0.05)
    print(next(it).text)
except KeyboardInterrupt:
    pass
signal.setitimer(signal.ITIMER_REAL, 0)
print(saved(lx)["_text_position_pointer"])
"""
    status, out, err = run(code, timeout=120)
    assert status == 0, err[-2000:]
    assert 0 < int(out.strip()) < 40_000_000
