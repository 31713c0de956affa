// What the source files of orvalt.lexer.lexer share among themselves: the layouts and method
// tables of Lexer (lexer.cpp) and IdentedLexer (lexer_idented.cpp), the pieces of a token
// both passes make, and the class records the module's load readies in order.
#pragma once
#include <Python.h>

#include <cstdint>

#include "frame/address_map.hpp"
#include "frame/frame.hpp"
#include "orvalt/analysis/lexical.hpp"
#include "orvalt/automaton/automaton.hpp"
#include "orvalt/common/types.hpp"
#include "orvalt/lexer/lumbrel.hpp"

namespace orvalt::lexer {

using frame::Field;
using frame::Kind;
using frame::Ref;
using lumbrel::LumbrelObject;
using lumbrel::LumbrelVTable;

frame::Module& module();

// ---------------------------------------------------------------- layouts

struct LexerObject;
struct LexerVTable {
    LumbrelVTable base;  // 0 to 8; 4 and 5 are the Lexer's own
    PyObject* (*add_rule)(LexerObject* self, PyObject* type_, PyObject* rule, bool skip_dispatch);      // 9
    PyObject* (*clear_errors)(LexerObject* self, bool skip_dispatch);                                   // 10
    PyObject* (*add_token_regex)(LexerObject* self, int32_t priority, PyObject* type_, PyObject* re,
                                 bool skip_dispatch);                                                    // 11
    PyObject* (*set_eof_token)(LexerObject* self, PyObject* symbol, PyObject* type_, bool skip_dispatch);  // 12
};
static_assert(sizeof(LexerVTable) == 13 * sizeof(void*));

// Where the enumeration's INVALID_TOKEN member was last found, while the lookup is bound to
// find it again (see `invalid_member`). Never saved. With the enumeration's version tag the
// pointers are compared only (the member is kept by the enumeration's own attributes, whose
// change renews the version). An enumeration of too many members to have a tag has its own
// dict watched instead (`edits_now`), and then the memo holds the enumeration and the member.
struct InvalidMemo {
    PyObject* enumeration;
    unsigned int version, meta_version;
    PyObject* member;
    const uint64_t* edits_now;  // null: the version tag vouches
    uint64_t edits;
    PyTypeObject* meta;  // compared only
};

// What `_rules` gives the token types met so far, and whether each is the invalid type, kept
// while `_rules` is the same dict, unedited (a dict watcher counts its edits), and the
// invalid member the same object. Only for types that compare and hash as str does, so that
// no host code can answer otherwise. Never saved; holds the dict, the member and the types,
// so that their addresses can stand for no other object.
struct RulesMemo {
    struct Entry {
        PyObject* type;  // held (the key)
        PyObject* set;   // what `_rules` holds for it (alive while the dict is unedited), or null
        bool invalid;
    };
    PyObject* rules;           // held, or null
    PyObject* invalid_member;  // held, or null
    const uint64_t* edits_now;
    uint64_t edits;
    frame::AddressMap<Entry>* entries;  // one per type met; null until the first

    // The entry of `type` while the memo holds for `rules` and `invalid`, else null.
    const Entry* find(PyObject* rules_now, PyObject* invalid_now, PyObject* type) const {
        if (!rules || rules != rules_now || invalid_member != invalid_now || *edits_now != edits) return nullptr;
        return entries ? entries->find(type) : nullptr;
    }
};

struct LexerObject {
    LumbrelObject base;
    PyObject* _rules;   // dict: token type -> set of LexicalRule, or None
    PyObject* _errors;  // set of LexicalError, or None
    PyObject* _eof;     // Token or None
    InvalidMemo invalid;
    RulesMemo memo;
};

// The native state of Lexer and IdentedLexer: Lumbrel's, and the memo of rules.
int traverse_native(PyObject* o, visitproc visit, void* arg);
void clear_native(PyObject* o);

struct IdentedLexerObject;
struct IdentedLexerVTable {
    LexerVTable base;  // 0 to 12; 8 is the IdentedLexer's own
    PyObject* (*set_ident)(IdentedLexerObject* self, PyObject* ident_type, bool skip_dispatch);                  // 13
    PyObject* (*set_indent_symbol)(IdentedLexerObject* self, PyObject* symbol, bool skip_dispatch);              // 14
    PyObject* (*set_dedent_symbol)(IdentedLexerObject* self, PyObject* symbol, bool skip_dispatch);              // 15
    PyObject* (*set_text_sanitize_function)(IdentedLexerObject* self, PyObject* function, bool skip_dispatch);  // 16
};
static_assert(sizeof(IdentedLexerVTable) == 17 * sizeof(void*));

struct IdentedLexerObject {
    LexerObject base;
    int32_t _ident_counter;
    int32_t _last_ident_value;
    PyObject* _ident_type;
    PyObject* _indent_symbol;      // Symbol or None
    PyObject* _dedent_symbol;      // Symbol or None
    PyObject* _sanitaze_function;
    bool pass_open;  // a pass over this lexer has started and not ended; never saved
};

inline LumbrelObject* as_lumbrel(PyObject* o) { return reinterpret_cast<LumbrelObject*>(o); }
inline LexerObject* as_lexer(PyObject* o) { return reinterpret_cast<LexerObject*>(o); }
inline IdentedLexerObject* as_idented(PyObject* o) { return reinterpret_cast<IdentedLexerObject*>(o); }
inline PyObject* as_object(void* o) { return reinterpret_cast<PyObject*>(o); }
inline types::TokenObject* as_token(PyObject* o) { return reinterpret_cast<types::TokenObject*>(o); }
inline LexerVTable* lexer_table(PyObject* o) { return frame::vtable_of<LexerVTable>(o); }
// Lumbrel's own table: its scan step and text loading are the base steps of ours.
inline LumbrelVTable* lumbrel_table() { return lumbrel::Lumbrel.table<LumbrelVTable>(); }

// ---------------------------------------------------------------- shared pieces (lexer.cpp)

// Token(text, type_, symbol, line, column) through the class, with all its checks.
Ref make_token(PyObject* text, PyObject* type_, PyObject* symbol, int32_t line, int32_t column);
// LexicalError("Invalid token", ...) at the place of `token`.
Ref invalid_token_error(PyObject* token);
// Whether a token type equals the text "INVALID_TOKEN"; -1 on error.
int is_invalid_type(PyObject* type_);
// Places the end-of-input token one column right of (line, column), one column wide,
// straight into its fields.
bool place_eof(PyObject* eof, int32_t line, int32_t column);
// The arguments of both constructors: the pattern exactly a str, the flag reduced to its truth.
inline constexpr frame::Signature kLexerInit{
    "__init__",
    {{"get_symbol_function"}, {"ignore_pattern", frame::typed(&PyUnicode_Type)}, {"check_annotation", {}, "True"}}};

// ---------------------------------------------------------------- classes

// Lexer's table, which IdentedLexer's begins with (filled while the module loads).
extern LexerVTable kLexerVTable;
extern frame::Class LexerClass;
extern frame::Class IdentedLexerClass;

}  // namespace orvalt::lexer
