// The windows slide over the picture with running sums kept per column over the window's rows, so the
// work is linear in the pixels and the memory a few rows: a 100-megapixel photo needs no integral
// image of its size. The sums are whole numbers (at most 49 x 255^2), exact in 64 bits; only the
// window's statistics become doubles.
#include "ssim.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace minkpix::jpeg {

namespace {

constexpr std::uint32_t kWindow = 7;
constexpr double kRange = 255.0;
constexpr double kC1 = (0.01 * kRange) * (0.01 * kRange);
constexpr double kC2 = (0.03 * kRange) * (0.03 * kRange);

// The sums of one window: of x, y, x^2, y^2 and x*y.
struct Sums {
    std::int64_t x = 0, y = 0, xx = 0, yy = 0, xy = 0;
    void add(std::int64_t a, std::int64_t b) { x += a, y += b, xx += a * a, yy += b * b, xy += a * b; }
    void add(const Sums& s) { x += s.x, y += s.y, xx += s.xx, yy += s.yy, xy += s.xy; }
    void remove(const Sums& s) { x -= s.x, y -= s.y, xx -= s.xx, yy -= s.yy, xy -= s.xy; }
};

// The index of one window over `n` samples: its means, sample (co)variances and the SSIM formula.
double window_ssim(const Sums& s, double n) {
    const double ux = s.x / n, uy = s.y / n;
    const double norm = n > 1 ? n / (n - 1) : 1.0;
    const double vx = norm * (s.xx / n - ux * ux);
    const double vy = norm * (s.yy / n - uy * uy);
    const double vxy = norm * (s.xy / n - ux * uy);
    return ((2 * ux * uy + kC1) * (2 * vxy + kC2)) / ((ux * ux + uy * uy + kC1) * (vx + vy + kC2));
}

}  // namespace

std::optional<double> luma_ssim(const GreyView& a, const GreyView& b) {
    if (a.width != b.width || a.height != b.height) return std::nullopt;
    const std::size_t w = a.width, h = a.height;
    const std::size_t pixels = w * h;
    if (a.samples.size() < pixels || b.samples.size() < pixels) return std::nullopt;
    if (pixels == 0) return 1.0;
    if (w < kWindow || h < kWindow) {
        Sums all;
        for (std::size_t i = 0; i < pixels; ++i) all.add(a.samples[i], b.samples[i]);
        return window_ssim(all, static_cast<double>(pixels));
    }

    // columns[c]: the sums of column c over the window's current rows.
    std::vector<Sums> columns(w);
    auto add_row = [&](std::size_t row, bool remove) {
        const std::uint8_t* pa = a.samples.data() + row * w;
        const std::uint8_t* pb = b.samples.data() + row * w;
        for (std::size_t c = 0; c < w; ++c) {
            Sums one;
            one.add(pa[c], pb[c]);
            if (remove)
                columns[c].remove(one);
            else
                columns[c].add(one);
        }
    };
    for (std::size_t r = 0; r < kWindow; ++r) add_row(r, false);

    const double n = kWindow * kWindow;
    double total = 0.0;
    for (std::size_t top = 0;; ++top) {
        Sums window;
        for (std::size_t c = 0; c < kWindow; ++c) window.add(columns[c]);
        double row_total = window_ssim(window, n);
        for (std::size_t left = 1; left + kWindow <= w; ++left) {
            window.remove(columns[left - 1]);
            window.add(columns[left + kWindow - 1]);
            row_total += window_ssim(window, n);
        }
        total += row_total;
        if (top + kWindow >= h) break;
        add_row(top, true);
        add_row(top + kWindow, false);
    }
    const double windows = static_cast<double>(w - kWindow + 1) * static_cast<double>(h - kWindow + 1);
    return total / windows;
}

}  // namespace minkpix::jpeg
