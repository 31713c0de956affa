// orvalt.parser.corvask: LR(1) items and the item-set states of the canonical LR(1) method.
#include "orvalt/parser/corvask.hpp"

#include "frame/frame.hpp"

namespace orvalt::corvask {
namespace {

// ---------------------------------------------------------------- LR1Item

int item_init(PyObject* o, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {"head", "left", "right", "lookahead"}, 4};
    PyObject* a[4];
    if (!frame::parse(params, args, kwds, a)) return -1;
    return lr::init_extended<lr::Extra::Lookahead>(reinterpret_cast<lr::ExtendedItemObject*>(o), a[0], a[1], a[2],
                                                   a[3], Hash);
}

PyGetSetDef item_getset[] = {
    {"lookahead", [](PyObject* o, void*) { return Py_NewRef(as_lr1_item(o)->_lookahead); }, nullptr, nullptr,
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

frame::Class ItemClass =
    lr::ExtendedItemKind<lr::Extra::Lookahead, LR1Item>::make("LR1Item", dorsely::LR0Item, item_getset, item_init);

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
