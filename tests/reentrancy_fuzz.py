"""Seeded reentrancy fuzzer: random small grammars whose symbols, overrides, reductors and
table keys run hostile host code, which at a random moment of a build or a parse rewrites
the items, states, grammars, closure caches, FIRST sets and parsers that native code holds.

Every operation must return or raise an ordinary exception: a crash, a SystemError or a
hang is a finding. In calm cases the host code changes nothing, and a parser built from a
textbook grammar that refuses one of its sentences is a finding too. Each case runs from
its own seed, so a finding replays alone:

    ./dev python tests/reentrancy_fuzz.py --seconds 60 [--seed N] [--allocator debug]
    ./dev python tests/reentrancy_fuzz.py --replay SEED      (one case, in this process)
"""
import argparse
import faulthandler
import gc
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

CASE_TIMEOUT = 20  # seconds; a case still running then is a hang


# ---------------------------------------------------------------- the child: cases

def run_case(seed, verbose=False):
    """Runs the case of `seed`; returns the findings (texts), empty when it behaved."""
    from orvalt.common.types import AST, ASTListView, Symbol, Token
    from orvalt.grammar.grammar import AttributedGrammar, Grammar, Production
    from orvalt.parser import tarnwick as tarnwick_module
    from orvalt.parser.bottom_up_parser_actions import BottomUpParserAction
    from orvalt.parser.corvask import LR1Item, LR1State
    from orvalt.parser.dorsely import LR0Item, LR0State
    from orvalt.parser.fennock import LALRItem, LALRState
    from orvalt.parser.parser import BottomUpParser
    from orvalt.parser.parser_type import ParserType
    from orvalt.parser.tarnwick import Tarnwick
    from reentrancy_kit import fields, set_fields, tok

    rng = random.Random(seed)
    findings = []
    item_classes = (LR0Item, LR1Item, LALRItem)
    state_classes = (LR0State, LR1State, LALRState)
    shift, reduce_, accept = (format(m, "") for m in BottomUpParserAction)

    # The hostile calls count; at the trigger counts one rewrite runs.
    world = {"calls": 0, "rewrites": 0, "busy": False, "grammar": None, "parser": None, "kept": []}
    # Rewrites at log-uniform moments (early ones hit the start of an operation, late ones
    # deep loops), or at any call with a small chance, a few per operation at most.
    triggers = {int(2 ** rng.uniform(0, 12)) for _ in range(rng.randint(1, 4))}
    chance = 2 ** rng.uniform(-10, -2) if rng.random() < 0.5 else 0.0
    # Calm cases: host code runs but changes nothing, so a textbook grammar's parser must
    # take its sentences.
    calm = rng.random() < 0.2
    if calm:
        triggers, chance = set(), 0.0

    def junk_symbol():
        return Symbol(rng.choice(["j", "k", "$", "S"]), rng.random() < 0.5, False)

    def junk_value():
        return rng.choice([None, 0, "x", [], set(), {}, junk_symbol(), [junk_symbol(), 1], {junk_symbol()}])

    def rewrite_list(lst):
        r = rng.random()
        if r < 0.3:
            lst.clear()
        elif r < 0.5:
            lst.append(junk_value())
        elif r < 0.7 and lst:
            lst[rng.randrange(len(lst))] = junk_value()
        elif lst:
            lst[:] = [junk_symbol() for _ in range(rng.randint(0, 3))]

    def rewrite_container(c):
        if isinstance(c, list):
            rewrite_list(c)
        elif isinstance(c, set):
            r = rng.random()
            if r < 0.4:
                c.clear()
            elif r < 0.7:
                c.add(junk_symbol())
            elif c:
                c.pop()
        elif isinstance(c, dict):
            r = rng.random()
            if r < 0.4:
                c.clear()
            elif c and r < 0.7:
                c.pop(next(iter(c)))
            elif c:
                c[next(iter(c))] = junk_value()
            else:
                c[junk_symbol()] = junk_value()

    def rewrite_object(o):
        """One change to a field of o: replaced (through its saved state) or changed in place."""
        try:
            names = fields(o)
        except Exception:
            return
        name = rng.choice(list(names))
        value = names[name]
        if rng.random() < 0.5 and isinstance(value, (list, set, dict)):
            rewrite_container(value)
        else:
            choices = [None, junk_value()]
            if isinstance(value, (list, set, dict)):
                choices += [type(value)(value), type(value)()]
            try:
                set_fields(o, **{name: rng.choice(choices)})
            except Exception:
                pass

    def rewrite():
        """One hostile rewrite of something native code may hold right now."""
        kind = rng.choice(["item", "item", "state", "grammar", "grammar", "cache", "parser", "kept", "replace",
                           "production", "symbol", "token"])
        if kind in ("item", "state", "production", "symbol", "token"):
            classes = {"item": item_classes, "state": state_classes, "production": (Production,),
                       "symbol": (HSymbol,), "token": (Token,)}[kind]
            found = [o for o in gc.get_objects() if isinstance(o, classes)]
            for o in rng.sample(found, min(len(found), rng.randint(1, 3))):
                rewrite_object(o)
        elif kind == "grammar" and world["grammar"] is not None:
            rewrite_object(world["grammar"])
        elif kind == "replace" and world["grammar"] is not None:
            g = world["grammar"]  # every container field replaced by an equal copy: the old ones go
            set_fields(g, **{k: type(v)(v) for k, v in fields(g).items() if isinstance(v, (dict, set))})
        elif kind == "cache":
            cache = getattr(tarnwick_module, rng.choice(["_closures", "_closures_lr1", "_closures_lalr"]))
            if cache and rng.random() < 0.5:
                key = rng.choice(list(cache))
                cache[key] = rng.choice([None, set(), {junk_symbol()}])
            else:
                cache.clear()
        elif kind == "parser" and world["parser"] is not None:
            p = world["parser"]
            r = rng.random()
            if r < 0.3:
                set_fields(p, _reductors=rng.choice([{}, None, dict(fields(p)["_reductors"] or {})]))
            elif r < 0.6:
                rewrite_object(p)
            else:
                try:
                    p.parse([])
                except Exception:
                    pass
        elif kind == "kept" and world["kept"]:
            for s in world["kept"]:
                rewrite_container(s)
        gc.collect()

    def hostile():
        if world["busy"]:
            return
        world["calls"] += 1
        if world["calls"] in triggers or (world["rewrites"] < 5 and rng.random() < chance):
            world["rewrites"] += 1
            world["busy"] = True
            try:
                rewrite()
            except Exception:
                pass
            finally:
                world["busy"] = False

    class HSymbol(Symbol):
        def __hash__(self):
            hostile()
            return Symbol.__hash__(self)

        def __eq__(self, other):
            hostile()
            return Symbol.__eq__(self, other)

        def __format__(self, spec):
            hostile()
            return Symbol.__format__(self, spec)

    # ---- the grammar
    n_nt, n_t = rng.randint(1, 3), rng.randint(1, 3)

    def make_symbol(text, terminal, epsilon=False):
        cls = HSymbol if rng.random() < 0.6 else Symbol
        return cls(text, terminal, epsilon)

    nts = [make_symbol("S", False)] + [make_symbol(n, False) for n in "ABC"[:n_nt]]
    ts = [make_symbol(t, True) for t in "abc"[:n_t]]
    eps = make_symbol("ε", True, True) if rng.random() < 0.3 else None
    # Half the cases take a textbook grammar (no conflicts, so builds run to the end), the
    # others a random one.
    rules = None
    if calm or rng.random() < 0.5:
        from grammar_fixtures import ASSIGN, CC, EPSILON, EXPR
        rules = rng.choice([ASSIGN, CC, EPSILON, EXPR])
        heads = list(dict.fromkeys(h for h, _ in rules))
        texts = list(dict.fromkeys(t for _, body in rules for t in body if t not in heads))
        by_text = {h: make_symbol(h, False) for h in heads}
        by_text.update({t: make_symbol(t, True, t == "ε") for t in texts})
        nts = [by_text[h] for h in heads]
        ts = [by_text[t] for t in texts if t != "ε"]
        eps = by_text.get("ε")
    attributed = not calm and rng.random() < 0.4

    def reductor(nodes: ASTListView) -> AST:
        hostile()
        r = rng.random()
        if r < 0.03:
            raise ValueError("reductor refuses")
        if r < 0.06:
            return 42  # not a node
        return nodes[0] if len(nodes) else None

    def kept(s):
        """A FIRST or FOLLOW set handed out: half the time a copy that a rewrite may change later."""
        hostile()
        if rng.random() < 0.5:
            s = set(s)
            world["kept"].append(s)
        return s

    class HGrammar(AttributedGrammar if attributed else Grammar):
        def first(self, production):
            return kept(super().first(production))

        def follow(self, symbol):
            return kept(super().follow(symbol))

        if attributed:
            def get_reductor(self, production):
                hostile()
                return super().get_reductor(production)

    base = AttributedGrammar if attributed else Grammar
    cls = HGrammar if rng.random() < 0.6 else base
    world["busy"] = True  # the grammar is written in peace
    g = cls(nts[0], "$")
    bodies = []
    if rules is not None:
        for head, body in rules:
            bodies.append((by_text[head], tuple(by_text[t] for t in body)))
    for head in nts if rules is None else ():
        for _ in range(rng.randint(1, 3)):
            body = tuple(rng.choice(nts + ts) for _ in range(rng.randint(0 if eps is None else 1, 3)))
            if eps is not None and rng.random() < 0.2:
                body = (eps,)
            if not body:
                body = (rng.choice(ts),)
            bodies.append((head, body))
    for head, body in bodies:
        try:
            if attributed:
                g[head] += (body, reductor)
            else:
                g[head] += body
        except Exception:
            pass
    world["grammar"] = g
    world["busy"] = False

    def sentence(symbol, depth, cut=None):
        """Terminals derived from symbol; `cut` (a list) records a derivation left unfinished."""
        if symbol.is_terminal:
            return [] if symbol.is_epsilon else [symbol]
        options = [b for h, b in bodies if h == symbol]
        if not options or depth > 6:
            if cut is not None:
                cut.append(symbol)
            return []
        body = rng.choice(options)
        return [t for s in body for t in sentence(s, depth + 1, cut)]

    def token_stream():
        words = sentence(nts[0], 0)
        if rng.random() < 0.3 and words:
            words.insert(rng.randrange(len(words)), rng.choice(ts + nts))
        stream = [tok(w, "w%d" % i, 1, i) for i, w in enumerate(words)]
        if rng.random() < 0.1:
            stream.append(tok(g.end_symbol, "$", 1, 99))
        return stream

    def hostile_item_class(base):
        """A subclass of an item class whose hash, equality and text run hostile code."""
        class HItem(base):
            def __hash__(self):
                hostile()
                return base.__hash__(self)

            def __eq__(self, other):
                hostile()
                return base.__eq__(self, other)

            def __str__(self):
                hostile()
                return base.__str__(self)
        return HItem

    hostile_items = {cls: hostile_item_class(cls) for cls in item_classes}

    def some_items(cls):
        head, body = rng.choice(bodies)
        dot = rng.randint(0, len(body))
        extra = {LR0Item: (), LR1Item: (g.end_symbol,), LALRItem: ({g.end_symbol},)}[cls]
        made = hostile_items[cls] if rng.random() < 0.3 else cls
        return {made(head, list(body[:dot]), list(body[dot:]), *extra)}

    # ---- the operations
    def op_closure():
        cls, fn = rng.choice([(LR0Item, Tarnwick.closure_lr0), (LR1Item, Tarnwick.closure_lr1),
                              (LALRItem, Tarnwick.closure_lalr)])
        return fn(some_items(cls), g)

    def op_goto():
        cls, fn = rng.choice([(LR0Item, Tarnwick.goto_lr0), (LR1Item, Tarnwick.goto_lr1),
                              (LALRItem, Tarnwick.goto_lalr)])
        return fn(some_items(cls), rng.choice(nts + ts), g)

    def op_grammar():
        """The grammar's own computations: FIRST, FOLLOW, transformations, its text and identity."""
        out = []
        for _ in range(rng.randint(1, 4)):
            r = rng.randrange(6)
            if r == 0:
                out.append(g.first([rng.choice(nts + ts) for _ in range(rng.randint(0, 3))]))
            elif r == 1:
                out.append(g.follow(rng.choice(nts)))
            elif r == 2:
                out.append(rng.choice([Grammar.AugmentGrammar, Grammar.Reverse])(g))
            elif r == 3:
                out.append(rng.choice([Grammar.IsLeftRegular, Grammar.IsRightRegular, Grammar.IsRegular])(g))
            elif r == 4:
                out.append(g.to_dict())
            else:
                out.append((g.id, str(g)))
        return out

    def op_items():
        """Items and states made, printed, compared, hashed and pickled while host code runs."""
        out = []
        for cls, state_cls in zip(item_classes, state_classes):
            made = {some_items(cls).pop() for _ in range(rng.randint(1, 4))}
            state = state_cls(made, rng.randint(0, 9))
            for it in made:
                out.append((str(it), hash(it), it == rng.choice(list(made)), it.__reduce__()))
            out.append((state.id, state == state_cls(set(made)), state.items))
        return out

    def op_parser_queries():
        """A parser's table lookups, expected symbols and reductor registry under host code."""
        p = Tarnwick.build_parser(g, rng.choice(list(ParserType)))
        world["parser"] = p
        state = fields(p)
        names = sorted({k[0] for k in state["_action_table"]})
        out = []
        for _ in range(rng.randint(1, 6)):
            name, sym = rng.choice(names), rng.choice(nts + ts)
            out += [p.action(name, sym), p.goto(name, sym), p.expected(name)]
            head, body = rng.choice(bodies)
            prod = Production(head, list(body))
            p.add_reductor(prod, reductor)
            out.append(p.get_reductor(prod))
        return out + parse_some(p)

    def op_collection():
        return rng.choice([Tarnwick.get_canonical_lr0_states, Tarnwick.get_canonical_lr1_states,
                           Tarnwick.get_canonical_lalr_states, Tarnwick.build_lookaheads_propagation_edges])(g)

    def op_kernels():
        states = Tarnwick.get_canonical_lr0_states(g)
        return [Tarnwick.get_kernel_items_lr0(s, g) for s in states]

    def op_tables():
        return rng.choice([Tarnwick.get_goto_action_tables_slr, Tarnwick.get_goto_action_tables_lr1,
                           Tarnwick.get_goto_action_tables_lalr])(g)

    def parse_some(p):
        """Three parses by p; a parse may fail, but not with a SystemError."""
        world["parser"] = p
        out = []
        for _ in range(3):
            try:
                out.append(p.parse(token_stream()))
            except SystemError:
                raise
            except Exception:
                pass
        return out

    def op_build_and_parse():
        t = rng.choice(list(ParserType))
        build = Tarnwick.build_parser_from_attributed if attributed else Tarnwick.build_parser
        p = build(g, t)
        if not attributed and world["rewrites"] == 0:
            # Host code ran but changed nothing: a sentence of the grammar must parse.
            for _ in range(3):
                cut = []
                words = sentence(nts[0], 0, cut)
                if cut:
                    continue
                try:
                    tree = p.parse([tok(w, "w%d" % i, 1, i) for i, w in enumerate(words)])
                except Exception as e:
                    findings.append(f"seed {seed}: {t.name} parser refuses {' '.join(map(str, words))!r}: {e!r}")
                else:
                    if tree is not None and tree.symbol != nts[0]:
                        findings.append(f"seed {seed}: {t.name} parse gives {tree.symbol!r}, not {nts[0]!r}")
        return parse_some(p)

    class Key:
        """A REDUCE target that runs hostile code when hashed or compared."""

        def __init__(self, p):
            self.head, self.production = p.head, p.production

        def __hash__(self):
            hostile()
            return hash((self.head, len(self.production)))

        def __eq__(self, other):
            hostile()
            return isinstance(other, Key) and self.head == other.head and self.production == other.production

    def op_perturbed_tables():
        """Tables built from the grammar, then perturbed: entries moved, kinds swapped, keys hostile."""
        Tarnwick.clear_cache()
        world["grammar"] = None  # the tables are made in peace
        try:
            p0 = Tarnwick.build_parser(g, rng.choice(list(ParserType)))
        finally:
            world["grammar"] = g
        state = fields(p0)
        goto, action = dict(state["_goto_table"]), dict(state["_action_table"])
        names = sorted({k[0] for k in action} | set(goto.values()))
        symbols = list({k[1] for k in action} | {k[1] for k in goto})
        for _ in range(rng.randint(0, 4)):
            key = (rng.choice(names), rng.choice(symbols))
            r = rng.random()
            if r < 0.3:
                action[key] = (shift, rng.choice(names))
            elif r < 0.5:
                action[key] = (accept, None)
            elif r < 0.7 and action:
                action.pop(rng.choice(list(action)))
            elif r < 0.85:
                goto[key] = rng.choice(names)
            else:
                head, body = rng.choice(bodies)
                action[key] = (reduce_, Production(head, list(body)))
        for key, (kind, target) in list(action.items()):
            if kind == reduce_ and rng.random() < 0.5:
                action[key] = (kind, Key(target))
        p = BottomUpParser(state["_initial_state"], goto, action)
        for key, (kind, target) in action.items():
            if kind == reduce_ and rng.random() < 0.7:
                p.add_reductor(target, reductor)
        if rng.random() < 0.1:  # a restore may put in place what add_reductor refuses
            set_fields(p, _reductors={t: None for k, t in action.values() if k == reduce_})
        return parse_some(p)

    def op_random_tables():
        """Tables made up at random (no grammar behind them), parsed with random tokens."""
        names = ["I%d" % i for i in range(rng.randint(1, 6))]
        symbols = nts + ts + [g.end_symbol] + ([eps] if eps is not None else [])
        goto, action = {}, {}
        for _ in range(rng.randint(1, 25)):
            key = (rng.choice(names), rng.choice(symbols))
            r = rng.random()
            if r < 0.4:
                action[key] = (shift, rng.choice(names))
            elif r < 0.7:
                head, body = rng.choice(bodies)
                action[key] = (reduce_, rng.choice([Production(head, list(body)), Key(Production(head, list(body)))]))
            elif r < 0.8:
                action[(rng.choice(names), g.end_symbol)] = (accept, None)
            else:
                goto[key] = rng.choice(names)
        action.setdefault((names[0], g.end_symbol), (accept, None))
        p = BottomUpParser(names[0], goto, action)
        for kind, target in action.values():
            if kind == reduce_ and rng.random() < 0.5:
                p.add_reductor(target, reductor)
        out = parse_some(p)
        for _ in range(2):
            stream = [tok(rng.choice(symbols), "r%d" % i, 1, i) for i in range(rng.randint(0, 6))]
            try:
                out.append(p.parse(stream))
            except SystemError:
                raise
            except Exception:
                pass
        return out

    ops = [op_random_tables, op_items, op_parser_queries, op_grammar, op_closure, op_goto, op_collection, op_kernels, op_tables, op_build_and_parse, op_perturbed_tables]
    chosen = rng.sample(ops, rng.randint(1, 3))
    if calm and op_build_and_parse not in chosen:
        chosen.append(op_build_and_parse)
    for op in chosen:
        world["calls"] = world["rewrites"] = 0
        try:
            Tarnwick.clear_cache()
        except Exception:
            pass
        try:
            op()
        except SystemError as e:
            findings.append(f"seed {seed}: {op.__name__}: SystemError: {e}")
        except (Exception, RecursionError) as e:
            if verbose:
                try:
                    text = str(e)
                except Exception:  # the error names an object that host code broke
                    text = "<no text>"
                print(f"  {op.__name__}: {type(e).__name__}: {text}"[:300])
        else:
            if verbose:
                print(f"  {op.__name__}: ok")
        if verbose:
            print(f"    {world['calls']} hostile calls, triggers {sorted(triggers)}")
    world.clear()
    gc.collect()
    return findings


def child(first, count):
    """Runs cases first .. first + count - 1, naming each before it starts."""
    faulthandler.enable()
    for seed in range(first, first + count):
        print(f"case {seed}", flush=True)
        faulthandler.dump_traceback_later(CASE_TIMEOUT, exit=True)
        for finding in run_case(seed):
            print(f"finding {finding}", flush=True)
        faulthandler.cancel_dump_traceback_later()
    print("done", flush=True)


# ---------------------------------------------------------------- the parent

def fuzz(seconds=None, seed=0, allocator="pymalloc", count=None, batch=200):
    """Runs the cases from `seed` on in child processes, `count` of them or as many as fit in
    about `seconds`; returns the findings and the number of cases run."""
    from isolated import run

    findings, cases = [], 0
    deadline = time.monotonic() + (seconds if seconds is not None else 24 * 3600)
    next_seed = seed
    while time.monotonic() < deadline and (count is None or next_seed < seed + count):
        budget = deadline - time.monotonic()
        size = batch if count is None else min(batch, seed + count - next_seed)
        status, out, err = run([os.path.abspath(__file__), "--child", str(next_seed), str(size)], allocator,
                               timeout=min(budget, 3600) + CASE_TIMEOUT + 5)
        started = [int(line.split()[1]) for line in out.splitlines() if line.startswith("case ")]
        findings += [line[len("finding "):] for line in out.splitlines() if line.startswith("finding ")]
        cases += len(started)
        if status == 0:
            next_seed += size
            continue
        if status is None:  # the time ran out in the middle of a batch
            if started and "Timeout" in err:
                findings.append(f"seed {started[-1]}: hangs")
            break
        last = started[-1] if started else next_seed
        tail = [line for line in err.splitlines() if line.strip()][-12:]
        findings.append(f"seed {last}: exit status {status} ({allocator})\n    " + "\n    ".join(tail))
        next_seed = last + 1
    return findings, cases


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--cases", type=int, help="this many cases, however long they take")
    ap.add_argument("--seed", type=int, default=0)
    ap.add_argument("--allocator", default="pymalloc", choices=["pymalloc", "debug", "malloc"])
    ap.add_argument("--replay", type=int, help="run one case in this process, showing each outcome")
    ap.add_argument("--child", nargs=2, type=int, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        return child(*args.child)
    if args.replay is not None:
        found = run_case(args.replay, verbose=True)
        print("\n".join(found) or "no finding")
        return 1 if found else 0
    findings, cases = fuzz(None if args.cases else args.seconds, args.seed, args.allocator, args.cases)
    print(f"{cases} cases from seed {args.seed}, {len(findings)} findings")
    for f in findings:
        print(f)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
