// orvalt.lexer.lumbrel: the DFA-driven longest-match tokenizer and its two exceptions.
#include "orvalt/lexer/lumbrel.hpp"

#include <algorithm>
#include <vector>

#include "frame/frame.hpp"
#include "orvalt/automaton/automaton.hpp"
#include "orvalt/automaton/bridge.hpp"
#include "orvalt/common/table.hpp"
#include "orvalt/common/types.hpp"
#include "orvalt/lexer/lumbrel_internal.hpp"

namespace orvalt::lumbrel {
namespace {

using frame::Field;
using frame::Kind;
using frame::Ref;
using LObj = LumbrelObject;

LObj* as_l(PyObject* o) { return reinterpret_cast<LObj*>(o); }
PyObject* as_object(LObj* o) { return reinterpret_cast<PyObject*>(o); }

// ---------------------------------------------------------------- exceptions

frame::Class NotInitializedClass{
    .name = "LexerNotInitializedException",
    .size = sizeof(PyBaseExceptionObject),
    .foreign_base = &PyExc_Exception,
    .init = {nullptr, &frame::kExceptionInit},
    .binding = &LexerNotInitializedException,
};
frame::Class NoTokensClass{
    .name = "LexerNotTokensProvidedException",
    .size = sizeof(PyBaseExceptionObject),
    .foreign_base = &PyExc_Exception,
    .init = {nullptr, &frame::kExceptionInit},
    .binding = &LexerNotTokensProvidedException,
};

template <typename R>
R raise(frame::Class& c, R failed) {
    PyErr_SetNone(reinterpret_cast<PyObject*>(c.pytype()));
    return failed;
}

// ---------------------------------------------------------------- fields

// A field read for use: a strong reference, checked to be exactly `type` (a builtin) or an
// instance of it (a class), not None, so that a restored or half-built lexer fails clearly.
Ref held(PyObject* field, PyTypeObject* type, const char* name, bool exact = true) {
    if (!Py_IS_TYPE(field, type) && !frame::check_typed_arg(field, type, name, exact)) return {};
    return Ref::borrow(field);
}
Ref held_instance(PyObject* field, PyTypeObject* type, const char* name) { return held(field, type, name, false); }

Ref token_dfa(LObj* self) { return held_instance(self->_dfa, automaton::DFA.type, "_dfa"); }
Ref ignore_dfa(LObj* self) { return held_instance(self->_ignore, automaton::DFA.type, "_ignore"); }

Ref enumeration(LObj* self) { return lumbrel::enumeration(as_object(self)); }

// ---------------------------------------------------------------- construction

Ref eval_builtin() {
    PyObject* fn = nullptr;
    if (PyDict_GetItemRef(PyEval_GetBuiltins(), FRAME_STR("eval"), &fn) == 0)
        PyErr_SetString(PyExc_NameError, "name 'eval' is not defined");
    return Ref::steal(fn);
}

// An annotation written as text, evaluated in the symbol function's globals.
Ref resolve(Ref annotation, PyObject* fn, const char* position) {
    if (!PyUnicode_Check(annotation.get())) return annotation;
    Ref globals = Ref::steal(PyObject_GetAttr(fn, FRAME_STR("__globals__")));
    Ref eval = globals ? eval_builtin() : Ref();
    if (!eval) return {};
    Ref evaluated = Ref::steal(PyObject_CallFunctionObjArgs(eval.get(), annotation.get(), globals.get(), nullptr));
    if (!evaluated && PyErr_ExceptionMatches(PyExc_NameError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError, "couldn't resolve type annotation for %s of get_symbol_function", position);
    }
    return evaluated;
}

bool invalid_signature() {
    PyErr_SetString(PyExc_ValueError, "Invalid signature of function get_symbol_function");
    return false;
}

// The annotation of one parameter: its type hint when the hints have one, else its own.
// Null with `missing` set when the parameter has none.
Ref parameter_annotation(PyObject* param, PyObject* hints, PyObject* empty, PyObject* fn, const char* position,
                         bool& missing) {
    Ref raw = Ref::steal(PyObject_GetAttr(param, FRAME_STR("annotation")));
    if (!raw) return {};
    if (raw.get() == empty) {
        missing = true;
        return {};
    }
    Ref name = Ref::steal(PyObject_GetAttr(param, FRAME_STR("name")));
    if (!name) return {};
    int has = PySequence_Contains(hints, name.get());
    if (has < 0) return {};
    Ref annotation = has ? Ref::steal(PyObject_GetItem(hints, name.get())) : raw;
    if (!annotation) return {};
    return resolve(std::move(annotation), fn, position);
}

// The symbol function takes (a member of a TokenType enumeration, str) and returns a
// Symbol; the enumeration becomes the lexer's.
bool check_symbol_function(LObj* self, PyObject* fn) {
    Ref inspect = Ref::steal(module().global(FRAME_STR("inspect")));
    if (!inspect) return false;
    Ref signature = Ref::steal(PyObject_CallMethodOneArg(inspect.get(), FRAME_STR("signature"), fn));
    if (!signature) return false;
    Ref get_hints = Ref::steal(module().global(FRAME_STR("get_type_hints")));
    if (!get_hints) return false;
    Ref hints = Ref::steal(PyObject_CallOneArg(get_hints.get(), fn));
    if (!hints) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
        PyErr_Clear();
        hints = Ref::steal(PyDict_New());
        if (!hints) return false;
    }
    Ref parameters = Ref::steal(PyObject_GetAttr(signature.get(), FRAME_STR("parameters")));
    Ref values = parameters ? Ref::steal(PyObject_CallMethodNoArgs(parameters.get(), FRAME_STR("values"))) : Ref();
    Ref params = values ? Ref::steal(PySequence_List(values.get())) : Ref();
    if (!params) return false;
    if (PyList_GET_SIZE(params.get()) != 2) return invalid_signature();
    Ref parameter_class = Ref::steal(PyObject_GetAttr(inspect.get(), FRAME_STR("Parameter")));
    Ref empty = parameter_class ? Ref::steal(PyObject_GetAttr(parameter_class.get(), FRAME_STR("empty"))) : Ref();
    if (!empty) return false;
    Ref first_param = Ref::borrow(PyList_GET_ITEM(params.get(), 0));
    Ref second_param = Ref::borrow(PyList_GET_ITEM(params.get(), 1));

    bool missing = false;
    Ref first = parameter_annotation(first_param.get(), hints.get(), empty.get(), fn, "first parameter", missing);
    if (missing) return invalid_signature();
    if (!first) return false;
    Ref token_type = Ref::steal(module().global(FRAME_STR("TokenType")));
    if (!token_type) return false;
    int is_kind = PyObject_IsSubclass(first.get(), token_type.get());
    if (is_kind < 0) return false;
    if (!is_kind) return invalid_signature();

    Ref second = parameter_annotation(second_param.get(), hints.get(), empty.get(), fn, "second parameter", missing);
    if (missing) return invalid_signature();
    if (!second) return false;
    int differs = PyObject_RichCompareBool(second.get(), reinterpret_cast<PyObject*>(&PyUnicode_Type), Py_NE);
    if (differs < 0) return false;
    if (differs) return invalid_signature();
    frame::assign(self->_enum_type, first.get());

    Ref returned = Ref::steal(PyObject_GetAttr(signature.get(), FRAME_STR("return_annotation")));
    if (!returned) return false;
    returned = resolve(std::move(returned), fn, "return type");
    if (!returned) return false;
    differs = PyObject_RichCompareBool(returned.get(), reinterpret_cast<PyObject*>(types::Symbol.type), Py_NE);
    if (differs < 0) return false;
    return differs ? invalid_signature() : true;
}

constexpr frame::Signature kInit{"__init__",
                                 {{"get_symbol_function"},
                                  {"ignore_pattern", frame::typed(&automaton::DFA.type)},
                                  {"check_annotation", {}, "True"}}};

int lumbrel_init(PyObject* o, PyObject* a_fn, PyObject* a_ignore, bool check) {
    Ref keep = Ref::borrow(o), fn = Ref::borrow(a_fn), ignore = Ref::borrow(a_ignore);
    LObj* self = as_l(o);
    Ref priorities = Ref::steal(PyDict_New()), automata = Ref::steal(PySet_New(nullptr));
    if (!priorities || !automata) return -1;
    self->_line = 0;
    self->_column = 0;
    frame::assign(self->_priorites, priorities.get());
    frame::assign(self->_text, FRAME_STR(""));
    self->_text_position_pointer = 0;
    frame::assign(self->_text_readed, FRAME_STR(""));
    self->_initialized = false;
    frame::assign(self->_automatons, automata.get());
    forget_scanner(self);

    bool given = false;
    if (!frame::truth(fn.get(), given)) return -1;
    if (!given) {
        PyErr_SetString(PyExc_ValueError, "get_symbol_function can not be None");
        return -1;
    }
    if (check && !check_symbol_function(self, fn.get())) return -1;
    Ref by_state = Ref::steal(PyDict_New());
    if (!by_state) return -1;
    frame::assign(self->_get_symbol_function, fn.get());
    frame::assign(self->_types_by_state, by_state.get());
    frame::assign(self->_ignore, ignore.get());
    return 0;
}

// ---------------------------------------------------------------- registration

// A DFA whose start state accepts would make a token of nothing.
int accepts_empty(PyObject* dfa) {
    Ref start = Ref::steal(PyObject_GetAttr(dfa, FRAME_STR("start_state")));
    if (!start) return -1;
    Ref final = Ref::steal(PyObject_GetAttr(start.get(), FRAME_STR("final")));
    return final ? PyObject_IsTrue(final.get()) : -1;
}

void lumbrel_add_token(LObj* self, int32_t priority, PyObject* type_, PyObject* automaton_) {
    Ref keep = Ref::borrow(as_object(self)), type_ref = Ref::borrow(type_), given = Ref::borrow(automaton_);
    if (!check_member(as_object(self), type_, "type_")) return;

    Ref priorities = held(self->_priorites, &PyDict_Type, "_priorites");
    if (!priorities) return;
    // The first registration of a type wins. The values are compared on a snapshot: the
    // comparison may run host code.
    Ref registered = Ref::steal(PyDict_Values(priorities.get()));
    if (!registered) return;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(registered.get()); ++i) {
        int same = PyObject_RichCompareBool(PyList_GET_ITEM(registered.get(), i), type_, Py_EQ);
        if (same < 0 || same) return;
    }

    Ref dfa;
    if (PyObject_TypeCheck(automaton_, automaton::NFA.type)) {
        dfa = Ref::steal(PyObject_CallMethodNoArgs(automaton_, FRAME_STR("to_deterministic")));
        if (!dfa) return;
    } else if (PyObject_TypeCheck(automaton_, automaton::DFA.type)) {
        dfa = given;
    }
    if (dfa) {
        int empty = accepts_empty(dfa.get());
        if (empty < 0) return;
        if (empty) {
            PyErr_SetString(PyExc_ValueError, "a token automaton must not accept the empty string");
            return;
        }
    }
    Ref key = Ref::steal(PyLong_FromLong(priority));
    priorities = held(self->_priorites, &PyDict_Type, "_priorites");
    if (!key || !priorities || PyDict_SetItem(priorities.get(), key.get(), type_) < 0) return;
    if (!dfa) return;
    Ref automata = held(self->_automatons, &PySet_Type, "_automatons");
    if (automata) PySet_Add(automata.get(), dfa.get());
}

// lexer[priority, type_] = automaton; deletion is refused.
int lumbrel_ass_subscript(PyObject* o, PyObject* key, PyObject* value) {
    if (!value) {
        PyErr_Format(PyExc_NotImplementedError, "Subscript deletion not supported by %.200s", Py_TYPE(o)->tp_name);
        return -1;
    }
    if (!frame::check_typed_arg(key, &PyTuple_Type, "key", true) ||
        !frame::check_typed_arg(value, automaton::Automaton.type, "automaton", false))
        return -1;
    Ref keep = Ref::borrow(key);
    int32_t priority;
    PyObject* type_;
    if (!token_key(key, priority, type_)) return -1;
    LObj* self = as_l(o);
    self->vtab->_add_token(self, priority, type_, value);
    return PyErr_Occurred() ? -1 : 0;
}

// The symbol function is called only with token types of the lexer's kind.
std::nullptr_t raise_not_token_type() {
    PyErr_SetString(PyExc_ValueError, "type_ must be a subclass of TokenType");
    return nullptr;
}

PyObject* lumbrel_get_symbol(LObj* self, PyObject* type_, PyObject* text) {
    Ref token_type = Ref::steal(module().global(FRAME_STR("TokenType")));
    if (!token_type) return nullptr;
    bool is_kind;
    if (!frame::is_subclass(Py_TYPE(type_), token_type.get(), is_kind)) return nullptr;
    if (!is_kind) {
        return raise_not_token_type();
    }
    Ref fn = Ref::borrow(self->_get_symbol_function);
    PyObject* args[] = {type_, text};
    Ref symbol = Ref::steal(PyObject_Vectorcall(fn.get(), args, 2, nullptr));
    if (!symbol || !frame::check_instance_or_none(symbol.get(), types::Symbol.type)) return nullptr;
    return symbol.release();
}

// ---------------------------------------------------------------- the token automaton

int state_final(PyObject* state) {
    Ref final = Ref::steal(PyObject_GetAttr(state, FRAME_STR("final")));
    return final ? PyObject_IsTrue(final.get()) : -1;
}

Ref state_name(PyObject* state) { return Ref::steal(PyObject_GetAttr(state, FRAME_STR("name"))); }

// Collects the token types below `state` at any depth: the accepting members of nested
// value sets, walked with a stack of our own. A set met again on the way down would make
// the walk endless, so it is refused.
PyObject* lumbrel_get_dfa_state_values(LObj* self, PyObject* state) {
    Ref keep = Ref::borrow(as_object(self)), keep_state = Ref::borrow(state);
    Ref token_type = Ref::steal(module().global(FRAME_STR("TokenType")));
    Ref result = Ref::steal(PySet_New(nullptr));
    Ref value = Ref::steal(PyObject_GetAttr(state, FRAME_STR("value")));
    if (!token_type || !result || !value) return nullptr;
    auto add_if_kind = [&](PyObject* v) {
        bool k;
        if (!frame::is_subclass(Py_TYPE(v), token_type.get(), k)) return -1;
        return k ? PySet_Add(result.get(), v) : 0;
    };
    if (!PySet_Check(value.get())) {
        int final = state_final(state);
        if (final < 0 || (final && add_if_kind(value.get()) < 0)) return nullptr;
        return result.release();
    }
    struct Level {
        Ref set;      // the set being walked (kept to recognise it again)
        Ref members;  // its members, as a list snapshot
        Py_ssize_t next;
    };
    std::vector<Level> stack;
    auto descend = [&](Ref set) -> bool {
        for (const Level& l : stack)
            if (l.set.get() == set.get()) {
                PyErr_SetString(PyExc_ValueError, "the value sets of the automaton's states contain themselves");
                return false;
            }
        Ref members = Ref::steal(PySequence_List(set.get()));
        if (!members) return false;
        stack.push_back({std::move(set), std::move(members), 0});
        return true;
    };
    if (!descend(value)) return nullptr;
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next >= PyList_GET_SIZE(top.members.get())) {
            stack.pop_back();
            continue;
        }
        Ref member = Ref::borrow(PyList_GET_ITEM(top.members.get(), top.next++));
        if (!frame::check_instance(member.get(), automaton::State.type)) return nullptr;
        int final = state_final(member.get());
        if (final < 0) return nullptr;
        if (!final) continue;
        Ref inner = Ref::steal(PyObject_GetAttr(member.get(), FRAME_STR("value")));
        if (!inner) return nullptr;
        if (PySet_Check(inner.get())) {
            if (!descend(std::move(inner))) return nullptr;
        } else if (add_if_kind(inner.get()) < 0) {
            return nullptr;
        }
    }
    return result.release();
}

Ref transition_entries(PyObject* dfa) {
    Ref table = Ref::steal(PyObject_GetAttr(dfa, FRAME_STR("transition_table")));
    return table ? Ref::steal(PyObject_GetAttr(table.get(), FRAME_STR("entries"))) : Ref();
}

// Walks the (source name, symbol) -> destination name entries; `visit` returns false to stop.
// A visit that runs no host code on plain names walks a plain dict in place.
template <typename Visit>
bool walk_entries(PyObject* entries, bool host_free_visit, Visit&& visit) {
    if (host_free_visit && PyDict_CheckExact(entries) && automaton::bridge::plain_moves(entries)) {
        Ref keep = Ref::borrow(entries);
        Py_ssize_t pos = 0;
        PyObject *key, *destination;
        while (PyDict_Next(entries, &pos, &key, &destination)) {
            int go_on = visit(PyTuple_GET_ITEM(key, 0), destination);
            if (go_on <= 0) return go_on == 0;
        }
        return true;
    }
    Ref items = Ref::steal(PyMapping_Items(entries));
    if (!items) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* item = PyList_GET_ITEM(items.get(), i);
        PyObject* key = PyTuple_GET_ITEM(item, 0);
        PyObject* destination = PyTuple_GET_ITEM(item, 1);
        if (!frame::check_exact_or_none(key, &PyTuple_Type) || !frame::check_exact_or_none(destination, &PyUnicode_Type))
            return false;
        if (key == Py_None || PyTuple_GET_SIZE(key) < 1) {
            PyErr_SetString(PyExc_TypeError, "a transition key must be a (state name, symbol) tuple");
            return false;
        }
        int go_on = visit(PyTuple_GET_ITEM(key, 0), destination);
        if (go_on <= 0) return go_on == 0;
    }
    return true;
}

// A dead state: not accepting, and every move from it leads back to it.
int lumbrel_is_fault_state(LObj* self, PyObject* state) {
    Ref keep = Ref::borrow(as_object(self)), keep_state = Ref::borrow(state);
    int final = state_final(state);
    if (final != 0) return final < 0 ? -1 : 0;
    Ref dfa = token_dfa(self);
    Ref entries = dfa ? transition_entries(dfa.get()) : Ref();
    Ref name = state_name(state);
    if (!entries || !name) return -1;
    int dead = 1;
    bool plain_name = name.get() == Py_None || PyUnicode_CheckExact(name.get());
    bool ok = walk_entries(entries.get(), plain_name, [&](PyObject* source, PyObject* destination) -> int {
        int from = PyObject_RichCompareBool(source, name.get(), Py_EQ);
        if (from <= 0) return from < 0 ? -1 : 1;
        int stays = PyObject_RichCompareBool(destination, name.get(), Py_EQ);
        if (stays < 0) return -1;
        if (!stays) dead = 0;
        return stays;
    });
    return ok ? dead : -1;
}

// The determinised union's states grouped for minimisation: the accepting ones by the
// token types the scan will see in them, then every non-accepting one in one block.
Ref initial_partition(LObj* self, PyObject* det_states) {
    Ref list = Ref::steal(PySequence_List(det_states));
    Ref groups = Ref::steal(PyDict_New()), rejecting = Ref::steal(PySet_New(nullptr));
    if (!list || !groups || !rejecting) return {};
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
        Ref state = Ref::borrow(PyList_GET_ITEM(list.get(), i));
        int final = state_final(state.get());
        if (final < 0) return {};
        if (!final) {
            if (PySet_Add(rejecting.get(), state.get()) < 0) return {};
            continue;
        }
        Ref kinds = Ref::steal(self->vtab->_get_dfa_state_values(self, state.get()));
        if (!kinds || !frame::check_exact_not_none(kinds.get(), &PySet_Type)) return {};
        Ref key = Ref::steal(PyFrozenSet_New(kinds.get()));
        if (!key) return {};
        PyObject* block = nullptr;
        if (PyDict_GetItemRef(groups.get(), key.get(), &block) < 0) return {};
        Ref group = Ref::steal(block);
        if (!group) {
            group = Ref::steal(PySet_New(nullptr));
            if (!group || PyDict_SetItem(groups.get(), key.get(), group.get()) < 0) return {};
        }
        if (PySet_Add(group.get(), state.get()) < 0) return {};
    }
    Ref partition = Ref::steal(PyDict_Values(groups.get()));
    if (!partition || PyList_Append(partition.get(), rejecting.get()) < 0) return {};
    return partition;
}

// The union of the token automata, determinised, completed and minimised from the partition
// of its states by token types. The automata in between are the module's own classes, whose
// methods nothing can replace: their work is done natively, with only the States the
// result's values hold made as host objects. Through their methods, as written, when a
// symbol is not a str.
Ref merged_dfa(LObj* self, PyObject* automata) {
    bool taken;
    Ref dfa = Ref::steal(automaton::bridge::minimal_union(
        automata, [&](PyObject* det_states) { return initial_partition(self, det_states); }, taken));
    if (taken || PyErr_Occurred()) return dfa;
    Ref united = Ref::steal(reinterpret_cast<PyObject*>(automaton::bind_automaton_union(automata)));
    Ref det = united ? Ref::steal(PyObject_CallMethodNoArgs(united.get(), FRAME_STR("to_deterministic"))) : Ref();
    Ref completed = det ? Ref::steal(PyObject_CallMethodNoArgs(det.get(), FRAME_STR("complete"))) : Ref();
    Ref states = completed ? Ref::steal(PyObject_GetAttr(det.get(), FRAME_STR("states"))) : Ref();
    Ref values = states ? Ref::steal(PyObject_CallMethodNoArgs(states.get(), FRAME_STR("values"))) : Ref();
    Ref partition = values ? initial_partition(self, values.get()) : Ref();
    return partition ? Ref::steal(PyObject_CallMethodOneArg(det.get(), FRAME_STR("minimize"), partition.get())) : Ref();
}

// Names of the states with a move to another state, for the dead-state test of a whole
// DFA in one pass over its moves.
Ref leaving_names(PyObject* dfa) {
    Ref entries = transition_entries(dfa);
    Ref names = Ref::steal(PySet_New(nullptr));
    if (!entries || !names) return {};
    bool ok = walk_entries(entries.get(), true, [&](PyObject* source, PyObject* destination) -> int {
        int stays = PyObject_RichCompareBool(destination, source, Py_EQ);
        if (stays < 0) return -1;
        return stays || PySet_Add(names.get(), source) == 0 ? 1 : -1;
    });
    return ok ? names : Ref();
}

PyObject* initialize_body(LObj* self) {
    Ref keep = Ref::borrow(as_object(self));
    Ref automata = held(self->_automatons, &PySet_Type, "_automatons");
    if (!automata) return nullptr;
    if (PySet_GET_SIZE(automata.get()) == 0) return raise<PyObject*>(NoTokensClass, nullptr);
    if (self->_initialized) return frame::none();
    if (!enumeration(self)) return nullptr;

    Ref snapshot = Ref::steal(PySet_New(automata.get()));
    Ref dfa = snapshot ? merged_dfa(self, snapshot.get()) : Ref();
    if (!dfa) return nullptr;
    if (!frame::check_instance(dfa.get(), automaton::DFA.type)) return nullptr;
    int empty = accepts_empty(dfa.get());
    if (empty < 0) return nullptr;
    if (empty) {
        PyErr_SetString(PyExc_ValueError, "a token automaton must not accept the empty string");
        return nullptr;
    }
    frame::assign(self->_dfa, dfa.get());
    forget_scanner(self);

    // Types of every state, and the first dead state in state order: chosen afresh, so a
    // failed earlier build leaves nothing behind.
    Ref states = Ref::steal(PyObject_GetAttr(dfa.get(), FRAME_STR("states")));
    Ref values = states ? Ref::steal(PyObject_CallMethodNoArgs(states.get(), FRAME_STR("values"))) : Ref();
    Ref list = values ? Ref::steal(PySequence_List(values.get())) : Ref();
    Ref by_state = Ref::steal(PyDict_New());
    if (!list || !by_state) return nullptr;
    // With the class's own dead-state test, one pass over the moves serves every state.
    bool own_fault_test = self->vtab->_is_fault_state == lumbrel_is_fault_state;
    Ref leaving = own_fault_test ? leaving_names(dfa.get()) : Ref();
    if (own_fault_test && !leaving) return nullptr;
    Ref fault = Ref::borrow(Py_None);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
        Ref state = Ref::borrow(PyList_GET_ITEM(list.get(), i));
        if (!frame::check_instance_or_none(state.get(), automaton::State.type)) return nullptr;
        Ref name = state_name(state.get());
        Ref kinds = name ? Ref::steal(self->vtab->_get_dfa_state_values(self, state.get())) : Ref();
        if (!kinds || PyDict_SetItem(by_state.get(), name.get(), kinds.get()) < 0) return nullptr;
        if (fault.get() != Py_None) continue;
        int dead;
        if (own_fault_test) {
            dead = state_final(state.get());
            if (dead >= 0) dead = dead ? 0 : !PySet_Contains(leaving.get(), name.get());
            if (dead >= 0 && PyErr_Occurred()) dead = -1;
        } else {
            dead = self->vtab->_is_fault_state(self, state.get());
        }
        if (dead < 0) return nullptr;
        if (dead) fault = state;
    }
    Ref priorities = held(self->_priorites, &PyDict_Type, "_priorites");
    Ref sorted = priorities ? Ref::steal(PyDict_Keys(priorities.get())) : Ref();
    if (!sorted || PyList_Sort(sorted.get()) < 0) return nullptr;
    Ref entries = transition_entries(dfa.get());
    if (!entries) return nullptr;
    frame::assign(self->_types_by_state, by_state.get());
    frame::assign(self->_fault_state, fault.get());
    frame::assign(self->_priorities_sorted, sorted.get());
    frame::assign(self->_dfa_transition_function, entries.get());
    self->_initialized = true;
    return frame::none();
}

constexpr frame::Signature kInitialize{
    "initialize", {}, "Merges the registered token automata into the one DFA the scan runs on (once).",
    frame::discard()};

PyObject* get_dfa(PyObject* o, void*) {
    LObj* self = as_l(o);
    if (!self->_initialized) return raise<PyObject*>(NotInitializedClass, nullptr);
    return frame::new_ref(self->_dfa);
}

// ---------------------------------------------------------------- scanning

constexpr frame::Signature kLoadText{"load_text",
                                     {{"text", frame::typed_or_none(&PyUnicode_Type)}},
                                     "Starts the text `text` (a str or None) at its first line and column.",
                                     frame::discard()};

PyObject* load_text(LObj* self, PyObject* text) {
    self->_column = 1;
    self->_line = 1;
    frame::assign(self->_text, text);
    self->_text_position_pointer = 0;
    frame::assign(self->_text_readed, FRAME_STR(""));
    return frame::none();
}

// The loaded text for a scan step, with the read position checked against it.
Ref scan_text(LObj* self) {
    PyObject* text = self->_text;
    if (text == Py_None) {
        frame::raise_no_len(Py_None);
        return {};
    }
    if (!PyUnicode_CheckExact(text)) {
        frame::raise_expected("str", text);
        return {};
    }
    if (self->_text_position_pointer < 0) {
        PyErr_SetString(PyExc_ValueError, "_text_position_pointer must not be negative");
        return {};
    }
    return Ref::borrow(text);
}

// ---- the automata as the scan drives them

namespace am = orvalt::automaton;

am::DFAObject* as_dfa(const Ref& r) { return am::as_dfa(r.get()); }

// Through the table; an object of the class itself has no override to look for.
int restart(am::DFAObject* dfa) {
    if (Py_IS_TYPE(reinterpret_cast<PyObject*>(dfa), am::DFA.type)) return am::restart_own(&dfa->base);
    return am::dfa_table(dfa)->base.restart(&dfa->base, false);
}

// The state a DFA stands in, checked to be a State.
Ref standing(am::DFAObject* dfa) {
    Ref state = Ref::borrow(dfa->base.current_state);
    if (!Py_IS_TYPE(state.get(), am::State.type) && !frame::check_instance(state.get(), am::State.type)) return {};
    return state;
}

// Whether a DFA, as it stands, accepts what it was fed.
bool accepting(am::DFAObject* dfa) {
    PyObject* state = dfa->base.current_state;
    return !dfa->base.stuck && am::is_state(state) && am::as_state(state)->final;
}

// Whether the ignore automaton, fed exactly text[start:end] from its start, accepts it.
int ignores(am::DFAObject* ignore, PyObject* text, Py_ssize_t start, Py_ssize_t end) {
    am::RunResult r;
    if (restart(ignore) < 0 || am::bind_run(ignore, text, start, end, nullptr, &r) < 0) return -1;
    Py_XDECREF(r.match_state);
    return accepting(ignore);
}

int ignored(LObj* self) {
    Ref ignore = ignore_dfa(self);
    return ignore ? accepting(as_dfa(ignore)) : -1;
}

// ---- positions

bool store_position(LObj* self, int64_t line, int64_t column) {
    if (line > INT32_MAX || column > INT32_MAX) {
        frame::raise_int_too_large();
        return false;
    }
    self->_line = int32_t(line);
    self->_column = int32_t(column);
    return true;
}

// Where the next lexeme starts once text[start:end] is read: a lexeme that spans lines
// leaves the lexer on its last line, after its last character.
bool advance_over(LObj* self, PyObject* text, Py_ssize_t start, Py_ssize_t end) {
    int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    Py_ssize_t lines = 0, last = -1;
    for (Py_ssize_t i = start; i < end; ++i)
        if (PyUnicode_READ(kind, data, i) == '\n') {
            ++lines;
            last = i;
        }
    if (!lines) return store_position(self, self->_line, int64_t(self->_column) + (end - start));
    return store_position(self, int64_t(self->_line) + lines, end - last);
}

}  // namespace

// ---- tokens

// The token types `_types_by_state` gives the state named `name`: a set (or frozenset).
Ref state_kinds(LObj* self, PyObject* name) {
    Ref by_state = held(self->_types_by_state, &PyDict_Type, "_types_by_state");
    if (!by_state) return {};
    PyObject* found = nullptr;
    int has = PyDict_GetItemRef(by_state.get(), name, &found);
    Ref kinds = Ref::steal(found);
    if (has < 0) return {};
    if (!has) {
        PyErr_Format(PyExc_ValueError, "_types_by_state has no entry for the state %R of the token automaton", name);
        return {};
    }
    if (!PyAnySet_Check(kinds.get())) {
        PyErr_Format(PyExc_TypeError, "_types_by_state[%R] must be a set of token types, not %.200s", name,
                     Py_TYPE(kinds.get())->tp_name);
        return {};
    }
    return kinds;
}

// Of the token types `kinds`, the first met walking `_priorities_sorted` (each priority's type
// in `_priorites`); None when none of them is met. `initialize` sorts the priorities, so this
// is the type of the lowest priority number until a caller reorders the list.
Ref winning_type(LObj* self, PyObject* kinds) {
    Ref keep = Ref::borrow(kinds);
    Ref sorted = held(self->_priorities_sorted, &PyList_Type, "_priorities_sorted");
    Ref order = sorted ? Ref::steal(PyList_GetSlice(sorted.get(), 0, PyList_GET_SIZE(sorted.get()))) : Ref();
    if (!order) return {};
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(order.get()); ++i) {
        PyObject* priority = PyList_GET_ITEM(order.get(), i);
        Ref priorities = held(self->_priorites, &PyDict_Type, "_priorites");
        PyObject* found = nullptr;
        int has = priorities ? PyDict_GetItemRef(priorities.get(), priority, &found) : -1;
        Ref candidate = Ref::steal(found);
        if (has < 0 && priorities && PyErr_ExceptionMatches(PyExc_TypeError)) {
            Ref cause = Ref::steal(PyErr_GetRaisedException());
            PyErr_Format(PyExc_TypeError, "_priorities_sorted holds %R, which cannot be a priority (%S)", priority,
                         cause.get());
            PyObject* ours = PyErr_GetRaisedException();
            PyException_SetContext(ours, cause.release());
            PyErr_SetRaisedException(ours);
            return {};
        }
        if (has < 0) return {};
        if (!has) {
            PyErr_Format(PyExc_ValueError, "_priorites has no token type for the priority %R of _priorities_sorted",
                         priority);
            return {};
        }
        int in = PySequence_Contains(kinds, candidate.get());
        if (in < 0) return {};
        if (in) return candidate;
    }
    return Ref::borrow(Py_None);
}

Ref invalid_type(LObj* self) {
    Ref enum_type = enumeration(self);
    return enum_type ? Ref::steal(PyObject_GetAttr(enum_type.get(), FRAME_STR("INVALID_TOKEN"))) : Ref();
}

namespace {

// The type a state of `_dfa` gives its lexemes; None for none.
Ref state_type(LObj* self, PyObject* state) {
    Ref name = state_name(state);
    Ref kinds = name ? state_kinds(self, name.get()) : Ref();
    return kinds ? winning_type(self, kinds.get()) : Ref();
}

// The token for a lexeme from the state the token DFA stands in: an invalid token from a
// rejecting state, else the state's first type in the order of priorities, else nothing.
// The token starts at (line, column), the lexer's position when the step asked for it
// (the symbol function may move the lexer).
PyObject* lumbrel_get_token(LObj* self, PyObject* text, int32_t line, int32_t column) {
    Ref keep = Ref::borrow(as_object(self)), keep_text = Ref::borrow(text);
    if (!frame::check_exact_not_none(text, &PyUnicode_Type)) return nullptr;
    if (PyUnicode_GET_LENGTH(text) == 0) return frame::none();
    Ref dfa = token_dfa(self);
    Ref state = dfa ? standing(as_dfa(dfa)) : Ref();
    if (!state) return nullptr;
    Ref kind = am::as_state(state.get())->final ? state_type(self, state.get()) : invalid_type(self);
    if (!kind || kind.get() == Py_None) return kind.release();
    Ref symbol = Ref::steal(self->vtab->_get_symbol(self, kind.get(), text));
    if (!symbol) return nullptr;
    return types::new_token(text, kind.get(), symbol.get(), line, column);
}

// _get_token and _get_symbol of the class itself, on the cached verdict: one symbol
// function call and one Token per token.
[[gnu::noinline]] PyObject* quick_token(LObj* self, PyObject* state, PyObject* text, int32_t line, int32_t column, int& invalid) {
    Verdict o;
    Ref fresh;
    if (!kept_verdict(self, state, o) && !verdict_of(self, state, o, fresh)) return nullptr;
    invalid = o.kind == Py_None || o.invalid;
    if (o.kind == Py_None) return frame::none();
    if (!o.kind_ok) {
        return raise_not_token_type();
    }
    Ref kind = Ref::borrow(o.kind), fn = Ref::borrow(self->_get_symbol_function);
    PyObject* args[] = {kind.get(), text};
    Ref symbol = Ref::steal(PyObject_Vectorcall(fn.get(), args, 2, nullptr));
    if (!symbol || !frame::check_instance_or_none(symbol.get(), types::Symbol.type)) return nullptr;
    return types::new_token(text, kind.get(), symbol.get(), line, column);
}

int is_invalid(PyObject* token) {
    Ref kind = Ref::borrow(reinterpret_cast<types::TokenObject*>(token)->_type);
    return PyObject_RichCompareBool(kind.get(), FRAME_STR("INVALID_TOKEN"), Py_EQ);
}

// ---- the scan step

// One step: the longest match from the read position (the DFA fed one character at a time,
// natively unless a subclass overrides `feed`), stopped early at the dead state. What the
// ignore automaton accepts as the lexeme is skipped before any token is made of it; a
// lexeme without a token type with a priority is skipped too; positions always follow the
// text read.
int lumbrel_move_next(LObj* self) {
    Ref keep = Ref::borrow(as_object(self));
    if (!self->_initialized) return raise(NotInitializedClass, -1);
    frame::assign(self->_current_token, Py_None);
    frame::assign(self->_text_readed, FRAME_STR(""));
    Ref dfa = token_dfa(self);
    if (!dfa || restart(as_dfa(dfa)) < 0) return -1;
    Ref last = standing(as_dfa(dfa));
    if (!last) return -1;
    bool quick = self->vtab->_get_token == lumbrel_get_token && self->vtab->_get_symbol == lumbrel_get_symbol;
    while (self->_current_token == Py_None) {
        Ref text = scan_text(self);
        if (!text) return -1;
        Py_ssize_t length = PyUnicode_GET_LENGTH(text.get()), start = self->_text_position_pointer;
        if (start >= length) break;
        Ref ignore = ignore_dfa(self);
        PyObject* fault = self->_fault_state;  // held by `run` while it runs
        if (!ignore) return -1;
        // Both automata in one pass when neither can run host code, the lexemes the ignore
        // automaton accepts passed over on the way; else one after the other.
        am::RunResult r;
        PyObject* stop = fault == Py_None ? nullptr : fault;
        am::ScanResult scanned;
        bool paired = am::bind_scan(as_dfa(dfa), as_dfa(ignore), text.get(), start, length, stop, &scanned);
        if (paired && quick && scanned.ran && scanned.run.match_state) prefetch_verdict(self, scanned.run.match_state);
        if (paired) {
            if (scanned.next > start) {
                Ref drop = Ref::steal(scanned.run.match_state);
                if (!advance_over(self, text.get(), start, scanned.next)) return -1;
                self->_text_position_pointer = int32_t(scanned.next);
                if (!scanned.ran) {
                    if (PyErr_CheckSignals() < 0) return -1;
                    continue;
                }
                drop.release();
                start = scanned.next;
            }
            r = scanned.run;
        } else if (am::bind_run(as_dfa(dfa), text.get(), start, length, stop, &r) < 0) {
            return -1;
        }
        Ref match = Ref::steal(r.match_state);
        bool matched = r.match_end > start;
        Py_ssize_t end = matched ? r.match_end : start + 1;
        if (matched) last = std::move(match);
        self->_text_position_pointer = int32_t(end);
        if (!matched && PyUnicode_READ_CHAR(text.get(), start) == '\n' && !store_position(self, int64_t(self->_line) + 1, 0))
            return -1;
        frame::assign(as_dfa(dfa)->base.current_state, last.get());

        int skip = paired ? accepting(as_dfa(ignore)) : ignores(as_dfa(ignore), text.get(), start, end);
        if (skip < 0) return -1;
        int invalid = 1;
        if (!skip) {
            Ref lexeme = Ref::steal(PyUnicode_Substring(text.get(), start, end));
            if (!lexeme) return -1;
            frame::assign(self->_text_readed, lexeme.get());
            Ref token = Ref::steal(quick ? quick_token(self, last.get(), lexeme.get(), self->_line, self->_column, invalid)
                                         : self->vtab->_get_token(self, lexeme.get(), self->_line, self->_column));
            if (!token || !frame::check_instance_or_none(token.get(), types::Token.type)) return -1;
            frame::assign(self->_current_token, token.get());
            if (!quick) invalid = token.get() == Py_None ? 1 : is_invalid(token.get());
            if (invalid < 0) return -1;
        }
        if (invalid) {
            // Nothing to hand out from this lexeme (or an invalid token): the DFA starts over.
            if (!skip) frame::assign(self->_text_readed, FRAME_STR(""));
            if (restart(as_dfa(dfa)) < 0) return -1;
            last = standing(as_dfa(dfa));
            if (!last) return -1;
        }
        bool moved = matched ? advance_over(self, text.get(), start, end)
                             : store_position(self, self->_line, int64_t(self->_column) + 1);
        if (!moved) return -1;
    }
    return self->_current_token != Py_None;
}

PyObject* lumbrel_current(LObj* self) { return frame::new_ref(self->_current_token); }

// The `tokens` pass: initialize, then every token the ignore automaton does not accept.
PyObject* tokens_step(frame::PassState& pass) {
    LObj* self = as_l(pass.owner);
    if (pass.stage == 0) {
        pass.stage = 1;
        Ref done = Ref::steal(self->vtab->initialize(self, false));
        if (!done) return nullptr;
    }
    for (;;) {
        int found = self->vtab->_move_next(self);
        if (found <= 0) return nullptr;
        int skip = ignored(self);
        if (skip < 0) return nullptr;
        if (!skip) return frame::new_ref(self->_current_token);
    }
}

PyObject* get_tokens(PyObject* o, void*) { return frame::new_pass(o, tokens_step); }

// ---------------------------------------------------------------- class and module

LumbrelVTable kVTable = {lumbrel_get_token,     lumbrel_add_token,      lumbrel_get_symbol,
                         lumbrel_get_dfa_state_values, lumbrel_move_next, lumbrel_current,
                         lumbrel_is_fault_state,
                         frame::slot<kInitialize, initialize_body, &LumbrelVTable::initialize>,
                         frame::slot<kLoadText, load_text, &LumbrelVTable::load_text>};

PyMethodDef lumbrel_methods[] = {frame::table_method<kInitialize, &LumbrelVTable::initialize>(),
                                  frame::table_method<kLoadText, &LumbrelVTable::load_text>(), frame::method_end()};

PyGetSetDef lumbrel_getset[] = {{"dfa", get_dfa, nullptr, nullptr, nullptr},
                                {"tokens", get_tokens, nullptr, nullptr, nullptr},
                                {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyMappingMethods lumbrel_mapping;

frame::Class LumbrelClass{
    .name = "Lumbrel",
    .doc = "The tokenizer the lexers are built on: token automata under priorities merged into one\n"
           "minimal DFA, the longest match, an ignore automaton. The symbol function's annotations\n"
           "are checked as Lexer's doc says (orvalt.lexer.lexer).",
    .size = sizeof(LObj),
    .fields = kLumbrelFields,
    .vtable = &kVTable,
    .methods = lumbrel_methods,
    .getset = lumbrel_getset,
    .init = frame::initializer<kInit, lumbrel_init>,
    .customize =
        [](PyTypeObject* t) {
            lumbrel_mapping.mp_ass_subscript = frame::guarded<lumbrel_ass_subscript>;
            t->tp_as_mapping = &lumbrel_mapping;
        },
    .traverse_native = traverse_native,
    .clear_native = clear_native,
    .binding = &Lumbrel,
};

bool top_level(frame::Module& m) {
    return start_watching() && m.set("inspect", PyImport_ImportModule("inspect")) &&
           m.import_from("typing", {"get_type_hints", "Callable", "Any"}) &&
           m.import_from("orvalt.common.enums", {"TokenType"}) &&
           m.import_from("orvalt.automaton.automaton", {"_automaton_union"});
}

frame::Module kModule{
    .name = kModuleName,
    .exports = {frame::export_function<watched_edits>("watched_edits")},
    .classes = {frame::class_step<NotInitializedClass>, frame::class_step<NoTokensClass>,
                frame::class_step<LumbrelClass>},
    .imported_classes = {ORVALT_TYPES_CLASSES, &table::Table, ORVALT_AUTOMATON_CLASSES},
    .imported_functions = {&automaton::bind_automaton_union, &automaton::bind_run, &automaton::bind_scan},
    .top_level = top_level,
};

}  // namespace

frame::Module& module() { return kModule; }

}  // namespace orvalt::lumbrel

FRAME_MODULE(lumbrel, orvalt::lumbrel::kModule)
