// The optimal encoder's match search: for every position of a block, the matches a parse may choose
// from, found once and kept for every parsing pass over the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lz77.h"

namespace pressling::optimal {

struct Match {
    std::uint16_t length = 0;
    std::uint16_t distance = 0;
};

// The matches of each position of a block, shortest first, each longer than the one before, as near
// as the search found one that long, and nearer in distance symbol than the next. A length between
// two listed ones is reached at the longer one's distance.
struct MatchTable {
    std::vector<Match> matches;
    std::vector<std::uint32_t> first;  // position k's matches are matches[first[k], first[k + 1])

    std::span<const Match> at(std::size_t k) const {
        return {matches.data() + first[k], matches.data() + first[k + 1]};
    }
    std::size_t positions() const { return first.empty() ? 0 : first.size() - 1; }
};

struct SearchLimits {
    // The most candidates the search compares at each position.
    unsigned depth = 300;
    // A match this long ends the search at a position, and the positions it covers are entered into
    // the search without a search of their own (unless `search_covered`): long runs and repeated
    // rows cost little.
    unsigned nice_length = kMaxMatch;
    // Whether the positions a match of the nice length covers are searched too: a parse may then
    // start a match inside one (over the benchmark's small real files 0.7 % fewer bytes for 2.5
    // times the time).
    bool search_covered = false;
};

// A binary tree of the last 32 KiB of positions under a hash of their first three bytes, ordered by
// the bytes that follow, as a sorted dictionary of the window: a search walks from the newest
// position down, and every comparison both finds a match and keeps the tree sorted for the next
// position. Its memory is fixed (about 800 KiB); the table it fills grows with the block.
class MatchFinder {
public:
    explicit MatchFinder(SearchLimits limits);

    // The matches of data[start, end), reaching back at most kWindow bytes (so into data before
    // `start`) and never past `end`.
    void find(std::span<const std::uint8_t> data, std::size_t start, std::size_t end, MatchTable& table);

private:
    static constexpr unsigned kHashBits = 16;
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    // Two windows of slots, so that a node a full window back is never the slot of the newest.
    static constexpr std::uint32_t kSlots = 2 * kWindow;

    // Enters position `pos` into the tree, and records its matches into `out` when given.
    void insert(const std::uint8_t* base, std::uint32_t pos, std::uint32_t limit, std::vector<Match>* out);

    SearchLimits limits_;
    std::vector<std::uint32_t> heads_;
    std::vector<std::uint32_t> children_;  // two per slot: the smaller, the larger
};

}  // namespace pressling::optimal
