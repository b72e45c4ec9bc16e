#include "optimal_deflate.h"

#include <algorithm>
#include <limits>

#include <libdeflate.h>

#include "block_split.h"
#include "block_writer.h"
#include "match_finder.h"
#include "parser.h"
#include "zlib_codec.h"

namespace pressling {
namespace {

using namespace optimal;

// The unit of the match search and the block splitting: its matches are kept whole for every pass,
// about 4 bytes per match and 8 per position, so its size bounds the memory.
constexpr std::size_t kMasterBlock = 1000000;
// Blocks up to this many bytes are also parsed for the fixed code, whose cheapest path differs from
// that of a dynamic code's: there a header's saving can outweigh a code of their own.
constexpr std::uint64_t kFixedParseBytes = 16384;
// Parsing passes over the whole master block before it is cut: over the benchmark's small real
// files four passes instead of one gave 0.23 % fewer bytes for 5 % more time, cuts judged on a
// parse closer to the final ones.
constexpr unsigned kSplitPasses = 4;
// The Adler-32 after the data.
constexpr std::uint64_t kTrailerBytes = 4;

// The work arrays, kept from block to block.
struct Workspace {
    MatchTable table;
    ParseScratch scratch;
    Parse first, trial, best;
};

// The block's cheapest way to be written, and its parse in `work.best`.
struct ChosenBlock {
    BlockType type = BlockType::Dynamic;
    DynamicCode code;
    std::uint64_t bits = std::numeric_limits<std::uint64_t>::max();
};

// Parsing passes over data[start, end) (position table_offset of the master block's table), each
// under the costs of the one before, the first under the counts of `seed`, until one no longer
// shortens the block.
ChosenBlock parse_block(std::span<const std::uint8_t> data, std::size_t start, std::size_t end,
                        std::size_t table_offset, std::span<const Item> seed, const OptimalEffort& effort,
                        std::uint64_t at_bit, Workspace& work) {
    ChosenBlock chosen;
    SymbolCounts counts = SymbolCounts::of(seed);
    for (unsigned pass = 0; pass < std::max(effort.passes, 1u); ++pass) {
        cheapest_parse(data, start, end, work.table, table_offset, CostModel::from_counts(counts), work.scratch,
                       work.trial);
        counts = SymbolCounts::of(work.trial);
        DynamicCode code = DynamicCode::of(counts);
        const std::uint64_t bits = dynamic_block_bits(code, counts);
        if (bits >= chosen.bits) break;
        chosen = {BlockType::Dynamic, code, bits};
        work.best.swap(work.trial);
    }
    const SymbolCounts best_counts = SymbolCounts::of(work.best);
    chosen.code = DynamicCode::shortest_block(best_counts);
    chosen.bits = dynamic_block_bits(chosen.code, best_counts);
    const std::uint64_t fixed = fixed_block_bits(best_counts);
    if (fixed < chosen.bits) chosen = {BlockType::Fixed, {}, fixed};
    if (end - start <= kFixedParseBytes) {
        cheapest_parse(data, start, end, work.table, table_offset, CostModel::fixed(), work.scratch, work.trial);
        const std::uint64_t bits =
            fixed_block_bits(SymbolCounts::of(work.trial));
        if (bits < chosen.bits) {
            chosen = {BlockType::Fixed, {}, bits};
            work.best.swap(work.trial);
        }
    }
    const std::uint64_t stored = stored_block_bits(end - start, at_bit);
    if (stored < chosen.bits) chosen = {BlockType::Stored, {}, stored};
    return chosen;
}

}  // namespace

Result<Bytes> optimal_deflate(std::span<const std::uint8_t> data, const OptimalEffort& effort,
                              std::optional<std::uint64_t> cap, const std::atomic<bool>* cancel) {
    const auto header = zlib_header(12);  // the densest compression's hint
    Bytes out(header.begin(), header.end());
    BitWriter writer(out);
    MatchFinder finder({effort.search_depth, effort.nice_length, effort.search_covered});
    Workspace work;
    const auto too_long = [&] { return cap && out.size() + kTrailerBytes > *cap; };

    // An empty input still makes one (empty, final) block.
    std::size_t start = 0;
    do {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return Error(ErrorKind::Cancelled);
        const std::size_t end = std::min(data.size(), start + kMasterBlock);
        finder.find(data, start, end, work.table);
        // The cuts are judged on a parse of the whole master block, its first pass under the counts
        // of a greedy parse; each block is then parsed again under costs of its own.
        greedy_parse(data, start, end, work.table, 0, work.trial);
        cheapest_parse(data, start, end, work.table, 0,
                       CostModel::from_counts(SymbolCounts::of(work.trial)),
                       work.scratch, work.first);
        for (unsigned pass = 1; pass < std::min(effort.passes, kSplitPasses); ++pass) {
            const SymbolCounts counts = SymbolCounts::of(work.first);
            cheapest_parse(data, start, end, work.table, 0, CostModel::from_counts(counts), work.scratch, work.trial);
            work.first.swap(work.trial);
        }
        std::vector<std::size_t> cuts = split_points(work.first, effort.max_blocks);
        cuts.push_back(work.first.size());

        std::size_t item = 0, block_start = start;
        for (std::size_t cut : cuts) {
            if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return Error(ErrorKind::Cancelled);
            const std::span<const Item> seed(work.first.data() + item, cut - item);
            const std::size_t block_end = block_start + covered_bytes(seed.data(), seed.data() + seed.size());
            const ChosenBlock chosen = parse_block(data, block_start, block_end, block_start - start, seed, effort,
                                                   writer.bit_count(), work);
            const bool final = block_end == data.size() && cut == work.first.size();
            write_block(writer, chosen.type, final, work.best, data.subspan(block_start, block_end - block_start),
                        &chosen.code);
            if (too_long()) return Error(ErrorKind::DeflatedDataTooLong);
            item = cut;
            block_start = block_end;
        }
        start = end;
    } while (start < data.size());

    writer.finish();
    append_adler32(out, libdeflate_adler32(1, data.data(), data.size()));
    if (cap && out.size() > *cap) return Error(ErrorKind::DeflatedDataTooLong);
    return out;
}

}  // namespace pressling
