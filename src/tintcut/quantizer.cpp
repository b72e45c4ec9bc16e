// Node construction dominates the quantiser's time: two stable sorts and two scans per node. The
// sorts order (key, position) pairs, which is a stable sort by key without moving the 40-byte
// colours around (by radix on large lists); the colours are gathered into their final order once.
#include "quantizer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <iterator>

#include "colormap.h"
#include "kmeans.h"

namespace tintcut {

namespace {

// Running sums from which a set's variance follows without revisiting its colours. Because they
// are plain sums, the far side of a cut is the total minus the near side.
struct Moments {
    double w = 0;
    double s[4] = {0, 0, 0, 0};   // sum of c * w per channel
    double s2[4] = {0, 0, 0, 0};  // sum of c^2 * w per channel

    void add(const WeightedColor& wc) {
        const auto w_c = static_cast<double>(wc.count);
        w += w_c;
        for (int k = 0; k < 4; ++k) {
            const double v = wc.color.channel(k);
            s[k] += v * w_c;
            s2[k] += v * v * w_c;
        }
    }

    // The count-weighted sum of squared deviations, not divided by w, so parts can be added and
    // compared. Values 1 and 3, each counted once, give 10 - 4 * 4 / 2 = 2. Needs w above 0.
    double variance(int k) const { return s2[k] - s[k] * s[k] / w; }
};

// The key's bits as an unsigned number in the key's own order (-0 counts as +0, as it compares).
std::uint64_t ordered_bits(double key) {
    const auto bits = std::bit_cast<std::uint64_t>(key == 0 ? 0.0 : key);
    // Flipping a negative key puts larger magnitudes lower; setting the top bit of the others
    // lifts them above every negative one.
    return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
}

}  // namespace

// Sorts `keys` in place; `scratch` is only working room. The radix passes compare no positions and
// leave equal keys in incoming order, so positions must ascend on entry for ties to come out by
// position.
void sort_keys(std::vector<SortKey>& keys, std::vector<SortKey>& scratch) {
    const std::size_t n = keys.size();
    if (n < 512) {
        std::sort(keys.begin(), keys.end());
        return;
    }
    std::vector<std::uint64_t> bits(n);
    std::array<std::array<std::uint32_t, 256>, 8> counts{};
    for (std::size_t i = 0; i < n; ++i) {
        bits[i] = ordered_bits(keys[i].key);
        // One scan counts all eight digits, since the passes reorder the keys but never change how
        // often a digit occurs.
        for (int d = 0; d < 8; ++d) ++counts[d][(bits[i] >> (8 * d)) & 0xFF];
    }
    scratch.resize(n);
    std::vector<std::uint64_t> scratch_bits(n);
    for (int d = 0; d < 8; ++d) {
        const unsigned shift = 8 * static_cast<unsigned>(d);
        auto& count = counts[d];
        if (count[(bits[0] >> shift) & 0xFF] == n) continue;  // every key has this digit
        // Counts become the first slot of each digit: 2, 0, 3 turn into 0, 2, 2.
        std::uint32_t start = 0;
        for (auto& c : count) {
            const std::uint32_t here = c;
            c = start;
            start += here;
        }
        // Walking forwards keeps equal digits in their order, so the work of the lower-digit
        // passes survives.
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t to = count[(bits[i] >> shift) & 0xFF]++;
            scratch[to] = keys[i];
            scratch_bits[to] = bits[i];
        }
        // After each pass the newest order is back in `keys`, however many passes were skipped;
        // `bits` must move with it.
        keys.swap(scratch);
        bits.swap(scratch_bits);
    }
}

// Computes the mean, puts the colours in order along their main direction and finds the cheapest
// cut, so a node is ready to split once built. An empty list returns before the divisions by the
// total weight.
QuantizerNode::QuantizerNode(std::vector<WeightedColor> list) : colors(std::move(list)) {
    if (colors.empty()) return;
    const std::size_t m = colors.size();

    Moments total;
    for (const WeightedColor& wc : colors) total.add(wc);
    mean = {total.s[0] / total.w, total.s[1] / total.w, total.s[2] / total.w, total.s[3] / total.w};
    double v[4];
    for (int k = 0; k < 4; ++k) v[k] = total.variance(k);
    const double t = ((v[0] + v[1]) + v[2]) + v[3];

    const int axis = widest_channel(v);

    std::vector<SortKey> keys(m), scratch;
    for (std::size_t i = 0; i < m; ++i) keys[i] = {colors[i].color.channel(axis), static_cast<std::uint32_t>(i)};
    sort_keys(keys, scratch);

    // The direction: the deviations from the mean, each turned to agree with the running sum.
    FloatColor dir;
    // Unturned, the deviations would cancel out: -2 and +2 sum to 0, but with the second turned
    // they give -4. The result depends on the visiting order, hence the sort along the widest
    // channel first.
    for (const SortKey& k : keys) {
        const WeightedColor& wc = colors[k.position];
        FloatColor d = (wc.color - mean) * static_cast<double>(wc.count);
        if (dot(dir, d) < 0) d = -d;
        dir += d;
    }
    const double len = std::sqrt(dot(dir, dir));
    // A direction this short, as when all colours are equal, is left unscaled rather than divided
    // by nearly zero.
    if (len >= 1e-9) dir = dir * (1.0 / len);

    // Sort by projection, keeping the channel order among equal projections.
    std::vector<SortKey> by_projection(m);
    // The position stored here is a rank in `keys`, not in `colors`, so the gathering below goes
    // through both lists.
    for (std::size_t i = 0; i < m; ++i)
        by_projection[i] = {dot(colors[keys[i].position].color, dir), static_cast<std::uint32_t>(i)};
    sort_keys(by_projection, scratch);
    std::vector<WeightedColor> sorted;
    sorted.reserve(m);
    for (const SortKey& k : by_projection) sorted.push_back(colors[keys[k.position].position]);
    colors = std::move(sorted);

    // Starting from the uncut error means a cut counts only if it lowers that error; otherwise the
    // priority stays 0.
    double best = t;
    Moments lower;
    for (std::size_t k = 1; k <= m; ++k) {
        lower.add(colors[k - 1]);
        // With everything in the lower part, the upper weight would be 0 and its variance would
        // divide by it.
        if (!(lower.w < total.w)) continue;
        Moments upper;
        upper.w = total.w - lower.w;
        double cost = 0;
        for (int c = 0; c < 4; ++c) {
            upper.s[c] = total.s[c] - lower.s[c];
            upper.s2[c] = total.s2[c] - lower.s2[c];
            cost += lower.variance(c) + upper.variance(c);
        }
        // The first of equally cheap cuts wins. `split_index` is the number of colours in the
        // lower part.
        if (cost < best) {
            best = cost;
            split_index = k;
        }
    }
    priority = t - best;
}

// Starts with one node per alpha class present, so no later split can mix classes. An empty
// histogram still gets one empty node.
Quantizer::Quantizer(const ColorHistogram& histogram, const WorkingSpace& space) {
    nodes_.reserve(257);
    auto classes = colors_by_class(histogram, space);
    for (int k = 0; k < kAlphaClasses; ++k) {
        if (classes[k].colors.empty()) continue;
        nodes_.emplace_back(std::move(classes[k].colors));
        nodes_.back().group = static_cast<AlphaClass>(k);
    }
    if (nodes_.empty()) nodes_.emplace_back(std::vector<WeightedColor>{});
}

// Replaces the node whose cut saves the most error with its two halves, a net gain of one node.
// Among equal priorities the last wins, so the order of `nodes_` affects the result.
void Quantizer::step() {
    std::size_t pick = 0;
    for (std::size_t i = 1; i < nodes_.size(); ++i)
        if (nodes_[i].priority >= nodes_[pick].priority) pick = i;

    std::vector<WeightedColor> rest = std::move(nodes_[pick].colors);
    const auto cut = static_cast<std::ptrdiff_t>(nodes_[pick].split_index);
    const AlphaClass group = nodes_[pick].group;
    // The last node fills the gap; the test avoids moving a node onto itself. Colours, cut and
    // class were taken out beforehand because this overwrites them.
    if (pick + 1 != nodes_.size()) nodes_[pick] = std::move(nodes_.back());
    nodes_.pop_back();

    std::vector<WeightedColor> lower(std::make_move_iterator(rest.begin()),
                                     std::make_move_iterator(rest.begin() + cut));
    rest.erase(rest.begin(), rest.begin() + cut);
    nodes_.emplace_back(std::move(lower));
    nodes_.back().group = group;
    nodes_.emplace_back(std::move(rest));
    nodes_.back().group = group;
}

// Reassigns colours among the nodes of each class separately. The number of nodes stays the same,
// but they end up in class order.
void Quantizer::refine(int iterations) {
    std::vector<QuantizerNode> refined;
    refined.reserve(nodes_.size());
    for (int k = 0; k < kAlphaClasses; ++k) {
        const auto group = static_cast<AlphaClass>(k);
        std::vector<std::size_t> members;
        for (std::size_t i = 0; i < nodes_.size(); ++i)
            if (nodes_[i].group == group) members.push_back(i);
        if (members.empty()) continue;
        for (QuantizerNode& node : refine_group(members, iterations)) {
            node.group = group;
            refined.push_back(std::move(node));
        }
    }
    nodes_ = std::move(refined);
}

// Empties the members' colour lists, so the caller must replace those nodes with the returned
// ones, one per member.
std::vector<QuantizerNode> Quantizer::refine_group(const std::vector<std::size_t>& members, int iterations) {
    std::vector<FloatColor> centroids;
    centroids.reserve(members.size());
    std::size_t total = 0;
    for (std::size_t i : members) {
        centroids.push_back(nodes_[i].mean);
        total += nodes_[i].colors.size();
    }
    std::vector<WeightedColor> all;
    all.reserve(total);
    for (std::size_t i : members) {
        all.insert(all.end(), nodes_[i].colors.begin(), nodes_[i].colors.end());
        // Swapping with a temporary frees the memory at once, where clear() would keep the
        // capacity.
        std::vector<WeightedColor>().swap(nodes_[i].colors);
    }

    // The run only views `all`, which must therefore stay unchanged while the run is in use.
    LloydRun run(all);
    for (int i = 0; i < iterations; ++i) centroids = run.iterate(centroids);

    // The last iteration moved the centroids after assigning, so the colours are assigned once
    // more to match them. A centroid without colours yields an empty node.
    const std::vector<std::uint32_t>& group_of = run.assign(centroids);
    std::vector<std::size_t> group_size(centroids.size(), 0);
    for (std::uint32_t g : group_of) ++group_size[g];
    std::vector<std::vector<WeightedColor>> groups(centroids.size());
    for (std::size_t j = 0; j < groups.size(); ++j) groups[j].reserve(group_size[j]);
    for (std::size_t i = 0; i < all.size(); ++i) groups[group_of[i]].push_back(all[i]);

    std::vector<QuantizerNode> nodes;
    nodes.reserve(groups.size());
    for (auto& group : groups) nodes.emplace_back(std::move(group));
    return nodes;
}

// Small palettes refine after every split, large ones only on reaching full size. In between it is
// the rounded root: 20 gives 4, 64 gives 8.
std::size_t refinement_interval(std::size_t count) {
    if (count > 64) return count;
    if (count >= 17) return static_cast<std::size_t>(std::lround(std::sqrt(static_cast<double>(count))));
    return 1;
}

std::vector<Color> build_palette(const ColorHistogram& histogram, const WorkingSpace& space, std::size_t count) {
    Quantizer quantizer(histogram, space);
    if (count > 1) {
        const std::size_t interval = refinement_interval(count);
        while (quantizer.nodes().size() < count) {
            quantizer.step();
            // Refining keeps the node count, so each pass of the loop still brings it one closer
            // to `count`.
            if (quantizer.nodes().size() % interval == 0) quantizer.refine(4);
        }
    }
    std::vector<Color> palette;
    palette.reserve(quantizer.nodes().size());
    for (const QuantizerNode& node : quantizer.nodes()) palette.push_back(space.from_working(node.mean));
    return palette;
}

}  // namespace tintcut
