// The attributed grammar of the regex language and its LALR(1) parser. Its layers give the
// precedence: alternation (REGEX) loosest, then concatenation (RE), then the atoms with their
// postfix operators; a bounded repetition takes a single character, class, group or set.
#include "orvalt/regex/quivane_internal.hpp"

namespace orvalt::quivane {
namespace {

using frame::Ref;

// One production of the grammar: the head non-terminal's name, the body symbols' names in order,
// and the name of the reductor called on reduction. All of these are looked up by name through
// global() at build time, so each must already be a module attribute.
struct Row {
    const char* head;
    std::initializer_list<const char*> body;
    const char* reductor;
};

// Every name is read from the module's namespace at each build.
const Row kProductions[] = {
    {"REGEX", {"RE"}, "single_ast_reductor"},
    {"REGEX", {"REGEX", "re_or", "RE"}, "union_ast_reductor"},
    {"RE", {"ATOM"}, "single_ast_reductor"},
    {"RE", {"RE", "ATOM"}, "concatenation_ast_reductor"},
    {"ATOM", {"CHAR"}, "single_ast_reductor"},
    {"ATOM", {"re_constant"}, "re_constant_ast_reductor"},
    {"ATOM", {"RE_GROUP"}, "single_ast_reductor"},
    {"ATOM", {"REPEAT"}, "single_ast_reductor"},
    {"ATOM", {"CHAR_SET"}, "single_ast_reductor"},
    {"ATOM", {"ATOM", "re_kleene_star"}, "kleene_ast_reductor"},
    {"ATOM", {"ATOM", "re_positive_closure"}, "positive_closure_ast_reductor"},
    {"ATOM", {"ATOM", "re_optional"}, "optional_ast_reductor"},
    {"STRING", {"CHAR"}, "string_ast_reductor"},
    {"STRING", {"STRING", "CHAR"}, "string_ast_reductor"},
    {"CHAR", {"re_char"}, "char_ast_reductor"},
    {"CHAR", {"re_escape_char"}, "char_ast_reductor"},
    {"RE_GROUP", {"re_lp", "REGEX", "re_rp"}, "group_ast_reductor"},
    {"REPEAT", {"CHAR", "re_lb", "STRING", "re_com", "STRING", "re_rb"}, "repeat_ast_reductor"},
    {"REPEAT", {"RE_GROUP", "re_lb", "STRING", "re_com", "STRING", "re_rb"}, "repeat_ast_reductor"},
    {"REPEAT", {"re_constant", "re_lb", "STRING", "re_com", "STRING", "re_rb"}, "repeat_re_constant_ast_reductor"},
    {"REPEAT", {"CHAR_SET", "re_lb", "STRING", "re_com", "STRING", "re_rb"}, "repeat_ast_reductor"},
    {"CHAR_SET", {"re_lc", "CHAR_SET_SEQUENCE", "re_rc"}, "char_set_ast_reductor"},
    {"CHAR_SET", {"re_lc", "re_accent", "CHAR_SET_SEQUENCE", "re_rc"}, "char_set_ast_reductor"},
    {"CHAR_SET_SEQUENCE", {"CHAR_SET_SEQUENCE_ATOM"}, "single_ast_reductor"},
    {"CHAR_SET_SEQUENCE", {"CHAR_SET_SEQUENCE", "CHAR_SET_SEQUENCE_ATOM"}, "char_set_sequence_ast_reductor"},
    {"CHAR_SET_SEQUENCE_ATOM", {"CHAR"}, "char_set_sequence_atom_ast_reductor"},
    {"CHAR_SET_SEQUENCE_ATOM", {"CHAR", "re_minus", "CHAR"}, "char_set_sequence_atom_ast_reductor"},
};

// Resolves a Row's names in the module namespace and adds one attributed production to the grammar
// g. Returns false with a Python error set on any failed lookup or failed add.
bool add_production(PyObject* g, const Row& row) {
    Ref head = global(row.head);
    // Only the head is checked against the Symbol type; the body symbols and the reductor go to
    // the grammar unchecked.
    if (!head || !frame::check_instance_or_none(head.get(), types::Symbol.type)) return false;
    // The list is presized to the body's length, so the loop fills each slot exactly once; for
    // example, a REPEAT row fills six slots, indices 0 to 5.
    Ref body = Ref::steal(PyList_New(Py_ssize_t(row.body.size())));
    if (!body) return false;
    Py_ssize_t i = 0;
    for (const char* name : row.body) {
        Ref symbol = global(name);
        if (!symbol) return false;
        // PyList_SET_ITEM takes over the reference, so it is released from the Ref rather than
        // copied.
        PyList_SET_ITEM(body.get(), i++, symbol.release());
    }
    Ref reductor = global(row.reductor);
    if (!reductor) return false;
    auto* grammar = reinterpret_cast<grammar::AttributedGrammarObject*>(g);
    // The add returns nothing, so a failure shows only as a pending Python error, which the next
    // line reads.
    frame::vtable_of<grammar::AttributedGrammarVTable>(g)->_add_attributed_production(grammar, head.get(), body.get(),
                                                                                     reductor.get());
    return !PyErr_Occurred();
}

}  // namespace

using tarnwick::ConflictObject, tarnwick::FamilyConflictObject, tarnwick::ReduceReduceConflictObject;
// Declares a ClassImport binding for a tarnwick conflict exception class, named as the variable
// and sized by the given layout. Each of the nine uses below pairs a class with either
// FamilyConflictObject or ReduceReduceConflictObject.
#define CONFLICT(Var, Layout) frame::ClassImport Var{tarnwick::kModuleName, #Var, sizeof(Layout)};
CONFLICT(SLRParserBuildingConflictException, FamilyConflictObject)
CONFLICT(CorvaskBuildingConflictException, FamilyConflictObject)
CONFLICT(FennockBuildingConflictException, FamilyConflictObject)
CONFLICT(SLRShiftReduceConflictException, FamilyConflictObject)
CONFLICT(LR1ShiftReduceConflictException, FamilyConflictObject)
CONFLICT(LALRShiftReduceConflictException, FamilyConflictObject)
CONFLICT(LALRReduceReduceConflictException, ReduceReduceConflictObject)
CONFLICT(SLRReduceReduceConflictException, ReduceReduceConflictObject)
CONFLICT(LR1ReduceReduceConflictException, ReduceReduceConflictObject)
#undef CONFLICT
frame::ClassImport Tarnwick{tarnwick::kModuleName, "Tarnwick", sizeof(PyObject)};

// Builds a new AttributedGrammar whose start symbol is REGEX, adds the kProductions rows in table
// order, then hands the grammar to tarnwick's fennock builder, all run through frame::guard.
parser::BottomUpParserObject* _build_quivane() {
    return frame::guard([]() -> parser::BottomUpParserObject* {
        Ref start = global("REGEX");
        if (!start) return nullptr;
        Ref g = Ref::steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(grammar::AttributedGrammar.type), start.get()));
        if (!g) return nullptr;
        // The first failing row stops the build, and the partly built grammar is dropped when g
        // leaves scope.
        for (const Row& row : kProductions)
            if (!add_production(g.get(), row)) return nullptr;
        // g keeps ownership and releases its reference when the lambda returns, so the builder
        // must take its own reference to keep the grammar.
        return tarnwick::build_fennock_from_attributed(reinterpret_cast<grammar::AttributedGrammarObject*>(g.get()));
    });
}

}  // namespace orvalt::quivane
