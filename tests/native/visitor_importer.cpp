// Test-only importer of orvalt.analysis.visitor: binds the four classes by name with their
// method tables and derives a selector, a visitor and a strategy from them at the C level, as
// the regex front end does, and assembles a walker through the tables.
#include "frame/frame.hpp"
#include "orvalt/analysis/context.hpp"
#include "orvalt/analysis/visitor.hpp"
#include "orvalt/common/types.hpp"

namespace {

using frame::Ref;
namespace v = orvalt::visitor;
namespace ctx = orvalt::context;
namespace types = orvalt::types;

// An unchecked cast; each caller checks the object's type with frame::check_instance or
// frame::check_arg before using it.
template <typename T>
T* as(PyObject* o) {
    return reinterpret_cast<T*>(o);
}
// The reverse of as, turning a typed object pointer back into a PyObject*.
template <typename T>
PyObject* obj(T* o) {
    return reinterpret_cast<PyObject*>(o);
}

// Every class here runs its base's initializer through super() with the context class Context.
constexpr frame::Signature kInit{"__init__"};
// cls is the derived class, so super() starts its lookup after it and reaches the imported base's
// __init__. That initializer gets one positional argument, the Context class object itself. The
// function returns false with an exception set if that initializer fails.
bool init_base(PyTypeObject* cls, PyObject* self) {
    PyObject* context_type = reinterpret_cast<PyObject*>(ctx::Context.type);
    return frame::init_super(cls, self, &context_type, 1);
}

// ---------------------------------------------------------------- a selector: children()

constexpr frame::Signature kSelectChildren{
    "select_children", {{"ast"}, {"context"}}, nullptr, frame::exact(&PyList_Type)};
// The selector and context arguments are ignored. A non-AST node is rejected, and an AST's
// children come from its own table with dispatch not skipped, so Python overrides of children()
// take part. kSelectChildren declares the result as an exact list.
PyObject* children_of(v::ASTChildrenSelectorObject*, PyObject* ast, PyObject*) {
    if (!frame::check_instance(ast, types::AST.type)) return nullptr;
    auto* node = as<types::ASTObject>(ast);
    return node->vtab->children(node, false);
}

v::ASTChildrenSelectorVTable kSelectorTable;
// The base table is copied whole first, so every slot except select_children still reaches
// ASTChildrenSelector's own code. Only the one slot is replaced by the frame::slot wrapper around
// children_of.
bool prepare_selector() {
    kSelectorTable = *v::ASTChildrenSelector.table<v::ASTChildrenSelectorVTable>();
    kSelectorTable.select_children =
        frame::slot<kSelectChildren, children_of, &v::ASTChildrenSelectorVTable::select_children>;
    return true;
}

extern frame::Class ChildrenSelectorClass;
// The class object is declared extern above because ChildrenSelectorClass is defined at the end of
// the file. Failure of the base initializer maps to -1, success to 0.
int selector_init(PyObject* o) { return init_base(&ChildrenSelectorClass.type, o) ? 0 : -1; }

// Exposing the slot as a Python method means Python calls and native calls both go through the
// table entry set in prepare_selector.
PyMethodDef selector_methods[] = {frame::table_method<kSelectChildren, &v::ASTChildrenSelectorVTable::select_children>(), {nullptr, nullptr, 0, nullptr}};

// ---------------------------------------------------------------- a visitor: traces the nodes

// Pushes each node it visits onto the context's trace stack, through Context's slot 1.
constexpr frame::Signature kVisit{"visit", {{"ast"}, {"context"}}, nullptr, frame::discard()};
// The ast argument is pushed as given, without a type check. Only the context must be a Context,
// and kVisit discards push_trace's result.
PyObject* trace_visit(v::ASTVisitorObject*, PyObject* ast, PyObject* context) {
    if (!frame::check_instance(context, ctx::Context.type)) return nullptr;
    auto* c = as<ctx::ContextObject>(context);
    return c->vtab->push_trace(c, ast, false);
}

v::ASTVisitorVTable kVisitorTable;
// Same pattern as prepare_selector: the base table is copied and only visit is replaced.
bool prepare_visitor() {
    kVisitorTable = *v::ASTVisitor.table<v::ASTVisitorVTable>();
    kVisitorTable.visit = frame::slot<kVisit, trace_visit, &v::ASTVisitorVTable::visit>;
    return true;
}

extern frame::Class TraceVisitorClass;
int visitor_init(PyObject* o) { return init_base(&TraceVisitorClass.type, o) ? 0 : -1; }

PyMethodDef visitor_methods[] = {frame::table_method<kVisit, &v::ASTVisitorVTable::visit>(), {nullptr, nullptr, 0, nullptr}};

// ---------------------------------------------------------------- a strategy: pre-order

// Hands out a node, then its children from the first to the last.
struct PreOrderObject {
    // The base object is the first member, so a TraversalStrategyObject pointer to a PreOrder
    // instance can be cast to PreOrderObject, which as_pre relies on.
    v::TraversalStrategyObject base;
    PyObject* _pending;  // list of AST, the next on top, or None
};
struct PreOrderVTable {
    v::TraversalStrategyVTable base;
};
PreOrderObject* as_pre(v::TraversalStrategyObject* o) { return reinterpret_cast<PreOrderObject*>(o); }

// This function returns a borrowed reference to the pending list only when it is exactly a list.
// Anything else stored through the _pending field makes frame::check_exact_not_none raise, and
// NULL is returned instead of a bad cast.
PyObject* pending(v::TraversalStrategyObject* self) {
    PyObject* list = as_pre(self)->_pending;
    if (PyList_CheckExact(list)) return list;
    frame::check_exact_not_none(list, &PyList_Type);
    return nullptr;
}

using StrategyTable = v::TraversalStrategyVTable;

constexpr frame::Signature kPreInit{"init", {{"root"}}, nullptr, frame::discard()};
// TraversalStrategy's own init from its published table runs first; if it fails, pending is not
// touched. Root is then appended without clearing the list, so nodes still pending from an earlier
// walk stay below it.
PyObject* pre_init(v::TraversalStrategyObject* self, PyObject* root) {
    Ref r = Ref::steal(v::TraversalStrategy.table<StrategyTable>()->init(self, root, true));
    PyObject* list = r ? pending(self) : nullptr;
    return list && PyList_Append(list, root) == 0 ? frame::none() : nullptr;
}

constexpr frame::Signature kHasNext{"has_next", {}, nullptr, {}, frame::Returns::Truth};
// Returns -1 when pending raised, otherwise 1 while any node is still pending and 0 once the list
// is empty.
int pre_has_next(v::TraversalStrategyObject* self) {
    PyObject* list = pending(self);
    return list ? int(PyList_GET_SIZE(list) > 0) : -1;
}

constexpr frame::Signature kCurrent{"current", {{"context"}}, nullptr, frame::instance(&types::AST.type)};
// The top node is popped, its selector is taken through the strategy's own table, and its children
// are pushed last to first so the first child ends on top. For example, with pending [r] and r's
// children [a, b, c], r is returned and pending becomes [c, b, a]. a comes next, and a's children
// are visited before b. Calling current on an empty list raises IndexError from list.pop.
PyObject* pre_current(v::TraversalStrategyObject* self, PyObject* context) {
    Ref list = Ref::borrow(pending(self));
    if (!list) return nullptr;
    Ref top = Ref::steal(PyObject_CallMethodNoArgs(list.get(), FRAME_STR("pop")));
    if (!top) return nullptr;
    Ref selector = Ref::steal(self->vtab->get_children_selector(self, top.get(), false));
    if (!selector || !frame::check_instance(selector.get(), v::ASTChildrenSelector.type)) return nullptr;
    auto* s = as<v::ASTChildrenSelectorObject>(selector.get());
    Ref children = Ref::steal(s->vtab->select_children(s, top.get(), context, false));
    if (!children || !frame::check_exact_not_none(children.get(), &PyList_Type)) return nullptr;
    // The loop counts down from the size, so the last child is appended first.
    for (Py_ssize_t i = PyList_GET_SIZE(children.get()); i-- > 0;)
        if (PyList_Append(list.get(), PyList_GET_ITEM(children.get(), i)) < 0) return nullptr;
    return top.release();
}

constexpr frame::Signature kReset{"reset", {}, nullptr, frame::discard()};
// Deleting the slice empties the same list object in place rather than storing a new one.
PyObject* pre_reset(v::TraversalStrategyObject* self) {
    PyObject* list = pending(self);
    return list && PyList_SetSlice(list, 0, PY_SSIZE_T_MAX, nullptr) == 0 ? frame::none() : nullptr;
}

v::TraversalStrategyObject* as_strategy(PyObject* o) { return as<v::TraversalStrategyObject>(o); }

PreOrderVTable kPreOrderTable;
// Only init, has_next, current and reset are replaced. get_children_selector and
// _set_default_selector, which pre_current and make_walker call, keep TraversalStrategy's code.
bool prepare_pre_order() {
    kPreOrderTable.base = *v::TraversalStrategy.table<v::TraversalStrategyVTable>();
    kPreOrderTable.base.init = frame::slot<kPreInit, pre_init, &StrategyTable::init>;
    kPreOrderTable.base.has_next = frame::slot<kHasNext, pre_has_next, &StrategyTable::has_next>;
    kPreOrderTable.base.current = frame::slot<kCurrent, pre_current, &StrategyTable::current>;
    kPreOrderTable.base.reset = frame::slot<kReset, pre_reset, &StrategyTable::reset>;
    return true;
}

extern frame::Class PreOrderClass;
// The base initializer runs first. Each successful initialization then stores a fresh empty list
// in _pending, with assign_steal taking ownership of the new reference.
int pre_order_init(PyObject* o) {
    if (!init_base(&PreOrderClass.type, o)) return -1;
    PyObject* list = PyList_New(0);
    if (!list) return -1;
    frame::assign_steal(reinterpret_cast<PreOrderObject*>(o)->_pending, list);
    return 0;
}

PyMethodDef pre_order_methods[] = {frame::table_method<kPreInit, &StrategyTable::init>(),
                                   frame::table_method<kHasNext, &StrategyTable::has_next>(),
                                   frame::table_method<kCurrent, &StrategyTable::current>(),
                                   frame::table_method<kReset, &StrategyTable::reset>(),
                                   {nullptr, nullptr, 0, nullptr}};
// The field is exposed to Python as _pending, so it can be replaced from outside; pending()
// therefore rechecks its type on every use.
const frame::Field kPreOrderFields[] = {{"_pending", frame::Kind::List, offsetof(PreOrderObject, _pending)}};

// ---------------------------------------------------------------- assembling a walker

PyObject* call(PyTypeObject* cls, PyObject* const* args = nullptr, size_t nargs = 0) {
    // Calls a class with positional arguments only. The defaults give a call with no arguments.
    return PyObject_Vectorcall(reinterpret_cast<PyObject*>(cls), args, nargs, nullptr);
}

// (walker, context): a pre-order walk over children() that traces every AST, built through the
// tables as the regex front end builds its walker.
PyObject* make_walker(PyObject*, PyObject*) {
    // The three objects are created first and checked together. Any Ref already filled releases
    // its object when the function returns early.
    Ref context = Ref::steal(call(ctx::Context.type));
    Ref strategy = Ref::steal(call(&PreOrderClass.type));
    Ref selector = Ref::steal(call(&ChildrenSelectorClass.type));
    if (!context || !strategy || !selector) return nullptr;
    auto* s = as_strategy(strategy.get());
    // _set_default_selector reports failure as a negative int, not as a NULL object.
    if (s->vtab->_set_default_selector(s, selector.get()) < 0) return nullptr;
    PyObject* args[] = {context.get(), strategy.get()};
    // ASTWalker is built with the context and the strategy as its two positional arguments, in
    // that order.
    Ref walker = Ref::steal(call(v::ASTWalker.type, args, 2));
    Ref visitor = Ref::steal(call(&TraceVisitorClass.type));
    if (!walker || !visitor) return nullptr;
    auto* w = as<v::ASTWalkerObject>(walker.get());
    // The visitor is registered for the AST class itself. The slot's new result is stolen and
    // dropped at once; only a NULL, meaning failure, matters.
    if (!Ref::steal(w->vtab->_add_visitor(w, reinterpret_cast<PyObject*>(types::AST.type), visitor.get(), false)))
        return nullptr;
    // The context is returned beside the walker so a test can read the trace the visitor pushed
    // onto it during walk.
    return PyTuple_Pack(2, walker.get(), context.get());
}

// Slot calls by number, overrides honoured.
PyObject* walk(PyObject*, PyObject* const* a, Py_ssize_t n) {
    if (n != 2 || !frame::check_instance(a[0], v::ASTWalker.type)) return nullptr;
    auto* w = as<v::ASTWalkerObject>(a[0]);
    return w->vtab->walk(w, a[1], false);
}

// The negative-int failure of the slot becomes NULL, and success becomes None.
PyObject* set_default_selector(PyObject*, PyObject* const* a, Py_ssize_t n) {
    if (n != 2 || !frame::check_instance(a[0], v::TraversalStrategy.type)) return nullptr;
    auto* s = as_strategy(a[0]);
    return s->vtab->_set_default_selector(s, a[1]) < 0 ? nullptr : frame::none();
}

PyObject* get_children_selector(PyObject*, PyObject* const* a, Py_ssize_t n) {
    if (n != 2 || !frame::check_instance(a[0], v::TraversalStrategy.type)) return nullptr;
    auto* s = as_strategy(a[0]);
    return s->vtab->get_children_selector(s, a[1], false);
}

// The slot's -1 means an exception is set; 0 and 1 become False and True.
PyObject* has_next(PyObject*, PyObject* s) {
    if (!frame::check_instance(s, v::TraversalStrategy.type)) return nullptr;
    int r = as_strategy(s)->vtab->has_next(as_strategy(s), false);
    return r < 0 ? nullptr : frame::boolean(r);
}

PyObject* select_children(PyObject*, PyObject* const* a, Py_ssize_t n) {
    if (n != 3 || !frame::check_instance(a[0], v::ASTChildrenSelector.type)) return nullptr;
    auto* s = as<v::ASTChildrenSelectorObject>(a[0]);
    return s->vtab->select_children(s, a[1], a[2], false);
}

PyObject* visit(PyObject*, PyObject* const* a, Py_ssize_t n) {
    if (n != 3 || !frame::check_instance(a[0], v::ASTVisitor.type)) return nullptr;
    auto* s = as<v::ASTVisitorObject>(a[0]);
    return s->vtab->visit(s, a[1], a[2], false);
}

// The macro fills two fields of a PyMethodDef entry: the function cast to PyCFunction and the
// METH_FASTCALL flag.
#define FASTCALL(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(f)), METH_FASTCALL
PyMethodDef functions[] = {{"make_walker", make_walker, METH_NOARGS, nullptr},
                           {"walk", FASTCALL(walk), nullptr},
                           {"set_default_selector", FASTCALL(set_default_selector), nullptr},
                           {"get_children_selector", FASTCALL(get_children_selector), nullptr},
                           {"has_next", has_next, METH_O, nullptr},
                           {"select_children", FASTCALL(select_children), nullptr},
                           {"visit", FASTCALL(visit), nullptr},
                           {nullptr, nullptr, 0, nullptr}};
#undef FASTCALL

bool top_level(frame::Module& m) { return PyModule_AddFunctions(m.module, functions) == 0; }

// The three classes are created from the class_step entries. Context is imported on its own beside
// the visitor classes because every initializer here passes Context.type and the visitor calls
// Context's push_trace.
frame::Module kModule{
    .name = "visitor_importer",
    .classes = {frame::class_step<ChildrenSelectorClass>, frame::class_step<TraceVisitorClass>,
                frame::class_step<PreOrderClass>},
    .imported_classes = {ORVALT_TYPES_CLASSES, &ctx::Context, ORVALT_VISITOR_CLASSES},
    .top_level = top_level,
};

}  // namespace

namespace {
// The classes are defined here, after kModule, in the same unnamed namespace. The extern
// declarations above let the initializers take their types earlier.
frame::Class ChildrenSelectorClass{.name = "ChildrenSelector",
                                   .size = sizeof(v::ASTChildrenSelectorObject),
                                   .imported_base = &v::ASTChildrenSelector,
                                   .vtable = &kSelectorTable,
                                   .prepare_vtable = prepare_selector,
                                   .methods = selector_methods,
                                   .init = frame::initializer<kInit, selector_init>};
frame::Class TraceVisitorClass{.name = "TraceVisitor",
                               .size = sizeof(v::ASTVisitorObject),
                               .imported_base = &v::ASTVisitor,
                               .vtable = &kVisitorTable,
                               .prepare_vtable = prepare_visitor,
                               .methods = visitor_methods,
                               .init = frame::initializer<kInit, visitor_init>};
// The instance size covers the extra _pending pointer, and kPreOrderFields exposes it.
frame::Class PreOrderClass{.name = "PreOrder",
                           .size = sizeof(PreOrderObject),
                           .fields = kPreOrderFields,
                           .imported_base = &v::TraversalStrategy,
                           .vtable = &kPreOrderTable,
                           .prepare_vtable = prepare_pre_order,
                           .methods = pre_order_methods,
                           .init = frame::initializer<kInit, pre_order_init>};
}  // namespace

FRAME_MODULE(visitor_importer, kModule)
