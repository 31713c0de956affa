// orvalt.parser.corvask: LR(1) items and the item-set states of the canonical LR(1) method.
#include "orvalt/parser/corvask.hpp"

#include "frame/frame.hpp"

namespace orvalt::corvask {
namespace {

using frame::Field;
using frame::Kind;

// ---------------------------------------------------------------- LR1Item

const Field kItemFields[] = {
    {"_head", Kind::Class, offsetof(LR1ItemObject, base._head), &types::Symbol.type},
    {"_left", Kind::List, offsetof(LR1ItemObject, base._left)},
    {"_right", Kind::List, offsetof(LR1ItemObject, base._right)},
    {"_hash", Kind::Int, offsetof(LR1ItemObject, base._hash)},
    {"_id", Kind::Str, offsetof(LR1ItemObject, base._id)},
    {"_lookahead", Kind::Class, offsetof(LR1ItemObject, _lookahead), &types::Symbol.type},
};

int item_init(PyObject* o, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {"head", "left", "right", "lookahead"}, 4};
    PyObject* a[4];
    if (!frame::parse(params, args, kwds, a)) return -1;
    return lr::init_extended<lr::Extra::Lookahead>(reinterpret_cast<lr::ExtendedItemObject*>(o), a[0], a[1], a[2],
                                                   a[3], Hash);
}

PyObject* item_richcompare(PyObject* a, PyObject* b, int op) {
    return lr::item_richcompare<lr::Extra::Lookahead>(a, b, op, LR1Item.type);
}

PyGetSetDef item_getset[] = {
    {"lookahead", [](PyObject* o, void*) { return Py_NewRef(as_lr1_item(o)->_lookahead); }, nullptr, nullptr,
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// `str` and `repr` come from LR0Item.
frame::Class ItemClass{
    .name = "LR1Item",
    .size = sizeof(LR1ItemObject),
    .fields = kItemFields,
    .imported_base = &dorsely::LR0Item,
    .getset = item_getset,
    .init = item_init,
    .richcompare = item_richcompare,
    .hash = lr::item_hash,
    .binding = &LR1Item,
};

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
