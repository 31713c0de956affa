// The parse loop: shifts and reduces over the native tables, reductors called with views of
// the body's nodes, the error raised with the terminals the stack could take.
#include "orvalt/parser/parser_internal.hpp"

namespace orvalt::parser {
namespace {

// Owns the nodes of the parse stack.
struct NodeStack {
    std::vector<PyObject*> v;
    NodeStack() = default;
    NodeStack(const NodeStack&) = delete;
    ~NodeStack() {
        for (PyObject* o : v) Py_XDECREF(o);
    }
};

// Raises ParsingException for `token` (null: the end of input, after `last` if any).
PyObject* raise_unexpected(PyObject* token, PyObject* last, PyObject* expected_stolen) {
    Ref expected = Ref::steal(expected_stolen);
    if (!expected) return nullptr;
    Ref position;
    if (token) {
        auto* a = reinterpret_cast<ASTObject*>(token);
        position = Ref::steal(Py_BuildValue("(ii)", a->_start_line, a->_start_column));
    } else if (last) {
        auto* a = reinterpret_cast<ASTObject*>(last);
        position = Ref::steal(Py_BuildValue("(ii)", a->_end_line, a->_end_column));
    } else {
        position = Ref::borrow(Py_None);
    }
    if (!position) return nullptr;
    auto* type = reinterpret_cast<PyObject*>(parsing_exception_type());
    Ref exc = Ref::steal(
        PyObject_CallFunctionObjArgs(type, token ? token : Py_None, position.get(), expected.get(), nullptr));
    if (exc) PyErr_SetObject(type, exc.get());
    return nullptr;
}

// The reductor registered for production p, looked up once per production and reductor dict.
// repr(o) for a message; an object whose repr fails is named by its type.
Ref describe(PyObject* o) {
    Ref text = Ref::steal(PyObject_Repr(o));
    if (!text) {
        PyErr_Clear();
        text = Ref::steal(PyUnicode_FromFormat("<%s object>", Py_TYPE(o)->tp_name));
    }
    return text;
}

// The result stays for later reduces only when no host code (the production's __eq__, say)
// replaced the dict meanwhile.
bool resolve(Tables& t, Production& p, Ref& reductor) {
    Ref dict = t.reductors_src;  // held: a key's __eq__ may replace the parser's dict
    if (!dict || !PyDict_Check(dict.get())) {
        reductor.reset();
        return true;
    }
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(dict.get(), p.object.get(), &found) < 0) return false;
    reductor = Ref::steal(found);
    if (reductor && !PyCallable_Check(reductor.get())) {
        Ref name = describe(p.object.get());
        if (name)
            PyErr_Format(PyExc_TypeError, "the reductor registered for %U is not callable (got %.200s)", name.get(),
                         Py_TYPE(reductor.get())->tp_name);
        return false;
    }
    if (t.reductors_src.get() == dict.get()) {
        p.reductor = reductor;
        p.resolved = true;
    }
    return true;
}

PyObject* raise_broken(const Tables& t, const char* what, int32_t state, PyObject* detail) {
    Ref text = describe(detail);
    if (text)
        PyErr_Format(PyExc_RuntimeError, "the parse tables are inconsistent: %s in state %U (%U)", what,
                     t.state_names[size_t(state)].get(), text.get());
    return nullptr;
}

}  // namespace

PyObject* drive(Tables& t, PyObject* tokens) {
    Ref it = Ref::steal(PyObject_GetIter(tokens));
    if (!it) return nullptr;
    std::vector<int32_t> states{0};
    NodeStack nodes;
    std::vector<int32_t> fallbacks;  // states that took epsilon for the current token
    Ref token, last;                 // the lookahead token (null at the end) and the last token read
    int32_t la = -1;                 // its symbol id; -1 for a symbol the tables do not know
    bool saw_end = false;            // a token carried the end symbol
    // Loop detection while no token is consumed: the run is then determined by the stack alone.
    // The states pushed since the last shift of a token are distinct unless the tables loop
    // forever (the run from the lower copy repeats from the upper one), and a stack that comes
    // back unchanged loops as well (Brent's cycle detection on snapshots).
    size_t low = 1;                  // states untouched since the last token was shifted
    std::vector<int32_t> snapshot;   // states[snapshot_low:] at the last checkpoint
    size_t snapshot_low = SIZE_MAX;
    uint64_t power = 1, steps = 0;

    auto advance = [&]() -> bool {
        PyObject* o = PyIter_Next(it.get());
        if (!o) {
            if (PyErr_Occurred()) return false;
            token.reset();
            la = saw_end ? -1 : t.end;  // the end of input, unless a token already said so
            return true;
        }
        token = Ref::steal(o);
        if (!frame::check_instance(o, types::Token.type)) return false;
        last = token;
        la = t.find(reinterpret_cast<TokenObject*>(o)->base._symbol);
        if (la >= 0 && t.nonterminal[size_t(la)]) la = -1;  // only terminals come as tokens
        saw_end |= la == t.end;
        return true;
    };
    // A step that consumed nothing: the tables must not loop on it.
    auto idle_step = [&]() -> bool {
        low = std::min(low, states.size() - 1);
        const size_t pushed = states.size() - low;
        bool loops = pushed > t.nstates() ||
                     (low == snapshot_low && pushed == snapshot.size() &&
                      std::equal(snapshot.begin(), snapshot.end(), states.begin() + ptrdiff_t(low)));
        if (loops) {
            PyErr_Format(PyExc_RuntimeError, "the parse tables loop without consuming input in state %U",
                         t.state_names[size_t(states.back())].get());
            return false;
        }
        if (++steps == power) {
            snapshot.assign(states.begin() + ptrdiff_t(low), states.end());
            snapshot_low = low;
            power <<= 1;
            steps = 0;
        }
        return true;
    };

    frame::SignalPoll<4096> poll;
    if (!advance()) return nullptr;
    for (;;) {
        if (!poll()) return nullptr;
        const int32_t s = states.back();
        int32_t a = la >= 0 ? t.action.get(s, la) : kError;
        bool epsilon = false;
        if (a == kError && t.epsilon >= 0 && (a = t.action.get(s, t.epsilon)) != kError) {
            epsilon = true;
            fallbacks.push_back(s);
        }
        if (a == kError) {
            fallbacks.push_back(s);
            return raise_unexpected(token.get(), last.get(), expected_symbols(t, fallbacks));
        }

        if (a > 0) {  // shift
            if (epsilon) {
                nodes.v.push_back(frame::none());
                states.push_back(a - 1);
                if (!idle_step()) return nullptr;
            } else {
                // The end of input is no token: a SHIFT on it has nothing to push.
                if (!token) return raise_broken(t, "a SHIFT on the end of input", s, t.symbols[size_t(la)].get());
                nodes.v.push_back(token.release());
                states.push_back(a - 1);
                fallbacks.clear();
                low = states.size();
                snapshot_low = SIZE_MAX;
                power = 1;
                steps = 0;
                if (!advance()) return nullptr;
            }
            continue;
        }

        if (a == kAccept) {
            // Only the end of input accepts: a token that took the epsilon way here is unexpected.
            if (epsilon && token) return raise_unexpected(token.get(), last.get(), expected_symbols(t, fallbacks));
            Ref result = Ref::borrow(nodes.v.empty() ? Py_None : nodes.v.back());
            if (token) {  // a token carried the end symbol: nothing may follow it
                Ref extra = Ref::steal(PyIter_Next(it.get()));
                if (extra) {
                    if (!frame::check_instance(extra.get(), types::Token.type)) return nullptr;
                    return raise_unexpected(extra.get(), last.get(), PyTuple_New(0));
                }
                if (PyErr_Occurred()) return nullptr;
            }
            return result.release();
        }

        // reduce
        Production& p = t.productions[size_t(-a - 1)];
        const size_t k = size_t(p.length);
        if (k > nodes.v.size())
            return raise_broken(t, "a reduce pops more nodes than the stack holds", s, p.object.get());
        states.resize(states.size() - k);
        const int32_t below = states.back();
        int32_t target = t.go.get(below, p.head) - 1;
        if (target < 0) {
            int32_t shift = t.action.get(below, p.head);
            if (shift <= 0)
                return raise_broken(t, "no GOTO entry for the head of a reduce", below,
                                    t.symbols[size_t(p.head)].get());
            target = shift - 1;
        }
        Ref reductor = p.reductor;  // held: the reductor may register others meanwhile
        if (!p.resolved && !resolve(t, p, reductor)) return nullptr;
        // The body's nodes, off the stack into a new list.
        auto take_body = [&]() -> Ref {
            Ref body = Ref::steal(PyList_New(Py_ssize_t(k)));
            if (!body) return body;
            for (size_t i = 0; i < k; ++i) PyList_SET_ITEM(body.get(), Py_ssize_t(i), nodes.v[nodes.v.size() - k + i]);
            nodes.v.resize(nodes.v.size() - k);
            return body;
        };
        Ref node;
        if (reductor) {
            Ref body = take_body();
            Ref view = body ? Ref::steal(types::new_list_view(body.get())) : Ref();
            if (!view) return nullptr;
            node = Ref::steal(PyObject_CallOneArg(reductor.get(), view.get()));
            if (!node || !frame::check_instance_or_none(node.get(), types::AST.type)) return nullptr;
        } else {
            // A tree's own objects, made where no host code runs: with the collector held off
            // no collection is scheduled, so the loop's look at signals runs none over the
            // tree built so far.
            frame::CollectorPause pause;
            Ref body = take_body();
            node = body ? Ref::steal(new_tree_node(t.symbols[size_t(p.head)].get(), std::move(body))) : Ref();
            if (!node) return nullptr;
        }
        nodes.v.push_back(node.release());
        states.push_back(target);
        if (!idle_step()) return nullptr;
    }
}

}  // namespace orvalt::parser
