// orvalt.grammar.grammar: the transformations of a grammar (the regularity tests,
// augmentation, reversal), as C-level functions and as static methods of Grammar.
#include "orvalt/grammar/grammar_internal.hpp"

namespace orvalt::grammar {
namespace {

// `g[head] += body`, through the host's protocol.
bool write(PyObject* g, PyObject* head, PyObject* body) {
    // This reads the set for the head, adds to it in place, and stores the result back, as the
    // host does for `g[head] += body`. The body must be in the form that set's `+=` accepts, a
    // tuple here.
    Ref set = Ref::steal(PyObject_GetItem(g, head));
    if (!set) return false;
    Ref added = Ref::steal(PyNumber_InPlaceAdd(set.get(), body));
    return added && PyObject_SetItem(g, head, added.get()) == 0;
}

// This calls Grammar(start, end_text) through the host, so Grammar's own initializer runs.
Ref new_grammar(PyObject* start, PyObject* end_text) {
    return Ref::steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(grammar_type()), start, end_text,
                                                   nullptr));
}

// This returns 1 or 0, or -1 with an error set. Every body must have at most two symbols, and
// bodies of length 0 or 1 always pass. The loops stop at the first body that breaks the rule.
int32_t is_regular(GObj* g, bool left) {
    Ref map = frame::hold_exact(g->_productions, &PyDict_Type);
    Ref sets = map ? Ref::steal(PyDict_Values(map.get())) : Ref();
    if (!sets) return -1;
    int32_t answer = 1;
    for (Py_ssize_t i = 0; answer && i < PyList_GET_SIZE(sets.get()); ++i) {
        Ref bodies = bodies_of(PyList_GET_ITEM(sets.get(), i));
        if (!bodies) return -1;
        for (Py_ssize_t b = 0; answer && b < PyList_GET_SIZE(bodies.get()); ++b) {
            Ref body = Ref::borrow(PyList_GET_ITEM(bodies.get(), b));
            if (!frame::check_exact(body.get(), &PyList_Type)) return -1;
            Py_ssize_t n = PyList_GET_SIZE(body.get());
            if (n > 2) answer = 0;
            else if (n == 2) {
                Ref a = Ref::steal(PyList_GetItemRef(body.get(), 0)), z = Ref::steal(PyList_GetItemRef(body.get(), 1));
                if (!a || !z) return -1;
                // The second symbol is looked up only when the first one was a Symbol. Either
                // failing gives -1.
                auto sa = types::symbol_of(a.get());
                auto sz = sa ? types::symbol_of(z.get()) : frame::Borrowed<SymbolObject>();
                if (!sz) return -1;
                // left-regular: (non-terminal, terminal); right-regular: (terminal, non-terminal)
                if (sa->_is_terminal == left || sz->_is_terminal != left) answer = 0;
            }
        }
    }
    return answer;
}

}  // namespace

int32_t _is_left_regular(GrammarObject* g) { return is_regular(g, true); }
int32_t _is_right_regular(GrammarObject* g) { return is_regular(g, false); }

// The augmented grammar has a new start symbol S' with the single body (S), followed by every body
// of every non-terminal of g.
PyObject* _augment_grammar(GrammarObject* g) {
    Ref keep = Ref::borrow(go(g));
    Ref start = Ref::borrow(g->_start_symbol);
    // The new start symbol's text must name no symbol of g, or its bodies would merge in.
    Ref names = Ref::steal(PySet_New(nullptr));
    if (!names) return nullptr;
    for (PyObject* field : {g->_terminals, g->_non_terminals, g->_symbols}) {
        Ref list = members(field);
        if (!list) return nullptr;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
            PyObject* s = PyList_GET_ITEM(list.get(), i);
            if (types::is_symbol(s) && PySet_Add(names.get(), types::as_symbol(s)->_symbol) < 0) return nullptr;
        }
    }
    Ref text = Ref::steal(PyObject_Str(start.get()));
    Ref apostrophe = Ref::steal(PyUnicode_FromString("'"));
    if (!text || !apostrophe) return nullptr;
    for (;;) {
        // Apostrophes are appended until the text names no symbol of g. For example, start S with
        // S' already taken gives S''.
        text = Ref::steal(PyUnicode_Concat(text.get(), apostrophe.get()));
        if (!text) return nullptr;
        int taken = PySet_Contains(names.get(), text.get());
        if (taken < 0) return nullptr;
        if (!taken) break;
    }
    Ref augmented_start = Ref::steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(types::Symbol.type), text.get()));
    if (!augmented_start) return nullptr;
    // The end symbol's text is passed to the new grammar.
    Ref end_text = text_of(g->_end_symbol);
    if (!end_text) return nullptr;
    Ref augmented = new_grammar(augmented_start.get(), end_text.get());
    Ref first_body = Ref::steal(PyTuple_Pack(1, start.get()));
    if (!augmented || !first_body || !write(augmented.get(), augmented_start.get(), first_body.get())) return nullptr;
    Ref heads = members(g->_non_terminals);
    if (!heads) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(heads.get()); ++i) {
        PyObject* head = PyList_GET_ITEM(heads.get(), i);
        Ref set = Ref::steal(PyObject_GetItem(go(g), head));
        Ref bodies = set ? bodies_of(set.get()) : Ref();
        if (!bodies) return nullptr;
        for (Py_ssize_t b = 0; b < PyList_GET_SIZE(bodies.get()); ++b) {
            PyObject* body = PyList_GET_ITEM(bodies.get(), b);
            // Stored bodies are lists, but ProductionsSet's `+=` takes tuples, so each list is
            // converted first.
            Ref tuple = frame::check_exact(body, &PyList_Type) ? Ref::steal(PyList_AsTuple(body)) : Ref();
            if (!tuple || !write(augmented.get(), head, tuple.get())) return nullptr;
        }
    }
    return augmented.release();
}

// The reversed grammar gets only g's start symbol, with no end text. Each body is written
// reversed, so [a, B, c] becomes (c, B, a).
PyObject* _reverse_grammar(GrammarObject* g) {
    Ref keep = Ref::borrow(go(g)), start = Ref::borrow(g->_start_symbol);
    Ref reversed = Ref::steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(grammar_type()), start.get()));
    Ref map = reversed ? frame::hold_exact(g->_productions, &PyDict_Type) : Ref();
    Ref items = map ? Ref::steal(PyDict_Items(map.get())) : Ref();
    if (!items) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* head = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 0);
        Ref bodies = bodies_of(PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 1));
        if (!bodies) return nullptr;
        for (Py_ssize_t b = 0; b < PyList_GET_SIZE(bodies.get()); ++b) {
            PyObject* body = PyList_GET_ITEM(bodies.get(), b);
            if (!frame::check_exact(body, &PyList_Type)) return nullptr;
            // The body is reversed on a slice copy so that g's stored list keeps its order.
            Ref copy = Ref::steal(PyList_GetSlice(body, 0, PY_SSIZE_T_MAX));
            if (!copy || PyList_Reverse(copy.get()) < 0) return nullptr;
            Ref tuple = Ref::steal(PyList_AsTuple(copy.get()));
            if (!tuple || !write(reversed.get(), head, tuple.get())) return nullptr;
        }
    }
    return reversed.release();
}

namespace {

// -1 becomes NULL with the error left set; any other value becomes True or False.
PyObject* answer(int32_t r) { return r < 0 ? nullptr : frame::boolean(r != 0); }

PyObject* st_is_left_regular(PyObject* g) { return answer(_is_left_regular(as_grammar(g).get())); }
PyObject* st_is_right_regular(PyObject* g) { return answer(_is_right_regular(as_grammar(g).get())); }
// Left-regularity is tested first. Right-regularity is tested only when the left test answered 0,
// and an error passes through as -1.
PyObject* st_is_regular(PyObject* g) {
    int32_t r = _is_left_regular(as_grammar(g).get());
    if (r == 0) r = _is_right_regular(as_grammar(g).get());
    return answer(r);
}
PyObject* st_augment(PyObject* g) { return _augment_grammar(as_grammar(g).get()); }
PyObject* st_reverse(PyObject* g) { return _reverse_grammar(as_grammar(g).get()); }

// Each static method takes one grammar.
#define STATIC(name, returns)                                                                         \
    frame::Signature {                                                                               \
        name, {{"g", frame::typed(&Grammar.type)}},                                                  \
            FRAME_DOC(FRAME_DOC_SECTION("Args:") FRAME_DOC_LINE("g (Grammar): a grammar")          \
                          FRAME_DOC_SECTION("Returns:") FRAME_DOC_LINE(returns))                    \
    }
// Each signature takes one argument `g`, typed as Grammar.
constexpr frame::Signature kIsLeftRegular = STATIC("IsLeftRegular", "bool: says if the given grammar is left-regular");
constexpr frame::Signature kIsRightRegular =
    STATIC("IsRightRegular", "bool: says if the given grammar is right-regular");
constexpr frame::Signature kIsRegular = STATIC("IsRegular", "bool: says if the given grammar is regular");
constexpr frame::Signature kAugment = STATIC("AugmentGrammar", "Grammar: the augmented grammar");
constexpr frame::Signature kReverse =
    STATIC("Reverse", "Grammar: the grammar equivalent to the reversed language of the given grammar");

}  // namespace

// Each entry is registered as a static method of Grammar, stopping at the first failure.
bool add_static_methods(frame::Module& m) {
#define STATIC_DEF(sig, body, result) \
    {sig.name, frame::function_call<sig, body>, nullptr, {{"g", "Grammar"}, {"return", result}}, {}, &sig}
    static const frame::FunctionDef statics[] = {
        STATIC_DEF(kIsLeftRegular, st_is_left_regular, "bool"), STATIC_DEF(kIsRightRegular, st_is_right_regular, "bool"),
        STATIC_DEF(kIsRegular, st_is_regular, "bool"),          STATIC_DEF(kAugment, st_augment, "Grammar"),
        STATIC_DEF(kReverse, st_reverse, "Grammar"),
    };
    for (const frame::FunctionDef& def : statics)
        if (!frame::add_static_method(grammar_type(), def, m.name)) return false;
    return true;
}

}  // namespace orvalt::grammar
