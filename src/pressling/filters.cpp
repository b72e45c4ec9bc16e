#include "filters.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "common/bytes.h"
#include "png/scan_lines.h"
#include "png/unfilter.h"

namespace pressling {
namespace {

bool is_filter_type(LineFilter id) { return static_cast<unsigned>(id) <= static_cast<unsigned>(LineFilter::Paeth); }

// Writes the filter byte and line.size() residuals to `dst`.
void filter_into(LineFilter kind, unsigned bpp, std::span<const std::uint8_t> line,
                 std::span<const std::uint8_t> previous, std::uint8_t* dst) {
    const std::size_t n = line.size();
    const std::size_t lead = std::min<std::size_t>(bpp, n);
    const std::uint8_t* x = line.data();
    const std::uint8_t* b = previous.data();
    *dst++ = static_cast<std::uint8_t>(kind);
    switch (kind) {
        case LineFilter::None:
            if (n) std::memcpy(dst, x, n);
            break;
        case LineFilter::Sub:
            for (std::size_t i = 0; i < lead; ++i) dst[i] = x[i];
            for (std::size_t i = lead; i < n; ++i) dst[i] = static_cast<std::uint8_t>(x[i] - x[i - bpp]);
            break;
        case LineFilter::Up:
            for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<std::uint8_t>(x[i] - b[i]);
            break;
        case LineFilter::Average:
            // The sum is formed in more than 8 bits before halving, as the standard requires.
            for (std::size_t i = 0; i < lead; ++i) dst[i] = static_cast<std::uint8_t>(x[i] - (b[i] >> 1));
            for (std::size_t i = lead; i < n; ++i)
                dst[i] = static_cast<std::uint8_t>(x[i] - ((unsigned{x[i - bpp]} + b[i]) >> 1));
            break;
        case LineFilter::Paeth:
            for (std::size_t i = 0; i < lead; ++i) dst[i] = static_cast<std::uint8_t>(x[i] - b[i]);
            for (std::size_t i = lead; i < n; ++i)
                dst[i] = static_cast<std::uint8_t>(x[i] - paeth_predictor(x[i - bpp], b[i], b[i - bpp]));
            break;
        default: break;  // strategies never reach here
    }
}

// Gives every fully transparent pixel the colour that `kind` predicts for it, so that its colour
// residuals vanish (or nearly). Alpha bytes are left alone, so the image looks the same.
void rewrite_transparent_pixels(LineFilter kind, unsigned bpp, unsigned alpha_bytes, std::span<std::uint8_t> line,
                                std::span<const std::uint8_t> previous) {
    if (bpp <= alpha_bytes) return;
    const std::size_t pixels = line.size() / bpp;
    const unsigned colour_bytes = bpp - alpha_bytes;
    const auto transparent = [&](std::size_t q) {
        const std::uint8_t* px = line.data() + q * bpp;
        for (unsigned k = colour_bytes; k < bpp; ++k)
            if (px[k] != 0) return false;
        return true;
    };

    for (std::size_t q = 0; q < pixels; ++q) {
        if (!transparent(q)) continue;
        std::uint8_t* px = line.data() + q * bpp;
        const std::uint8_t* above = previous.data() + q * bpp;
        if (q == 0) {
            std::size_t visible = 0;
            while (visible < pixels && transparent(visible)) ++visible;
            const std::uint8_t* reference = line.data() + (visible < pixels ? visible : 0) * bpp;
            for (unsigned k = 0; k < colour_bytes; ++k) {
                switch (kind) {
                    case LineFilter::Sub: px[k] = reference[k]; break;
                    case LineFilter::Up: px[k] = above[k]; break;
                    case LineFilter::Average: px[k] = static_cast<std::uint8_t>(above[k] >> 1); break;
                    case LineFilter::Paeth: px[k] = std::min(reference[k], above[k]); break;
                    default: break;
                }
            }
        } else {
            const std::uint8_t* left = px - bpp;
            const std::uint8_t* upper_left = above - bpp;
            for (unsigned k = 0; k < colour_bytes; ++k) {
                switch (kind) {
                    case LineFilter::Sub: px[k] = left[k]; break;
                    case LineFilter::Up: px[k] = above[k]; break;
                    case LineFilter::Average:
                        px[k] = static_cast<std::uint8_t>((unsigned{left[k]} + above[k]) >> 1);
                        break;
                    case LineFilter::Paeth: px[k] = paeth_predictor(left[k], above[k], upper_left[k]); break;
                    default: break;
                }
            }
        }
    }
}

// Scores a filtered line for one strategy as a cost: smaller is better, and a candidate must beat
// the best cost so far strictly. The entropy scores (larger is better, 32-bit with wrap-around) are
// mirrored into costs so that their start value, the smallest 32-bit value, maps to the start cost.
class LineScorer {
public:
    static constexpr std::uint64_t kStartCost = std::numeric_limits<std::uint64_t>::max();

    LineScorer(LineFilter strategy, CompressionContext& compression) : strategy_(strategy), compression_(compression) {
        switch (strategy) {
            case LineFilter::FewestPairs: pair_bits_.assign(65536 / 64, 0); break;
            case LineFilter::PairEntropy: pair_counts_.assign(65536, 0); break;
            default: break;
        }
    }

    std::uint64_t start_cost() const {
        switch (strategy_) {
            case LineFilter::ByteEntropy:
            case LineFilter::PairEntropy: return entropy_cost(std::numeric_limits<std::int32_t>::min());
            default: return kStartCost;
        }
    }

    // `window` is what TrialDeflate compresses (the candidate and the lines before it); the other
    // strategies look at `line` only.
    std::uint64_t cost(std::span<const std::uint8_t> line, std::span<const std::uint8_t> window) {
        switch (strategy_) {
            case LineFilter::SmallestMagnitude: return smallest_magnitude(line);
            case LineFilter::ByteEntropy: return entropy_cost(byte_entropy(line));
            case LineFilter::FewestPairs: return fewest_pairs(line);
            case LineFilter::PairEntropy: return entropy_cost(pair_entropy(line));
            case LineFilter::TrialDeflate: return trial_deflate(window);
            default: return kStartCost;
        }
    }

private:
    static std::uint64_t entropy_cost(std::int32_t score) {
        return static_cast<std::uint64_t>(std::int64_t{std::numeric_limits<std::int32_t>::max()} - score);
    }

    static std::uint64_t smallest_magnitude(std::span<const std::uint8_t> line) {
        std::uint64_t sum = 0;
        for (std::uint8_t v : line) sum += v < 128 ? v : 256u - v;
        return sum;
    }

    // The counts are all zero between calls.
    std::int32_t byte_entropy(std::span<const std::uint8_t> line) {
        std::uint32_t sum = 0;  // wraps like the signed 32-bit score it stands for
        if (line.size() < byte_counts_.size()) {
            // Short lines (icons): summing F(m) - F(m - 1) as each count grows gives the same sum
            // modulo 2^32 without visiting all 256 counts.
            for (std::uint8_t v : line) {
                const std::uint32_t m = ++byte_counts_[v];
                sum += static_cast<std::uint32_t>(entropy_term(m) - entropy_term(m - 1));
            }
            for (std::uint8_t v : line) byte_counts_[v] = 0;
        } else {
            // Four tables, each counting every fourth byte: in a run of one value (a flat area of a
            // drawing) every increment would otherwise wait on the one before it.
            auto& [c0, c1, c2, c3] = quarter_counts_;
            const std::uint8_t* v = line.data();
            const std::size_t n = line.size();
            std::size_t j = 0;
            for (; j + 4 <= n; j += 4) {
                ++c0[v[j]];
                ++c1[v[j + 1]];
                ++c2[v[j + 2]];
                ++c3[v[j + 3]];
            }
            for (; j < n; ++j) ++c0[v[j]];
            for (std::size_t k = 0; k < c0.size(); ++k) {
                const std::uint32_t count = c0[k] + c1[k] + c2[k] + c3[k];
                if (count) sum += static_cast<std::uint32_t>(entropy_term(count));
            }
            for (auto& counts : quarter_counts_) counts.fill(0);
        }
        return static_cast<std::int32_t>(sum);
    }

    std::uint64_t fewest_pairs(std::span<const std::uint8_t> line) {
        std::uint64_t distinct = 0;
        // A pair equal to the one before is not new: skipping it keeps a run of one value (a flat
        // area) from waiting on the store of its own previous bit.
        unsigned previous = 1u << 16;  // no pair
        for (std::size_t j = 0; j + 1 < line.size(); ++j) {
            const unsigned pair = unsigned{line[j]} << 8 | line[j + 1];
            if (pair == previous) continue;
            previous = pair;
            std::uint64_t& word = pair_bits_[pair >> 6];
            const std::uint64_t bit = std::uint64_t{1} << (pair & 63);
            // Without a branch: whether a pair is new is data-dependent and mispredicts on photographs.
            distinct += (word & bit) == 0;
            word |= bit;
        }
        // Clearing only the words this line touched keeps short lines cheap; a long line clears the
        // whole table (8 KiB) faster.
        if (line.size() > kWholeClearPairs) {
            std::fill(pair_bits_.begin(), pair_bits_.end(), 0);
        } else {
            for (std::size_t j = 0; j + 1 < line.size(); ++j)
                pair_bits_[(unsigned{line[j]} << 8 | line[j + 1]) >> 6] = 0;
        }
        return distinct;
    }
    static constexpr std::size_t kWholeClearPairs = 512;

    std::int32_t pair_entropy(std::span<const std::uint8_t> line) {
        // Summing F(m) - F(m - 1) as each count grows gives the sum over the final counts, modulo 2^32.
        std::uint32_t sum = 0;
        for (std::size_t j = 0; j + 1 < line.size(); ++j) {
            const std::uint32_t m = ++pair_counts_[unsigned{line[j]} << 8 | line[j + 1]];
            sum += static_cast<std::uint32_t>(entropy_term(m) - entropy_term(m - 1));
        }
        for (std::size_t j = 0; j + 1 < line.size(); ++j) pair_counts_[unsigned{line[j]} << 8 | line[j + 1]] = 0;
        return static_cast<std::int32_t>(sum);
    }

    std::uint64_t trial_deflate(std::span<const std::uint8_t> window) {
        const auto stream = compression_.compress(window, kTrialDeflateLevel);
        return stream ? stream->size() : kStartCost;  // a failed trial never wins
    }

    // The fastest level that still finds the matches a line shares with the lines above it.
    static constexpr unsigned kTrialDeflateLevel = 1;

    LineFilter strategy_;
    std::array<std::uint32_t, 256> byte_counts_{};
    std::array<std::array<std::uint32_t, 256>, 4> quarter_counts_{};
    std::vector<std::uint64_t> pair_bits_;
    std::vector<std::uint32_t> pair_counts_;
    CompressionContext& compression_;
};

}  // namespace

std::uint64_t entropy_term(std::uint64_t n) {
    if (n == 0) return 0;
    const unsigned log2 = static_cast<unsigned>(std::bit_width(n)) - 1;
    return n * log2 + 2 * (n - (std::uint64_t{1} << log2));
}

void filter_scan_line(LineFilter kind, unsigned bpp, std::span<std::uint8_t> line,
                      std::span<const std::uint8_t> previous, Bytes& out, unsigned alpha_bytes) {
    if (alpha_bytes > 0 && kind != LineFilter::None) rewrite_transparent_pixels(kind, bpp, alpha_bytes, line, previous);
    out.resize(line.size() + 1);
    filter_into(kind, bpp, line, previous, out.data());
}

Bytes filter_image_data(const RawImage& image, LineFilter filter_id, bool clean_alpha) {
    CompressionContext compression;
    return filter_image_data(image, filter_id, clean_alpha, compression);
}

Bytes filter_image_data(const RawImage& image, LineFilter filter_id, bool clean_alpha, CompressionContext& compression,
                        std::span<const std::uint8_t> replay, LineChoices* record) {
    return FilteredLines(image, filter_id, clean_alpha, compression, replay, record).all();
}

struct FilteredLines::State {
    State(const RawImage& image, LineFilter filter_id, bool clean_alpha, CompressionContext& compression,
          std::span<const std::uint8_t> replay, LineChoices* record)
        : filter_id(filter_id),
          bpp(image.header.bytes_per_pixel()),
          strategy(!is_filter_type(filter_id)),
          replay(strategy ? replay : std::span<const std::uint8_t>{}),
          record(strategy && replay.empty() ? record : nullptr),
          lines(image.header, image.data, false) {
        if (this->record != nullptr) this->record->clear();
        const ImageHeader& header = image.header;
        if (clean_alpha && header.color_type.has_alpha_channel()) {
            if (header.bit_depth == BitDepth::Eight) alpha_bytes = 1;
            if (header.bit_depth == BitDepth::Sixteen) alpha_bytes = 2;
        }
        if (strategy) scorer.emplace(filter_id, compression);
    }

    // Filters the next line onto `out`; false once every line was filtered.
    bool filter_next_line();
    // The next line with the filter type an earlier scoring chose for it.
    void replay_line(std::span<std::uint8_t> work, std::size_t length);

    LineFilter filter_id;
    unsigned bpp;
    unsigned alpha_bytes = 0;
    bool strategy;
    std::span<const std::uint8_t> replay;
    std::size_t replayed = 0;
    LineChoices* record;
    std::optional<LineScorer> scorer;
    ScanLines lines;
    Bytes out;
    // How much of `out`'s end TrialDeflate's window may look back on: four of the longest lines so far.
    std::size_t look_back = 0;
    Bytes work, previous, candidate, best, best_work;
    std::uint8_t previous_pass = 0;  // a plain image's lines have pass 0, like the state before the first line
};

bool FilteredLines::State::filter_next_line() {
    const auto line = lines.next();
    if (!line) return false;
    const std::size_t length = line->data.size();
    const bool new_pass = line->pass != previous_pass;
    previous_pass = line->pass;
    if (new_pass || previous.size() != length) previous.assign(length, 0);
    work.assign(line->data.begin(), line->data.end());

    if (!strategy) {
        LineFilter kind = filter_id;
        // The first line of a pass has no line above in the decoder's eyes either.
        if (new_pass && kind != LineFilter::Sub) kind = LineFilter::None;
        if (alpha_bytes > 0 && kind != LineFilter::None) rewrite_transparent_pixels(kind, bpp, alpha_bytes, work, previous);
        const std::size_t at = out.size();
        out.resize(at + length + 1);
        filter_into(kind, bpp, work, previous, out.data() + at);
        std::swap(previous, work);
        return true;
    }

    if (replayed < replay.size()) {
        replay_line(work, length);
        return true;
    }

    if (std::all_of(work.begin(), work.end(), [](std::uint8_t v) { return v == 0; })) {
        if (record != nullptr) record->push_back(0);
        out.push_back(0);
        out.insert(out.end(), work.begin(), work.end());
        std::swap(previous, work);
        return true;
    }

    // TrialDeflate judges each candidate in the company of the lines written before it.
    const std::size_t placeholder = out.size();
    std::size_t window = 0;
    if (filter_id == LineFilter::TrialDeflate) {
        look_back = std::max(look_back, 4 * (length + 1));
        out.resize(placeholder + length + 1);
        window = std::min<std::size_t>(4 * (length + 1), out.size());
    }

    const unsigned kinds = new_pass ? 2 : 5;
    std::uint64_t best_cost = scorer->start_cost();
    bool have_best = false;
    for (unsigned k = 0; k < kinds; ++k) {
        const auto kind = static_cast<LineFilter>(k);
        if (alpha_bytes > 0 && kind != LineFilter::None) rewrite_transparent_pixels(kind, bpp, alpha_bytes, work, previous);
        candidate.resize(length + 1);
        filter_into(kind, bpp, work, previous, candidate.data());
        std::span<const std::uint8_t> trial_window;
        if (window) {
            std::memcpy(out.data() + placeholder, candidate.data(), length + 1);
            trial_window = std::span<const std::uint8_t>(out).last(window);
        }
        const std::uint64_t cost = scorer->cost(candidate, trial_window);
        if (cost < best_cost) {
            best_cost = cost;
            have_best = true;
            std::swap(best, candidate);
            if (alpha_bytes > 0) best_work = work;
        }
    }
    if (!have_best) {
        // Only when every trial failed: the line goes out unfiltered.
        best.resize(length + 1);
        filter_into(LineFilter::None, bpp, work, previous, best.data());
        if (alpha_bytes > 0) best_work = work;
        // Its colours were rewritten for every type tried, which a replay of None would not do.
        if (record != nullptr) {
            record->clear();
            record = nullptr;
        }
    }
    if (record != nullptr) record->push_back(best[0]);

    out.resize(placeholder);
    out.insert(out.end(), best.begin(), best.end());
    if (alpha_bytes > 0)
        std::swap(previous, best_work);
    else
        std::swap(previous, work);
    return true;
}

void FilteredLines::State::replay_line(std::span<std::uint8_t> work, std::size_t length) {
    const auto kind = static_cast<LineFilter>(replay[replayed++]);
    // The scoring rewrote the transparent pixels for each type in turn, up to the one it kept; a
    // type's rewrite can start from the one before (a line with no visible pixel keeps its first
    // pixel's colour), so they are repeated in the same order.
    if (alpha_bytes > 0)
        for (unsigned k = 1; k <= static_cast<unsigned>(kind); ++k)
            rewrite_transparent_pixels(static_cast<LineFilter>(k), bpp, alpha_bytes, work, previous);
    const std::size_t at = out.size();
    out.resize(at + length + 1);
    filter_into(kind, bpp, work, previous, out.data() + at);
    std::swap(previous, this->work);
}

FilteredLines::FilteredLines(const RawImage& image, LineFilter filter_id, bool clean_alpha,
                             CompressionContext& compression, std::span<const std::uint8_t> replay, LineChoices* record)
    : state_(std::make_unique<State>(image, filter_id, clean_alpha, compression, replay, record)), image_(image) {}

FilteredLines::~FilteredLines() = default;

std::span<const std::uint8_t> FilteredLines::next(std::size_t bytes) {
    Bytes& out = state_->out;
    // What was handed out goes, but for the lines TrialDeflate may still look back on.
    const std::size_t kept = std::min(out.size(), state_->look_back);
    out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(kept));
    while (out.size() - kept < bytes && state_->filter_next_line()) {
    }
    return std::span<const std::uint8_t>(out).subspan(kept);
}

Bytes FilteredLines::all() && {
    // Every line holds at least one byte, so the filter bytes at most double the data.
    const ImageHeader& header = image_.header;
    state_->out.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(header.raw_data_size(), 2 * std::uint64_t{image_.data.size()})));
    while (state_->filter_next_line()) {
    }
    return std::move(state_->out);
}

}  // namespace pressling
