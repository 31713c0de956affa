// Test-only module: makes items and states through the fast constructors of the item
// modules' headers, as the parser construction does.
#include "frame/frame.hpp"
#include "orvalt/parser/corvask.hpp"
#include "orvalt/parser/dorsely.hpp"
#include "orvalt/parser/fennock.hpp"

namespace {

using frame::Ref;

// adopt=True hands over fresh copies of the containers, as a caller that built them would.
PyObject* fresh(PyObject* o, bool set) { return set ? PySet_New(o) : PySequence_List(o); }

// Six parameters; extra and adopt are optional, and the code treats a null slot for them as not
// given.
constexpr frame::Signature kItem{
    "item", {{"kind"}, {"head"}, {"left"}, {"right"}, {"extra", {}, "None"}, {"adopt", {}, "False"}}};
constexpr frame::Signature kState{"state", {{"kind"}, {"items"}, {"index"}, {"adopt", {}, "False"}}};

// `kind` selects the item module: 0 is dorsely, 1 is corvask, and any other value is fennock
// (kind=7 goes to fennock).
PyObject* item(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[6];
    if (!frame::parse(kItem, args, nargs, kwnames, a)) return nullptr;
    long kind = PyLong_AsLong(a[0]);
    if (kind == -1 && PyErr_Occurred()) return nullptr;
    bool adopt = false;
    if (a[5] && !frame::truth(a[5], adopt)) return nullptr;
    // An absent or None extra becomes nullptr; corvask then gets Py_None back, while fennock gets
    // the null pointer itself.
    PyObject* extra = a[4] && a[4] != Py_None ? a[4] : nullptr;
    if (!adopt) {
        switch (kind) {
            case 0: return orvalt::dorsely::new_lr0_item(a[1], a[2], a[3]).release();
            case 1: return orvalt::corvask::Items::new_item(a[1], a[2], a[3], extra ? extra : Py_None).release();
            default: return orvalt::fennock::Items::new_item(a[1], a[2], a[3], extra).release();
        }
    }
    // The adopt path copies left and right into new lists first; if the second copy fails, the
    // first is released before returning.
    PyObject* l = fresh(a[2], false);
    if (!l) return nullptr;
    PyObject* r = fresh(a[3], false);
    if (!r) {
        Py_DECREF(l);
        return nullptr;
    }
    switch (kind) {
        case 0: return orvalt::dorsely::new_lr0_item_adopt(a[1], l, r).release();
        case 1: return orvalt::corvask::Items::new_item_adopt(a[1], l, r, extra ? extra : Py_None).release();
        default: {
            // Fennock's extra is adopted as a set: a copy of the given one, or an empty set when
            // none was given.
            PyObject* x = extra ? fresh(extra, true) : PySet_New(nullptr);
            // On failure both list copies are released, since no constructor has taken them yet.
            if (!x) {
                Py_DECREF(l);
                Py_DECREF(r);
                return nullptr;
            }
            return orvalt::fennock::Items::new_item_adopt(a[1], l, r, x).release();
        }
    }
}

PyObject* state(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[4];
    if (!frame::parse(kState, args, nargs, kwnames, a)) return nullptr;
    long kind = PyLong_AsLong(a[0]);
    int32_t index;
    // The index must fit in int32; a kind conversion error or an index out of range stops the call
    // before any state is built.
    if ((kind == -1 && PyErr_Occurred()) || !frame::to_int32(a[2], index)) return nullptr;
    bool adopt = false;
    if (a[3] && !frame::truth(a[3], adopt)) return nullptr;
    if (!adopt) {
        switch (kind) {
            case 0: return orvalt::dorsely::new_lr0_state(a[1], index).release();
            case 1: return orvalt::corvask::Items::new_state(a[1], index).release();
            default: return orvalt::fennock::Items::new_state(a[1], index).release();
        }
    }
    // An exact set is handed over as a fresh copy; anything else as itself (to be refused).
    PyObject* items = PySet_CheckExact(a[1]) ? PySet_New(a[1]) : Py_NewRef(a[1]);
    // Null only if copying the set failed.
    if (!items) return nullptr;
    switch (kind) {
        case 0: return orvalt::dorsely::new_lr0_state_adopt(items, index).release();
        case 1: return orvalt::corvask::Items::new_state_adopt(items, index).release();
        default: return orvalt::fennock::Items::new_state_adopt(items, index).release();
    }
}

bool top_level(frame::Module& m) {
    // Static storage keeps these definitions in existence after top_level returns.
    static const frame::FunctionDef item_def{"item", item, nullptr, {}, {}, &kItem};
    static const frame::FunctionDef state_def{"state", state, nullptr, {}, {}, &kState};
    // The && chain stops at the first failing set, so "state" is not added if "item" failed.
    return m.set("item", frame::make_function(item_def, m.name, nullptr)) &&
           m.set("state", frame::make_function(state_def, m.name, nullptr));
}

frame::Module kModule{
    .name = "items_probe",
    .imported_classes = {ORVALT_TYPES_CLASSES, &orvalt::dorsely::LR0Item, &orvalt::dorsely::LR0State,
                         &orvalt::corvask::LR1Item, &orvalt::corvask::LR1State, &orvalt::fennock::LALRItem,
                         &orvalt::fennock::LALRState},
    .top_level = top_level,
};

}  // namespace

FRAME_MODULE(items_probe, kModule)
