// A map from object addresses to values, for the caches that look a host object up once per
// step: open addressing in a table of a power of two size kept a quarter to half full, so a
// lookup costs about one probe however many objects it holds. Keys compare by address only;
// the owner keeps them alive while they are in the map.
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace frame {

template <typename V>
class AddressMap {
public:
    V* find(const void* key) {
        if (slots_.empty()) return nullptr;
        for (size_t i = start(key);; i = next(i)) {
            if (slots_[i].key == key) return &slots_[i].value;
            if (!slots_[i].key) return nullptr;
        }
    }
    const V* find(const void* key) const { return const_cast<AddressMap*>(this)->find(key); }
    // The value of `key`, replaced by `value` when there was one.
    V& put(const void* key, V value) {
        if (V* known = find(key)) return *known = std::move(value);
        if (2 * (used_ + 1) > slots_.size()) grow();
        size_t i = start(key);
        while (slots_[i].key) i = next(i);
        slots_[i] = Slot{key, std::move(value)};
        ++used_;
        return slots_[i].value;
    }
    template <typename F>
    void each(F&& f) const {
        for (const Slot& s : slots_)
            if (s.key) f(s.key, s.value);
    }
    size_t size() const { return used_; }

private:
    // A slot of up to a cache line sits in one line.
    static constexpr size_t kAlign = std::min<size_t>(64, std::bit_ceil(sizeof(void*) + sizeof(V)));
    struct alignas(kAlign) Slot {
        const void* key = nullptr;
        V value = V();
    };
    size_t start(const void* key) const {
        return size_t((uintptr_t(key) >> 4) * 0x9E3779B97F4A7C15ull >> 20) & (slots_.size() - 1);
    }
    size_t next(size_t i) const { return (i + 1) & (slots_.size() - 1); }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<size_t>(16, 2 * old.size()), Slot{});
        for (Slot& s : old)
            if (s.key) {
                size_t i = start(s.key);
                while (slots_[i].key) i = next(i);
                slots_[i] = std::move(s);
            }
    }
    std::vector<Slot> slots_;
    size_t used_ = 0;
};

}  // namespace frame
