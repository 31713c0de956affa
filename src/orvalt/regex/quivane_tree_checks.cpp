// The checks of a parsed regex: a context that keeps runtime errors per node, a post-order
// walk over the nodes' own children, and a visitor that refuses repetition bounds that are
// not numbers. _get_regex_ast_walker assembles them.
#include <unordered_map>
#include <utility>

#include "orvalt/regex/quivane_internal.hpp"

namespace orvalt::quivane {
namespace {

using frame::Ref;
namespace ctx = orvalt::context;
namespace v = orvalt::visitor;

using frame::as;
using frame::obj;

// A list field about to be used for `op`: None raises what the host raises for None.op.
PyObject* list_for(PyObject* field, const char* op) {
    // The field comes back borrowed, so callers that go on to run host code first hold it with
    // Ref::borrow. PyList_Check also accepts list subclasses.
    if (PyList_Check(field)) return field;
    frame::raise_no_attribute(field, op);
    return nullptr;
}

// Each class here hands its base's initializer the context class RegexContext, through super().
bool init_with_context_type(PyTypeObject* cls, PyObject* self);

// ---------------------------------------------------------------- RegexContext

struct RegexContextObject {
    // The base must stay the first member, because as_rc reinterprets a ContextObject pointer as
    // this struct.
    ctx::ContextObject base;
    // Both fields are exposed to the host through kRegexContextFields and may be rebound to any
    // object, so every method checks their type again before using them.
    PyObject* _runtime_errors;  // list of RuntimeError, or None
    PyObject* _values;          // dict AST -> RuntimeError, or None
};
// Adds no slots of its own: prepare_context copies the Context table into base and then replaces
// four of its slots.
struct RegexContextVTable {
    ctx::ContextVTable base;
};

RegexContextObject* as_rc(ctx::ContextObject* o) { return reinterpret_cast<RegexContextObject*>(o); }

using CV = ctx::ContextVTable;

constexpr frame::Signature kGetRuntimeErrors{
    "get_runtime_errors", {}, "A copy of the runtime errors, each once, in the order first recorded.",
    frame::exact(&PyList_Type)};
constexpr frame::Signature kClearRuntimeErrors{
    "clear_runtime_errors", {}, "Empties the runtime errors; the error last recorded per node stays.",
    frame::discard()};
constexpr frame::Signature kAddRuntimeError{
    "add_runtime_error",
    {{"ast", frame::typed_or_none(&types::AST.type)}, {"error", frame::typed_or_none(&types::RuntimeError.type)}},
    "Records the error once, and as the last one against the node.", frame::discard()};
constexpr frame::Signature kContextReset{
    "reset", {}, "Resets the context and forgets the error last recorded per node.", frame::discard()};

// Slicing the whole range returns a new shallow list, so host changes to the result leave the
// context's list alone. A non-list field raises as .copy would.
PyObject* get_runtime_errors(ctx::ContextObject* self) {
    PyObject* list = list_for(as_rc(self)->_runtime_errors, "copy");
    return list ? PyList_GetSlice(list, 0, PY_SSIZE_T_MAX) : nullptr;
}

// Assigning a null slice empties the list in place. _values is not touched, so the map from node
// to error survives a clear.
PyObject* clear_runtime_errors(ctx::ContextObject* self) {
    PyObject* list = list_for(as_rc(self)->_runtime_errors, "clear");
    return list && PyList_SetSlice(list, 0, PY_SSIZE_T_MAX, nullptr) == 0 ? frame::none() : nullptr;
}

// Each equal error once, where first recorded; every node maps to the error given with it last.
PyObject* add_runtime_error(ctx::ContextObject* self, PyObject* ast, PyObject* error) {
    // Holds self because the membership test below can run host code.
    Ref keep = Ref::borrow(obj(self));
    Ref list = Ref::borrow(list_for(as_rc(self)->_runtime_errors, "append"));
    if (!list) return nullptr;
    int present = PySequence_Contains(list.get(), error);  // may run the host's __eq__
    // Example: adding error E for node A, then an equal E for node B, leaves the list holding E
    // once, while _values maps A to E and B to E.
    if (present < 0 || (!present && PyList_Append(list.get(), error) < 0)) return nullptr;
    Ref values = Ref::borrow(as_rc(self)->_values);
    // A non-dict raises what the host raises when that object is subscripted.
    if (!PyDict_Check(values.get())) {
        frame::raise_not_subscriptable(values.get());
        return nullptr;
    }
    // PyDict_SetItem replaces any earlier entry for the same node, which is why the node keeps the
    // error given with it last.
    return PyDict_SetItem(values.get(), ast, error) == 0 ? frame::none() : nullptr;
}

// Context's reset (which clears the runtime errors through the table), then the node map.
PyObject* context_reset(ctx::ContextObject* self) {
    Ref keep = Ref::borrow(obj(self));
    // Calls the Context table's own reset directly rather than self's table, so this does not
    // re-enter context_reset. Its new reference is stolen only to test it for null.
    if (!Ref::steal(ctx::Context.table<CV>()->reset(self, true))) return nullptr;
    PyObject* values = as_rc(self)->_values;
    if (!PyDict_Check(values)) {
        frame::raise_no_attribute(values, "clear");
        return nullptr;
    }
    // PyDict_Clear cannot fail, so the none result follows directly.
    PyDict_Clear(values);
    return frame::none();
}

ctx::ContextObject* as_context(PyObject* o) { return as<ctx::ContextObject>(o); }

RegexContextVTable kRegexContextTable;
// Copying the Context table first keeps base behaviour for every slot that is not replaced below.
bool prepare_context() {
    kRegexContextTable.base = *ctx::Context.table<CV>();
    kRegexContextTable.base.get_runtime_errors =
        frame::slot<kGetRuntimeErrors, get_runtime_errors, &CV::get_runtime_errors>;
    kRegexContextTable.base.reset = frame::slot<kContextReset, context_reset, &CV::reset>;
    kRegexContextTable.base.clear_runtime_errors =
        frame::slot<kClearRuntimeErrors, clear_runtime_errors, &CV::clear_runtime_errors>;
    kRegexContextTable.base.add_runtime_error =
        frame::slot<kAddRuntimeError, add_runtime_error, &CV::add_runtime_error>;
    return true;
}

// Every initializer in this file takes no arguments beyond self.
constexpr frame::Signature kNoArgs{"__init__"};
int context_init(PyObject* o);

// The four host methods are tied to the table slots that prepare_context fills.
PyMethodDef context_methods[] = {frame::table_method<kGetRuntimeErrors, &CV::get_runtime_errors>(),
                                 frame::table_method<kContextReset, &CV::reset>(),
                                 frame::table_method<kClearRuntimeErrors, &CV::clear_runtime_errors>(),
                                 frame::table_method<kAddRuntimeError, &CV::add_runtime_error>(), frame::method_end()};

// Exposes both fields to the host, declared as a list and a dict.
const frame::Field kRegexContextFields[] = {
    {"_runtime_errors", frame::Kind::List, offsetof(RegexContextObject, _runtime_errors)},
    {"_values", frame::Kind::Dict, offsetof(RegexContextObject, _values)},
};

// ---------------------------------------------------------------- RegexASTChildrenSelector

using SV = v::ASTChildrenSelectorVTable;

// A node's children are its own children(), overrides honoured.
PyObject* select_children(v::ASTChildrenSelectorObject*, PyObject* ast, PyObject*) {
    // A node that is not an AST fails the check, and the null result carries the error that
    // check_instance raised.
    if (!frame::check_instance(ast, types::AST.type)) return nullptr;
    auto* node = as<types::ASTObject>(ast);
    // Dispatches through the node's own table, so a subclass override of children() applies. The
    // walk's context argument is ignored.
    return node->vtab->children(node, false);
}

v::ASTChildrenSelectorVTable kSelectorTable;
bool prepare_selector() {
    // Only select_children differs from the base ASTChildrenSelector table.
    kSelectorTable = *v::ASTChildrenSelector.table<SV>();
    kSelectorTable.select_children = frame::slot<v::methods::kSelectChildren, select_children, &SV::select_children>;
    return true;
}

int selector_init(PyObject* o);

PyMethodDef selector_methods[] = {frame::table_method<v::methods::kSelectChildren, &SV::select_children>(),
                                  frame::method_end()};

// ---------------------------------------------------------------- RepeatPatternASTVisitor

// True for a non-empty text of numeric characters only (the host's str.isnumeric).
bool is_number(PyObject* text, bool& out) {
    // Examples: "12" gives true, "" gives false, "1a" gives false; a non-str raises as
    // text.isnumeric would.
    if (!PyUnicode_Check(text)) {
        frame::raise_no_attribute(text, "isnumeric");
        return false;
    }
    Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    out = n > 0;
    // Stops at the first non-numeric character. The Unicode numeric property counts more than
    // ASCII digits, as str.isnumeric does.
    for (Py_ssize_t i = 0; i < n && out; ++i) out = Py_UNICODE_ISNUMERIC(PyUnicode_READ_CHAR(text, i));
    return true;
}

// Records "not a number" against the repetition for a bound whose text is not numeric.
bool check_bound(PyObject* repeat, PyObject* bound, PyObject* context) {
    // The bound must be a StringAST; None or any other object fails with the error raised by
    // check_instance.
    if (!frame::check_instance(bound, StringASTClass.pytype())) return false;
    Ref keep = Ref::borrow(bound);
    bool number;
    if (!is_number(as<StringASTObject>(bound)->_string, number)) return false;
    if (number) return true;
    if (!frame::check_instance(context, ctx::Context.type)) return false;
    auto* b = as<types::ASTObject>(bound);
    // The error gets an empty trace and the bound's own span, but it is recorded against the
    // repetition node, not the bound.
    Ref trace = Ref::steal(PyList_New(0));
    if (!trace) return false;
    Ref error = Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(types::RuntimeError.type), "Oiiiis",
                                                 trace.get(), b->_start_line, b->_start_column, b->_end_line,
                                                 b->_end_column, "not a number"));
    if (!error) return false;
    auto* c = as_context(context);
    // add_runtime_error hands back a new reference that is only tested for null and then dropped.
    // A recorded error therefore counts as success, so the caller goes on.
    return bool(Ref::steal(c->vtab->add_runtime_error(c, repeat, error.get(), false)));
}

using VV = v::ASTVisitorVTable;

PyObject* visit(v::ASTVisitorObject*, PyObject* ast, PyObject* context) {
    // Only RepeatPatternAST nodes are accepted, and _get_regex_ast_walker registers this visitor
    // for that class alone.
    if (!frame::check_instance(ast, RepeatPatternASTClass.pytype())) return nullptr;
    Ref keep = Ref::borrow(ast), keep_context = Ref::borrow(context);
    auto* repeat = as<RepeatPatternASTObject>(ast);
    Ref hi = Ref::borrow(repeat->_max);  // the lower bound's check may rebind the fields
    // The lower bound is checked first. A non-numeric bound still returns true, so in "x{a,b}"
    // both bounds are checked and the repetition ends up mapped to the upper bound's error.
    if (!check_bound(ast, repeat->_min, context) || !check_bound(ast, hi.get(), context)) return nullptr;
    return frame::none();
}

v::ASTVisitorVTable kVisitorTable;
bool prepare_visitor() {
    kVisitorTable = *v::ASTVisitor.table<VV>();
    kVisitorTable.visit = frame::slot<v::methods::kVisit, visit, &VV::visit>;
    return true;
}

int visitor_init(PyObject* o);

PyMethodDef visitor_methods[] = {frame::table_method<v::methods::kVisit, &VV::visit>(), frame::method_end()};

// ---------------------------------------------------------------- PostOrderStrategy

// Where each node of `_seen` stands in it, so that a walk tests membership in constant time.
// It describes `list` while that list keeps `size` elements, all of classes that compare by
// identity; anything else (a list rebound or changed from the host) makes it start over.
struct SeenIndex {
    // A strong reference keeps the described list alive, so a freed list's address cannot be
    // reused by another list and mistaken for it. traverse_index reports it to the collector.
    Ref list;
    Py_ssize_t size = 0;
    bool identity = true;
    // Maps each element's address to its position; emplace keeps the first position when an
    // element repeats.
    std::unordered_map<PyObject*, Py_ssize_t> at;
};

struct PostOrderObject {
    v::TraversalStrategyObject base;
    PyObject* _stack;  // list of AST waiting, the top last; or None
    PyObject* _seen;   // list of AST whose children were pushed; or None
    // Allocated lazily by index_of and freed by clear_index.
    SeenIndex* _index;  // native, never saved
};
struct PostOrderVTable {
    v::TraversalStrategyVTable base;
};
using Strategy = v::TraversalStrategyObject;
PostOrderObject* as_post(Strategy* o) { return reinterpret_cast<PostOrderObject*>(o); }

// A class with its own __eq__ gets a different tp_richcompare, and then `in` could match an
// element that is not the same object, so the pointer map cannot answer for it.
bool compares_by_identity(PyObject* o) { return Py_TYPE(o)->tp_richcompare == PyBaseObject_Type.tp_richcompare; }

// The index of `seen`, brought up to date; null when membership must be asked of the list.
SeenIndex* index_of(PostOrderObject* self, PyObject* seen) {
    SeenIndex*& ix = self->_index;
    if (!ix) ix = new SeenIndex;
    // Rebuilds when the list object or its size differs. A replacement that keeps the size is not
    // caught here; seen_contains checks the slot again instead.
    if (ix->list.get() != seen || ix->size != PyList_GET_SIZE(seen)) {
        ix->list = Ref::borrow(seen);
        ix->at.clear();
        ix->identity = true;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(seen); ++i) {
            PyObject* item = PyList_GET_ITEM(seen, i);
            ix->identity &= compares_by_identity(item);
            ix->at.emplace(item, i);
        }
        ix->size = PyList_GET_SIZE(seen);
    }
    // Null when any element compares by more than identity, so the caller asks the list itself.
    return ix->identity ? ix : nullptr;
}

// `top in seen`, as the list answers it.
int seen_contains(PostOrderObject* self, PyObject* seen, PyObject* top) {
    // If top defines its own equality, `in` would use it as well, so the pointer map is bypassed.
    SeenIndex* ix = compares_by_identity(top) ? index_of(self, seen) : nullptr;
    if (!ix) return PySequence_Contains(seen, top);
    auto found = ix->at.find(top);
    // Confirms that the recorded position still holds top, catching items replaced while the size
    // stayed the same.
    return found != ix->at.end() && found->second < PyList_GET_SIZE(seen) &&
           PyList_GET_ITEM(seen, found->second) == top;
}

bool append_seen(PostOrderObject* self, PyObject* seen, PyObject* top) {
    SeenIndex* ix = self->_index;
    // The index is extended only if it describes exactly this list at its size before the append;
    // otherwise the next index_of rebuilds it.
    bool tracked = ix && ix->list.get() == seen && ix->size == PyList_GET_SIZE(seen);
    if (PyList_Append(seen, top) < 0) return false;
    if (tracked) {
        ix->identity &= compares_by_identity(top);
        // Example: with size 3, top is recorded at position 3 and the size becomes 4, matching the
        // list after the append.
        ix->at.emplace(top, ix->size++);
    }
    return true;
}

int traverse_index(PyObject* o, visitproc visit, void* arg) {
    if (SeenIndex* ix = reinterpret_cast<PostOrderObject*>(o)->_index) Py_VISIT(ix->list.get());
    return 0;
}

// std::exchange nulls the pointer before the delete, so a later traverse or clear finds no index.
void clear_index(PyObject* o) { delete std::exchange(reinterpret_cast<PostOrderObject*>(o)->_index, nullptr); }

// The stack is cleared before the seen list. If the stack is not a list, the error is raised and
// the seen list is left as it was.
bool clear_walk(Strategy* self) {
    Ref stack = Ref::borrow(list_for(as_post(self)->_stack, "clear"));
    if (!stack || PyList_SetSlice(stack.get(), 0, PY_SSIZE_T_MAX, nullptr) < 0) return false;
    Ref seen = Ref::borrow(list_for(as_post(self)->_seen, "clear"));
    return seen && PyList_SetSlice(seen.get(), 0, PY_SSIZE_T_MAX, nullptr) == 0;
}

PyObject* post_reset(Strategy* self) { return clear_walk(self) ? frame::none() : nullptr; }

// A walk starts afresh at `root`: the nodes seen by an earlier walk are expanded again.
PyObject* post_init(Strategy* self, PyObject* root) {
    Ref keep = Ref::borrow(obj(self));
    // Runs the base TraversalStrategy init before emptying both lists.
    if (!Ref::steal(v::TraversalStrategy.table<v::TraversalStrategyVTable>()->init(self, root, true)) ||
        !clear_walk(self))
        return nullptr;
    PyObject* stack = list_for(as_post(self)->_stack, "append");
    // The root becomes the only entry on the stack.
    return stack && PyList_Append(stack, root) == 0 ? frame::none() : nullptr;
}

// Returns -1 with an error set, otherwise 0 or 1.
int post_has_next(Strategy* self) {
    PyObject* stack = as_post(self)->_stack;
    if (!PyList_Check(stack)) {
        frame::raise_no_len(stack);
        return -1;
    }
    return int(PyList_GET_SIZE(stack) > 0);
}

// The children of `node` by its selector; a new list (None counts as empty), or null.
Ref children_of(Strategy* self, PyObject* node, PyObject* context) {
    // The strategy picks a selector per node; _get_regex_ast_walker installs a
    // RegexASTChildrenSelector as the default.
    Ref selector = Ref::steal(self->vtab->get_children_selector(self, node, false));
    if (!selector) return {};
    if (!frame::check_instance(selector.get(), RegexASTChildrenSelectorClass.pytype())) return {};
    auto* s = as<v::ASTChildrenSelectorObject>(selector.get());
    Ref children = Ref::steal(s->vtab->select_children(s, node, context, false));
    if (!children || !frame::check_exact_or_none(children.get(), &PyList_Type)) return {};
    // Copying keeps the walk's later pushes from touching the node's own children list. A None
    // result becomes an empty list.
    return children.get() == Py_None ? Ref::steal(PyList_New(0))
                                     : Ref::steal(PyList_GetSlice(children.get(), 0, PY_SSIZE_T_MAX));
}

// Descends along last children to the first node without children or already expanded, and
// hands it out: every node comes after the nodes below it.
PyObject* post_current(Strategy* self, PyObject* context) {
    Ref keep = Ref::borrow(obj(self));
    // Example for a concatenation C of a and b: C is marked seen and the stack becomes [C, a, b];
    // b is returned, then a on the next call, then C, because it is seen. Children therefore come
    // out last to first.
    for (;;) {
        Ref stack = Ref::borrow(list_for(as_post(self)->_stack, "pop"));
        if (!stack) return nullptr;
        Py_ssize_t n = PyList_GET_SIZE(stack.get());
        // An empty stack raises the IndexError that list.pop raises on an empty list.
        if (n == 0) {
            frame::raise_index_out_of_range("list");
            return nullptr;
        }
        Ref top = Ref::borrow(PyList_GET_ITEM(stack.get(), n - 1));
        if (!frame::check_instance(top.get(), types::AST.type)) return nullptr;
        // Children are computed before the seen test, even for a node that was already expanded.
        Ref children = children_of(self, top.get(), context);
        if (!children) return nullptr;
        Ref seen = Ref::borrow(list_for(as_post(self)->_seen, "append"));
        if (!seen) return nullptr;
        int expanded = seen_contains(as_post(self), seen.get(), top.get());
        if (expanded < 0) return nullptr;
        if (expanded || PyList_GET_SIZE(children.get()) == 0) {
            stack = Ref::borrow(list_for(as_post(self)->_stack, "pop"));  // children() may rebind it
            if (!stack) return nullptr;
            // Calls the list's own pop method and returns the new reference it gives, which is
            // normally top.
            return PyObject_CallMethodNoArgs(stack.get(), FRAME_STR("pop"));
        }
        // Every child is checked before anything changes, so a bad child leaves the stack and the
        // seen list untouched.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(children.get()); ++i)
            if (!frame::check_instance(PyList_GET_ITEM(children.get(), i), types::AST.type)) return nullptr;
        // Marking top as expanded before pushing its children makes the next visit to top pop it.
        if (!append_seen(as_post(self), seen.get(), top.get())) return nullptr;
        stack = Ref::borrow(list_for(as_post(self)->_stack, "append"));
        if (!stack) return nullptr;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(children.get()); ++i)
            if (PyList_Append(stack.get(), PyList_GET_ITEM(children.get(), i)) < 0) return nullptr;
    }
}

Strategy* as_strategy(PyObject* o) { return as<Strategy>(o); }

using TV = v::TraversalStrategyVTable;
namespace vm = v::methods;

PostOrderVTable kPostOrderTable;
bool prepare_post_order() {
    // Four of the base strategy's slots are replaced here: init, has_next, current and reset.
    kPostOrderTable.base = *v::TraversalStrategy.table<TV>();
    kPostOrderTable.base.init = frame::slot<vm::kStrategyInit, post_init, &TV::init>;
    kPostOrderTable.base.has_next = frame::slot<vm::kHasNext, post_has_next, &TV::has_next>;
    kPostOrderTable.base.current = frame::slot<vm::kCurrent, post_current, &TV::current>;
    kPostOrderTable.base.reset = frame::slot<vm::kReset, post_reset, &TV::reset>;
    return true;
}

int post_order_init(PyObject* o);

PyMethodDef post_order_methods[] = {
    frame::table_method<vm::kStrategyInit, &TV::init>(), frame::table_method<vm::kHasNext, &TV::has_next>(),
    frame::table_method<vm::kCurrent, &TV::current>(), frame::table_method<vm::kReset, &TV::reset>(),
    frame::method_end()};
// Exposes the stack and the seen list to the host; the native index is not listed.
const frame::Field kPostOrderFields[] = {{"_stack", frame::Kind::List, offsetof(PostOrderObject, _stack)},
                                         {"_seen", frame::Kind::List, offsetof(PostOrderObject, _seen)}};

// Calls the type with positional arguments only. The const_cast is needed because vectorcall takes
// a non-const argument array.
PyObject* call(PyTypeObject* cls, std::initializer_list<PyObject*> args = {}) {
    return PyObject_Vectorcall(reinterpret_cast<PyObject*>(cls), const_cast<PyObject**>(args.begin()), args.size(),
                               nullptr);
}

}  // namespace

frame::Class RegexContextClass{.name = "RegexContext",
                               .size = sizeof(RegexContextObject),
                               .fields = kRegexContextFields,
                               .imported_base = &ctx::Context,
                               .vtable = &kRegexContextTable,
                               .prepare_vtable = prepare_context,
                               .methods = context_methods,
                               .init = frame::initializer<kNoArgs, context_init>};
frame::Class RegexASTChildrenSelectorClass{.name = "RegexASTChildrenSelector",
                                           .size = sizeof(v::ASTChildrenSelectorObject),
                                           .imported_base = &v::ASTChildrenSelector,
                                           .vtable = &kSelectorTable,
                                           .prepare_vtable = prepare_selector,
                                           .methods = selector_methods,
                                           .init = frame::initializer<kNoArgs, selector_init>};
frame::Class RepeatPatternASTVisitorClass{.name = "RepeatPatternASTVisitor",
                                          .size = sizeof(v::ASTVisitorObject),
                                          .imported_base = &v::ASTVisitor,
                                          .vtable = &kVisitorTable,
                                          .prepare_vtable = prepare_visitor,
                                          .methods = visitor_methods,
                                          .init = frame::initializer<kNoArgs, visitor_init>};
// traverse_native and clear_native let the collector see, and break, the list held by the native
// index.
frame::Class PostOrderStrategyClass{.name = "PostOrderStrategy",
                                    .size = sizeof(PostOrderObject),
                                    .fields = kPostOrderFields,
                                    .imported_base = &v::TraversalStrategy,
                                    .vtable = &kPostOrderTable,
                                    .prepare_vtable = prepare_post_order,
                                    .methods = post_order_methods,
                                    .init = frame::initializer<kNoArgs, post_order_init>,
                                    .traverse_native = traverse_index,
                                    .clear_native = clear_index};

namespace {

bool init_with_context_type(PyTypeObject* cls, PyObject* self) {
    // The RegexContext type is passed as the one positional argument of the base initializer.
    PyObject* context_type = obj(RegexContextClass.pytype());
    return frame::init_super(cls, self, &context_type, 1);
}

int context_init(PyObject* o) {
    // The base initializer is called with no arguments, and then both fields get a fresh empty
    // list and dict.
    if (!frame::init_super(RegexContextClass.pytype(), o, nullptr, 0)) return -1;
    PyObject* list = PyList_New(0);
    if (!list) return -1;
    frame::assign_steal(as<RegexContextObject>(o)->_runtime_errors, list);
    PyObject* dict = PyDict_New();
    if (!dict) return -1;
    frame::assign_steal(as<RegexContextObject>(o)->_values, dict);
    return 0;
}

int selector_init(PyObject* o) { return init_with_context_type(RegexASTChildrenSelectorClass.pytype(), o) ? 0 : -1; }

int visitor_init(PyObject* o) { return init_with_context_type(RepeatPatternASTVisitorClass.pytype(), o) ? 0 : -1; }

int post_order_init(PyObject* o) {
    if (!init_with_context_type(PostOrderStrategyClass.pytype(), o)) return -1;
    // The stack and the seen list each start as a fresh empty list.
    for (PyObject** field : {&as<PostOrderObject>(o)->_stack, &as<PostOrderObject>(o)->_seen}) {
        PyObject* list = PyList_New(0);
        if (!list) return -1;
        frame::assign_steal(*field, list);
    }
    return 0;
}

}  // namespace

// (walker, context): a post-order walk over the nodes' own children that checks the bounds of
// every repetition, recording into a new RegexContext.
PyObject* _get_regex_ast_walker() {
    return frame::guard([]() -> PyObject* {
        Ref context = Ref::steal(call(RegexContextClass.pytype()));
        if (!context) return nullptr;
        Ref strategy = Ref::steal(call(PostOrderStrategyClass.pytype()));
        if (!strategy) return nullptr;
        Ref selector = Ref::steal(call(RegexASTChildrenSelectorClass.pytype()));
        if (!selector) return nullptr;
        auto* s = as_strategy(strategy.get());
        // The default selector must be in place before the walker first asks the strategy for
        // children.
        if (s->vtab->_set_default_selector(s, selector.get()) < 0) return nullptr;
        // The walker is built from the context and the strategy, in that order.
        Ref walker = Ref::steal(call(v::ASTWalker.type, {context.get(), strategy.get()}));
        if (!walker) return nullptr;
        Ref visitor = Ref::steal(call(RepeatPatternASTVisitorClass.pytype()));
        if (!visitor) return nullptr;
        auto* w = as<v::ASTWalkerObject>(walker.get());
        // The visitor is registered for the RepeatPatternAST class, so it sees only repetitions.
        if (!Ref::steal(w->vtab->_add_visitor(w, obj(RepeatPatternASTClass.pytype()), visitor.get(), false)))
            return nullptr;
        // The tuple takes its own references to both objects. The caller reads the recorded errors
        // from the context after walking.
        return PyTuple_Pack(2, walker.get(), context.get());
    });
}

}  // namespace orvalt::quivane
