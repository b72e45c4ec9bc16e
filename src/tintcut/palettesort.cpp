// A greedy walk over the adjacency counts of the index list: quadratic in the palette size (at
// most 256 entries, 65536 counters), linear in the pixels.
#include "tintcut/tintcut.h"

#include <cassert>

namespace tintcut {

IndexedPalette order_palette(std::vector<Color> palette, std::vector<std::uint8_t> indices) {
    const std::size_t n = palette.size();
    if (n == 0) return {std::move(palette), std::move(indices)};
    std::vector<std::uint64_t> frequency(n, 0);
    std::vector<std::uint64_t> adjacency(n * n, 0);
    std::size_t prev = 0;
    for (std::uint8_t t : indices) {
        assert(t < n);
        ++frequency[t];
        // Counted in both directions, so row `cur` holds the neighbours on either side. A repeated
        // index lands on the diagonal, which the walk never reads, since an entry has left `rest`
        // before its row is searched.
        ++adjacency[prev * n + t];
        ++adjacency[t * n + prev];
        prev = t;
    }

    std::size_t first = 0;
    for (std::size_t j = 1; j < n; ++j)
        if (frequency[j] > frequency[first]) first = j;

    std::vector<std::size_t> order{first};
    order.reserve(n);
    std::vector<std::size_t> rest;
    rest.reserve(n);
    for (std::size_t j = 0; j < n; ++j)
        if (j != first) rest.push_back(j);
    std::size_t cur = first;
    while (!rest.empty()) {
        std::size_t best = 0;
        for (std::size_t k = 1; k < rest.size(); ++k)
            if (adjacency[cur * n + rest[k]] > adjacency[cur * n + rest[best]]) best = k;
        cur = rest[best];
        // Erasing in place keeps `rest` ascending, so among equal counts the strict comparison
        // above settles on the lowest original index.
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(best));
        order.push_back(cur);
    }

    IndexedPalette out;
    out.palette.reserve(n);
    // The inverse of `order`: with order {2, 0, 1} it is {1, 2, 0}, so a pixel that held 2 now
    // holds 0 and still names the same colour.
    std::vector<std::uint8_t> renumber(n);
    for (std::size_t k = 0; k < n; ++k) {
        out.palette.push_back(palette[order[k]]);
        renumber[order[k]] = static_cast<std::uint8_t>(k);
    }
    for (std::uint8_t& t : indices) t = renumber[t];
    out.indices = std::move(indices);
    return out;
}

}  // namespace tintcut
