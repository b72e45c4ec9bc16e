#include "evaluate.h"

#include <algorithm>
#include <utility>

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
    queued_.push_back({image, next_sequence_++});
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
        auto length =
            compressed_length(image, id, settings_.clean_alpha, settings_.level, cap(), compression, &choices);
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
