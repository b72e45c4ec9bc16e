// Structural similarity of two grey pictures, as Wang, Bovik, Sheikh and Simoncelli define it (2004),
// with the choices of scikit-image's structural_similarity at its defaults: a 7 x 7 window of equal
// weights, sample (co)variances, K1 = 0.01, K2 = 0.03, a dynamic range of 255, and the mean taken over
// the windows that lie wholly inside the picture. No image library is involved: the callers decode.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace minkpix::jpeg {

// One 8-bit sample per pixel, row after row, `width` samples a row.
struct GreyView {
    std::span<const std::uint8_t> samples;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The mean SSIM of two pictures of the same size, from -1 to 1 (1: the same samples). A picture
// narrower or lower than the window is measured as one window over all of it. None when the sizes
// differ or a view holds fewer samples than its size needs.
[[nodiscard]] std::optional<double> luma_ssim(const GreyView& a, const GreyView& b);

}  // namespace minkpix::jpeg
