"""Every public callable of the package reports its signature, and the signature line the
host strips from a native docstring leaves the documented text as it was."""
import importlib
import inspect
import pkgutil

import pytest

import orvalt

MODULES = sorted(
    info.name for info in pkgutil.walk_packages(orvalt.__path__, "orvalt.")
    if not any(part.startswith("_") for part in info.name.split("."))
)

def public_callables(module):
    """(qualified name, object) of every public function, class, method and static method
    that `module` defines."""
    for name, value in vars(module).items():
        if name.startswith("_") or getattr(value, "__module__", None) != module.__name__:
            continue
        if isinstance(value, type):
            yield name, value
            for attr, member in vars(value).items():
                if attr.startswith("_"):
                    continue
                if isinstance(member, staticmethod):
                    yield f"{name}.{attr}", member.__func__
                elif callable(member) and not isinstance(member, type):
                    yield f"{name}.{attr}", getattr(value, attr)
        elif callable(value):
            yield name, value


def test_the_walk_finds_the_package():
    assert "orvalt.common.types" in MODULES and "orvalt.parser.tarnwick" in MODULES


@pytest.mark.parametrize("module_name", MODULES)
def test_every_public_callable_has_a_signature(module_name):
    module = importlib.import_module(module_name)
    failures = []
    for name, value in public_callables(module):
        try:
            inspect.signature(value)
        except (TypeError, ValueError) as e:
            failures.append(f"{name}: {e}")
        doc = value.__doc__ or ""
        if "\n--\n\n" in doc:
            failures.append(f"{name}: the signature line shows in __doc__")
    assert not failures


@pytest.mark.parametrize(
    "path, signature",
    [
        ("orvalt.common.types.Symbol", "(symbol, is_terminal=False, is_epsilon=False)"),
        ("orvalt.common.types.AST", "(symbol, start_line, start_column, end_line, end_column)"),
        ("orvalt.common.types.Token", "(text, type_, symbol, line, column)"),
        ("orvalt.common.types.LexicalError", "(msg, start_line, start_column, end_line, end_column)"),
        ("orvalt.common.types.AST.children", "(self, /)"),
        ("orvalt.automaton.automaton.State", "(name, value, final=False)"),
        ("orvalt.automaton.automaton.DFA", "(name, value, alphabet)"),
        ("orvalt.automaton.automaton.NFA.add_transition", "(self, /, from_state, to_state, symbol)"),
        ("orvalt.automaton.automaton.DFA.minimize", "(self, /, partition=None)"),
        ("orvalt.automaton.automaton.get_words_automaton_with_value", "(words, value, option=1)"),
        ("orvalt.automaton.automaton._automaton_closure", "(a, kind)"),
        ("orvalt.lexer.lumbrel.Lumbrel", "(get_symbol_function, ignore_pattern, check_annotation=True)"),
        ("orvalt.lexer.lumbrel.Lumbrel.load_text", "(self, /, text)"),
        ("orvalt.lexer.lexer.Lexer", "(get_symbol_function, ignore_pattern, check_annotation=True)"),
        ("orvalt.lexer.lexer.IdentedLexer", "(get_symbol_function, ignore_pattern, check_annotation=True)"),
        ("orvalt.lexer.lexer.Lexer.add_token_regex", "(self, /, priority, type_, re)"),
        ("orvalt.lexer.lexer.Lexer.set_eof_token", "(self, /, symbol, type_)"),
        ("orvalt.lexer.lexer.IdentedLexer.load_text", "(self, /, text)"),
        ("orvalt.lexer.lexer.IdentedLexer.set_text_sanitize_function", "(self, /, sanitaze_function)"),
        # exceptions as the host shows them: the regex engine's takes exactly its three fields
        ("orvalt.regex.engine.RegexParsingException", "(message, line, column)"),
        ("orvalt.lexer.lumbrel.LexerNotInitializedException", "(*args)"),
        ("orvalt.lexer.lumbrel.LexerNotTokensProvidedException", "(*args)"),
        ("orvalt.parser.tarnwick.ParserBuildingConflictException", "(*args)"),
    ],
)
def test_declared_signatures(path, signature):
    assert str(inspect.signature(resolve(path))) == signature


def resolve(path):
    """The object at a dotted path: the longest importable prefix, then attributes."""
    parts = path.split(".")
    for n in range(len(parts), 0, -1):
        try:
            value = importlib.import_module(".".join(parts[:n]))
        except ImportError:
            continue
        for part in parts[n:]:
            value = getattr(value, part)
        return value
    raise ImportError(path)


@pytest.mark.parametrize(
    "path, doc",
    [
        ("orvalt.common.types.Symbol", "Class that represents a grammar symbol"),
        ("orvalt.common.types.AST", "Abstract Syntax Tree class"),
        ("orvalt.common.types.ErrorAST", "Error Syntax Tree Class"),
        ("orvalt.common.types.Token", None),
        ("orvalt.common.types.Error", None),
        ("orvalt.automaton.automaton.DFA", "A deterministic finite automaton"),
        ("orvalt.automaton.automaton.DFA.feed", "Follows the move on `symbol`, or becomes stuck."),
        ("orvalt.automaton.automaton.get_word_automaton", "A DFA that accepts exactly the text `word`."),
    ],
)
def test_documented_text_is_kept(path, doc):
    assert resolve(path).__doc__ == doc


@pytest.mark.parametrize(
    "cls, names",
    [
        ("orvalt.lexer.lumbrel.Lumbrel", ["initialize", "load_text"]),
        ("orvalt.lexer.lexer.Lexer",
         ["add_rule", "clear_errors", "add_token_regex", "set_eof_token", "initialize", "load_text"]),
        ("orvalt.lexer.lexer.IdentedLexer",
         ["load_text", "set_ident", "set_indent_symbol", "set_dedent_symbol", "set_text_sanitize_function"]),
    ],
)
def test_lexer_methods_say_what_they_do_in_one_line(cls, names):
    owner = resolve(cls)
    for name in names:
        doc = getattr(owner, name).__doc__
        assert doc and "\n" not in doc.strip(), name


def test_initializer_doc_is_kept_after_its_signature_line():
    from orvalt.common.types import Symbol

    assert Symbol.__init__.__doc__.startswith("\n        Args:\n            symbol (str): the symbol\n")
    assert Symbol.__init__.__text_signature__ == "($self, /, symbol, is_terminal=False, is_epsilon=False)"


@pytest.mark.parametrize(
    "module_name, path, signature",
    [
        ("orvalt.analysis.visitor", "ASTVisitor", "(context_type)"),
        ("orvalt.analysis.visitor", "ASTVisitor.visit", "(self, /, ast, context)"),
        ("orvalt.analysis.visitor", "ASTChildrenSelector.check_context", "(self, /, context)"),
        ("orvalt.analysis.visitor", "TraversalStrategy.has_next", "(self, /)"),
        ("orvalt.analysis.visitor", "TraversalStrategy.add_selector", "(self, /, node_type, selector)"),
        ("orvalt.analysis.visitor", "ASTWalker", "(context, strategy)"),
        ("orvalt.analysis.visitor", "ASTWalker.walk", "(self, /, root)"),
        ("orvalt.regex.quivane", "get_symbol_function", "(t: 'ReTokenType', tx: 'str') -> 'Symbol'"),
        ("orvalt.regex.quivane", "union_ast_reductor", "(asts: 'ASTListView') -> 'RegexAST'"),
        ("orvalt.regex.quivane", "RegexAST", "(symbol, start_line, start_column, end_line, end_column)"),
        ("orvalt.regex.quivane", "OrAST", "(left, right)"),
        ("orvalt.regex.quivane", "StringAST", "(string, line, column)"),
        ("orvalt.regex.quivane", "RepeatPatternAST",
         "(regex, min_, max_, start_line, start_column, end_line, end_column)"),
        ("orvalt.regex.quivane", "CharAST.children", "(self, /)"),
        ("orvalt.regex.quivane", "PostOrderStrategy", "()"),
        ("orvalt.regex.quivane", "PostOrderStrategy.current", "(self, /, context)"),
        ("orvalt.regex.quivane", "RegexContext.add_runtime_error", "(self, /, ast, error)"),
        ("orvalt.regex.engine", "RegexEngine", "(pattern)"),
        ("orvalt.regex.engine", "RegexParsingException", "(message, line, column)"),
    ],
)
def test_declared_signatures_of_other_modules(module_name, path, signature):
    value = importlib.import_module(module_name)
    for part in path.split("."):
        value = getattr(value, part)
    assert str(inspect.signature(value)) == signature


# The exception classes whose constructor is the host's or stores what it is given: a call
# shape binds to the shown signature exactly when the call succeeds, and then `args` holds
# what was bound, in order.
EXCEPTION_CLASSES = [
    "orvalt.regex.engine.RegexParsingException",
    "orvalt.lexer.lumbrel.LexerNotInitializedException",
    "orvalt.lexer.lumbrel.LexerNotTokensProvidedException",
    "orvalt.parser.tarnwick.ParserBuildingConflictException",
]
CALL_SHAPES = [
    ((), {}),
    (("m",), {}),
    (("m", 1), {}),
    (("m", 1, 2), {}),
    (("m", 1, 2, 3), {}),
    ((), {"message": "m", "line": 1, "column": 2}),
    (("m",), {"line": 1, "column": 2}),
    (("m", 1), {"column": 2}),
    (("m", 1), {"message": "m", "column": 2}),
    (("m", 1, 2), {"extra": 3}),
    ((), {"args": ("m",)}),
    ((), {"kwds": {}}),
]


@pytest.mark.parametrize("path", EXCEPTION_CLASSES, ids=lambda p: p.rsplit(".", 1)[1])
@pytest.mark.parametrize("args, kwargs", CALL_SHAPES, ids=repr)
def test_exception_signature_binds_exactly_what_the_constructor_takes(path, args, kwargs):
    cls = resolve(path)
    try:
        bound = inspect.signature(cls).bind(*args, **kwargs)
    except TypeError:
        bound = None
    try:
        made = cls(*args, **kwargs)
    except TypeError:
        made = None
    assert (bound is None) == (made is None)
    if made is not None:
        flat = []
        for name, value in bound.arguments.items():
            kind = inspect.signature(cls).parameters[name].kind
            flat.extend(value if kind is inspect.Parameter.VAR_POSITIONAL else [value])
        assert made.args == tuple(flat)


def _example(doc, **names):
    """The function of the one indented `def` line of a docstring, its annotations resolved in
    `names`."""
    lines = [line.strip() for line in doc.splitlines() if line.startswith("    def ")]
    assert len(lines) == 1, doc
    scope = dict(names)
    exec(lines[0], scope)  # noqa: S102 - the docstring's own example
    return next(v for k, v in scope.items() if k not in names and callable(v))


def test_the_lexer_doc_names_the_annotations_its_check_takes():
    from orvalt.common.enums import TokenType
    from orvalt.common.types import Symbol
    from orvalt.lexer.lexer import Lexer

    class Kind(TokenType):
        A = "A"
        INVALID_TOKEN = "INVALID_TOKEN"

    doc = Lexer.__doc__
    lexer = Lexer(_example(doc, Kind=Kind, Symbol=Symbol), " ")
    lexer.add_token_regex(1, Kind.A, "a")  # the first parameter's class became the token kinds
    assert '"Invalid signature of function\nget_symbol_function"' in doc
    assert "check_annotation=False" in doc and "Symbol | None" in doc and "lambda" in doc


def test_the_attributed_grammar_doc_names_the_annotations_its_check_takes():
    from orvalt.common.types import AST, ASTListView, Symbol
    from orvalt.grammar.grammar import AttributedGrammar, AttributedProductionsSet

    doc = AttributedGrammar.__doc__
    g = AttributedGrammar(Symbol("S"))
    g[Symbol("S")] += ((Symbol("a", True),), _example(doc, ASTListView=ASTListView, AST=AST))
    assert "reduction must have\nannotation (List[AST]) -> AST" in doc and "check_annotation" in doc
    assert "AttributedGrammar" in AttributedProductionsSet.__doc__
