// Palette reductions and palette orders for Indexed images at 8 bits. Shrinking drops unused
// entries and merges equal colours; sorting renumbers the entries so that the filters and the
// compressor see more regular index values (by brightness, or along the co-occurrence of entries
// in the image). Every operation returns nothing for an image that is not Indexed at 8 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "../png/raw_image.h"
#include "pressling/pressling.h"

namespace pressling {

// Position k names the old index that becomes new index k; each old index appears exactly once.
using PaletteOrder = std::vector<std::uint8_t>;

// How often two indices stand next to each other (left-right or above-below). Symmetric; a pair of
// equal indices adds 2 to its diagonal cell.
class CooccurrenceMatrix {
public:
    explicit CooccurrenceMatrix(std::size_t n) : n_(n), cells_(n * n, 0) {}
    std::size_t size() const { return n_; }
    std::uint32_t at(std::size_t a, std::size_t b) const { return cells_[a * n_ + b]; }
    void add_pair(std::size_t a, std::size_t b) {
        ++cells_[a * n_ + b];
        ++cells_[b * n_ + a];
    }

private:
    std::size_t n_;
    std::vector<std::uint32_t> cells_;
};

// A pair of palette indices with j < i; its weight is the matrix cell [i][j].
struct PaletteEdge {
    std::uint8_t j = 0, i = 0;
    std::uint32_t weight = 0;
    friend bool operator==(const PaletteEdge&, const PaletteEdge&) = default;
};

// Removes entries no pixel uses and merges equal colours; with `clean_alpha` every fully
// transparent entry becomes (0, 0, 0, 0), so that they all merge into one.
[[nodiscard]] std::optional<ImagePtr> shrink_palette(const RawImage& image, bool clean_alpha);

// The most frequent first-or-last index of the lines in front (when unique), then the rest by
// ascending alpha and, within it, descending brightness.
[[nodiscard]] std::optional<ImagePtr> luma_sort(const RawImage& image);

[[nodiscard]] CooccurrenceMatrix count_cooccurrence(const RawImage& image);

// Every pair (j, i), j < i, heaviest first; pairs of equal weight keep the order i ascending, then
// j ascending. Pairs of weight 0 are included.
[[nodiscard]] std::vector<PaletteEdge> sorted_edges(const CooccurrenceMatrix& matrix);

// One path through all entries that takes the heaviest edges first. Plain images with at least 3
// palette entries only.
[[nodiscard]] std::optional<ImagePtr> battiato_sort(const RawImage& image);

// A path grown from the heaviest edge, one entry at a time at whichever end fits it better. Plain
// images with at least 3 palette entries only.
[[nodiscard]] std::optional<ImagePtr> mzeng_sort(const RawImage& image);

// Most used entries first. Translucent entries lead, as in every order below, so that tRNS stays
// short; ties go by colour value.
[[nodiscard]] std::optional<ImagePtr> frequency_sort(const RawImage& image);

// From the most used entry, each step on to the nearest colour (RGBA distance) not yet placed; the
// translucent entries are walked first, then the opaque ones from where that walk ended.
[[nodiscard]] std::optional<ImagePtr> colour_walk_sort(const RawImage& image);

// Entries in order of their first appearance in the pixel data, unused ones last.
[[nodiscard]] std::optional<ImagePtr> first_use_sort(const RawImage& image);

// The image renumbered by the order `sort` names; nothing when the image is outside the order's
// domain or already in that order.
[[nodiscard]] std::optional<ImagePtr> sort_palette(const RawImage& image, PaletteSort sort);

// When one index covers at least 15% of the pixels, rotates (and if need be reverses) `order` so
// that this index becomes new index 0.
void lead_with_popular(std::span<const std::uint8_t> data, PaletteOrder& order);

// The image renumbered by `order`; nothing when the order is the identity.
[[nodiscard]] std::optional<ImagePtr> apply_order(const RawImage& image, const PaletteOrder& order);

}  // namespace pressling
