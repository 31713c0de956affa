// orvalt.grammar.grammar: productions, productions sets, grammars with FIRST and FOLLOW,
// attributed grammars with reductors, and the grammar transformations.
//
// Every container and symbol read here may come from `__new__` or a restore and hold None
// or another type, and host code (overrides, Symbol subclasses with their own hashing) may
// run between two steps: readers check types and hold references; loops go over snapshots,
// or over set walks that fail once the walked set changes size.
#include "orvalt/grammar/grammar.hpp"

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "frame/frame.hpp"
#include "orvalt/common/types.hpp"

namespace orvalt::grammar {
namespace {

using frame::Field;
using frame::Kind;
using frame::Ref;
using frame::SetWalk;
using types::SymbolObject;

frame::Module& module();
PyTypeObject* production_type();
PyTypeObject* productions_set_type();
PyTypeObject* attributed_productions_set_type();
PyTypeObject* grammar_type();
PyTypeObject* exception_type();

// FIRST and FOLLOW passes in progress, innermost first. A pass is not taken for the fixed
// point when host code run in its middle changed the productions it reads (`Shape`) or reset
// the sets it fills; other writes (a duplicate production, a helper grammar made by an
// override) leave it be, or such a pass might never end.
struct Pass {
    const GrammarObject* grammar;
    bool follows;  // a FOLLOW pass, else a FIRST pass
    bool reset;
    Pass* outer;
};
Pass* g_passes = nullptr;

// The FIRST (FOLLOW) sets of `g` were reset.
void note_reset(const GrammarObject* g, bool follows) {
    for (Pass* p = g_passes; p; p = p->outer)
        if (p->grammar == g && p->follows == follows) p->reset = true;
}

class PassGuard {
public:
    PassGuard(const GrammarObject* g, bool follows) : pass_{g, follows, false, g_passes} { g_passes = &pass_; }
    ~PassGuard() { g_passes = pass_.outer; }
    PassGuard(const PassGuard&) = delete;
    PassGuard& operator=(const PassGuard&) = delete;
    // True when the sets were reset since the last call.
    bool was_reset() { return std::exchange(pass_.reset, false); }

private:
    Pass pass_;
};

// ---------------------------------------------------------------- small helpers

// A value used as a Symbol.
SymbolObject* symbol_or_raise(PyObject* o) {
    if (types::is_symbol(o)) return types::as_symbol(o);
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(o)->tp_name, types::Symbol.type->tp_name);
    return nullptr;
}

bool is_epsilon(PyObject* o) { return types::is_symbol(o) && types::as_symbol(o)->_is_epsilon; }

// A container that must be exactly of `type`.
bool need(PyObject* o, PyTypeObject* type) {
    if (Py_IS_TYPE(o, type)) return true;
    PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", type->tp_name, Py_TYPE(o)->tp_name);
    return false;
}

// A container field, checked and held.
Ref held(PyObject* field, PyTypeObject* type) {
    if (!need(field, type)) return Ref();
    return Ref::borrow(field);
}

bool need_production_set(PyObject* o) {
    if (PyObject_TypeCheck(o, productions_set_type())) return true;
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(o)->tp_name,
                 productions_set_type()->tp_name);
    return false;
}

void set_key_error(PyObject* key) {
    Ref t = Ref::steal(PyTuple_Pack(1, key));
    if (t) PyErr_SetObject(PyExc_KeyError, t.get());
}

// d[key], a new reference; the host's KeyError when absent.
Ref dict_item(PyObject* d, PyObject* key) {
    PyObject* v = nullptr;
    if (PyDict_GetItemRef(d, key, &v) == 0) set_key_error(key);
    return Ref::steal(v);
}

// d[key] where the value must be a set (FIRST and FOLLOW entries).
Ref set_item(PyObject* d, PyObject* key) {
    Ref v = dict_item(d, key);
    if (v && !need(v.get(), &PySet_Type)) return Ref();
    return v;
}

// A new set holding `items`, added in order.
Ref new_set(std::initializer_list<PyObject*> items) {
    Ref s = Ref::steal(PySet_New(nullptr));
    if (!s) return s;
    for (PyObject* o : items)
        if (PySet_Add(s.get(), o) < 0) return Ref();
    return s;
}

// `member in s` then `s.add(member)` when absent; `changed` is set on an addition.
bool add_if_absent(PyObject* s, PyObject* member, bool& changed) {
    int r = PySet_Contains(s, member);
    if (r < 0) return false;
    if (r) return true;
    if (PySet_Add(s, member) < 0) return false;
    changed = true;
    return true;
}

void not_iterable() { PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable"); }

void bad_argument(const char* name, const char* expected, PyObject* value) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name, expected,
                 Py_TYPE(value)->tp_name);
}

// The texts of a body (a list or tuple) joined by `sep`, as the host's join makes them.
// Every element must be a Symbol (None included: it has no text).
class Texts {
public:
    bool collect(PyObject* body) {
        Py_ssize_t n = PySequence_Fast_GET_SIZE(body);
        texts_.clear();
        texts_.reserve(size_t(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            SymbolObject* s = symbol_or_raise(PySequence_Fast_GET_ITEM(body, i));
            if (!s) return false;
            texts_.push_back(Ref::borrow(s->_symbol));
        }
        return true;
    }

    bool join(PyUnicodeWriter* w, const char* sep) const {
        for (size_t i = 0; i < texts_.size(); ++i) {
            PyObject* t = texts_[i].get();
            if (!PyUnicode_Check(t)) {
                PyErr_Format(PyExc_TypeError, "sequence item %zd: expected str instance, %.80s found", Py_ssize_t(i),
                             Py_TYPE(t)->tp_name);
                return false;
            }
            if ((i && PyUnicodeWriter_WriteUTF8(w, sep, -1) < 0) || PyUnicodeWriter_WriteStr(w, t) < 0) return false;
        }
        return true;
    }

private:
    std::vector<Ref> texts_;
};

class Writer {
public:
    Writer() : w_(PyUnicodeWriter_Create(0)) {}
    ~Writer() {
        if (w_) PyUnicodeWriter_Discard(w_);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    PyUnicodeWriter* get() const { return w_; }
    bool text(const char* s) { return w_ && PyUnicodeWriter_WriteUTF8(w_, s, -1) == 0; }
    bool str(PyObject* o) { return w_ && PyUnicodeWriter_WriteStr(w_, o) == 0; }
    Ref finish() { return Ref::steal(PyUnicodeWriter_Finish(std::exchange(w_, nullptr))); }

private:
    PyUnicodeWriter* w_;
};

// A snapshot of a productions set's stored bodies, in insertion order.
Ref bodies_of(PyObject* ps) {
    if (!need_production_set(ps)) return Ref();
    PyObject* d = reinterpret_cast<ProductionsSetObject*>(ps)->_productions;
    if (!need(d, &PyDict_Type)) return Ref();
    return Ref::steal(PyDict_Values(d));
}

// Raises SymbolNotPresentInGrammarException(symbol).
void raise_not_present(PyObject* symbol) {
    Ref e = Ref::steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(exception_type()), symbol));
    if (e) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.get())), e.get());
}

// `super(cls, self).__init__(*args)`.
bool super_init(PyTypeObject* cls, PyObject* self, PyObject* args) {
    Ref sup = Ref::steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PySuper_Type),
                                                      reinterpret_cast<PyObject*>(cls), self, nullptr));
    if (!sup) return false;
    Ref init = Ref::steal(PyObject_GetAttr(sup.get(), FRAME_STR("__init__")));
    if (!init) return false;
    return Ref::steal(PyObject_Call(init.get(), args, nullptr)).get() != nullptr;
}

PyObject* nul_text() {
    static PyObject* const s = PyUnicode_FromStringAndSize("\0", 1);
    return s;
}

// ---------------------------------------------------------------- SymbolNotPresentInGrammarException

using ExceptionObject = SymbolNotPresentInGrammarExceptionObject;

const Field kExceptionFields[] = {
    {"_msg", Kind::Str, offsetof(ExceptionObject, _msg)},
};

int exception_init(PyObject* o, PyObject* args, PyObject* kwds) {
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    PyObject* symbol = n ? PyTuple_GET_ITEM(args, 0) : nullptr;
    if (kwds) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwds, &pos, &key, &value)) {
            if (!PyUnicode_Check(key) || !PyUnicode_EqualToUTF8(key, "symbol")) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", "__init__", key);
                return -1;
            }
            if (symbol) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", "__init__", key);
                return -1;
            }
            symbol = value;
        }
    }
    if (!symbol) {
        frame::raise_arg_count("__init__", false, 1, 1, 0);
        return -1;
    }
    if (!frame::check_arg(symbol, types::Symbol.type, "symbol", true, false)) return -1;
    Ref keep = Ref::borrow(symbol);
    Ref rest = Ref::steal(PyTuple_GetSlice(args, n ? 1 : 0, n));
    if (!rest || !super_init(exception_type(), o, rest.get())) return -1;
    Ref msg = Ref::steal(PyUnicode_FromFormat("Symbol %S not present in grammar", symbol));
    if (!msg) return -1;
    frame::assign(reinterpret_cast<ExceptionObject*>(o)->_msg, msg.get());
    return 0;
}

frame::Class ExceptionClass{
    .name = "SymbolNotPresentInGrammarException",
    .size = sizeof(ExceptionObject),
    .fields = kExceptionFields,
    .foreign_base = &PyExc_Exception,
    .init = exception_init,
    .binding = &SymbolNotPresentInGrammarException,
};

// ---------------------------------------------------------------- Production

const Field kProductionFields[] = {
    {"_head", Kind::Class, offsetof(ProductionObject, _head), &types::Symbol.type},
    {"_production", Kind::List, offsetof(ProductionObject, _production)},
    {"_id", Kind::Str, offsetof(ProductionObject, _id)},
    {"_hash", Kind::Int, offsetof(ProductionObject, _hash)},
};

const frame::Params kProductionParams{"__init__", {"head", "production"}, 2};

// The initializer once its arguments are parsed.
int production_fill(ProductionObject* self, PyObject* head, PyObject* body) {
    if (!frame::check_arg(head, types::Symbol.type, "head", false, false) ||
        !frame::check_arg(body, &PyList_Type, "production", true, true))
        return -1;
    if (body == Py_None) {
        not_iterable();
        return -1;
    }
    Texts texts;
    if (!texts.collect(body)) return -1;
    if (types::as_symbol(head)->_is_terminal) {
        PyErr_SetString(PyExc_ValueError, "head can't be a terminal symbol");
        return -1;
    }
    frame::assign(self->_head, head);
    frame::assign(self->_production, body);

    Writer w;
    if (!w.str(head) || !w.text(" -> ") || !texts.join(w.get(), " ")) return -1;
    Ref id = w.finish();
    if (!id) return -1;
    frame::assign(self->_id, id.get());
    int32_t hash;
    if (!module().text_hash.of_str(id.get(), hash)) return -1;
    self->_hash = hash;
    return 0;
}

int production_init(PyObject* o, PyObject* args, PyObject* kwds) {
    PyObject* a[2];
    if (!frame::parse(kProductionParams, args, kwds, a)) return -1;
    return production_fill(reinterpret_cast<ProductionObject*>(o), a[0], a[1]);
}

// Calling the class itself (the table builders make many productions): no argument tuple.
PyObject* production_vectorcall(PyObject* type, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    auto* t = reinterpret_cast<PyTypeObject*>(type);
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (t != production_type()) {
        // A subclass may define its own __new__ or __init__: the host's ordinary call.
        Ref tuple = Ref::steal(PyTuple_New(nargs));
        if (!tuple) return nullptr;
        for (Py_ssize_t i = 0; i < nargs; ++i) PyTuple_SET_ITEM(tuple.get(), i, Py_NewRef(args[i]));
        Ref kwds;
        if (kwnames && PyTuple_GET_SIZE(kwnames)) {
            kwds = Ref::steal(PyDict_New());
            if (!kwds) return nullptr;
            for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(kwnames); ++k)
                if (PyDict_SetItem(kwds.get(), PyTuple_GET_ITEM(kwnames, k), args[nargs + k]) < 0) return nullptr;
        }
        return PyType_Type.tp_call(type, tuple.get(), kwds.get());
    }
    PyObject* a[2];
    if (!frame::parse(kProductionParams, args, nargs, kwnames, a)) return nullptr;
    Ref empty = Ref::steal(PyTuple_New(0));
    if (!empty) return nullptr;
    Ref o = Ref::steal(t->tp_new(t, empty.get(), nullptr));
    if (!o || production_fill(reinterpret_cast<ProductionObject*>(o.get()), a[0], a[1]) < 0) return nullptr;
    return o.release();
}

ProductionObject* as_prod(PyObject* o) { return reinterpret_cast<ProductionObject*>(o); }

PyObject* production_richcompare(PyObject* a, PyObject* b, int op) {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    bool equal = false;
    if (is_production(b)) {
        Ref p_head = Ref::borrow(as_prod(a)->_head), o_head = Ref::borrow(as_prod(b)->_head);
        Ref p_body = Ref::borrow(as_prod(a)->_production), o_body = Ref::borrow(as_prod(b)->_production);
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
    return frame::boolean(equal == (op == Py_EQ));
}

Py_hash_t production_hash(PyObject* o) { return frame::host_hash(as_prod(o)->_hash); }
PyObject* production_str(PyObject* o) { return frame::new_ref(as_prod(o)->_id); }

PyGetSetDef production_getset[] = {
    {"head", [](PyObject* o, void*) { return frame::new_ref(as_prod(o)->_head); }, nullptr, nullptr, nullptr},
    {"production", [](PyObject* o, void*) { return frame::new_ref(as_prod(o)->_production); }, nullptr, nullptr,
     nullptr},
    {"id", [](PyObject* o, void*) { return frame::new_ref(as_prod(o)->_id); }, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

frame::Class ProductionClass{
    .name = "Production",
    .size = sizeof(ProductionObject),
    .fields = kProductionFields,
    .getset = production_getset,
    .init = production_init,
    .init_doc = "\n        Args:\n"
                "            head (Symbol): symbol that produces the given list of symbols\n"
                "            production (List[Symbol])\n"
                "        Raises:\n"
                "            ValueError(\"head can't be a terminal symbol\")\n"
                "        ",
    .richcompare = production_richcompare,
    .hash = production_hash,
    .str = production_str,
    .repr = production_str,
    .customize = [](PyTypeObject* t) { t->tp_vectorcall = production_vectorcall; },
    .binding = &Production,
};

// ---------------------------------------------------------------- productions sets

using PSet = ProductionsSetObject;
using APSet = AttributedProductionsSetObject;

const Field kPSetFields[] = {
    {"_productions", Kind::Dict, offsetof(PSet, _productions)},
    {"_last_production_added", Kind::List, offsetof(PSet, _last_production_added)},
};
const Field kAPSetFields[] = {
    {"_productions", Kind::Dict, offsetof(APSet, base._productions)},
    {"_last_production_added", Kind::List, offsetof(APSet, base._last_production_added)},
    {"_last_reductor_added", Kind::Any, offsetof(APSet, _last_reductor_added)},
};

// Stores a copy of `body` (a list or tuple of Symbol) under the key of its texts unless the
// key is there already, and selects the stored body as the last one added.
bool add_body(PSet* self, PyObject* body) {
    Texts texts;
    if (!texts.collect(body)) return false;
    Writer w;
    if (!w.get() || !texts.join(w.get(), ",")) return false;
    Ref key = w.finish();
    if (!key) return false;
    Ref stored_map = held(self->_productions, &PyDict_Type);
    if (!stored_map) return false;
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(stored_map.get(), key.get(), &found) < 0) return false;
    Ref stored = Ref::steal(found);
    if (!stored) {
        stored = Ref::steal(PySequence_List(body));
        if (!stored || PyDict_SetItem(stored_map.get(), key.get(), stored.get()) < 0) return false;
    }
    if (!need(stored.get(), &PyList_Type)) return false;
    frame::assign(self->_last_production_added, stored.get());
    return true;
}

void pset_add_production(PSet* self, PyObject* production) {
    if (production == Py_None) return not_iterable();
    if (!need(production, &PyList_Type)) return;
    add_body(self, production);
}

void apset_add_attributed_production(APSet* self, PyObject* production, PyObject* reductor) {
    Ref keep = Ref::borrow(reductor);
    self->base.vtab->_add_production(&self->base, production);
    if (PyErr_Occurred()) return;
    frame::assign(self->_last_reductor_added, reductor);
}

ProductionsSetVTable kPSetVTable = {pset_add_production};
AttributedProductionsSetVTable kAPSetVTable = {{pset_add_production}, apset_add_attributed_production};

int pset_init(PyObject* o, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {}, 0};
    if (!frame::parse(params, args, kwds, nullptr)) return -1;
    Ref d = Ref::steal(PyDict_New()), l = Ref::steal(PyList_New(0));
    if (!d || !l) return -1;
    auto* self = reinterpret_cast<PSet*>(o);
    frame::assign(self->_productions, d.get());
    frame::assign(self->_last_production_added, l.get());
    return 0;
}

int apset_init(PyObject* o, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {}, 0};
    if (!frame::parse(params, args, kwds, nullptr)) return -1;
    Ref none = Ref::steal(PyTuple_New(0));
    return none && super_init(attributed_productions_set_type(), o, none.get()) ? 0 : -1;
}

PyObject* pset_iadd(PyObject* self, PyObject* production) {
    if (!PyTuple_CheckExact(production)) {
        bad_argument("production", "tuple", production);
        return nullptr;
    }
    if (!add_body(reinterpret_cast<PSet*>(self), production)) return nullptr;
    return frame::new_ref(self);
}

const char kBadReductor[] =
    "Invalid signature for second item of tuple, reduction must have annotation (List[AST]) -> AST";

// The reductor's first parameter is annotated ASTListView and its result AST.
bool check_reductor(PyObject* reductor) {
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
    auto annotated = [&](PyObject* annotation, PyTypeObject* expected) -> int {
        if (annotation == empty.get()) return 0;
        int differ = PyObject_RichCompareBool(annotation, reinterpret_cast<PyObject*>(expected), Py_NE);
        return differ < 0 ? -1 : !differ;
    };
    Ref annotation = Ref::steal(PyObject_GetAttrString(first.get(), "annotation"));
    if (!annotation) return false;
    int ok = annotated(annotation.get(), types::ASTListView.type);
    if (ok > 0) {
        Ref result = Ref::steal(PyObject_GetAttrString(sig.get(), "return_annotation"));
        if (!result) return false;
        ok = annotated(result.get(), types::AST.type);
    }
    if (ok < 0) return false;
    if (!ok) PyErr_SetString(PyExc_ValueError, kBadReductor);
    return ok;
}

PyObject* apset_iadd(PyObject* self, PyObject* pair) {
    if (!PyTuple_CheckExact(pair)) {
        bad_argument("production_redutor_pair", "tuple", pair);
        return nullptr;
    }
    Py_ssize_t n = PyTuple_GET_SIZE(pair);
    if (n > 2) {
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", Py_ssize_t(2));
        return nullptr;
    }
    if (n < 2) {
        PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", n, n == 1 ? "" : "s");
        return nullptr;
    }
    Ref body = Ref::borrow(PyTuple_GET_ITEM(pair, 0)), reductor = Ref::borrow(PyTuple_GET_ITEM(pair, 1));
    if (body.get() != Py_None && !need(body.get(), &PyTuple_Type)) return nullptr;
    if (!check_reductor(reductor.get())) return nullptr;
    if (body.get() == Py_None) {
        not_iterable();
        return nullptr;
    }
    Ref list = Ref::steal(PySequence_List(body.get()));
    if (!list) return nullptr;
    auto* s = reinterpret_cast<APSet*>(self);
    reinterpret_cast<AttributedProductionsSetVTable*>(s->base.vtab)
        ->_add_attributed_production(s, list.get(), reductor.get());
    if (PyErr_Occurred()) return nullptr;
    return frame::new_ref(self);
}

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
    PyNumberMethods m = {};
    m.nb_inplace_add = f;
    return m;
}
PyNumberMethods pset_number = in_place_add(pset_iadd);
PyNumberMethods apset_number = in_place_add(apset_iadd);

frame::Class PSetClass{
    .name = "ProductionsSet",
    .size = sizeof(PSet),
    .fields = kPSetFields,
    .vtable = &kPSetVTable,
    .getset = pset_getset,
    .init = pset_init,
    .customize = [](PyTypeObject* t) { t->tp_as_number = &pset_number; },
    .binding = &ProductionsSet,
};

frame::Class APSetClass{
    .name = "AttributedProductionsSet",
    .size = sizeof(APSet),
    .fields = kAPSetFields,
    .base = &PSetClass,
    .vtable = &kAPSetVTable,
    .init = apset_init,
    .customize = [](PyTypeObject* t) { t->tp_as_number = &apset_number; },
    .binding = &AttributedProductionsSet,
};

// ---------------------------------------------------------------- Grammar: writing

using GObj = GrammarObject;
using AGObj = AttributedGrammarObject;

#define GRAMMAR_FIELDS(T, P)                                                        \
    {"_start_symbol", Kind::Class, offsetof(T, P _start_symbol), &types::Symbol.type}, \
        {"_end_symbol", Kind::Class, offsetof(T, P _end_symbol), &types::Symbol.type}, \
        {"_terminals", Kind::Set, offsetof(T, P _terminals)},                         \
        {"_non_terminals", Kind::Set, offsetof(T, P _non_terminals)},                 \
        {"_follows", Kind::Dict, offsetof(T, P _follows)},                            \
        {"_firsts", Kind::Dict, offsetof(T, P _firsts)},                              \
        {"_productions", Kind::Dict, offsetof(T, P _productions)},                    \
        {"_productions_by_symbol", Kind::Dict, offsetof(T, P _productions_by_symbol)}, \
        {"_firsts_computed", Kind::Bool, offsetof(T, P _firsts_computed)},            \
        {"_follows_computed", Kind::Bool, offsetof(T, P _follows_computed)},          \
        {"_epsilon", Kind::Class, offsetof(T, P _epsilon), &types::Symbol.type},      \
        {"_productions_cache", Kind::Set, offsetof(T, P _productions_cache)},         \
        {"_symbols", Kind::Set, offsetof(T, P _symbols)}

const Field kGrammarFields[] = {GRAMMAR_FIELDS(GObj, )};
const Field kAGrammarFields[] = {GRAMMAR_FIELDS(AGObj, base.),
                                 {"_reductors_by_production", Kind::Dict, offsetof(AGObj, _reductors_by_production)}};
#undef GRAMMAR_FIELDS

PyObject* go(GObj* g) { return reinterpret_cast<PyObject*>(g); }

// Initial state for a start symbol (a Symbol) and an end text (str or None).
int grammar_fill(GObj* self, PyObject* start, PyObject* end_text) {
    Ref keep = Ref::borrow(start);
    frame::assign(self->_start_symbol, start);
    Ref by_symbol = Ref::steal(PyDict_New());
    if (!by_symbol) return -1;
    frame::assign(self->_productions_by_symbol, by_symbol.get());
    Ref end = Ref::steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(types::Symbol.type), end_text,
                                                      Py_True, nullptr));
    if (!end) return -1;
    frame::assign(self->_end_symbol, end.get());
    if (types::as_symbol(start)->_is_terminal) {
        PyErr_SetString(PyExc_ValueError, "start_symbol can't be terminal");
        return -1;
    }
    Ref non_terminals = new_set({start}), terminals = new_set({end.get()});
    Ref start_first = new_set({}), end_first = new_set({end.get()}), start_follow = new_set({end.get()});
    Ref firsts = Ref::steal(PyDict_New()), follows = Ref::steal(PyDict_New()), productions = Ref::steal(PyDict_New());
    if (!non_terminals || !terminals || !start_first || !end_first || !start_follow || !firsts || !follows ||
        !productions || PyDict_SetItem(firsts.get(), start, start_first.get()) < 0 ||
        PyDict_SetItem(firsts.get(), end.get(), end_first.get()) < 0 ||
        PyDict_SetItem(follows.get(), start, start_follow.get()) < 0)
        return -1;
    Ref symbols = new_set({start, end.get()});
    if (!symbols) return -1;
    frame::assign(self->_non_terminals, non_terminals.get());
    frame::assign(self->_terminals, terminals.get());
    frame::assign(self->_firsts, firsts.get());
    frame::assign(self->_follows, follows.get());
    frame::assign(self->_productions, productions.get());
    self->_firsts_computed = false;
    self->_follows_computed = false;
    frame::assign(self->_symbols, symbols.get());
    return 0;
}

int grammar_init(PyObject* o, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {"start_symbol", "end_symbol"}, 1};
    PyObject* a[2];
    if (!frame::parse(params, args, kwds, a)) return -1;
    if (!frame::check_arg(a[0], types::Symbol.type, "start_symbol", false, false)) return -1;
    if (a[1] && !frame::check_arg(a[1], &PyUnicode_Type, "end_symbol", true, true)) return -1;
    return grammar_fill(reinterpret_cast<GObj*>(o), a[0], a[1] ? a[1] : nul_text());
}

int agrammar_init(PyObject* o, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {"start_symbol", "end_symbol"}, 1};
    PyObject* a[2];
    if (!frame::parse(params, args, kwds, a)) return -1;
    if (!frame::check_arg(a[0], types::Symbol.type, "start_symbol", false, false)) return -1;
    if (a[1] && !frame::check_arg(a[1], &PyUnicode_Type, "end_symbol", false, true)) return -1;
    Ref pair = Ref::steal(PyTuple_Pack(2, a[0], a[1] ? a[1] : nul_text()));
    if (!pair || !super_init(AttributedGrammar.type, o, pair.get())) return -1;
    Ref reductors = Ref::steal(PyDict_New());
    if (!reductors) return -1;
    frame::assign(reinterpret_cast<AGObj*>(o)->_reductors_by_production, reductors.get());
    return 0;
}

// Registers one symbol of a registered body (a Symbol).
bool register_symbol(GObj* self, PyObject* b) {
    Ref keep = Ref::borrow(b);
    SymbolObject* s = types::as_symbol(b);
    if (s->_is_terminal) {
        Ref terminals = held(self->_terminals, &PySet_Type);
        if (!terminals) return false;
        int known = PySet_Contains(terminals.get(), b);
        if (known < 0) return false;
        if (!known) {
            Ref firsts = held(self->_firsts, &PyDict_Type), follows = held(self->_follows, &PyDict_Type);
            Ref first = new_set({b}), follow = new_set({});
            if (!firsts || !follows || !first || !follow || PySet_Add(terminals.get(), b) < 0 ||
                PyDict_SetItem(firsts.get(), b, first.get()) < 0 || PyDict_SetItem(follows.get(), b, follow.get()) < 0)
                return false;
            if (s->_is_epsilon) {
                Ref epsilon = Ref::borrow(self->_epsilon);
                if (epsilon.get() == Py_None) frame::assign(self->_epsilon, b);
                else {
                    int differ = PyObject_RichCompareBool(epsilon.get(), b, Py_NE);
                    if (differ < 0) return false;
                    if (differ) {
                        PyErr_SetString(PyExc_ValueError, "Only can exists one epsilon symbol");
                        return false;
                    }
                }
            }
        }
    } else {
        Ref non_terminals = held(self->_non_terminals, &PySet_Type);
        if (!non_terminals) return false;
        int known = PySet_Contains(non_terminals.get(), b);
        if (known < 0) return false;
        if (!known) {
            Ref firsts = held(self->_firsts, &PyDict_Type), follows = held(self->_follows, &PyDict_Type);
            if (!firsts || !follows || PySet_Add(non_terminals.get(), b) < 0) return false;
            Ref start = Ref::borrow(self->_start_symbol), end = Ref::borrow(self->_end_symbol);
            int is_start = PyObject_RichCompareBool(b, start.get(), Py_EQ);
            if (is_start < 0) return false;
            Ref first = new_set({}), follow = is_start ? new_set({end.get()}) : new_set({});
            if (!first || !follow || PyDict_SetItem(firsts.get(), b, first.get()) < 0 ||
                PyDict_SetItem(follows.get(), b, follow.get()) < 0)
                return false;
        }
    }
    Ref symbols = held(self->_symbols, &PySet_Type);
    if (!symbols) return false;
    bool added = false;
    return add_if_absent(symbols.get(), b, added);
}

// Registers a head (a Symbol): a non-terminal, not a member of `_symbols`.
bool register_head(GObj* self, PyObject* h) {
    Ref non_terminals = held(self->_non_terminals, &PySet_Type);
    if (!non_terminals) return false;
    int known = PySet_Contains(non_terminals.get(), h);
    if (known) return known > 0;
    Ref firsts = held(self->_firsts, &PyDict_Type), follows = held(self->_follows, &PyDict_Type);
    Ref first = new_set({}), follow = new_set({});
    return firsts && follows && first && follow && PySet_Add(non_terminals.get(), h) == 0 &&
           PyDict_SetItem(firsts.get(), h, first.get()) == 0 && PyDict_SetItem(follows.get(), h, follow.get()) == 0;
}

// The bodies' symbols are registered from a snapshot that holds only symbols.
Ref symbols_snapshot(PyObject* body) {
    Ref tuple = Ref::steal(PyList_AsTuple(body));
    if (!tuple) return tuple;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(tuple.get()); ++i)
        if (!symbol_or_raise(PyTuple_GET_ITEM(tuple.get(), i))) return Ref();
    return tuple;
}

bool register_symbols(GObj* self, PyObject* snapshot) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(snapshot); ++i)
        if (!register_symbol(self, PyTuple_GET_ITEM(snapshot, i))) return false;
    return true;
}

// FIRST and FOLLOW become stale: the sets are reset where they had been computed.
bool mark_stale(GObj* self) {
    if (self->_firsts_computed) {
        note_reset(self, false);
        Ref firsts = held(self->_firsts, &PyDict_Type);
        Ref keys = firsts ? Ref::steal(PyDict_Keys(firsts.get())) : Ref();
        if (!keys) return false;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
            PyObject* key = PyList_GET_ITEM(keys.get(), i);
            SymbolObject* s = symbol_or_raise(key);
            if (!s) return false;
            if (s->_is_terminal) {
                Ref own = new_set({key});
                if (!own || PyDict_SetItem(firsts.get(), key, own.get()) < 0) return false;
            } else {
                Ref set = set_item(firsts.get(), key);
                if (!set || PySet_Clear(set.get()) < 0) return false;
            }
        }
    }
    if (self->_follows_computed) {
        note_reset(self, true);
        Ref follows = held(self->_follows, &PyDict_Type);
        Ref keys = follows ? Ref::steal(PyDict_Keys(follows.get())) : Ref();
        if (!keys) return false;
        Ref start = Ref::borrow(self->_start_symbol), end = Ref::borrow(self->_end_symbol);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
            PyObject* key = PyList_GET_ITEM(keys.get(), i);
            int is_start = PyObject_RichCompareBool(key, start.get(), Py_EQ);
            if (is_start < 0) return false;
            if (is_start) {
                Ref fresh = new_set({end.get()});
                if (!fresh || PyDict_SetItem(follows.get(), key, fresh.get()) < 0) return false;
            } else {
                Ref set = set_item(follows.get(), key);
                if (!set || PySet_Clear(set.get()) < 0) return false;
            }
        }
    }
    self->_firsts_computed = false;
    self->_follows_computed = false;
    return true;
}

// `_productions_by_symbol[head]`, made empty when missing, gets Production(head, body).
Ref add_registered_production(GObj* self, PyObject* head, PyObject* body) {
    Ref by_symbol = held(self->_productions_by_symbol, &PyDict_Type);
    if (!by_symbol) return Ref();
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(by_symbol.get(), head, &found) < 0) return Ref();
    Ref set = Ref::steal(found);
    if (!set) {
        set = new_set({});
        if (!set || PyDict_SetItem(by_symbol.get(), head, set.get()) < 0) return Ref();
    }
    if (!need(set.get(), &PySet_Type)) return Ref();
    Ref p = Ref::steal(make_production(head, body));
    if (!p || PySet_Add(set.get(), p.get()) < 0) return Ref();
    return p;
}

bool store_reductor(AGObj* self, PyObject* production, PyObject* reductor) {
    Ref reductors = Ref::borrow(self->_reductors_by_production);
    if (!PyDict_CheckExact(reductors.get())) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is not subscriptable", Py_TYPE(reductors.get())->tp_name);
        return false;
    }
    return PyDict_SetItem(reductors.get(), production, reductor) == 0;
}

// `g[head] = productions`: registers the body that the set added last.
int register_from_set(GObj* self, PyObject* head, PyObject* productions, bool attributed) {
    Ref keep_head = Ref::borrow(head), keep_set = Ref::borrow(productions);
    if (types::as_symbol(head)->_is_terminal) {
        PyErr_SetString(PyExc_ValueError, "head can't be a terminal symbol");
        return -1;
    }
    auto* ps = reinterpret_cast<PSet*>(productions);
    Ref body = Ref::borrow(ps->_last_production_added);
    Ref snapshot = body.get() == Py_None ? Ref() : symbols_snapshot(body.get());
    if (body.get() != Py_None && !snapshot) return -1;
    if (!register_head(self, head)) return -1;
    if (!snapshot) {
        not_iterable();
        return -1;
    }
    if (!register_symbols(self, snapshot.get())) return -1;
    Ref map = held(self->_productions, &PyDict_Type);
    if (!map || PyDict_SetItem(map.get(), head, productions) < 0) return -1;
    if (!add_registered_production(self, head, body.get())) return -1;
    if (attributed) {
        Ref key = Ref::steal(make_production(head, body.get()));
        Ref reductor = Ref::borrow(reinterpret_cast<APSet*>(productions)->_last_reductor_added);
        if (!key || !store_reductor(reinterpret_cast<AGObj*>(self), key.get(), reductor.get())) return -1;
    }
    return mark_stale(self) ? 0 : -1;
}

void grammar_add_production(GObj* self, PyObject* head, PyObject* production) {
    Ref keep_head = Ref::borrow(head), keep_body = Ref::borrow(production);
    SymbolObject* h = symbol_or_raise(head);
    if (!h) return;
    if (h->_is_terminal) {
        PyErr_SetString(PyExc_ValueError, "head can not be a terminal symbol");
        return;
    }
    Ref snapshot;
    if (production != Py_None) {
        if (!need(production, &PyList_Type)) return;
        snapshot = symbols_snapshot(production);
        if (!snapshot) return;
    }
    if (!register_head(self, head)) return;
    Ref map = held(self->_productions, &PyDict_Type);
    if (!map) return;
    int has = PyDict_Contains(map.get(), head);
    if (has < 0) return;
    if (!has) {
        Ref ps = Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(productions_set_type())));
        if (!ps || PyDict_SetItem(map.get(), head, ps.get()) < 0) return;
    }
    if (!snapshot) return not_iterable();
    if (!register_symbols(self, snapshot.get())) return;
    if (!add_registered_production(self, head, production)) return;
    Ref ps = dict_item(map.get(), head);
    if (!ps || !need_production_set(ps.get())) return;
    auto* set = reinterpret_cast<PSet*>(ps.get());
    set->vtab->_add_production(set, production);
    if (PyErr_Occurred()) return;
    mark_stale(self);
}

void agrammar_add_attributed_production(AGObj* self, PyObject* head, PyObject* production, PyObject* reductor) {
    Ref keep = Ref::borrow(reductor);
    Ref p = Ref::steal(make_production(head, production));
    if (!p) return;
    self->base.vtab->_add_production(&self->base, head, production);
    if (PyErr_Occurred()) return;
    store_reductor(self, p.get(), reductor);
}

// `g[head]`: the stored set, or a new empty one of `fresh` that the grammar does not keep.
PyObject* subscript(PyObject* self, PyObject* head, PyTypeObject* fresh) {
    if (!frame::check_arg(head, types::Symbol.type, "head", false, false)) return nullptr;
    if (types::as_symbol(head)->_is_terminal) {
        PyErr_SetString(PyExc_ValueError, "head can't be a terminal symbol");
        return nullptr;
    }
    Ref map = held(reinterpret_cast<GObj*>(self)->_productions, &PyDict_Type);
    if (!map) return nullptr;
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(map.get(), head, &found) != 0) return found;
    return PyObject_CallNoArgs(reinterpret_cast<PyObject*>(fresh));
}

PyObject* grammar_getitem(PyObject* self, PyObject* head) { return subscript(self, head, productions_set_type()); }
PyObject* agrammar_getitem(PyObject* self, PyObject* head) {
    return subscript(self, head, attributed_productions_set_type());
}

// The host's sequence fallback (iteration, `in`) reads g[0], g[1], ...
PyObject* grammar_item(PyObject* self, Py_ssize_t i) {
    Ref index = Ref::steal(PyLong_FromSsize_t(i));
    return index ? PyObject_GetItem(self, index.get()) : nullptr;
}

int assign_subscript(PyObject* self, PyObject* head, PyObject* productions, PyTypeObject* set_type,
                     bool attributed) {
    if (!productions) {
        PyErr_Format(PyExc_NotImplementedError, "Subscript deletion not supported by %.200s", Py_TYPE(self)->tp_name);
        return -1;
    }
    if (!frame::check_arg(head, types::Symbol.type, "head", false, false) ||
        !frame::check_arg(productions, set_type, "productions", false, false))
        return -1;
    return register_from_set(reinterpret_cast<GObj*>(self), head, productions, attributed);
}

int grammar_setitem(PyObject* self, PyObject* head, PyObject* productions) {
    return assign_subscript(self, head, productions, productions_set_type(), false);
}
int agrammar_setitem(PyObject* self, PyObject* head, PyObject* productions) {
    return assign_subscript(self, head, productions, attributed_productions_set_type(), true);
}

// ---------------------------------------------------------------- Grammar: FIRST and FOLLOW

int grammar_derives_in_epsilon(GObj* self, PyObject* symbol) {
    Ref firsts = held(self->_firsts, &PyDict_Type);
    if (!firsts) return -1;
    Ref set = set_item(firsts.get(), symbol);
    if (!set) return -1;
    SetWalk walk(set.get());
    Ref s;
    int r;
    while ((r = walk.next(s)) > 0)
        if (is_epsilon(s.get())) return 1;
    return r;
}

// Adds the non-epsilon members of FIRST(symbol) to `target`.
bool add_first_of(PyObject* firsts, PyObject* symbol, PyObject* target, bool& changed) {
    Ref set = set_item(firsts, symbol);
    if (!set) return false;
    SetWalk walk(set.get());
    Ref s;
    int r;
    while ((r = walk.next(s)) > 0)
        if (!is_epsilon(s.get()) && !add_if_absent(target, s.get(), changed)) return false;
    return r == 0;
}

// One body's contribution to FIRST(head).
bool first_of_body(GObj* self, PyObject* firsts, PyObject* head_first, PyObject* body, bool& changed) {
    Ref x = Ref::steal(PyList_GetItemRef(body, 0));
    if (!x) return false;
    SymbolObject* xs = symbol_or_raise(x.get());
    if (!xs) return false;
    int derives = self->vtab->_derives_in_epsilon(self, x.get());
    if (derives < 0) return false;
    if (xs->_is_terminal) {
        if (!xs->_is_epsilon && !add_if_absent(head_first, x.get(), changed)) return false;
    } else if (!add_first_of(firsts, x.get(), head_first, changed)) {
        return false;
    }
    int32_t i = 1;
    while (derives && i < PyList_GET_SIZE(body)) {
        Ref symbol = Ref::steal(PyList_GetItemRef(body, i));
        if (!symbol || !add_first_of(firsts, symbol.get(), head_first, changed)) return false;
        derives = self->vtab->_derives_in_epsilon(self, symbol.get());
        if (derives < 0) return false;
        ++i;
    }
    if (i == PyList_GET_SIZE(body) && derives) {
        Ref epsilon = Ref::borrow(self->_epsilon);
        if (!add_if_absent(head_first, epsilon.get(), changed)) return false;
    }
    return true;
}

// What a pass reads of the productions: the number of non-terminals, and each head's stored
// set with its body map and that map's size. The objects are held, so none of them can be
// freed and its address reused while a pass runs.
class Shape {
public:
    explicit Shape(const GObj* g) {
        PyObject* heads = g->_non_terminals;
        sizes_.push_back(PySet_Check(heads) ? PySet_GET_SIZE(heads) : -1);
        PyObject* map = g->_productions;
        if (!PyDict_Check(map)) return;
        Py_ssize_t pos = 0;
        PyObject *head, *set;
        while (PyDict_Next(map, &pos, &head, &set)) {
            PyObject* bodies = PyObject_TypeCheck(set, productions_set_type())
                                   ? reinterpret_cast<ProductionsSetObject*>(set)->_productions
                                   : Py_None;
            objects_.push_back(Ref::borrow(head));
            objects_.push_back(Ref::borrow(set));
            objects_.push_back(Ref::borrow(bodies));
            sizes_.push_back(PyDict_Check(bodies) ? PyDict_GET_SIZE(bodies) : -1);
        }
    }
    bool operator==(const Shape& other) const {
        if (sizes_ != other.sizes_ || objects_.size() != other.objects_.size()) return false;
        for (size_t i = 0; i < objects_.size(); ++i)
            if (objects_[i].get() != other.objects_[i].get()) return false;
        return true;
    }

private:
    std::vector<Ref> objects_;
    std::vector<Py_ssize_t> sizes_;
};

// After a pass: the containers worked on are still the grammar's own.
bool still_own(PyObject* field, const Ref& worked_on, const char* what) {
    if (field == worked_on.get()) return true;
    PyErr_Format(PyExc_RuntimeError, "the grammar was replaced while its %s sets were computed", what);
    return false;
}

void grammar_make_firsts(GObj* self) {
    Ref non_terminals = held(self->_non_terminals, &PySet_Type);
    Ref productions = non_terminals ? held(self->_productions, &PyDict_Type) : Ref();
    Ref firsts = productions ? held(self->_firsts, &PyDict_Type) : Ref();
    if (!firsts) return;
    PassGuard guard(self, false);
    for (;;) {
        guard.was_reset();
        Shape shape(self);
        bool changed = false;
        Ref heads = Ref::steal(PySequence_List(non_terminals.get()));
        if (!heads) return;
        for (Py_ssize_t h = 0; h < PyList_GET_SIZE(heads.get()); ++h) {
            PyObject* head = PyList_GET_ITEM(heads.get(), h);
            Ref ps = dict_item(productions.get(), head);
            Ref bodies = ps ? bodies_of(ps.get()) : Ref();
            Ref head_first = bodies ? set_item(firsts.get(), head) : Ref();
            if (!head_first) return;
            for (Py_ssize_t b = 0; b < PyList_GET_SIZE(bodies.get()); ++b) {
                PyObject* body = PyList_GET_ITEM(bodies.get(), b);
                if (!need(body, &PyList_Type) || !first_of_body(self, firsts.get(), head_first.get(), body, changed))
                    return;
            }
        }
        if (!still_own(self->_non_terminals, non_terminals, "FIRST") ||
            !still_own(self->_productions, productions, "FIRST") || !still_own(self->_firsts, firsts, "FIRST"))
            return;
        if (guard.was_reset() || !(Shape(self) == shape)) changed = true;
        if (!changed) {
            self->_firsts_computed = true;
            return;
        }
    }
}

// Adds the members of `from` to FOLLOW(symbol), whose entry is looked up only once there is
// a member to add (the end symbol has none).
class FollowTarget {
public:
    FollowTarget(PyObject* follows, PyObject* symbol) : follows_(follows), symbol_(symbol) {}
    bool add_all(PyObject* from, bool& changed) {
        SetWalk walk(from);
        Ref s;
        int r;
        while ((r = walk.next(s)) > 0) {
            if (!set_ && !(set_ = set_item(follows_, symbol_))) return false;
            if (!add_if_absent(set_.get(), s.get(), changed)) return false;
        }
        return r == 0;
    }

private:
    PyObject* follows_;
    PyObject* symbol_;
    Ref set_;
};

void grammar_make_follows(GObj* self) {
    Ref productions = held(self->_productions, &PyDict_Type);
    Ref follows = productions ? held(self->_follows, &PyDict_Type) : Ref();
    if (!follows) return;
    PassGuard guard(self, true);
    for (;;) {
        guard.was_reset();
        Shape shape(self);
        bool changed = false;
        Ref items = Ref::steal(PyDict_Items(productions.get()));
        if (!items) return;
        Ref epsilon, without_epsilon;  // {_epsilon}, rebuilt when _epsilon changes
        for (Py_ssize_t h = 0; h < PyList_GET_SIZE(items.get()); ++h) {
            PyObject* item = PyList_GET_ITEM(items.get(), h);
            PyObject* head = PyTuple_GET_ITEM(item, 0);
            Ref bodies = bodies_of(PyTuple_GET_ITEM(item, 1));
            if (!bodies) return;
            for (Py_ssize_t b = 0; b < PyList_GET_SIZE(bodies.get()); ++b) {
                PyObject* body = PyList_GET_ITEM(bodies.get(), b);
                if (!need(body, &PyList_Type)) return;
                int32_t i = 0;
                while (i < PyList_GET_SIZE(body) - 1) {
                    Ref rest = Ref::steal(PyList_GetSlice(body, i + 1, PY_SSIZE_T_MAX));
                    if (!rest) return;
                    Ref f = Ref::steal(self->vtab->first(self, rest.get(), false));
                    if (!f) return;
                    Ref symbol = Ref::steal(PyList_GetItemRef(body, i));
                    if (!symbol) return;
                    if (!epsilon || epsilon.get() != self->_epsilon) {
                        epsilon = Ref::borrow(self->_epsilon);
                        without_epsilon = new_set({epsilon.get()});
                        if (!without_epsilon) return;
                    }
                    Ref difference = Ref::steal(PyNumber_Subtract(f.get(), without_epsilon.get()));
                    if (!difference || !need(difference.get(), &PySet_Type)) return;
                    FollowTarget target(follows.get(), symbol.get());
                    if (!target.add_all(difference.get(), changed)) return;
                    int derives = PySequence_Contains(f.get(), epsilon.get());
                    if (derives < 0) return;
                    if (derives) {
                        Ref head_follow = set_item(follows.get(), head);
                        if (!head_follow || !target.add_all(head_follow.get(), changed)) return;
                    }
                    ++i;
                }
                Ref last = Ref::steal(PyList_GetItemRef(body, i));
                if (!last) return;
                SymbolObject* ls = symbol_or_raise(last.get());
                if (!ls) return;
                if (!ls->_is_terminal) {
                    Ref head_follow = set_item(follows.get(), head);
                    FollowTarget target(follows.get(), last.get());
                    if (!head_follow || !target.add_all(head_follow.get(), changed)) return;
                }
            }
        }
        if (!still_own(self->_productions, productions, "FOLLOW") || !still_own(self->_follows, follows, "FOLLOW"))
            return;
        if (guard.was_reset() || !(Shape(self) == shape)) changed = true;
        if (!changed) {
            self->_follows_computed = true;
            return;
        }
    }
}

PyObject* py_first(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_follow(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_get_reductor(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

PyObject* first_body(GObj* self, PyObject* production) {
    Ref result = Ref::steal(PySet_New(nullptr));
    if (!result) return nullptr;
    Ref keep_self = Ref::borrow(go(self)), list = Ref::borrow(production);
    if (!self->_firsts_computed) {
        self->vtab->_make_firsts(self);
        if (PyErr_Occurred()) return nullptr;
    }
    if (production == Py_None) {
        PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
        return nullptr;
    }
    if (!need(production, &PyList_Type)) return nullptr;
    Ref symbols = held(self->_symbols, &PySet_Type);
    Ref firsts = symbols ? held(self->_firsts, &PyDict_Type) : Ref();
    if (!firsts) return nullptr;
    bool deriving = true, changed = false;
    int32_t i = 0;
    while (deriving && i < PyList_GET_SIZE(production)) {
        Ref symbol = Ref::steal(PyList_GetItemRef(production, i));
        if (!symbol) return nullptr;
        int present = PySet_Contains(symbols.get(), symbol.get());
        if (present < 0) return nullptr;
        if (!present) {
            raise_not_present(symbol.get());
            return nullptr;
        }
        if (!add_first_of(firsts.get(), symbol.get(), result.get(), changed)) return nullptr;
        int derives = self->vtab->_derives_in_epsilon(self, symbol.get());
        if (derives < 0) return nullptr;
        deriving = derives;
        ++i;
    }
    if (deriving) {
        Ref epsilon = Ref::borrow(self->_epsilon);
        if (PySet_Add(result.get(), epsilon.get()) < 0) return nullptr;
    }
    return result.release();
}

PyObject* grammar_first(GObj* self, PyObject* production, bool skip) {
    return frame::overridable(
        go(self), skip, FRAME_STR("first"), reinterpret_cast<void*>(py_first), frame::exact(&PySet_Type),
        [&] { return first_body(self, production); }, production);
}

PyObject* follow_body(GObj* self, PyObject* symbol) {
    Ref keep_self = Ref::borrow(go(self)), keep = Ref::borrow(symbol);
    Ref symbols = held(self->_symbols, &PySet_Type);
    if (!symbols) return nullptr;
    int present = PySet_Contains(symbols.get(), symbol);
    if (present < 0) return nullptr;
    if (!present) {
        raise_not_present(symbol);
        return nullptr;
    }
    if (!self->_follows_computed) {
        self->vtab->_make_follows(self);
        if (PyErr_Occurred()) return nullptr;
    }
    Ref follows = held(self->_follows, &PyDict_Type);
    return follows ? set_item(follows.get(), symbol).release() : nullptr;
}

PyObject* grammar_follow(GObj* self, PyObject* symbol, bool skip) {
    return frame::overridable(
        go(self), skip, FRAME_STR("follow"), reinterpret_cast<void*>(py_follow), frame::exact(&PySet_Type),
        [&] { return follow_body(self, symbol); }, symbol);
}

// ---------------------------------------------------------------- Grammar: identity and views

// The members of a set field, as a list (a snapshot).
Ref members(PyObject* field) {
    Ref set = held(field, &PySet_Type);
    return set ? Ref::steal(PySequence_List(set.get())) : Ref();
}

bool append(PyObject* list, PyObject* item) { return item && PyList_Append(list, item) == 0; }

PyObject* grammar_id(GObj* self) {
    Ref keep_self = Ref::borrow(go(self));
    Ref by_symbol = held(self->_productions_by_symbol, &PyDict_Type);
    Ref terminals = by_symbol ? members(self->_terminals) : Ref();
    Ref non_terminals = terminals ? members(self->_non_terminals) : Ref();
    Ref sets = non_terminals ? Ref::steal(PyDict_Values(by_symbol.get())) : Ref();
    Ref productions = Ref::steal(PyList_New(0)), terminal_names = Ref::steal(PyList_New(0)),
        non_terminal_names = Ref::steal(PyList_New(0));
    if (!sets || !productions || !terminal_names || !non_terminal_names) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sets.get()); ++i) {
        Ref set = Ref::borrow(PyList_GET_ITEM(sets.get(), i));
        if (!need(set.get(), &PySet_Type)) return nullptr;
        SetWalk walk(set.get());
        Ref p;
        int r;
        while ((r = walk.next(p)) > 0) {
            if (!is_production(p.get())) {
                PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(p.get())->tp_name,
                             production_type()->tp_name);
                return nullptr;
            }
            if (PyList_Append(productions.get(), as_prod(p.get())->_id) < 0) return nullptr;
        }
        if (r < 0) return nullptr;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(terminals.get()); ++i) {
        SymbolObject* t = symbol_or_raise(PyList_GET_ITEM(terminals.get(), i));
        if (!t) return nullptr;
        Ref name = t->_is_epsilon ? Ref::steal(PyUnicode_FromFormat("EPSILON-SYMBOL-%S", t->_symbol))
                                  : Ref::borrow(t->_symbol);
        if (!append(terminal_names.get(), name.get())) return nullptr;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(non_terminals.get()); ++i) {
        SymbolObject* n = symbol_or_raise(PyList_GET_ITEM(non_terminals.get(), i));
        if (!n || PyList_Append(non_terminal_names.get(), n->_symbol) < 0) return nullptr;
    }
    if (PyList_Sort(productions.get()) < 0 || PyList_Sort(terminal_names.get()) < 0 ||
        PyList_Sort(non_terminal_names.get()) < 0)
        return nullptr;
    Ref dash = Ref::steal(PyUnicode_FromString("-"));
    if (!dash) return nullptr;
    Ref start = Ref::borrow(self->_start_symbol);
    Writer w;
    auto joined = [&](PyObject* list) {
        Ref text = Ref::steal(PyUnicode_Join(dash.get(), list));
        return text && w.str(text.get());
    };
    if (!w.text("START-SYMBOL: ") || !w.str(start.get()) || !w.text(" PRODUCTIONS: ") || !joined(productions.get()) ||
        !w.text(" TERMINALS: ") || !joined(terminal_names.get()) || !w.text(" NON-TERMINALS: ") ||
        !joined(non_terminal_names.get()))
        return nullptr;
    Ref text = w.finish();
    if (!text) return nullptr;
    Py_ssize_t n;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &n);
    if (!utf8) return nullptr;
    return module().text_hash.hexdigest(std::string_view(utf8, size_t(n)));
}

// The text of a Symbol, a new reference.
Ref text_of(PyObject* o) {
    SymbolObject* s = symbol_or_raise(o);
    return s ? Ref::borrow(s->_symbol) : Ref();
}

PyObject* to_dict_body(GObj* self) {
    Ref keep_self = Ref::borrow(go(self));
    Ref terminals = members(self->_terminals);
    Ref non_terminals = terminals ? members(self->_non_terminals) : Ref();
    Ref by_symbol = non_terminals ? held(self->_productions_by_symbol, &PyDict_Type) : Ref();
    Ref items = by_symbol ? Ref::steal(PyDict_Items(by_symbol.get())) : Ref();
    Ref result = Ref::steal(PyDict_New()), terminal_names = Ref::steal(PyList_New(0)),
        non_terminal_names = Ref::steal(PyList_New(0)), productions = Ref::steal(PyDict_New());
    if (!items || !result || !terminal_names || !non_terminal_names || !productions) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(terminals.get()); ++i)
        if (!append(terminal_names.get(), text_of(PyList_GET_ITEM(terminals.get(), i)).get())) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(non_terminals.get()); ++i)
        if (!append(non_terminal_names.get(), text_of(PyList_GET_ITEM(non_terminals.get(), i)).get())) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* item = PyList_GET_ITEM(items.get(), i);
        Ref head_text = text_of(PyTuple_GET_ITEM(item, 0));
        Ref set = Ref::borrow(PyTuple_GET_ITEM(item, 1));
        Ref bodies = Ref::steal(PyList_New(0));
        if (!head_text || !bodies || PyDict_SetItem(productions.get(), head_text.get(), bodies.get()) < 0 ||
            !need(set.get(), &PySet_Type))
            return nullptr;
        SetWalk walk(set.get());
        Ref p;
        int r;
        while ((r = walk.next(p)) > 0) {
            if (!is_production(p.get())) {
                PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(p.get())->tp_name,
                             production_type()->tp_name);
                return nullptr;
            }
            Ref body = held(as_prod(p.get())->_production, &PyList_Type);
            if (!body) return nullptr;
            Ref texts = Ref::steal(PyList_New(0));
            if (!texts) return nullptr;
            for (Py_ssize_t k = 0; k < PyList_GET_SIZE(body.get()); ++k) {
                Ref s = Ref::steal(PyList_GetItemRef(body.get(), k));
                if (!s || !append(texts.get(), text_of(s.get()).get())) return nullptr;
            }
            if (PyList_Append(bodies.get(), texts.get()) < 0) return nullptr;
        }
        if (r < 0) return nullptr;
    }
    Ref start = text_of(self->_start_symbol);
    if (!start || PyDict_SetItemString(result.get(), "terminals", terminal_names.get()) < 0 ||
        PyDict_SetItemString(result.get(), "non-terminals", non_terminal_names.get()) < 0 ||
        PyDict_SetItemString(result.get(), "start", start.get()) < 0 ||
        PyDict_SetItemString(result.get(), "productions", productions.get()) < 0)
        return nullptr;
    if (self->_epsilon != Py_None) {
        Ref epsilon = text_of(self->_epsilon);
        if (!epsilon || PyDict_SetItemString(result.get(), "epsilon", epsilon.get()) < 0) return nullptr;
    }
    return result.release();
}

PyObject* grammar_to_dict(GObj* self, bool skip) {
    return frame::overridable(go(self), skip, FRAME_STR("to_dict"), reinterpret_cast<void*>(py_to_dict),
                              frame::exact(&PyDict_Type), [&] { return to_dict_body(self); });
}

PyObject* get_reductor_body(AGObj* self, PyObject* production) {
    Ref reductors = Ref::borrow(self->_reductors_by_production);
    if (!PyDict_CheckExact(reductors.get())) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is not subscriptable", Py_TYPE(reductors.get())->tp_name);
        return nullptr;
    }
    return dict_item(reductors.get(), production).release();
}

PyObject* agrammar_get_reductor(AGObj* self, PyObject* production, bool skip) {
    return frame::overridable(
        reinterpret_cast<PyObject*>(self), skip, FRAME_STR("get_reductor"), reinterpret_cast<void*>(py_get_reductor),
        frame::ResultType{}, [&] { return get_reductor_body(self, production); }, production);
}

GrammarVTable kGrammarVTable = {grammar_derives_in_epsilon, grammar_make_firsts, grammar_make_follows,
                                grammar_add_production,     grammar_id,          grammar_first,
                                grammar_follow,             grammar_to_dict};
AttributedGrammarVTable kAGrammarVTable = {{grammar_derives_in_epsilon, grammar_make_firsts, grammar_make_follows,
                                            grammar_add_production, grammar_id, grammar_first, grammar_follow,
                                            grammar_to_dict},
                                           agrammar_add_attributed_production,
                                           agrammar_get_reductor};

GObj* as_g(PyObject* o) { return reinterpret_cast<GObj*>(o); }

PyObject* py_first(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"first", {"production"}, 1};
    PyObject* a[1];
    if (!frame::parse(params, args, nargs, kwnames, a) ||
        !frame::check_arg(a[0], &PyList_Type, "production", true, true))
        return nullptr;
    return as_g(self)->vtab->first(as_g(self), a[0], true);
}

PyObject* py_follow(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"follow", {"symbol"}, 1};
    PyObject* a[1];
    if (!frame::parse(params, args, nargs, kwnames, a) ||
        !frame::check_arg(a[0], types::Symbol.type, "symbol", true, false))
        return nullptr;
    return as_g(self)->vtab->follow(as_g(self), a[0], true);
}

PyObject* py_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"to_dict", {}, 0};
    if (!frame::parse(params, args, nargs, kwnames, nullptr)) return nullptr;
    return as_g(self)->vtab->to_dict(as_g(self), true);
}

PyObject* py_get_reductor(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"get_reductor", {"production"}, 1};
    PyObject* a[1];
    if (!frame::parse(params, args, nargs, kwnames, a) ||
        !frame::check_arg(a[0], production_type(), "production", true, false))
        return nullptr;
    auto* g = reinterpret_cast<AGObj*>(self);
    return reinterpret_cast<AttributedGrammarVTable*>(g->base.vtab)->get_reductor(g, a[0], true);
}

#define FASTCALL(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(f)), METH_FASTCALL | METH_KEYWORDS

PyMethodDef grammar_methods[] = {
    {"first", FASTCALL(py_first),
     "\n        Args:\n"
     "            production (List[Symbol]): a sequence of symbols\n"
     "        Returns:\n"
     "            Set[Symbol]: the first-set for the given sequence of symbols\n"
     "        Raises:\n"
     "            SymbolNotPresentInGrammarException: if there is a symbol that is not present in the grammar\n"
     "        "},
    {"follow", FASTCALL(py_follow),
     "\n        Args:\n"
     "            symbol (Symbol): a symbol of this grammar\n"
     "        Returns:\n"
     "            Set[Symbol]: the follow-set for the given symbol\n"
     "        Raises:\n"
     "            SymbolNotPresentInGrammarException: if the symbol is not present in the grammar\n"
     "        "},
    {"to_dict", FASTCALL(py_to_dict), nullptr},
    {nullptr, nullptr, 0, nullptr}};

PyMethodDef agrammar_methods[] = {
    {"get_reductor", FASTCALL(py_get_reductor),
     "\n        Args:\n"
     "            production (Production)\n"
     "        Returns:\n"
     "            Callable[[ASTListView],AST]: the associated reductor to the given production\n"
     "        "},
    {nullptr, nullptr, 0, nullptr}};

// The views of the symbol sets are copies.
PyObject* copy_of(PyObject* set_field) { return PySet_New(set_field); }

PyGetSetDef grammar_getset[] = {
    {"id", [](PyObject* o, void*) { return as_g(o)->vtab->_id(as_g(o)); }, nullptr,
     "\n        Returns:\n            str: the id of this grammar\n        ", nullptr},
    {"productions",
     [](PyObject* o, void*) -> PyObject* {
         Ref by_symbol = held(as_g(o)->_productions_by_symbol, &PyDict_Type);
         Ref sets = by_symbol ? Ref::steal(PyDict_Values(by_symbol.get())) : Ref();
         Ref result = Ref::steal(PySet_New(nullptr));
         if (!sets || !result) return nullptr;
         for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sets.get()); ++i) {
             Ref merged = Ref::steal(PyNumber_InPlaceOr(result.get(), PyList_GET_ITEM(sets.get(), i)));
             if (!merged) return nullptr;
         }
         return result.release();
     },
     nullptr, "\n        Returns:\n            Set[Production]: all the productions inside this grammar\n        ",
     nullptr},
    {"terminals", [](PyObject* o, void*) { return copy_of(as_g(o)->_terminals); }, nullptr, nullptr, nullptr},
    {"non_terminals", [](PyObject* o, void*) { return copy_of(as_g(o)->_non_terminals); }, nullptr, nullptr,
     nullptr},
    {"symbols", [](PyObject* o, void*) { return copy_of(as_g(o)->_symbols); }, nullptr, nullptr, nullptr},
    {"start_symbol", [](PyObject* o, void*) { return frame::new_ref(as_g(o)->_start_symbol); }, nullptr, nullptr,
     nullptr},
    {"end_symbol", [](PyObject* o, void*) { return frame::new_ref(as_g(o)->_end_symbol); }, nullptr, nullptr,
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyMappingMethods grammar_mapping = {nullptr, grammar_getitem, grammar_setitem};
PyMappingMethods agrammar_mapping = {nullptr, agrammar_getitem, agrammar_setitem};
PySequenceMethods grammar_sequence = [] {
    PySequenceMethods m = {};
    m.sq_item = grammar_item;
    return m;
}();

const char kGetitemDoc[] =
    "\n        Args:\n"
    "            head (Symbol): head of some production\n"
    "        Returns:\n"
    "            ProductionsSet: the productions for the given symbol\n"
    "        Raises:\n"
    "            ValueError(\"head can't be a terminal symbol\")\n"
    "        ";
const char kSetitemDoc[] =
    "\n        Set the productions of the given head symbol\n"
    "        Args:\n"
    "            head (Symbol): head of some production\n"
    "            productions (ProductionsSet): set of productions of the given symbol head\n"
    "        Returns:\n"
    "            None\n"
    "        Raises:\n"
    "            ValueError(\"head can't be a terminal symbol\"): if head is a terminal symbol\n"
    "            ValueError('Only can exists one epsilon symbol'): if a different epsilon symbol is provided\n"
    "        ";
const char kAGetitemDoc[] =
    "\n        Args:\n"
    "            head (Symbol): head of some production\n"
    "        Returns:\n"
    "            AttributedProductionsSet: the productions for the given symbol\n"
    "        Raises:\n"
    "            ValueError(\"head can't be a terminal symbol\")\n"
    "        ";
const char kASetitemDoc[] =
    "\n        Set the productions of the given head symbol\n"
    "        Args:\n"
    "            head (Symbol): head of some production\n"
    "            productions (AttributedProductionsSet): set of productions of the given symbol head\n"
    "        Returns:\n"
    "            None\n"
    "        Raises:\n"
    "            ValueError(\"head can't be a terminal symbol\"): if head is a terminal symbol\n"
    "            ValueError('Only can exists one epsilon symbol'): if a different epsilon symbol is provided\n"
    "        ";

frame::Class GrammarClass{
    .name = "Grammar",
    .size = sizeof(GObj),
    .fields = kGrammarFields,
    .vtable = &kGrammarVTable,
    .methods = grammar_methods,
    .getset = grammar_getset,
    .init = grammar_init,
    .init_doc = "\n        Args:\n"
                "            start_symbol (Symbol): initial symbol of this grammar\n"
                "            end_symbol (str): symbol that will be used for denote the end of the stack\n"
                "                used only for compilers\n"
                "        Raises:\n"
                "            ValueError(\"start_symbol can't be terminal\")\n"
                "        ",
    .slot_docs = {{"__getitem__", kGetitemDoc}, {"__setitem__", kSetitemDoc}},
    .customize =
        [](PyTypeObject* t) {
            t->tp_as_mapping = &grammar_mapping;
            t->tp_as_sequence = &grammar_sequence;
        },
    .binding = &Grammar,
};

frame::Class AGrammarClass{
    .name = "AttributedGrammar",
    .size = sizeof(AGObj),
    .fields = kAGrammarFields,
    .base = &GrammarClass,
    .vtable = &kAGrammarVTable,
    .methods = agrammar_methods,
    .init = agrammar_init,
    .slot_docs = {{"__getitem__", kAGetitemDoc}, {"__setitem__", kASetitemDoc}},
    .customize = [](PyTypeObject* t) { t->tp_as_mapping = &agrammar_mapping; },
    .binding = &AttributedGrammar,
};

PyTypeObject* production_type() { return ProductionClass.pytype(); }
PyTypeObject* productions_set_type() { return PSetClass.pytype(); }
PyTypeObject* attributed_productions_set_type() { return APSetClass.pytype(); }
PyTypeObject* grammar_type() { return GrammarClass.pytype(); }
PyTypeObject* exception_type() { return ExceptionClass.pytype(); }

// ---------------------------------------------------------------- transformations

// `g[head] += body`, through the host's protocol.
bool write(PyObject* g, PyObject* head, PyObject* body) {
    Ref set = Ref::steal(PyObject_GetItem(g, head));
    if (!set) return false;
    Ref added = Ref::steal(PyNumber_InPlaceAdd(set.get(), body));
    return added && PyObject_SetItem(g, head, added.get()) == 0;
}

Ref new_grammar(PyObject* start, PyObject* end_text) {
    return Ref::steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(grammar_type()), start, end_text,
                                                   nullptr));
}

int32_t is_regular(GObj* g, bool left) {
    Ref map = held(g->_productions, &PyDict_Type);
    Ref sets = map ? Ref::steal(PyDict_Values(map.get())) : Ref();
    if (!sets) return -1;
    int32_t answer = 1;
    for (Py_ssize_t i = 0; answer && i < PyList_GET_SIZE(sets.get()); ++i) {
        Ref bodies = bodies_of(PyList_GET_ITEM(sets.get(), i));
        if (!bodies) return -1;
        for (Py_ssize_t b = 0; answer && b < PyList_GET_SIZE(bodies.get()); ++b) {
            Ref body = Ref::borrow(PyList_GET_ITEM(bodies.get(), b));
            if (!need(body.get(), &PyList_Type)) return -1;
            Py_ssize_t n = PyList_GET_SIZE(body.get());
            if (n > 2) answer = 0;
            else if (n == 2) {
                Ref a = Ref::steal(PyList_GetItemRef(body.get(), 0)), z = Ref::steal(PyList_GetItemRef(body.get(), 1));
                if (!a || !z) return -1;
                SymbolObject *sa = symbol_or_raise(a.get()), *sz = sa ? symbol_or_raise(z.get()) : nullptr;
                if (!sz) return -1;
                // left-regular: (non-terminal, terminal); right-regular: (terminal, non-terminal)
                if (sa->_is_terminal == left || sz->_is_terminal != left) answer = 0;
            }
        }
    }
    return answer;
}

}  // namespace

int32_t _is_left_regular(GrammarObject* g) { return is_regular(g, true); }
int32_t _is_right_regular(GrammarObject* g) { return is_regular(g, false); }

PyObject* _augment_grammar(GrammarObject* g) {
    Ref keep = Ref::borrow(go(g));
    Ref start = Ref::borrow(g->_start_symbol);
    // The new start symbol's text must name no symbol of g, or its bodies would merge in.
    Ref names = Ref::steal(PySet_New(nullptr));
    if (!names) return nullptr;
    for (PyObject* field : {g->_terminals, g->_non_terminals, g->_symbols}) {
        Ref list = members(field);
        if (!list) return nullptr;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
            PyObject* s = PyList_GET_ITEM(list.get(), i);
            if (types::is_symbol(s) && PySet_Add(names.get(), types::as_symbol(s)->_symbol) < 0) return nullptr;
        }
    }
    Ref text = Ref::steal(PyObject_Str(start.get()));
    Ref apostrophe = Ref::steal(PyUnicode_FromString("'"));
    if (!text || !apostrophe) return nullptr;
    for (;;) {
        text = Ref::steal(PyUnicode_Concat(text.get(), apostrophe.get()));
        if (!text) return nullptr;
        int taken = PySet_Contains(names.get(), text.get());
        if (taken < 0) return nullptr;
        if (!taken) break;
    }
    Ref augmented_start = Ref::steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(types::Symbol.type), text.get()));
    if (!augmented_start) return nullptr;
    Ref end_text = text_of(g->_end_symbol);
    if (!end_text) return nullptr;
    Ref augmented = new_grammar(augmented_start.get(), end_text.get());
    Ref first_body = Ref::steal(PyTuple_Pack(1, start.get()));
    if (!augmented || !first_body || !write(augmented.get(), augmented_start.get(), first_body.get())) return nullptr;
    Ref heads = members(g->_non_terminals);
    if (!heads) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(heads.get()); ++i) {
        PyObject* head = PyList_GET_ITEM(heads.get(), i);
        Ref set = Ref::steal(PyObject_GetItem(go(g), head));
        Ref bodies = set ? bodies_of(set.get()) : Ref();
        if (!bodies) return nullptr;
        for (Py_ssize_t b = 0; b < PyList_GET_SIZE(bodies.get()); ++b) {
            PyObject* body = PyList_GET_ITEM(bodies.get(), b);
            Ref tuple = need(body, &PyList_Type) ? Ref::steal(PyList_AsTuple(body)) : Ref();
            if (!tuple || !write(augmented.get(), head, tuple.get())) return nullptr;
        }
    }
    return augmented.release();
}

PyObject* _reverse_grammar(GrammarObject* g) {
    Ref keep = Ref::borrow(go(g)), start = Ref::borrow(g->_start_symbol);
    Ref reversed = Ref::steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(grammar_type()), start.get()));
    Ref map = reversed ? held(g->_productions, &PyDict_Type) : Ref();
    Ref items = map ? Ref::steal(PyDict_Items(map.get())) : Ref();
    if (!items) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* head = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 0);
        Ref bodies = bodies_of(PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 1));
        if (!bodies) return nullptr;
        for (Py_ssize_t b = 0; b < PyList_GET_SIZE(bodies.get()); ++b) {
            PyObject* body = PyList_GET_ITEM(bodies.get(), b);
            if (!need(body, &PyList_Type)) return nullptr;
            Ref copy = Ref::steal(PyList_GetSlice(body, 0, PY_SSIZE_T_MAX));
            if (!copy || PyList_Reverse(copy.get()) < 0) return nullptr;
            Ref tuple = Ref::steal(PyList_AsTuple(copy.get()));
            if (!tuple || !write(reversed.get(), head, tuple.get())) return nullptr;
        }
    }
    return reversed.release();
}

namespace {

// ---------------------------------------------------------------- static methods and the module

PyObject* grammar_argument(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* func) {
    frame::Params params{func, {"g"}, 1};
    PyObject* a[1];
    if (!frame::parse(params, args, nargs, kwnames, a) || !frame::check_arg(a[0], grammar_type(), "g", false, false))
        return nullptr;
    return a[0];
}

PyObject* answer(int32_t r) { return r < 0 ? nullptr : frame::boolean(r != 0); }

PyObject* st_is_left_regular(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* g = grammar_argument(args, nargs, kwnames, "IsLeftRegular");
    return g ? answer(_is_left_regular(as_g(g))) : nullptr;
}

PyObject* st_is_right_regular(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* g = grammar_argument(args, nargs, kwnames, "IsRightRegular");
    return g ? answer(_is_right_regular(as_g(g))) : nullptr;
}

PyObject* st_is_regular(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* g = grammar_argument(args, nargs, kwnames, "IsRegular");
    if (!g) return nullptr;
    int32_t r = _is_left_regular(as_g(g));
    if (r == 0) r = _is_right_regular(as_g(g));
    return answer(r);
}

PyObject* st_augment(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* g = grammar_argument(args, nargs, kwnames, "AugmentGrammar");
    return g ? _augment_grammar(as_g(g)) : nullptr;
}

PyObject* st_reverse(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* g = grammar_argument(args, nargs, kwnames, "Reverse");
    return g ? _reverse_grammar(as_g(g)) : nullptr;
}

#define STATIC_DOC(returns) \
    "\n        Args:\n            g (Grammar): a grammar\n        Returns:\n            " returns "\n        "

bool top_level(frame::Module& m) {
    if (!m.import_from("typing", {"List", "Tuple", "Set", "Callable"}) || !m.import_from("hashlib", {"sha256"}) ||
        !m.set("inspect", PyImport_ImportModule("inspect")))
        return false;
    static const frame::FunctionDef statics[] = {
        {"IsLeftRegular", st_is_left_regular, STATIC_DOC("bool: says if the given grammar is left-regular"),
         {{"g", "Grammar"}, {"return", "bool"}}},
        {"IsRightRegular", st_is_right_regular, STATIC_DOC("bool: says if the given grammar is right-regular"),
         {{"g", "Grammar"}, {"return", "bool"}}},
        {"IsRegular", st_is_regular, STATIC_DOC("bool: says if the given grammar is regular"),
         {{"g", "Grammar"}, {"return", "bool"}}},
        {"AugmentGrammar", st_augment, STATIC_DOC("Grammar: the augmented grammar"),
         {{"g", "Grammar"}, {"return", "Grammar"}}},
        {"Reverse", st_reverse,
         STATIC_DOC("Grammar: the grammar equivalent to the reversed language of the given grammar"),
         {{"g", "Grammar"}, {"return", "Grammar"}}},
    };
    for (const frame::FunctionDef& def : statics)
        if (!frame::add_static_method(grammar_type(), def, m.name)) return false;
    return true;
}

frame::Module kModule{
    .name = "orvalt.grammar.grammar",
    .exports = {frame::export_function<_is_left_regular>("_is_left_regular"),
                frame::export_function<_is_right_regular>("_is_right_regular"),
                frame::export_function<_augment_grammar>("_augment_grammar"),
                frame::export_function<_reverse_grammar>("_reverse_grammar")},
    .classes = {frame::class_step<ExceptionClass>, frame::class_step<ProductionClass>, frame::class_step<PSetClass>,
                frame::class_step<APSetClass>, frame::class_step<GrammarClass>, frame::class_step<AGrammarClass>},
    .imported_classes = {ORVALT_TYPES_CLASSES},
    .builtins = {"staticmethod", "super"},
    .top_level = top_level,
};

frame::Module& module() { return kModule; }

}  // namespace
}  // namespace orvalt::grammar

FRAME_MODULE(grammar, orvalt::grammar::kModule)
