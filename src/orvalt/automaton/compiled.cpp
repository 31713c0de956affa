// The native form of a DFA: states numbered, characters grouped into classes (characters
// whose moves agree everywhere share a class), and each state's moves as a row of targets by
// class, or as the few classes on which it differs from another state's row (Compiled).
//
// It is a cache of the host-visible fields. It is dropped when those change: the `states`
// and `entries` dicts are watched (the host's dict watchers), the objects it was read from
// are compared by identity at each use, and a State read into a form announces a change of
// its name or accepting flag (`state_written`), which drops every form. What it could not
// see change at all (a destination list edited in place) it does not rely on: no form is
// built over it. After a change, the host path serves until it has done about as much work
// as a rebuild, so an automaton edited between feeds is not rebuilt at every feed.
#include "compiled.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "bridge.hpp"

namespace orvalt::automaton {

// Announced changes of a State some form was read from; a form serves while the count it
// was built at stands.
uint64_t state_edits = 0;

struct Compiled {
    bool valid = false;
    uint64_t edits = 0;    // `state_edits` when it was built
    size_t budget = 0;     // host-path work since the form went stale
    size_t threshold = 64; // work that pays for a rebuild
    // What it was read from (watched while valid).
    frame::Ref states, table, entries;
    std::vector<frame::Ref> objects, names;  // per state: the State and its name then
    bridge::Names index;
    std::unordered_map<PyObject*, int32_t> numbers;  // the States in `objects` to their numbers
    // Characters to classes (0: no move anywhere).
    static constexpr uint32_t kLow = 0x800;
    std::vector<int32_t> low;
    std::unordered_map<uint32_t, int32_t> high;
    int32_t classes = 0;
    // Moves, one record per state side by side in `code`, at the state's place:
    //   [0] 1 when accepting | the count of its exceptions << 1
    //   [1] where in `rows` the row it follows starts (the last row, of no moves, for a state
    //       that moves on its exceptions alone)
    //   [2] its number
    //   [3..] its exceptions, (class, place or -1) pairs sorted by class
    // A row gives a place or -1 per class. Most states of a lexer's DFA move as another one
    // does but on a few classes (a keyword's prefix as the identifier state, but on the
    // keyword's next letter), so their records take a few words, and what a scan reads of
    // thousands of keywords stays in the cache.
    std::vector<int32_t> code, rows;
    std::vector<int32_t> place;  // by number
    static constexpr uint32_t kLinear = 8;  // exceptions searched one by one up to this count
    frame::OverrideMemo feed_override;  // kept across rebuilds: it is about the class
    // The state last entered through this form.
    int32_t current = -1;
    PyObject* current_object = nullptr;  // compared only

    int32_t class_of(uint32_t cp) const {
        if (cp < low.size()) return low[cp];
        if (cp < kLow) return 0;
        auto it = high.find(cp);
        return it == high.end() ? 0 : it->second;
    }
    // The place the state at place `p` moves to on class `k` (not 0), or -1.
    static int32_t step(const int32_t* code, const int32_t* rows, int32_t p, int32_t k) {
        const int32_t* r = code + p;
        uint32_t n = uint32_t(r[0]) >> 1;
        const int32_t* e = r + 3;
        if (n <= kLinear) {
            for (uint32_t j = 0; j < n; ++j)
                if (e[2 * j] == k) return e[2 * j + 1];
        } else {
            uint32_t lo = 0, hi = n;
            while (lo < hi) {
                uint32_t mid = (lo + hi) / 2;
                if (e[2 * mid] < k) lo = mid + 1;
                else hi = mid;
            }
            if (lo < n && e[2 * lo] == k) return e[2 * lo + 1];
        }
        return rows[size_t(r[1]) + size_t(k)];
    }
    int32_t next(int32_t s, int32_t k) const {
        if (!k) return -1;
        int32_t p = step(code.data(), rows.data(), place[size_t(s)], k);
        return p < 0 ? -1 : code[size_t(p) + 2];
    }
    bool accepting(int32_t s) const { return code[size_t(place[size_t(s)])] & 1; }
    bool name_holds(int32_t s) const {
        return as_state(objects[size_t(s)].get())->name == names[size_t(s)].get();
    }
    // The number of one of the automaton's own States that still carries its name, found
    // by identity (no hashing of names); -1 for any other object. The last two found are
    // kept at hand: a scan asks for its start and stop states again and again.
    int32_t own_number(PyObject* state) {
        int32_t s = -1;
        if (state == recent_objects[0]) s = recent[0];
        else if (state == recent_objects[1]) s = recent[1];
        else if (auto it = numbers.find(state); it != numbers.end()) {
            s = it->second;
            recent_objects[1] = recent_objects[0];
            recent[1] = recent[0];
            recent_objects[0] = state;
            recent[0] = s;
        }
        return s >= 0 && name_holds(s) ? s : -1;
    }
    PyObject* recent_objects[2] = {};  // compared only (States held in `objects`)
    int32_t recent[2] = {-1, -1};
};

namespace compiled {
namespace {

using frame::Ref;
using native::Id;

// ---------------------------------------------------------------- dict watching

// The host gives an interpreter only a few dict watchers, and a watcher's callback carries no
// context of its own: so the module takes one watcher for the process and keeps which native
// forms read which dict. A form leaves the registry when it is released, so the registry
// holds live forms only and nothing in it is reachable from host code.
int watcher = -2;  // -2 not yet asked for, -1 none available
std::unordered_multimap<PyObject*, Compiled*> watched;

int on_dict_event(PyDict_WatchEvent, PyObject* dict, PyObject*, PyObject*) {
    auto [b, e] = watched.equal_range(dict);
    for (auto it = b; it != e; ++it) it->second->valid = false;
    return 0;
}

bool watch(PyObject* dict, Compiled* c) {
    if (watcher == -2) {
        watcher = PyDict_AddWatcher(on_dict_event);
        if (watcher < 0) PyErr_Clear();
    }
    if (watcher < 0) return false;
    if (!watched.count(dict) && PyDict_Watch(watcher, dict) < 0) {
        PyErr_Clear();
        return false;
    }
    watched.emplace(dict, c);
    return true;
}

void unwatch(PyObject* dict, Compiled* c) {
    auto [b, e] = watched.equal_range(dict);
    for (auto it = b; it != e; ++it)
        if (it->second == c) {
            watched.erase(it);
            break;
        }
    if (!watched.count(dict) && PyDict_Unwatch(watcher, dict) < 0) PyErr_Clear();
}

// Forgets the form's sources (and stops watching them).
void release(Compiled* c) {
    c->valid = false;
    if (c->states) unwatch(c->states.get(), c);
    if (c->entries) unwatch(c->entries.get(), c);
    c->states = c->table = c->entries = Ref();
    c->objects.clear();
    c->names.clear();
    c->index = bridge::Names();
    c->numbers.clear();
    c->recent_objects[0] = c->recent_objects[1] = nullptr;
    c->code.clear();
    c->rows.clear();
    c->place.clear();
    c->high.clear();
    c->current = -1;
    c->current_object = nullptr;
}

// ---------------------------------------------------------------- building

// Whether every move is keyed and led by objects that cannot change unseen: the watchers
// see the dicts change, not a list of destinations edited in place (nor a host-defined name
// type whose comparison may change), so such an automaton is fed through the host path.
// Run once per build: kept apart from the code that feeds.
[[gnu::cold]] bool plain(PyObject* states, PyObject* entries) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(states, &pos, &key, &value))
        if (!bridge::is_plain_name(key)) return false;
    return bridge::plain_moves(entries);  // a symbol of another kind has no native form either
}

// Writes the records of `c` (see Compiled) for the moves of `nfa` (deterministic), with
// the symbols' classes and the states' accepting flags. A state follows the row of the state
// most of its moves lead to when that costs fewer exceptions than its moves; a state whose
// moves are many and follow no row well gets a row of its own, within a bound on the rows'
// size (16 MB); any other lists its moves. False when the records would not be numbered by
// 32-bit places (no form then).
bool lay_out(Compiled* c, const native::Nfa& nfa, const std::vector<int32_t>& class_of,
             const std::vector<bool>& accepting) {
    const size_t n = size_t(nfa.size()), classes = size_t(c->classes);
    constexpr size_t kRowBudget = size_t(1) << 22;
    using Moves = std::vector<std::pair<int32_t, int32_t>>;  // (class, target number), by class
    std::vector<Moves> own(n);
    for (size_t s = 0; s < n; ++s) {
        Moves& m = own[s];
        for (const native::Move& mv : nfa.moves[s]) m.push_back({class_of[size_t(mv.symbol)], mv.target});
        std::sort(m.begin(), m.end());
        m.erase(std::unique(m.begin(), m.end(), [](auto& x, auto& y) { return x.first == y.first; }), m.end());
    }
    // The target most of a state's moves share (-1: none shared by two), and how many states
    // would follow each state's row.
    std::vector<int32_t> mode(n, -1), followers(n, 0);
    std::vector<int32_t> targets;
    for (size_t s = 0; s < n; ++s) {
        targets.clear();
        for (auto [k, t] : own[s]) targets.push_back(t);
        std::sort(targets.begin(), targets.end());
        size_t best = 1;
        for (size_t i = 0, j; i < targets.size(); i = j) {
            for (j = i; j < targets.size() && targets[j] == targets[i]; ++j) {}
            if (j - i > best) best = j - i, mode[s] = targets[i];
        }
        if (mode[s] >= 0) ++followers[size_t(mode[s])];
    }
    auto dense_enough = [&](size_t s) { return own[s].size() * 4 >= classes; };
    // Rows: first for the states most followed, then for dense states that follow none well.
    std::vector<int32_t> row_of(n, -1);  // where in `rows` (in classes) a state's own row will be
    size_t row_count = 0;
    auto give_row = [&](size_t s) {
        if (row_of[s] >= 0 || (row_count + 1) * classes > kRowBudget) return;
        row_of[s] = int32_t(row_count++);
    };
    std::vector<int32_t> by_followers;
    for (size_t s = 0; s < n; ++s)
        if (followers[s] && dense_enough(s)) by_followers.push_back(int32_t(s));
    std::stable_sort(by_followers.begin(), by_followers.end(),
                     [&](int32_t x, int32_t y) { return followers[size_t(x)] > followers[size_t(y)]; });
    for (int32_t s : by_followers) give_row(size_t(s));
    const std::vector<int32_t> followed = row_of;  // the rows others may follow
    // Each state's choice: its own row, another's row with exceptions, or its moves alone.
    std::vector<int32_t> follows(n, -1);
    std::vector<Moves> exceptions(n);
    for (size_t s = 0; s < n; ++s) {
        if (row_of[s] >= 0) {
            follows[s] = int32_t(s);
            continue;
        }
        // Where the moves differ from the mode's: a walk of both lists, tried only when the
        // mode's moves are few enough that the exceptions may be fewer than the moves.
        const Moves& mine = own[s];
        int32_t m = mode[s];
        bool follow = m >= 0 && followed[size_t(m)] >= 0 && own[size_t(m)].size() <= 2 * mine.size();
        Moves diff;
        if (follow) {
            const Moves& theirs = own[size_t(m)];
            size_t i = 0, j = 0;
            while ((i < mine.size() || j < theirs.size()) && diff.size() <= mine.size()) {
                if (j == theirs.size() || (i < mine.size() && mine[i].first < theirs[j].first)) {
                    diff.push_back(mine[i++]);
                } else if (i == mine.size() || theirs[j].first < mine[i].first) {
                    diff.push_back({theirs[j++].first, -1});
                } else {
                    if (mine[i].second != theirs[j].second) diff.push_back(mine[i]);
                    ++i, ++j;
                }
            }
            follow = diff.size() <= mine.size();
        }
        size_t cost = follow ? diff.size() : mine.size();
        if (cost > Compiled::kLinear && dense_enough(s)) give_row(s);
        if (row_of[s] >= 0) {
            follows[s] = int32_t(s);
        } else if (follow) {
            follows[s] = m;
            exceptions[s] = std::move(diff);
        } else {
            exceptions[s] = mine;
        }
    }
    // Records in depth-first order from the start, so that the states a lexeme passes through
    // sit side by side, several to a cache line.
    std::vector<int32_t> order;
    order.reserve(n);
    {
        std::vector<bool> seen(n, false);
        std::vector<int32_t> stack;
        auto visit = [&](int32_t s) {
            if (s < 0 || seen[size_t(s)]) return;
            seen[size_t(s)] = true;
            stack.push_back(s);
        };
        visit(nfa.start);
        for (size_t root = 0; root <= n; ++root) {
            while (!stack.empty()) {
                int32_t s = stack.back();
                stack.pop_back();
                order.push_back(s);
                for (size_t i = own[size_t(s)].size(); i-- > 0;) visit(own[size_t(s)][i].second);
            }
            if (root < n) visit(int32_t(root));
        }
    }
    c->place.assign(n, 0);
    size_t size = 0;
    for (int32_t s : order) {
        c->place[size_t(s)] = int32_t(size);
        size += 3 + 2 * exceptions[size_t(s)].size();
        if (size > size_t(INT32_MAX)) return false;
    }
    auto place_of = [&](int32_t t) { return t < 0 ? -1 : c->place[size_t(t)]; };
    c->code.assign(size, 0);
    c->rows.assign((row_count + 1) * classes, -1);
    const int32_t none = int32_t(row_count * classes);
    for (size_t s = 0; s < n; ++s) {
        int32_t* r = c->code.data() + c->place[s];
        r[0] = int32_t(accepting[s]) | int32_t(exceptions[s].size() << 1);
        r[1] = follows[s] < 0 ? none : int32_t(size_t(row_of[size_t(follows[s])]) * classes);
        r[2] = int32_t(s);
        int32_t* e = r + 3;
        for (auto [k, t] : exceptions[s]) *e++ = k, *e++ = place_of(t);
        if (row_of[s] >= 0)
            for (auto [k, t] : own[s]) c->rows[size_t(row_of[s]) * classes + size_t(k)] = place_of(t);
    }
    return true;
}

// Reads `a` into `c`; false (no error left set) when `a` has no native form: a field of the
// wrong kind, a move that is not plain (above), a symbol that is not one character, a state
// named other than its key.
bool build(AutomatonObject* a, Compiled* c) {
    release(c);
    if (!PyDict_CheckExact(a->states) || !table::is_table(a->transition_table) ||
        !PyDict_CheckExact(table::as_table(a->transition_table)->entries) ||
        !plain(a->states, table::as_table(a->transition_table)->entries))
        return false;
    bridge::Read r;
    if (!bridge::read(a, r, false)) {
        PyErr_Clear();
        return false;
    }
    if (r.branching || !table::is_table(a->transition_table)) return false;
    Id n = r.nfa.size();
    for (Id s = 0; s < n; ++s) {
        PyObject *key = r.names[size_t(s)].get(), *name = as_state(r.states[size_t(s)].get())->name;
        if (key == name) continue;
        if (key == Py_None || name == Py_None || PyUnicode_Compare(key, name) != 0) {
            PyErr_Clear();
            return false;
        }
    }
    std::vector<uint32_t> code(r.symbols.size());
    for (size_t k = 0; k < r.symbols.size(); ++k) {
        PyObject* s = r.symbols[k].get();
        if (!PyUnicode_CheckExact(s) || PyUnicode_GET_LENGTH(s) != 1) return false;
        code[k] = PyUnicode_READ_CHAR(s, 0);
    }

    // Characters whose moves agree in every state share a class.
    std::vector<std::vector<std::pair<Id, Id>>> columns(r.symbols.size());
    for (Id s = 0; s < n; ++s)
        for (const native::Move& m : r.nfa.moves[size_t(s)]) columns[size_t(m.symbol)].push_back({s, m.target});
    std::vector<int32_t> class_of(r.symbols.size(), 0);
    {
        std::unordered_map<uint64_t, std::vector<size_t>> by_hash;
        c->classes = 1;
        for (size_t k = 0; k < columns.size(); ++k) {
            if (columns[k].empty()) continue;
            uint64_t h = 1469598103934665603ull;
            for (auto [s, t] : columns[k]) h = (h ^ (uint64_t(uint32_t(s)) << 32 | uint32_t(t))) * 1099511628211ull;
            auto& same = by_hash[h];
            for (size_t other : same)
                if (columns[other] == columns[k]) class_of[k] = class_of[other];
            if (!class_of[k]) {
                class_of[k] = c->classes++;
                same.push_back(k);
            }
        }
    }
    uint32_t top = 0;  // the table of low code points reaches the highest one in use
    for (uint32_t cp : code)
        if (cp < Compiled::kLow) top = std::max(top, cp + 1);
    c->low.assign(top, 0);
    for (size_t k = 0; k < code.size(); ++k) {
        if (code[k] < Compiled::kLow) c->low[code[k]] = class_of[k];
        else if (class_of[k]) c->high[code[k]] = class_of[k];
    }
    std::vector<bool> accepting(static_cast<size_t>(n));
    for (Id s = 0; s < n; ++s) accepting[size_t(s)] = as_state(r.states[size_t(s)].get())->final;
    if (!lay_out(c, r.nfa, class_of, accepting)) return false;

    c->objects = std::move(r.states);
    c->names.reserve(size_t(n));
    for (Id s = 0; s < n; ++s) c->names.push_back(Ref::borrow(as_state(c->objects[size_t(s)].get())->name));
    c->index = std::move(r.index);
    for (Id s = 0; s < n; ++s) c->numbers.emplace(c->objects[size_t(s)].get(), s);
    c->states = Ref::borrow(a->states);
    c->table = Ref::borrow(a->transition_table);
    c->entries = Ref::borrow(table::as_table(a->transition_table)->entries);
    if (!watch(c->states.get(), c)) return release(c), false;
    if (!watch(c->entries.get(), c)) return release(c), false;
    for (const Ref& o : c->objects) as_state(o.get())->compiled = true;
    c->edits = state_edits;
    c->valid = true;
    c->threshold = 2 * size_t(n) + 64;
    return true;
}

bool current(AutomatonObject* a, Compiled* c) {
    return c->valid && c->edits == state_edits && a->states == c->states.get() && a->transition_table == c->table.get() &&
           table::as_table(c->table.get())->entries == c->entries.get();
}

Compiled* form_of(AutomatonObject* a) {
    if (!a->compiled) a->compiled = new Compiled;
    return a->compiled;
}

// The slow part of `ready`: the form is stale or was never built.
Compiled* rebuilt(AutomatonObject* a, size_t work) {
    Compiled* c = form_of(a);
    if (current(a, c)) return c;
    c->budget += work;
    if (c->budget < c->threshold) return nullptr;
    c->budget = 0;
    if (build(a, c)) return c;
    c->threshold *= 4;  // an automaton without a native form: ask again much later
    return nullptr;
}

// The form of `a`, built when the host path has done `work` more and that pays for it;
// null when the host path should serve.
inline Compiled* ready(AutomatonObject* a, size_t work) {
    Compiled* c = a->compiled;
    return c && current(a, c) ? c : rebuilt(a, work);
}

// The number of the state that carries the name of the State `state`: the automaton's own
// States by identity, any other by its name (-1 when no state has it). False (no error left
// set) when the name is not a str.
bool number_of(Compiled* c, PyObject* state, int32_t& s) {
    if ((s = c->own_number(state)) >= 0) return true;
    Id id;
    if (!c->index.find(as_state(state)->name, id)) {
        PyErr_Clear();
        return false;
    }
    s = id;
    return true;
}

// The number of `a`'s current state, or -1.
int32_t current_state(AutomatonObject* a, Compiled* c) {
    PyObject* cur = a->current_state;
    int32_t s = -1;
    if (cur == c->current_object && c->current >= 0) s = c->current;
    else if (!is_state(cur) || !number_of(c, cur, s)) return -1;
    if (s < 0 || !c->name_holds(s)) return -1;
    // A State that is not the automaton's own but carries the same name moves the same way.
    PyObject* name = as_state(cur)->name;
    if (name != c->names[size_t(s)].get()) {
        if (name == Py_None || c->names[size_t(s)].get() == Py_None) return -1;
        int same = PyUnicode_Compare(name, c->names[size_t(s)].get());
        if (same != 0) {
            PyErr_Clear();
            return -1;
        }
    }
    return s;
}

}  // namespace

void state_written(StateObject* state) {
    if (state->compiled) ++state_edits;
}

bool feed(AutomatonObject* a, PyObject* symbol) {
    if (!PyUnicode_CheckExact(symbol) || PyUnicode_GET_LENGTH(symbol) != 1) return false;
    Compiled* c = ready(a, 1);
    if (!c) return false;
    int32_t s = current_state(a, c);
    if (s < 0) return false;
    int32_t t = c->next(s, c->class_of(PyUnicode_READ_CHAR(symbol, 0)));
    if (t < 0) {
        a->stuck = true;
        return true;
    }
    if (!c->name_holds(t)) return false;
    c->current = t;
    c->current_object = c->objects[size_t(t)].get();
    frame::assign(a->current_state, c->current_object);
    return true;
}

namespace {

// Lexemes `scan` passes over before it hands back, so that its caller can look at signals.
constexpr int kScanBatch = 4096;

// A second automaton fed the same characters from its start state, for `scan`: where it
// stands after the first character and after the longest match so far.
struct Companion {
    const Compiled* c;
    int32_t state;
    bool stuck = false;
    std::pair<int32_t, bool> after_first{-1, false}, after_match{-1, false};

    // Whether it accepts what it was fed of the lexeme (which ends at a match or after
    // its first character).
    const std::pair<int32_t, bool>& after(bool matched) const { return matched ? after_match : after_first; }
};

// Where one longest match left the form: the state it stopped in, the last accepting state it
// entered (-1: none) and where.
struct Match {
    int32_t state;
    int32_t match = -1;
    Py_ssize_t stop, match_end = -1;
    bool stuck = false;
};

// What one run reads of a form, in locals that the loop keeps in registers. It goes from
// place to place (see Compiled); numbers are only where it starts and stops.
struct View {
    const Compiled* c;
    const int32_t* low;
    uint32_t low_size;
    const int32_t* code;
    const int32_t* rows;

    explicit View(const Compiled* form)
        : c(form), low(form->low.data()), low_size(uint32_t(form->low.size())), code(form->code.data()),
          rows(form->rows.data()) {}
    int32_t next(int32_t p, Py_UCS4 ch) const {
        int32_t k = ch < low_size ? low[ch] : c->class_of(ch);
        return k ? Compiled::step(code, rows, p, k) : -1;
    }
    bool final(int32_t p) const { return code[p] & 1; }
    int32_t place(int32_t s) const { return s < 0 ? -1 : c->place[size_t(s)]; }
    int32_t number(int32_t p) const { return p < 0 ? -1 : code[p + 2]; }
};

// The longest match from state `s` over text[i:end] (characters of `Char`), stopped after the
// character that leaves the form stuck or enters `stop_at`; `with` is fed along.
template <typename Char, bool Paired>
void longest(const Compiled* c, int32_t s, int32_t stop_at, const Char* chars, Py_ssize_t i, Py_ssize_t end,
             Companion* with, Match& m) {
    const View v(c);
    const Py_ssize_t first = i;
    int32_t p = v.place(s), stop = v.place(stop_at), match = -1;
    Py_ssize_t match_end = -1;
    bool stuck = false;
    // The companion in locals too; written back at the end.
    View w(Paired ? with->c : c);
    int32_t cp = Paired ? w.place(with->state) : 0;
    bool cstuck = Paired ? with->stuck : true;
    std::pair<int32_t, bool> after_first{-1, false}, after_match{-1, false};
    for (; i < end; ++i) {
        Py_UCS4 ch = chars[i];
        if constexpr (Paired) {
            if (!cstuck) {
                int32_t u = w.next(cp, ch);
                if (u < 0) cstuck = true;
                else cp = u;
            }
            if (i == first) after_first = {cp, cstuck};
        }
        int32_t t = v.next(p, ch);
        if (t < 0) {
            stuck = true;
            break;
        }
        p = t;
        if (t == stop) break;
        if (v.final(t)) {
            match = t;
            match_end = i + 1;
            if constexpr (Paired) after_match = {cp, cstuck};
        }
    }
    m.state = v.number(p);
    m.stop = i;
    m.match = v.number(match);
    m.match_end = match_end;
    m.stuck = stuck;
    if constexpr (Paired) {
        with->state = w.number(cp);
        with->stuck = cstuck;
        with->after_first = {w.number(after_first.first), after_first.second};
        with->after_match = {w.number(after_match.first), after_match.second};
    }
}

template <bool Paired>
void longest(const Compiled* c, int32_t s, int32_t stop_at, PyObject* text, Py_ssize_t i, Py_ssize_t end,
             Companion* with, Match& m) {
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND: return longest<Py_UCS1, Paired>(c, s, stop_at, PyUnicode_1BYTE_DATA(text), i, end, with, m);
        case PyUnicode_2BYTE_KIND: return longest<Py_UCS2, Paired>(c, s, stop_at, PyUnicode_2BYTE_DATA(text), i, end, with, m);
        default: return longest<Py_UCS4, Paired>(c, s, stop_at, PyUnicode_4BYTE_DATA(text), i, end, with, m);
    }
}

// `a` standing in the state numbered `s` of its form, stuck or not.
void stand(AutomatonObject* a, Compiled* c, int32_t s, bool stuck) {
    a->stuck = stuck;
    c->current = s;
    c->current_object = c->objects[size_t(s)].get();
    frame::assign(a->current_state, c->current_object);
}

// What `run` reports of a match, and the automaton where the run left it.
void report(AutomatonObject* a, Compiled* c, const Match& m, RunResult* out) {
    out->stop = m.stop;
    out->match_end = m.match_end;
    out->match_state = m.match >= 0 ? Py_NewRef(c->objects[size_t(m.match)].get()) : nullptr;
    stand(a, c, m.state, m.stuck);
}

// The form of `dfa` and the number of the state the run starts from, with the stop state's
// number: false when the host path must serve.
bool prepare(DFAObject* dfa, Py_ssize_t work, PyObject* stop, Compiled*& c, int32_t& s, int32_t& stop_at) {
    AutomatonObject* a = &dfa->base;
    c = ready(a, size_t(work > 0 ? work : 0));
    if (!c || (s = current_state(a, c)) < 0) return false;
    stop_at = -1;
    return stop == Py_None || number_of(c, stop, stop_at);
}

}  // namespace

int run(DFAObject* dfa, PyObject* text, Py_ssize_t start, Py_ssize_t end, PyObject* stop, RunResult* out) {
    AutomatonObject* a = &dfa->base;
    if (a->stuck) {  // feeding a stuck automaton changes nothing and stops at once
        out->stop = start < end ? start : end;
        return 1;
    }
    Compiled* c;
    int32_t s, stop_at;
    Match m;
    if (!prepare(dfa, end - start, stop, c, s, stop_at)) return 0;
    longest<false>(c, s, stop_at, text, start, end, nullptr, m);
    report(a, c, m, out);
    return 1;
}

int scan(DFAObject* dfa, DFAObject* companion, PyObject* text, Py_ssize_t start, Py_ssize_t end, PyObject* stop,
         ScanResult* out) {
    AutomatonObject *a = &dfa->base, *b = &companion->base;
    if (dfa == companion || a->stuck || a->current_state != a->start_state || start >= end) return 0;
    Compiled *c, *d = ready(b, size_t(end - start));
    int32_t s0, stop_at;
    if (!d || !prepare(dfa, end - start, stop, c, s0, stop_at)) return 0;
    int32_t i0 = d->own_number(b->start_state);
    if (i0 < 0) return 0;
    // Lexemes the companion accepts are passed over: between them the DFA stands restarted,
    // which is where each one's run starts. A batch at most, so the caller sees signals.
    Py_ssize_t at = start;
    std::pair<int32_t, bool> ignored{-1, false};  // the companion after the last lexeme passed over
    for (int lexemes = 0; at < end && lexemes < kScanBatch; ++lexemes) {
        Companion with{d, i0};
        Match m;
        longest<true>(c, s0, stop_at, text, at, end, &with, m);
        bool matched = m.match_end > at;
        auto after = with.after(matched);
        if (after.second || !d->accepting(after.first)) {
            out->next = at;
            out->ran = true;
            report(a, c, m, &out->run);
            stand(b, d, after.first, after.second);
            return 1;
        }
        ignored = after;
        at = matched ? m.match_end : at + 1;
    }
    if (at == start) return 0;
    out->next = at;
    out->ran = false;
    stand(b, d, ignored.first, ignored.second);
    return 1;
}

frame::OverrideMemo& feed_memo(AutomatonObject* a) { return form_of(a)->feed_override; }

int traverse(AutomatonObject* a, visitproc visit, void* arg) {
    Compiled* c = a->compiled;
    if (!c) return 0;
    Py_VISIT(c->states.get());
    Py_VISIT(c->table.get());
    Py_VISIT(c->entries.get());
    for (const Ref& o : c->objects) Py_VISIT(o.get());
    for (const Ref& o : c->names) Py_VISIT(o.get());
    return 0;
}

void drop(AutomatonObject* a) {
    Compiled* c = a->compiled;
    if (!c) return;
    a->compiled = nullptr;
    release(c);
    delete c;
}

}  // namespace compiled
}  // namespace orvalt::automaton
