// orvalt.parser.corvask: LR(1) items and the item-set states of the canonical LR(1) method.
#include "orvalt/parser/corvask.hpp"

#include "frame/frame.hpp"

namespace orvalt::corvask {
namespace {

// ---------------------------------------------------------------- LR1Item

constexpr frame::Signature kItemInit{"__init__", {{"head"}, {"left"}, {"right"}, {"lookahead"}}};

int item_init(lr::ExtendedItemObject* self, PyObject* head, PyObject* left, PyObject* right, PyObject* lookahead) {
    return lr::init_extended<lr::Extra::Lookahead>(self, head, left, right, lookahead, Hash);
}

PyGetSetDef item_getset[] = {
    {"lookahead", [](PyObject* o, void*) { return Py_NewRef(as_lr1_item(o)->_lookahead); }, nullptr, nullptr,
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

frame::Class ItemClass =
    lr::ExtendedItemKind<lr::Extra::Lookahead, LR1Item>::make("LR1Item", dorsely::LR0Item, item_getset, frame::initializer<kItemInit, item_init>);

// ---------------------------------------------------------------- LR1State

frame::Class StateClass = lr::StateKind<lr::HashStore::Last, LR1State, LR1Item, Hash>::make("LR1State");

// ---------------------------------------------------------------- module

bool top_level(frame::Module& m) {
    return m.import_from("hashlib", {"sha256"}) && m.import_from("typing", {"Sequence", "Set"});
}

frame::Module kModule{
    .name = kModuleName,
    .classes = {frame::class_step<ItemClass>, frame::class_step<StateClass>},
    .imported_classes = {ORVALT_TYPES_CLASSES, &dorsely::LR0State},
    .top_level = top_level,
};

}  // namespace
}  // namespace orvalt::corvask

FRAME_MODULE(corvask, orvalt::corvask::kModule)
