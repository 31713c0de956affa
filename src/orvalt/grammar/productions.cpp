// orvalt.grammar.grammar: Production, the value of one rule, and the productions sets that
// keep the bodies of one head (`g[head] += body`), with or without reductors.
#include "orvalt/grammar/grammar_internal.hpp"

namespace orvalt::grammar {
namespace {

// ---------------------------------------------------------------- Production

const Field kProductionFields[] = {
    {"_head", Kind::Class, offsetof(ProductionObject, _head), &types::Symbol.type},
    {"_production", Kind::List, offsetof(ProductionObject, _production)},
    {"_id", Kind::Str, offsetof(ProductionObject, _id)},
    {"_hash", Kind::Int, offsetof(ProductionObject, _hash)},
};

// The argument tests are the initializer's own: the class's vectorcall runs them too.
constexpr frame::Signature kProductionInit{
    "__init__",
    {{"head"}, {"production"}},
    "\n        Args:\n"
    "            head (Symbol): symbol that produces the given list of symbols\n"
    "            production (List[Symbol])\n"
    "        Raises:\n"
    "            ValueError(\"head can't be a terminal symbol\")\n"
    "        "};

// The initializer once its arguments are parsed.
int production_fill(ProductionObject* self, PyObject* head, PyObject* body) {
    // The type tests run first, and the body may still be None after them. A None body is then
    // refused as not iterable, which is the error that iterating None would give.
    if (!frame::check_typed_arg(head, types::Symbol.type, "head", false) ||
        !frame::check_arg(body, &PyList_Type, "production", true, true))
        return -1;
    if (body == Py_None) {
        frame::raise_not_iterable(Py_None);
        return -1;
    }
    // The body's texts are collected before `check_head` runs, so a bad body is reported ahead of
    // a bad head. The fields are only written once both tests pass.
    Texts texts;
    if (!texts.collect(body)) return -1;
    if (!check_head(head)) return -1;
    frame::assign(self->_head, head);
    frame::assign(self->_production, body);

    // The id is the head's text, then " -> ", then the body texts joined by single spaces. For
    // example, head E with body [E, +, T] gives "E -> E + T".
    Writer w;
    if (!w.str(head) || !w.text(" -> ") || !texts.join(w.get(), " ")) return -1;
    Ref id = w.finish();
    if (!id) return -1;
    frame::assign(self->_id, id.get());
    // The hash comes from the id text through the module's text hash, so productions with equal
    // ids get equal hashes. The 32-bit value is stored here and widened by `host_hash` each time
    // the object is hashed.
    int32_t hash;
    if (!module().text_hash.of_str(id.get(), hash)) return -1;
    self->_hash = hash;
    return 0;
}


// Calling the class itself (the table builders make many productions): no argument tuple.
PyObject* production_vectorcall(PyObject* type, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    // The args layout follows vectorcall: positional values come first, and then one value for
    // each name in kwnames.
    auto* t = reinterpret_cast<PyTypeObject*>(type);
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    // Only the exact Production class takes the fast path. A subclass call is rebuilt into a tuple
    // and a dict so that the type's ordinary call runs its `__new__` and `__init__`.
    if (t != production_type()) {
        // A subclass may define its own __new__ or __init__: the host's ordinary call.
        Ref tuple = Ref::steal(PyTuple_New(nargs));
        if (!tuple) return nullptr;
        // PyTuple_SET_ITEM steals a reference, so each argument gets a new one first.
        for (Py_ssize_t i = 0; i < nargs; ++i) PyTuple_SET_ITEM(tuple.get(), i, Py_NewRef(args[i]));
        Ref kwds;
        // Keyword value k sits at args[nargs + k]. For example, with one positional value and
        // kwnames ("production",), the body is args[1].
        if (kwnames && PyTuple_GET_SIZE(kwnames)) {
            kwds = Ref::steal(PyDict_New());
            if (!kwds) return nullptr;
            for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(kwnames); ++k)
                if (PyDict_SetItem(kwds.get(), PyTuple_GET_ITEM(kwnames, k), args[nargs + k]) < 0) return nullptr;
        }
        return PyType_Type.tp_call(type, tuple.get(), kwds.get());
    }
    // The fast path parses the arguments against the initializer's signature. It then makes a bare
    // object with tp_new and an empty tuple and fills it directly, so tp_init never runs on this
    // path.
    PyObject* a[2];
    if (!frame::parse(kProductionInit, args, nargs, kwnames, a)) return nullptr;
    Ref empty = Ref::steal(PyTuple_New(0));
    if (!empty) return nullptr;
    Ref o = Ref::steal(t->tp_new(t, empty.get(), nullptr));
    if (!o || production_fill(reinterpret_cast<ProductionObject*>(o.get()), a[0], a[1]) < 0) return nullptr;
    return o.release();
}

// Only == and != are answered; every other comparison gives NotImplemented. Two productions are
// equal when their heads do not differ and their bodies compare equal. Anything that is not a
// production is unequal.
PyObject* production_richcompare(PyObject* a, PyObject* b, int op) {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    bool equal = false;
    if (is_production(b)) {
        Ref p_head = Ref::borrow(as_production(a)->_head), o_head = Ref::borrow(as_production(b)->_head);
        Ref p_body = Ref::borrow(as_production(a)->_production), o_body = Ref::borrow(as_production(b)->_production);
        // The head test asks `!=` with the other production's head on the left. A failing
        // comparison propagates as an error.
        int differ = PyObject_RichCompareBool(o_head.get(), p_head.get(), Py_NE);
        if (differ < 0) return nullptr;
        if (!differ) {
            Ref r = Ref::steal(PyObject_RichCompare(p_body.get(), o_body.get(), Py_EQ));
            if (!r) return nullptr;
            int t = PyObject_IsTrue(r.get());
            if (t < 0) return nullptr;
            equal = t;
        }
    }
    // For Py_EQ this returns `equal`; for Py_NE it returns its negation.
    return frame::boolean(equal == (op == Py_EQ));
}

// The hash is the stored value computed from the id, and str and repr both return the id itself.
Py_hash_t production_hash(PyObject* o) { return frame::host_hash(as_production(o)->_hash); }
PyObject* production_str(PyObject* o) { return frame::new_ref(as_production(o)->_id); }

// Each getter returns a new reference to its field. With no setters, the three attributes are
// read-only.
PyGetSetDef production_getset[] = {
    {"head", [](PyObject* o, void*) { return frame::new_ref(as_production(o)->_head); }, nullptr, nullptr, nullptr},
    {"production", [](PyObject* o, void*) { return frame::new_ref(as_production(o)->_production); }, nullptr, nullptr,
     nullptr},
    {"id", [](PyObject* o, void*) { return frame::new_ref(as_production(o)->_id); }, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

}  // namespace

// Calls through tp_init go through `frame::initializer`, while calling the class uses the guarded
// vectorcall installed by `customize`. Both paths end in `production_fill`.
frame::Class ProductionClass{
    .name = "Production",
    .size = sizeof(ProductionObject),
    .fields = kProductionFields,
    .getset = production_getset,
    .init = frame::initializer<kProductionInit, production_fill>,
    .richcompare = production_richcompare,
    .hash = production_hash,
    .str = production_str,
    .repr = production_str,
    .customize = [](PyTypeObject* t) { t->tp_vectorcall = frame::guarded<production_vectorcall>; },
    .binding = &Production,
};

namespace {

// ---------------------------------------------------------------- productions sets

const Field kPSetFields[] = {
    {"_productions", Kind::Dict, offsetof(PSet, _productions)},
    {"_last_production_added", Kind::List, offsetof(PSet, _last_production_added)},
};
// AttributedProductionsSet adds only this field; its other fields come from ProductionsSet as its
// base.
const Field kAPSetFields[] = {
    {"_last_reductor_added", Kind::Any, offsetof(APSet, _last_reductor_added)},
};

// Stores a copy of `body` (a list or tuple of Symbol) under the key of its texts unless the
// key is there already, and selects the stored body as the last one added.
bool add_body(PSet* self, PyObject* body) {
    // The key is the body's texts joined with ",", so [a, B] gives "a,B". Bodies with the same
    // texts are stored only once. On a duplicate, the first stored list is kept, and it becomes
    // the last one added.
    Texts texts;
    if (!texts.collect(body)) return false;
    Writer w;
    if (!w.get() || !texts.join(w.get(), ",")) return false;
    Ref key = w.finish();
    if (!key) return false;
    // `_productions` must be an exact dict here; otherwise the call fails with an error.
    Ref stored_map = frame::hold_exact(self->_productions, &PyDict_Type);
    if (!stored_map) return false;
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(stored_map.get(), key.get(), &found) < 0) return false;
    Ref stored = Ref::steal(found);
    if (!stored) {
        // A new body is stored as a fresh list, so later changes to the caller's list or tuple do
        // not reach the set.
        stored = Ref::steal(PySequence_List(body));
        if (!stored || PyDict_SetItem(stored_map.get(), key.get(), stored.get()) < 0) return false;
    }
    // The stored value is checked again because the dict entry may have been replaced by something
    // that is not a list.
    if (!frame::check_exact(stored.get(), &PyList_Type)) return false;
    frame::assign(self->_last_production_added, stored.get());
    return true;
}

// This is the table entry for adding a body. It returns nothing, so callers detect failure with
// PyErr_Occurred. It takes only exact lists; tuples arrive through `+=`.
void pset_add_production(PSet* self, PyObject* production) {
    if (production == Py_None) return frame::raise_not_iterable(Py_None);
    if (!frame::check_exact(production, &PyList_Type)) return;
    add_body(self, production);
}

void apset_add_attributed_production(APSet* self, PyObject* production, PyObject* reductor) {
    // The reductor is held for the duration of the virtual call.
    Ref keep = Ref::borrow(reductor);
    self->base.vtab->_add_production(&self->base, production);
    // The reductor is recorded only when the body was added, so the last body and the last
    // reductor stay paired.
    if (PyErr_Occurred()) return;
    frame::assign(self->_last_reductor_added, reductor);
}

// The attributed table begins with the plain table, so `base.vtab` can be cast to it, as
// `apset_iadd` does.
ProductionsSetVTable kPSetVTable = {pset_add_production};
AttributedProductionsSetVTable kAPSetVTable = {{pset_add_production}, apset_add_attributed_production};

constexpr frame::Signature kNoArguments{"__init__"};

// Each set starts with a fresh empty dict of bodies and an empty last-added list.
int pset_init(PyObject* o) {
    Ref d = Ref::steal(PyDict_New()), l = Ref::steal(PyList_New(0));
    if (!d || !l) return -1;
    auto* self = reinterpret_cast<PSet*>(o);
    frame::assign(self->_productions, d.get());
    frame::assign(self->_last_production_added, l.get());
    return 0;
}

// This runs the base initializer through super() with no arguments; it sets no reductor.
int apset_init(PyObject* o) {
    return frame::init_super(attributed_productions_set_type(), o, nullptr, 0) ? 0 : -1;
}

// `ps += body` accepts only an exact tuple. It returns the set itself, so `g[head] += body` stores
// the same set back.
PyObject* pset_iadd(PyObject* self, PyObject* production) {
    if (!PyTuple_CheckExact(production)) {
        frame::raise_bad_argument("production", "tuple", production);
        return nullptr;
    }
    if (!add_body(reinterpret_cast<PSet*>(self), production)) return nullptr;
    return frame::new_ref(self);
}

const char kBadReductor[] =
    "Invalid signature for second item of tuple, reduction must have annotation (List[AST]) -> AST";

// The reductor's first parameter is annotated ASTListView and its result AST.
bool check_reductor(PyObject* reductor) {
    // The reductor is checked through `inspect.signature`, fetched from the module's globals. A
    // reductor with no parameters stops at the lookup of the first parameter, with that lookup's
    // error.
    Ref inspect = Ref::steal(module().global(FRAME_STR("inspect")));
    if (!inspect) return false;
    Ref sig = Ref::steal(PyObject_CallMethodOneArg(inspect.get(), FRAME_STR("signature"), reductor));
    if (!sig) return false;
    Ref parameters = Ref::steal(PyObject_GetAttrString(sig.get(), "parameters"));
    if (!parameters) return false;
    Ref values = Ref::steal(PyObject_CallMethod(parameters.get(), "values", nullptr));
    if (!values) return false;
    Ref list = Ref::steal(PySequence_List(values.get()));
    if (!list) return false;
    Ref first = Ref::steal(PyList_GetItemRef(list.get(), 0));
    if (!first) return false;
    Ref signature_class = Ref::steal(PyObject_GetAttrString(inspect.get(), "Signature"));
    if (!signature_class) return false;
    Ref empty = Ref::steal(PyObject_GetAttrString(signature_class.get(), "empty"));
    if (!empty) return false;
    // This returns 1 when the annotation equals the expected class, and 0 when it is missing
    // (Signature.empty) or different. It returns -1 when the comparison fails. Because the test is
    // equality, a subclass is refused.
    auto annotated = [&](PyObject* annotation, PyTypeObject* expected) -> int {
        if (annotation == empty.get()) return 0;
        int differ = PyObject_RichCompareBool(annotation, reinterpret_cast<PyObject*>(expected), Py_NE);
        return differ < 0 ? -1 : !differ;
    };
    Ref annotation = Ref::steal(PyObject_GetAttrString(first.get(), "annotation"));
    if (!annotation) return false;
    // The return annotation is read only when the first parameter has passed.
    int ok = annotated(annotation.get(), types::ASTListView.type);
    if (ok > 0) {
        Ref result = Ref::steal(PyObject_GetAttrString(sig.get(), "return_annotation"));
        if (!result) return false;
        ok = annotated(result.get(), types::AST.type);
    }
    if (ok < 0) return false;
    // A refusal (ok == 0) becomes a ValueError; a value of 1 returns true.
    if (!ok) PyErr_SetString(PyExc_ValueError, kBadReductor);
    return ok;
}

// The pair must be an exact tuple of two items. The body must be an exact tuple or None, and the
// reductor must pass `check_reductor`. Because the reductor is checked before None is refused, a
// None body with a bad reductor reports the reductor's error.
PyObject* apset_iadd(PyObject* self, PyObject* pair) {
    if (!PyTuple_CheckExact(pair)) {
        frame::raise_bad_argument("production_redutor_pair", "tuple", pair);
        return nullptr;
    }
    Py_ssize_t n = PyTuple_GET_SIZE(pair);
    if (n != 2) {
        frame::raise_unpack(2, n);
        return nullptr;
    }
    Ref body = Ref::borrow(PyTuple_GET_ITEM(pair, 0)), reductor = Ref::borrow(PyTuple_GET_ITEM(pair, 1));
    if (body.get() != Py_None && !frame::check_exact(body.get(), &PyTuple_Type)) return nullptr;
    if (!check_reductor(reductor.get())) return nullptr;
    if (body.get() == Py_None) {
        frame::raise_not_iterable(Py_None);
        return nullptr;
    }
    // The body is made into a list because the add entry accepts only exact lists.
    Ref list = Ref::steal(PySequence_List(body.get()));
    if (!list) return nullptr;
    auto* s = reinterpret_cast<APSet*>(self);
    reinterpret_cast<AttributedProductionsSetVTable*>(s->base.vtab)
        ->_add_attributed_production(s, list.get(), reductor.get());
    if (PyErr_Occurred()) return nullptr;
    return frame::new_ref(self);
}

// This returns a new list holding a fresh list copy of each body, so edits to the result do not
// reach the stored bodies.
PyObject* pset_productions(PyObject* o, void*) {
    Ref bodies = bodies_of(o);
    if (!bodies) return nullptr;
    Py_ssize_t n = PyList_GET_SIZE(bodies.get());
    Ref result = Ref::steal(PyList_New(n));
    if (!result) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* copy = PySequence_List(PyList_GET_ITEM(bodies.get(), i));
        if (!copy) return nullptr;
        PyList_SET_ITEM(result.get(), i, copy);
    }
    return result.release();
}

PyGetSetDef pset_getset[] = {{"productions", pset_productions, nullptr, nullptr, nullptr},
                             {nullptr, nullptr, nullptr, nullptr, nullptr}};

// `ps += body`; the plain `+` is not offered.
PyNumberMethods in_place_add(binaryfunc f) {
    // Only in-place add is set, so `ps + body` raises TypeError while `ps += body` works.
    PyNumberMethods m = {};
    m.nb_inplace_add = f;
    return m;
}
PyNumberMethods pset_number = in_place_add(frame::guarded<pset_iadd>);
PyNumberMethods apset_number = in_place_add(frame::guarded<apset_iadd>);

}  // namespace

// ProductionsSet combines the plain table, the `productions` getter, an initializer that takes no
// arguments, and `+=` for tuples.
frame::Class PSetClass{
    .name = "ProductionsSet",
    .size = sizeof(PSet),
    .fields = kPSetFields,
    .vtable = &kPSetVTable,
    .getset = pset_getset,
    .init = frame::initializer<kNoArguments, pset_init>,
    .customize = [](PyTypeObject* t) { t->tp_as_number = &pset_number; },
    .binding = &ProductionsSet,
};

// AttributedProductionsSet inherits the fields and getter and replaces the table. Its `+=` takes
// (body, reductor) pairs instead of bare bodies.
frame::Class APSetClass{
    .name = "AttributedProductionsSet",
    .doc = "Bodies with their reductors: aps += ((symbols...), reductor). The reductor must be\n"
           "annotated (nodes: ASTListView) -> AST, with those classes themselves; see\n"
           "AttributedGrammar.",
    .size = sizeof(APSet),
    .fields = kAPSetFields,
    .base = &PSetClass,
    .vtable = &kAPSetVTable,
    .init = frame::initializer<kNoArguments, apset_init>,
    .customize = [](PyTypeObject* t) { t->tp_as_number = &apset_number; },
    .binding = &AttributedProductionsSet,
};

}  // namespace orvalt::grammar
