/*
 * An iterator type whose items come from a C step function working over a PassState, which holds
 * an owner object, four ints and object slots. new_pass builds one from a step, the ints and an
 * optional finish hook. Each next runs the step under the guard until the step returns null. After
 * that the state is cleared, finish runs once while the owner is still held, and the iterator
 * stays exhausted.
 */
#include "pass.hpp"

#include "guard.hpp"

#include <cstddef>

namespace frame {
namespace {

struct PassObject {
    PyObject_HEAD
    PassStep step;  // null once the pass has ended
    PassState state;
};

PassObject* as_pass(PyObject* o) { return reinterpret_cast<PassObject*>(o); }

// Visits the heap type, as instances of a heap type must, then the owner and each object slot.
int pass_traverse(PyObject* o, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(o));
    PassState& s = as_pass(o)->state;
    Py_VISIT(s.owner);
    for (PyObject* x : s.objects) Py_VISIT(x);
    return 0;
}

int pass_clear(PyObject* o) {
    PassState& s = as_pass(o)->state;
    // finish is nulled before it runs, so a re-entrant clear cannot run it twice; it is skipped
    // once the owner is gone.
    if (auto finish = s.finish) {
        s.finish = nullptr;
        if (s.owner) finish(s);
    }
    Py_CLEAR(s.owner);
    for (PyObject*& x : s.objects) Py_CLEAR(x);
    as_pass(o)->step = nullptr;
    return 0;
}

void pass_dealloc(PyObject* o) {
    PyTypeObject* t = Py_TYPE(o);
    // Untracked before clearing, so the collector never sees a half-cleared object.
    PyObject_GC_UnTrack(o);
    pass_clear(o);
    t->tp_free(o);
    Py_DECREF(t);
}

PyObject* pass_next(PyObject* o) {
    PassObject* p = as_pass(o);
    if (!p->step) return nullptr;
    // The step may run host code that drops the last other reference to the pass.
    Py_INCREF(o);
    PyObject* item = guard([&] { return p->step(p->state); });
    // A null item, whether the pass is exhausted or an error is set, ends the pass and releases
    // its state at once.
    if (!item) pass_clear(o);
    Py_DECREF(o);
    return item;
}

PyType_Slot pass_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(pass_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(pass_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(pass_clear)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(pass_next)},
    {0, nullptr}};

// Instances come only from new_pass; the host cannot construct one.
PyType_Spec pass_spec = {"orvalt.pass", sizeof(PassObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, pass_slots};

}  // namespace

PyObject* new_pass(PyObject* owner, PassStep step, std::array<int32_t, 4> ints, void (*finish)(PassState&)) {
    // One class for the process, made at first use (the package refuses a second interpreter).
    static PyObject* type = PyType_FromSpec(&pass_spec);
    if (!type) return nullptr;
    auto* t = reinterpret_cast<PyTypeObject*>(type);
    PyObject* o = t->tp_alloc(t, 0);
    if (!o) return nullptr;
    PassObject* p = as_pass(o);
    p->step = step;
    // The owner gets a new reference; both object slots start null.
    p->state = PassState{Py_NewRef(owner), 0, {ints[0], ints[1], ints[2], ints[3]}, {nullptr, nullptr}, finish};
    return o;
}

}  // namespace frame
