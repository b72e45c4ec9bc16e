// The vocabulary of the optimal encoder's pieces: deflate's symbol alphabets, a parse as a sequence of
// items, and the symbol counts that Huffman codes and costs are made from. Everything here follows
// RFC 1951, section 3.2.5.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

namespace pressling::optimal {

inline constexpr unsigned kMinMatch = 3;
inline constexpr unsigned kMaxMatch = 258;
// The farthest a match may reach back.
inline constexpr unsigned kWindow = 32768;

inline constexpr unsigned kEndOfBlock = 256;
// Symbols a block's codes may use: 256 literals, the end of block and 29 length symbols; 30 distance
// symbols. The fixed code has two more of each that never occur.
inline constexpr unsigned kLitLenSymbols = 286;
inline constexpr unsigned kDistanceSymbols = 30;

// One step of a parse: a literal byte (distance 0, `length` the byte) or a match.
struct Item {
    std::uint16_t length = 0;
    std::uint16_t distance = 0;
    bool literal() const { return distance == 0; }
};
using Parse = std::vector<Item>;

inline constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                                                             15, 17, 19, 23, 27, 31, 35, 43, 51,  59,
                                                             67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::array<std::uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};

// The length symbol's index (0..28, symbol 257 + index) of a match length, 3..258.
inline unsigned length_index(unsigned length) {
    if (length == kMaxMatch) return 28;
    const unsigned x = length - kMinMatch;
    if (x < 8) return x;
    const unsigned n = static_cast<unsigned>(std::bit_width(x)) - 1;
    return 4 * (n - 1) + ((x >> (n - 2)) & 3);
}
inline unsigned length_extra_bits(unsigned index) { return index < 8 || index == 28 ? 0 : (index - 4) / 4; }

// The distance symbol (0..29) of a distance, 1..32768.
inline unsigned distance_symbol(unsigned distance) {
    const unsigned x = distance - 1;
    if (x < 4) return x;
    const unsigned n = static_cast<unsigned>(std::bit_width(x)) - 1;
    return 2 * n + ((x >> (n - 1)) & 1);
}
inline unsigned distance_extra_bits(unsigned symbol) { return symbol < 4 ? 0 : symbol / 2 - 1; }

// How often each symbol occurs in a stretch of a parse, the end of block included once.
struct SymbolCounts {
    std::array<std::uint32_t, kLitLenSymbols> litlen{};
    std::array<std::uint32_t, kDistanceSymbols> distance{};

    void add(const Item& item) {
        if (item.literal()) {
            ++litlen[item.length];
        } else {
            ++litlen[257 + length_index(item.length)];
            ++distance[distance_symbol(item.distance)];
        }
    }
    static SymbolCounts of(std::span<const Item> items) { return of(items.data(), items.data() + items.size()); }
    static SymbolCounts of(const Item* begin, const Item* end) {
        SymbolCounts counts;
        for (const Item* item = begin; item != end; ++item) counts.add(*item);
        counts.litlen[kEndOfBlock] = 1;
        return counts;
    }
};

// The bytes a stretch of a parse covers.
inline std::uint64_t covered_bytes(const Item* begin, const Item* end) {
    std::uint64_t bytes = 0;
    for (const Item* item = begin; item != end; ++item) bytes += item->literal() ? 1 : item->length;
    return bytes;
}

}  // namespace pressling::optimal
