// Test-only importer of orvalt.lexer.lumbrel: binds Lumbrel by name with its method table,
// calls the slots as the lexers and the regex lexer builder do, and derives a class at the
// C level whose scan step wraps Lumbrel's own, as Lexer's does.
#include "frame/frame.hpp"
#include "orvalt/automaton/automaton.hpp"
#include "orvalt/common/types.hpp"
#include "orvalt/lexer/lumbrel.hpp"

namespace {

using frame::Ref;
namespace lb = orvalt::lumbrel;

lb::LumbrelObject* lexer_arg(PyObject* o) {
    if (!frame::check_arg(o, lb::Lumbrel.type, "lexer", false, false)) return nullptr;
    return reinterpret_cast<lb::LumbrelObject*>(o);
}

// add_token(lexer, priority, type_, automaton): slot 1, as the regex lexer builder registers.
PyObject* add_token(PyObject*, PyObject* const* a, Py_ssize_t n) {
    lb::LumbrelObject* l;
    int32_t priority;
    if (n != 4 || !(l = lexer_arg(a[0])) || !frame::to_int32(a[1], priority)) return nullptr;
    l->vtab->_add_token(l, priority, a[2], a[3]);
    return PyErr_Occurred() ? nullptr : frame::none();
}

// initialize(lexer): slot 7 with overrides honoured.
PyObject* initialize(PyObject*, PyObject* o) {
    lb::LumbrelObject* l = lexer_arg(o);
    return l ? l->vtab->initialize(l, false) : nullptr;
}

// steps(lexer): every token slot 4 finds, read back through slot 5.
PyObject* steps(PyObject*, PyObject* o) {
    lb::LumbrelObject* l = lexer_arg(o);
    if (!l) return nullptr;
    Ref out = Ref::steal(PyList_New(0));
    if (!out) return nullptr;
    for (;;) {
        int found = l->vtab->_move_next(l);
        if (found < 0) return nullptr;
        if (!found) break;
        Ref token = Ref::steal(l->vtab->_current(l));
        if (!token || PyList_Append(out.get(), token.get()) < 0) return nullptr;
    }
    return out.release();
}

// state_values(lexer, state) and is_fault(lexer, state): slots 3 and 6.
PyObject* state_values(PyObject*, PyObject* const* a, Py_ssize_t n) {
    lb::LumbrelObject* l;
    if (n != 2 || !(l = lexer_arg(a[0]))) return nullptr;
    return l->vtab->_get_dfa_state_values(l, a[1]);
}

PyObject* is_fault(PyObject*, PyObject* const* a, Py_ssize_t n) {
    lb::LumbrelObject* l;
    if (n != 2 || !(l = lexer_arg(a[0]))) return nullptr;
    int r = l->vtab->_is_fault_state(l, a[1]);
    return r < 0 ? nullptr : frame::boolean(r);
}

// symbol(lexer, type_, text): slot 2.
PyObject* symbol(PyObject*, PyObject* const* a, Py_ssize_t n) {
    lb::LumbrelObject* l;
    if (n != 3 || !(l = lexer_arg(a[0]))) return nullptr;
    return l->vtab->_get_symbol(l, a[1], a[2]);
}

// ---------------------------------------------------------------- a C-level lexer

// Counts its scan steps and hands out only every token whose text is not "skip".
struct CountingObject {
    lb::LumbrelObject base;
    int32_t _steps;
};
struct CountingVTable {
    lb::LumbrelVTable base;
};
CountingVTable kCountingVTable;

int counting_move_next(lb::LumbrelObject* self) {
    auto* c = reinterpret_cast<CountingObject*>(self);
    for (;;) {
        ++c->_steps;
        int found = lb::Lumbrel.table<lb::LumbrelVTable>()->_move_next(self);
        if (found <= 0) return found;
        auto* t = reinterpret_cast<orvalt::types::TokenObject*>(self->_current_token);
        int skip = PyUnicode_Check(t->_text) ? PyUnicode_CompareWithASCIIString(t->_text, "skip") == 0 : 0;
        if (!skip) return 1;
    }
}

bool prepare_counting() {
    kCountingVTable.base = *lb::Lumbrel.table<lb::LumbrelVTable>();
    kCountingVTable.base._move_next = counting_move_next;
    return true;
}

int counting_init(PyObject* o, PyObject* args, PyObject* kwds);

const frame::Field kCountingFields[] = {{"_steps", frame::Kind::Int, offsetof(CountingObject, _steps)}};

frame::Class CountingClass{
    .name = "Counting",
    .size = sizeof(CountingObject),
    .fields = kCountingFields,
    .imported_base = &lb::Lumbrel,
    .vtable = &kCountingVTable,
    .prepare_vtable = prepare_counting,
    .init = counting_init,
    .traverse_native = lb::traverse_native,
    .clear_native = lb::clear_native,
};

// Lumbrel's initializer through super(), with the same arguments.
int counting_init(PyObject* o, PyObject* args, PyObject* kwds) {
    if (kwds && PyDict_GET_SIZE(kwds)) {
        PyErr_SetString(PyExc_TypeError, "Counting takes positional arguments");
        return -1;
    }
    if (!frame::init_super(&CountingClass.type, o, &PyTuple_GET_ITEM(args, 0), size_t(PyTuple_GET_SIZE(args))))
        return -1;
    reinterpret_cast<CountingObject*>(o)->_steps = 0;
    return 0;
}

// ---------------------------------------------------------------- module

#define FAST(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(f)), METH_FASTCALL
PyMethodDef functions[] = {{"add_token", FAST(add_token), nullptr},
                           {"initialize", initialize, METH_O, nullptr},
                           {"steps", steps, METH_O, nullptr},
                           {"state_values", FAST(state_values), nullptr},
                           {"is_fault", FAST(is_fault), nullptr},
                           {"symbol", FAST(symbol), nullptr},
                           {nullptr, nullptr, 0, nullptr}};
#undef FAST

bool top_level(frame::Module& m) { return PyModule_AddFunctions(m.module, functions) == 0; }

frame::Module kModule{
    .name = "lumbrel_probe",
    .classes = {frame::class_step<CountingClass>},
    .imported_classes = {ORVALT_TYPES_CLASSES, ORVALT_AUTOMATON_CLASSES, ORVALT_LUMBREL_CLASSES},
    .top_level = top_level,
};

}  // namespace

FRAME_MODULE(lumbrel_probe, kModule)
