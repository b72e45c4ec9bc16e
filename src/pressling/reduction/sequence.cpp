#include "sequence.h"

namespace pressling {

ImagePtr run_reductions(const ImagePtr& image, const OptimizeOptions&, const ProposeImage&) {
    // No reductions yet: nothing is proposed and the input is the baseline.
    return image;
}

}  // namespace pressling
