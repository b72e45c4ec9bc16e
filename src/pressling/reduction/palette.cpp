/*
 * Renumbers the palette of an 8-bit Indexed image and rewrites the pixel bytes to match, so pixels
 * keep their visible colour under new index values. Shrinking builds its own old-to-new table; the
 * sorts instead compute a PaletteOrder from index counts, line edges, neighbour counts or colour
 * distance and hand it to apply_order, which validates it and builds the new image. The two
 * neighbour-based sorts go from pixels to a symmetric matrix, then to a weight-sorted edge list,
 * and let lead_with_popular adjust the finished path. The input image is not modified.
 */
#include "palette.h"

#include <algorithm>
#include <array>

#include "../png/scan_lines.h"

namespace pressling {
namespace {

// The gate for the code below: at this depth one data byte is one index, which lets the functions
// count and remap pixels byte by byte.
bool indexed_8(const RawImage& image) {
    return image.header.color_type.is(ColorKind::Indexed) && image.header.bit_depth == BitDepth::Eight;
}

// The table has an entry for each possible byte, so an index beyond the palette needs no range
// check here.
Bytes remap(const Bytes& data, const std::array<std::uint8_t, 256>& table) {
    Bytes out(data.size());
    for (std::size_t k = 0; k < data.size(); ++k) out[k] = table[data[k]];
    return out;
}

// Copies the header and replaces only its colour type, so the other header fields carry over. The
// caller must pass data already numbered for `palette`.
ImagePtr with_palette(const RawImage& image, Palette palette, Bytes data) {
    ImageHeader header = image.header;
    header.color_type = ColorType::indexed(std::move(palette));
    return make_image(std::move(header), std::move(data));
}

// Lower alpha first (in steps of 2), then brighter first; the lowest alpha bit weighs as one unit of
// brightness. Fits in 32 bits: at most 2^19 x 127 + 1.
std::int32_t luma_key(const Rgba& c) {
    // One alpha step weighs 524,288, more than the full brightness range of 255,000, so brightness
    // cannot outrank it. Black at alpha 253 gives 524,288 x 126 + 1 = 66,060,289 and sorts before
    // opaque white at 66,584,577 - 255,000 = 66,329,577.
    return (std::int32_t{1} << 19) * (c.a / 2) + (c.a % 2) - (299 * c.r + 587 * c.g + 114 * c.b);
}

// How often each index occurs (indices beyond the palette counted too: they do no harm here).
std::array<std::uint64_t, 256> index_counts(std::span<const std::uint8_t> data) {
    std::array<std::uint64_t, 256> counts{};
    for (std::uint8_t index : data) ++counts[index];
    return counts;
}

// A colour as one number, to break ties by the colour rather than by where the input put it.
std::uint32_t colour_value(const Rgba& c) {
    return std::uint32_t{c.r} << 24 | std::uint32_t{c.g} << 16 | std::uint32_t{c.b} << 8 | c.a;
}

// Fully transparent counts as translucent too. A tRNS chunk may stop after the last entry that is
// not opaque, which is why such entries are grouped in front.
bool translucent(const Rgba& c) { return c.a != 255; }

// Every index of the palette, translucent entries first, each group ordered by `before`, then by
// colour value and index.
template <typename Before>
PaletteOrder ordered_by(const Palette& palette, Before before) {
    // `before` must be a strict ordering. The final comparison by index leaves no two entries
    // equivalent, so the result is deterministic although std::sort is not stable.
    PaletteOrder order(palette.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<std::uint8_t>(k);
    std::sort(order.begin(), order.end(), [&](std::uint8_t a, std::uint8_t b) {
        const Rgba &ca = palette[a], &cb = palette[b];
        if (translucent(ca) != translucent(cb)) return translucent(ca);
        if (before(a, b)) return true;
        if (before(b, a)) return false;
        if (colour_value(ca) != colour_value(cb)) return colour_value(ca) < colour_value(cb);
        return a < b;
    });
    return order;
}

// Every index of the palette, translucent entries first, each group from the most used down.
PaletteOrder most_used_first(const RawImage& image) {
    const auto counts = index_counts(image.data);
    return ordered_by(image.header.color_type.palette,
                      [&](std::uint8_t a, std::uint8_t b) { return counts[a] > counts[b]; });
}

// A palette with fewer than two entries has only one order, so there is nothing to sort.
bool reorderable(const RawImage& image) {
    return indexed_8(image) && image.header.color_type.palette.size() >= 2;
}

}  // namespace

std::optional<ImagePtr> shrink_palette(const RawImage& image, bool clean_alpha) {
    if (!indexed_8(image)) return std::nullopt;
    const Palette& palette = image.header.color_type.palette;

    // Indexed by the raw byte, so pixels that point beyond the palette are recorded as well.
    std::array<bool, 256> used{};
    for (std::uint8_t index : image.data) used[index] = true;

    std::array<std::uint8_t, 256> table{};
    Palette merged;  // the distinct colours, in order of first use; position = new index
    bool moved = false;
    // Goes by ascending old index, not by pixel position. With palette {A, B, A} and all three
    // used, the table becomes 0, 1, 0 and the merged palette {A, B}.
    for (unsigned i = 0; i < 256; ++i) {
        table[i] = static_cast<std::uint8_t>(i);
        if (!used[i]) continue;
        // A used index beyond the palette is taken as opaque black and gets a real entry, merging
        // with an existing black if there is one.
        Rgba colour = i < palette.size() ? palette[i] : Rgba{0, 0, 0, 255};
        if (clean_alpha && colour.a == 0) colour = Rgba{0, 0, 0, 0};
        const auto found = std::find(merged.begin(), merged.end(), colour);
        const auto index = static_cast<std::size_t>(found - merged.begin());
        if (found == merged.end()) merged.push_back(colour);
        table[i] = static_cast<std::uint8_t>(index);
        // Stays false while each used index maps to itself, as when only entries at the end of the
        // palette are unused; the pixel data can then be kept as it is.
        moved |= index != i;
    }
    if (!moved && merged.size() == palette.size()) return std::nullopt;
    return with_palette(image, std::move(merged), moved ? remap(image.data, table) : image.data);
}

std::optional<ImagePtr> luma_sort(const RawImage& image) {
    if (!indexed_8(image)) return std::nullopt;
    const Palette& palette = image.header.color_type.palette;
    const std::size_t n = palette.size();
    if (n < 2) return std::nullopt;

    // The edge colour: the index that most often starts or ends a line, when no other ties with it.
    std::array<std::uint64_t, 256> counts{};
    // Lines of one pixel are skipped, since their first and last pixel are the same. If no line is
    // longer, all counts stay 0, the tie below covers all 256 cells and no edge colour is chosen.
    ScanLines lines(image.header, image.data, false);
    while (auto line = lines.next()) {
        if (line->pixels < 2) continue;
        ++counts[line->data[0]];
        ++counts[line->data[line->pixels - 1]];
    }
    std::size_t best = 0;
    for (std::size_t k = 1; k < std::min<std::size_t>(n, 256); ++k)
        if (counts[k] > counts[best]) best = k;
    // Counts over all 256 cells, so a tie with an index beyond the palette also rules out the edge
    // colour.
    const auto same = std::count(counts.begin(), counts.end(), counts[best]);
    const bool has_edge = same == 1;

    PaletteOrder order;
    order.reserve(n);
    for (std::size_t k = 0; k < n; ++k)
        if (!has_edge || k != best) order.push_back(static_cast<std::uint8_t>(k));
    // Stable, so entries with equal keys keep their old relative order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint8_t a, std::uint8_t b) { return luma_key(palette[a]) < luma_key(palette[b]); });
    // The edge entry goes first whatever its alpha or brightness, so an opaque one can stand
    // before translucent entries.
    if (has_edge) order.insert(order.begin(), static_cast<std::uint8_t>(best));
    return apply_order(image, order);
}

// Counts each pixel against its left and upper neighbour only; the matrix is symmetric, so the
// right and lower sides are covered too. For rows 0 1 and 1 1, cell [0][1] ends at 2 and the
// diagonal cell [1][1] at 6. An image outside the domain gives a matrix of size 0.
CooccurrenceMatrix count_cooccurrence(const RawImage& image) {
    if (!indexed_8(image)) return CooccurrenceMatrix(0);
    const std::size_t n = image.header.color_type.palette.size();
    CooccurrenceMatrix matrix(n);

    std::optional<std::uint8_t> left;  // carries over from one line to the next
    std::span<const std::uint8_t> above;
    ScanLines lines(image.header, image.data, false);
    while (auto line = lines.next()) {
        const std::span<const std::uint8_t> row = line->data.first(line->pixels);
        for (std::size_t x = 0; x < row.size(); ++x) {
            const std::uint8_t f = row[x];
            // Indices beyond the palette have no matrix cell. `left` is not updated for them, so
            // the pixels on both sides of such a run count as neighbours.
            if (f >= n) continue;
            if (left) matrix.add_pair(*left, f);
            // The size check covers a row longer than the one before it, and the first row, where
            // `above` is empty.
            if (x < above.size() && above[x] < n) matrix.add_pair(above[x], f);
            left = f;
        }
        above = row;
    }
    return matrix;
}

std::vector<PaletteEdge> sorted_edges(const CooccurrenceMatrix& matrix) {
    const std::size_t n = matrix.size();
    std::vector<PaletteEdge> edges;
    edges.reserve(n * (n > 0 ? n - 1 : 0) / 2);
    // Visits each unordered pair once and leaves out the diagonal: 4 entries give 6 edges. This
    // visiting order is what the stable sort keeps among equal weights, so changing the loops
    // changes the resulting palettes.
    for (std::size_t i = 1; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j)
            edges.push_back({static_cast<std::uint8_t>(j), static_cast<std::uint8_t>(i), matrix.at(i, j)});
    std::stable_sort(edges.begin(), edges.end(),
                     [](const PaletteEdge& a, const PaletteEdge& b) { return a.weight > b.weight; });
    return edges;
}

namespace {

// The minimum of 3 entries also guarantees that the edge list is not empty, which mzeng_sort needs
// when it takes the front element.
bool sortable(const RawImage& image) {
    return indexed_8(image) && !image.header.interlaced && image.header.color_type.palette.size() >= 3;
}

}  // namespace

// Greedy path building: walks the edges from heaviest to lightest and accepts one only if both
// entries still have a free side and no cycle closes. Edges of weight 0 are in the list as well,
// so separate chains can still be joined and unused entries get a place.
std::optional<ImagePtr> battiato_sort(const RawImage& image) {
    if (!sortable(image)) return std::nullopt;
    const std::size_t n = image.header.color_type.palette.size();
    const std::vector<PaletteEdge> edges = sorted_edges(count_cooccurrence(image));

    // Free entries are in no chain, End entries are the front or back of one, and Inside entries
    // already have two neighbours and take no more edges.
    enum class Role : std::uint8_t { Free, End, Inside };
    std::vector<Role> role(n, Role::Free);
    std::vector<std::size_t> chain_of(n, 0);
    std::vector<std::vector<std::uint8_t>> chains;  // ids are positions, in order of creation

    for (const PaletteEdge& edge : edges) {
        const std::uint8_t p = edge.j, q = edge.i;
        if (role[p] == Role::Inside || role[q] == Role::Inside) continue;
        // Joining both ends of the same chain would close it into a ring.
        if (role[p] == Role::End && role[q] == Role::End && chain_of[p] == chain_of[q]) continue;

        if (role[p] == Role::Free && role[q] == Role::Free) {
            chain_of[p] = chain_of[q] = chains.size();
            chains.push_back({p, q});
            role[p] = role[q] = Role::End;
        } else if (role[p] == Role::Free || role[q] == Role::Free) {
            const std::uint8_t x = role[p] == Role::End ? p : q;  // the end that the free entry joins
            const std::uint8_t y = x == p ? q : p;
            std::vector<std::uint8_t>& chain = chains[chain_of[x]];
            if (chain.front() == x)
                chain.insert(chain.begin(), y);
            else
                chain.push_back(y);
            role[x] = Role::Inside;
            role[y] = Role::End;
            chain_of[y] = chain_of[x];
        } else {
            // The chain with the lower id absorbs the other, so chain 0 is never emptied and is
            // the one that finally holds all entries.
            const bool p_keeps = chain_of[p] < chain_of[q];
            const std::uint8_t k = p_keeps ? p : q, o = p_keeps ? q : p;
            std::vector<std::uint8_t>& keep = chains[chain_of[k]];
            std::vector<std::uint8_t>& other = chains[chain_of[o]];
            // The references above must be taken first, because this loop overwrites chain_of[o].
            for (std::uint8_t entry : other) chain_of[entry] = chain_of[k];
            const bool k_last = keep.back() == k;
            const bool o_first = other.front() == o;
            // `k` and `o` must end up side by side, so the other chain is reversed when `o` is at
            // its far end. Keeping {0, 1} and joining {2, 3} by the edge 1-3 gives {0, 1, 3, 2}.
            if (k_last) {
                if (!o_first) std::reverse(other.begin(), other.end());
                keep.insert(keep.end(), other.begin(), other.end());
            } else {
                if (o_first) std::reverse(other.begin(), other.end());
                keep.insert(keep.begin(), other.begin(), other.end());
            }
            // Emptied but not erased, since chain ids are positions in `chains`.
            other.clear();
            role[k] = role[o] = Role::Inside;
        }
        if (chains[0].size() == n) break;
    }
    if (chains.empty() || chains[0].size() != n) return std::nullopt;

    PaletteOrder order(chains[0].begin(), chains[0].end());
    lead_with_popular(image.data, order);
    return apply_order(image, order);
}

std::optional<ImagePtr> mzeng_sort(const RawImage& image) {
    if (!sortable(image)) return std::nullopt;
    const std::size_t n = image.header.color_type.palette.size();
    const CooccurrenceMatrix m = count_cooccurrence(image);
    const PaletteEdge first = sorted_edges(m).front();

    std::vector<std::uint8_t> list = {first.j, first.i};
    std::vector<std::uint8_t> remaining;
    // Runs parallel to `remaining`: weight[k] is the sum of the matrix cells between remaining[k]
    // and the entries already in `list`.
    std::vector<std::uint32_t> weight;
    for (std::size_t x = 0; x < n; ++x) {
        if (x == first.j || x == first.i) continue;
        remaining.push_back(static_cast<std::uint8_t>(x));
        weight.push_back(m.at(x, first.j) + m.at(x, first.i));
    }
    // The first remaining entry whose weight beats every weight before it, starting from 0. An
    // entry that no pixel uses can leave every weight at 0; the first remaining entry then goes next.
    const auto pick = [&] {
        std::size_t best = 0;
        std::uint32_t top = 0;
        for (std::size_t k = 0; k < remaining.size(); ++k) {
            if (weight[k] > top) {
                top = weight[k];
                best = k;
            }
        }
        return best;
    };

    std::size_t best = pick();
    while (!remaining.empty()) {
        const std::uint8_t b = remaining[best];
        const std::int64_t length = static_cast<std::int64_t>(list.size());
        std::int64_t s = 0;
        // Weighs each neighbour count by its place in the list, positive near the front and
        // negative near the back. For three entries the factors are 2, 0, -2, so counts 5, 9, 1
        // give 8 and `b` goes to the front; a sum of 0 sends it to the back.
        for (std::int64_t k = 0; k < length; ++k) s += (length - 1 - 2 * k) * std::int64_t{m.at(b, list[k])};
        if (s > 0)
            list.insert(list.begin(), b);
        else
            list.push_back(b);

        // Removes by moving the last element into the gap, which changes the order that pick uses
        // to settle ties. Both vectors must be changed alike.
        remaining[best] = remaining.back();
        weight[best] = weight.back();
        remaining.pop_back();
        weight.pop_back();
        // Adds only the new entry's share, which keeps the sums current without going through the
        // whole list again.
        for (std::size_t k = 0; k < remaining.size(); ++k) weight[k] += m.at(b, remaining[k]);
        best = pick();
    }

    PaletteOrder order(list.begin(), list.end());
    lead_with_popular(image.data, order);
    return apply_order(image, order);
}

std::optional<ImagePtr> frequency_sort(const RawImage& image) {
    if (!reorderable(image)) return std::nullopt;
    return apply_order(image, most_used_first(image));
}

std::optional<ImagePtr> colour_walk_sort(const RawImage& image) {
    if (!reorderable(image)) return std::nullopt;
    const Palette& palette = image.header.color_type.palette;
    // The most used entries first, translucent ones leading: its head starts each group's walk.
    const PaletteOrder by_use = most_used_first(image);
    const auto distance = [&](std::uint8_t a, std::uint8_t b) {
        const Rgba &x = palette[a], &y = palette[b];
        // Squared differences over four channels total at most 4 x 255 x 255 = 260,100. Leaving
        // out the square root does not change which entry is nearest.
        const auto d = [](int u, int v) { return std::uint32_t((u - v) * (u - v)); };
        return d(x.r, y.r) + d(x.g, y.g) + d(x.b, y.b) + d(x.a, y.a);
    };

    PaletteOrder order;
    order.reserve(palette.size());
    std::vector<bool> placed(palette.size(), false);
    // Translucent entries first. `order` is not reset between groups, so the opaque walk starts at
    // the colour nearest the last translucent one, or at the most used entry if there was none.
    for (bool group : {true, false}) {
        for (;;) {
            // The unplaced entry of this group nearest to the last placed one; `by_use` breaks ties.
            std::optional<std::uint8_t> next;
            std::uint32_t nearest = 0;
            for (std::uint8_t k : by_use) {
                if (placed[k] || translucent(palette[k]) != group) continue;
                if (order.empty()) {
                    next = k;
                    break;
                }
                const std::uint32_t d = distance(order.back(), k);
                // The strict comparison keeps the earlier entry of `by_use` when distances are
                // equal.
                if (!next || d < nearest) next = k, nearest = d;
            }
            if (!next) break;
            placed[*next] = true;
            order.push_back(*next);
        }
    }
    return apply_order(image, order);
}

std::optional<ImagePtr> first_use_sort(const RawImage& image) {
    if (!reorderable(image)) return std::nullopt;
    std::array<std::size_t, 256> first;
    // The data size is greater than any real position, so unused entries sort behind the used ones
    // of their group, though unused translucent entries still come before opaque ones.
    first.fill(image.data.size());
    // Runs backwards so that the last write for each index is its earliest position.
    for (std::size_t k = image.data.size(); k-- > 0;) first[image.data[k]] = k;
    return apply_order(image, ordered_by(image.header.color_type.palette,
                                         [&](std::uint8_t a, std::uint8_t b) { return first[a] < first[b]; }));
}

std::optional<ImagePtr> sort_palette(const RawImage& image, PaletteSort sort) {
    switch (sort) {
        case PaletteSort::Frequency: return frequency_sort(image);
        case PaletteSort::ColourWalk: return colour_walk_sort(image);
        case PaletteSort::FirstUse: return first_use_sort(image);
        case PaletteSort::Adjacency: return battiato_sort(image);
        case PaletteSort::AdjacencyGrowth: return mzeng_sort(image);
    }
    // Reached only when `sort` holds none of the listed values.
    return std::nullopt;
}

void lead_with_popular(std::span<const std::uint8_t> data, PaletteOrder& order) {
    const std::size_t n = order.size();
    if (n == 0) return;
    const auto counts = index_counts(data);
    std::size_t b = 0;
    // On equal counts the higher index wins, because of `>=`.
    for (std::size_t k = 1; k < std::min<std::size_t>(n, 256); ++k)
        if (counts[k] >= counts[b]) b = k;
    // Integer division rounds the threshold down: 100 pixels need 15, and 33 pixels need 4.
    if (counts[b] < 3 * std::uint64_t{data.size()} / 20) return;

    const auto at = std::find(order.begin(), order.end(), b);
    if (at == order.end()) return;
    const std::size_t i = static_cast<std::size_t>(at - order.begin());
    // Rotation keeps the path's neighbours together except at the cut. In the back half the list
    // is reversed first, so that the longer run follows the popular entry: with {4, 2, 0, 1, 3}
    // and popular index 1, reversing gives {3, 1, 0, 2, 4} and rotating gives {1, 0, 2, 4, 3}.
    if (i < n / 2) {
        std::rotate(order.begin(), order.begin() + i, order.end());
    } else {
        std::reverse(order.begin(), order.end());
        std::rotate(order.begin(), order.begin() + (n - 1 - i), order.end());
    }
}

// `order` maps new index to old, while the pixels need old to new, so the loop builds the inverse:
// {2, 0, 1} gives table[2] = 0, table[0] = 1, table[1] = 2. An order of the wrong length, with a
// repeat or with an index out of range yields nothing.
std::optional<ImagePtr> apply_order(const RawImage& image, const PaletteOrder& order) {
    if (!indexed_8(image)) return std::nullopt;
    const Palette& palette = image.header.color_type.palette;
    const std::size_t n = palette.size();
    if (order.size() != n) return std::nullopt;

    std::array<std::uint8_t, 256> table{};
    // Starts as the identity, so pixel values beyond the palette pass through unchanged.
    for (unsigned v = 0; v < 256; ++v) table[v] = static_cast<std::uint8_t>(v);
    std::array<bool, 256> seen{};
    bool identity = true;
    Palette reordered(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint8_t old = order[k];
        if (old >= n || seen[old]) return std::nullopt;  // not a permutation
        seen[old] = true;
        identity &= old == k;
        reordered[k] = palette[old];
        table[old] = static_cast<std::uint8_t>(k);
    }
    if (identity) return std::nullopt;
    return with_palette(image, std::move(reordered), remap(image.data, table));
}

}  // namespace pressling
