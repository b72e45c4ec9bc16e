// The colour count search runs up to nine undithered trial quantisations and one final dithered
// one. The error is measured on a sample of at most 99999 pixels, whose Lab values are computed
// once per file; a trial only converts the few distinct colours of its quantised pixels.
#include "quantize.h"

#include <algorithm>
#include <cmath>

#include "common/files.h"
#include "png_codec.h"
#include "tintcut/tintcut.h"

namespace minkpix {

using tintcut::Color;

Lab rgba_to_lab(Color c) {
    const auto linear = [](std::uint8_t v) {
        const double x = v / 255.0;
        return x > 0.04045 ? std::pow((x + 0.055) / 1.055, 2.4) : x / 12.92;
    };
    const double r = linear(c.r), g = linear(c.g), b = linear(c.b);
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.072175 * b;
    const double z = (0.0193339 * r + 0.119192 * g + 0.9503041 * b) / 1.08883;
    const auto f = [](double t) { return t > 0.008856 ? std::pow(t, 0.3333333333333333) : (903.3 * t + 16) / 116; };
    const double fx = f(x), fy = f(y), fz = f(z);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

namespace {

// CIE76 Delta E between the colours, with a change of alpha counted as a change of lightness of the
// same share of L's range (a full 0..255 change weighs as black against white). Without the alpha
// term a shape drawn only in alpha (a one-colour symbolic icon) measures an error of 0 at one
// colour and comes out as a uniform translucent square. Pixels whose alpha does not change,
// opaque ones in particular, measure exactly the Delta E of their R, G, B.
double pixel_error(const Lab& p, std::uint8_t alpha_p, const Lab& q, std::uint8_t alpha_q) {
    const double dl = p.l - q.l, da = p.a - q.a, db = p.b - q.b;
    const double dalpha = (static_cast<double>(alpha_p) - static_cast<double>(alpha_q)) * (100.0 / 255.0);
    return std::sqrt(dl * dl + da * da + db * db + dalpha * dalpha);
}

}  // namespace

Sample build_sample(std::span<const Color> pixels) {
    Sample sample;
    const std::size_t n = pixels.size();
    sample.step = std::max<std::size_t>(1, n / 50000);
    const std::size_t count = (n + sample.step - 1) / sample.step;
    sample.lab.reserve(count);
    sample.key.reserve(count);
    for (std::size_t i = 0; i < n; i += sample.step) {
        sample.lab.push_back(rgba_to_lab(pixels[i]));
        sample.key.push_back(pixels[i]);
    }
    return sample;
}

double sampled_error(const Sample& sample, std::span<const Color> quantized, ErrorTable& table) {
    table.worst.clear();
    if (sample.key.empty()) return 0;
    for (std::size_t k = 0; k < sample.key.size(); ++k) {
        const Color q = quantized[k * sample.step];
        bool inserted = false;
        Lab& lab = table.lab_of.find_or_insert(q, &inserted);
        if (inserted) lab = rgba_to_lab(q);
        const double e = pixel_error(sample.lab[k], sample.key[k].a, lab, q.a);
        double& worst = table.worst.find_or_insert(sample.key[k]);
        worst = std::max(worst, e);
    }
    table.values.clear();
    table.worst.for_each([&](Color, double e) { table.values.push_back(e); });
    const std::size_t m = table.values.size();
    const double rank = std::ceil(0.95 * static_cast<double>(m)) - 1;
    const std::size_t position = std::min(m - 1, static_cast<std::size_t>(std::max(rank, 0.0)));
    // Only the value at that position of the sorted list matters.
    std::nth_element(table.values.begin(), table.values.begin() + static_cast<std::ptrdiff_t>(position),
                     table.values.end());
    return table.values[position];
}

namespace {

std::vector<Color> expand(const tintcut::IndexedPalette& indexed) {
    std::vector<Color> pixels;
    pixels.reserve(indexed.indices.size());
    for (std::uint8_t t : indexed.indices) pixels.push_back(indexed.palette[t]);
    return pixels;
}

}  // namespace

std::vector<Color> quantize_pixels(std::span<const Color> pixels, std::size_t count) {
    return expand(tintcut::index_image(pixels, 1, count, tintcut::NoDither{}));
}

std::size_t choose_color_count(std::span<const Color> pixels, const Sample& sample, double max_delta_e,
                               ErrorTable& table) {
    std::vector<Color> q = quantize_pixels(pixels, 256);
    if (sampled_error(sample, q, table) > max_delta_e) return 256;

    tintcut::ColorTable<bool> distinct(512);
    for (Color c : q) distinct.find_or_insert(c);
    const std::size_t d = distinct.size();
    if (d < 2) return 1;

    std::size_t lo = 1, hi = std::min<std::size_t>(d, 256);
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        q = quantize_pixels(pixels, mid);
        if (sampled_error(sample, q, table) <= max_delta_e)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

Result<Bytes> quantize_png(const std::string& input, double max_delta_e) {
    auto bytes = read_file(input);
    if (!bytes) return bytes.error().wrapped_in(ErrorKind::LossyRead, {input});
    return quantize_png_bytes(std::move(*bytes), max_delta_e, input);
}

Result<Bytes> quantize_png_bytes(Bytes png, double max_delta_e, const std::string& input) {
    auto decoded = decode_png(png);
    if (!decoded) return decoded.error().wrapped_in(ErrorKind::LossyRead, {input});
    Bytes().swap(png);

    RgbaImage& image = *decoded;
    const Sample sample = build_sample(image.pixels);
    ErrorTable table;
    const std::size_t count = choose_color_count(image.pixels, sample, max_delta_e, table);

    const tintcut::IndexedPalette indexed =
        tintcut::index_image(image.pixels, image.width, count, tintcut::OrderedDither{});
    for (std::size_t i = 0; i < indexed.indices.size(); ++i) image.pixels[i] = indexed.palette[indexed.indices[i]];

    auto encoded = encode_png(image);
    if (!encoded) return encoded.error().wrapped_in(ErrorKind::LossyEncode);
    return std::move(*encoded);
}

}  // namespace minkpix
