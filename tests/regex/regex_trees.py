"""Regex syntax trees built by hand with the node constructors, the way the regex grammar's
reductions shape them, and a runner that feeds words through the determinised automaton."""
from orvalt.common.types import Symbol
from orvalt.regex import quivane as q

CONCATENATION = Symbol("CONCATENATION")
CLASS_ESCAPES = set("dDsSwW")
ESCAPABLE = set("()[]{}-*+?^|.,")


class Builder:
    """Recursive descent over a pattern of the regex language; column k of line 1 is pattern[k-1]."""

    def __init__(self, pattern):
        self.p, self.i = pattern, 0

    def peek(self):
        return self.p[self.i] if self.i < len(self.p) else None

    def take(self, expected=None):
        c = self.p[self.i]
        assert expected is None or c == expected, (self.p, self.i, expected)
        self.i += 1
        return c

    def col(self):
        return self.i + 1

    def tree(self):
        node = self.regex()
        assert self.i == len(self.p), self.p
        return node

    def regex(self):
        node = self.concatenation()
        while self.peek() == "|":
            self.take()
            node = q.OrAST(node, self.concatenation())
        return node

    def concatenation(self):
        atoms = []
        while self.peek() not in (None, "|", ")"):
            atoms.append(self.atom())
        if len(atoms) == 1:
            return atoms[0]
        first, last = atoms[0], atoms[-1]
        return q.ConcatenationAST(atoms, CONCATENATION, *first.start_position, *last.end_position)

    def atom(self):
        start = self.col()
        node = self.base()
        if self.peek() == "{":
            self.take()
            lo = self.string()
            self.take(",")
            hi = self.string()
            self.take("}")
            node = q.RepeatPatternAST(node, lo, hi, 1, start, 1, self.col())
        while self.peek() in ("*", "+", "?"):
            op = self.take()
            cls = {"*": q.KleeneStarAST, "+": q.PositiveClosureAST, "?": q.OptionalAST}[op]
            node = cls(node, 1, start, 1, self.col())
        return node

    def string(self):
        start = self.col()
        text = ""
        while self.peek() not in (",", "}"):
            text += self.take()
        return q.StringAST(text, 1, start)

    def char(self):
        start = self.col()
        c = self.take()
        if c == "\\" and self.peek() in ESCAPABLE:
            c = self.take()
        return q.CharAST(c, 1, start, 1, self.col())

    def base(self):
        start = self.col()
        c = self.peek()
        if c == "(":
            self.take()
            node = self.regex()
            self.take(")")
            return node
        if c == "[":
            return self.bracket()
        if c == ".":
            self.take()
            return q.ConstantRegexAST(".", 1, start, 1, self.col())
        if c == "\\" and self.i + 1 < len(self.p) and self.p[self.i + 1] in CLASS_ESCAPES:
            text = self.take() + self.take()
            return q.ConstantRegexAST(text, 1, start, 1, self.col())
        return self.char()

    def bracket(self):
        start = self.col()
        self.take("[")
        negated = self.peek() == "^"
        if negated:
            self.take()
        seq = None
        while self.peek() != "]":
            left = self.char()
            if self.peek() == "-":
                self.take()
                item = q.CharRangeAST(left, self.char())
            else:
                item = q.CharSetExplicitAST(*left.start_position, *left.end_position)
                item.char_set.add(left.char)
            seq = item if seq is None else self.chain(seq, item)
        end = seq.end_position
        self.take("]")
        if negated:
            return q.ComplementCharSetAST(seq, 1, start, *end)
        return seq

    @staticmethod
    def chain(preceding, following):
        if isinstance(preceding, q.CharSetExplicitAST) and isinstance(following, q.CharSetExplicitAST):
            preceding.char_set.update(following.char_set)
            preceding.end_position = following.end_position
            return preceding
        link = q.CharSetAST(q.CHAR_SET_SEQUENCE, *preceding.start_position, *following.end_position)
        # the links are written directly, as the reductors do; a restore takes the same route
        fn, args, state = link.__reduce__()
        names = ["_end_column", "_end_line", "_is_error", "_next", "_preceding", "_start_column", "_start_line",
                 "_symbol"]
        values = dict(zip(names, state))
        values["_next"], values["_preceding"] = following, preceding
        link.__setstate__(tuple(values[n] for n in names))
        return link


def tree(pattern):
    return Builder(pattern).tree()


def accepts(dfa, word):
    dfa.restart()
    for c in word:
        dfa.feed(c)
    return bool(dfa.is_final())


def language_dfa(node):
    automaton = node.automaton
    return automaton if not automaton.epsilon_transitions and type(automaton).__name__ == "DFA" \
        else automaton.to_deterministic()
