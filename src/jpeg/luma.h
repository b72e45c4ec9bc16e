// A JPEG decoded to its luma alone, for measuring how much of the picture an encode kept.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>

#include "common/limits.h"
#include "jpeg/jpeg.h"
#include "ssim.h"

namespace minkpix::jpeg {

// 8-bit luma samples, row after row, in a buffer from malloc.
class Luma {
public:
    struct Free {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    Luma(std::unique_ptr<unsigned char, Free> samples, std::uint32_t width, std::uint32_t height)
        : samples_(std::move(samples)), width_(width), height_(height) {}
    GreyView view() const {
        return {{samples_.get(), static_cast<std::size_t>(width_) * height_}, width_, height_};
    }

private:
    std::unique_ptr<unsigned char, Free> samples_;
    std::uint32_t width_;
    std::uint32_t height_;
};

// The file's Y channel (a grey file's only one), as the decoder computes it; none for CMYK and YCCK
// files, which have no luma to give. Damaged data, the size limit and a cancel fail as in
// reencode_jpeg.
[[nodiscard]] Result<std::optional<Luma>, JpegFailure> read_luma(std::span<const std::uint8_t> jpeg,
                                                                 const std::atomic<bool>* cancel = nullptr,
                                                                 std::uint64_t max_pixel_bytes = kMaxDecodedImageBytes);

}  // namespace minkpix::jpeg
