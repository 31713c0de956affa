"""Generated inputs and their meanings, shared by the parsing benchmarks and the comparison.

An input is a list of words `(terminal, text)`: the terminal names a symbol of the grammar
text in `grammars`, the text is what a lexer would have read. Each library turns the words
into its own tokens before any timing starts.

A grammar's semantics is a list aligned with `grammars.parse_rules`: per production either
an int `k` (the value is the k-th child's, passed on unchanged) or `(fn, indices)` (the value
is `fn` of the chosen children: a token gives its text, a non-terminal its value).
"""
import random

MODULUS = 1_000_003  # keeps the arithmetic on small ints whatever the input length


# ---------------------------------------------------------------- arithmetic expressions

def expression_words(n, seed=1):
    """A random sum of products with nested parentheses, at least `n` words long."""
    rng = random.Random(seed)
    words = []

    def term(depth):
        for i in range(rng.randint(1, 3)):
            if i:
                words.append(("*", "*"))
            if depth < 8 and rng.random() < 0.15:
                words.append(("(", "("))
                expr(depth + 1)
                words.append((")", ")"))
            else:
                words.append(("id", str(rng.randint(0, 99))))

    def expr(depth):
        for i in range(rng.randint(1, 4)):
            if i:
                words.append(("+", "+"))
            term(depth)

    expr(0)
    while len(words) < n:
        words.append(("+", "+"))
        expr(0)
    return words


def expression_value(words):
    """The value of an expression input, computed without any parser (for cross-checks)."""
    # Shunting-yard over the two operators, reducing modulo MODULUS like the semantics.
    values, ops = [], []
    prec = {"+": 1, "*": 2}

    def apply():
        op, b, a = ops.pop(), values.pop(), values.pop()
        values.append((a + b) % MODULUS if op == "+" else a * b % MODULUS)

    for terminal, text in words:
        if terminal == "id":
            values.append(int(text))
        elif terminal == "(":
            ops.append("(")
        elif terminal == ")":
            while ops[-1] != "(":
                apply()
            ops.pop()
        else:
            while ops and ops[-1] != "(" and prec[ops[-1]] >= prec[terminal]:
                apply()
            ops.append(terminal)
    while ops:
        apply()
    return values[0]


EXPRESSION_SEMANTICS = [
    (lambda e, t: (e + t) % MODULUS, (0, 2)),  # E : E + T
    0,                                         # E : T
    (lambda t, f: t * f % MODULUS, (0, 2)),    # T : T * F
    0,                                         # T : F
    1,                                         # F : ( E )
    (int, (0,)),                               # F : id
]


# ---------------------------------------------------------------- JSON

def json_document(n, seed=1):
    """A random JSON value (lists, dicts, strings, numbers, literals) of at least `n` words."""
    rng = random.Random(seed)

    def value(depth):
        r = rng.random()
        if depth < 6 and r < 0.15:
            return {f"k{rng.randint(0, 999)}": value(depth + 1) for _ in range(rng.randint(0, 6))}
        if depth < 6 and r < 0.25:
            return [value(depth + 1) for _ in range(rng.randint(0, 6))]
        if r < 0.5:
            return f"s{rng.randint(0, 10**6)}"
        if r < 0.85:
            return float(rng.randint(-10**6, 10**6))
        return rng.choice((True, False, None))

    records, words = [], 2
    while words < n:
        records.append({"id": float(len(records)), "data": value(1), "tags": [value(3), value(3)]})
        words += len(json_words(records[-1])) + 1
    return records


def json_words(document):
    """The words of a JSON value as a lexer reads them."""
    words = []

    def emit(v):
        if isinstance(v, dict):
            words.append(("{", "{"))
            for i, (k, item) in enumerate(v.items()):
                if i:
                    words.append((",", ","))
                words.append(("STRING", f'"{k}"'))
                words.append((":", ":"))
                emit(item)
            words.append(("}", "}"))
        elif isinstance(v, list):
            words.append(("[", "["))
            for i, item in enumerate(v):
                if i:
                    words.append((",", ","))
                emit(item)
            words.append(("]", "]"))
        elif isinstance(v, str):
            words.append(("STRING", f'"{v}"'))
        elif isinstance(v, bool) or v is None:
            words.append(({True: "true", False: "false", None: "null"}[v],) * 2)
        else:
            words.append(("NUMBER", repr(int(v))))

    emit(document)
    return words


def _push(items, item):
    # Lists grow at the end although the grammar is right-recursive: reversed once, at the top.
    items.append(item)
    return items


def _reversed(items):
    items.reverse()
    return items


JSON_SEMANTICS = [
    0,                                                # value : object
    0,                                                # value : array
    (lambda s: s[1:-1], (0,)),                        # value : STRING
    (float, (0,)),                                    # value : NUMBER
    (lambda: True, ()),                               # value : true
    (lambda: False, ()),                              # value : false
    (lambda: None, ()),                               # value : null
    (dict, ()),                                       # object : { }
    (lambda m: dict(reversed(m)), (1,)),              # object : { members }
    (lambda p: [p], (0,)),                            # members : pair
    (_push, (2, 0)),                                  # members : pair , members
    (lambda k, v: (k[1:-1], v), (0, 2)),              # pair : STRING : value
    (list, ()),                                       # array : [ ]
    (_reversed, (1,)),                                # array : [ elements ]
    (lambda v: [v], (0,)),                            # elements : value
    (_push, (2, 0)),                                  # elements : value , elements
]


# ---------------------------------------------------------------- ANSI C

_C_WORDS = {
    **{k: k.upper() for k in ("int", "char", "long", "static", "if", "else", "while", "for", "switch",
                              "case", "default", "break", "return", "sizeof", "struct", "const", "void",
                              "unsigned", "do", "continue")},
    ";": "SEMI", ":": "COLON", "|": "BAR", ".": "DOT", "==": "EQ_OP", "!=": "NE_OP", "<=": "LE_OP",
    ">=": "GE_OP", "&&": "AND_OP", "||": "OR_OP", "++": "INC_OP", "--": "DEC_OP", "->": "PTR_OP",
    "+=": "ADD_ASSIGN", "-=": "SUB_ASSIGN", "<<": "LEFT_OP", ">>": "RIGHT_OP",
}


def _c_word(text):
    if text in _C_WORDS:
        return _C_WORDS[text], text
    if text[0].isdigit():
        return "CONSTANT", text
    if text[0] == '"':
        return "STRING_LITERAL", text
    if text[0].isalpha() or text[0] == "_":
        return "IDENTIFIER", text
    return text, text


def c_words(n, seed=1):
    """A C translation unit of random functions, at least `n` words long."""
    rng = random.Random(seed)

    def operand():
        return rng.choice(["x", "y [ i ]", "p -> next", "s . len", "f ( x , 2 )", "( x + 1 )", "7",
                           '"text"', "sizeof ( int )", "- y [ 0 ]", "* p", "i ++"])

    def expr():
        out = operand()
        for _ in range(rng.randint(0, 4)):
            out += " " + rng.choice(["+", "-", "*", "/", "<<", "&", "|", "==", "<", "&&", "||"]) + " " + operand()
        return out if rng.random() < 0.9 else f"{out} ? x : y"

    def statement(depth):
        r = rng.random()
        if depth < 3 and r < 0.15:
            return f"if ( {expr()} ) {statement(depth + 1)} else {statement(depth + 1)}"
        if depth < 3 and r < 0.25:
            return f"if ( {expr()} ) {statement(depth + 1)}"
        if depth < 3 and r < 0.32:
            return f"while ( {expr()} ) {{ {statement(depth + 1)} {statement(depth + 1)} }}"
        if depth < 3 and r < 0.38:
            return f"for ( i = 0 ; i < {expr()} ; i ++ ) {statement(depth + 1)}"
        if depth < 3 and r < 0.42:
            return f"switch ( x ) {{ case 1 : {statement(depth + 1)} break ; default : ; }}"
        if r < 0.47:
            return f"return {expr()} ;"
        return f"{rng.choice(['x', 'y [ i ]', 'p -> n'])} {rng.choice(['=', '+=', '-='])} {expr()} ;"

    words, k = [], 0
    while len(words) < n:
        body = " ".join(statement(0) for _ in range(rng.randint(2, 6)))
        text = (f"static int f{k} ( int a , char * s , struct node * p ) "
                f"{{ int x , i ; unsigned long y [ 10 ] ; {body} return x ; }}")
        words += [_c_word(w) for w in text.split()]
        k += 1
    return words


# ---------------------------------------------------------------- the table of workloads

def words_for(grammar, n, seed=1):
    """`(words, expected value or None)` for the named grammar."""
    if grammar == "EXPRESSION":
        words = expression_words(n, seed)
        return words, expression_value(words)
    if grammar == "JSON":
        document = json_document(n, seed)
        return json_words(document), document
    if grammar == "ANSI_C":
        return c_words(n, seed), None
    raise KeyError(grammar)


SEMANTICS = {"EXPRESSION": EXPRESSION_SEMANTICS, "JSON": JSON_SEMANTICS, "ANSI_C": None, "PASCAL": None, "SQL": None}
# Grammars that have generated inputs; the others are measured on construction only.
INPUTS = ("EXPRESSION", "JSON", "ANSI_C")
