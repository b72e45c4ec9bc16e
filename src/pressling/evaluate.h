// The trial evaluator: measures proposed images by filtering and compressing them for real, and
// keeps the best. One evaluator serves one stage of one call.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "options.h"
#include "png/raw_image.h"

namespace pressling {

struct TrialCandidate {
    ImagePtr image;
    Bytes data;  // the compressed stream when `compressed`, else the filtered scan lines
    bool compressed = false;
    std::uint64_t estimated_size = 0;  // stream length + key chunk size of `image`
    LineFilter filter = LineFilter::None;
    std::uint64_t sequence = 0;  // how many images the evaluator had been given before this one
};

class TrialEvaluator {
public:
    // Once `cancel` (when given) is set, no further trial starts.
    TrialEvaluator(FilterSet filters, std::uint8_t level, bool clean_alpha, bool keep_compressed,
                   const std::atomic<bool>* cancel = nullptr);

    // Filters and compresses `image` with every filter id, under the running best size as cap.
    void try_image(const ImagePtr& image);
    // Lowers the running best size (never raises it).
    void set_best_size(std::uint64_t size);
    std::optional<std::uint64_t> best_size() const { return best_size_; }
    // Ends the evaluator's life: hands over the best candidate, if any.
    std::optional<TrialCandidate> best_candidate() &&;

private:
    FilterSet filters_;
    std::uint8_t level_;
    bool clean_alpha_;
    bool keep_compressed_;
    const std::atomic<bool>* cancel_;
    std::uint64_t next_sequence_ = 0;
    std::optional<std::uint64_t> best_size_;
    std::optional<TrialCandidate> best_;
};

}  // namespace pressling
