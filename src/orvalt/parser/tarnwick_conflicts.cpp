// orvalt.parser.tarnwick: the conflict exceptions of the three methods.

#include "orvalt/parser/tarnwick_internal.hpp"

namespace orvalt::tarnwick {

using namespace steps;

// ---------------------------------------------------------------- conflict exceptions

namespace steps {

using frame::Field;
using frame::Kind;

// Which state class a family's exceptions carry.
PyTypeObject* const* family_state(Method m) {
    switch (m) {
        case Method::LR0: return &dorsely::LR0State.type;
        case Method::LR1: return &corvask::LR1State.type;
        default: return &fennock::LALRState.type;
    }
}

// Fields of the common base, shared by every conflict class through inheritance: the conflicting
// symbol and a production, each typed to its grammar class.
const Field kBaseConflictFields[] = {
    {"_symbol", Kind::Class, offsetof(ConflictObject, _symbol), &types::Symbol.type},
    {"_production", Kind::Class, offsetof(ConflictObject, _production), &grammar::Production.type},
};

// Both state fields are typed to the family's own state class, so an LR(1) conflict holds LR(1)
// states. `_next` is declared here, though only the shift/reduce initializer sets it.
template <Method M>
const Field kFamilyFields[] = {
    {"_state", Kind::Class, offsetof(FamilyConflictObject, _state), family_state(M)},
    {"_next", Kind::Class, offsetof(FamilyConflictObject, _next), family_state(M)},
};

// Reduce/reduce classes add these two production fields on top of the family's layout;
// shift/reduce classes declare none of their own.
template <Method M>
const Field kReduceReduceFields[] = {
    {"_old", Kind::Class, offsetof(ReduceReduceConflictObject, _old), &grammar::Production.type},
    {"_new", Kind::Class, offsetof(ReduceReduceConflictObject, _new), &grammar::Production.type},
};

// Unchecked casts: callers must pass an object whose layout matches, which the class definitions
// below set up.
FamilyConflictObject* family(PyObject* o) { return reinterpret_cast<FamilyConflictObject*>(o); }
ReduceReduceConflictObject* rr(PyObject* o) { return reinterpret_cast<ReduceReduceConflictObject*>(o); }

template <Method M>
bool check_state(PyObject* v, const char* name) {
    return frame::check_typed_arg(v, *family_state(M), name, false);
}

// The family initializer: (state, symbol).
constexpr frame::Signature kFamilyInit{"__init__", {{"state"}, {"symbol"}}};
constexpr frame::Signature kShiftReduceInit{"__init__", {{"state"}, {"symbol"}, {"next_state"}, {"production"}}};
constexpr frame::Signature kReduceReduceInit{"__init__", {{"state"}, {"symbol"}, {"old"}, {"new_"}}};

// Initializer of the three family classes; it parses `(state, symbol)` and checks both before
// storing either.
template <Method M>
int family_init(PyObject* self, PyObject* args, PyObject* kwds) {
    PyObject* a[2];
    if (!frame::parse(kFamilyInit, args, kwds, a)) return -1;
    // The checks short-circuit, so the error reported names the first bad argument, and a failed
    // call leaves the object's fields untouched.
    if (!check_state<M>(a[0], "state") || !frame::check_typed_arg(a[1], types::Symbol.type, "symbol", false))
        return -1;
    frame::assign(family(self)->_state, a[0]);
    frame::assign(family(self)->base._symbol, a[1]);
    return 0;
}

PyTypeObject* shift_reduce_class(Method m);
PyTypeObject* reduce_reduce_class(Method m);

// Shift/reduce (state, symbol, next_state, production) and reduce/reduce (state, symbol, old, new_).
template <Method M, bool ShiftReduce>
int conflict_init(PyObject* self, PyObject* args, PyObject* kwds) {
    PyObject* a[4];
    // One template serves both kinds; the `ShiftReduce` flag picks the signature, so `a` always
    // receives exactly four parsed arguments.
    if (!frame::parse(ShiftReduce ? kShiftReduceInit : kReduceReduceInit, args, kwds, a)) return -1;
    if (!check_state<M>(a[0], "state") || !frame::check_typed_arg(a[1], types::Symbol.type, "symbol", false))
        return -1;
    // All four arguments are validated before the super initializer runs or any field is stored,
    // so a rejected call changes nothing.
    if (ShiftReduce) {
        if (!check_state<M>(a[2], "next_state") ||
            !frame::check_typed_arg(a[3], grammar::Production.type, "production", false))
            return -1;
    } else if (!frame::check_typed_arg(a[2], grammar::Production.type, "old", false) ||
               !frame::check_typed_arg(a[3], grammar::Production.type, "new_", false)) {
        return -1;
    }
    // super().__init__(state, symbol): a host subclass may put its own initializer between
    // this class and the family's.
    PyTypeObject* own = ShiftReduce ? shift_reduce_class(M) : reduce_reduce_class(M);
    // Only `state` and `symbol` (the first two parsed arguments) go up the chain. A failure there
    // returns at once and leaves the other fields unset.
    if (!frame::init_super(own, self, a, 2)) return -1;
    if (ShiftReduce) {
        // A shift/reduce conflict reuses the family's `_next` slot and the base's `_production`
        // slot rather than adding fields.
        frame::assign(family(self)->_next, a[2]);
        frame::assign(family(self)->base._production, a[3]);
    } else {
        frame::assign(rr(self)->_new, a[3]);
        frame::assign(rr(self)->_old, a[2]);
    }
    return 0;
}

// Each getter hands out a new reference to the stored field. No setters are given in the tables
// below, so these attributes are read-only from the host.
PyObject* get_state(PyObject* o, void*) { return frame::new_ref(family(o)->_state); }
PyObject* get_symbol(PyObject* o, void*) { return frame::new_ref(family(o)->base._symbol); }
PyObject* get_next(PyObject* o, void*) { return frame::new_ref(family(o)->_next); }
PyObject* get_production(PyObject* o, void*) { return frame::new_ref(family(o)->base._production); }
PyObject* get_old(PyObject* o, void*) { return frame::new_ref(rr(o)->_old); }
PyObject* get_new(PyObject* o, void*) { return frame::new_ref(rr(o)->_new); }

// The leaf classes inherit `state` and `symbol` from the family class and add only their own pair.
PyGetSetDef family_getset[] = {{"state", get_state, nullptr, nullptr, nullptr},
                               {"symbol", get_symbol, nullptr, nullptr, nullptr},
                               {nullptr, nullptr, nullptr, nullptr, nullptr}};
PyGetSetDef shift_reduce_getset[] = {{"next_state", get_next, nullptr, nullptr, nullptr},
                                     {"production", get_production, nullptr, nullptr, nullptr},
                                     {nullptr, nullptr, nullptr, nullptr, nullptr}};
PyGetSetDef reduce_reduce_getset[] = {{"old", get_old, nullptr, nullptr, nullptr},
                                      {"new_", get_new, nullptr, nullptr, nullptr},
                                      {nullptr, nullptr, nullptr, nullptr, nullptr}};

// Root of the hierarchy, built on the host's `Exception`. It has no native initializer, only the
// exception signature, and it is bound to `ParserBuildingConflictException`.
frame::Class ParserBuildingConflictClass{
    .name = "ParserBuildingConflictException",
    .size = sizeof(ConflictObject),
    .fields = kBaseConflictFields,
    .foreign_base = &PyExc_Exception,
    .init = {nullptr, &frame::kExceptionInit},
    .binding = &ParserBuildingConflictException,
};

#define FAMILY_CLASS(Var, Name, M)                                                                       \
    frame::Class Var{.name = Name, .size = sizeof(FamilyConflictObject), .fields = kFamilyFields<M>,   \
                     .base = &ParserBuildingConflictClass, .getset = family_getset,                          \
                     .init = {family_init<M>, &kFamilyInit}}
// `SR` picks the struct size, the extra fields, the getters and the initializer together, so a
// shift/reduce class keeps the family's size and adds no fields.
#define CONFLICT_CLASS(Var, Name, M, Base, SR)                                                            \
    frame::Class Var{.name = Name,                                                                        \
                     .size = SR ? sizeof(FamilyConflictObject) : sizeof(ReduceReduceConflictObject),     \
                     .fields = SR ? std::span<const Field>() : std::span<const Field>(kReduceReduceFields<M>), \
                     .base = &Base,                                                                        \
                     .getset = SR ? shift_reduce_getset : reduce_reduce_getset,                           \
                     .init = {conflict_init<M, SR>, SR ? &kShiftReduceInit : &kReduceReduceInit}}

// The SLR family is built over `Method::LR0`, so its conflicts carry LR(0) states.
FAMILY_CLASS(SLRFamilyClass, "SLRParserBuildingConflictException", Method::LR0);
FAMILY_CLASS(CorvaskFamilyClass, "CorvaskBuildingConflictException", Method::LR1);
FAMILY_CLASS(FennockFamilyClass, "FennockBuildingConflictException", Method::LALR);
// Each family gets one shift/reduce and one reduce/reduce leaf class, six in all;
// `shift_reduce_class` and `reduce_reduce_class` select them by method.
CONFLICT_CLASS(SLRShiftReduceClass, "SLRShiftReduceConflictException", Method::LR0, SLRFamilyClass, true);
CONFLICT_CLASS(LR1ShiftReduceClass, "LR1ShiftReduceConflictException", Method::LR1, CorvaskFamilyClass, true);
CONFLICT_CLASS(LALRShiftReduceClass, "LALRShiftReduceConflictException", Method::LALR, FennockFamilyClass, true);
CONFLICT_CLASS(LALRReduceReduceClass, "LALRReduceReduceConflictException", Method::LALR, FennockFamilyClass, false);
CONFLICT_CLASS(SLRReduceReduceClass, "SLRReduceReduceConflictException", Method::LR0, SLRFamilyClass, false);
CONFLICT_CLASS(LR1ReduceReduceClass, "LR1ReduceReduceConflictException", Method::LR1, CorvaskFamilyClass, false);
#undef FAMILY_CLASS
#undef CONFLICT_CLASS


// `default` maps `Method::LALR`, and any other value, to the LALR class.
PyTypeObject* shift_reduce_class(Method m) {
    switch (m) {
        case Method::LR0: return SLRShiftReduceClass.pytype();
        case Method::LR1: return LR1ShiftReduceClass.pytype();
        default: return LALRShiftReduceClass.pytype();
    }
}

PyTypeObject* reduce_reduce_class(Method m) {
    switch (m) {
        case Method::LR0: return SLRReduceReduceClass.pytype();
        case Method::LR1: return LR1ReduceReduceClass.pytype();
        default: return LALRReduceReduceClass.pytype();
    }
}

// Raises cls(state, symbol, third, fourth); always returns false.
bool raise_conflict(PyTypeObject* cls, PyObject* state, PyObject* symbol, PyObject* third, PyObject* fourth) {
    // For example, `raise_conflict(shift_reduce_class(Method::LALR), s, x, t, p)` builds
    // `LALRShiftReduceConflictException(s, x, t, p)`, matching the shift/reduce signature `(state,
    // symbol, next_state, production)`.
    PyObject* args[] = {state, symbol, third, fourth};
    // The exception is built by calling the class with four positional arguments and no keywords,
    // so its initializer runs, along with its type checks.
    Ref e = Ref::steal(PyObject_Vectorcall(reinterpret_cast<PyObject*>(cls), args, 4, nullptr));
    // If construction failed, the constructor's own error is already set and is left in place.
    // Otherwise the new instance becomes the pending exception, and the local reference is
    // released on return.
    if (e) PyErr_SetObject(reinterpret_cast<PyObject*>(cls), e.get());
    // Returning false lets a caller write `return raise_conflict(...)` from a step that signals
    // failure by returning false.
    return false;
}

}  // namespace steps
}  // namespace orvalt::tarnwick
