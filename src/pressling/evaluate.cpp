#include "evaluate.h"

#include <algorithm>
#include <utility>

#include <xxhash.h>

#include "filters.h"

namespace pressling {

bool beats(const TrialCandidate& challenger, const TrialCandidate& best) {
    if (challenger.estimated_size != best.estimated_size) return challenger.estimated_size < best.estimated_size;
    const auto challenger_raw = challenger.image->data.size(), best_raw = best.image->data.size();
    if (challenger_raw != best_raw) return challenger_raw < best_raw;
    if (challenger.filter != best.filter) return challenger.filter < best.filter;
    return challenger.sequence >= best.sequence;
}

Bytes filtered_lines(const TrialCandidate& candidate, CompressionContext& compression) {
    return filter_image_data(*candidate.image, candidate.filter, candidate.clean_alpha, compression,
                             candidate.line_choices);
}

Result<std::span<const std::uint8_t>> compress_filtered(const RawImage& image, LineFilter filter, bool clean_alpha,
                                                        DeflateLevel level, std::optional<std::uint64_t> cap,
                                                        CompressionContext& compression,
                                                        std::span<const std::uint8_t> replay, LineChoices* record) {
    // raw_data_size() is the length of the filtered lines, filter bytes included.
    if (image.header.raw_data_size() <= kWholeFilteredBytes) {
        const Bytes filtered = filter_image_data(image, filter, clean_alpha, compression, replay, record);
        return compression.compress(filtered, level, cap);
    }
    FilteredLines lines(image, filter, clean_alpha, compression, replay, record);
    return compression.compress_pieces([&lines] { return lines.next(kFilteredPieceBytes); }, level, cap,
                                       image.header.raw_data_size());
}

Result<std::span<const std::uint8_t>> compress_candidate(const TrialCandidate& candidate, DeflateLevel level,
                                                         std::optional<std::uint64_t> cap,
                                                         CompressionContext& compression) {
    return compress_filtered(*candidate.image, candidate.filter, candidate.clean_alpha, level, cap, compression,
                             candidate.line_choices);
}

Result<std::uint64_t> compressed_length(const RawImage& image, LineFilter filter, bool clean_alpha, DeflateLevel level,
                                        std::optional<std::uint64_t> cap, CompressionContext& compression,
                                        LineChoices* record) {
    if (image.header.raw_data_size() <= kWholeFilteredBytes) {
        auto stream = compress_filtered(image, filter, clean_alpha, level, cap, compression, {}, record);
        if (!stream) return stream.error();
        return std::uint64_t{stream->size()};
    }
    FilteredLines lines(image, filter, clean_alpha, compression, {}, record);
    return compression.measure_pieces([&lines] { return lines.next(kFilteredPieceBytes); }, level, cap);
}

LineChoices TrialMemo::line_types(const RawImage& image, LineFilter filter, bool clean_alpha,
                                  const LineChoices& choices) {
    const ImageHeader& header = image.header;
    // Rewritten transparent pixels make a line depend on more than its type; the passes of an
    // interlaced image each have a first line of their own.
    if ((clean_alpha && header.color_type.has_alpha_channel()) || header.interlaced) return {};
    if (static_cast<unsigned>(filter) > static_cast<unsigned>(LineFilter::Paeth))
        return choices.size() == header.height ? choices : LineChoices{};
    // A plain filter's first line has no line above: there every type but Sub is None.
    LineChoices types(header.height, static_cast<std::uint8_t>(filter));
    if (!types.empty() && filter != LineFilter::Sub) types.front() = static_cast<std::uint8_t>(LineFilter::None);
    return types;
}

TrialMemo::Key TrialMemo::key(const RawImage& image) {
    const XXH128_hash_t digest = XXH3_128bits(image.data.data(), image.data.size());
    return {image.header, {digest.low64, digest.high64}};
}

std::size_t TrialMemo::index(const Key& image, const LineChoices& lines, const DeflateLevel& level) const {
    std::size_t k = 0;
    while (k < entries_.size() &&
           !(entries_[k].level == level && entries_[k].image == image && entries_[k].lines == lines))
        ++k;
    return k;
}

std::optional<Result<std::uint64_t>> TrialMemo::find(const Key& image, const LineChoices& lines,
                                                     const DeflateLevel& level,
                                                     std::optional<std::uint64_t> cap) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t at = index(image, lines, level);
    if (at == entries_.size()) return std::nullopt;
    const Entry* known = &entries_[at];
    const auto too_long = [] { return Result<std::uint64_t>(Error(ErrorKind::DeflatedDataTooLong)); };
    if (known->fits) return cap && known->length > *cap ? too_long() : Result<std::uint64_t>(known->length);
    // Longer than the cap it was given, so longer than any cap up to that one.
    if (cap && *cap <= known->length) return too_long();
    return std::nullopt;
}

void TrialMemo::remember(const Key& image, LineChoices lines, const DeflateLevel& level,
                         std::optional<std::uint64_t> cap, const Result<std::uint64_t>& outcome) {
    // Only a cap cuts a stream short; any other failure says nothing about the lines.
    if (!outcome && (!cap || outcome.error().kind() != ErrorKind::DeflatedDataTooLong)) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    Entry found{image, std::move(lines), level, static_cast<bool>(outcome), outcome ? *outcome : *cap};
    const std::size_t at = index(image, found.lines, level);
    if (at == entries_.size()) {
        entries_.push_back(std::move(found));
        return;
    }
    // A length, or a larger cap known to be passed, says more.
    Entry& known = entries_[at];
    if (!known.fits && (found.fits || found.length > known.length)) known = std::move(found);
}

std::uint64_t trial_memory(const RawImage& image, bool keep_stream) {
    // A trial holds its image's filtered lines and its stream, about the raw data each; one that
    // measures a large image holds a piece of its lines and the piece's stream, a piece's worth each.
    if (keep_stream || image.header.raw_data_size() <= kWholeFilteredBytes) return image.data.size();
    return 2 * std::uint64_t{kFilteredPieceBytes};
}

TrialEvaluator::TrialEvaluator(TrialSettings settings, TrialPool* pool)
    : settings_(std::move(settings)), pool_(pool != nullptr ? pool : &own_pool_.emplace(1)) {
    settings_.keep = std::max<std::size_t>(settings_.keep, 1);
}

void TrialEvaluator::try_image(const ImagePtr& image) {
    queued_.push_back({image, next_sequence_++, settings_.memo != nullptr ? TrialMemo::key(*image) : TrialMemo::Key{}});
    if (queued_.size() >= pool_->threads()) run_queued();
}

void TrialEvaluator::run_queued() {
    if (queued_.empty()) return;
    const std::size_t per_image = settings_.filters.size();
    const std::vector<LineFilter> ids(settings_.filters.begin(), settings_.filters.end());
    std::uint64_t largest = 0;
    for (const QueuedImage& queued : queued_)
        largest = std::max<std::uint64_t>(largest, trial_memory(*queued.image, settings_.keep_stream));
    // A pool of one runs the trials on the caller in this same order.
    pool_->run_within_memory(queued_.size() * per_image, largest, [&](std::size_t trial, unsigned worker) {
        run_trial(queued_[trial / per_image], ids[trial % per_image], pool_->compression(worker));
    });
    queued_.clear();
}

Result<std::uint64_t> TrialEvaluator::measured_length(const QueuedImage& queued, LineFilter id,
                                                      CompressionContext& compression, LineChoices& choices) const {
    const RawImage& image = *queued.image;
    const std::optional<std::uint64_t> limit = cap();
    TrialMemo* memo = image.header.raw_data_size() <= kWholeFilteredBytes ? settings_.memo : nullptr;
    if (memo == nullptr)
        return compressed_length(image, id, settings_.clean_alpha, settings_.level, limit, compression, &choices);
    // A plain filter's lines are told by its type before filtering, a strategy's once it has chosen them.
    const bool plain = static_cast<unsigned>(id) <= static_cast<unsigned>(LineFilter::Paeth);
    LineChoices lines = plain ? TrialMemo::line_types(image, id, settings_.clean_alpha, {}) : LineChoices{};
    if (!lines.empty())
        if (auto known = memo->find(queued.key, lines, settings_.level, limit)) return *known;
    const Bytes filtered = filter_image_data(image, id, settings_.clean_alpha, compression, {}, &choices);
    if (!plain) {
        lines = TrialMemo::line_types(image, id, settings_.clean_alpha, choices);
        if (!lines.empty())
            if (auto known = memo->find(queued.key, lines, settings_.level, limit)) return *known;
    }
    auto stream = compression.compress(filtered, settings_.level, limit);
    const Result<std::uint64_t> length =
        stream ? Result<std::uint64_t>(std::uint64_t{stream->size()}) : Result<std::uint64_t>(stream.error());
    if (!lines.empty()) memo->remember(queued.key, std::move(lines), settings_.level, limit, length);
    return length;
}

void TrialEvaluator::run_trial(const QueuedImage& queued, LineFilter id, CompressionContext& compression) {
    if (settings_.cancel != nullptr && settings_.cancel->load(std::memory_order_relaxed)) return;
    const RawImage& image = *queued.image;
    std::optional<std::uint64_t> estimated;
    Bytes kept;
    LineChoices choices;
    // Once something is known to fit, every later trial is cut short at that size.
    if (settings_.keep_stream) {
        auto stream =
            compress_filtered(image, id, settings_.clean_alpha, settings_.level, cap(), compression, {}, &choices);
        if (!stream) return;
        estimated = image.estimated_output_size(stream->size());
        kept.assign(stream->begin(), stream->end());
    } else {
        auto length = measured_length(queued, id, compression, choices);
        if (!length) return;
        estimated = image.estimated_output_size(*length);
    }
    TrialCandidate candidate{queued.image, std::move(kept),       settings_.keep_stream, *estimated,
                             id,           settings_.clean_alpha, queued.sequence,       std::move(choices)};
    std::lock_guard<std::mutex> lock(ranking_);
    rank(std::move(candidate));
}

// A trial cut short by the cap could not have entered the ranking, so the ranking never depends on the
// cap: it is the same as if every trial had run to the end.
void TrialEvaluator::rank(TrialCandidate candidate) {
    auto place = ranked_.begin();
    while (place != ranked_.end() && !beats(candidate, *place)) ++place;
    if (place - ranked_.begin() >= static_cast<std::ptrdiff_t>(settings_.keep)) return;
    ranked_.insert(place, std::move(candidate));
    if (ranked_.size() > settings_.keep) ranked_.pop_back();
}

void TrialEvaluator::set_best_size(std::uint64_t size) {
    run_queued();
    size_limit_ = size_limit_ ? std::min(*size_limit_, size) : size;
}

std::optional<std::uint64_t> TrialEvaluator::cap() const {
    std::lock_guard<std::mutex> lock(ranking_);
    if (ranked_.size() < settings_.keep) return size_limit_;
    const std::uint64_t last = ranked_.back().estimated_size;
    return size_limit_ ? std::min(*size_limit_, last) : last;
}

std::optional<TrialCandidate> TrialEvaluator::best_candidate() && {
    run_queued();
    if (ranked_.empty()) return std::nullopt;
    return std::move(ranked_.front());
}

std::vector<TrialCandidate> TrialEvaluator::ranked_candidates() && {
    run_queued();
    return std::move(ranked_);
}

}  // namespace pressling
