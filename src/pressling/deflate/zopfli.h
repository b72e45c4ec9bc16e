// zlib compression through zopfli, the densest level's back end. zopfli searches far harder than
// libdeflate's best level (two orders of magnitude slower) and usually finds a stream a percent or
// two shorter, so the engine spends it only on the candidate that libdeflate ranked best.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "../png/raw_image.h"

namespace pressling {

// How hard zopfli works on an input.
struct ZopfliEffort {
    // Optimisation passes over each deflate block: more shorten a stream a little and cost time in
    // proportion.
    unsigned iterations = 15;
    // The most deflate blocks zopfli splits each of its master blocks into (0: as many as shorten
    // the stream).
    unsigned max_blocks = 15;
    // Each block's matches found once by a binary tree (true), or by hash chains at every position of
    // every pass (zopfli's own search, which gives up after 8192 candidates). The tree finds the same
    // closest matches where the chains are not cut short: over the benchmark's real files under
    // 150 KB the same bytes but for 88 of 1.4 MB in three fifths of zopfli's time, and in an eighth
    // on a palette image whose long chains of near matches the chains walked at every position of
    // every pass (bench/REPORT.md).
    bool match_tree = true;
    // Below how many symbols a block's best split point is sought at every symbol (two Huffman trees
    // built per point) rather than narrowed down from a few points in turn. zopfli's own is 1024; 64
    // found splits as good over the same files (6 bytes fewer) in a fifth less time.
    unsigned exhaustive_split = 64;
};

// The effort for `size` bytes of filtered lines that libdeflate packed into about `expected` bytes
// (0: not known).
ZopfliEffort zopfli_effort(std::uint64_t size, std::uint64_t expected = 0);

// Runs task(0) to task(count - 1) in any order, side by side if it can, and returns once all ran.
using BlockRunner = std::function<void(std::size_t count, const std::function<void(std::size_t)>& task)>;

// The zlib stream of `data` (RFC 1950), byte for byte what zopfli's own zlib container writes with
// the same options. The data goes through zopfli in its master blocks of a million bytes. Each block's
// bits depend only on the data (the bytes before it are its window), so `run_blocks` may compress
// them side by side; they are joined bit by bit in order. `cancel` (when given) is looked at before
// each block: once it is set the result is none. zopfli has no size cap and cannot report a failed
// allocation, so callers give it only images that passed the engine's size limit.
std::optional<Bytes> zopfli_deflate(std::span<const std::uint8_t> data, ZopfliEffort effort,
                                    const std::atomic<bool>* cancel = nullptr, const BlockRunner& run_blocks = {});

}  // namespace pressling
