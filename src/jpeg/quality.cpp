/*
 * Finds a quality by trying each value from 1 to 100, scaling every base set to it and keeping the
 * one whose steps differ least in sum from the file's tables.
 */
#include "quality.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace minkpix::jpeg {
namespace {

std::uint64_t distance(const QuantTable& a, const QuantTable& b) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += static_cast<std::uint64_t>(std::abs(int{a[i]} - int{b[i]}));
    return sum;
}

}  // namespace

QuantTable scaled_table(const QuantTable& base, int quality) {
    quality = std::clamp(quality, 1, 100);
    // Quality 75 gives 50 percent, so a base step of 16 becomes (800 + 50) / 100 = 8; quality 25
    // gives 200 percent and 32.
    const long scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    QuantTable out{};
    for (std::size_t i = 0; i < base.size(); ++i)
        out[i] = static_cast<std::uint16_t>(std::clamp((long{base[i]} * scale + 50) / 100, 1L, 255L));
    return out;
}

int estimate_quality(const QuantTables& tables, std::span<const QuantTables> base_sets) {
    // This is also the answer when there are no base sets to compare with.
    int best_quality = 100;
    std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
    for (int quality = 1; quality <= 100; ++quality) {
        for (const QuantTables& base : base_sets) {
            std::uint64_t d = distance(tables.luma, scaled_table(base.luma, quality));
            if (tables.chroma && base.chroma) d += distance(*tables.chroma, scaled_table(*base.chroma, quality));
            if (d < best) best = d, best_quality = quality;
        }
    }
    return best_quality;
}

}  // namespace minkpix::jpeg
