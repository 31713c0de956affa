"""Our LALR parsers against lark's and ply's on the same grammars and the same token streams.

    ./dev python bench/compare.py [--runs N] [--rounds N] [--tokens N] [--grammars EXPRESSION,JSON,ANSI_C,PASCAL,SQL]
                                  [--lr1 ANSI_C] [--states C85,AWK,PIC,SIMULA,...] [--again ANSI_C]
                                  [--growth EXPRESSION,JSON,ANSI_C] [--growth-tokens N]
                                  [--copies 4,8,16] [--copies-runs N] [--markdown]

Every figure is one library on one task, measured in a fresh process of its own after one
untimed run of the task, so that no library runs in a process another has warmed, filled or
fragmented; the output says so above its tables, prints the load average at the start and
the end, and names each grammar with its productions (a trimmed grammar says so: see
grammars.ABOUT). A machine's speed swings from minute to minute, so the rows that compare the
libraries take --rounds children of each, the libraries taking turns, and give the median of
the rounds' own ratios.

For each grammar it times (a) building the LALR parser from the grammar in each library's
own input form, and the LALR table construction alone where the library exposes it, and
(b) where the grammar has generated inputs, parsing them, into parse trees and, where the
grammar has semantics, computing its value. For the grammars named by --lr1 it also times
our canonical LR(1) tables, which neither peer builds. Tokens are made before the clock starts: lark reads them
through a lexer class that hands out a ready list, ply through a token function over one.
For the grammars named by --states, which have conflicts, it times the LALR states alone
(our `get_canonical_lalr_states`; lark's LR(0) sets and lookaheads; ply's LALR tables,
which settle the conflicts); NAME_EMPTY_EPSILON there is NAME with our epsilon spelled "", as
the README spells it. For those named by --again it times building the same
grammar a second time in one process, without clearing the closure caches: the parser
and the LR(1) tables, the first build's figure in the task's name. For those named by
--growth it parses into trees at n and 4n tokens (n from --growth-tokens) with the cyclic
collector on, as in a user's process, and prints each library's growth exponent
log(t(4n) / t(n)) / log 4 beside its times: above 1 is more than linear. For --copies it
times the LALR states of k disjoint copies of the Pascal grammar (grammars.copies) and
prints how each library's time grows with k: the exponent e of time ~ k^e from each k to
the next, from the best of --copies-runs (an exponent of two best times carries the noise of
both, so it takes more runs than a ratio). --markdown prints the tables in Markdown (the
README's table is one).
A library that is not installed is reported and left out. Ratios are their time over ours:
above 1 means we are faster.
"""
import argparse
import functools
import gc
import json
import math
import os
import statistics
import sys
import types

sys.path.insert(0, os.path.dirname(__file__))

import grammars  # noqa: E402
import workloads  # noqa: E402
from common import best_time, build_grammar, in_child, load_average, make_tokens, median_time, table  # noqa: E402
from orvalt.parser.parser_type import ParserType  # noqa: E402
from orvalt.parser.tarnwick import Tarnwick  # noqa: E402

try:
    import lark
    import lark.lexer
except ImportError:  # pragma: no cover - depends on the machine
    lark = None
try:
    import ply.lex
    import ply.yacc
except ImportError:  # pragma: no cover - depends on the machine
    ply = None

GRAMMARS = ("EXPRESSION", "JSON", "ANSI_C", "PASCAL", "SQL")
LR1 = ("ANSI_C",)
STATES = ("C85", "AWK", "PIC", "SIMULA", "SIMULA_EMPTY_EPSILON", "SIMULA_ACTIONS_68")
AGAIN = ("ANSI_C",)
GROWTH = ("EXPRESSION", "JSON", "ANSI_C")
COPIES = grammars.COPIES


# ---------------------------------------------------------------- names both libraries accept

class Names:
    """Identifier-only names for the symbols of a rule text: lower case for non-terminals,
    upper case for terminals (lark wants that; ply takes any identifier)."""

    def __init__(self, name):
        # The peers write the empty body as nothing; we write it with the symbol ε.
        self.rules = [(h, [s for s in b if s != "ε"]) for h, b in grammars.parse_rules(getattr(grammars, name))]
        self.heads = list(dict.fromkeys(h for h, _ in self.rules))
        self.terminals = list(dict.fromkeys(s for _, b in self.rules for s in b if s not in self.heads))
        self.start = grammars.START[name]
        self.map = {h: "n_" + h.lower() for h in self.heads}
        for i, t in enumerate(self.terminals):
            self.map[t] = "T_" + t.upper() if t.isidentifier() else f"P{i}"
        assert len(set(self.map.values())) == len(self.map), "symbol names collide"

    def __getitem__(self, symbol):
        return self.map[symbol]

    def body(self, body):
        return " ".join(self[s] for s in body)


def _call(entry, offset=0):
    """`(fn, [child positions])` of a semantics entry, positions shifted by `offset`."""
    if isinstance(entry, int):
        return None, [entry + offset]
    fn, indices = entry
    return fn, [i + offset for i in indices]


# ---------------------------------------------------------------- ours

class Ours:
    name = "orvalt"

    def __init__(self, grammar):
        self.grammar = grammar
        self.semantics = workloads.SEMANTICS.get(grammar)

    def build(self, values):
        g = build_grammar(self.grammar, semantics=self.semantics if values else None)
        if values:
            return Tarnwick.build_parser_from_attributed(g, ParserType.LALR1)
        return Tarnwick.build_parser(g, ParserType.LALR1)

    def tables_timer(self):
        g = build_grammar(self.grammar)
        return (lambda: Tarnwick.get_goto_action_tables_lalr(g)), None

    def lr1_timer(self):
        g = build_grammar(self.grammar)
        return (lambda: Tarnwick.get_goto_action_tables_lr1(g)), None

    def states_timer(self):
        g = build_grammar(self.grammar)
        return (lambda: Tarnwick.get_canonical_lalr_states(g)), Tarnwick.clear_cache

    def tokens(self, words):
        return make_tokens(build_grammar(self.grammar), words)

    @staticmethod
    def parse(parser, tokens):
        return parser.parse(tokens)

    @staticmethod
    def value(result):
        return result.value


# ---------------------------------------------------------------- lark

if lark is not None:
    class ListLexer(lark.lexer.Lexer):
        """Hands lark the tokens of a ready list (what `parse` is given)."""

        def __init__(self, lexer_conf):
            pass

        def lex(self, data):
            return iter(data)


class Lark:
    name = "lark"

    def __init__(self, grammar):
        self.names = Names(grammar)
        self.semantics = workloads.SEMANTICS.get(grammar)

    def text(self, aliases):
        n, lines = self.names, []
        for head in n.heads:
            bodies = [(i, b) for i, (h, b) in enumerate(n.rules) if h == head]
            alts = [n.body(b) + (f" -> p{i}" if aliases else "") for i, b in bodies]
            lines.append(f"{n[head]}: " + "\n    | ".join(alts))
        lines.append("%declare " + " ".join(n[t] for t in n.terminals))
        return "\n".join(lines) + "\n"

    def transformer(self):
        methods = {}
        for i, entry in enumerate(self.semantics):
            fn, at = _call(entry)
            if fn is None:
                (k,) = at
                methods[f"p{i}"] = lambda self, c, k=k: c[k]
            elif not at:
                methods[f"p{i}"] = lambda self, c, fn=fn: fn()
            elif len(at) == 1:
                methods[f"p{i}"] = lambda self, c, fn=fn, i=at[0]: fn(c[i])
            else:
                methods[f"p{i}"] = lambda self, c, fn=fn, i=at[0], j=at[1]: fn(c[i], c[j])
        return type("Semantics", (lark.Transformer,), methods)()

    def build(self, values):
        options = dict(parser="lalr", lexer=ListLexer, start=self.names[self.names.start],
                       keep_all_tokens=True, maybe_placeholders=False, cache=False)
        if values:
            return lark.Lark(self.text(True), transformer=self.transformer(), **options)
        return lark.Lark(self.text(False), **options)

    def tables_timer(self):
        # The LALR analysis on its own, from the rules of a built parser (internal API).
        try:
            from lark.parsers.lalr_analysis import LALR_Analyzer

            conf = self.build(False).parser.parser_conf

            def run():
                analyzer = LALR_Analyzer(conf)
                analyzer.compute_lalr()
                return analyzer

            return run, None
        except Exception as e:  # pragma: no cover - another lark version
            return None, f"n/a ({type(e).__name__})"

    def states_timer(self):
        # The LR(0) sets and the LALR lookaheads, without the table that refuses a
        # reduce/reduce collision (internal API; the rules from a parser that needs no table).
        try:
            from lark.common import ParserConf
            from lark.parsers.lalr_analysis import LALR_Analyzer

            n = self.names
            rules = lark.Lark(self.text(False), parser="earley", lexer="dynamic", start=n[n.start],
                              keep_all_tokens=True, maybe_placeholders=False, cache=False).rules
            conf = ParserConf(rules, {}, [n[n.start]])

            def run():
                analyzer = LALR_Analyzer(conf)
                analyzer.compute_lr0_states()
                analyzer.compute_reads_relations()
                analyzer.compute_includes_lookback()
                analyzer.compute_lookaheads()
                return analyzer

            return run, None
        except Exception as e:  # pragma: no cover - another lark version
            return None, f"n/a ({type(e).__name__})"

    def tokens(self, words):
        n = self.names
        return [lark.Token(n[t], text) for t, text in words]

    @staticmethod
    def parse(parser, tokens):
        return parser.parse(tokens)

    @staticmethod
    def value(result):
        return result


# ---------------------------------------------------------------- ply

class _Feed:
    """What ply's parser wants of a lexer; the tokens come from `tokenfunc`."""

    def input(self, data):  # pragma: no cover - never given input
        raise AssertionError("tokens are fed, not lexed")


def _p_error(p):
    raise SyntaxError(f"ply: unexpected {p!r}")


class Ply:
    name = "ply"

    def __init__(self, grammar):
        self.names = Names(grammar)
        self.semantics = workloads.SEMANTICS.get(grammar)

    def module(self, values):
        n = self.names
        space = {"tokens": [n[t] for t in n.terminals], "start": n[n.start], "p_error": _p_error,
                 "__module__": __name__, "__file__": __file__}
        for i, (head, body) in enumerate(n.rules):
            if values:
                rule = self._action(self.semantics[i])
            else:
                rule = self._tree(n[head])
            rule.__doc__ = f"{n[head]} : {n.body(body)}"
            space[f"p_{i:04d}"] = rule
        return types.SimpleNamespace(**space)

    @staticmethod
    def _tree(head):
        def rule(p):
            p[0] = (head, p[1:])

        return rule

    @staticmethod
    def _action(entry):
        fn, at = _call(entry, offset=1)
        if fn is None:
            (k,) = at

            def rule(p):
                p[0] = p[k]
        elif not at:
            def rule(p):
                p[0] = fn()
        elif len(at) == 1:
            (i,) = at

            def rule(p):
                p[0] = fn(p[i])
        else:
            i, j = at

            def rule(p):
                p[0] = fn(p[i], p[j])
        return rule

    def build(self, values):
        return ply.yacc.yacc(module=self.module(values), method="LALR", write_tables=False, debug=False,
                             errorlog=ply.yacc.NullLogger())

    def tables_timer(self):
        # The LALR tables on their own, from a fresh ply grammar per run (internal API).
        try:
            n = self.names
            if not hasattr(ply.yacc, "LRGeneratedTable"):
                raise AttributeError("LRGeneratedTable")
            fresh = []

            def setup():
                g = ply.yacc.Grammar([n[t] for t in n.terminals])
                for i, (head, body) in enumerate(n.rules):
                    g.add_production(n[head], [n[s] for s in body], f"p_{i:04d}", "<bench>", i + 1)
                g.set_start(n[n.start])
                fresh[:] = [g]

            def run():
                return ply.yacc.LRGeneratedTable(fresh[0], "LALR", ply.yacc.NullLogger())

            return run, setup
        except Exception as e:  # pragma: no cover - another ply version
            return None, f"n/a ({type(e).__name__})"

    states_timer = tables_timer  # ply's LALR tables settle the conflicts

    def tokens(self, words):
        n, out = self.names, []
        for position, (t, text) in enumerate(words):
            tok = ply.lex.LexToken()
            tok.type, tok.value, tok.lineno, tok.lexpos = n[t], text, 1, position
            out.append(tok)
        return out

    @staticmethod
    def parse(parser, tokens):
        return parser.parse(lexer=_Feed(), tokenfunc=functools.partial(next, iter(tokens), None))

    @staticmethod
    def value(result):
        return result


# ---------------------------------------------------------------- one figure, in a child

LIBRARIES = {cls.name: cls for cls in (Ours, Lark, Ply)}
TIMERS = {"tables": "tables_timer", "LR(1) tables": "lr1_timer", "states": "states_timer"}


def _warm(fn, runs, setup=None, timing=median_time):
    """`timing` of `fn` over `runs` runs, after one untimed run under the same setup."""
    if setup:
        setup()
    fn()
    return timing(fn, runs, setup=setup)


def _twice(make, build, runs):
    """Median times of a first and a second `build(made)` of one `made = make()` in one
    process, our closure caches cleared before each first build."""
    firsts, seconds = [], []
    for _ in range(runs):
        Tarnwick.clear_cache()
        made = make()
        firsts.append(median_time(lambda: build(made), 1)[0])
        seconds.append(median_time(lambda: build(made), 1)[0])
    return statistics.median(firsts), statistics.median(seconds)


def _clearing(extra):
    return lambda: (Tarnwick.clear_cache(), extra and extra())


def figure(job):
    """One library's figure for one task on one grammar, measured in this process: what a
    child prints. Seconds (or, for "again", the first and the second build; for "growth",
    the times at n and 4n tokens), or {"error": why there is none}."""
    task, name, runs = job["task"], grammars.made(job["grammar"]), job["runs"]
    lib = LIBRARIES[job["library"]](name)
    timing = best_time if job.get("best") else median_time
    if task in TIMERS:
        timer, extra = getattr(lib, TIMERS[task], lambda: (None, "n/a"))()
        if timer is None:
            return {"error": extra}
        return {"seconds": _warm(timer, runs, _clearing(extra), timing)[0]}
    if task == "build":
        return {"seconds": _warm(lambda: lib.build(False), runs, Tarnwick.clear_cache)[0]}
    if task in ("parse trees", "parse values"):
        words, expected = workloads.words_for(name, job["tokens"], job["seed"])
        parser, tokens = lib.build(task == "parse values"), lib.tokens(words)
        seconds, result = _warm(lambda: lib.parse(parser, tokens), runs, gc.collect)
        if task == "parse values" and lib.value(result) != expected:
            raise AssertionError(f"{lib.name} computed a wrong value for {name}")
        return {"seconds": seconds, "tokens": len(words)}
    if task == "again":  # no warm-up: the first build in the process is half the figure
        if isinstance(lib, Ours):
            build = {"build": lambda g: Tarnwick.build_parser(g, ParserType.LALR1),
                     "LR(1) tables": Tarnwick.get_goto_action_tables_lr1}[job["what"]]
            first, second = _twice(lambda: build_grammar(name), build, runs)
        elif job["what"] == "build":
            first, second = _twice(lambda: None, lambda _: lib.build(False), runs)
        else:
            return {"error": "n/a"}
        return {"first": first, "second": second}
    if task == "growth":
        parser, times, sizes = lib.build(False), [], []
        for n in (job["tokens"], 4 * job["tokens"]):
            tokens = lib.tokens(workloads.words_for(name, n, job["seed"])[0])
            times.append(_warm(lambda: lib.parse(parser, tokens), runs, gc.collect, best_time)[0])
            sizes.append(len(tokens))
            del tokens
        return {"seconds": times, "tokens": sizes}
    raise ValueError(f"no task {task!r}")


def fresh(job):
    """`figure(job)`, measured in a fresh process of its own."""
    return in_child(__file__, ["--child", json.dumps(job)])


HOW = ("How rows are timed: each figure is one library on one task, in a fresh process of its own "
       "(alike for every library: all of them imported, the grammar and the tokens made before the "
       "clock starts), after one untimed run of the task; the figure is the median of --runs runs, "
       "or the best of them where a table says so. The build, table, parse and states rows take "
       "--rounds such children of each library, the libraries taking turns: a figure is the median "
       "of its rounds', a ratio the median of the rounds' own ratios, so that a swing of the "
       "machine's speed touches every library alike. The second-build rows take no untimed run: the "
       "first build is the one they compare against.")


# ---------------------------------------------------------------- rows, in the parent

def available():
    """The libraries to measure, ours first, and lines about those that are missing."""
    libs, missing = [Ours], []
    for cls, module, package in ((Lark, lark, "python3-lark"), (Ply, ply, "python3-ply")):
        if module is None:
            missing.append(f"{cls.name} is not installed ({package}): skipped")
        else:
            libs.append(cls)
    return libs, missing


def _ms(seconds):
    return f"{seconds * 1000:.1f}"


def _figures(libs, rounds=1, **job):
    """{library: figure} for one job, each library in a child of its own per round. Over
    several rounds the libraries take turns (who goes first rotates), so that a swing of the
    machine's speed reaches each of them alike: a figure's "seconds" is then the median of its
    rounds', and "rounds" keeps each round's for the ratios."""
    got = {cls.name: [] for cls in libs}
    for r in range(rounds):
        for cls in libs[r % len(libs):] + libs[:r % len(libs)]:
            if not got[cls.name] or "seconds" in got[cls.name][0]:  # a library without a figure says so once
                got[cls.name].append(fresh({**job, "library": cls.name}))
    out = {}
    for name, figures in got.items():
        out[name] = figures[0]
        if len(figures) > 1 and "seconds" in figures[0]:
            seconds = [f["seconds"] for f in figures]
            out[name] = {**figures[0], "seconds": statistics.median(seconds), "rounds": seconds}
    return out


def measure(name, n, runs, libs, seed=1, lr1=False, rounds=1):
    """`{(task, library): figure}` for one grammar, and "tokens": the input's length; each
    library's parse values are checked in its child."""
    modes = []
    if name in workloads.INPUTS:
        modes = ["parse trees"] + (["parse values"] if workloads.SEMANTICS[name] is not None else [])
    out = {"tokens": 0}
    for task in ["build", "tables"] + (["LR(1) tables"] if lr1 else []) + modes:
        for library, got in _figures(libs, rounds, task=task, grammar=name, runs=runs, tokens=n, seed=seed).items():
            out[task, library] = got
            out["tokens"] = got.get("tokens", out["tokens"])
    return out


def measure_states(name, runs, libs, best=False, rounds=1):
    """One row: the LALR states of a grammar with conflicts, ours against the peers'."""
    found = _figures(libs, rounds, task="states", grammar=name, runs=runs, best=best)
    return [_row(name, "LALR states" + (" (best)" if best else ""), found, libs)]


def measure_again(name, runs, libs):
    """Rows for a second build of one grammar in one process (our closure caches kept): the
    parser, and the LR(1) tables, which the peers do not build."""
    rows = []
    for what in ("build", "LR(1) tables"):
        found = _figures(libs, task="again", grammar=name, runs=runs, what=what)
        first, second = found["orvalt"]["first"], found["orvalt"]["second"]
        out = {k: {"seconds": v["second"]} if "second" in v else v for k, v in found.items()}
        rows.append(_row(name, f"{what}, second (first {_ms(first)}: x{second / first:.2f})", out, libs))
    return rows


def measure_growth(name, n, runs, libs, seed=1):
    """One row: parse trees at n and 4n tokens, the collector on; per library the two times
    (the best of `runs`, which a shared machine's load disturbs least) and the growth
    exponent, and each peer's time at 4n over ours."""
    found = _figures(libs, task="growth", grammar=name, runs=runs, tokens=n, seed=seed)
    sizes = found["orvalt"]["tokens"]
    row = [grammars.label(name), f"{sizes[0]} -> {sizes[1]}"]
    ours = found["orvalt"]["seconds"][1]
    for cls in libs:
        small, large = found[cls.name]["seconds"]
        row += [f"{_ms(small)} -> {_ms(large)}", f"{math.log(large / small, 4):.2f}"]
        if cls is not libs[0]:
            row.append(f"{large / ours:.2f}x")
    return row


def growth_header(libs):
    header = ["grammar", "tokens", "orvalt ms", "orvalt exp"]
    for cls in libs[1:]:
        header += [f"{cls.name} ms", f"{cls.name} exp", f"{cls.name}/orvalt"]
    return header


def measure_copies(name, ks, runs, libs):
    """Rows for the LALR states of k copies of a grammar, each k, then one per step from a k
    to the next with each library's growth exponent e (time ~ k^e). Times are the best of
    `runs`, which a shared machine's load disturbs least."""
    rows, times = [], []
    for k in ks:
        rows += measure_states(grammars.copies(name, k), runs, libs, best=True)
        times.append([rows[-1][3]] + rows[-1][4::2])  # each library's ms
    for (k0, t0), (k1, t1) in zip(zip(ks, times), zip(ks[1:], times[1:])):
        exponents = []
        for a, b in zip(t0, t1):
            try:
                exponents.append(f"{math.log(float(b) / float(a)) / math.log(k1 / k0):.2f}")
            except ValueError:  # a library that could not be timed
                exponents.append("-")
        rows.append([f"{grammars.label(name)} x{k0} -> x{k1}", "", "growth exponent", exponents[0]]
                    + [x for e in exponents[1:] for x in (e, "")])
    return rows


def _row(name, task, found, libs):
    """A table row from each library's figure; a peer's ratio is the median of the rounds' own
    ratios where there were rounds."""
    ours = found["orvalt"]
    row = [grammars.label(name), grammars.size(name), task, _ms(ours["seconds"])]
    for cls in libs[1:]:
        theirs = found[cls.name]
        if "error" in theirs:
            row += [theirs["error"], "-"]
            continue
        if "rounds" in theirs and "rounds" in ours:
            ratio = statistics.median(t / o for t, o in zip(theirs["rounds"], ours["rounds"]))
        else:
            ratio = theirs["seconds"] / ours["seconds"]
        row += [_ms(theirs["seconds"]), f"{ratio:.2f}x"]
    return row


def header(libs):
    h = ["grammar", "productions", "task", "orvalt ms"]
    for cls in libs[1:]:
        h += [f"{cls.name} ms", f"{cls.name}/orvalt"]
    return h


def rows_of(name, result, libs):
    """Table rows: one per task, our figure, theirs and their ratio to ours."""
    return [_row(name, task, {cls.name: result[task, cls.name] for cls in libs}, libs)
            for task in ("build", "tables", "LR(1) tables", "parse trees", "parse values")
            if (task, "orvalt") in result]


def legend(names):
    """Rows that say what each grammar of the tables is."""
    return [[grammars.label(n), grammars.size(n), grammars.ABOUT[n][0]] for n in names]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3, help="timed runs in each child")
    parser.add_argument("--rounds", type=int, default=5,
                        help="children of each library, taking turns, for the build, table, parse and states rows")
    parser.add_argument("--tokens", type=int, default=200_000)
    parser.add_argument("--grammars", default=",".join(GRAMMARS))
    parser.add_argument("--lr1", default=",".join(LR1), help="grammars whose LR(1) tables are timed too")
    parser.add_argument("--states", default=",".join(STATES), help="grammars whose LALR states are timed")
    parser.add_argument("--again", default=",".join(AGAIN), help="grammars built twice in one process")
    parser.add_argument("--growth", default=",".join(GROWTH), help="grammars parsed at two sizes, collector on")
    parser.add_argument("--growth-tokens", type=int, default=100_000, help="the smaller size of --growth")
    parser.add_argument("--copies", default=",".join(map(str, COPIES)),
                        help="numbers of disjoint Pascal copies whose LALR states are timed")
    parser.add_argument("--copies-runs", type=int, default=7, help="runs of each copies build")
    parser.add_argument("--markdown", action="store_true", help="print the tables in Markdown")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.child:
        print(json.dumps(figure(json.loads(args.child))))
        return
    split = lambda text: list(filter(None, text.split(",")))  # noqa: E731
    lr1 = set(split(args.lr1))
    libs, missing = available()
    for line in missing:
        print(line)
    print(f"load average at the start: {load_average()}", flush=True)
    rows, names = [], []
    for name in split(args.grammars):
        result = measure(name, args.tokens, args.runs, libs, lr1=name in lr1, rounds=args.rounds)
        rows += rows_of(name, result, libs)
        names.append(name)
        print(f"{name}: done" + (f", {result['tokens']} tokens parsed" if result["tokens"] else ""), flush=True)
    for name in split(args.states):
        name = grammars.made(name)
        rows += measure_states(name, args.runs, libs, rounds=args.rounds)
        names.append(name)
        print(f"{name}: states done", flush=True)
    for name in split(args.again):
        rows += measure_again(name, args.runs, libs)
        names.append(name)
        print(f"{name}: second builds done", flush=True)
    growth = []
    for name in split(args.growth):
        growth.append(measure_growth(name, args.growth_tokens, args.runs, libs))
        names.append(name)
        print(f"{name}: growth done", flush=True)
    ks = [int(k) for k in split(args.copies)]
    if ks:
        rows += measure_copies("PASCAL", ks, args.copies_runs, libs)
        names += [grammars.copies("PASCAL", k) for k in ks]
        print("PASCAL copies: states done", flush=True)
    print()
    print(HOW)
    print()
    print(table(legend(list(dict.fromkeys(names))), ["grammar", "productions", "what it is"], args.markdown))
    print()
    print(table(rows, header(libs), args.markdown))
    if growth:
        print("\nparse trees at n and 4n tokens, collector on: best time and growth exponent")
        print(table(growth, growth_header(libs), args.markdown))
    print(f"\nload average at the end: {load_average()}")


if __name__ == "__main__":
    main()
