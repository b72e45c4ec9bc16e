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

TrialEvaluator::TrialEvaluator(FilterSet filters, std::uint8_t level, bool clean_alpha, bool keep_compressed,
                               std::size_t keep, const std::atomic<bool>* cancel, TrialPool* pool)
    : filters_(std::move(filters)),
      level_(level),
      clean_alpha_(clean_alpha),
      keep_compressed_(keep_compressed),
      keep_(std::max<std::size_t>(keep, 1)),
      cancel_(cancel),
      pool_(pool != nullptr ? pool : &own_pool_.emplace(1)) {}

void TrialEvaluator::try_image(const ImagePtr& image) {
    queued_.push_back({image, next_sequence_++});
    if (queued_.size() >= pool_->threads()) run_queued();
}

void TrialEvaluator::run_queued() {
    if (queued_.empty()) return;
    const std::size_t per_image = filters_.size();
    const std::vector<LineFilter> ids(filters_.begin(), filters_.end());
    // A pool of one runs the trials on the caller in this same order.
    pool_->run(queued_.size() * per_image, [&](std::size_t trial, unsigned worker) {
        run_trial(queued_[trial / per_image], ids[trial % per_image], pool_->compression(worker));
    });
    queued_.clear();
}

void TrialEvaluator::run_trial(const QueuedImage& queued, LineFilter id, CompressionContext& compression) {
    if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) return;
    const RawImage& image = *queued.image;
    Bytes filtered = filter_image_data(image, id, clean_alpha_, compression);
    // Once something is known to fit, every later trial is cut short at that size.
    auto stream = compression.compress(filtered, level_, cap());
    if (!stream) return;

    const std::uint64_t estimated = image.estimated_output_size(stream->size());
    Bytes data = keep_compressed_ ? Bytes(stream->begin(), stream->end()) : std::move(filtered);
    TrialCandidate candidate{queued.image, std::move(data), keep_compressed_, estimated, id, queued.sequence};
    std::lock_guard<std::mutex> lock(ranking_);
    rank(std::move(candidate));
}

// A trial cut short by the cap could not have entered the ranking, so the ranking never depends on the
// cap: it is the same as if every trial had run to the end.
void TrialEvaluator::rank(TrialCandidate candidate) {
    auto place = ranked_.begin();
    while (place != ranked_.end() && !beats(candidate, *place)) ++place;
    if (place - ranked_.begin() >= static_cast<std::ptrdiff_t>(keep_)) return;
    ranked_.insert(place, std::move(candidate));
    if (ranked_.size() > keep_) ranked_.pop_back();
}

void TrialEvaluator::set_best_size(std::uint64_t size) {
    run_queued();
    size_limit_ = size_limit_ ? std::min(*size_limit_, size) : size;
}

std::optional<std::uint64_t> TrialEvaluator::cap() const {
    std::lock_guard<std::mutex> lock(ranking_);
    if (ranked_.size() < keep_) return size_limit_;
    const std::uint64_t last = ranked_.back().estimated_size;
    return size_limit_ ? std::min(*size_limit_, last) : last;
}

std::optional<std::uint64_t> TrialEvaluator::best_size() {
    run_queued();
    return cap();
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
