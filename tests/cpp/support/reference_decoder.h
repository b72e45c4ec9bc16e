// libspng as the independent judge of losslessness: decodes any PNG to 16-bit RGBA samples, with
// tRNS applied as alpha, so that two files in different pixel formats compare sample for sample.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace testing_support {

struct ReferencePixels {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint16_t> rgba;  // 4 samples per pixel, row by row
    friend bool operator==(const ReferencePixels&, const ReferencePixels&) = default;
};

// nullopt (with `error` filled when given) when libspng rejects the file.
std::optional<ReferencePixels> reference_decode(std::span<const std::uint8_t> png, std::string* error = nullptr);

// Equal samples everywhere, except that the colour of a pixel that is fully transparent in both may
// differ when `ignore_transparent_colour` is set.
bool same_pixels(const ReferencePixels& a, const ReferencePixels& b, bool ignore_transparent_colour = false);

}  // namespace testing_support
