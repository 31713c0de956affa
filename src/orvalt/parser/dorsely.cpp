// orvalt.parser.dorsely: LR(0) items and the item-set states of the SLR method.
#include "orvalt/parser/dorsely.hpp"

#include "frame/frame.hpp"

namespace orvalt::dorsely {
namespace {

// ---------------------------------------------------------------- LR0Item

constexpr frame::Signature kItemInit{"__init__", {{"head"}, {"left"}, {"right"}}};

// Hashes the item's text with dorsely's own Hash, the one bound with the classes, so items hash as
// the fast constructors in dorsely.hpp make them.
int item_init(PyObject* o, PyObject* head, PyObject* left, PyObject* right) {
    return lr::init_lr0(as_lr0_item(o), head, left, right, Hash);
}

// Extra::None compares items as plain LR(0) items, with no lookahead field to weigh.
PyObject* item_richcompare(PyObject* a, PyObject* b, int op) {
    return lr::item_richcompare<lr::Extra::None>(a, b, op, LR0Item.type);
}

// Every entry has a null setter, so these attributes are read-only from Python.
PyGetSetDef item_getset[] = {
    {"id", [](PyObject* o, void*) { return Py_NewRef(as_lr0_item(o)->_id); }, nullptr, nullptr, nullptr},
    {"head", [](PyObject* o, void*) { return Py_NewRef(as_lr0_item(o)->_head); }, nullptr, nullptr, nullptr},
    {"left", [](PyObject* o, void*) { return lr::copy_list(as_lr0_item(o)->_left); }, nullptr, nullptr, nullptr},
    {"right", [](PyObject* o, void*) { return lr::copy_list(as_lr0_item(o)->_right); }, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// The binding lets the fast constructors use LR0Item.type once the module has loaded.
frame::Class ItemClass{
    .name = "LR0Item",
    .size = sizeof(LR0ItemObject),
    .fields = lr::kLR0ItemFields,
    .getset = item_getset,
    .init = frame::initializer<kItemInit, item_init>,
    .richcompare = item_richcompare,
    .hash = lr::item_hash,
    .str = lr::item_str,
    .repr = lr::item_repr,
    .binding = &LR0Item,
};

// ---------------------------------------------------------------- LR0State

// Members may be LR(1) and LALR items too: they are LR(0) items.
frame::Class StateClass = lr::StateKind<lr::HashStore::AfterId, LR0State, LR0Item, Hash>::make("LR0State");

// ---------------------------------------------------------------- module

bool top_level(frame::Module& m) {
    // Hash reads through the module's own `sha256` name, so that import must succeed. The `&&`
    // stops at the first failing import and returns false.
    return m.import_from("typing", {"Sequence", "Set"}) && m.import_from("hashlib", {"sha256"});
}

// The item class is made before the state class.
frame::Module kModule{
    .name = kModuleName,
    .classes = {frame::class_step<ItemClass>, frame::class_step<StateClass>},
    .imported_classes = {ORVALT_TYPES_CLASSES},
    .top_level = top_level,
};

}  // namespace
}  // namespace orvalt::dorsely

FRAME_MODULE(dorsely, orvalt::dorsely::kModule)
