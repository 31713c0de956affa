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

# Pascal, after the syntax of ISO 7185 (level 1 conformant arrays included). Declaration
# parts may come in any order and repeat, as most compilers accept. `if`/`else` is written
# with open and closed statements, as in the C grammar; empty statements are left out and
# a statement sequence may end in a semicolon instead. Punctuation that the rule notation
# uses is named: SEMI, COLON, DOT, and `..` and `:=` are DOTDOT and ASSIGN.
PASCAL = """
program : program_heading SEMI block DOT ;
program_heading : PROGRAM IDENTIFIER | PROGRAM IDENTIFIER ( identifier_list ) ;
identifier_list : identifier_list , IDENTIFIER | IDENTIFIER ;
block : declaration_list compound_statement | compound_statement ;
declaration_list : declaration_list declaration | declaration ;
declaration : label_declaration_part | constant_definition_part | type_definition_part
    | variable_declaration_part | procedure_declaration SEMI | function_declaration SEMI ;
label_declaration_part : LABEL label_list SEMI ;
label_list : label_list , label | label ;
label : DIGIT_SEQUENCE ;
constant_definition_part : CONST constant_definition_list ;
constant_definition_list : constant_definition_list constant_definition | constant_definition ;
constant_definition : IDENTIFIER = constant SEMI ;
constant : non_string | sign non_string | CHARACTER_STRING ;
sign : + | - ;
non_string : DIGIT_SEQUENCE | REAL_NUMBER | IDENTIFIER ;
type_definition_part : TYPE type_definition_list ;
type_definition_list : type_definition_list type_definition | type_definition ;
type_definition : IDENTIFIER = type_denoter SEMI ;
type_denoter : IDENTIFIER | new_type ;
new_type : new_ordinal_type | new_structured_type | new_pointer_type ;
new_ordinal_type : enumerated_type | subrange_type ;
enumerated_type : ( identifier_list ) ;
subrange_type : constant DOTDOT constant ;
new_structured_type : structured_type | PACKED structured_type ;
structured_type : array_type | record_type | set_type | file_type ;
array_type : ARRAY [ index_type_list ] OF component_type ;
index_type_list : index_type_list , ordinal_type | ordinal_type ;
ordinal_type : new_ordinal_type | IDENTIFIER ;
component_type : type_denoter ;
record_type : RECORD field_list END | RECORD END ;
field_list : fixed_part | fixed_part SEMI | fixed_part SEMI variant_part | variant_part ;
fixed_part : fixed_part SEMI record_section | record_section ;
record_section : identifier_list COLON type_denoter ;
variant_part : CASE variant_selector OF variant_list | CASE variant_selector OF variant_list SEMI ;
variant_selector : IDENTIFIER COLON IDENTIFIER | IDENTIFIER ;
variant_list : variant_list SEMI variant | variant ;
variant : case_constant_list COLON ( field_list ) | case_constant_list COLON ( ) ;
case_constant_list : case_constant_list , constant | constant ;
set_type : SET OF ordinal_type ;
file_type : FILE OF component_type ;
new_pointer_type : ^ IDENTIFIER ;
variable_declaration_part : VAR variable_declaration_list ;
variable_declaration_list : variable_declaration_list variable_declaration | variable_declaration ;
variable_declaration : identifier_list COLON type_denoter SEMI ;
procedure_declaration : procedure_heading SEMI block | procedure_heading SEMI directive ;
directive : FORWARD | EXTERNAL ;
procedure_heading : PROCEDURE IDENTIFIER | PROCEDURE IDENTIFIER formal_parameter_list ;
function_declaration : function_heading SEMI block | function_heading SEMI directive
    | FUNCTION IDENTIFIER SEMI block ;
function_heading : FUNCTION IDENTIFIER COLON IDENTIFIER
    | FUNCTION IDENTIFIER formal_parameter_list COLON IDENTIFIER ;
formal_parameter_list : ( formal_parameter_section_list ) ;
formal_parameter_section_list : formal_parameter_section_list SEMI formal_parameter_section
    | formal_parameter_section ;
formal_parameter_section : value_parameter_definition | variable_parameter_definition
    | procedure_heading | function_heading ;
value_parameter_definition : identifier_list COLON IDENTIFIER
    | identifier_list COLON conformant_array_schema ;
variable_parameter_definition : VAR identifier_list COLON IDENTIFIER
    | VAR identifier_list COLON conformant_array_schema ;
conformant_array_schema : PACKED ARRAY [ bound_definition ] OF IDENTIFIER
    | ARRAY [ bound_definition_list ] OF IDENTIFIER
    | ARRAY [ bound_definition_list ] OF conformant_array_schema ;
bound_definition_list : bound_definition_list SEMI bound_definition | bound_definition ;
bound_definition : IDENTIFIER DOTDOT IDENTIFIER COLON IDENTIFIER ;
compound_statement : BEGIN statement_sequence END | BEGIN statement_sequence SEMI END | BEGIN END ;
statement_sequence : statement_sequence SEMI statement | statement ;
statement : open_statement | closed_statement ;
open_statement : label COLON non_labeled_open_statement | non_labeled_open_statement ;
closed_statement : label COLON non_labeled_closed_statement | non_labeled_closed_statement ;
non_labeled_closed_statement : assignment_statement | procedure_statement | goto_statement
    | compound_statement | case_statement | repeat_statement | closed_with_statement
    | closed_if_statement | closed_while_statement | closed_for_statement ;
non_labeled_open_statement : open_with_statement | open_if_statement | open_while_statement
    | open_for_statement ;
repeat_statement : REPEAT statement_sequence UNTIL expression
    | REPEAT statement_sequence SEMI UNTIL expression ;
open_while_statement : WHILE expression DO open_statement ;
closed_while_statement : WHILE expression DO closed_statement ;
open_for_statement : FOR IDENTIFIER ASSIGN expression direction expression DO open_statement ;
closed_for_statement : FOR IDENTIFIER ASSIGN expression direction expression DO closed_statement ;
direction : TO | DOWNTO ;
open_with_statement : WITH record_variable_list DO open_statement ;
closed_with_statement : WITH record_variable_list DO closed_statement ;
record_variable_list : record_variable_list , variable_access | variable_access ;
open_if_statement : IF expression THEN statement
    | IF expression THEN closed_statement ELSE open_statement ;
closed_if_statement : IF expression THEN closed_statement ELSE closed_statement ;
assignment_statement : variable_access ASSIGN expression ;
procedure_statement : IDENTIFIER | IDENTIFIER ( actual_parameter_list ) ;
goto_statement : GOTO label ;
case_statement : CASE expression OF case_list_element_list END
    | CASE expression OF case_list_element_list SEMI END ;
case_list_element_list : case_list_element_list SEMI case_list_element | case_list_element ;
case_list_element : case_constant_list COLON statement ;
actual_parameter_list : actual_parameter_list , actual_parameter | actual_parameter ;
actual_parameter : expression | expression COLON expression | expression COLON expression COLON expression ;
variable_access : IDENTIFIER | indexed_variable | field_designator | variable_access ^ ;
indexed_variable : variable_access [ index_expression_list ] ;
index_expression_list : index_expression_list , expression | expression ;
field_designator : variable_access DOT IDENTIFIER ;
expression : simple_expression | simple_expression relational_operator simple_expression ;
simple_expression : term | sign term | simple_expression adding_operator term ;
term : factor | term multiplying_operator factor ;
factor : variable_access | unsigned_constant | function_designator | set_constructor
    | ( expression ) | NOT factor ;
unsigned_constant : DIGIT_SEQUENCE | REAL_NUMBER | CHARACTER_STRING | NIL ;
function_designator : IDENTIFIER ( actual_parameter_list ) ;
set_constructor : [ member_designator_list ] | [ ] ;
member_designator_list : member_designator_list , member_designator | member_designator ;
member_designator : expression | expression DOTDOT expression ;
relational_operator : = | <> | < | > | <= | >= | IN ;
adding_operator : + | - | OR ;
multiplying_operator : * | / | DIV | MOD | AND ;
"""

# A subset of SQL-92 with common extensions: queries with joins, grouping, set operations,
# subqueries under IN and EXISTS, CASE and CAST; INSERT, UPDATE, DELETE; CREATE and DROP of
# tables, views and indexes. Statements are separated by SEMI; `*` is STAR (it is also the
# select list), `||` is CONCAT and `.` is DOT.
SQL = """
sql_script : sql_script SEMI statement | sql_script SEMI | statement ;
statement : select_statement | insert_statement | update_statement | delete_statement
    | create_table_statement | create_view_statement | create_index_statement | drop_statement ;
select_statement : query_expression | query_expression order_by_clause | query_expression limit_clause
    | query_expression order_by_clause limit_clause ;
query_expression : query_term | query_expression UNION query_term | query_expression UNION ALL query_term
    | query_expression EXCEPT query_term ;
query_term : query_primary | query_term INTERSECT query_primary ;
query_primary : query_definition | ( query_expression ) ;
query_definition : SELECT set_quantifier select_list table_expression | SELECT select_list table_expression
    | SELECT set_quantifier select_list | SELECT select_list ;
set_quantifier : DISTINCT | ALL ;
select_list : STAR | select_sublist_list ;
select_sublist_list : select_sublist_list , select_sublist | select_sublist ;
select_sublist : derived_column | IDENTIFIER DOT STAR ;
derived_column : value_expression | value_expression AS IDENTIFIER | value_expression IDENTIFIER ;
table_expression : from_clause | from_clause where_clause | from_clause group_by_clause
    | from_clause where_clause group_by_clause | from_clause group_by_clause having_clause
    | from_clause where_clause group_by_clause having_clause ;
from_clause : FROM table_reference_list ;
table_reference_list : table_reference_list , table_reference | table_reference ;
table_reference : table_primary | joined_table ;
table_primary : table_name | table_name IDENTIFIER | table_name AS IDENTIFIER
    | ( query_expression ) AS IDENTIFIER | ( query_expression ) IDENTIFIER ;
table_name : IDENTIFIER | IDENTIFIER DOT IDENTIFIER ;
joined_table : table_reference JOIN table_primary join_definition
    | table_reference join_type JOIN table_primary join_definition
    | table_reference CROSS JOIN table_primary | table_reference NATURAL JOIN table_primary ;
join_definition : ON search_condition | USING ( column_name_list ) ;
join_type : INNER | LEFT | LEFT OUTER | RIGHT | RIGHT OUTER | FULL | FULL OUTER ;
where_clause : WHERE search_condition ;
group_by_clause : GROUP BY column_reference_list ;
column_reference_list : column_reference_list , column_reference | column_reference ;
having_clause : HAVING search_condition ;
order_by_clause : ORDER BY sort_definition_list ;
sort_definition_list : sort_definition_list , sort_definition | sort_definition ;
sort_definition : value_expression | value_expression ASC | value_expression DESC ;
limit_clause : LIMIT UNSIGNED_INTEGER | LIMIT UNSIGNED_INTEGER OFFSET UNSIGNED_INTEGER ;
search_condition : boolean_term | search_condition OR boolean_term ;
boolean_term : boolean_factor | boolean_term AND boolean_factor ;
boolean_factor : NOT boolean_factor | boolean_test ;
boolean_test : boolean_primary | boolean_primary IS truth_value | boolean_primary IS NOT truth_value ;
truth_value : TRUE | FALSE | UNKNOWN ;
boolean_primary : predicate | ( search_condition ) ;
predicate : comparison_predicate | between_predicate | in_predicate | like_predicate | null_predicate
    | exists_predicate ;
comparison_predicate : value_expression comparison_operator value_expression ;
comparison_operator : = | <> | < | > | <= | >= ;
between_predicate : value_expression BETWEEN value_expression AND value_expression
    | value_expression NOT BETWEEN value_expression AND value_expression ;
in_predicate : value_expression IN in_predicate_value | value_expression NOT IN in_predicate_value ;
in_predicate_value : ( query_expression ) | ( in_value_list ) ;
in_value_list : in_value_list , value_expression | value_expression ;
like_predicate : value_expression LIKE value_expression | value_expression NOT LIKE value_expression
    | value_expression LIKE value_expression ESCAPE STRING_LITERAL ;
null_predicate : value_expression IS NULL | value_expression IS NOT NULL ;
exists_predicate : EXISTS ( query_expression ) ;
value_expression : term | value_expression + term | value_expression - term | value_expression CONCAT term ;
term : factor | term STAR factor | term / factor | term % factor ;
factor : primary | - factor | + factor ;
primary : column_reference | literal | ( value_expression ) | function_call | set_function
    | case_expression | cast_expression ;
column_reference : IDENTIFIER | IDENTIFIER DOT IDENTIFIER ;
literal : UNSIGNED_INTEGER | DECIMAL_LITERAL | STRING_LITERAL | NULL | DATE STRING_LITERAL
    | TIMESTAMP STRING_LITERAL ;
function_call : IDENTIFIER ( ) | IDENTIFIER ( argument_list ) ;
argument_list : argument_list , value_expression | value_expression ;
set_function : COUNT ( STAR ) | COUNT ( value_expression ) | COUNT ( DISTINCT value_expression )
    | set_function_type ( value_expression ) | set_function_type ( DISTINCT value_expression ) ;
set_function_type : AVG | MAX | MIN | SUM ;
case_expression : CASE when_clause_list END | CASE when_clause_list ELSE value_expression END
    | CASE value_expression simple_when_list END
    | CASE value_expression simple_when_list ELSE value_expression END ;
when_clause_list : when_clause_list when_clause | when_clause ;
when_clause : WHEN search_condition THEN value_expression ;
simple_when_list : simple_when_list simple_when | simple_when ;
simple_when : WHEN value_expression THEN value_expression ;
cast_expression : CAST ( value_expression AS data_type ) ;
data_type : CHARACTER | CHARACTER ( UNSIGNED_INTEGER ) | VARCHAR ( UNSIGNED_INTEGER ) | INTEGER | SMALLINT
    | BIGINT | DECIMAL | DECIMAL ( UNSIGNED_INTEGER ) | DECIMAL ( UNSIGNED_INTEGER , UNSIGNED_INTEGER )
    | FLOAT | REAL | DOUBLE PRECISION | DATE | TIME | TIMESTAMP | BOOLEAN ;
insert_statement : INSERT INTO table_name insert_source
    | INSERT INTO table_name ( column_name_list ) insert_source ;
insert_source : VALUES row_list | query_expression | DEFAULT VALUES ;
row_list : row_list , row | row ;
row : ( row_value_list ) ;
row_value_list : row_value_list , row_value | row_value ;
row_value : value_expression | DEFAULT ;
column_name_list : column_name_list , IDENTIFIER | IDENTIFIER ;
update_statement : UPDATE table_name SET set_clause_list | UPDATE table_name SET set_clause_list where_clause ;
set_clause_list : set_clause_list , set_clause | set_clause ;
set_clause : IDENTIFIER = value_expression | IDENTIFIER = DEFAULT ;
delete_statement : DELETE FROM table_name | DELETE FROM table_name where_clause ;
create_table_statement : CREATE TABLE table_name ( table_element_list ) ;
table_element_list : table_element_list , table_element | table_element ;
table_element : column_definition | table_constraint | CONSTRAINT IDENTIFIER table_constraint ;
column_definition : IDENTIFIER data_type | IDENTIFIER data_type column_constraint_list ;
column_constraint_list : column_constraint_list column_constraint | column_constraint ;
column_constraint : NOT NULL | NULL | PRIMARY KEY | UNIQUE | DEFAULT literal | DEFAULT - literal
    | REFERENCES table_name | REFERENCES table_name ( column_name_list ) | CHECK ( search_condition ) ;
table_constraint : PRIMARY KEY ( column_name_list ) | UNIQUE ( column_name_list )
    | FOREIGN KEY ( column_name_list ) REFERENCES table_name
    | FOREIGN KEY ( column_name_list ) REFERENCES table_name ( column_name_list )
    | CHECK ( search_condition ) ;
create_view_statement : CREATE VIEW table_name AS query_expression
    | CREATE VIEW table_name ( column_name_list ) AS query_expression ;
create_index_statement : CREATE INDEX IDENTIFIER ON table_name ( column_name_list )
    | CREATE UNIQUE INDEX IDENTIFIER ON table_name ( column_name_list ) ;
drop_statement : DROP TABLE table_name | DROP VIEW table_name | DROP INDEX IDENTIFIER ;
"""

START = {"EXPRESSION": "E", "JSON": "value", "ANSI_C": "translation_unit", "PASCAL": "program",
         "SQL": "sql_script"}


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


# Four grammars written like real yacc grammars: ambiguous expression and statement rules
# whose conflicts a yacc user settles by precedence. They are built for their LALR states
# (get_canonical_lalr_states), since their tables raise the conflict. C85 is complete; the
# awk, pic and Simula ones are trimmed (ABOUT below): smaller than complete grammars of those
# languages, with fewer empty productions.

# C (1985 draft), the ANSI_C rules with the plain dangling `else`.
_C_STATEMENTS = ANSI_C[ANSI_C.index("statement : matched_statement"):ANSI_C.index("compound_statement :")]
C85 = ANSI_C.replace(_C_STATEMENTS, """statement : labeled_statement | compound_statement | expression_statement
    | selection_statement | iteration_statement | jump_statement ;
labeled_statement : IDENTIFIER COLON statement | CASE constant_expression COLON statement
    | DEFAULT COLON statement ;
selection_statement : IF ( expression ) statement | IF ( expression ) statement ELSE statement
    | SWITCH ( expression ) statement ;
iteration_statement : WHILE ( expression ) statement | DO statement WHILE ( expression ) SEMI
    | FOR ( expression_statement expression_statement ) statement
    | FOR ( expression_statement expression_statement expression ) statement ;
""")

# An awk: patterns and actions, the concatenation, regular expressions and optional
# newlines that make awk's grammar ambiguous.
AWK = """
program : opt_nls | opt_nls item_list opt_nls ;
item_list : item | item_list terminator item ;
item : pattern action | pattern | action | FUNCTION func_name ( opt_param_list ) opt_nls action
    | pattern , opt_nls pattern action | pattern , opt_nls pattern | BEGIN action | END action ;
func_name : NAME | FUNC_NAME ;
opt_param_list : ε | param_list ;
param_list : NAME | param_list comma NAME ;
pattern : exp | regexp ;
regexp : SLASH REGEXP SLASH ;
action : { opt_nls statements } | { opt_nls } ;
statements : statement | statements statement ;
statement_term : nls | SEMI opt_nls ;
statement : semi opt_nls | l_brace statements r_brace | if_statement
    | WHILE ( exp ) opt_nls statement | DO opt_nls statement WHILE ( exp ) opt_nls
    | FOR ( NAME IN NAME ) opt_nls statement
    | FOR ( opt_simple_stmt semi opt_nls exp semi opt_nls opt_simple_stmt ) opt_nls statement
    | FOR ( opt_simple_stmt semi opt_nls semi opt_nls opt_simple_stmt ) opt_nls statement
    | BREAK statement_term | CONTINUE statement_term | NEXT statement_term | NEXTFILE statement_term
    | EXIT opt_exp statement_term | RETURN opt_exp statement_term | simple_stmt statement_term
    | DELETE NAME delete_subscript_list statement_term | DELETE ( NAME ) statement_term
    | GETLINE_STMT opt_variable input_redir statement_term ;
simple_stmt : print ( expression_list ) output_redir | print opt_expression_list output_redir
    | exp | SWITCH_LIKE ( exp ) ;
print : PRINT | PRINTF ;
opt_simple_stmt : ε | simple_stmt ;
if_statement : IF ( exp ) opt_nls statement
    | IF ( exp ) opt_nls statement ELSE opt_nls statement ;
delete_subscript_list : ε | delete_subscript_list [ expression_list ] ;
output_redir : ε | > common_exp | APPEND common_exp | BAR common_exp | BAR_AND common_exp ;
input_redir : ε | LT simp_exp ;
opt_exp : ε | exp ;
opt_expression_list : ε | expression_list ;
expression_list : exp | expression_list comma exp ;
exp : variable ASSIGNOP exp | variable = exp | ( expression_list ) IN NAME
    | exp BAR GETLINE opt_variable | exp BAR_AND GETLINE opt_variable
    | exp AND exp | exp OR exp | exp MATCHOP exp | regexp | ! regexp
    | exp IN NAME | exp RELOP exp | exp LT exp | exp > exp | exp ? exp COLON exp
    | common_exp ;
common_exp : simp_exp | simp_exp_nc | common_exp simp_exp
    | common_exp simp_exp_nc | common_exp CONCAT simp_exp ;
simp_exp : non_post_simp_exp | simp_exp ^ simp_exp | simp_exp * simp_exp
    | simp_exp SLASH simp_exp | simp_exp % simp_exp | simp_exp + simp_exp
    | simp_exp - simp_exp | LEX_GETLINE opt_variable input_redir
    | variable INCREMENT | variable DECREMENT ;
simp_exp_nc : non_unary_exp_nc | simp_exp_nc ^ simp_exp | simp_exp_nc * simp_exp
    | simp_exp_nc SLASH simp_exp ;
non_post_simp_exp : regexp | ! simp_exp | ( exp ) | LEX_BUILTIN ( opt_expression_list )
    | LEX_LENGTH ( opt_expression_list ) | LEX_LENGTH | FUNC_CALL ( opt_expression_list )
    | variable | INCREMENT variable | DECREMENT variable | YNUMBER | YSTRING
    | - simp_exp | + simp_exp ;
non_unary_exp_nc : ( exp ) | YNUMBER | YSTRING | variable ;
opt_variable : ε | variable ;
variable : NAME | NAME [ expression_list ] | DOLLAR non_post_simp_exp | DOLLAR INCREMENT variable ;
l_brace : { opt_nls ;
r_brace : } opt_nls ;
semi : SEMI ;
terminator : NEWLINE opt_nls | SEMI opt_nls ;
opt_nls : ε | nls ;
nls : NEWLINE | nls NEWLINE ;
comma : , | comma NEWLINE ;
"""

# A pic: a picture language of primitives, attributes, positions and macros.
PIC = """
top : optional_separator | element_list ;
element_list : optional_separator middle_element_list optional_separator ;
middle_element_list : element | middle_element_list separator element ;
optional_separator : ε | separator ;
separator : SEMI | separator SEMI ;
placeless_element : VARIABLE = any_expr | VARIABLE COLON_EQUAL any_expr | UP | DOWN | LEFT | RIGHT
    | COMMAND_LINE | COMMAND print_args | PRINT print_args | SH BALANCED_TEXT | COPY TEXT
    | COPY TEXT THRU BALANCED_TEXT until | COPY THRU BALANCED_TEXT until
    | FOR VARIABLE = expr TO expr optional_by DO BALANCED_TEXT
    | simple_if | simple_if ELSE BALANCED_TEXT | reset_variables | RESET ;
reset_variables : RESET VARIABLE | reset_variables VARIABLE | reset_variables , VARIABLE ;
print_args : print_arg | print_args print_arg ;
print_arg : expr | text | position ;
simple_if : IF any_expr THEN BALANCED_TEXT ;
until : ε | UNTIL TEXT ;
any_expr : expr | text_expr ;
text_expr : text EQUALEQUAL text | text NOTEQUAL text | text_expr ANDAND text_expr
    | text_expr ANDAND expr | expr ANDAND text_expr | text_expr OROR text_expr
    | text_expr OROR expr | expr OROR text_expr | ! text_expr ;
optional_by : ε | BY expr | BY * expr ;
element : object_spec | LABEL COLON optional_separator element | LABEL COLON optional_separator position_not_place
    | LABEL COLON optional_separator place | { element_list } optional_element | placeless_element ;
optional_element : ε | element ;
object_spec : BOX | CIRCLE | ELLIPSE | ARC | LINE | ARROW | MOVE | SPLINE | text | PLOT expr
    | PLOT expr text | [ element_list ] | object_spec HEIGHT expr | object_spec RADIUS expr
    | object_spec WIDTH expr | object_spec DIAMETER expr | object_spec expr | object_spec UP
    | object_spec UP expr | object_spec DOWN | object_spec DOWN expr | object_spec RIGHT
    | object_spec RIGHT expr | object_spec LEFT | object_spec LEFT expr | object_spec FROM position
    | object_spec TO position | object_spec AT position | object_spec WITH path
    | object_spec WITH position | object_spec BY expr_pair | object_spec THEN
    | object_spec SOLID | object_spec DOTTED | object_spec DOTTED expr | object_spec DASHED
    | object_spec DASHED expr | object_spec FILL | object_spec FILL expr | object_spec SHADED text
    | object_spec COLORED text | object_spec OUTLINED text | object_spec CHOP | object_spec CHOP expr
    | object_spec SAME | object_spec INVISIBLE | object_spec LEFT_ARROW_HEAD
    | object_spec RIGHT_ARROW_HEAD | object_spec DOUBLE_ARROW_HEAD | object_spec CW | object_spec CCW
    | object_spec text | object_spec LJUST | object_spec RJUST | object_spec ABOVE | object_spec BELOW
    | object_spec THICKNESS expr | object_spec ALIGNED ;
text : TEXT | SPRINTF ( TEXT sprintf_args ) ;
sprintf_args : ε | sprintf_args , expr ;
position : position_not_place | place ;
position_not_place : expr_pair | position + expr_pair | position - expr_pair
    | ( position , position ) | expr between position AND position
    | expr LESS position , position GREATER ;
between : BETWEEN | OF THE WAY BETWEEN ;
expr_pair : expr , expr | ( expr_pair ) ;
place : label | label corner | corner label | corner OF label | HERE ;
label : LABEL | nth_primitive | label DOT LABEL ;
ordinal : ORDINAL | ` any_expr TH ;
optional_ordinal_last : LAST | ordinal LAST ;
nth_primitive : ordinal object_type | optional_ordinal_last object_type ;
object_type : BOX | CIRCLE | ELLIPSE | ARC | LINE | ARROW | SPLINE | [ ] | TEXT ;
label_path : DOT LABEL | label_path DOT LABEL ;
relative_path : corner | label_path | label_path corner ;
path : relative_path | ( relative_path , relative_path ) | ORDINAL LAST object_type relative_path
    | LAST object_type relative_path | ORDINAL object_type relative_path | LABEL relative_path ;
corner : DOT_N | DOT_E | DOT_W | DOT_S | DOT_NE | DOT_SE | DOT_NW | DOT_SW | DOT_C | DOT_START
    | DOT_END | TOP | BOTTOM | LEFT_CORNER | RIGHT_CORNER | UPPER LEFT_CORNER | LOWER LEFT_CORNER
    | UPPER RIGHT_CORNER | LOWER RIGHT_CORNER | NORTH | SOUTH | EAST | WEST | CENTER | START | END ;
expr : VARIABLE | NUMBER | place DOT_X | place DOT_Y | place DOT_HT | place DOT_WID | place DOT_RAD
    | expr + expr | expr - expr | expr * expr | expr SLASH expr | expr % expr | expr ^ expr
    | - expr | ( any_expr ) | SIN ( any_expr ) | COS ( any_expr ) | ATAN2 ( any_expr , any_expr )
    | LOG ( any_expr ) | EXP ( any_expr ) | SQRT ( any_expr ) | K_MAX ( any_expr , any_expr )
    | K_MIN ( any_expr , any_expr ) | INT ( any_expr ) | RAND ( any_expr ) | RAND ( ) | SRAND ( expr )
    | expr LESS expr | expr LESSEQUAL expr | expr GREATER expr | expr GREATEREQUAL expr
    | expr EQUALEQUAL expr | expr NOTEQUAL expr | expr ANDAND expr | expr OROR expr | ! expr ;
"""

# A Simula: classes, prefixed blocks, virtual and hidden attributes, and conditional
# statements and expressions that nest like C's `if`.
SIMULA = """
program : module_list ;
module_list : module | module_list SEMI module ;
module : EXTERNAL kind_spec external_list | block_stmt | class_decl_head | procedure_decl ;
kind_spec : CLASS | PROCEDURE | type PROCEDURE ;
external_list : external_item | external_list , external_item ;
external_item : IDENTIFIER | IDENTIFIER = IDENTIFIER ;
block_stmt : BEGIN block_body END | prefix BEGIN block_body END ;
prefix : IDENTIFIER | IDENTIFIER ( actual_list ) ;
block_body : declarations SEMI statements | statements ;
declarations : declaration | declarations SEMI declaration ;
declaration : type id_list | type ARRAY array_segments | ARRAY array_segments
    | SWITCH IDENTIFIER ASSIGN expr_list | procedure_decl | class_decl_head
    | type IDENTIFIER = constant | EXTERNAL kind_spec external_list ;
type : INTEGER | REAL | SHORT INTEGER | LONG REAL | BOOLEAN | CHARACTER | TEXT | REF ( IDENTIFIER ) ;
id_list : IDENTIFIER | id_list , IDENTIFIER ;
array_segments : array_segment | array_segments , array_segment ;
array_segment : id_list ( bound_pairs ) ;
bound_pairs : bound_pair | bound_pairs , bound_pair ;
bound_pair : expr COLON expr ;
procedure_decl : PROCEDURE proc_head SEMI proc_body | type PROCEDURE proc_head SEMI proc_body ;
proc_head : IDENTIFIER | IDENTIFIER ( id_list ) SEMI mode_part spec_part | IDENTIFIER ( id_list ) SEMI spec_part ;
mode_part : mode_item SEMI | mode_part mode_item SEMI ;
mode_item : VALUE id_list | NAME id_list ;
spec_part : spec_item SEMI | spec_part spec_item SEMI ;
spec_item : type id_list | type ARRAY id_list | ARRAY id_list | LABEL id_list | SWITCH id_list
    | PROCEDURE id_list | type PROCEDURE id_list ;
proc_body : statement | EXTERNAL ;
class_decl_head : CLASS IDENTIFIER class_params SEMI class_parts class_body
    | IDENTIFIER CLASS IDENTIFIER class_params SEMI class_parts class_body ;
class_params : ε | ( id_list ) ;
class_parts : ε | class_part_list ;
class_part_list : class_part SEMI | class_part_list class_part SEMI ;
class_part : VIRTUAL COLON virtual_list | HIDDEN id_list | PROTECTED id_list
    | HIDDEN PROTECTED id_list | PROTECTED HIDDEN id_list | mode_item | spec_item ;
virtual_list : virtual_item | virtual_list virtual_item ;
virtual_item : spec_item SEMI ;
class_body : statement | BEGIN block_body END | BEGIN declarations SEMI statements INNER SEMI statements END ;
statements : statement | statements SEMI statement ;
statement : ε | unlabelled | IDENTIFIER COLON statement ;
unlabelled : assignment | procedure_stmt | GOTO expr | block_stmt | IF expr THEN statement
    | IF expr THEN statement ELSE statement | WHILE expr DO statement
    | FOR IDENTIFIER for_assign for_list DO statement | INSPECT expr DO statement
    | INSPECT expr DO statement OTHERWISE statement | INSPECT expr when_list
    | INSPECT expr when_list OTHERWISE statement | ACTIVATE expr scheduling
    | REACTIVATE expr scheduling | INNER | DETACH | RESUME ( expr ) | CALL ( expr ) ;
for_assign : ASSIGN | REF_ASSIGN ;
for_list : for_element | for_list , for_element ;
for_element : expr | expr WHILE expr | expr STEP expr UNTIL expr ;
when_list : WHEN IDENTIFIER DO statement | when_list WHEN IDENTIFIER DO statement ;
scheduling : ε | AT expr | AT expr PRIOR | DELAY expr | DELAY expr PRIOR | BEFORE expr | AFTER expr ;
assignment : variable ASSIGN expr | variable REF_ASSIGN expr | variable ASSIGN assignment
    | variable REF_ASSIGN assignment ;
procedure_stmt : variable ;
variable : IDENTIFIER | IDENTIFIER ( actual_list ) | variable DOT IDENTIFIER
    | variable DOT IDENTIFIER ( actual_list ) | variable QUA IDENTIFIER | THIS IDENTIFIER ;
actual_list : expr | actual_list , expr ;
expr_list : expr | expr_list , expr ;
expr : IF expr THEN expr ELSE expr | expr IMP expr | expr EQV expr | expr OR expr
    | expr OR_ELSE expr | expr AND expr | expr AND_THEN expr | NOT expr | expr relop expr
    | expr IS IDENTIFIER | expr IN IDENTIFIER | expr == expr | expr =/= expr | expr & expr
    | expr + expr | expr - expr | + expr | - expr | expr * expr | expr SLASH expr
    | expr INTDIV expr | expr ** expr | primary ;
relop : LT | LE | = | GE | GT | NE ;
primary : constant | variable | NEW IDENTIFIER | NEW IDENTIFIER ( actual_list ) | ( expr ) | NONE
    | NOTEXT ;
constant : INTEGER_CONST | REAL_CONST | CHAR_CONST | TEXT_CONST | TRUE | FALSE ;
"""

START.update(C85="translation_unit", AWK="program", PIC="top", SIMULA="program")

# What each grammar is, for the rows that time it. A trimmed grammar leaves parts of its
# language out and has fewer productions (and fewer empty ones) than a complete grammar of
# that language: its figures stand for a grammar of its own size and shape, not the language's.
ABOUT = {
    "EXPRESSION": ("sums and products with parentheses, the textbook grammar", False),
    "JSON": ("JSON, complete", False),
    "ANSI_C": ("C89, complete; if/else as matched and unmatched statements", False),
    "PASCAL": ("ISO 7185 Pascal, complete but for the empty statement", False),
    "SQL": ("a subset of SQL-92: queries, updates, tables, views and indexes", True),
    "C85": ("C89 with the plain dangling else (a conflict), complete", False),
    "AWK": ("an awk written for these benchmarks, smaller than a complete one", True),
    "PIC": ("a pic written for these benchmarks, smaller than a complete one", True),
    "SIMULA": ("a Simula written for these benchmarks, smaller than a complete one", True),
}


def trimmed(name):
    return ABOUT[name][1]


def label(name):
    """The grammar's name as a row shows it: trimmed ones say so."""
    return f"{name} (trimmed)" if trimmed(name) else name


def size(name):
    """Its productions, and how many of them are empty, as a row shows them."""
    rules = parse_rules(globals()[name])
    empty = sum(body == ["ε"] for _, body in rules)
    return f"{len(rules)} ({empty} empty)" if empty else str(len(rules))


def chain(productions, per_head=10, terminals=50):
    """A grammar of `productions` productions, `per_head` to each of a chain of non-terminals
    A0, A1, ... over `terminals` terminals: production k of Ai is `Ai : t Ai+1 u` (`Ai : t u`
    for the last), t and u terminals that vary with i and k. Its LALR states, items and cache
    entries grow linearly with `productions`, so it shows how a build's cost grows.
    Returns the grammar's name, under which it is kept here like the others."""
    heads = max(1, productions // per_head)
    lines = []
    for i in range(heads):
        after = f" A{i + 1}" if i + 1 < heads else ""
        bodies = [f"t{(i * per_head + k) % terminals}{after} t{(i * per_head + k + terminals // 2) % terminals}"
                  for k in range(per_head)]
        lines.append(f"A{i} : " + " | ".join(bodies) + " ;")
    name = f"CHAIN_{heads * per_head}"
    globals()[name] = "\n".join(lines) + "\n"
    START[name] = "A0"
    ABOUT[name] = (f"a chain of {heads} non-terminals, {per_head} productions each", False)
    return name


def copies(name, k):
    """The name of k disjoint copies of a grammar's non-terminals over its shared terminals,
    each reached from a new start symbol through a terminal of its own: a grammar k times as
    large whose states never meet (PASCAL_8: 1,696 productions, 864 symbols). Made on first use."""
    key = f"{name}_{k}"
    if key not in globals():
        rules = parse_rules(globals()[name])
        heads = {h for h, _ in rules}
        start = START[name]
        lines = ["copies : " + " | ".join(f"COPY_{i} {start}_{i}" for i in range(k)) + " ;"]
        for i in range(k):
            for head, body in rules:
                named = [f"{s}_{i}" if s in heads else s for s in body]
                lines.append(f"{head}_{i} : {' '.join(named)} ;")
        globals()[key] = "\n".join(lines) + "\n"
        START[key] = "copies"
        ABOUT[key] = (f"{k} disjoint copies of {name}", trimmed(name))
    return key


# The text our grammars give the epsilon symbol, where it is not "ε" (the peers write an
# empty body as nothing).
EPSILON = {}


def empty_epsilon(name):
    """The name of the grammar `name` with its epsilon spelled "", as the README writes it
    (NAME_EMPTY_EPSILON). Made on first use."""
    key = f"{name}_EMPTY_EPSILON"
    if key not in globals():
        globals()[key] = globals()[name]
        START[key] = START[name]
        ABOUT[key] = (ABOUT[name][0] + '; epsilon spelled ""', trimmed(name))
        EPSILON[key] = ""
    return key


def actions(name, k):
    """The name of the grammar `name` with a mid-rule action in each of its first k productions
    of two symbols or more (NAME_ACTIONS_k), as yacc makes one: an empty production of a
    non-terminal of its own, `act_i : ε`, before the body's last symbol. Real yacc grammars
    owe most of their empty productions to such actions (GNU Cim's Simula has 72); this gives a
    grammar of ours that shape. Made on first use."""
    key = f"{name}_ACTIONS_{k}"
    if key not in globals():
        lines, n = [], 0
        for head, body in parse_rules(globals()[name]):
            if n < k and len(body) >= 2:
                n += 1
                body = body[:-1] + [f"act_{n}"] + body[-1:]
            lines.append(f"{head} : {' '.join(body)} ;")
        assert n == k, f"{name} has {n} productions of two symbols or more, not {k}"
        lines += [f"act_{i} : ε ;" for i in range(1, n + 1)]
        globals()[key] = "\n".join(lines) + "\n"
        START[key] = START[name]
        ABOUT[key] = (f"{ABOUT[name][0]}; with {k} mid-rule actions", trimmed(name))
    return key


def made(name):
    """`name`, with its grammar made first where it is a chain or copies one (NAME_k), one
    with an empty-text epsilon (NAME_EMPTY_EPSILON) or with mid-rule actions (NAME_ACTIONS_k)."""
    if name not in globals():
        if name.endswith("_EMPTY_EPSILON"):
            return empty_epsilon(name.removesuffix("_EMPTY_EPSILON"))
        base, _, k = name.rpartition("_")
        if base.endswith("_ACTIONS"):
            return actions(base.removesuffix("_ACTIONS"), int(k))
        if base == "CHAIN":
            chain(int(k))
        else:
            copies(base, int(k))
    return name


COPIES = (4, 8, 16)
for _k in COPIES:
    copies("PASCAL", _k)
del _k
