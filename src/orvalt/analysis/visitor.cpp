// orvalt.analysis.visitor: walks over syntax trees. A strategy hands out the nodes of a tree
// in its own order (asking its selectors for the children of each node); a walker drives the
// strategy and calls, for each node, the visitors registered for the node's classes.
#include "orvalt/analysis/visitor.hpp"

#include "frame/frame.hpp"

namespace orvalt::visitor {
namespace {

using frame::Ref;
namespace types = orvalt::types;
namespace ctx = orvalt::context;

using frame::obj;
using frame::as;

PyObject* done(bool ok) { return ok ? frame::none() : nullptr; }

PyObject* abstract() {
    PyErr_SetNone(PyExc_NotImplementedError);
    return nullptr;
}

// A context fits a class that names none, else only an instance of that class.
bool context_fits(PyObject* context_type, PyObject* context) {
    if (context_type == Py_None) return true;
    // A stored class that is neither None nor a type fails this check, so the error reported is
    // about the stored value, not the context.
    if (!PyType_Check(context_type)) return frame::check_exact_or_none(context_type, &PyType_Type);
    // Otherwise the context must be an instance of that class, and a refusal raises an error
    // naming the argument context.
    return frame::check_typed_arg(context, reinterpret_cast<PyTypeObject*>(context_type), "context", false);
}

// ---------------------------------------------------------------- ASTVisitor, ASTChildrenSelector

using namespace methods;

// Both keep their context class at the same place and check a context the same way.
PyObject* check_own_context(PyObject* self, PyObject* context) {
    // Read through ASTVisitorObject for selectors as well, which works only while both instance
    // layouts keep _context_type at the same offset.
    Ref context_type = Ref::borrow(as<ASTVisitorObject>(self)->_context_type);
    return done(context_fits(context_type.get(), context));
}

int context_type_init(PyObject* self, PyObject* context_type) {
    frame::assign(as<ASTVisitorObject>(self)->_context_type, context_type);
    return 0;
}

// Serves as both visit and select_children, which the bases leave to subclasses.
PyObject* abstract2(PyObject*, PyObject*, PyObject*) { return abstract(); }

using VV = ASTVisitorVTable;
using SV = ASTChildrenSelectorVTable;

// Slot order follows ASTVisitorVTable: visit, then check_context; the selector's table below puts
// check_context first.
ASTVisitorVTable kASTVisitorVTable = {frame::slot<kVisit, abstract2, &VV::visit>,
                                      frame::slot<kCheckContext, check_own_context, &VV::check_context>};

PyMethodDef visitor_methods[] = {frame::table_method<kVisit, &VV::visit>(),
                                 frame::table_method<kCheckContext, &VV::check_context>(), frame::method_end()};

ASTChildrenSelectorVTable kASTChildrenSelectorVTable = {
    frame::slot<kCheckContext, check_own_context, &SV::check_context>,
    frame::slot<kSelectChildren, abstract2, &SV::select_children>};

PyMethodDef selector_methods[] = {frame::table_method<kCheckContext, &SV::check_context>(),
                                  frame::table_method<kSelectChildren, &SV::select_children>(),
                                  frame::method_end()};

// ---------------------------------------------------------------- TraversalStrategy

using Strategy = TraversalStrategyObject;
using TV = TraversalStrategyVTable;

// A selector's own check of the context, through its table.
bool selector_accepts(PyObject* selector, PyObject* context) {
    // add_selector stores any value, so a non-selector here raises instead of being called.
    if (!frame::check_instance(selector, ASTChildrenSelector.type)) return false;
    auto* s = as<ASTChildrenSelectorObject>(selector);
    return bool(Ref::steal(s->vtab->check_context(s, context, false)));
}

// The strategy's own context class, then every selector it may hand out.
PyObject* strategy_accepts(Strategy* self, PyObject* context) {
    // Example: with class Foo, default S0 and selectors {A: S1, B: S2}, the context must be a Foo
    // and then pass S0, S1 and S2 in the dict's order; the first refusal ends the check with its
    // exception.
    Ref context_type = Ref::borrow(self->_context_type);
    if (!context_fits(context_type.get(), context)) return nullptr;
    Ref fallback = Ref::borrow(self->_default_selector);
    if (fallback.get() != Py_None && !selector_accepts(fallback.get(), context)) return nullptr;
    Ref selectors = Ref::borrow(self->_selectors);
    // When _selectors is not a dict, only the class and the default are checked.
    if (!PyDict_Check(selectors.get())) return frame::none();  // none added
    Ref values = Ref::steal(PyDict_Values(selectors.get()));   // a snapshot: the checks may run host code
    if (!values) return nullptr;
    // values is a new list local to this call, so reading its items unchecked stays in range while
    // the checks run host code.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.get()); ++i)
        if (!selector_accepts(PyList_GET_ITEM(values.get(), i), context)) return nullptr;
    return frame::none();
}

// The base only records the root; has_next and current raise NotImplementedError here, so walking
// needs a subclass that supplies them.
PyObject* strategy_init(Strategy* self, PyObject* root) {
    frame::assign(self->_root, root);
    return frame::none();
}

int no_next(Strategy*) {
    PyErr_SetNone(PyExc_NotImplementedError);
    return -1;
}

PyObject* no_current(Strategy*, PyObject*) { return abstract(); }

// Drops the root; drive calls reset and then init at the start of each walk.
PyObject* strategy_reset(Strategy* self) {
    frame::assign(self->_root, Py_None);
    return frame::none();
}

// The nearest class of the node, in the order of its method resolution, that has a selector.
PyObject* selector_for(Strategy* self, PyObject* ast) {
    // Self and the node are held because the dict lookups may run a metaclass's host-level
    // __hash__ or __eq__.
    Ref keep = Ref::borrow(obj(self)), node = Ref::borrow(ast);
    Ref selectors = Ref::borrow(self->_selectors);
    if (PyDict_Check(selectors.get())) {
        Ref mro = Ref::borrow(Py_TYPE(ast)->tp_mro);  // a tuple; __bases__ assignment replaces it
        // The first class in the MRO with an entry wins: for a node of class C derived from B
        // derived from A, with selectors for A and B, B's selector is returned.
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro.get()); ++i) {
            PyObject* found = nullptr;
            // PyDict_GetItemRef gives -1 on error, 0 with found null when the class is absent, and
            // 1 with a new reference in found.
            if (PyDict_GetItemRef(selectors.get(), PyTuple_GET_ITEM(mro.get(), i), &found) < 0) return nullptr;
            if (!found) continue;
            Ref selector = Ref::steal(found);
            // An entry that is not a selector raises here; the search does not go on to base
            // classes or the default.
            return frame::check_instance(found, ASTChildrenSelector.type) ? selector.release() : nullptr;
        }
    }
    Ref fallback = Ref::borrow(self->_default_selector);
    // With no class entry and no default, the lookup fails with a key error naming the node's
    // class; if building the name or message fails, that error is reported instead.
    if (fallback.get() == Py_None) {
        Ref name = Ref::steal(PyType_GetFullyQualifiedName(Py_TYPE(ast)));
        Ref message = name ? Ref::steal(PyUnicode_FromFormat("no children selector for %U nodes: none was added "
                                                             "for their class and no default is set",
                                                             name.get()))
                           : Ref{};
        if (message) frame::raise_key_error(message.get());
        return nullptr;
    }
    return frame::check_instance(fallback.get(), ASTChildrenSelector.type) ? fallback.release() : nullptr;
}

// Any key and value are stored unchecked; a non-selector is caught when it is looked up or when a
// context is checked. A None field raises the host's TypeError for item assignment.
PyObject* add_selector(Strategy* self, PyObject* node_type, PyObject* selector) {
    Ref selectors = Ref::borrow(self->_selectors);
    return done(PyObject_SetItem(selectors.get(), node_type, selector) == 0);
}

PyObject* remove_selector(Strategy* self, PyObject* node_type) {
    Ref selectors = Ref::borrow(self->_selectors);
    return done(PyObject_DelItem(selectors.get(), node_type) == 0);
}

// Goes through the table's last slot, which does the storing.
PyObject* set_default_selector(Strategy* self, PyObject* selector) {
    return done(self->vtab->_set_default_selector(self, selector) == 0);
}

// None clears the default; anything else must be a selector, and a refusal leaves the old default
// in place.
int store_default_selector(Strategy* self, PyObject* selector) {
    if (!frame::check_instance_or_none(selector, ASTChildrenSelector.type)) return -1;
    frame::assign(self->_default_selector, selector);
    return 0;
}

// The entries follow TraversalStrategyVTable's field order; the last is a bare C function with no
// signature, so _set_default_selector has no host-level override and no entry in strategy_methods.
TraversalStrategyVTable kTraversalStrategyVTable = {
    frame::slot<kCheckContext, strategy_accepts, &TV::check_context>,
    frame::slot<kStrategyInit, strategy_init, &TV::init>,
    frame::slot<kHasNext, no_next, &TV::has_next>,
    frame::slot<kCurrent, no_current, &TV::current>,
    frame::slot<kReset, strategy_reset, &TV::reset>,
    frame::slot<kGetChildrenSelector, selector_for, &TV::get_children_selector>,
    frame::slot<kAddSelector, add_selector, &TV::add_selector>,
    frame::slot<kRemoveSelector, remove_selector, &TV::remove_selector>,
    frame::slot<kSetDefaultSelector, set_default_selector, &TV::set_default_selector>,
    store_default_selector,
};

Strategy* as_strategy(PyObject* o) { return as<Strategy>(o); }

PyMethodDef strategy_methods[] = {frame::table_method<kCheckContext, &TV::check_context>(),
                                  frame::table_method<kStrategyInit, &TV::init>(),
                                  frame::table_method<kHasNext, &TV::has_next>(),
                                  frame::table_method<kCurrent, &TV::current>(),
                                  frame::table_method<kReset, &TV::reset>(),
                                  frame::table_method<kGetChildrenSelector, &TV::get_children_selector>(),
                                  frame::table_method<kAddSelector, &TV::add_selector>(),
                                  frame::table_method<kRemoveSelector, &TV::remove_selector>(),
                                  frame::table_method<kSetDefaultSelector, &TV::set_default_selector>(),
                                  frame::method_end()};

// The dict is made before any field is set, so a failed allocation leaves the instance untouched;
// the root and the default start as None.
int strategy_init_object(Strategy* self, PyObject* context_type) {
    PyObject* selectors = PyDict_New();
    if (!selectors) return -1;
    frame::assign(self->_context_type, context_type);
    frame::assign(self->_root, Py_None);
    frame::assign_steal(self->_selectors, selectors);
    frame::assign(self->_default_selector, Py_None);
    return 0;
}

// ---------------------------------------------------------------- ASTWalker

using Walker = ASTWalkerObject;
using WV = ASTWalkerVTable;

// How many nodes a walk hands out between two looks at pending signals.
constexpr int kSignalStride = 4096;

// A walk runs in this order: the strategy checks the context, is reset, is given the root, then
// hands out nodes until has_next answers 0, each node going to _visit.
PyObject* drive(Walker* self, PyObject* root) {
    Ref keep = Ref::borrow(obj(self));
    // The walk keeps the strategy and context it began with, whatever a visitor changes.
    Ref strategy_ref = Ref::borrow(self->_strategy), context = Ref::borrow(self->_context);
    if (!frame::check_instance(strategy_ref.get(), TraversalStrategy.type)) return nullptr;
    auto* strategy = as_strategy(strategy_ref.get());
    // The calls short-circuit: a refused context stops the walk before reset, leaving the strategy
    // as the previous walk left it.
    if (!Ref::steal(strategy->vtab->check_context(strategy, context.get(), false)) ||
        !Ref::steal(strategy->vtab->reset(strategy, false)) || !Ref::steal(strategy->vtab->init(strategy, root, false)))
        return nullptr;
    for (int n = 1;; ++n) {
        int more = strategy->vtab->has_next(strategy, false);
        // has_next gives 1 for another node, 0 at the end, which ends the walk with None, and -1
        // with an exception.
        if (more <= 0) return more < 0 ? nullptr : frame::none();
        Ref node = Ref::steal(strategy->vtab->current(strategy, context.get(), false));
        // _visit goes through the walker's table, so a host-level override of it receives every
        // node.
        if (!node || !Ref::steal(self->vtab->_visit(self, node.get(), false))) return nullptr;
        // Signals are looked at after nodes 4096, 8192 and so on, so an interrupt can end a long
        // walk without a check per node.
        if (n % kSignalStride == 0 && PyErr_CheckSignals() < 0) return nullptr;
    }
}

// The visitors registered for one class, as a snapshot: a visitor may register more.
PyObject* visitors_of(PyObject* visitors, PyObject* node_type) {
    PyObject* found = nullptr;
    // A class with no entry returns null with no exception, which the caller tells apart from an
    // error by PyErr_Occurred.
    if (PyDict_GetItemRef(visitors, node_type, &found) <= 0) return found;
    Ref list = Ref::steal(found);
    // Only an exact list or None is accepted; a None entry gives an empty tuple, so it is skipped
    // like a missing one.
    if (!frame::check_exact_or_none(found, &PyList_Type)) return nullptr;
    return found == Py_None ? PyTuple_New(0) : PyList_AsTuple(found);
}

PyObject* call_visitors(Walker* self, PyObject* ast) {
    Ref keep = Ref::borrow(obj(self)), node = Ref::borrow(ast);
    Ref visitors = Ref::borrow(self->_visitors), context = Ref::borrow(self->_context);
    if (!PyDict_Check(visitors.get())) return frame::none();  // none registered
    Ref mro = Ref::borrow(Py_TYPE(ast)->tp_mro);
    // Unlike selector lookup, every class in the MRO is visited, most derived first: with visitors
    // {C: [v2, v3], B: [v1]}, a C node derived from B gets v2, v3, then v1.
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro.get()); ++i) {
        // Each class's visitors are read when its turn comes, so a visitor registered during this
        // node for a base class not yet reached still runs for this node; one added to the current
        // class does not.
        Ref found = Ref::steal(visitors_of(visitors.get(), PyTuple_GET_ITEM(mro.get(), i)));
        if (!found) {
            if (PyErr_Occurred()) return nullptr;
            continue;
        }
        for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(found.get()); ++k) {
            PyObject* v = PyTuple_GET_ITEM(found.get(), k);
            // A registered value that is not a visitor ends the walk with an error; visitors
            // already called for the node stay called.
            if (!frame::check_instance(v, ASTVisitor.type)) return nullptr;
            auto* visitor = as<ASTVisitorObject>(v);
            if (!Ref::steal(visitor->vtab->visit(visitor, ast, context.get(), false))) return nullptr;
        }
    }
    return frame::none();
}

// The visitor must accept the walker's context; it goes after those already registered.
PyObject* register_visitor(Walker* self, PyObject* node_type, PyObject* visitor) {
    Ref keep = Ref::borrow(obj(self)), held = Ref::borrow(visitor), context = Ref::borrow(self->_context);
    if (!frame::check_instance(visitor, ASTVisitor.type)) return nullptr;
    auto* v = as<ASTVisitorObject>(visitor);
    // The walker's context is checked here, once, not on each visit.
    if (!Ref::steal(v->vtab->check_context(v, context.get(), false))) return nullptr;
    Ref visitors = Ref::borrow(self->_visitors);
    // A None field reports the host's not-subscriptable error, any other non-dict a wrong-type
    // error.
    if (!PyDict_Check(visitors.get())) {
        if (visitors.get() == Py_None) frame::raise_not_subscriptable(visitors.get());
        else frame::raise_expected("dict", visitors.get());
        return nullptr;
    }
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(visitors.get(), node_type, &found) < 0) return nullptr;
    Ref list = Ref::steal(found);
    // An existing list is extended in place, keeping registration order; a None entry is treated
    // as absent and replaced below.
    if (found && found != Py_None) {
        if (!frame::check_exact_or_none(found, &PyList_Type)) return nullptr;
        return done(PyList_Append(found, visitor) == 0);
    }
    list = Ref::steal(PyList_New(1));
    if (!list) return nullptr;
    PyList_SET_ITEM(list.get(), 0, Py_NewRef(visitor));
    return done(PyDict_SetItem(visitors.get(), node_type, list.get()) == 0);
}

ASTWalkerVTable kASTWalkerVTable = {frame::slot<kWalk, drive, &WV::walk>,
                                    frame::slot<kAddVisitor, register_visitor, &WV::_add_visitor>,
                                    frame::slot<kWalkerVisit, call_visitors, &WV::_visit>};

Walker* as_walker(PyObject* o) { return as<Walker>(o); }

PyMethodDef walker_methods[] = {frame::table_method<kWalk, &WV::walk>(),
                                frame::table_method<kAddVisitor, &WV::_add_visitor>(),
                                frame::table_method<kWalkerVisit, &WV::_visit>(), frame::method_end()};

PyGetSetDef walker_getset[] = {
    {"context", [](PyObject* o, void*) { return frame::new_ref(as_walker(o)->_context); }, nullptr, nullptr, nullptr},
    {"strategy", [](PyObject* o, void*) { return frame::new_ref(as_walker(o)->_strategy); }, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// The strategy must accept the context (its own class and its selectors') before it is kept.
int walker_init(Walker* self, PyObject* context, PyObject* strategy) {
    // The strategy checks the context against its own class and every selector it holds; walk
    // repeats the check because selectors may be added afterwards.
    Ref held = Ref::borrow(strategy);
    auto* s = as_strategy(strategy);
    if (!Ref::steal(s->vtab->check_context(s, context, false))) return -1;
    // The visitors dict is made only after the check passes, so a refused context or a failed
    // allocation leaves the fields as they were.
    PyObject* visitors = PyDict_New();
    if (!visitors) return -1;
    frame::assign(self->_context, context);
    frame::assign(self->_strategy, strategy);
    frame::assign_steal(self->_visitors, visitors);
    return 0;
}

// ---------------------------------------------------------------- classes

frame::Class ASTVisitorClass{
    .name = "ASTVisitor",
    .doc = "Base of the visitors a walker calls for the nodes of the classes they are registered for.",
    .size = sizeof(ASTVisitorObject),
    .fields = kASTVisitorFields,
    .vtable = &kASTVisitorVTable,
    .methods = visitor_methods,
    .init = frame::initializer<kInit, context_type_init>,
    .binding = &ASTVisitor,
};

// Shares ASTVisitor's initializer, which stores only the context class.
frame::Class ASTChildrenSelectorClass{
    .name = "ASTChildrenSelector",
    .doc = "Base of the selectors that tell a traversal which children of a node to walk.",
    .size = sizeof(ASTChildrenSelectorObject),
    .fields = kASTChildrenSelectorFields,
    .vtable = &kASTChildrenSelectorVTable,
    .methods = selector_methods,
    .init = frame::initializer<kInit, context_type_init>,
    .binding = &ASTChildrenSelector,
};

// Its initializer takes the context class and makes the empty selector dict.
frame::Class TraversalStrategyClass{
    .name = "TraversalStrategy",
    .doc = "Base of the traversals that hand out the nodes of a tree one at a time.",
    .size = sizeof(Strategy),
    .fields = kTraversalStrategyFields,
    .vtable = &kTraversalStrategyVTable,
    .methods = strategy_methods,
    .init = frame::initializer<kInit, strategy_init_object>,
    .binding = &TraversalStrategy,
};

frame::Class ASTWalkerClass{
    .name = "ASTWalker",
    .doc =
        "Walks a tree in the order of its strategy, calling the visitors registered for each node's classes "
        "with its context.",
    .size = sizeof(Walker),
    .fields = kASTWalkerFields,
    .vtable = &kASTWalkerVTable,
    .methods = walker_methods,
    .getset = walker_getset,
    .init = frame::initializer<kWalkerInit, walker_init>,
    .binding = &ASTWalker,
};

frame::Module kModule{
    .name = "orvalt.analysis.visitor",
    .classes = {frame::class_step<ASTVisitorClass>, frame::class_step<ASTChildrenSelectorClass>,
                frame::class_step<TraversalStrategyClass>, frame::class_step<ASTWalkerClass>},
    .imported_classes = {ORVALT_TYPES_CLASSES, &ctx::Context},
};

}  // namespace
}  // namespace orvalt::visitor

FRAME_MODULE(visitor, orvalt::visitor::kModule)
