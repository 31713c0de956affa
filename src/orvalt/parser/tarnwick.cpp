// orvalt.parser.tarnwick: closures, GOTO, the canonical collections of the SLR, LR(1) and
// LALR(1) methods, their GOTO and ACTION tables, conflict exceptions and parser builders.
// This file is the module's face: its static methods, docstrings and module definition;
// the steps live in the tarnwick_*.cpp sources (see tarnwick_internal.hpp).
//
// Every set and dict a caller can see is a host container filled in a fixed order, because
// state numbering follows from their iteration order. C++ containers hold private scratch
// only, whose order never shows.

#include "orvalt/parser/tarnwick_internal.hpp"

namespace orvalt::tarnwick {

using namespace steps;

// ---------------------------------------------------------------- Tarnwick

namespace steps {

// The host class that carries the static methods. Its instances are only a bare object header with
// no fields. top_level attaches every entry of kStaticMethods to it, and kModule builds it as the
// last of its class steps.
frame::Class TarnwickClass{.name = "Tarnwick", .size = sizeof(PyObject)};

// Builders return a parser struct, but choose must return a plain object pointer. A null result
// from a failed build passes through the cast unchanged, so the error set by the builder reaches
// the caller.
PyObject* as_object(parser::BottomUpParserObject* p) { return reinterpret_cast<PyObject*>(p); }

// ---- the static methods' bodies, on arguments the declarations below have checked

template <PyObject* (*Fn)(PyObject*, GrammarObject*)>
PyObject* closure(PyObject* items, PyObject* g) {
    // The frame declarations have already checked that items is an exact set and g is a Grammar.
    // This wrapper therefore only changes pointer types and forwards to the step function Fn,
    // which returns a new reference or null.
    return Fn(items, as_grammar(g));
}

template <PyObject* (*Fn)(PyObject*, types::SymbolObject*, GrammarObject*)>
PyObject* go_to(PyObject* items, PyObject* x, PyObject* g) {
    // The temporary returned by as_symbol lives until the end of the full expression, so the
    // pointer taken from it stays valid for the whole call to Fn.
    return Fn(items, types::as_symbol(x).get(), as_grammar(g));
}

// State is one of LR0StateObject, LR1StateObject or LALRStateObject. All three share the
// lr::StateObject layout, so the cast only picks the parameter type the kernel function was
// declared with.
template <typename State, PyObject* (*Fn)(State*, GrammarObject*)>
PyObject* kernel(PyObject* state, PyObject* g) {
    return Fn(reinterpret_cast<State*>(state), as_grammar(g));
}

template <PyObject* (*Fn)(GrammarObject*)>
PyObject* of_grammar(PyObject* g) {
    // Used for every step whose only argument is the grammar: canonical LR(0)/LR(1) states,
    // propagation edges and the three table builders.
    return Fn(as_grammar(g));
}

// Empties the three closure caches kept in module globals by calling each one's clear method, so
// that later closure calls recompute from scratch. The caches are looked up by name at call time,
// so a cache a caller has rebound is the one cleared.
PyObject* clear_cache() {
    // The caches are cleared in this order. If one lookup or clear call fails, the function
    // returns null at once and the caches after it keep their entries.
    for (PyObject* name : {FRAME_STR("_closures"), FRAME_STR("_closures_lr1"), FRAME_STR("_closures_lalr")}) {
        Ref cache = Ref::steal(module().global(name));
        if (!cache) return nullptr;
        Ref r = Ref::steal(PyObject_CallMethod(cache.get(), "clear", nullptr));
        if (!r) return nullptr;
    }
    Py_RETURN_NONE;
}

// The step may return None or a set. Any other kind of object, including a set subclass, is
// rejected by the exact-type check, and null is returned instead of the object.
PyObject* get_canonical_lalr_states(PyObject* g) {
    Ref states = steps::canonical_lalr_states(as_grammar(g));
    if (!states) return nullptr;
    if (states.get() != Py_None && !check_exact(states.get(), &PySet_Type)) return nullptr;
    return states.release();
}

PyObject* get_propagated_lookaheads(PyObject* g) {
    // Per the OptionalLalrArgs layout, count 1 means the flag that follows is present. Setting it
    // asks the LALR step to also collect the final lookaheads.
    OptionalLalrArgs optional{1, true};
    Ref all = Ref::steal(_get_canonical_lalr_states(as_grammar(g), &optional));
    if (!all) return nullptr;
    // The slice keeps items 1 and 2 of the step's tuple and drops item 0. For example, (states, a,
    // b) becomes (a, b), matching the two dicts the declaration documents.
    return PyTuple_GetSlice(all.get(), 1, 3);
}

// build_parser and build_parser_from_attributed: the method chosen by `type_`.
template <typename G>
PyObject* choose(PyObject* type_, G* g, parser::BottomUpParserObject* (*lalr)(G*),
                 parser::BottomUpParserObject* (*slr)(G*), parser::BottomUpParserObject* (*lr1)(G*)) {
    // The members are tried in the order LALR1, SLR, LR1, and the first equal one decides.
    // ParserType is re-read from module globals on each pass. Comparison uses ==, so a type_ with
    // its own __eq__ can match more than one member, and only the first match counts.
    for (auto [member, builder] : {std::pair{"LALR1", lalr}, std::pair{"SLR", slr}, std::pair{"LR1", lr1}}) {
        Ref parser_type = Ref::steal(module().global(FRAME_STR("ParserType")));
        if (!parser_type) return nullptr;
        Ref m = Ref::steal(PyObject_GetAttrString(parser_type.get(), member));
        if (!m) return nullptr;
        // A comparison that raises returns null at once. For example, if type_.__eq__ raises on
        // LALR1, SLR is never tried.
        int eq = PyObject_RichCompareBool(type_, m.get(), Py_EQ);
        if (eq < 0) return nullptr;
        if (eq) return as_object(builder(g));
    }
    // No member matched: the error carries no message.
    PyErr_SetNone(PyExc_NotImplementedError);
    return nullptr;
}

PyObject* build_parser(PyObject* g, PyObject* type_) {
    // The builders are passed in choose's lalr, slr, lr1 order, so LALR1 builds with
    // _build_fennock, SLR with _build_slr_parser, and LR1 with _build_corvask.
    return choose<GrammarObject>(type_, as_grammar(g), _build_fennock, _build_slr_parser, _build_corvask);
}

PyObject* build_parser_from_attributed(PyObject* g, PyObject* type_) {
    // No test is needed before this cast: kBuildFromAttributed declares g as typed to
    // AttributedGrammar, so the frame layer checks it before the body runs.
    return choose<AttributedGrammarObject>(type_, reinterpret_cast<AttributedGrammarObject*>(g),
                                           _build_fennock_from_attributed, _build_slr_parser_from_attributed,
                                           _build_corvask_from_attributed);
}

// ---- the declarations: an exact set for `items`, package classes otherwise

constexpr frame::Param kItems{"items", frame::typed(&PySet_Type)};
// Typed parameters are checked by the frame layer against the given type, so bodies may cast them
// without testing.
constexpr frame::Param kGrammar{"g", frame::typed(&grammar::Grammar.type)};
constexpr frame::Param kX{"x", frame::typed(&types::Symbol.type)};

// Builds a docstring with an "Args:" section, a blank line, then a "Returns:" section.
#define ARGS_RETURNS(args, returns)                                                                        \
    FRAME_DOC(FRAME_DOC_SECTION("Args:") args FRAME_DOC_BLANK FRAME_DOC_SECTION("Returns:") returns)
#define CLOSURE(name, item)                                                                                 \
    frame::Signature {                                                                                      \
        name, {kItems, kGrammar},                                                                           \
            ARGS_RETURNS(FRAME_DOC_LINE("items (Set[" item "])") FRAME_DOC_LINE("g (Grammar)"),             \
                         FRAME_DOC_LINE("Set[" item "]: the closure of the given set"))                     \
    }
#define GOTO(name, item)                                                                                    \
    frame::Signature {                                                                                      \
        name, {kItems, kX, kGrammar},                                                                       \
            ARGS_RETURNS(FRAME_DOC_LINE("items (Set[" item "])") FRAME_DOC_LINE("x (Symbol)")               \
                             FRAME_DOC_LINE("g (Grammar)"),                                                 \
                         FRAME_DOC_LINE("Set[" item "]: The next state for the given state and the symbol x")) \
    }
// state_class supplies the type that the argument is checked against. The state and item texts
// only appear in the docstring.
#define KERNEL(name, state_class, state, item)                                                              \
    frame::Signature {                                                                                      \
        name, {{"state", frame::typed(&state_class.type)}, kGrammar},                                       \
            ARGS_RETURNS(FRAME_DOC_LINE("state (" state ")") FRAME_DOC_LINE("g (Grammar)"),                 \
                         FRAME_DOC_LINE("Set[" item "]: the items kernel of the given state"))              \
    }
#define OF_GRAMMAR(name, returns) \
    frame::Signature { name, {kGrammar}, ARGS_RETURNS(FRAME_DOC_LINE("g (Grammar)"), returns) }
// The docstring names the pair (GOTO, ACTION), with GOTO first.
#define TABLES(name, state, method)                                                                         \
    OF_GRAMMAR(name, FRAME_DOC_LINE("Tuple[Dict[Tuple[" state ",Symbol]," state "],Dict[Tuple[" state       \
                                    ",Symbol],Tuple[str," state " | Production]]]:")                       \
                         FRAME_DOC_MORE("The ACTION and GOTO tables for a " method " parser from the given " \
                                        "grammar in a tuple (GOTO,ACTION)"))

// Takes no parameters and has no docstring.
constexpr frame::Signature kClearCache{"clear_cache"};
constexpr frame::Signature kClosureLr0 = CLOSURE("closure_lr0", "LR0Item");
constexpr frame::Signature kClosureLr1 = CLOSURE("closure_lr1", "LR1Item");
constexpr frame::Signature kClosureLalr = CLOSURE("closure_lalr", "LALRItem");
constexpr frame::Signature kGotoLr0 = GOTO("goto_lr0", "LR0Item");
constexpr frame::Signature kGotoLr1 = GOTO("goto_lr1", "LR1Item");
constexpr frame::Signature kGotoLalr = GOTO("goto_lalr", "LALRItem");
constexpr frame::Signature kCanonicalLr0 =
    OF_GRAMMAR("get_canonical_lr0_states", FRAME_DOC_LINE("Set[LR0State]: the set of lr0 states canonical"));
constexpr frame::Signature kCanonicalLr1 =
    OF_GRAMMAR("get_canonical_lr1_states", FRAME_DOC_LINE("Set[LR1State]: the set of lr1 states canonical"));
// Each kernel declaration checks its state against a different class (dorsely, corvask or
// fennock), although the three kernel bodies receive the same layout.
constexpr frame::Signature kKernelLr0 = KERNEL("get_kernel_items_lr0", dorsely::LR0State, "LR0State", "LR0Item");
constexpr frame::Signature kKernelLr1 = KERNEL("get_kernel_items_lr1", corvask::LR1State, "LR1State", "LR1Item");
constexpr frame::Signature kKernelLalr =
    KERNEL("get_kernel_items_lalr", fennock::LALRState, "LALRState", "LALRItem");
constexpr frame::Signature kEdges = OF_GRAMMAR(
    "build_lookaheads_propagation_edges",
    FRAME_DOC_LINE("Tuple[Dict[LR0State,Dict[Tuple[LR0Item,Symbol],Tuple[LR0State,set[LR0Item]]]],"
                   "Set[LR0State]]: the propagation edges and the lr0 states"));
constexpr frame::Signature kCanonicalLalr =
    OF_GRAMMAR("get_canonical_lalr_states", FRAME_DOC_LINE("Set[LALRState]: canonical states for LALR(1) parser"));
constexpr frame::Signature kTablesSlr = TABLES("get_goto_action_tables_slr", "LR0State", "SLR");
constexpr frame::Signature kTablesLr1 = TABLES("get_goto_action_tables_lr1", "LR1State", "LR(1)");
constexpr frame::Signature kTablesLalr = TABLES("get_goto_action_tables_lalr", "LALRState", "LALR(1)");
// type_ has no type check, so any object is accepted. choose decides, raising NotImplementedError
// when nothing matches.
constexpr frame::Signature kBuildParser{
    "build_parser", {kGrammar, {"type_"}},
    ARGS_RETURNS(FRAME_DOC_LINE("g (Grammar)") FRAME_DOC_LINE("type_ (ParserType)"),
                 FRAME_DOC_LINE("Parser: a parser builded for the given grammar"))};
// The only declaration whose grammar parameter is typed to AttributedGrammar instead of Grammar.
constexpr frame::Signature kBuildFromAttributed{
    "build_parser_from_attributed", {{"g", frame::typed(&grammar::AttributedGrammar.type)}, {"type_"}},
    ARGS_RETURNS(FRAME_DOC_LINE("g (AttributedGrammar)") FRAME_DOC_LINE("type_ (ParserType)"),
                 FRAME_DOC_LINE("Parser: a parser builded for the given attributed grammar"))};
constexpr frame::Signature kPropagated = OF_GRAMMAR(
    "get_propagated_lookaheads",
    FRAME_DOC_LINE("Tuple[Dict[Tuple[LR0State,LR0Item],Set[Symbol]],Dict[Tuple[str,LR0Item,Symbol,str,LR0Item],"
                   "Set[Symbol]]]"));

// Each entry with its annotations.
#define STATIC(sig, body, ...) \
    { sig.name, frame::function_call<sig, body>, nullptr, {__VA_ARGS__}, {}, &sig }
// Annotation text for the three table methods, written with lowercase builtin generics, unlike the
// docstrings.
#define TABLES_RESULT(state)                                                                                    \
    "tuple[dict[tuple[" state ", Symbol], " state "], dict[tuple[" state ", Symbol], tuple[str, " state        \
    " | Production]]]"

// Each entry holds the name, an adapter that unpacks the arguments described by the signature and
// calls the body, and the annotations as name/text pairs. The kernel bodies are parenthesised
// because their template argument lists contain a comma that would otherwise split the macro
// arguments. top_level adds the entries in this array's order.
const frame::FunctionDef kStaticMethods[] = {
    STATIC(kClearCache, clear_cache, {"return", "None"}),
    STATIC(kClosureLr0, closure<_closure_lr0>, {"items", "Set[LR0Item]"}, {"g", "Grammar"}, {"return", "Set[LR0Item]"}),
    STATIC(kClosureLr1, closure<_closure_lr1>, {"items", "Set[LR1Item]"}, {"g", "Grammar"}, {"return", "Set[LR1Item]"}),
    STATIC(kClosureLalr, closure<_closure_lalr>, {"items", "Set[LALRItem]"}, {"g", "Grammar"},
           {"return", "Set[LALRItem]"}),
    STATIC(kGotoLr0, go_to<_goto_lr0>, {"items", "Set[LR0Item]"}, {"x", "Symbol"}, {"g", "Grammar"},
           {"return", "Set[LR0Item]"}),
    STATIC(kGotoLr1, go_to<_goto_lr1>, {"items", "Set[LR1Item]"}, {"x", "Symbol"}, {"g", "Grammar"},
           {"return", "Set[LR1Item]"}),
    STATIC(kGotoLalr, go_to<_goto_lalr>, {"items", "Set[LALRItem]"}, {"x", "Symbol"}, {"g", "Grammar"},
           {"return", "Set[LALRItem]"}),
    STATIC(kCanonicalLr0, of_grammar<_get_canonical_lr0_states>, {"g", "Grammar"}, {"return", "Set[LR0State]"}),
    STATIC(kCanonicalLr1, of_grammar<_get_canonical_lr1_states>, {"g", "Grammar"}, {"return", "Set[LR1State]"}),
    STATIC(kKernelLr0, (kernel<LR0StateObject, _get_kernel_items_lr0>), {"state", "LR0State"}, {"g", "Grammar"},
           {"return", "Set[LR0Item]"}),
    STATIC(kKernelLr1, (kernel<LR1StateObject, _get_kernel_items_lr1>), {"state", "LR1State"}, {"g", "Grammar"},
           {"return", "Set[LR1Item]"}),
    STATIC(kKernelLalr, (kernel<LALRStateObject, _get_kernel_items_lalr>), {"state", "LALRState"}, {"g", "Grammar"},
           {"return", "Set[LALRItem]"}),
    STATIC(kEdges, of_grammar<_build_lookaheads_propagation_edges>, {"g", "Grammar"},
           {"return", "Tuple[Dict[LR0State, Dict[Tuple[LR0Item, Symbol], Tuple[LR0State, LR0Item]]], Set[LR0State]]"}),
    STATIC(kCanonicalLalr, get_canonical_lalr_states, {"g", "Grammar"}, {"return", "Set[LALRState]"}),
    STATIC(kTablesSlr, of_grammar<_get_goto_action_tables_slr>, {"g", "Grammar"}, {"return", TABLES_RESULT("LR0State")}),
    STATIC(kTablesLr1, of_grammar<_get_goto_action_tables_lr1>, {"g", "Grammar"}, {"return", TABLES_RESULT("LR1State")}),
    STATIC(kTablesLalr, of_grammar<_get_goto_action_tables_lalr>, {"g", "Grammar"},
           {"return", TABLES_RESULT("LALRState")}),
    STATIC(kBuildParser, build_parser, {"g", "Grammar"}, {"type_", "ParserType"}, {"return", "Parser"}),
    STATIC(kBuildFromAttributed, build_parser_from_attributed, {"g", "AttributedGrammar"}, {"type_", "ParserType"},
           {"return", "Parser"}),
    STATIC(kPropagated, get_propagated_lookaheads, {"g", "Grammar"},
           {"return", "tuple[dict[tuple[LR0State, LR0Item], set[Symbol]], dict[tuple[str, LR0Item, Symbol, str, "
                      "LR0Item], set[Symbol]]]"}),
};
#undef STATIC

// ---------------------------------------------------------------- module

bool top_level(frame::Module& m) {
    // The names are imported into the module namespace, so choose can later read ParserType from
    // the globals. The first import that fails stops initialisation.
    if (!m.import_from("typing", {"Set", "Tuple", "Dict"}) || !m.import_from("hashlib", {"sha256"}) ||
        !m.import_from("orvalt.parser.parser_type", {"ParserType"}) ||
        !m.import_from("orvalt.parser.bottom_up_parser_actions", {"BottomUpParserAction"}))
        return false;
    // These are the dicts that clear_cache empties by name. They are created empty each time the
    // module initialises.
    if (!m.set("_closures", PyDict_New()) || !m.set("_closures_lr1", PyDict_New()) ||
        !m.set("_closures_lalr", PyDict_New()))
        return false;
    // Methods are attached to TarnwickClass's host type under this module's name. The first one
    // that fails stops initialisation.
    for (const frame::FunctionDef& def : kStaticMethods)
        if (!frame::add_static_method(TarnwickClass.pytype(), def, m.name)) return false;
    return true;
}

// Lists 28 exported functions, the construction functions the header publishes. It also holds the
// eleven class steps and, in source_order, the same eleven classes in another order.
frame::Module kModule{
    .name = kModuleName,
    .exports =
        {
            frame::export_function<_plain_action_table_lalr>("_plain_action_table_lalr"),
            frame::export_function<_plain_action_table_lr1>("_plain_action_table_lr1"),
            frame::export_function<_plain_action_table_slr>("_plain_action_table_slr"),
            frame::export_function<_plain_goto_table_lalr>("_plain_goto_table_lalr"),
            frame::export_function<_plain_goto_table_lr1>("_plain_goto_table_lr1"),
            frame::export_function<_plain_goto_table_slr>("_plain_goto_table_slr"),
            frame::export_function<_goto_lalr>("_goto_lalr"),
            frame::export_function<_goto_lr0>("_goto_lr0"),
            frame::export_function<_goto_lr1>("_goto_lr1"),
            frame::export_function<_closure_lalr>("_closure_lalr"),
            frame::export_function<_closure_lr0>("_closure_lr0"),
            frame::export_function<_closure_lr1>("_closure_lr1"),
            frame::export_function<_get_kernel_items_lr0>("_get_kernel_items_lr0"),
            frame::export_function<_get_kernel_items_lr1>("_get_kernel_items_lr1"),
            frame::export_function<_get_kernel_items_lalr>("_get_kernel_items_lalr"),
            frame::export_function<_build_lookaheads_propagation_edges>("_build_lookaheads_propagation_edges"),
            frame::export_function<_get_canonical_lr0_states>("_get_canonical_lr0_states"),
            frame::export_function<_get_canonical_lr1_states>("_get_canonical_lr1_states"),
            frame::export_function<_get_goto_action_tables_lalr>("_get_goto_action_tables_lalr"),
            frame::export_function<_get_goto_action_tables_lr1>("_get_goto_action_tables_lr1"),
            frame::export_function<_get_goto_action_tables_slr>("_get_goto_action_tables_slr"),
            frame::export_function<_get_canonical_lalr_states>("_get_canonical_lalr_states"),
            frame::export_function<_build_fennock_from_attributed>("_build_fennock_from_attributed"),
            frame::export_function<_build_corvask_from_attributed>("_build_corvask_from_attributed"),
            frame::export_function<_build_slr_parser_from_attributed>("_build_slr_parser_from_attributed"),
            frame::export_function<_build_fennock>("_build_fennock"),
            frame::export_function<_build_corvask>("_build_corvask"),
            frame::export_function<_build_slr_parser>("_build_slr_parser"),
        },
    .classes = {frame::class_step<ParserBuildingConflictClass>, frame::class_step<SLRFamilyClass>,
                frame::class_step<CorvaskFamilyClass>, frame::class_step<FennockFamilyClass>,
                frame::class_step<SLRShiftReduceClass>, frame::class_step<LR1ShiftReduceClass>,
                frame::class_step<LALRShiftReduceClass>, frame::class_step<LALRReduceReduceClass>,
                frame::class_step<SLRReduceReduceClass>, frame::class_step<LR1ReduceReduceClass>,
                frame::class_step<TarnwickClass>},
    .source_order = {&ParserBuildingConflictClass, &SLRFamilyClass, &CorvaskFamilyClass, &FennockFamilyClass,
                     &SLRShiftReduceClass, &LR1ShiftReduceClass, &LALRShiftReduceClass, &SLRReduceReduceClass,
                     &LR1ReduceReduceClass, &LALRReduceReduceClass, &TarnwickClass},
    .imported_classes = {ORVALT_TYPES_CLASSES, ORVALT_GRAMMAR_CLASSES, ORVALT_PARSER_CLASSES, &dorsely::LR0Item,
                         &dorsely::LR0State, &corvask::LR1Item, &corvask::LR1State, &fennock::LALRItem,
                         &fennock::LALRState},
    .imported_functions = {&grammar::augment_grammar},
    .top_level = top_level,
};

// Gives clear_cache and choose access to the one module object, so they read its current globals.
frame::Module& module() { return kModule; }

}  // namespace steps
}  // namespace orvalt::tarnwick

FRAME_MODULE(tarnwick, orvalt::tarnwick::kModule)
