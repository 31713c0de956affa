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
    if (!PyType_Check(context_type)) return frame::check_exact_or_none(context_type, &PyType_Type);
    return frame::check_typed_arg(context, reinterpret_cast<PyTypeObject*>(context_type), "context", false);
}

// The context class every base takes as its one constructor argument: exactly a class, or None.
bool context_type_arg(PyObject* args, PyObject* kwds, PyObject*& out) {
    static const frame::Params params{"__init__", {"context_type"}, 1};
    return frame::parse(params, args, kwds, &out) && frame::check_arg(out, &PyType_Type, "context_type", true, true);
}

bool ast_arg(PyObject* v, const char* name) { return frame::check_arg(v, types::AST.type, name, true, false); }
bool context_arg(PyObject* v) { return frame::check_arg(v, ctx::Context.type, "context", true, false); }

// ---------------------------------------------------------------- ASTVisitor, ASTChildrenSelector

// Both keep their context class at the same place and check a context the same way; one
// host-visible method serves both.
PyObject* py_check_context(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

PyObject* check_own_context(PyObject* self, PyObject* context, bool skip) {
    return frame::overridable<py_check_context>(
        self, skip, FRAME_STR("check_context"), frame::discard(),
        [&] {
            Ref context_type = Ref::borrow(as<ASTVisitorObject>(self)->_context_type);
            return done(context_fits(context_type.get(), context));
        },
        context);
}

PyObject* py_check_context(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"check_context", {"context"}, 1};
    PyObject* context;
    if (!frame::parse(params, args, nargs, kwnames, &context)) return nullptr;
    return check_own_context(self, context, true);
}

int context_type_init(PyObject* o, PyObject* args, PyObject* kwds) {
    PyObject* context_type;
    if (!context_type_arg(args, kwds, context_type)) return -1;
    frame::assign(as<ASTVisitorObject>(o)->_context_type, context_type);
    return 0;
}

// A node and a context, as visit and select_children take them.
bool node_and_context(const frame::Params& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      PyObject** out) {
    return frame::parse(params, args, nargs, kwnames, out) && ast_arg(out[0], "ast") && context_arg(out[1]);
}

PyObject* py_visit(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

PyObject* visit(ASTVisitorObject* self, PyObject* ast, PyObject* context, bool skip) {
    return frame::overridable<py_visit>(obj(self), skip, FRAME_STR("visit"), frame::discard(), abstract, ast, context);
}

PyObject* visitor_check_context(ASTVisitorObject* self, PyObject* context, bool skip) {
    return check_own_context(obj(self), context, skip);
}

PyObject* py_visit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"visit", {"ast", "context"}, 2};
    PyObject* a[2];
    if (!node_and_context(params, args, nargs, kwnames, a)) return nullptr;
    return visit(as<ASTVisitorObject>(self), a[0], a[1], true);
}

ASTVisitorVTable kASTVisitorVTable = {visit, visitor_check_context};

PyMethodDef visitor_methods[] = {
    frame::method<py_visit>("visit"), frame::method<py_check_context>("check_context"), {nullptr, nullptr, 0, nullptr}};

PyObject* py_select_children(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

PyObject* selector_check_context(ASTChildrenSelectorObject* self, PyObject* context, bool skip) {
    return check_own_context(obj(self), context, skip);
}

PyObject* select_children(ASTChildrenSelectorObject* self, PyObject* ast, PyObject* context, bool skip) {
    return frame::overridable<py_select_children>(obj(self), skip, FRAME_STR("select_children"),
                                                  frame::exact(&PyList_Type), abstract, ast, context);
}

PyObject* py_select_children(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"select_children", {"ast", "context"}, 2};
    PyObject* a[2];
    if (!node_and_context(params, args, nargs, kwnames, a)) return nullptr;
    return select_children(as<ASTChildrenSelectorObject>(self), a[0], a[1], true);
}

ASTChildrenSelectorVTable kASTChildrenSelectorVTable = {selector_check_context, select_children};

PyMethodDef selector_methods[] = {frame::method<py_check_context>("check_context"),
                                  frame::method<py_select_children>("select_children"),
                                  {nullptr, nullptr, 0, nullptr}};

// ---------------------------------------------------------------- TraversalStrategy

using Strategy = TraversalStrategyObject;

PyObject* py_strategy_check_context(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_init(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_has_next(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_current(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_reset(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_get_children_selector(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_add_selector(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_remove_selector(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_set_default_selector(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// A selector's own check of the context, through its table.
bool selector_accepts(PyObject* selector, PyObject* context) {
    if (!frame::check_instance(selector, ASTChildrenSelector.type)) return false;
    auto* s = as<ASTChildrenSelectorObject>(selector);
    return bool(Ref::steal(s->vtab->check_context(s, context, false)));
}

// The strategy's own context class, then every selector it may hand out.
bool strategy_accepts(Strategy* self, PyObject* context) {
    Ref context_type = Ref::borrow(self->_context_type);
    if (!context_fits(context_type.get(), context)) return false;
    Ref fallback = Ref::borrow(self->_default_selector);
    if (fallback.get() != Py_None && !selector_accepts(fallback.get(), context)) return false;
    Ref selectors = Ref::borrow(self->_selectors);
    if (!PyDict_Check(selectors.get())) return true;          // none added
    Ref values = Ref::steal(PyDict_Values(selectors.get()));  // a snapshot: the checks may run host code
    if (!values) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.get()); ++i)
        if (!selector_accepts(PyList_GET_ITEM(values.get(), i), context)) return false;
    return true;
}

PyObject* strategy_check_context(Strategy* self, PyObject* context, bool skip) {
    return frame::overridable<py_strategy_check_context>(
        obj(self), skip, FRAME_STR("check_context"), frame::discard(),
        [&] { return done(strategy_accepts(self, context)); }, context);
}

PyObject* strategy_init(Strategy* self, PyObject* root, bool skip) {
    return frame::overridable<py_init>(
        obj(self), skip, FRAME_STR("init"), frame::discard(),
        [&] {
            frame::assign(self->_root, root);
            return frame::none();
        },
        root);
}

int has_next(Strategy* self, bool skip) {
    return frame::overridable_truth(obj(self), skip, FRAME_STR("has_next"), frame::method_address<py_has_next>(),
                                    frame::ResultType{}, [] {
                                        PyErr_SetNone(PyExc_NotImplementedError);
                                        return -1;
                                    });
}

PyObject* current(Strategy* self, PyObject* context, bool skip) {
    return frame::overridable<py_current>(obj(self), skip, FRAME_STR("current"), frame::instance(types::AST.type),
                                          abstract, context);
}

PyObject* strategy_reset(Strategy* self, bool skip) {
    return frame::overridable<py_reset>(obj(self), skip, FRAME_STR("reset"), frame::discard(), [&] {
        frame::assign(self->_root, Py_None);
        return frame::none();
    });
}

// The nearest class of the node, in the order of its method resolution, that has a selector.
PyObject* selector_for(Strategy* self, PyObject* ast) {
    Ref keep = Ref::borrow(obj(self)), node = Ref::borrow(ast);
    Ref selectors = Ref::borrow(self->_selectors);
    if (PyDict_Check(selectors.get())) {
        Ref mro = Ref::borrow(Py_TYPE(ast)->tp_mro);  // a tuple; __bases__ assignment replaces it
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro.get()); ++i) {
            PyObject* found = nullptr;
            if (PyDict_GetItemRef(selectors.get(), PyTuple_GET_ITEM(mro.get(), i), &found) < 0) return nullptr;
            if (!found) continue;
            Ref selector = Ref::steal(found);
            return frame::check_instance(found, ASTChildrenSelector.type) ? selector.release() : nullptr;
        }
    }
    Ref fallback = Ref::borrow(self->_default_selector);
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

PyObject* get_children_selector(Strategy* self, PyObject* ast, bool skip) {
    return frame::overridable<py_get_children_selector>(
        obj(self), skip, FRAME_STR("get_children_selector"), frame::instance(ASTChildrenSelector.type),
        [&] { return selector_for(self, ast); }, ast);
}

PyObject* add_selector(Strategy* self, PyObject* node_type, PyObject* selector, bool skip) {
    return frame::overridable<py_add_selector>(
        obj(self), skip, FRAME_STR("add_selector"), frame::discard(),
        [&] {
            Ref selectors = Ref::borrow(self->_selectors);
            return done(PyObject_SetItem(selectors.get(), node_type, selector) == 0);
        },
        node_type, selector);
}

PyObject* remove_selector(Strategy* self, PyObject* node_type, bool skip) {
    return frame::overridable<py_remove_selector>(
        obj(self), skip, FRAME_STR("remove_selector"), frame::discard(),
        [&] {
            Ref selectors = Ref::borrow(self->_selectors);
            return done(PyObject_DelItem(selectors.get(), node_type) == 0);
        },
        node_type);
}

PyObject* set_default_selector(Strategy* self, PyObject* selector, bool skip) {
    return frame::overridable<py_set_default_selector>(
        obj(self), skip, FRAME_STR("set_default_selector"), frame::discard(),
        [&] { return done(self->vtab->_set_default_selector(self, selector) == 0); }, selector);
}

int store_default_selector(Strategy* self, PyObject* selector) {
    if (!frame::check_instance_or_none(selector, ASTChildrenSelector.type)) return -1;
    frame::assign(self->_default_selector, selector);
    return 0;
}

TraversalStrategyVTable kTraversalStrategyVTable = {
    strategy_check_context, strategy_init,          has_next,     current,
    strategy_reset,         get_children_selector,  add_selector, remove_selector,
    set_default_selector,   store_default_selector,
};

Strategy* as_strategy(PyObject* o) { return as<Strategy>(o); }

PyObject* py_strategy_check_context(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"check_context", {"context"}, 1};
    PyObject* context;
    if (!frame::parse(params, args, nargs, kwnames, &context)) return nullptr;
    return strategy_check_context(as_strategy(self), context, true);
}

PyObject* py_init(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"init", {"root"}, 1};
    PyObject* root;
    if (!frame::parse(params, args, nargs, kwnames, &root) || !ast_arg(root, "root")) return nullptr;
    return strategy_init(as_strategy(self), root, true);
}

PyObject* py_has_next(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"has_next", {}, 0};
    if (!frame::parse(params, args, nargs, kwnames, nullptr)) return nullptr;
    int r = has_next(as_strategy(self), true);
    return r < 0 ? nullptr : frame::boolean(r);
}

PyObject* py_current(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"current", {"context"}, 1};
    PyObject* context;
    if (!frame::parse(params, args, nargs, kwnames, &context) || !context_arg(context)) return nullptr;
    return current(as_strategy(self), context, true);
}

PyObject* py_reset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"reset", {}, 0};
    if (!frame::parse(params, args, nargs, kwnames, nullptr)) return nullptr;
    return strategy_reset(as_strategy(self), true);
}

PyObject* py_get_children_selector(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"get_children_selector", {"ast"}, 1};
    PyObject* ast;
    if (!frame::parse(params, args, nargs, kwnames, &ast) || !ast_arg(ast, "ast")) return nullptr;
    return get_children_selector(as_strategy(self), ast, true);
}

bool node_type_arg(PyObject* v) { return frame::check_typed_arg(v, &PyType_Type, "node_type", false); }

PyObject* py_add_selector(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"add_selector", {"node_type", "selector"}, 2};
    PyObject* a[2];
    if (!frame::parse(params, args, nargs, kwnames, a) || !node_type_arg(a[0]) ||
        !frame::check_typed_arg(a[1], ASTChildrenSelector.type, "selector", false))
        return nullptr;
    return add_selector(as_strategy(self), a[0], a[1], true);
}

PyObject* py_remove_selector(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"remove_selector", {"node_type"}, 1};
    PyObject* node_type;
    if (!frame::parse(params, args, nargs, kwnames, &node_type) || !node_type_arg(node_type)) return nullptr;
    return remove_selector(as_strategy(self), node_type, true);
}

PyObject* py_set_default_selector(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"set_default_selector", {"selector"}, 1};
    PyObject* selector;
    if (!frame::parse(params, args, nargs, kwnames, &selector) ||
        !frame::check_arg(selector, ASTChildrenSelector.type, "selector", true, false))
        return nullptr;
    return set_default_selector(as_strategy(self), selector, true);
}

PyMethodDef strategy_methods[] = {frame::method<py_strategy_check_context>("check_context"),
                                  frame::method<py_init>("init"),
                                  frame::method<py_has_next>("has_next"),
                                  frame::method<py_current>("current"),
                                  frame::method<py_reset>("reset"),
                                  frame::method<py_get_children_selector>("get_children_selector"),
                                  frame::method<py_add_selector>("add_selector"),
                                  frame::method<py_remove_selector>("remove_selector"),
                                  frame::method<py_set_default_selector>("set_default_selector"),
                                  {nullptr, nullptr, 0, nullptr}};

int strategy_init_object(PyObject* o, PyObject* args, PyObject* kwds) {
    PyObject* context_type;
    if (!context_type_arg(args, kwds, context_type)) return -1;
    PyObject* selectors = PyDict_New();
    if (!selectors) return -1;
    auto* self = as_strategy(o);
    frame::assign(self->_context_type, context_type);
    frame::assign(self->_root, Py_None);
    frame::assign_steal(self->_selectors, selectors);
    frame::assign(self->_default_selector, Py_None);
    return 0;
}

// ---------------------------------------------------------------- ASTWalker

using Walker = ASTWalkerObject;

PyObject* py_walk(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_add_visitor(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_walker_visit(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// How many nodes a walk hands out between two looks at pending signals.
constexpr int kSignalStride = 4096;

PyObject* drive(Walker* self, PyObject* root) {
    Ref keep = Ref::borrow(obj(self));
    // The walk keeps the strategy and context it began with, whatever a visitor changes.
    Ref strategy_ref = Ref::borrow(self->_strategy), context = Ref::borrow(self->_context);
    if (!frame::check_instance(strategy_ref.get(), TraversalStrategy.type)) return nullptr;
    auto* strategy = as_strategy(strategy_ref.get());
    if (!Ref::steal(strategy->vtab->check_context(strategy, context.get(), false)) ||
        !Ref::steal(strategy->vtab->reset(strategy, false)) || !Ref::steal(strategy->vtab->init(strategy, root, false)))
        return nullptr;
    for (int n = 1;; ++n) {
        int more = strategy->vtab->has_next(strategy, false);
        if (more <= 0) return more < 0 ? nullptr : frame::none();
        Ref node = Ref::steal(strategy->vtab->current(strategy, context.get(), false));
        if (!node || !Ref::steal(self->vtab->_visit(self, node.get(), false))) return nullptr;
        if (n % kSignalStride == 0 && PyErr_CheckSignals() < 0) return nullptr;
    }
}

PyObject* walk(Walker* self, PyObject* root, bool skip) {
    return frame::overridable<py_walk>(
        obj(self), skip, FRAME_STR("walk"), frame::discard(), [&] { return drive(self, root); }, root);
}

// The visitors registered for one class, as a snapshot: a visitor may register more.
PyObject* visitors_of(PyObject* visitors, PyObject* node_type) {
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(visitors, node_type, &found) <= 0) return found;
    Ref list = Ref::steal(found);
    if (!frame::check_exact_or_none(found, &PyList_Type)) return nullptr;
    return found == Py_None ? PyTuple_New(0) : PyList_AsTuple(found);
}

PyObject* call_visitors(Walker* self, PyObject* ast) {
    Ref keep = Ref::borrow(obj(self)), node = Ref::borrow(ast);
    Ref visitors = Ref::borrow(self->_visitors), context = Ref::borrow(self->_context);
    if (!PyDict_Check(visitors.get())) return frame::none();  // none registered
    Ref mro = Ref::borrow(Py_TYPE(ast)->tp_mro);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro.get()); ++i) {
        Ref found = Ref::steal(visitors_of(visitors.get(), PyTuple_GET_ITEM(mro.get(), i)));
        if (!found) {
            if (PyErr_Occurred()) return nullptr;
            continue;
        }
        for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(found.get()); ++k) {
            PyObject* v = PyTuple_GET_ITEM(found.get(), k);
            if (!frame::check_instance(v, ASTVisitor.type)) return nullptr;
            auto* visitor = as<ASTVisitorObject>(v);
            if (!Ref::steal(visitor->vtab->visit(visitor, ast, context.get(), false))) return nullptr;
        }
    }
    return frame::none();
}

PyObject* walker_visit(Walker* self, PyObject* ast, bool skip) {
    return frame::overridable<py_walker_visit>(
        obj(self), skip, FRAME_STR("_visit"), frame::discard(), [&] { return call_visitors(self, ast); }, ast);
}

// The visitor must accept the walker's context; it goes after those already registered.
PyObject* register_visitor(Walker* self, PyObject* node_type, PyObject* visitor) {
    Ref keep = Ref::borrow(obj(self)), held = Ref::borrow(visitor), context = Ref::borrow(self->_context);
    if (!frame::check_instance(visitor, ASTVisitor.type)) return nullptr;
    auto* v = as<ASTVisitorObject>(visitor);
    if (!Ref::steal(v->vtab->check_context(v, context.get(), false))) return nullptr;
    Ref visitors = Ref::borrow(self->_visitors);
    if (!PyDict_Check(visitors.get())) {
        if (visitors.get() == Py_None) frame::raise_not_subscriptable(visitors.get());
        else frame::raise_expected("dict", visitors.get());
        return nullptr;
    }
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(visitors.get(), node_type, &found) < 0) return nullptr;
    Ref list = Ref::steal(found);
    if (found && found != Py_None) {
        if (!frame::check_exact_or_none(found, &PyList_Type)) return nullptr;
        return done(PyList_Append(found, visitor) == 0);
    }
    list = Ref::steal(PyList_New(1));
    if (!list) return nullptr;
    PyList_SET_ITEM(list.get(), 0, Py_NewRef(visitor));
    return done(PyDict_SetItem(visitors.get(), node_type, list.get()) == 0);
}

PyObject* add_visitor(Walker* self, PyObject* node_type, PyObject* visitor, bool skip) {
    return frame::overridable<py_add_visitor>(
        obj(self), skip, FRAME_STR("_add_visitor"), frame::discard(),
        [&] { return register_visitor(self, node_type, visitor); }, node_type, visitor);
}

ASTWalkerVTable kASTWalkerVTable = {walk, add_visitor, walker_visit};

Walker* as_walker(PyObject* o) { return as<Walker>(o); }

PyObject* py_walk(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"walk", {"root"}, 1};
    PyObject* root;
    if (!frame::parse(params, args, nargs, kwnames, &root) ||
        !frame::check_typed_arg(root, types::AST.type, "root", false))
        return nullptr;
    return walk(as_walker(self), root, true);
}

PyObject* py_add_visitor(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"_add_visitor", {"node_type", "visitor"}, 2};
    PyObject* a[2];
    if (!frame::parse(params, args, nargs, kwnames, a) || !node_type_arg(a[0]) ||
        !frame::check_typed_arg(a[1], ASTVisitor.type, "visitor", false))
        return nullptr;
    return add_visitor(as_walker(self), a[0], a[1], true);
}

PyObject* py_walker_visit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const frame::Params params{"_visit", {"ast"}, 1};
    PyObject* ast;
    if (!frame::parse(params, args, nargs, kwnames, &ast) || !ast_arg(ast, "ast")) return nullptr;
    return walker_visit(as_walker(self), ast, true);
}

PyMethodDef walker_methods[] = {frame::method<py_walk>("walk"),
                                frame::method<py_add_visitor>("_add_visitor"),
                                frame::method<py_walker_visit>("_visit"),
                                {nullptr, nullptr, 0, nullptr}};

PyGetSetDef walker_getset[] = {
    {"context", [](PyObject* o, void*) { return frame::new_ref(as_walker(o)->_context); }, nullptr, nullptr, nullptr},
    {"strategy", [](PyObject* o, void*) { return frame::new_ref(as_walker(o)->_strategy); }, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// The strategy must accept the context (its own class and its selectors') before it is kept.
int walker_init(PyObject* o, PyObject* args, PyObject* kwds) {
    static const frame::Params params{"__init__", {"context", "strategy"}, 2};
    PyObject* a[2];
    if (!frame::parse(params, args, kwds, a) || !context_arg(a[0]) ||
        !frame::check_typed_arg(a[1], TraversalStrategy.type, "strategy", false))
        return -1;
    Ref strategy = Ref::borrow(a[1]);
    auto* s = as_strategy(a[1]);
    if (!Ref::steal(s->vtab->check_context(s, a[0], false))) return -1;
    PyObject* visitors = PyDict_New();
    if (!visitors) return -1;
    auto* self = as_walker(o);
    frame::assign(self->_context, a[0]);
    frame::assign(self->_strategy, a[1]);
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
    .init = context_type_init,
    .binding = &ASTVisitor,
};

frame::Class ASTChildrenSelectorClass{
    .name = "ASTChildrenSelector",
    .doc = "Base of the selectors that tell a traversal which children of a node to walk.",
    .size = sizeof(ASTChildrenSelectorObject),
    .fields = kASTChildrenSelectorFields,
    .vtable = &kASTChildrenSelectorVTable,
    .methods = selector_methods,
    .init = context_type_init,
    .binding = &ASTChildrenSelector,
};

frame::Class TraversalStrategyClass{
    .name = "TraversalStrategy",
    .doc = "Base of the traversals that hand out the nodes of a tree one at a time.",
    .size = sizeof(Strategy),
    .fields = kTraversalStrategyFields,
    .vtable = &kTraversalStrategyVTable,
    .methods = strategy_methods,
    .init = strategy_init_object,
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
    .init = walker_init,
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
