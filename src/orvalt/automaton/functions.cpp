// The module's functions: automata of words, and the union, closures and concatenation
// (Thompson's constructions over copies of the operands).
#include <algorithm>
#include <map>
#include <string>

#include "bridge.hpp"

namespace orvalt::automaton {

using bridge::obj;
using bridge::Piece;
using bridge::Read;
using frame::Ref;
using native::Id;

namespace {

// Reinterprets the object returned by bridge::write as the module type that the call site asks
// for; nothing is checked here.
template <typename T>
T* typed(PyObject* o) { return reinterpret_cast<T*>(o); }

// The characters of `word` as symbols, numbered in the fixed symbol order.
bool word_symbols(PyObject* word, bridge::Symbols& symbols, std::vector<Id>& ids) {
    // Each character is taken as a one-character substring and interned. The ids pushed are
    // interning ids, so callers map them through the order that symbols.finish gives.
    Py_ssize_t n = PyUnicode_GET_LENGTH(word);
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref c = Ref::steal(PyUnicode_Substring(word, i, i + 1));
        // A failed substring leaves a null Ref, which is treated like a failed intern, so the
        // function returns false.
        Id id = c ? symbols.intern(c.get()) : -1;
        if (id < 0) return false;
        ids.push_back(id);
    }
    return true;
}

// Used for each item of a words sequence, since only the single word argument is type-checked by
// the frame.
bool check_word(PyObject* word) {
    if (PyUnicode_Check(word)) return true;
    frame::raise_expected("str", word);
    return false;
}

}  // namespace

// Builds a chain of len(word)+1 states where only the last accepts. For "ab" that is 0 -a-> 1 -b->
// 2 with state 2 accepting; for the empty word it is one state that is both the start and
// accepting.
DFAObject* get_word_automaton(PyObject* word, int) {
    if (!frame::check_typed_arg(word, &PyUnicode_Type, "word", true)) return nullptr;
    bridge::Symbols symbols;
    std::vector<Id> ids, order;
    if (!word_symbols(word, symbols, ids) || !symbols.finish(order)) return nullptr;
    bridge::Out out;
    out.nfa.start = 0;
    out.nfa.symbols = Id(order.size());
    // The extra last pass adds the accepting end state. From then on, every pass i > 0 links state
    // s-1 to s on character i-1, translated to its final symbol number.
    for (size_t i = 0; i <= ids.size(); ++i) {
        Id s = out.nfa.add_state(i == ids.size());
        if (i) out.nfa.moves[size_t(s) - 1].push_back({order[size_t(ids[i - 1])], s});
    }
    out.symbols = symbols.objects();
    return typed<DFAObject>(bridge::write(DFA.type, out));
}

NFAObject* get_words_automaton_with_value(PyObject* words, PyObject* value, int, WordsOptions* options) {
    // Without options, or with given below 1, option 1 (shared prefixes) applies.
    int option = options && options->given >= 1 ? options->option : 1;
    // Copies any iterable into a list, so it can be indexed by position and sized while the words
    // are read.
    Ref list = Ref::steal(PySequence_List(words));
    if (!list) return nullptr;
    bridge::Symbols symbols;
    bridge::Out out;
    native::Nfa& nfa = out.nfa;
    nfa.start = nfa.add_state(false);
    // With option 1, a word that reuses a (state, symbol) edge follows the existing state. "ab"
    // and "ac" then make four states: 0 -a-> 1, 1 -b-> 2, 1 -c-> 3.
    std::map<std::pair<Id, Id>, Id> child;  // the trie's edges: (state, symbol) -> state
    std::vector<Id> ids;
    for (Py_ssize_t w = 0; w < PyList_GET_SIZE(list.get()); ++w) {
        PyObject* word = PyList_GET_ITEM(list.get(), w);
        ids.clear();
        if (!check_word(word) || !word_symbols(word, symbols, ids)) return nullptr;
        Id at = nfa.start;
        if (option != 1) {  // each word on a path of its own
            Id head = nfa.add_state(false);
            nfa.empty[size_t(at)].push_back(head);
            at = head;
        }
        for (Id symbol : ids) {
            auto [it, fresh] = child.try_emplace({at, symbol}, 0);
            if (fresh || option != 1) {
                it->second = nfa.add_state(false);
                nfa.moves[size_t(at)].push_back({symbol, it->second});
            }
            at = it->second;
        }
        // A repeated word, or the empty word at the start, only sets a flag again, so it adds no
        // states.
        nfa.accepting[size_t(at)] = 1;
    }
    // Symbol numbers are final only after every word is interned, so the moves built with
    // interning ids are renumbered afterwards.
    std::vector<Id> order;
    if (!symbols.finish(order)) return nullptr;
    for (auto& moves : nfa.moves)
        for (native::Move& m : moves) m.symbol = order[size_t(m.symbol)];
    nfa.symbols = Id(order.size());
    nfa.normalize();
    // One value per state: `value` for accepting states and None elsewhere, in state order after
    // normalize.
    for (Id s = 0; s < nfa.size(); ++s) out.values.push_back(Ref::borrow(nfa.accepting[size_t(s)] ? value : Py_None));
    out.symbols = symbols.objects();
    return typed<NFAObject>(bridge::write(NFA.type, out));
}

NFAObject* _automaton_union(PyObject* automata) {
    Piece out;
    if (!bridge::united(automata, out)) return nullptr;
    return typed<NFAObject>(bridge::write(NFA.type, out));
}

NFAObject* _automaton_closure(AutomatonObject* a, int kind) {
    // The kind is checked before the automaton is read, so a bad kind fails without any reading.
    if (kind < 0 || kind > 2) {
        PyErr_Format(PyExc_ValueError, "closure kind must be 0, 1 or 2, got %d", kind);
        return nullptr;
    }
    Read r;
    Piece out;
    if (!bridge::read(a, r, true) || !bridge::closure(bridge::piece_of(r), kind, out)) return nullptr;
    return typed<NFAObject>(bridge::write(NFA.type, out));
}

NFAObject* _automaton_concatenation(AutomatonObject* a, AutomatonObject* b) {
    Read ra, rb;
    // The first automaton that fails to read ends the call, and b is not read when a fails.
    if (!bridge::read(a, ra, true) || !bridge::read(b, rb, true)) return nullptr;
    Piece out;
    if (!bridge::concatenation(bridge::piece_of(ra), bridge::piece_of(rb), out)) return nullptr;
    return typed<NFAObject>(bridge::write(NFA.type, out));
}

// ---------------------------------------------------------------- host-visible forms

namespace {

constexpr frame::ArgCheck kAutomaton = frame::typed(&Automaton.type);

constexpr frame::Signature kWord{"get_word_automaton", {{"word"}}, "A DFA that accepts exactly the text `word`."};
PyObject* word_automaton(PyObject* word) { return obj(get_word_automaton(word, 0)); }

constexpr frame::Signature kWords{
    "get_words_automaton_with_value",
    {{"words"}, {"value"}, {"option", {}, "1"}},
    "An NFA that accepts exactly the texts in `words`, its accepting states valued `value`;\n"
    "with `option` 1 (the default) the words share their common prefixes."};
PyObject* words_automaton(PyObject* words, PyObject* value, int32_t option) {
    // given is set to 1 so that the option passed by the host is used, default 1 included.
    WordsOptions options{1, option};
    return obj(get_words_automaton_with_value(words, value, 0, &options));
}

constexpr frame::Signature kUnion{"_automaton_union", {{"automata"}}, "An NFA for the union of the given automata."};
PyObject* union_automaton(PyObject* automata) { return obj(_automaton_union(automata)); }

constexpr frame::Signature kClosure{
    "_automaton_closure",
    {{"a", kAutomaton}, {"kind"}},
    "An NFA for `a` repeated: kind 0 zero or more times, 1 one or more, 2 zero or one."};
PyObject* closure_automaton(PyObject* a, int32_t kind) { return obj(_automaton_closure(as_automaton(a), kind)); }

constexpr frame::Signature kConcatenation{"_automaton_concatenation",
                                          {{"a", kAutomaton}, {"b", kAutomaton}},
                                          "An NFA for a word of `a` followed by a word of `b`."};
PyObject* concatenation_automaton(PyObject* a, PyObject* b) {
    return obj(_automaton_concatenation(as_automaton(a), as_automaton(b)));
}

}  // namespace

// Registers the five functions on the module in table order and stops at the first set that fails.
bool bridge::add_functions(frame::Module& m) {
    static const frame::FunctionDef defs[] = {
        frame::function<kWord, word_automaton>(),
        frame::function<kWords, words_automaton>(),
        frame::function<kUnion, union_automaton>(),
        frame::function<kClosure, closure_automaton>(),
        frame::function<kConcatenation, concatenation_automaton>(),
    };
    for (const frame::FunctionDef& def : defs)
        if (!m.set(def.name, frame::make_function(def, m.name, nullptr))) return false;
    return true;
}

}  // namespace orvalt::automaton
