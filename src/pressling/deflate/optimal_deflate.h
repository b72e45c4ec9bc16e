// The engine's own optimal-parsing deflate encoder, for the thorough levels' final streams: a match
// search run once per block and kept, parsing passes that each take the cheapest path under the
// costs of the pass before, blocks cut where their real costs say, and each block written as the
// cheapest of stored, fixed and dynamic with length-limited codes and the shortest header.
// Everything is integer arithmetic: the bytes depend on the input and the effort alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "pressling/pressling.h"

namespace pressling {

struct OptimalEffort {
    // The most parsing passes over each block; passes stop early once one no longer shortens it.
    unsigned passes = 10;
    // The match search: candidates compared at each position, and the length that ends a search.
    unsigned search_depth = 300;
    unsigned nice_length = 258;
    // Whether positions inside a match of the nice length are searched too (see SearchLimits).
    bool search_covered = false;
    // The most blocks each master block (of about a million bytes) is cut into (0: no limit).
    unsigned max_blocks = 100;
    friend bool operator==(const OptimalEffort&, const OptimalEffort&) = default;
};

// The zlib stream (RFC 1950) of `data`. The data is worked through in master blocks of a million
// bytes, each with the bytes before it as its window, so memory stays bounded whatever the length.
// With a cap, a stream longer than `cap` bytes fails with DeflatedDataTooLong, as soon as the blocks
// written pass it. `cancel`, looked at before each block, fails the call with Cancelled once set.
Result<Bytes> optimal_deflate(std::span<const std::uint8_t> data, const OptimalEffort& effort,
                              std::optional<std::uint64_t> cap = std::nullopt,
                              const std::atomic<bool>* cancel = nullptr);

}  // namespace pressling
