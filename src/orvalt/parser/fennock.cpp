// orvalt.parser.fennock: LALR items and the item-set states of the LALR method.
#include "orvalt/parser/fennock.hpp"

#include "frame/frame.hpp"

namespace orvalt::fennock {
namespace {

// The default of LALRItem's `lookaheads`: one empty set for the life of the module, copied
// by every call that omits the argument.
PyObject* default_lookaheads = nullptr;

// ---------------------------------------------------------------- LALRItem

constexpr frame::Signature kItemInit{"__init__", {{"head"}, {"left"}, {"right"}, {"lookaheads", {}, "..."}}};

int item_init(lr::ExtendedItemObject* self, PyObject* head, PyObject* left, PyObject* right, PyObject* lookaheads) {
    return lr::init_extended<lr::Extra::Lookaheads>(self, head, left, right,
                                                    lookaheads ? lookaheads : default_lookaheads, Hash);
}

PyGetSetDef item_getset[] = {
    {"lookaheads", [](PyObject* o, void*) { return lr::copy_set(as_lalr_item(o)->_lookaheads); }, nullptr, nullptr,
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

frame::Class ItemClass =
    lr::ExtendedItemKind<lr::Extra::Lookaheads, LALRItem>::make("LALRItem", dorsely::LR0Item, item_getset, frame::initializer<kItemInit, item_init>);

// ---------------------------------------------------------------- LALRState

frame::Class StateClass = lr::StateKind<lr::HashStore::Last, LALRState, LALRItem, Hash>::make("LALRState");

// ---------------------------------------------------------------- module

bool top_level(frame::Module& m) {
    if (!m.import_from("hashlib", {"sha256"}) || !m.import_from("typing", {"Set", "Sequence"})) return false;
    Py_XSETREF(default_lookaheads, PySet_New(nullptr));
    return default_lookaheads != nullptr;
}

frame::Module kModule{
    .name = kModuleName,
    .classes = {frame::class_step<ItemClass>, frame::class_step<StateClass>},
    .imported_classes = {ORVALT_TYPES_CLASSES, &dorsely::LR0State},
    .top_level = top_level,
};

}  // namespace
}  // namespace orvalt::fennock

FRAME_MODULE(fennock, orvalt::fennock::kModule)
