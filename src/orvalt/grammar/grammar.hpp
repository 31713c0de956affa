// orvalt.grammar.grammar as other modules see it: instance layouts, method tables, the
// class bindings every importer makes, and the module's C-level functions.
//
// Conventions of the tables: methods without a result report a failure by leaving the
// host's exception set (test PyErr_Occurred() after the call); object results are new
// references, or null with an exception set; overridable entries take a last `skip_dispatch`
// flag that native callers pass as false, so overrides written in the host language apply.
#pragma once
#include <Python.h>

#include <cstdint>

#include "frame/capi.hpp"
#include "frame/ref.hpp"
#include "frame/texthash.hpp"

namespace orvalt::grammar {

struct SymbolNotPresentInGrammarExceptionObject {
    PyBaseExceptionObject base;
    PyObject* _msg;  // str or None
};

// No method table: made by calling the class (see make_production), read field by field.
struct ProductionObject {
    PyObject_HEAD
    PyObject* _head;        // Symbol or None
    PyObject* _production;  // list of Symbol (the list given to the constructor) or None
    PyObject* _id;          // str or None
    int32_t _hash;
};

struct ProductionsSetObject;
struct ProductionsSetVTable {
    // 0: adds a body (a list of Symbol), kept once per key of symbol texts.
    void (*_add_production)(ProductionsSetObject* self, PyObject* production);
};
struct ProductionsSetObject {
    PyObject_HEAD
    ProductionsSetVTable* vtab;
    PyObject* _productions;            // dict: body key -> stored body (list), or None
    PyObject* _last_production_added;  // list or None
};

struct AttributedProductionsSetObject;
struct AttributedProductionsSetVTable {
    ProductionsSetVTable base;  // 0
    // 1: slot 0, then remembers the reductor.
    void (*_add_attributed_production)(AttributedProductionsSetObject* self, PyObject* production,
                                       PyObject* reductor);
};
struct AttributedProductionsSetObject {
    ProductionsSetObject base;
    PyObject* _last_reductor_added;
};

struct GrammarObject;
struct GrammarVTable {
    // 0: 1 when FIRST(symbol) as it stands holds an epsilon symbol, 0 when not, -1 on error.
    int (*_derives_in_epsilon)(GrammarObject* self, PyObject* symbol);
    void (*_make_firsts)(GrammarObject* self);   // 1
    void (*_make_follows)(GrammarObject* self);  // 2
    // 3: registers head -> production (a list of Symbol, kept by the Production).
    void (*_add_production)(GrammarObject* self, PyObject* head, PyObject* production);
    PyObject* (*_id)(GrammarObject* self);  // 4: the identity, 64 hex digits
    // 5: FIRST of a list of Symbol, a new set.
    PyObject* (*first)(GrammarObject* self, PyObject* production, bool skip_dispatch);
    // 6: FOLLOW of a Symbol: the grammar's own set.
    PyObject* (*follow)(GrammarObject* self, PyObject* symbol, bool skip_dispatch);
    PyObject* (*to_dict)(GrammarObject* self, bool skip_dispatch);  // 7
};
struct GrammarObject {
    PyObject_HEAD
    GrammarVTable* vtab;
    PyObject* _start_symbol;           // Symbol or None
    PyObject* _end_symbol;             // Symbol or None
    PyObject* _terminals;              // set or None
    PyObject* _non_terminals;          // set or None
    PyObject* _follows;                // dict Symbol -> set, or None
    PyObject* _firsts;                 // dict Symbol -> set, or None
    PyObject* _productions;            // dict Symbol -> ProductionsSet, or None
    PyObject* _productions_by_symbol;  // dict Symbol -> set of Production, or None
    bool _firsts_computed;
    bool _follows_computed;
    PyObject* _epsilon;            // Symbol or None
    PyObject* _productions_cache;  // set or None (never assigned)
    PyObject* _symbols;            // set or None
};

struct AttributedGrammarObject;
struct AttributedGrammarVTable {
    GrammarVTable base;  // 0 to 7
    // 8: Production(head, production), slot 3, then the reductor, unchecked.
    void (*_add_attributed_production)(AttributedGrammarObject* self, PyObject* head, PyObject* production,
                                       PyObject* reductor);
    // 9: the reductor registered for a production equal to `production` (KeyError if none).
    PyObject* (*get_reductor)(AttributedGrammarObject* self, PyObject* production, bool skip_dispatch);
};
struct AttributedGrammarObject {
    GrammarObject base;
    PyObject* _reductors_by_production;  // dict Production -> reductor, or None
};

// C-level functions published in __pyx_capi__. None of them tests its argument: pass a
// Grammar (or subclass), never None. The tests answer 1, 0, or -1 with an exception set;
// the transformations return a new plain Grammar, or null with an exception set.
int32_t _is_left_regular(GrammarObject* g);
int32_t _is_right_regular(GrammarObject* g);
PyObject* _augment_grammar(GrammarObject* g);
PyObject* _reverse_grammar(GrammarObject* g);

// Bindings made by importers (and filled by the module itself).
inline constexpr const char* kModuleName = "orvalt.grammar.grammar";
inline frame::ClassImport SymbolNotPresentInGrammarException{kModuleName, "SymbolNotPresentInGrammarException",
                                                             sizeof(SymbolNotPresentInGrammarExceptionObject)};
// Hashes texts as this module does (a production's id, a grammar's), through its own `sha256`
// name; bound with Production and with Grammar, whichever a module imports.
inline frame::TextHash Hash;
inline frame::ClassImport Production{
    .module = kModuleName, .name = "Production", .size = sizeof(ProductionObject), .text_hash = &Hash};
inline frame::ClassImport ProductionsSet{kModuleName, "ProductionsSet", sizeof(ProductionsSetObject), true};
inline frame::ClassImport AttributedProductionsSet{kModuleName, "AttributedProductionsSet",
                                                   sizeof(AttributedProductionsSetObject), true};
inline frame::ClassImport Grammar{
    .module = kModuleName, .name = "Grammar", .size = sizeof(GrammarObject), .has_vtable = true, .text_hash = &Hash};
inline frame::ClassImport AttributedGrammar{kModuleName, "AttributedGrammar", sizeof(AttributedGrammarObject),
                                            true};

#define ORVALT_GRAMMAR_CLASSES                                                                      \
    &orvalt::grammar::SymbolNotPresentInGrammarException, &orvalt::grammar::Production,             \
        &orvalt::grammar::ProductionsSet, &orvalt::grammar::AttributedProductionsSet,               \
        &orvalt::grammar::Grammar, &orvalt::grammar::AttributedGrammar

inline frame::FunctionImport<decltype(_is_left_regular)> is_left_regular{kModuleName, "_is_left_regular"};
inline frame::FunctionImport<decltype(_is_right_regular)> is_right_regular{kModuleName, "_is_right_regular"};
inline frame::FunctionImport<decltype(_augment_grammar)> augment_grammar{kModuleName, "_augment_grammar"};
inline frame::FunctionImport<decltype(_reverse_grammar)> reverse_grammar{kModuleName, "_reverse_grammar"};

// Production(head, body), exactly as the host's call of the class makes it (same checks,
// same fields and hash), without an argument tuple: the class has a vectorcall constructor.
inline PyObject* make_production(PyObject* head, PyObject* body) {
    PyObject* args[] = {head, body};
    return PyObject_Vectorcall(reinterpret_cast<PyObject*>(Production.type), args, 2, nullptr);
}

inline bool is_production(PyObject* o) { return PyObject_TypeCheck(o, Production.type); }
inline frame::Borrowed<ProductionObject> as_production(PyObject* o) { return frame::view<ProductionObject>(o); }
inline frame::Borrowed<GrammarObject> as_grammar(PyObject* o) { return frame::view<GrammarObject>(o); }

}  // namespace orvalt::grammar
