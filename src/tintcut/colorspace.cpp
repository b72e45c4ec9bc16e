// The conversions into and out of the working space. from_working removes the alpha factor before
// it undoes the gamma curve and rounds to the nearest byte, so that a palette entry standing for
// one colour of the image reproduces that colour exactly; dividing after the power instead (and
// truncating) brightened every colour by about 4 per cent, which no tight error bound survived.
#include "colorspace.h"

#include <algorithm>
#include <array>

namespace tintcut {

namespace {

// The gamma curve of every byte value under the default gamma: every distinct colour of an image
// passes through to_working in each quantisation, and four calls of pow per colour were a visible
// share of the time. The values are those pow returns, so the results do not change.
const std::array<double, 256>& default_curve() {
    static const std::array<double, 256> curve = [] {
        std::array<double, 256> t{};
        for (int v = 0; v < 256; ++v) t[v] = std::pow(v / 255.0, WorkingSpace{}.gamma);
        return t;
    }();
    return curve;
}

}  // namespace

FloatColor WorkingSpace::to_working(Color c) const {
    double r, g, b, a;
    if (gamma == WorkingSpace{}.gamma) {
        const auto& curve = default_curve();
        r = curve[c.r], g = curve[c.g], b = curve[c.b], a = curve[c.a];
    } else {
        r = std::pow(c.r / 255.0, gamma);
        g = std::pow(c.g / 255.0, gamma);
        b = std::pow(c.b / 255.0, gamma);
        a = std::pow(c.a / 255.0, gamma);
    }
    const double alpha = a * scale.a;
    const double m = (1.0 - transparency_scale) * alpha + transparency_scale;
    return {m * (r * scale.r), m * (g * scale.g), m * (b * scale.b), alpha};
}

namespace {

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5); }

}  // namespace

Color WorkingSpace::from_working(const FloatColor& c) const {
    const double inv_gamma = 1.0 / gamma;
    const double alpha = std::max(c.a, 0.0);
    const double m = (1.0 - transparency_scale) * alpha + transparency_scale;
    const auto byte = [&](double v, double weight) {
        return to_byte(std::pow(std::max(v / (m * weight), 0.0), inv_gamma) * 255.0);
    };
    return {byte(c.r, scale.r), byte(c.g, scale.g), byte(c.b, scale.b),
            to_byte(std::pow(alpha / scale.a, inv_gamma) * 255.0)};
}

}  // namespace tintcut
