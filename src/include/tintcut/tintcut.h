// tintcut: a colour quantiser that turns RGBA pixels into a palette of at most 256 colours and one
// index per pixel. It knows nothing of files or of any image format. This is its whole public
// surface, and the only header of the quantiser that code outside it includes.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace tintcut {

// ---- Colours ----

// One 8-bit RGBA colour; the same four bytes as a pixel of an RGBA buffer.
struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Color&, const Color&) = default;
};
static_assert(sizeof(Color) == 4 && alignof(Color) == 1, "a Color must alias four RGBA bytes");

// The quantiser never lets a pixel change its kind of visibility: an invisible pixel stays
// invisible, an opaque one opaque, and a translucent one is only ever given a translucent colour.
// Every colour belongs to one of these classes, and clusters, palette entries and lookups keep to it.
enum class AlphaClass : std::uint8_t { Transparent = 0, Translucent = 1, Opaque = 2 };
inline constexpr int kAlphaClasses = 3;

inline AlphaClass alpha_class(Color c) {
    return c.a == 0 ? AlphaClass::Transparent : c.a == 255 ? AlphaClass::Opaque : AlphaClass::Translucent;
}

// What a fully transparent pixel hides cannot be seen: every such colour is the one invisible colour.
inline Color visible_form(Color c) { return c.a == 0 ? Color{} : c; }

// The four bytes as one 32-bit key, for hashing and quick comparison.
inline std::uint32_t pack(Color c) { return std::bit_cast<std::uint32_t>(c); }
inline Color unpack(std::uint32_t key) { return std::bit_cast<Color>(key); }

// ---- Counting colours ----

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

// ---- Palettes ----

// A palette and, per entry, whether it stands for any colour of the image. An entry that does not
// (the padding of an empty cluster) must never be given to a pixel.
struct Palette {
    std::vector<Color> colors;
    std::vector<bool> usable;
};

// The palette for the image whose histogram is given, for `count` colours (clamped to 1..256).
// An image with at most `count` colours (every fully transparent colour counting as one) gets its
// own colours, so that it comes back unchanged. Otherwise the palette has `count` entries, or one
// per alpha class of the image when that is more; an entry that stands for exactly one colour of
// the image is that colour.
[[nodiscard]] Palette make_palette(const ColorHistogram& histogram, std::size_t count);

// ---- Remapping ----

// The two ways a pixel's colour becomes a palette index: the plain nearest entry, or a 2x2 ordered
// pattern that pushes the colour by a fraction of the distance to the nearest entry's closest
// neighbour before the second lookup. The push moves R, G and B only: alpha is never dithered, and
// a pattern entry whose alpha differs from the nearest entry's is not taken. The set is closed, so
// it is a variant rather than a hierarchy.
struct NoDither {};

struct OrderedDither {
    // When set, the caller's error measure limits the pattern: error(pixel, entry) for a palette
    // index. A pixel whose nearest entry is within `bound` keeps it; any other pixel takes the
    // pattern's entry only when that entry's error is no larger than the nearest entry's. The lossy
    // step uses it so that dithering never takes a pixel further from its colour.
    std::function<double(Color pixel, std::size_t entry)> error;
    double bound = 0;
};

using Ditherer = std::variant<NoDither, OrderedDither>;

// One index per pixel (row by row, `width` per row) into `palette`, in pixel order; nullopt when the
// palette is empty or has more than 256 entries (an index is one byte), or `width` is 0. `usable`,
// when not empty, has one flag per entry; entries flagged false are never given to a pixel. A pixel
// only takes an entry of its own alpha class when the palette has one (fully transparent pixels the
// invisible entry, opaque pixels opaque ones). `expected_colors`, when known, is the number of
// distinct colours among the pixels (the histogram's size): it spares growing the lookup cache.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> remap_pixels(std::span<const Color> palette,
                                                                    const std::vector<bool>& usable,
                                                                    const Ditherer& ditherer,
                                                                    std::span<const Color> pixels, std::uint64_t width,
                                                                    std::size_t expected_colors = 0);

// ---- Palette order ----

// Orders a palette so that entries which meet in the image sit next to each other, starting with
// the most frequent one; neighbouring palette entries compress better after the PNG filters.
struct IndexedPalette {
    std::vector<Color> palette;
    std::vector<std::uint8_t> indices;
};

// Every index must be below the palette length.
[[nodiscard]] IndexedPalette order_palette(std::vector<Color> palette, std::vector<std::uint8_t> indices);

// ---- The whole conversion ----

// Quantises `pixels` (row by row, `width` per row) with make_palette and remaps them with the
// ditherer. Padding entries are never used by any index, so the pixels that the indices describe
// only carry colours that the quantiser derived from the image. `width` matters to the ordered
// ditherer only and must be at least 1.
[[nodiscard]] IndexedPalette index_image(std::span<const Color> pixels, std::uint64_t width, std::size_t count,
                                         const Ditherer& ditherer);

}  // namespace tintcut
