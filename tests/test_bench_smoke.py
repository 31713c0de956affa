"""The benchmark scripts and the demo on tiny inputs, so that they keep working."""
import ast
import json
import os
import re
import sys

import pytest

ROOT = os.path.join(os.path.dirname(__file__), "..")
sys.path.insert(0, os.path.join(ROOT, "bench"))

import compare  # noqa: E402
from common import build_grammar  # noqa: E402
import grammars  # noqa: E402
import growth  # noqa: E402
import parse  # noqa: E402
import tables  # noqa: E402
import workloads  # noqa: E402
from common import build_grammar  # noqa: E402
from common import table as common_table  # noqa: E402
from isolated import SANITIZED, output, run  # noqa: E402
from orvalt.parser.tarnwick import Tarnwick  # noqa: E402


@pytest.mark.parametrize(
    "grammar, method, states, goto, action",
    [
        ("EXPRESSION", "SLR", 12, 22, 45),
        ("EXPRESSION", "LALR", 12, 22, 45),
        ("EXPRESSION", "LR1", 22, 38, 71),
        ("JSON", "LALR", 26, 55, 106),
        ("PASCAL", "LALR", 367, 1485, 2988),
        ("SQL", "LALR", 458, 2230, 5968),
    ],
)
def test_tables_rows(grammar, method, states, goto, action):
    row = tables.measure(grammar, method, runs=1)
    assert row[:6] == (grammar, len(grammars.parse_rules(getattr(grammars, grammar))), method, states, goto, action)
    float(row[6])


def test_tables_main_skips_the_slow_build_unless_asked(capsys):
    tables.main(["--runs", "1", "--grammars", "EXPRESSION"])
    out = capsys.readouterr().out
    assert out.count("EXPRESSION") == 6 and "skipped" not in out  # streamed and tabled, 3 methods
    tables.SLOW.add(("EXPRESSION", "LR1"))
    try:
        tables.main(["--runs", "1", "--grammars", "EXPRESSION"])
        assert "skipped (slow, ask with --all or --methods): LR1 on EXPRESSION" in capsys.readouterr().out
    finally:
        tables.SLOW.discard(("EXPRESSION", "LR1"))


@pytest.mark.parametrize("grammar", ["EXPRESSION", "JSON"])
def test_parse_rows_check_values(grammar):
    rows = parse.measure(grammar, ["SLR", "LR1", "LALR1"], n=300, runs=1)
    assert [(r[1], r[2]) for r in rows] == [(m, mode) for m in ("SLR", "LR1", "LALR1") for mode in ("trees", "values")]
    assert all(r[3] >= 300 for r in rows)


def test_growth_rows():
    assert [r[0] for r in growth.walk_rows((50, 100), 1)] == ["99", "199"]
    alone, interrupted = growth.interrupt_rows(4, 60)  # done long before the timer
    assert alone[2] == "finished" and interrupted[1:] == ("not taken", "")


def test_inputs_are_what_they_claim():
    words = workloads.expression_words(400, seed=3)
    text = " ".join(text for _, text in words)
    assert workloads.expression_value(words) == eval(text) % workloads.MODULUS
    document = workloads.json_document(300, seed=3)
    words = workloads.json_words(document)
    assert len(words) >= 300 and json.loads(" ".join(text for _, text in words)) == document
    # every word of the C input is a terminal of the C grammar
    rules = grammars.parse_rules(grammars.ANSI_C)
    heads = {h for h, _ in rules}
    terminals = {s for _, body in rules for s in body} - heads
    assert {t for t, _ in workloads.c_words(500)} <= terminals


@pytest.fixture
def in_process(monkeypatch):
    """compare's figures measured in this process, through the JSON a child would print."""
    monkeypatch.setattr(compare, "fresh", lambda job: json.loads(json.dumps(compare.figure(job))))


def test_compare_on_the_expression_grammar(in_process, capsys):
    libs, missing = compare.available()
    result = compare.measure("EXPRESSION", 300, 1, libs)  # raises if a library computes a wrong value
    rows = compare.rows_of("EXPRESSION", result, libs)
    assert [r[:3] for r in rows] == [["EXPRESSION", "6", task] for task in
                                     ("build", "tables", "parse trees", "parse values")]
    assert all(len(r) == len(compare.header(libs)) == 4 + 2 * (len(libs) - 1) for r in rows)
    compare.main(["--runs", "1", "--tokens", "100", "--grammars", "JSON", "--growth", "JSON", "--growth-tokens", "100"])
    out = capsys.readouterr().out
    assert "parse values" in out and all(line in out for line in missing)
    assert "collector on: best time and growth exponent" in out


@pytest.mark.parametrize("name, label, size", [
    ("ANSI_C", "ANSI_C", "218"),
    ("C85", "C85", "211"),
    ("SQL", "SQL (trimmed)", "242"),
    ("AWK", "AWK (trimmed)", "140 (9 empty)"),
    ("SIMULA", "SIMULA (trimmed)", "183 (4 empty)"),
    ("SIMULA_EMPTY_EPSILON", "SIMULA_EMPTY_EPSILON (trimmed)", "183 (4 empty)"),
    ("SIMULA_ACTIONS_68", "SIMULA_ACTIONS_68 (trimmed)", "251 (72 empty)"),
    ("PASCAL_16", "PASCAL_16", "3392"),
])
def test_rows_name_what_they_run(in_process, name, label, size):
    grammars.made(name)
    libs, _ = compare.available()
    (row,) = compare.measure_states(name, 1, libs) if name != "ANSI_C" else compare.rows_of(
        name, compare.measure(name, 100, 1, libs), libs)[:1]
    assert row[:2] == [label, size]
    assert compare.legend([name])[0][:2] == [label, size]


def test_every_grammar_says_what_it_is():
    with open(grammars.__file__, encoding="utf-8") as f:
        assigned = {t.id for node in ast.parse(f.read()).body if isinstance(node, ast.Assign)
                    for t in node.targets if isinstance(t, ast.Name)}
    kept = assigned & set(grammars.START)  # the grammars written in the module
    assert {"EXPRESSION", "ANSI_C", "C85", "SIMULA"} <= kept <= set(grammars.ABOUT)
    grammars.made("SIMULA_2"), grammars.made("CHAIN_100")  # and those made on demand
    assert grammars.ABOUT["SIMULA_2"] == ("2 disjoint copies of SIMULA", True)
    assert grammars.label("SIMULA_2") == "SIMULA_2 (trimmed)" and grammars.label("CHAIN_100") == "CHAIN_100"
    # the same grammar with its epsilon spelled "": the peers build the same rules
    name = grammars.made("AWK_EMPTY_EPSILON")
    assert grammars.ABOUT[name][0].endswith('epsilon spelled ""') and grammars.size(name) == grammars.size("AWK")
    epsilons = {s for s in build_grammar(name).symbols if s.is_epsilon}
    assert [s.symbol for s in epsilons] == [""] and compare.Names(name).rules == compare.Names("AWK").rules
    # mid-rule actions: an empty production of its own before the last symbol of a body
    rules = grammars.parse_rules(getattr(grammars, grammars.made("AWK_ACTIONS_3")))
    plain = [(h, b) for h, b in grammars.parse_rules(grammars.AWK) if len(b) >= 2][:3]
    assert [(h, b[:-2] + b[-1:]) for h, b in rules if any(s.startswith("act_") for s in b)] == plain
    assert rules[-3:] == [(f"act_{i}", ["ε"]) for i in (1, 2, 3)]


def test_compare_times_every_library_in_a_child_of_its_own():
    out = output([os.path.join(ROOT, "bench", "compare.py"), "--runs", "1", "--rounds", "1", "--grammars", "EXPRESSION",
                  "--lr1", "", "--states", "SIMULA", "--again", "", "--growth", "", "--copies", ""], timeout=600)
    lines = out.splitlines()
    assert lines[0].startswith("load average at the start: ") and lines[-1].startswith("load average at the end: ")
    assert compare.HOW in lines
    libs, _ = compare.available()
    rows = {tuple(cell.strip() for cell in line.split("  ") if cell.strip())[:3]: line for line in lines}
    assert ("SIMULA (trimmed)", "183 (4 empty)", "LALR states") in rows
    assert ("SIMULA (trimmed)", "183 (4 empty)", grammars.ABOUT["SIMULA"][0]) in rows
    assert {("EXPRESSION", "6", task) for task in ("build", "tables", "parse trees", "parse values")} <= set(rows)
    ratios = [c for c in rows["EXPRESSION", "6", "build"].split() if c.endswith("x")]
    assert len(ratios) == len(libs) - 1 and all(float(r[:-1]) > 0 for r in ratios)


def test_a_childs_failure_names_its_job():
    job = {"task": "nothing", "grammar": "EXPRESSION", "library": "orvalt", "runs": 1}
    status, _, err = run(["-c", f"import sys; sys.path.insert(0, {os.path.join(ROOT, 'bench')!r}); "
                                f"import compare; compare.fresh({job!r})"], timeout=300)
    assert status == 1 and "RuntimeError: compare.py --child" in err and "ValueError: no task 'nothing'" in err


def test_compare_growth_row(in_process):
    libs, _ = compare.available()
    row = compare.measure_growth("EXPRESSION", 200, 1, libs)
    assert len(row) == len(compare.growth_header(libs)) == 4 + 3 * (len(libs) - 1)
    small, large = map(int, row[1].split(" -> "))
    assert row[0] == "EXPRESSION" and small >= 200 and large >= 4 * 200
    float(row[3])  # our growth exponent


def test_rounds_take_turns_and_pair_their_ratios(monkeypatch):
    # ours 1, 2, 4 ms against a peer's 3, 2, 12: the rounds' ratios are 3, 1, 3, while the
    # medians alone (3 over 2) would say 1.5
    times = {"orvalt": [1, 2, 4], "lark": [3, 2, 12], "ply": [1, 2, 4]}
    order = []

    def fresh(job):
        order.append(job["library"])
        return {"seconds": times[job["library"]][order.count(job["library"]) - 1] / 1000}

    monkeypatch.setattr(compare, "fresh", fresh)
    libs = [compare.LIBRARIES[name] for name in times]
    (row,) = compare.measure_states("SIMULA", 1, libs, rounds=3)
    assert order == ["orvalt", "lark", "ply", "lark", "ply", "orvalt", "ply", "orvalt", "lark"]
    assert row[3:] == ["2.0", "3.0", "3.00x", "2.0", "1.00x"]
    # a library without a figure is asked once, not every round
    order.clear()
    monkeypatch.setattr(compare, "fresh", lambda job: {"error": "n/a"} if job["library"] == "ply" else fresh(job))
    (row,) = compare.measure_states("SIMULA", 1, libs, rounds=3)
    assert order == ["orvalt", "lark", "lark", "orvalt", "orvalt", "lark"] and row[-2:] == ["n/a", "-"]


def test_compare_without_inputs_times_construction_only(in_process):
    libs, _ = compare.available()
    rows = compare.rows_of("SQL", compare.measure("SQL", 300, 1, libs), libs)
    assert [r[2] for r in rows] == ["build", "tables"]
    rows = compare.rows_of("EXPRESSION", compare.measure("EXPRESSION", 100, 1, libs, lr1=True), libs)
    assert [r[2] for r in rows] == ["build", "tables", "LR(1) tables", "parse trees", "parse values"]
    assert rows[2][4::2] == ["n/a"] * (len(libs) - 1)  # the peers build no canonical LR(1) tables


def test_second_builds_in_one_process(in_process):
    libs, _ = compare.available()
    build, lr1 = compare.measure_again("EXPRESSION", 1, libs)
    assert build[2].startswith("build, second (first ") and lr1[2].startswith("LR(1) tables, second (first ")
    assert all(float(c[:-1]) > 0 for c in build[5::2]) and lr1[4::2] == ["n/a"] * (len(libs) - 1)


def test_markdown_tables():
    assert common_table([["a|b", 1]], ["x", "y"], markdown=True).splitlines() == [
        "| x | y |", "| --- | --- |", "| a\\|b | 1 |"]


def test_demo_prints_the_values():
    out = output([os.path.join(ROOT, "examples", "demo.py")], timeout=300).splitlines()
    assert out == [
        "LALR(1) states: 16",
        "'2 + 3 * 4' = 14",
        "'(2 + 3) * 4' = 20",
        "'100 / 8 - 2.5 * 3' = 5",
        "'7 - 2 - 1' = 4",
        "'((1))' = 1",
        "'2 * (3 + 4)\\n  / 7' = 2",
        "'12 + 4 ?* 2 #+ 1' = 21, with 2 lexical errors:",
        "  LEXICAL ERROR at line 1: Invalid token (column 8)",
        "  LEXICAL ERROR at line 1: Invalid token (column 13)",
        "'2 * (3 + )' -> Unexpected token ')' (symbol ')') at line 1, column 10; expected one of: '(', 'number'",
        "",
        "indented program, first tokens: x = 1 NL repeat 4 : NL IDENT x = x * 2 NL print x NL DEDENT row = 1 NL "
        "repeat ...",
        "it prints: 2 4 8 16 11 12 13 21 22 23 31 32 33 30",
        "lexical errors: 0",
    ]


def test_regex_automata_rows(capsys):
    import regex_automata

    regex_automata.main(["--runs", "1"])
    out = capsys.readouterr().out.splitlines()
    rows = {line.split("  ")[0]: line.split() for line in out[2:]}
    assert rows["[a-z]{1,50}"][1:2] == ["101"] and rows["[a-z]{1,50}"][3] == "51"
    assert rows["(ab|cd)*e{10,20}"][3] == "25"


def test_regex_automata_hostile_rows(capsys):
    import regex_automata

    regex_automata.main(["--hostile", "--sizes", "5,10", "--limit", "60"])
    out = capsys.readouterr().out.splitlines()
    rows = [[cell.strip() for cell in line.split("  ") if cell.strip()] for line in out[-len(regex_automata.HOSTILE):]]
    assert [r[0] for r in rows] == [name for name, _ in regex_automata.HOSTILE]
    assert all(len(r) == 3 and float(r[1]) >= 0 and float(r[2]) >= 0 for r in rows)


def test_lex_bench_runs_on_a_small_text():
    import lex

    rows = lex.measure(0.05, 1)
    assert rows[0][0] == "orvalt Lexer (regex)" and len({r[2] for r in rows}) == 1  # the same tokens
    rows = lex.measure(0.05, 1, idented=True)
    assert rows[0][0] == "orvalt IdentedLexer" and len({r[2] for r in rows}) == 1
    # One kind per keyword: every peer cuts the text as we do (checked inside), lark on fewer
    # tokens and only up to its limit of kinds.
    rows = lex.measure_many([3, 40], 300, 1, lark_max=3, lark_tokens=50)
    assert [(r[0], r[1].split()[0], r[3]) for r in rows] == [
        (3, "orvalt", 300), (3, "ply.lex,", 300), (3, "lark", 50), (40, "orvalt", 300), (40, "ply.lex,", 300)]

    # The peers' indentation pass gives IdentedLexer's tokens on the cases its tests pin.
    class Tok:
        def __init__(self, text, line, column):
            self.type = {"\t": "TAB", "\n": "NL"}.get(text, "ID")
            self.value, self.line, self.column = text, line, column

    def pass_over(text):
        toks, line, column = [], 1, 1
        for c in text:
            toks.append(Tok(c, line, column))
            line, column = (line + 1, 1) if c == "\n" else (line, column + 1)
        return "".join(t.value[0] for t in lex.indentation(toks, lambda t: t.line, lambda t: t.column))

    assert [pass_over(t) for t in ("\ta", "a\n\t\t\tb\n\tc", "a\n\tb\n\n\tc", "a\n\t\t", "a\tb")] == [
        "IaD", "a\nIIIb\nDDcD", "a\nIb\nD\nIcD", "a\nI\tD", "ab"]
    rows = lex.measure_e2e(0.01, 1)
    assert [r[0] for r in rows if r[1].startswith("orvalt")] == ["EXPRESSION", "JSON"]


def test_chain_grammars_grow_as_they_claim():
    built = [build_grammar(grammars.chain(n)) for n in (100, 200, 300)]
    assert [len(g.non_terminals) for g in built] == [10, 20, 30]
    assert [sum(len(g[h].productions) for h in g.non_terminals) for g in built] == [100, 200, 300]
    # each hundred productions adds as many table entries as the last: linear, and no conflict
    sizes = [tuple(map(len, Tarnwick.get_goto_action_tables_lalr(g))) for g in built]
    assert all(b - a == c - b > 0 for a, b, c in zip(*sizes))


# The peaks are the engine's: step by step, a warm LR(1) rebuild of JSON holds under 0.05 MiB.
@pytest.mark.needs_engine
def test_construction_prints_peaks_beside_the_peers():
    out = output([os.path.join(ROOT, "bench", "construction.py"), "--runs", "1", "--grammars", "JSON",
                  "--tasks", "LALR tables,LR(1) tables", "--chain", "100,200"], timeout=600)
    rows = {}
    for line in out.splitlines():
        if line.startswith(("JSON ", "CHAIN_")):
            r = re.split(r"\s{2,}", line.strip())  # cells stand two spaces apart at least
            rows[r[0], r[1], re.sub(r" \(x\d+\.\d\d cold\)$", "", r[2])] = r
    assert set(rows) == {("JSON", "16", "LALR tables"), ("JSON", "16", "LR(1) tables"),
                         ("JSON", "16", "LALR tables, warm"), ("JSON", "16", "LR(1) tables, warm"),
                         ("CHAIN_100", "100", "LALR tables"), ("CHAIN_200", "200", "LALR tables")}
    libraries = compare.available()[0]
    for r in rows.values():
        peak, kept, transient = map(float, r[4:7])
        assert peak > 0 and len(r) == 7 + 4 * (len(libraries) - 1)
        # Under the sanitizer, poisoning what the build freed touches shadow pages after the peak.
        assert SANITIZED or abs(peak - kept - transient) <= 0.11
    for task in ("LALR tables", "LR(1) tables"):  # warm beside cold, with their ratio
        assert rows["JSON", "16", task + ", warm"][2].endswith(" cold)")
    for task in ("LR(1) tables", "LR(1) tables, warm"):  # the peers build no LR(1)
        assert rows["JSON", "16", task][7:] == ["n/a", "-", "-", "-"] * (len(libraries) - 1)
    assert "chain family, growth exponents" in out
    assert sum(line.startswith("100 -> 200") for line in out.splitlines()) == len(libraries)


def test_compare_rows_for_copies_of_a_grammar(in_process):
    libs, _ = compare.available()
    rows = compare.measure_copies("PASCAL", [1, 2], 1, libs)
    assert [r[:3] for r in rows] == [["PASCAL_1", "212", "LALR states (best)"], ["PASCAL_2", "424", "LALR states (best)"],
                                     ["PASCAL x1 -> x2", "", "growth exponent"]]
    assert all(len(r) == 4 + 2 * (len(libs) - 1) for r in rows)
    # each library's growth exponent, printed as a number (its value is a timing: the bench's to read)
    assert all(isinstance(float(e), float) for e in [rows[2][3]] + rows[2][4::2])


def test_collector_pairs_each_build_with_the_collector_on_and_off():
    out = output([os.path.join(ROOT, "bench", "collector.py"), "--cases", "PIC", "--pairs", "2"], timeout=600)
    lines = out.splitlines()
    assert lines[0].startswith("load average at the start: ") and lines[-1].startswith("load average at the end: ")
    rows = [line.split() for line in lines if line.startswith("PIC ")]
    assert len(rows) == 2 and rows[0] == rows[1]  # streamed, then tabled
    on, off, ratio, to_return, due, peak, rss = map(float, rows[0][2:])
    assert rows[0][1] == "2" and min(on, off, ratio, to_return) > 0 and due >= 0 and rss > peak > 0
