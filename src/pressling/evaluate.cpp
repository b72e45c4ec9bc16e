#include "evaluate.h"

#include <algorithm>
#include <utility>

#include "deflate/deflater.h"
#include "filters.h"

namespace pressling {
namespace {

// The order in which candidates compete: smaller output, then less raw data, then the lower filter
// id; among full ties the later image wins.
bool beats(const TrialCandidate& challenger, const TrialCandidate& best) {
    if (challenger.estimated_size != best.estimated_size) return challenger.estimated_size < best.estimated_size;
    const auto challenger_raw = challenger.image->data.size(), best_raw = best.image->data.size();
    if (challenger_raw != best_raw) return challenger_raw < best_raw;
    if (challenger.filter != best.filter) return challenger.filter < best.filter;
    return challenger.sequence >= best.sequence;
}

}  // namespace

TrialEvaluator::TrialEvaluator(FilterSet filters, std::uint8_t level, bool clean_alpha, bool keep_compressed,
                               const std::atomic<bool>* cancel)
    : filters_(std::move(filters)),
      level_(level),
      clean_alpha_(clean_alpha),
      keep_compressed_(keep_compressed),
      cancel_(cancel) {}

void TrialEvaluator::try_image(const ImagePtr& image) {
    const std::uint64_t sequence = next_sequence_++;
    for (LineFilter id : filters_) {
        if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) return;
        Bytes filtered = filter_image_data(*image, id, clean_alpha_);
        // Once something is known to fit, every later trial is cut short at that size.
        auto stream = deflate(filtered, level_, best_size_);
        if (!stream) continue;

        const std::uint64_t estimated = image->estimated_output_size(stream->size());
        set_best_size(estimated);

        TrialCandidate candidate{
            image,   keep_compressed_ ? std::move(*stream) : std::move(filtered), keep_compressed_, estimated, id,
            sequence};
        if (!best_ || beats(candidate, *best_)) best_ = std::move(candidate);
    }
}

void TrialEvaluator::set_best_size(std::uint64_t size) { best_size_ = best_size_ ? std::min(*best_size_, size) : size; }

std::optional<TrialCandidate> TrialEvaluator::best_candidate() && { return std::move(best_); }

}  // namespace pressling
