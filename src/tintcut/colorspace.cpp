// The conversions into and out of the working space. from_working divides by the alpha factor
// after taking the inverse power rather than before, so a round trip multiplies R, G and B by
// m^(1/gamma - 1) (about 1.037 for an opaque colour); the lossy step's error measure includes that
// shift, so it is kept exactly as it is.
#include "colorspace.h"

#include <algorithm>

namespace tintcut {

FloatColor WorkingSpace::to_working(Color c) const {
    const double r = std::pow(c.r / 255.0, gamma);
    const double g = std::pow(c.g / 255.0, gamma);
    const double b = std::pow(c.b / 255.0, gamma);
    const double a = std::pow(c.a / 255.0, gamma);
    const double alpha = a * scale.a;
    const double m = (1.0 - transparency_scale) * alpha + transparency_scale;
    return {m * (r * scale.r), m * (g * scale.g), m * (b * scale.b), alpha};
}

namespace {

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); }

}  // namespace

Color WorkingSpace::from_working(const FloatColor& c) const {
    const double inv_gamma = 1.0 / gamma;
    const double pr = std::pow(std::max(c.r / scale.r, 0.0), inv_gamma);
    const double pg = std::pow(std::max(c.g / scale.g, 0.0), inv_gamma);
    const double pb = std::pow(std::max(c.b / scale.b, 0.0), inv_gamma);
    const double pa = std::pow(std::max(c.a / scale.a, 0.0), inv_gamma);
    const double k = 1.0 / ((1.0 - transparency_scale) * c.a + transparency_scale);
    return {to_byte(pr * k * 255.0), to_byte(pg * k * 255.0), to_byte(pb * k * 255.0), to_byte(pa * 255.0)};
}

}  // namespace tintcut
