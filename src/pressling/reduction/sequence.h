// The reduction sequence: every reduction and transform in its fixed order, deciding for each result
// whether it replaces the working image, becomes the baseline, or is proposed to the evaluator.
#pragma once

#include <functional>

#include "../png/raw_image.h"
#include "pressling/pressling.h"

namespace pressling {

// Called with every proposed image; the pipeline passes its reduction evaluator's try_image.
using ProposeImage = std::function<void(const ImagePtr&)>;

// Returns the baseline image.
ImagePtr run_reductions(const ImagePtr& image, const OptimizeOptions& options, const ProposeImage& propose);

}  // namespace pressling
