// The GOTO and ACTION tables as the table pass writes them, before any host object exists:
// entries in the order first written (writing again keeps the place), and the first
// conflict with what it is to be raised with.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace orvalt::lalr {

enum class Act { Shift, Reduce, Accept };

struct Entry {
    int state, symbol;
    Act act;
    int target;  // Shift: a state; Reduce: a production (LALR) or an LR(1) item; Accept: -1
};

// What a conflict's third and fourth arguments are made from.
enum class Held {
    State,           // the state numbered `value`
    Production,      // g's own production numbered `value`
    StartProduction, // Production(S', [S]), made anew
    ItemProduction,  // Production(head, left) of the LR(1) item numbered `value`, made anew
};

struct Conflict {
    bool shift_reduce;
    int state, symbol;
    Held third_kind;
    int third;
    Held fourth_kind;
    int fourth;
};

class Tables {
public:
    std::vector<Entry> gotos, actions;
    bool has_conflict = false;
    Conflict conflict{};

    void set_goto(int s, int x, int target) { set(gotos, goto_at_, Entry{s, x, Act::Shift, target}); }
    void set_action(int s, int x, Act act, int target) { set(actions, action_at_, Entry{s, x, act, target}); }
    Entry* action(int s, int x) {
        auto at = action_at_.find(key(s, x));
        return at == action_at_.end() ? nullptr : &actions[size_t(at->second)];
    }
    // Keeps the first conflict; the pass stops there.
    void clash(bool shift_reduce, int s, int x, Held k3, int v3, Held k4, int v4) {
        conflict = Conflict{shift_reduce, s, x, k3, v3, k4, v4};
        has_conflict = true;
    }

private:
    static int64_t key(int s, int x) { return int64_t(s) << 32 | uint32_t(x); }
    static void set(std::vector<Entry>& entries, std::unordered_map<int64_t, int>& at, Entry e) {
        auto [found, fresh] = at.try_emplace(key(e.state, e.symbol), int(entries.size()));
        if (fresh) entries.push_back(e);
        else entries[size_t(found->second)] = e;
    }
    std::unordered_map<int64_t, int> goto_at_, action_at_;
};

}  // namespace orvalt::lalr
