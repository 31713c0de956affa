// orvalt.parser.tarnwick: closures, GOTO, the canonical collections of the SLR, LR(1) and
// LALR(1) methods, their GOTO and ACTION tables, conflict exceptions and parser builders.
// This file is the module's face: its static methods, docstrings and module definition;
// the steps live in the tarnwick_*.cpp sources (see tarnwick_steps.hpp).
//
// Every set and dict a caller can see is a host container filled in a fixed order, because
// state numbering follows from their iteration order. C++ containers hold private scratch
// only, whose order never shows.

#include "orvalt/parser/tarnwick_steps.hpp"

namespace orvalt::tarnwick {

using namespace steps;

// ---------------------------------------------------------------- Tarnwick

namespace steps {

frame::Class TarnwickClass{.name = "Tarnwick", .size = sizeof(PyObject)};

PyObject* as_object(parser::BottomUpParserObject* p) { return reinterpret_cast<PyObject*>(p); }

// Argument checks of the static methods: an exact set for `items`, package classes otherwise.
bool items_arg(PyObject* v) { return frame::check_typed_arg(v, &PySet_Type, "items", true); }
bool grammar_arg(PyObject* v, const char* name = "g") {
    return frame::check_typed_arg(v, grammar::Grammar.type, name, false);
}

template <PyObject* (*Fn)(PyObject*, GrammarObject*)>
PyObject* closure_method(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::Params params{name, {"items", "g"}, 2};
    PyObject* a[2];
    if (!frame::parse(params, args, nargs, kwnames, a) || !items_arg(a[0]) || !grammar_arg(a[1])) return nullptr;
    return Fn(a[0], as_grammar(a[1]));
}

template <PyObject* (*Fn)(PyObject*, types::SymbolObject*, GrammarObject*)>
PyObject* goto_method(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::Params params{name, {"items", "x", "g"}, 3};
    PyObject* a[3];
    if (!frame::parse(params, args, nargs, kwnames, a) || !items_arg(a[0]) ||
        !frame::check_typed_arg(a[1], types::Symbol.type, "x", false) || !grammar_arg(a[2]))
        return nullptr;
    return Fn(a[0], types::as_symbol(a[1]).get(), as_grammar(a[2]));
}

template <typename State, PyObject* (*Fn)(State*, GrammarObject*)>
PyObject* kernel_method(const char* name, PyTypeObject* cls, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    frame::Params params{name, {"state", "g"}, 2};
    PyObject* a[2];
    if (!frame::parse(params, args, nargs, kwnames, a) || !frame::check_typed_arg(a[0], cls, "state", false) ||
        !grammar_arg(a[1]))
        return nullptr;
    return Fn(reinterpret_cast<State*>(a[0]), as_grammar(a[1]));
}

// One argument `g` of class `cls`.
PyObject* grammar_only(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                       PyTypeObject* cls, PyObject*& g) {
    frame::Params params{name, {"g"}, 1};
    if (!frame::parse(params, args, nargs, kwnames, &g) || !frame::check_typed_arg(g, cls, "g", false)) return nullptr;
    return Py_None;
}

template <PyObject* (*Fn)(GrammarObject*)>
PyObject* grammar_method(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* g;
    if (!grammar_only(name, args, nargs, kwnames, grammar::Grammar.type, g)) return nullptr;
    return Fn(as_grammar(g));
}

PyObject* clear_cache(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"clear_cache", {}, 0};
    if (!frame::parse(params, args, nargs, kwnames, nullptr)) return nullptr;
    for (PyObject* name : {FRAME_STR("_closures"), FRAME_STR("_closures_lr1"), FRAME_STR("_closures_lalr")}) {
        Ref cache = Ref::steal(module().global(name));
        if (!cache) return nullptr;
        Ref r = Ref::steal(PyObject_CallMethod(cache.get(), "clear", nullptr));
        if (!r) return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* get_canonical_lalr_states(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* g;
    if (!grammar_only("get_canonical_lalr_states", args, nargs, kwnames, grammar::Grammar.type, g)) return nullptr;
    Ref all = Ref::steal(_get_canonical_lalr_states(as_grammar(g), nullptr));
    if (!all) return nullptr;
    PyObject* states = PyTuple_GET_ITEM(all.get(), 0);
    if (states != Py_None && !check_exact(states, &PySet_Type)) return nullptr;
    return frame::new_ref(states);
}

PyObject* get_propagated_lookaheads(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* g;
    if (!grammar_only("get_propagated_lookaheads", args, nargs, kwnames, grammar::Grammar.type, g)) return nullptr;
    OptionalLalrArgs optional{1, true};
    Ref all = Ref::steal(_get_canonical_lalr_states(as_grammar(g), &optional));
    if (!all) return nullptr;
    return PyTuple_GetSlice(all.get(), 1, 3);
}

// build_parser and build_parser_from_attributed: the method chosen by `type_`.
template <typename G>
PyObject* choose(PyObject* type_, G* g, parser::BottomUpParserObject* (*lalr)(G*),
                 parser::BottomUpParserObject* (*slr)(G*), parser::BottomUpParserObject* (*lr1)(G*)) {
    for (auto [member, builder] : {std::pair{"LALR1", lalr}, std::pair{"SLR", slr}, std::pair{"LR1", lr1}}) {
        Ref parser_type = Ref::steal(module().global(FRAME_STR("ParserType")));
        if (!parser_type) return nullptr;
        Ref m = Ref::steal(PyObject_GetAttrString(parser_type.get(), member));
        if (!m) return nullptr;
        int eq = PyObject_RichCompareBool(type_, m.get(), Py_EQ);
        if (eq < 0) return nullptr;
        if (eq) return as_object(builder(g));
    }
    PyErr_SetNone(PyExc_NotImplementedError);
    return nullptr;
}

PyObject* build_parser(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"build_parser", {"g", "type_"}, 2};
    PyObject* a[2];
    if (!frame::parse(params, args, nargs, kwnames, a) || !grammar_arg(a[0])) return nullptr;
    return choose<GrammarObject>(a[1], as_grammar(a[0]), _build_fennock, _build_slr_parser, _build_corvask);
}

PyObject* build_parser_from_attributed(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"build_parser_from_attributed", {"g", "type_"}, 2};
    PyObject* a[2];
    if (!frame::parse(params, args, nargs, kwnames, a) ||
        !frame::check_typed_arg(a[0], grammar::AttributedGrammar.type, "g", false))
        return nullptr;
    return choose<AttributedGrammarObject>(a[1], reinterpret_cast<AttributedGrammarObject*>(a[0]),
                                           _build_fennock_from_attributed, _build_slr_parser_from_attributed,
                                           _build_corvask_from_attributed);
}

#define STATIC(Name, Body) \
    [](PyObject* const* a, Py_ssize_t n, PyObject* k) -> PyObject* { return Body(Name, a, n, k); }

const frame::FunctionDef kStaticMethods[] = {
    {"clear_cache", clear_cache, nullptr, {{"return", "None"}}},
    {"closure_lr0", STATIC("closure_lr0", closure_method<_closure_lr0>),
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("items (Set[LR0Item])")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Set[LR0Item]: the closure of the given set")),
     {{"items", "Set[LR0Item]"}, {"g", "Grammar"}, {"return", "Set[LR0Item]"}}},
    {"closure_lr1", STATIC("closure_lr1", closure_method<_closure_lr1>),
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("items (Set[LR1Item])")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Set[LR1Item]: the closure of the given set")),
     {{"items", "Set[LR1Item]"}, {"g", "Grammar"}, {"return", "Set[LR1Item]"}}},
    {"closure_lalr", STATIC("closure_lalr", closure_method<_closure_lalr>),
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("items (Set[LALRItem])")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Set[LALRItem]: the closure of the given set")),
     {{"items", "Set[LALRItem]"}, {"g", "Grammar"}, {"return", "Set[LALRItem]"}}},
    {"goto_lr0", STATIC("goto_lr0", goto_method<_goto_lr0>),
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("items (Set[LR0Item])")
               FRAME_DOC_LINE("x (Symbol)")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Set[LR0Item]: The next state for the given state and the symbol x")),
     {{"items", "Set[LR0Item]"}, {"x", "Symbol"}, {"g", "Grammar"}, {"return", "Set[LR0Item]"}}},
    {"goto_lr1", STATIC("goto_lr1", goto_method<_goto_lr1>),
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("items (Set[LR1Item])")
               FRAME_DOC_LINE("x (Symbol)")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Set[LR1Item]: The next state for the given state and the symbol x")),
     {{"items", "Set[LR1Item]"}, {"x", "Symbol"}, {"g", "Grammar"}, {"return", "Set[LR1Item]"}}},
    {"goto_lalr", STATIC("goto_lalr", goto_method<_goto_lalr>),
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("items (Set[LALRItem])")
               FRAME_DOC_LINE("x (Symbol)")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Set[LALRItem]: The next state for the given state and the symbol x")),
     {{"items", "Set[LALRItem]"}, {"x", "Symbol"}, {"g", "Grammar"}, {"return", "Set[LALRItem]"}}},
    {"get_canonical_lr0_states", STATIC("get_canonical_lr0_states", grammar_method<_get_canonical_lr0_states>),
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Set[LR0State]: the set of lr0 states canonical")),
     {{"g", "Grammar"}, {"return", "Set[LR0State]"}}},
    {"get_canonical_lr1_states", STATIC("get_canonical_lr1_states", grammar_method<_get_canonical_lr1_states>),
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Set[LR1State]: the set of lr1 states canonical")),
     {{"g", "Grammar"}, {"return", "Set[LR1State]"}}},
    {"get_kernel_items_lr0",
     [](PyObject* const* a, Py_ssize_t n, PyObject* k) -> PyObject* {
         return kernel_method<LR0StateObject, _get_kernel_items_lr0>("get_kernel_items_lr0",
                                                                         dorsely::LR0State.type, a, n, k);
     },
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("state (LR0State)")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Set[LR0Item]: the items kernel of the given state")),
     {{"state", "LR0State"}, {"g", "Grammar"}, {"return", "Set[LR0Item]"}}},
    {"get_kernel_items_lr1",
     [](PyObject* const* a, Py_ssize_t n, PyObject* k) -> PyObject* {
         return kernel_method<LR1StateObject, _get_kernel_items_lr1>("get_kernel_items_lr1",
                                                                         corvask::LR1State.type, a, n, k);
     },
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("state (LR1State)")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Set[LR1Item]: the items kernel of the given state")),
     {{"state", "LR1State"}, {"g", "Grammar"}, {"return", "Set[LR1Item]"}}},
    {"get_kernel_items_lalr",
     [](PyObject* const* a, Py_ssize_t n, PyObject* k) -> PyObject* {
         return kernel_method<LALRStateObject, _get_kernel_items_lalr>("get_kernel_items_lalr",
                                                                           fennock::LALRState.type, a, n, k);
     },
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("state (LALRState)")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Set[LALRItem]: the items kernel of the given state")),
     {{"state", "LALRState"}, {"g", "Grammar"}, {"return", "Set[LALRItem]"}}},
    {"build_lookaheads_propagation_edges",
     STATIC("build_lookaheads_propagation_edges", grammar_method<_build_lookaheads_propagation_edges>),
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Tuple[Dict[LR0State,Dict[Tuple[LR0Item,Symbol],Tuple[LR0State,set[LR0Item]]]],"
                              "Set[LR0State]]: the propagation edges and the lr0 states")),
     {{"g", "Grammar"},
      {"return",
       "Tuple[Dict[LR0State, Dict[Tuple[LR0Item, Symbol], Tuple[LR0State, LR0Item]]], Set[LR0State]]"}}},
    {"get_canonical_lalr_states", get_canonical_lalr_states,
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Set[LALRState]: canonical states for LALR(1) parser")),
     {{"g", "Grammar"}, {"return", "Set[LALRState]"}}},
    {"get_goto_action_tables_slr", STATIC("get_goto_action_tables_slr", grammar_method<_get_goto_action_tables_slr>),
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Tuple[Dict[Tuple[LR0State,Symbol],LR0State],Dict[Tuple[LR0State,Symbol],"
                              "Tuple[str,LR0State | "
                              "Production]]]:")
               FRAME_DOC_MORE("The ACTION and GOTO tables for a SLR parser from the given grammar "
                              "in a tuple (GOTO,ACTION)")),
     {{"g", "Grammar"},
      {"return", "tuple[dict[tuple[LR0State, Symbol], LR0State], dict[tuple[LR0State, Symbol], tuple[str, "
                 "LR0State | Production]]]"}}},
    {"get_goto_action_tables_lr1", STATIC("get_goto_action_tables_lr1", grammar_method<_get_goto_action_tables_lr1>),
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Tuple[Dict[Tuple[LR1State,Symbol],LR1State],Dict[Tuple[LR1State,Symbol],"
                              "Tuple[str,LR1State | "
                              "Production]]]:")
               FRAME_DOC_MORE("The ACTION and GOTO tables for a LR(1) parser from the given grammar "
                              "in a tuple (GOTO,ACTION)")),
     {{"g", "Grammar"},
      {"return", "tuple[dict[tuple[LR1State, Symbol], LR1State], dict[tuple[LR1State, Symbol], tuple[str, "
                 "LR1State | Production]]]"}}},
    {"get_goto_action_tables_lalr",
     STATIC("get_goto_action_tables_lalr", grammar_method<_get_goto_action_tables_lalr>),
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Tuple[Dict[Tuple[LALRState,Symbol],LALRState],Dict[Tuple[LALRState,Symbol],"
                              "Tuple[str,LALRState | "
                              "Production]]]:")
               FRAME_DOC_MORE("The ACTION and GOTO tables for a LALR(1) parser from the given "
                              "grammar in a tuple (GOTO,ACTION)")),
     {{"g", "Grammar"},
      {"return", "tuple[dict[tuple[LALRState, Symbol], LALRState], dict[tuple[LALRState, Symbol], tuple[str, "
                 "LALRState | Production]]]"}}},
    {"build_parser", build_parser,
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_LINE("type_ (ParserType)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Parser: a parser builded for the given grammar")),
     {{"g", "Grammar"}, {"type_", "ParserType"}, {"return", "Parser"}}},
    {"build_parser_from_attributed", build_parser_from_attributed,
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("g (AttributedGrammar)")
               FRAME_DOC_LINE("type_ (ParserType)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Parser: a parser builded for the given attributed grammar")),
     {{"g", "AttributedGrammar"}, {"type_", "ParserType"}, {"return", "Parser"}}},
    {"get_propagated_lookaheads", get_propagated_lookaheads,
     FRAME_DOC(FRAME_DOC_SECTION("Args:")
               FRAME_DOC_LINE("g (Grammar)")
               FRAME_DOC_BLANK
               FRAME_DOC_SECTION("Returns:")
               FRAME_DOC_LINE("Tuple[Dict[Tuple[LR0State,LR0Item],Set[Symbol]],Dict[Tuple[str,LR0Item,Symbol,"
                              "str,LR0Item],"
                              "Set[Symbol]]]")),
     {{"g", "Grammar"},
      {"return", "tuple[dict[tuple[LR0State, LR0Item], set[Symbol]], dict[tuple[str, LR0Item, Symbol, str, "
                 "LR0Item], set[Symbol]]]"}}},
};
#undef STATIC

// ---------------------------------------------------------------- module

bool top_level(frame::Module& m) {
    if (!m.import_from("typing", {"Set", "Tuple", "Dict"}) || !m.import_from("hashlib", {"sha256"}) ||
        !m.import_from("orvalt.parser.parser_type", {"ParserType"}) ||
        !m.import_from("orvalt.parser.bottom_up_parser_actions", {"BottomUpParserAction"}))
        return false;
    if (!m.set("_closures", PyDict_New()) || !m.set("_closures_lr1", PyDict_New()) ||
        !m.set("_closures_lalr", PyDict_New()))
        return false;
    for (const frame::FunctionDef& def : kStaticMethods)
        if (!frame::add_static_method(TarnwickClass.pytype(), def, m.name)) return false;
    return true;
}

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

frame::Module& module() { return kModule; }

}  // namespace steps
}  // namespace orvalt::tarnwick

FRAME_MODULE(tarnwick, orvalt::tarnwick::kModule)
