/*
 * Reads three R numbers and brings each into the range of its field, so an out-of-range value is
 * adjusted and only a failed to_real is an error.
 */
#include "target_conversion.h"

#include <cmath>
#include <cstdint>

namespace minkpix::binding {

Converted<jpeg::JpegTarget> to_jpeg_target(SEXP max_size, SEXP min_ssim, SEXP min_quality) {
    auto size = to_real(max_size);
    if (!size) return size.error();
    auto ssim = to_real(min_ssim);
    if (!ssim) return ssim.error();
    auto lowest = to_real(min_quality);
    if (!lowest) return lowest.error();
    jpeg::JpegTarget target;
    // The negated test also catches NaN, and the upper test keeps the cast in range, since casting
    // either would be undefined. A size of 0.5 gives 0 and 1500.9 gives 1500.
    target.max_size = !(*size >= 1.0)                   ? 0
                      : *size >= 18446744073709551615.0 ? UINT64_MAX
                                                        : static_cast<std::uint64_t>(*size);
    target.min_ssim = *ssim > 0.0 ? *ssim : 0.0;
    // Fractions are cut, not rounded: 75.9 becomes 75.
    target.min_quality = !(*lowest > 0.0) ? 0 : *lowest >= 100.0 ? 100 : static_cast<int>(*lowest);
    return target;
}

}  // namespace minkpix::binding
