#include "huffman.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace pressling::optimal {

// Package-merge on the symbols that occur, lightest first: level `max_bits` holds the leaves, each
// level above the leaves merged with the pairs (packages) of the level below. The first 2n - 2 items
// of the top level are an optimal choice; a leaf's code length is how many chosen items hold it, and
// the chosen items of a level hold, besides leaves, as many packages as take the first 2p items of
// the level below. Only whether each item is a package needs keeping to count that.
void code_lengths(std::span<const std::uint32_t> counts, unsigned max_bits, std::span<std::uint8_t> lengths) {
    assert(counts.size() == lengths.size() && counts.size() <= (std::size_t{1} << max_bits));
    std::fill(lengths.begin(), lengths.end(), 0);
    // Every array on the stack: the block splitting asks for thousands of codes per block.
    constexpr std::size_t kMaxSymbols = 288;
    assert(counts.size() <= kMaxSymbols && max_bits <= 15);
    std::array<std::uint16_t, kMaxSymbols> leaves;
    std::size_t n = 0;
    for (std::size_t s = 0; s < counts.size(); ++s)
        if (counts[s] > 0) leaves[n++] = static_cast<std::uint16_t>(s);
    if (n < 2) {
        // One or no symbol: a complete code of two one-bit codes, the symbol's and the first other.
        for (std::size_t s = 0, given = n; s < counts.size() && given < 2; ++s) {
            if (n == 1 && s == leaves[0]) continue;
            lengths[s] = 1;
            ++given;
        }
        if (n == 1) lengths[leaves[0]] = 1;
        return;
    }
    std::stable_sort(leaves.begin(), leaves.begin() + static_cast<std::ptrdiff_t>(n),
                     [&counts](std::uint16_t a, std::uint16_t b) { return counts[a] < counts[b]; });

    std::array<std::array<bool, 2 * kMaxSymbols>, 15> is_package;
    std::array<std::uint64_t, 2 * kMaxSymbols> weights, merged;
    std::size_t size = n;
    // The deepest level: the leaves alone.
    for (std::size_t k = 0; k < n; ++k) {
        weights[k] = counts[leaves[k]];
        is_package[max_bits - 1][k] = false;
    }
    for (unsigned level = max_bits - 1; level-- > 0;) {
        std::array<bool, 2 * kMaxSymbols>& kinds = is_package[level];
        std::size_t leaf = 0, pair = 0, out = 0;
        const std::size_t pairs = size / 2;
        while (leaf < n || pair < pairs) {
            const std::uint64_t package = pair < pairs ? weights[2 * pair] + weights[2 * pair + 1] : 0;
            // A leaf goes before a package of the same weight.
            if (pair == pairs || (leaf < n && counts[leaves[leaf]] <= package)) {
                kinds[out] = false;
                merged[out++] = counts[leaves[leaf++]];
            } else {
                kinds[out] = true;
                merged[out++] = package;
                ++pair;
            }
        }
        size = out;
        std::copy_n(merged.begin(), size, weights.begin());
    }
    std::size_t chosen = 2 * n - 2;
    for (unsigned level = 0; level < max_bits; ++level) {
        std::size_t packages = 0, leaf = 0;
        const std::array<bool, 2 * kMaxSymbols>& kinds = is_package[level];
        for (std::size_t k = 0; k < chosen; ++k) {
            if (kinds[k])
                ++packages;
            else
                ++lengths[leaves[leaf++]];
        }
        chosen = 2 * packages;
    }
}

void canonical_codes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes) {
    std::array<std::uint16_t, 17> per_length{}, next{};
    for (std::uint8_t length : lengths) ++per_length[length];
    per_length[0] = 0;
    std::uint16_t code = 0;
    for (unsigned bits = 1; bits <= 16; ++bits) {
        code = static_cast<std::uint16_t>((code + per_length[bits - 1]) << 1);
        next[bits] = code;
    }
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const unsigned bits = lengths[s];
        if (bits == 0) {
            codes[s] = 0;
            continue;
        }
        std::uint16_t value = next[bits]++, reversed = 0;
        for (unsigned b = 0; b < bits; ++b) reversed = static_cast<std::uint16_t>(reversed << 1 | ((value >> b) & 1));
        codes[s] = reversed;
    }
}

}  // namespace pressling::optimal
