"""Grammars kept as data for benchmarks, tests and examples.

Each grammar is a text of rules `head : body | body ...` (one rule per paragraph line,
`;` ends a rule). A name that heads a rule is a non-terminal; every other name is a
terminal. `ε` stands for the empty body.
"""

EXPRESSION = """
E : E + T | T ;
T : T * F | F ;
F : ( E ) | id ;
"""

JSON = """
value : object | array | STRING | NUMBER | true | false | null ;
object : { } | { members } ;
members : pair | pair , members ;
pair : STRING : value ;
array : [ ] | [ elements ] ;
elements : value | value , elements ;
"""

# ANSI C (C89), after the syntax summary of the standard. `if`/`else` is written with
# matched and unmatched statements, so the grammar has no dangling-else conflict; a
# labelled statement takes the side of the statement it labels, or `L: if (x) s` inside
# an `if` would reopen the ambiguity. Typedef names come from the lexer as TYPE_NAME. The
# punctuation that the rule notation itself uses is named: SEMI, COLON, BAR, DOT.
ANSI_C = """
primary_expression : IDENTIFIER | CONSTANT | STRING_LITERAL | ( expression ) ;
postfix_expression : primary_expression
    | postfix_expression [ expression ]
    | postfix_expression ( )
    | postfix_expression ( argument_expression_list )
    | postfix_expression DOT IDENTIFIER
    | postfix_expression PTR_OP IDENTIFIER
    | postfix_expression INC_OP
    | postfix_expression DEC_OP ;
argument_expression_list : assignment_expression
    | argument_expression_list , assignment_expression ;
unary_expression : postfix_expression
    | INC_OP unary_expression
    | DEC_OP unary_expression
    | unary_operator cast_expression
    | SIZEOF unary_expression
    | SIZEOF ( type_name ) ;
unary_operator : & | * | + | - | ~ | ! ;
cast_expression : unary_expression | ( type_name ) cast_expression ;
multiplicative_expression : cast_expression
    | multiplicative_expression * cast_expression
    | multiplicative_expression / cast_expression
    | multiplicative_expression % cast_expression ;
additive_expression : multiplicative_expression
    | additive_expression + multiplicative_expression
    | additive_expression - multiplicative_expression ;
shift_expression : additive_expression
    | shift_expression LEFT_OP additive_expression
    | shift_expression RIGHT_OP additive_expression ;
relational_expression : shift_expression
    | relational_expression < shift_expression
    | relational_expression > shift_expression
    | relational_expression LE_OP shift_expression
    | relational_expression GE_OP shift_expression ;
equality_expression : relational_expression
    | equality_expression EQ_OP relational_expression
    | equality_expression NE_OP relational_expression ;
and_expression : equality_expression | and_expression & equality_expression ;
exclusive_or_expression : and_expression | exclusive_or_expression ^ and_expression ;
inclusive_or_expression : exclusive_or_expression | inclusive_or_expression BAR exclusive_or_expression ;
logical_and_expression : inclusive_or_expression | logical_and_expression AND_OP inclusive_or_expression ;
logical_or_expression : logical_and_expression | logical_or_expression OR_OP logical_and_expression ;
conditional_expression : logical_or_expression
    | logical_or_expression ? expression COLON conditional_expression ;
assignment_expression : conditional_expression
    | unary_expression assignment_operator assignment_expression ;
assignment_operator : = | MUL_ASSIGN | DIV_ASSIGN | MOD_ASSIGN | ADD_ASSIGN | SUB_ASSIGN
    | LEFT_ASSIGN | RIGHT_ASSIGN | AND_ASSIGN | XOR_ASSIGN | OR_ASSIGN ;
expression : assignment_expression | expression , assignment_expression ;
constant_expression : conditional_expression ;
declaration : declaration_specifiers SEMI | declaration_specifiers init_declarator_list SEMI ;
declaration_specifiers : storage_class_specifier
    | storage_class_specifier declaration_specifiers
    | type_specifier
    | type_specifier declaration_specifiers
    | type_qualifier
    | type_qualifier declaration_specifiers ;
init_declarator_list : init_declarator | init_declarator_list , init_declarator ;
init_declarator : declarator | declarator = initializer ;
storage_class_specifier : TYPEDEF | EXTERN | STATIC | AUTO | REGISTER ;
type_specifier : VOID | CHAR | SHORT | INT | LONG | FLOAT | DOUBLE | SIGNED | UNSIGNED
    | struct_or_union_specifier | enum_specifier | TYPE_NAME ;
struct_or_union_specifier : struct_or_union IDENTIFIER { struct_declaration_list }
    | struct_or_union { struct_declaration_list }
    | struct_or_union IDENTIFIER ;
struct_or_union : STRUCT | UNION ;
struct_declaration_list : struct_declaration | struct_declaration_list struct_declaration ;
struct_declaration : specifier_qualifier_list struct_declarator_list SEMI ;
specifier_qualifier_list : type_specifier specifier_qualifier_list
    | type_specifier
    | type_qualifier specifier_qualifier_list
    | type_qualifier ;
struct_declarator_list : struct_declarator | struct_declarator_list , struct_declarator ;
struct_declarator : declarator | COLON constant_expression | declarator COLON constant_expression ;
enum_specifier : ENUM { enumerator_list }
    | ENUM IDENTIFIER { enumerator_list }
    | ENUM IDENTIFIER ;
enumerator_list : enumerator | enumerator_list , enumerator ;
enumerator : IDENTIFIER | IDENTIFIER = constant_expression ;
type_qualifier : CONST | VOLATILE ;
declarator : pointer direct_declarator | direct_declarator ;
direct_declarator : IDENTIFIER
    | ( declarator )
    | direct_declarator [ constant_expression ]
    | direct_declarator [ ]
    | direct_declarator ( parameter_type_list )
    | direct_declarator ( identifier_list )
    | direct_declarator ( ) ;
pointer : * | * type_qualifier_list | * pointer | * type_qualifier_list pointer ;
type_qualifier_list : type_qualifier | type_qualifier_list type_qualifier ;
parameter_type_list : parameter_list | parameter_list , ELLIPSIS ;
parameter_list : parameter_declaration | parameter_list , parameter_declaration ;
parameter_declaration : declaration_specifiers declarator
    | declaration_specifiers abstract_declarator
    | declaration_specifiers ;
identifier_list : IDENTIFIER | identifier_list , IDENTIFIER ;
type_name : specifier_qualifier_list | specifier_qualifier_list abstract_declarator ;
abstract_declarator : pointer | direct_abstract_declarator | pointer direct_abstract_declarator ;
direct_abstract_declarator : ( abstract_declarator )
    | [ ]
    | [ constant_expression ]
    | direct_abstract_declarator [ ]
    | direct_abstract_declarator [ constant_expression ]
    | ( )
    | ( parameter_type_list )
    | direct_abstract_declarator ( )
    | direct_abstract_declarator ( parameter_type_list ) ;
initializer : assignment_expression | { initializer_list } | { initializer_list , } ;
initializer_list : initializer | initializer_list , initializer ;
statement : matched_statement | unmatched_statement ;
matched_statement : IDENTIFIER COLON matched_statement
    | CASE constant_expression COLON matched_statement
    | DEFAULT COLON matched_statement
    | compound_statement
    | expression_statement
    | IF ( expression ) matched_statement ELSE matched_statement
    | SWITCH ( expression ) matched_statement
    | WHILE ( expression ) matched_statement
    | DO statement WHILE ( expression ) SEMI
    | FOR ( expression_statement expression_statement ) matched_statement
    | FOR ( expression_statement expression_statement expression ) matched_statement
    | jump_statement ;
unmatched_statement : IDENTIFIER COLON unmatched_statement
    | CASE constant_expression COLON unmatched_statement
    | DEFAULT COLON unmatched_statement
    | IF ( expression ) statement
    | IF ( expression ) matched_statement ELSE unmatched_statement
    | SWITCH ( expression ) unmatched_statement
    | WHILE ( expression ) unmatched_statement
    | FOR ( expression_statement expression_statement ) unmatched_statement
    | FOR ( expression_statement expression_statement expression ) unmatched_statement ;
compound_statement : { } | { statement_list } | { declaration_list } | { declaration_list statement_list } ;
declaration_list : declaration | declaration_list declaration ;
statement_list : statement | statement_list statement ;
expression_statement : SEMI | expression SEMI ;
jump_statement : GOTO IDENTIFIER SEMI | CONTINUE SEMI | BREAK SEMI | RETURN SEMI | RETURN expression SEMI ;
translation_unit : external_declaration | translation_unit external_declaration ;
external_declaration : function_definition | declaration ;
function_definition : declaration_specifiers declarator declaration_list compound_statement
    | declaration_specifiers declarator compound_statement
    | declarator declaration_list compound_statement
    | declarator compound_statement ;
"""

START = {"EXPRESSION": "E", "JSON": "value", "ANSI_C": "translation_unit"}


def parse_rules(text):
    """Returns [(head, [body symbols])] in writing order."""
    tokens = text.split()
    rules, i = [], 0
    while i < len(tokens):
        head = tokens[i]
        assert tokens[i + 1] == ":", f"rule for {head} lacks ':'"
        i += 2
        body = []
        while True:
            t = tokens[i]
            i += 1
            if t in ("|", ";"):
                rules.append((head, body))
                body = []
                if t == ";":
                    break
            else:
                body.append(t)
    return rules
