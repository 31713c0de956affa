// LR items and item-set states: texts, identities, construction, comparison and properties,
// shared by the item modules and the parser construction.
#include "orvalt/parser/lrcore.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace orvalt::lr {

using frame::Ref;

namespace {

// ---------------------------------------------------------------- texts

using frame::append_utf8;

bool non_string(const char* method, PyObject* result) {
    frame::raise_non_string(method, result);
    return false;
}

// `format(o, "")`: a Symbol's own text; anything else formats itself.
bool append_formatted(std::string& out, PyObject* o) {
    if (Py_IS_TYPE(o, types::Symbol.type)) {
        PyObject* text = types::as_symbol(o)->_symbol;
        return PyUnicode_Check(text) ? append_utf8(out, text) : non_string("__str__", text);
    }
    Ref text = Ref::steal(PyObject_Format(o, FRAME_STR("")));
    return text && append_utf8(out, text.get());
}

// Every element of a list of symbols is a Symbol with a text: element types first, then
// the texts, as a join of the collected texts would find them.
bool check_symbols(PyObject* list) {
    Py_ssize_t n = PyList_GET_SIZE(list);
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (!frame::check_instance(PyList_GET_ITEM(list, i), types::Symbol.type)) return false;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* text = types::as_symbol(PyList_GET_ITEM(list, i))->_symbol;
        if (!PyUnicode_Check(text)) {
            frame::raise_join_item(i, text);
            return false;
        }
    }
    return true;
}

// The texts of a list that passed check_symbols, joined by single spaces.
bool append_joined(std::string& out, PyObject* list) {
    Py_ssize_t n = PyList_GET_SIZE(list);
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        if (!append_utf8(out, types::as_symbol(PyList_GET_ITEM(list, i))->_symbol)) return false;
    }
    return true;
}

// `str(s)` of a set: "set()" or "{" reprs in iteration order "}".
bool append_set_text(std::string& out, PyObject* set) {
    if (PySet_GET_SIZE(set) == 0) {
        out += "set()";
        return true;
    }
    Ref it = Ref::steal(PyObject_GetIter(set));
    if (!it) return false;
    out += '{';
    for (bool first = true;; first = false) {
        Ref e = Ref::steal(PyIter_Next(it.get()));
        if (!e) break;
        if (!first) out += ", ";
        if (Py_IS_TYPE(e.get(), types::Symbol.type)) {
            PyObject* text = types::as_symbol(e.get())->_symbol;
            if (!(PyUnicode_Check(text) ? append_utf8(out, text) : non_string("__repr__", text))) return false;
        } else {
            Ref text = Ref::steal(PyObject_Repr(e.get()));
            if (!text || !append_utf8(out, text.get())) return false;
        }
    }
    if (PyErr_Occurred()) return false;
    out += '}';
    return true;
}

// The item text of checked lists: head, " -> ", left, " ◦ ", right, then the suffix.
template <Extra E>
bool compose(std::string& out, PyObject* head, PyObject* left, PyObject* right, PyObject* extra) {
    out.reserve(64);
    if (!append_formatted(out, head)) return false;
    out += " -> ";
    if (!append_joined(out, left)) return false;
    out += " \xe2\x97\xa6 ";  // U+25E6 WHITE BULLET
    if (!append_joined(out, right)) return false;
    if constexpr (E == Extra::Lookahead) {
        out += " (";
        if (!append_formatted(out, extra)) return false;
        out += ')';
    } else if constexpr (E == Extra::Lookaheads) {
        out += ' ';
        if (!append_set_text(out, extra)) return false;
    }
    return true;
}

PyObject* new_text(const std::string& utf8) { return frame::new_str(utf8); }

// An argument that must be a Symbol (a subclass counts); None is refused.
bool check_symbol_arg(PyObject* value, const char* name) {
    return frame::check_typed_arg(value, types::Symbol.type, name, false);
}

// `list(seq)`: one reading of a sequence argument, so an iterator gives the same symbols to
// the stored list and to the text.
Ref read_list(PyObject* seq) { return Ref::steal(PySequence_List(seq)); }

// The identity of a set of items: the SHA-256 hex digest of the members' texts, sorted and
// joined by "-". Members must be instances of `member` or None; an item whose class keeps
// the items' own `str` (`item_text`) gives its `_id` without a call.
Ref state_id(PyObject* items, PyTypeObject* member, reprfunc item_text, const frame::TextHash& th) {
    Py_ssize_t n = PySet_GET_SIZE(items);
    std::vector<Ref> held;  // the texts, alive while their bytes are sorted and joined
    held.reserve(size_t(n));
    Ref it = Ref::steal(PyObject_GetIter(items));
    if (!it) return {};
    while (PyObject* m = PyIter_Next(it.get())) {
        Ref m_ref = Ref::steal(m);
        if (m == Py_None) {
            held.push_back(Ref::borrow(FRAME_STR("None")));
            continue;
        }
        if (!frame::check_instance(m, member)) return {};
        if (Py_TYPE(m)->tp_str == item_text) {
            PyObject* text = reinterpret_cast<ItemObject*>(m)->_id;
            if (!PyUnicode_Check(text)) {
                non_string("__str__", text);
                return {};
            }
            held.push_back(Ref::borrow(text));
        } else {
            Ref text = Ref::steal(PyObject_Str(m));
            if (!text) return {};
            held.push_back(std::move(text));
        }
    }
    if (PyErr_Occurred()) return {};

    std::vector<std::string_view> texts;
    texts.reserve(held.size());
    size_t total = 0;
    for (const Ref& t : held) {
        Py_ssize_t len;
        const char* s = PyUnicode_AsUTF8AndSize(t.get(), &len);
        if (!s) return {};
        texts.emplace_back(s, size_t(len));
        total += size_t(len) + 1;
    }
    // Byte order of UTF-8 is code-point order.
    std::sort(texts.begin(), texts.end());
    std::string joined;
    joined.reserve(total);
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) joined += '-';
        joined += texts[i];
    }
    return Ref::steal(th.hexdigest(joined));
}

// `index` as the state initializers take it: an int, or a number converted by `int()`.
Ref index_arg(PyObject* index) {
    if (!index) return Ref::steal(PyLong_FromLong(0));
    if (PyLong_Check(index)) return Ref::borrow(index);
    if (PyNumber_Check(index)) return Ref::steal(PyNumber_Long(index));
    frame::raise_bad_argument("index", "int", index);
    return Ref();
}

PyObject* state_get_id(PyObject* o, void*) { return Py_NewRef(reinterpret_cast<StateObject*>(o)->_id); }
PyObject* state_get_index(PyObject* o, void*) {
    return PyLong_FromLong(reinterpret_cast<StateObject*>(o)->_index);
}
PyObject* state_get_items(PyObject* o, void*) { return copy_set(reinterpret_cast<StateObject*>(o)->_items); }

}  // namespace

// ---------------------------------------------------------------- items

// LR0Item.__init__ after its arguments are parsed: the text and hash from the arguments,
// then the stores. Returns 0, or -1 with an exception set; fields stored before a failure
// keep their new values.
int init_lr0(ItemObject* self, PyObject* head, PyObject* left, PyObject* right, const frame::TextHash& th) {
    if (!check_symbol_arg(head, "head")) return -1;
    Ref l = read_list(left);
    if (!l || !check_symbols(l.get())) return -1;
    Ref r = read_list(right);
    if (!r || !check_symbols(r.get())) return -1;
    std::string text;
    if (!compose<Extra::None>(text, head, l.get(), r.get(), nullptr)) return -1;
    Ref id = Ref::steal(new_text(text));
    if (!id) return -1;
    frame::assign(self->_id, id.get());
    int32_t hash;
    if (!th.of_utf8(text, hash)) return -1;
    self->_hash = hash;
    frame::assign(self->_head, head);
    frame::assign_steal(self->_left, l.release());
    frame::assign_steal(self->_right, r.release());
    return 0;
}

// LR1Item.__init__ and LALRItem.__init__ after argument parsing: the stores first, then the
// text from the stored parts, then the hash. `extra` is the lookahead symbol or the set of
// lookaheads (copied; null for the empty set).
template <Extra E>
int init_extended(ExtendedItemObject* self, PyObject* head, PyObject* left, PyObject* right, PyObject* extra,
                  const frame::TextHash& th) {
    static_assert(E != Extra::None);
    if (!check_symbol_arg(head, "head")) return -1;
    if constexpr (E == Extra::Lookahead) {
        if (!check_symbol_arg(extra, "lookahead")) return -1;
    } else {
        if (extra && !frame::check_typed_arg(extra, &PySet_Type, "lookaheads", true)) return -1;
    }
    ItemObject* base = &self->base;
    frame::assign(base->_head, head);
    Ref l = read_list(left);
    if (!l) return -1;
    frame::assign(base->_left, l.get());
    Ref r = read_list(right);
    if (!r) return -1;
    frame::assign(base->_right, r.get());
    Ref x;
    if constexpr (E == Extra::Lookahead) x = Ref::borrow(extra);
    else x = Ref::steal(PySet_New(extra));
    if (!x) return -1;
    frame::assign(self->extra, x.get());

    // The text comes from private copies: the head's __format__ may rewrite the stored lists.
    Ref lc = Ref::steal(PyList_GetSlice(l.get(), 0, PY_SSIZE_T_MAX));
    Ref rc = lc ? Ref::steal(PyList_GetSlice(r.get(), 0, PY_SSIZE_T_MAX)) : Ref();
    if (!rc || !check_symbols(lc.get()) || !check_symbols(rc.get())) return -1;
    std::string text;
    if (!compose<E>(text, head, lc.get(), rc.get(), x.get())) return -1;
    Ref id = Ref::steal(new_text(text));
    if (!id) return -1;
    frame::assign(base->_id, id.get());
    int32_t hash;
    if (!th.of_utf8(text, hash)) return -1;
    base->_hash = hash;
    return 0;
}

// A new item of exactly `type`, equal in every field to what the class's constructor makes
// from the same arguments. With Take::Copy `left` and `right` are read once into new lists
// and `extra` (Lookaheads) is copied, null meaning the empty set; with Take::Adopt the two
// lists and the set are new exact containers whose references are stolen.
template <Extra E>
Ref make_item(PyTypeObject* type, const frame::TextHash& th, PyObject* head, PyObject* left, PyObject* right,
              PyObject* extra, Take take) {
    Ref l, r, x;
    if (take == Take::Adopt) {
        l = Ref::steal(left);
        r = Ref::steal(right);
        if constexpr (E == Extra::Lookaheads) x = Ref::steal(extra);
    }
    if (!check_symbol_arg(head, "head")) return {};
    if constexpr (E == Extra::Lookahead) {
        if (!check_symbol_arg(extra, "lookahead")) return {};
        x = Ref::borrow(extra);
    }
    if (take == Take::Copy) {
        l = read_list(left);
        if (!l) return {};
        r = read_list(right);
        if (!r) return {};
        if constexpr (E == Extra::Lookaheads) {
            if (extra && !frame::check_typed_arg(extra, &PySet_Type, "lookaheads", true)) return {};
            x = Ref::steal(PySet_New(extra));
            if (!x) return {};
        }
    } else {
        // A null container is a failed creation whose exception is pending.
        if (!l || !r || !frame::check_exact_not_none(l.get(), &PyList_Type) ||
            !frame::check_exact_not_none(r.get(), &PyList_Type))
            return {};
        if constexpr (E == Extra::Lookaheads)
            if (!x || !frame::check_exact_not_none(x.get(), &PySet_Type)) return {};
    }
    if (!check_symbols(l.get()) || !check_symbols(r.get())) return {};
    std::string text;
    if (!compose<E>(text, head, l.get(), r.get(), x.get())) return {};
    int32_t hash;
    if (!th.of_utf8(text, hash)) return {};
    Ref id = Ref::steal(new_text(text));
    if (!id) return {};

    Ref o = Ref::steal(type->tp_alloc(type, 0));
    if (!o) return o;
    auto* item = reinterpret_cast<ItemObject*>(o.get());
    item->_head = Py_NewRef(head);
    item->_left = l.release();
    item->_right = r.release();
    item->_hash = hash;
    item->_id = id.release();
    if constexpr (E != Extra::None) reinterpret_cast<ExtendedItemObject*>(o.get())->extra = x.release();
    return o;
}

// `item == other` and `item != other`: only instances of `own` (the class whose comparison
// this is) can be equal; the parts compare with the host's equality, stopping at the first
// false one, whose result `==` returns.
template <Extra E>
PyObject* item_richcompare(PyObject* a, PyObject* b, int op, PyTypeObject* own) {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    if (!PyObject_TypeCheck(b, own)) return frame::boolean(op == Py_NE);
    constexpr int n = E == Extra::None ? 3 : 4;
    auto* x = reinterpret_cast<ExtendedItemObject*>(a);
    auto* y = reinterpret_cast<ExtendedItemObject*>(b);
    // Held while comparing: an override of `==` may run any code.
    Ref xs[n] = {Ref::borrow(x->base._head), Ref::borrow(x->base._left), Ref::borrow(x->base._right)};
    Ref ys[n] = {Ref::borrow(y->base._head), Ref::borrow(y->base._left), Ref::borrow(y->base._right)};
    if constexpr (n == 4) {
        xs[3] = Ref::borrow(x->extra);
        ys[3] = Ref::borrow(y->extra);
    }
    Ref result;
    int truth = 1;
    for (int i = 0; i < n && truth; ++i) {
        result = Ref::steal(PyObject_RichCompare(xs[i].get(), ys[i].get(), Py_EQ));
        if (!result) return nullptr;
        truth = PyObject_IsTrue(result.get());
        if (truth < 0) return nullptr;
    }
    return op == Py_EQ ? result.release() : frame::boolean(!truth);
}

Py_hash_t item_hash(PyObject* o) { return frame::host_hash(reinterpret_cast<ItemObject*>(o)->_hash); }

const frame::Field kLookaheadItemFields[1] = {
    {"_lookahead", frame::Kind::Class, offsetof(ExtendedItemObject, extra), &types::Symbol.type},
};
const frame::Field kLookaheadsItemFields[1] = {
    {"_lookaheads", frame::Kind::Set, offsetof(ExtendedItemObject, extra)},
};

PyObject* item_str(PyObject* o) { return Py_NewRef(reinterpret_cast<ItemObject*>(o)->_id); }

// `repr(item)` is `str(item)`, so a subclass's own text shows.
PyObject* item_repr(PyObject* o) { return PyObject_Str(o); }

// The copy that the list and set properties return; a field emptied by `__new__` or a
// restore has nothing to copy.
PyObject* copy_list(PyObject* field) {
    if (PyList_Check(field)) return PyList_GetSlice(field, 0, PY_SSIZE_T_MAX);
    frame::raise_no_attribute(field, "copy");
    return nullptr;
}

PyObject* copy_set(PyObject* field) {
    if (PySet_Check(field)) return PySet_New(field);
    frame::raise_no_attribute(field, "copy");
    return nullptr;
}

// ---------------------------------------------------------------- states

template <HashStore H>
int init_state(StateObject* self, PyObject* args, PyObject* kwds, PyTypeObject* member, reprfunc item_text,
               const frame::TextHash& th) {
    PyObject* a[2];
    if (!frame::parse(kStateInit, args, kwds, a)) return -1;
    Ref index = index_arg(a[1]);
    if (!index || !frame::check_typed_arg(a[0], &PySet_Type, "items", true)) return -1;
    Ref id = state_id(a[0], member, item_text, th);
    if (!id) return -1;
    frame::assign(self->_id, id.get());
    int32_t hash;
    if constexpr (H == HashStore::AfterId) {
        if (!th.of_str(id.get(), hash)) return -1;
        self->_hash = hash;
    }
    PyObject* items = PySet_New(a[0]);
    if (!items) return -1;
    frame::assign_steal(self->_items, items);
    if (!frame::to_int32(index.get(), self->_index)) return -1;
    if constexpr (H == HashStore::Last) {
        if (!th.of_str(id.get(), hash)) return -1;
        self->_hash = hash;
    }
    return 0;
}

// A new state of exactly `type`, equal in every field to `type(items, index)`. `items` is an
// exact set: copied (Take::Copy, borrowed) or adopted (Take::Adopt, a new set nothing else
// refers to, reference stolen also on failure).
Ref make_state(PyTypeObject* type, PyTypeObject* member, reprfunc item_text, const frame::TextHash& th,
               PyObject* items, int32_t index, Take take) {
    Ref adopted = take == Take::Adopt ? Ref::steal(items) : Ref();
    if (!items || !frame::check_typed_arg(items, &PySet_Type, "items", true)) return {};
    Ref id = state_id(items, member, item_text, th);
    if (!id) return {};
    int32_t hash;
    if (!th.of_str(id.get(), hash)) return {};
    Ref owned = take == Take::Adopt ? std::move(adopted) : Ref::steal(PySet_New(items));
    if (!owned) return {};
    Ref o = Ref::steal(type->tp_alloc(type, 0));
    if (!o) return o;
    auto* state = reinterpret_cast<StateObject*>(o.get());
    state->_items = owned.release();
    state->_id = id.release();
    state->_index = index;
    state->_hash = hash;
    return o;
}

// `state == other`: instances of `own` with equal `_id` texts; `_index` plays no part.
PyObject* state_richcompare(PyObject* a, PyObject* b, int op, PyTypeObject* own) {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    bool equal = false;
    if (PyObject_TypeCheck(b, own)) {
        PyObject* x = reinterpret_cast<StateObject*>(a)->_id;
        PyObject* y = reinterpret_cast<StateObject*>(b)->_id;
        equal = x == y || (PyUnicode_Check(x) && PyUnicode_Check(y) && PyUnicode_Equal(x, y) == 1);
    }
    return frame::boolean(equal == (op == Py_EQ));
}

Py_hash_t state_hash(PyObject* o) { return frame::host_hash(reinterpret_cast<StateObject*>(o)->_hash); }

const frame::Field kStateFields[4] = {
    {"_items", frame::Kind::Set, offsetof(StateObject, _items)},
    {"_id", frame::Kind::Str, offsetof(StateObject, _id)},
    {"_index", frame::Kind::Int, offsetof(StateObject, _index)},
    {"_hash", frame::Kind::Int, offsetof(StateObject, _hash)},
};

PyGetSetDef kStateGetset[] = {
    {"id", state_get_id, nullptr, nullptr, nullptr},
    {"index", state_get_index, nullptr, nullptr, nullptr},
    {"items", state_get_items, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

template int init_extended<Extra::Lookahead>(ExtendedItemObject*, PyObject*, PyObject*, PyObject*, PyObject*,
                                             const frame::TextHash&);
template int init_extended<Extra::Lookaheads>(ExtendedItemObject*, PyObject*, PyObject*, PyObject*, PyObject*,
                                              const frame::TextHash&);
template Ref make_item<Extra::None>(PyTypeObject*, const frame::TextHash&, PyObject*, PyObject*, PyObject*, PyObject*,
                                    Take);
template Ref make_item<Extra::Lookahead>(PyTypeObject*, const frame::TextHash&, PyObject*, PyObject*, PyObject*,
                                         PyObject*, Take);
template Ref make_item<Extra::Lookaheads>(PyTypeObject*, const frame::TextHash&, PyObject*, PyObject*, PyObject*,
                                          PyObject*, Take);
template PyObject* item_richcompare<Extra::None>(PyObject*, PyObject*, int, PyTypeObject*);
template PyObject* item_richcompare<Extra::Lookahead>(PyObject*, PyObject*, int, PyTypeObject*);
template PyObject* item_richcompare<Extra::Lookaheads>(PyObject*, PyObject*, int, PyTypeObject*);
template int init_state<HashStore::AfterId>(StateObject*, PyObject*, PyObject*, PyTypeObject*, reprfunc,
                                            const frame::TextHash&);
template int init_state<HashStore::Last>(StateObject*, PyObject*, PyObject*, PyTypeObject*, reprfunc,
                                         const frame::TextHash&);

}  // namespace orvalt::lr
