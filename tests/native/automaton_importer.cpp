// Test-only importer of orvalt.automaton.automaton and orvalt.common.table: binds the classes
// with their method tables and the C-level functions by their signature texts, as the lexer
// and the regex front end do, and calls them the way those modules will.
#include "frame/frame.hpp"
#include "orvalt/automaton/automaton.hpp"
#include "orvalt/common/table.hpp"

namespace {

using frame::Ref;
namespace au = orvalt::automaton;
namespace tb = orvalt::table;

// Helpers for slots with an int status: a negative value means failure and gives nullptr;
// otherwise done gives None and truth gives a bool.
PyObject* done(int r) { return r < 0 ? nullptr : frame::none(); }
PyObject* truth(int r) { return r < 0 ? nullptr : frame::boolean(r); }
// The bind_ functions return void*; this casts the result back to an object pointer.
PyObject* object(void* o) { return static_cast<PyObject*>(o); }

// cls defaults to Automaton; run and the DFA-only slots pass au::DFA for the narrower check.
bool automaton_arg(PyObject* o, frame::ClassImport& cls = au::Automaton) {
    return frame::check_typed_arg(o, cls.type, "a", false);
}
au::AutomatonObject* A(PyObject* o) { return au::as_automaton(o); }

// (name, value, final) of a State, read from its layout.
PyObject* state_fields(PyObject*, PyObject* o) {
    if (!frame::check_typed_arg(o, au::State.type, "state", false)) return nullptr;
    auto* s = au::as_state(o);
    // name and value go in with O, which adds a reference for the tuple; the C flag final becomes
    // True or False.
    return Py_BuildValue("(OOO)", s->name, s->value, s->final ? Py_True : Py_False);
}

// The seven fields of an automaton, read from its layout.
PyObject* automaton_fields(PyObject*, PyObject* o) {
    if (!automaton_arg(o)) return nullptr;
    auto* a = A(o);
    return Py_BuildValue("(OOOOOOO)", a->states, a->alphabet, a->start_state, a->current_state, a->transition_table,
                         a->epsilon_transitions, a->stuck ? Py_True : Py_False);
}

PyObject* table_entries(PyObject*, PyObject* o) {
    if (!frame::check_typed_arg(o, tb::Table.type, "table", false)) return nullptr;
    // A new reference to the entries object itself, not a copy.
    return frame::new_ref(tb::as_table(o)->entries);
}

// table.get(key) and table.set(key, value) through Table's method table.
PyObject* table_get(PyObject*, PyObject* const* a, Py_ssize_t n) {
    if (n != 2 || !frame::check_typed_arg(a[0], tb::Table.type, "table", false)) return nullptr;
    // Always uses the table bound for Table, not the instance's vtab, so a subclass's replaced get
    // or set is not reached.
    return tb::Table.table<tb::TableVTable>()->get(tb::as_table(a[0]), a[1]);
}
PyObject* table_set(PyObject*, PyObject* const* a, Py_ssize_t n) {
    if (n != 3 || !frame::check_typed_arg(a[0], tb::Table.type, "table", false)) return nullptr;
    return done(tb::Table.table<tb::TableVTable>()->set(tb::as_table(a[0]), a[1], a[2]));
}

// call(automaton, slot, *args): the entry `slot` of the instance's method table, with
// `skip_dispatch` false, as a binding module calls it.
PyObject* call(PyObject*, PyObject* const* a, Py_ssize_t n) {
    if (n < 2 || !automaton_arg(a[0])) return nullptr;
    // PyLong_AsLong gives -1 both as a value and as its error mark, so an error is assumed only
    // when one is set.
    long slot = PyLong_AsLong(a[1]);
    if (slot == -1 && PyErr_Occurred()) return nullptr;
    auto* self = A(a[0]);
    auto* t = self->vtab;
    PyObject* const* x = a + 2;
    Py_ssize_t k = n - 2;
    // Compares the extra-argument count k with the slot's count and raises TypeError on a
    // mismatch. For example, call(a, 0, s, c, t) has k = 3, which add_transition needs.
    auto need = [&](Py_ssize_t count) {
        if (k == count) return true;
        PyErr_Format(PyExc_TypeError, "slot %ld takes %zd arguments", slot, count);
        return false;
    };
    // Slots 0 to 12 are in every Automaton's table. Slots with an int status return through done
    // or truth; those that give an object return it directly.
    switch (slot) {
        case 0: return need(3) ? done(t->add_transition(self, x[0], x[1], x[2], false)) : nullptr;
        case 1: return need(1) ? done(t->add_state(self, x[0], false)) : nullptr;
        case 2: return need(0) ? truth(t->is_final(self, false)) : nullptr;
        case 3: return need(0) ? done(t->restart(self, false)) : nullptr;
        case 4: return need(2) ? t->next_state(self, x[0], x[1], false) : nullptr;
        case 5: return need(0) ? done(t->complete(self, false)) : nullptr;
        case 6: return need(1) ? truth(t->accepts(self, x[0], false)) : nullptr;
        case 7: return need(1) ? t->epsilon_closure(self, x[0], false) : nullptr;
        case 8: return need(1) ? t->get_state(self, x[0], false) : nullptr;
        case 9: return need(0) ? truth(t->is_deterministic(self, false)) : nullptr;
        case 10: return need(2) ? done(t->add_epsilon_transition(self, x[0], x[1], false)) : nullptr;
        case 11: return need(0) ? t->to_deterministic(self, false) : nullptr;
        case 12: return need(0) ? t->final_states(self, false) : nullptr;
    }
    // Any slot number not handled above needs a DFA here. On a plain Automaton, an unknown slot
    // therefore ends with this check's error, not the IndexError below.
    if (!automaton_arg(a[0], au::DFA)) return nullptr;
    auto* d = au::as_dfa(a[0]);
    switch (slot) {
        // dfa_table reads the DFA's own table for the two DFA-only entries.
        case 13: return need(1) ? done(au::dfa_table(d)->feed(d, x[0], false)) : nullptr;
        case 14: return need(1) ? au::dfa_table(d)->minimize(d, x[0], false) : nullptr;
    }
    PyErr_Format(PyExc_IndexError, "no slot %ld", slot);
    return nullptr;
}

// The published functions, bound by signature text.
PyObject* word(PyObject*, PyObject* o) { return object(au::bind_get_word_automaton(o, 0)); }
PyObject* union_of(PyObject*, PyObject* o) { return object(au::bind_automaton_union(o)); }
PyObject* words(PyObject*, PyObject* const* a, Py_ssize_t n) {
    if (n < 2 || n > 3) return nullptr;
    // Without a third argument, options keeps {0, 1} but nullptr is passed in its place. With one,
    // the first member becomes 1 and the second the given int, so words(s, v, 5) passes {1, 5}.
    au::WordsOptions options{0, 1};
    if (n == 3) options = {1, int(PyLong_AsLong(a[2]))};
    if (PyErr_Occurred()) return nullptr;
    return object(au::bind_get_words_automaton_with_value(a[0], a[1], 0, n == 3 ? &options : nullptr));
}
PyObject* closure(PyObject*, PyObject* const* a, Py_ssize_t n) {
    if (n != 2 || !automaton_arg(a[0])) return nullptr;
    // The kind number is narrowed to int before the closure binding is called.
    int kind = int(PyLong_AsLong(a[1]));
    if (PyErr_Occurred()) return nullptr;
    return object(au::bind_automaton_closure(A(a[0]), kind));
}
PyObject* concatenation(PyObject*, PyObject* const* a, Py_ssize_t n) {
    if (n != 2 || !automaton_arg(a[0]) || !automaton_arg(a[1])) return nullptr;
    return object(au::bind_automaton_concatenation(A(a[0]), A(a[1])));
}

// run(dfa, text, start, end, stop_state) -> (stop, match_end, match_state)
PyObject* run(PyObject*, PyObject* const* a, Py_ssize_t n) {
    if (n != 5 || !automaton_arg(a[0], au::DFA)) return nullptr;
    Py_ssize_t start = PyLong_AsSsize_t(a[2]), end = PyLong_AsSsize_t(a[3]);
    if (PyErr_Occurred()) return nullptr;
    au::RunResult r;
    // None for stop_state is passed as nullptr; a negative result from bind_run ends the call.
    if (au::bind_run(au::as_dfa(a[0]), a[1], start, end, a[4] == Py_None ? nullptr : a[4], &r) < 0) return nullptr;
    // When no match_state is given, None stands in. Ref takes that reference either way and
    // releases it after the tuple, built with O, holds its own.
    Ref state = Ref::steal(r.match_state ? r.match_state : frame::none());
    // The n code formats the two Py_ssize_t positions.
    return Py_BuildValue("(nnO)", r.stop, r.match_end, state.get());
}

// The signature texts the importer was built with.
PyObject* signatures(PyObject*, PyObject*) {
    // Six key and text pairs: each published name maps to the signature() text its binding holds.
    return Py_BuildValue("{ssssssssssss}", "get_word_automaton", au::bind_get_word_automaton.signature(),
                         "_automaton_union", au::bind_automaton_union.signature(),
                         "get_words_automaton_with_value", au::bind_get_words_automaton_with_value.signature(),
                         "_automaton_closure", au::bind_automaton_closure.signature(), "_automaton_concatenation",
                         au::bind_automaton_concatenation.signature(), "run", au::bind_run.signature());
}

#define FAST(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(f)), METH_FASTCALL
PyMethodDef functions[] = {
    {"state_fields", state_fields, METH_O, nullptr},
    {"automaton_fields", automaton_fields, METH_O, nullptr},
    {"table_entries", table_entries, METH_O, nullptr},
    {"table_get", FAST(table_get), nullptr},
    {"table_set", FAST(table_set), nullptr},
    {"call", FAST(call), nullptr},
    {"word", word, METH_O, nullptr},
    {"union", union_of, METH_O, nullptr},
    {"words", FAST(words), nullptr},
    {"closure", FAST(closure), nullptr},
    {"concatenation", FAST(concatenation), nullptr},
    {"run", FAST(run), nullptr},
    {"signatures", signatures, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

bool top_level(frame::Module& m) { return PyModule_AddFunctions(m.module, functions) == 0; }

// Defines no classes of its own; it imports the table and automaton classes and the automaton
// functions that the bind_ calls and casts above use.
frame::Module kModule{
    .name = "automaton_importer",
    .imported_classes = {ORVALT_TABLE_CLASSES, ORVALT_AUTOMATON_CLASSES},
    .imported_functions = {ORVALT_AUTOMATON_FUNCTIONS},
    .top_level = top_level,
};

}  // namespace

FRAME_MODULE(automaton_importer, kModule)
