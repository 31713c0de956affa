// The GOTO and ACTION tables as the table pass writes them, before any host object exists:
// entries in the order first written (writing again keeps the place), and the first
// conflict with what it is to be raised with.
#pragma once
#include <cstdint>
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
        at_state(s);
        int i = size_t(x) < action_at_.size() ? action_at_[size_t(x)] : -1;
        return i < 0 ? nullptr : &actions[size_t(i)];
    }
    // Keeps the first conflict; the pass stops there.
    void clash(bool shift_reduce, int s, int x, Held k3, int v3, Held k4, int v4) {
        conflict = Conflict{shift_reduce, s, x, k3, v3, k4, v4};
        has_conflict = true;
    }

private:
    // The passes write a state's entries while they are at it, one state after another, so
    // the entries of the current state are found by symbol alone. A state met again (which
    // the passes never do) finds its entries by a search.
    void at_state(int s) {
        if (s == state_) return;
        for (int x : touched_) goto_at_[size_t(x)] = action_at_[size_t(x)] = -1;
        touched_.clear();
        state_ = s;
        if (size_t(s) >= seen_.size()) seen_.resize(size_t(s) + 1, false);
        if (!seen_[size_t(s)]) {
            seen_[size_t(s)] = true;
            return;
        }
        auto find = [&](const std::vector<Entry>& entries, std::vector<int>& at) {
            for (size_t i = 0; i < entries.size(); ++i)
                if (entries[i].state == s) mark(at, entries[i].symbol, int(i));
        };
        find(gotos, goto_at_);
        find(actions, action_at_);
    }
    void mark(std::vector<int>& at, int x, int i) {
        if (size_t(x) >= goto_at_.size()) {
            goto_at_.resize(size_t(x) + 1, -1);
            action_at_.resize(size_t(x) + 1, -1);
        }
        if (goto_at_[size_t(x)] < 0 && action_at_[size_t(x)] < 0) touched_.push_back(x);
        at[size_t(x)] = i;
    }
    void set(std::vector<Entry>& entries, std::vector<int>& at, Entry e) {
        at_state(e.state);
        int i = size_t(e.symbol) < at.size() ? at[size_t(e.symbol)] : -1;
        if (i >= 0) {
            entries[size_t(i)] = e;
            return;
        }
        mark(at, e.symbol, int(entries.size()));
        entries.push_back(e);
    }
    int state_ = -1;
    std::vector<int> goto_at_, action_at_;  // symbol -> the current state's entry, or -1
    std::vector<int> touched_;              // the symbols with an entry in the current state
    std::vector<bool> seen_;                // the states met so far
};

}  // namespace orvalt::lalr
