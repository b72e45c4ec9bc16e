#include "match_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace pressling::optimal {
namespace {

std::uint32_t hash3(const std::uint8_t* p, unsigned bits) {
    const std::uint32_t v = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
    return (v * 0x9E3779B1u) >> (32 - bits);
}

// The length of the common prefix of a and b, from `known` on, at most `limit`; a[0, limit) and
// b[0, limit) must be readable. Eight bytes at a time: the first differing byte is the lowest of
// their difference on a little-endian machine, the highest on a big-endian one.
unsigned extend(const std::uint8_t* a, const std::uint8_t* b, unsigned known, unsigned limit) {
    while (known + 8 <= limit) {
        std::uint64_t x, y;
        std::memcpy(&x, a + known, 8);
        std::memcpy(&y, b + known, 8);
        if (const std::uint64_t diff = x ^ y; diff != 0) {
            const int bit = std::endian::native == std::endian::little ? std::countr_zero(diff) : std::countl_zero(diff);
            return known + static_cast<unsigned>(bit) / 8;
        }
        known += 8;
    }
    while (known < limit && a[known] == b[known]) ++known;
    return known;
}

// Adds a longer match to a position's list, which starts at `from`. A shorter match whose distance
// costs no fewer bits than the new one's (the same distance symbol or a later one) is of no use to
// a parse: every length it reaches the new one reaches as cheaply. Dropping those keeps at most one
// match per distance symbol, thirty a position, however long the walk.
void keep_match(std::vector<Match>& list, std::size_t from, Match match) {
    const unsigned symbol = distance_symbol(match.distance);
    while (list.size() > from && distance_symbol(list.back().distance) >= symbol) list.pop_back();
    list.push_back(match);
}

}  // namespace

MatchFinder::MatchFinder(SearchLimits limits) : limits_(limits) {
    limits_.depth = std::max(limits_.depth, 1u);
    limits_.nice_length = std::clamp(limits_.nice_length, kMinMatch, kMaxMatch);
}

void MatchFinder::insert(const std::uint8_t* base, std::uint32_t pos, std::uint32_t limit, std::vector<Match>* out) {
    const std::size_t from = out != nullptr ? out->size() : 0;
    const std::uint8_t* here = base + pos;
    const unsigned max_length = std::min<std::uint32_t>(kMaxMatch, limit - pos);
    std::uint32_t* smaller = &children_[2 * (pos % kSlots)];
    std::uint32_t* larger = smaller + 1;
    if (max_length < kMinMatch) {
        // Too near the end to be hashed: no match starts here, and none is looked for.
        *smaller = *larger = kNone;
        return;
    }
    const unsigned nice = std::min(limits_.nice_length, max_length);
    std::uint32_t& head = heads_[hash3(here, kHashBits)];
    std::uint32_t node = head;
    head = pos;

    // The common prefix with the nearest node known smaller and larger: any node between them shares
    // at least the shorter of the two.
    unsigned smaller_length = 0, larger_length = 0, best = kMinMatch - 1;
    unsigned depth = limits_.depth;
    for (;;) {
        if (node == kNone || pos - node > kWindow || depth-- == 0) {
            *smaller = *larger = kNone;
            return;
        }
        const std::uint8_t* candidate = base + node;
        const unsigned length = extend(here, candidate, std::min(smaller_length, larger_length), max_length);
        if (out != nullptr && length > best) {
            best = length;
            keep_match(*out, from, {static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(pos - node)});
        }
        std::uint32_t* node_children = &children_[2 * (node % kSlots)];
        if (length >= nice) {
            // The node equals this position as far as the tree looks: it takes the node's place.
            *smaller = node_children[0];
            *larger = node_children[1];
            return;
        }
        if (candidate[length] < here[length]) {
            *smaller = node;
            smaller = &node_children[1];
            node = *smaller;
            smaller_length = length;
        } else {
            *larger = node;
            larger = &node_children[0];
            node = *larger;
            larger_length = length;
        }
    }
}

void MatchFinder::find(std::span<const std::uint8_t> data, std::size_t start, std::size_t end, MatchTable& table) {
    const std::size_t window_start = start > kWindow ? start - kWindow : 0;
    const std::uint8_t* base = data.data() + window_start;
    const auto limit = static_cast<std::uint32_t>(end - window_start);
    heads_.assign(std::size_t{1} << kHashBits, kNone);
    children_.assign(2 * std::size_t{kSlots}, kNone);

    for (std::uint32_t pos = 0; pos < start - window_start; ++pos) insert(base, pos, limit, nullptr);

    const std::size_t count = end - start;
    table.matches.clear();
    table.first.assign(count + 1, 0);
    std::size_t k = 0;
    std::uint32_t previous_distance = 0;
    while (k < count) {
        const auto pos = static_cast<std::uint32_t>(start - window_start + k);
        table.first[k] = static_cast<std::uint32_t>(table.matches.size());
        insert(base, pos, limit, &table.matches);
        // The tree's walk is cut at its depth, and in long runs its path grows a node per byte of
        // the run: the run at distance 1 and the distance the position before matched at are
        // compared directly, and kept when longer than what the walk found.
        const unsigned max_length = std::min<std::uint32_t>(kMaxMatch, limit - pos);
        for (const std::uint32_t distance : {1u, previous_distance}) {
            if (distance == 0 || distance > pos || max_length < kMinMatch) continue;
            const std::size_t found_here = table.matches.size() - table.first[k];
            const unsigned known = found_here > 0 ? table.matches.back().length : kMinMatch - 1;
            if (known >= max_length) break;
            const unsigned length = extend(base + pos, base + pos - distance, 0, max_length);
            if (length > known)
                keep_match(table.matches, table.first[k],
                           {static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance)});
        }
        const std::size_t found = table.matches.size() - table.first[k];
        previous_distance = found > 0 ? table.matches.back().distance : 0;
        ++k;
        // After a match of the nice length the positions it covers are only entered, unless asked
        // otherwise: a parse that starts a match inside it seldom does better than the match itself,
        // and searching them costs twice the time on repetitive lines.
        if (found > 0 && table.matches.back().length >= limits_.nice_length && !limits_.search_covered) {
            const std::size_t skip_end = std::min(count, k + table.matches.back().length - 1);
            for (; k < skip_end; ++k) {
                table.first[k] = static_cast<std::uint32_t>(table.matches.size());
                insert(base, static_cast<std::uint32_t>(start - window_start + k), limit, nullptr);
            }
        }
    }
    table.first[count] = static_cast<std::uint32_t>(table.matches.size());
}

}  // namespace pressling::optimal
