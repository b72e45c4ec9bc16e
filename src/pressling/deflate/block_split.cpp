#include "block_split.h"

#include <algorithm>
#include <limits>

#include "block_writer.h"

namespace pressling::optimal {
namespace {

// Blocks shorter than this many items are not cut: their two headers would cost more than any code
// of their own could win.
constexpr std::size_t kMinItems = 16;
// How many cut points the first scan of a block tries, evenly spread; the best is then refined.
constexpr std::size_t kScanPoints = 64;

// Symbol counts of any stretch of a parse, from running counts kept every `kStride` items.
class RangeCounts {
public:
    explicit RangeCounts(std::span<const Item> parse) : parse_(parse) {
        SymbolCounts running;
        std::uint64_t bytes = 0;
        for (std::size_t k = 0; k <= parse.size(); ++k) {
            if (k % kStride == 0) {
                marks_.push_back(running);
                mark_bytes_.push_back(bytes);
            }
            if (k == parse.size()) break;
            running.add(parse[k]);
            bytes += parse[k].literal() ? 1 : parse[k].length;
        }
    }

    // The counts of items [a, b), the end of block included, and the bytes they cover.
    SymbolCounts counts(std::size_t a, std::size_t b, std::uint64_t& bytes) const {
        SymbolCounts result;
        std::uint64_t covered = 0;
        const std::size_t ma = a / kStride, mb = b / kStride;
        if (ma == mb) {
            result = SymbolCounts::of(parse_.data() + a, parse_.data() + b);
            bytes = covered_bytes(parse_.data() + a, parse_.data() + b);
            return result;
        }
        for (unsigned s = 0; s < kLitLenSymbols; ++s) result.litlen[s] = marks_[mb].litlen[s] - marks_[ma].litlen[s];
        for (unsigned s = 0; s < kDistanceSymbols; ++s)
            result.distance[s] = marks_[mb].distance[s] - marks_[ma].distance[s];
        covered = mark_bytes_[mb] - mark_bytes_[ma];
        for (std::size_t k = ma * kStride; k < a; ++k) remove(result, parse_[k], covered);
        for (std::size_t k = mb * kStride; k < b; ++k) {
            result.add(parse_[k]);
            covered += parse_[k].literal() ? 1 : parse_[k].length;
        }
        result.litlen[kEndOfBlock] = 1;
        bytes = covered;
        return result;
    }

private:
    static constexpr std::size_t kStride = 256;
    static void remove(SymbolCounts& counts, const Item& item, std::uint64_t& bytes) {
        if (item.literal()) {
            --counts.litlen[item.length];
            bytes -= 1;
        } else {
            --counts.litlen[257 + length_index(item.length)];
            --counts.distance[distance_symbol(item.distance)];
            bytes -= item.length;
        }
    }
    std::span<const Item> parse_;
    std::vector<SymbolCounts> marks_;
    std::vector<std::uint64_t> mark_bytes_;
};

std::uint64_t range_bits(const RangeCounts& ranges, std::size_t a, std::size_t b) {
    std::uint64_t bytes = 0;
    const SymbolCounts counts = ranges.counts(a, b, bytes);
    return block_bits(counts, bytes);
}

struct Cut {
    std::size_t at = 0;
    std::uint64_t bits = std::numeric_limits<std::uint64_t>::max();
};

// The cheapest cut of [a, b): a scan of evenly spread points, then ever finer steps around the best.
Cut best_cut(const RangeCounts& ranges, std::size_t a, std::size_t b) {
    Cut best;
    const auto consider = [&](std::size_t at) {
        if (at < a + kMinItems || at + kMinItems > b) return;
        const std::uint64_t bits = range_bits(ranges, a, at) + range_bits(ranges, at, b);
        if (bits < best.bits || (bits == best.bits && at < best.at)) best = {at, bits};
    };
    const std::size_t span = b - a;
    const std::size_t step = std::max<std::size_t>(1, span / kScanPoints);
    for (std::size_t at = a + step; at < b; at += step) consider(at);
    for (std::size_t fine = step / 2; fine > 0 && best.bits != std::numeric_limits<std::uint64_t>::max(); fine /= 2) {
        const std::size_t centre = best.at;
        consider(centre - std::min(fine, centre));
        consider(centre + fine);
    }
    return best;
}

}  // namespace

std::uint64_t block_bits(const SymbolCounts& counts, std::uint64_t bytes) {
    const std::uint64_t dynamic = dynamic_block_bits(DynamicCode::of(counts), counts);
    return std::min({dynamic, fixed_block_bits(counts), stored_block_bits(bytes, 0)});
}

std::vector<std::size_t> split_points(std::span<const Item> parse, unsigned max_blocks) {
    if (parse.size() < 2 * kMinItems || max_blocks == 1) return {};
    const RangeCounts ranges(parse);
    struct Block {
        std::size_t a, b;
        std::uint64_t bytes, bits;
        bool settled;
    };
    const auto make = [&](std::size_t a, std::size_t b) {
        std::uint64_t bytes = 0;
        const SymbolCounts counts = ranges.counts(a, b, bytes);
        return Block{a, b, bytes, block_bits(counts, bytes), b - a < 2 * kMinItems};
    };
    std::vector<Block> blocks = {make(0, parse.size())};
    while (max_blocks == 0 || blocks.size() < max_blocks) {
        // The unsettled block covering the most bytes, the first of equals.
        std::size_t pick = blocks.size();
        for (std::size_t k = 0; k < blocks.size(); ++k)
            if (!blocks[k].settled && (pick == blocks.size() || blocks[k].bytes > blocks[pick].bytes)) pick = k;
        if (pick == blocks.size()) break;
        const Block block = blocks[pick];
        const Cut cut = best_cut(ranges, block.a, block.b);
        if (cut.bits >= block.bits) {
            blocks[pick].settled = true;
            continue;
        }
        blocks[pick] = make(block.a, cut.at);
        blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(pick) + 1, make(cut.at, block.b));
    }
    std::vector<std::size_t> points;
    for (std::size_t k = 1; k < blocks.size(); ++k) points.push_back(blocks[k].a);
    return points;
}

}  // namespace pressling::optimal
