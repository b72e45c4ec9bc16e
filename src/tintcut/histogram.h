// The histogram of an image's colours, and the open-addressing table behind it. Every conversion
// counts every pixel once, so lookups are a multiply, a shift and (almost always) one probe; the
// same table serves the remapper's per-colour cache and the lossy step's error table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "colorspace.h"

namespace tintcut {

// A hash map from Color to V with linear probing. Enumeration follows the slot order, which is
// fixed for a given sequence of insertions.
template <class V>
class ColorTable {
public:
    struct Slot {
        std::uint32_t key = 0;
        bool used = false;
        V value{};
    };

    explicit ColorTable(std::size_t expected = 16) { rehash(capacity_for(expected)); }

    // The value of `c`, inserted as V{} when absent. `inserted` tells which happened.
    V& find_or_insert(Color c, bool* inserted = nullptr) {
        if ((size_ + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
        const std::uint32_t key = pack(c);
        std::size_t i = home(key);
        while (slots_[i].used) {
            if (slots_[i].key == key) {
                if (inserted) *inserted = false;
                return slots_[i].value;
            }
            i = (i + 1) & mask_;
        }
        slots_[i].used = true;
        slots_[i].key = key;
        slots_[i].value = V{};
        ++size_;
        if (inserted) *inserted = true;
        return slots_[i].value;
    }

    const V* find(Color c) const {
        const std::uint32_t key = pack(c);
        for (std::size_t i = home(key); slots_[i].used; i = (i + 1) & mask_)
            if (slots_[i].key == key) return &slots_[i].value;
        return nullptr;
    }

    // Empties the table and keeps its capacity.
    void clear() {
        for (auto& slot : slots_) slot.used = false;
        size_ = 0;
    }

    std::size_t size() const { return size_; }

    // Calls f(Color, const V&) for every entry in slot order.
    template <class F>
    void for_each(F&& f) const {
        for (const auto& slot : slots_)
            if (slot.used) f(unpack(slot.key), slot.value);
    }

private:
    static std::size_t capacity_for(std::size_t expected) {
        std::size_t cap = 16;
        while (cap < expected * 2) cap *= 2;
        return cap;
    }

    std::size_t home(std::uint32_t key) const {
        // Fibonacci hashing: the top bits of the product mix all four channels.
        return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    void rehash(std::size_t capacity) {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
        shift_ = 64;
        for (std::size_t c = capacity; c > 1; c >>= 1) --shift_;
        size_ = 0;
        for (auto& slot : old) {
            if (!slot.used) continue;
            std::size_t i = home(slot.key);
            while (slots_[i].used) i = (i + 1) & mask_;
            slots_[i] = std::move(slot);
            ++size_;
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    unsigned shift_ = 64;
    std::size_t size_ = 0;
};

// Pixel count per distinct colour.
class ColorHistogram {
public:
    ColorHistogram() = default;
    explicit ColorHistogram(std::span<const Color> pixels);

    void add(Color c, std::uint64_t count = 1) { table_.find_or_insert(c) += count; }
    std::size_t size() const { return table_.size(); }
    std::uint64_t count(Color c) const {
        const std::uint64_t* n = table_.find(c);
        return n ? *n : 0;
    }

    template <class F>
    void for_each(F&& f) const {
        table_.for_each(std::forward<F>(f));
    }

private:
    ColorTable<std::uint64_t> table_;
};

// One histogram entry carried into the working space.
struct WeightedColor {
    FloatColor color;
    std::uint64_t count = 0;
};

// The histogram's entries in its enumeration order, each colour through to_working. Two lists of
// the same histogram have the same order.
std::vector<WeightedColor> color_list(const ColorHistogram& histogram, const WorkingSpace& space);

// The colours of one alpha class in the histogram's enumeration order, each through to_working,
// with the byte colour each stands for.
struct ClassColors {
    std::vector<WeightedColor> colors;
    std::vector<Color> keys;
};

// The histogram's colours by alpha class (indexed by AlphaClass). Every fully transparent colour is
// counted as the one invisible colour (0, 0, 0, 0), whatever it hides.
std::array<ClassColors, kAlphaClasses> colors_by_class(const ColorHistogram& histogram, const WorkingSpace& space);

// Distinct colours once every fully transparent one counts as the same invisible colour.
std::size_t visible_color_count(const ColorHistogram& histogram);

}  // namespace tintcut
