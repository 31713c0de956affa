// A mirror of the host's set table: the same probe sequence, resize rule, dummies and copy
// paths, over small integer keys with the hashes their objects would have. A set built here
// by the same adds, discards and copies as a host set has exactly that set's table, so it
// iterates in the same order, and `write` gives the host set with that very table.
//
// The construction's observable orders (item texts spell their lookahead sets in iteration
// order; set and dict orders follow the hashes of those texts) are born in such tables, so
// the native construction keeps them here instead of in host sets.
#pragma once
#include <Python.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "frame/internals.hpp"

namespace orvalt::lalr {

// Where the tables of larger sets come from while a construction runs: one arena per
// construction, released at once when it ends (sets made outside one use the heap).
class SlotArena;

class ShadowSet {
public:
    static constexpr int32_t kUnused = -1;
    static constexpr int32_t kDummy = -2;
    struct Slot {
        int32_t hash;  // the host hash (a sign-extended 32-bit value; never -1)
        int32_t key;   // kUnused, kDummy or the caller's key
    };

    ShadowSet() { clear_small(); }
    ~ShadowSet() { release(); }
    ShadowSet(ShadowSet&& o) noexcept { take(o); }
    ShadowSet& operator=(ShadowSet&& o) noexcept {
        if (this != &o) {
            release();
            take(o);
        }
        return *this;
    }
    // A clone of the table (not the host's copy, which may lay the entries out anew: see
    // copy_from).
    ShadowSet(const ShadowSet& o) : mask_(o.mask_), fill_(o.fill_), used_(o.used_) {
        if (o.big_) {
            big_ = allocate(mask_ + 1);
            std::memcpy(big_, o.big_, sizeof(Slot) * (mask_ + 1));
        } else {
            std::memcpy(small_, o.small_, sizeof small_);
        }
    }
    ShadowSet& operator=(const ShadowSet& o) {
        if (this != &o) *this = ShadowSet(o);
        return *this;
    }

    size_t size() const { return used_; }
    size_t mask() const { return mask_; }
    const Slot* table() const { return big_ ? big_ : small_; }

    template <typename Fn>
    void each(Fn&& fn) const {
        const Slot* t = table();
        for (size_t i = 0; i <= mask_; ++i)
            if (t[i].key >= 0) fn(t[i].key);
    }

    // `eq(a, b)` decides whether two different keys with equal hashes are equal elements.
    template <typename Eq>
    bool contains(int32_t key, int32_t hash, Eq&& eq) const {
        return lookup(key, hash, eq) != nullptr;
    }

    // The index of the slot holding `key`, a member.
    template <typename Eq>
    size_t slot_of(int32_t key, int32_t hash, Eq&& eq) const {
        return size_t(lookup(key, hash, eq) - table());
    }

    // The host's add: returns whether the key was added.
    template <typename Eq>
    bool add(int32_t key, int32_t hash, Eq&& eq) {
        Slot* t = table();
        size_t mask = mask_;
        size_t perturb = size_t(int64_t(hash));
        size_t i = perturb & mask;
        Slot* freeslot = nullptr;
        for (;;) {
            Slot* e = &t[i];
            int probes = i + kLinearProbes <= mask ? kLinearProbes : 0;
            do {
                if (e->key == kUnused) goto unused_or_dummy;
                // The host takes the last dummy met before the unused entry.
                if (e->key == kDummy) {
                    freeslot = e;
                } else if (e->hash == hash && (e->key == key || eq(e->key, key))) {
                    return false;
                }
                ++e;
            } while (probes--);
            perturb >>= kPerturbShift;
            i = (i * 5 + 1 + perturb) & mask;
            continue;
        unused_or_dummy:
            if (freeslot) {
                ++used_;
                *freeslot = Slot{hash, key};
                return true;
            }
            ++fill_;
            ++used_;
            *e = Slot{hash, key};
            if (fill_ * 5 >= mask * 3) resize(used_ > 50000 ? used_ * 2 : used_ * 4);
            return true;
        }
    }

    // The host's discard: returns whether an element was removed (it leaves a dummy).
    template <typename Eq>
    bool discard(int32_t key, int32_t hash, Eq&& eq) {
        Slot* e = const_cast<Slot*>(lookup(key, hash, eq));
        if (!e) return false;
        *e = Slot{-1, kDummy};
        --used_;
        return true;
    }

    // `self |= other` on a new, empty set: the host's copy of a set (set(other), and the
    // copies that constructors make).
    void copy_from(const ShadowSet& o) {
        if (o.used_ == 0) {
            clear_small();
            return;
        }
        release();
        // The host resizes an empty set once to fit the other's members, then copies the
        // other's table slot by slot when both have one size and the other no dummies, and
        // inserts its members in table order otherwise.
        size_t size = PySet_MINSIZE;
        if (o.used_ * 5 >= 7 * 3)
            while (size <= o.used_ * 2) size <<= 1;
        Slot* t = size > PySet_MINSIZE ? (big_ = allocate(size)) : small_;
        mask_ = size - 1;
        fill_ = used_ = o.used_;
        if (size == o.mask_ + 1 && o.fill_ == o.used_) {
            std::memcpy(t, o.table(), sizeof(Slot) * size);
            return;
        }
        for (size_t i = 0; i < size; ++i) t[i] = Slot{0, kUnused};
        const Slot* ot = o.table();
        for (size_t i = 0; i <= o.mask_; ++i)
            if (ot[i].key >= 0) insert_clean(t, mask_, ot[i]);
    }

    // This set as a view of `o`'s table: the same table, read where it is. Neither set may
    // change afterwards, and `o` must outlive the view (which never frees the table).
    void view(const ShadowSet& o) {
        release();
        std::memcpy(small_, o.small_, sizeof small_);
        big_ = o.big_;
        arena_ = o.arena_;
        viewed_ = big_ != nullptr;
        mask_ = o.mask_;
        fill_ = o.fill_;
        used_ = o.used_;
    }

    // Whether copy_from(*this) would lay the entries out exactly as here.
    bool copies_as_is() const {
        size_t size = PySet_MINSIZE;
        if (used_ * 5 >= 7 * 3)
            while (size <= used_ * 2) size <<= 1;
        return used_ != 0 && size == mask_ + 1 && fill_ == used_;
    }

    // Gives the empty host set `set` this table, with objects[key] (borrowed) as the keys and
    // `dummy` (the host's own dummy entry) where this table has one. False on memory failure.
    bool write(PyObject* set, PyObject* const* objects, PyObject* dummy) const {
        const Slot* s = table();
        return frame::internals::write_set(set, mask_ + 1, fill_, used_, [&](size_t i) {
            int32_t key = s[i].key;
            return key >= 0 ? frame::internals::SetEntry{Py_NewRef(objects[key]), s[i].hash}
                   : key == kDummy ? frame::internals::SetEntry{dummy, -1}
                                   : frame::internals::SetEntry{nullptr, 0};
        });
    }

    // This table as host entries, the keys borrowed: what write() gives a set, for sets to be
    // given copies of it (write_copy).
    void entries(std::vector<frame::internals::SetEntry>& out, PyObject* const* objects, PyObject* dummy) const {
        out.resize(mask_ + 1);
        const Slot* s = table();
        for (size_t i = 0; i <= mask_; ++i) {
            int32_t key = s[i].key;
            out[i].key = key >= 0 ? objects[key] : key == kDummy ? dummy : nullptr;
            out[i].hash = key >= 0 ? s[i].hash : key == kDummy ? -1 : 0;
        }
    }

    // Gives the empty host set `set` a copy of `entries` (from entries(), of a table with
    // `fill` and `used`), taking a reference to each of `members` (its keys). False on memory
    // failure.
    static bool write_copy(PyObject* set, const std::vector<frame::internals::SetEntry>& entries, size_t fill,
                           size_t used, const std::vector<PyObject*>& members) {
        if (!frame::internals::write_set(set, entries.size(), fill, used, [&](size_t i) { return entries[i]; })) return false;
        for (PyObject* o : members) Py_INCREF(o);
        return true;
    }

    // Whether `o` has this very table (every slot is set, free ones alike: equal bytes are
    // equal tables).
    bool same_table(const ShadowSet& o) const {
        return same_counts(o) && std::memcmp(table(), o.table(), sizeof(Slot) * (mask_ + 1)) == 0;
    }
    bool same_counts(const ShadowSet& o) const { return mask_ == o.mask_ && fill_ == o.fill_ && used_ == o.used_; }
    size_t fill() const { return fill_; }

    // This table read from the host set (or frozenset) `set`, each member numbered by
    // key_of(object); a negative number, or a hash outside 32 bits, refuses the set (false,
    // and this set is left empty). No host code runs meanwhile.
    template <typename KeyOf>
    bool read(PyObject* set, KeyOf&& key_of) {
        frame::internals::SetTable n = frame::internals::set_table(set);
        clear_small();
        Slot* t = n.mask + 1 > PySet_MINSIZE ? (big_ = allocate(n.mask + 1)) : small_;
        mask_ = n.mask;
        size_t i = 0;
        bool ok = true;
        frame::internals::each_set_slot(set, [&](PyObject* k, Py_hash_t h) {
            if (!ok) return;
            if (!k) {
                t[i] = Slot{0, kUnused};
            } else if (h == -1) {
                t[i] = Slot{-1, kDummy};
            } else {
                int32_t key = h == Py_hash_t(int32_t(h)) ? key_of(k) : -1;
                ok = key >= 0;
                t[i] = Slot{int32_t(h), key};
            }
            ++i;
        });
        if (!ok) {
            clear_small();
            return false;
        }
        fill_ = n.fill;
        used_ = n.used;
        return true;
    }

private:
    static constexpr int kLinearProbes = 9;

    static constexpr int kPerturbShift = 5;

    Slot* table() { return big_ ? big_ : small_; }

    Slot* allocate(size_t n);
    static void free_table(Slot* t, size_t n, SlotArena* arena);
    void release() {
        if (big_ && !viewed_) free_table(big_, mask_ + 1, arena_);
        big_ = nullptr;
        viewed_ = false;
    }
    void take(ShadowSet& o) {
        std::memcpy(small_, o.small_, sizeof small_);
        big_ = o.big_;
        arena_ = o.arena_;
        viewed_ = o.viewed_;
        mask_ = o.mask_;
        fill_ = o.fill_;
        used_ = o.used_;
        o.big_ = nullptr;
        o.clear_small();
    }

    void clear_small() {
        release();
        for (Slot& s : small_) s = Slot{0, kUnused};
        mask_ = 7;
        fill_ = used_ = 0;
    }

    template <typename Eq>
    const Slot* lookup(int32_t key, int32_t hash, Eq& eq) const {
        const Slot* t = table();
        size_t mask = mask_;
        size_t perturb = size_t(int64_t(hash));
        size_t i = perturb & mask;
        for (;;) {
            const Slot* e = &t[i];
            int probes = i + kLinearProbes <= mask ? kLinearProbes : 0;
            do {
                if (e->key == kUnused) return nullptr;
                if (e->key >= 0 && e->hash == hash && (e->key == key || eq(e->key, key))) return e;
                ++e;
            } while (probes--);
            perturb >>= kPerturbShift;
            i = (i * 5 + 1 + perturb) & mask;
        }
    }

    static void insert_clean(Slot* t, size_t mask, Slot s) {
        size_t perturb = size_t(int64_t(s.hash));
        size_t i = perturb & mask;
        for (;;) {
            Slot* e = &t[i];
            if (e->key == kUnused) {
                *e = s;
                return;
            }
            if (i + kLinearProbes <= mask) {
                for (int j = 0; j < kLinearProbes; ++j) {
                    ++e;
                    if (e->key == kUnused) {
                        *e = s;
                        return;
                    }
                }
            }
            perturb >>= kPerturbShift;
            i = (i * 5 + 1 + perturb) & mask;
        }
    }

    [[gnu::noinline]] void resize(size_t minused) {
        size_t size = PySet_MINSIZE;
        while (size <= minused) size <<= 1;
        Slot* old_big = big_;
        SlotArena* old_arena = arena_;
        big_ = nullptr;
        Slot old_small[PySet_MINSIZE];
        const Slot* old = old_big ? old_big : old_small;
        if (!old_big) std::memcpy(old_small, small_, sizeof small_);
        size_t old_mask = mask_;
        Slot* t;
        if (size > PySet_MINSIZE) {
            big_ = allocate(size);
            t = big_;
        } else {
            t = small_;
        }
        for (size_t i = 0; i < size; ++i) t[i] = Slot{0, kUnused};
        mask_ = size - 1;
        for (size_t i = 0; i <= old_mask; ++i)
            if (old[i].key >= 0) insert_clean(t, mask_, old[i]);
        fill_ = used_;
        if (old_big) free_table(old_big, old_mask + 1, old_arena);
    }

    Slot small_[PySet_MINSIZE] = {};
    Slot* big_ = nullptr;
    SlotArena* arena_ = nullptr;  // where big_ came from (none: the heap)
    bool viewed_ = false;         // big_ is another set's (see view)
    size_t mask_ = 7, fill_ = 0, used_ = 0;
};

class SlotArena {
public:
    // The arena of the construction running on this thread, if any. A pointer to an arena the
    // construction owns (set and restored by Use), not state of its own: per thread, because
    // host code run while a construction makes its objects may let another thread build too.
    static inline thread_local SlotArena* current = nullptr;

    // A table of n slots, n a power of two: one given back before if there is one (tables
    // grow, are copied and dropped all through a construction), else new.
    ShadowSet::Slot* allocate(size_t n) {
        Free*& head = free_[class_of(n)];
        if (head) {
            Free* f = head;
            head = f->next;
            return reinterpret_cast<ShadowSet::Slot*>(f);
        }
        if (left_ < n) {
            size_t size = n > kChunk ? n : kChunk;
            chunks_.emplace_back(new ShadowSet::Slot[size]);
            next_ = chunks_.back().get();
            left_ = size;
        }
        ShadowSet::Slot* p = next_;
        next_ += n;
        left_ -= n;
        return p;
    }

    // Takes back a table of n slots from allocate(n), for a later allocate(n).
    void release(ShadowSet::Slot* t, size_t n) {
        if (closing_) return;
        static_assert(sizeof(Free) <= sizeof(ShadowSet::Slot) * 2 * PySet_MINSIZE);
        Free* f = new (t) Free;
        Free*& head = free_[class_of(n)];
        f->next = head;
        head = f;
    }

    // From now on tables given back are left where they are: the construction is ending, and
    // the memory goes all at once with the arena.
    void close() { closing_ = true; }

    // Makes this the current arena until the scope ends.
    class Use {
    public:
        explicit Use(SlotArena& a) : saved_(current) { current = &a; }
        ~Use() { current = saved_; }

    private:
        SlotArena* saved_;
    };

private:
    struct Free {
        Free* next;
    };
    static size_t class_of(size_t n) { return size_t(std::countr_zero(n)) & 63; }

    // Chunks below the allocator's threshold for fresh mappings, so one construction reuses
    // the memory of the one before instead of faulting in new pages.
    static constexpr size_t kChunk = size_t(1) << 13;
    std::vector<std::unique_ptr<ShadowSet::Slot[]>> chunks_;
    ShadowSet::Slot* next_ = nullptr;
    size_t left_ = 0;
    Free* free_[64] = {};  // by the power of two of their size
    bool closing_ = false;
};

inline ShadowSet::Slot* ShadowSet::allocate(size_t n) {
    arena_ = SlotArena::current;
    return arena_ ? arena_->allocate(n) : new Slot[n];
}

inline void ShadowSet::free_table(Slot* t, size_t n, SlotArena* arena) {
    if (arena) arena->release(t, n);
    else delete[] t;
}

}  // namespace orvalt::lalr
