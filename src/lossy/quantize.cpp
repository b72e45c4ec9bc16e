// The colour count search runs up to nine undithered trials and keeps the palette of each; the
// chosen palette is then remapped once more with the ordered ditherer. Every trial quantises from
// one histogram of the image and remaps only the sampled pixels, which is all that the error needs.
// The error is measured on a sample of at most 99999 pixels, whose Lab values are computed once per
// file.
//
// Dithering only where the palette misses the bound: a pixel whose nearest entry is within the
// bound keeps it, so areas the palette already reproduces gain no pattern noise (which costs bytes
// and no error is lowered by it); a pixel whose nearest entry misses the bound takes the pattern's
// entry only when that entry is no further from its colour (by the same Delta E) than the nearest
// one, so that the area's mean colour comes closer. Each sampled colour's worst error is therefore
// its undithered error or less than it, and the 95th percentile stays within the bound that the
// undithered trial met.
#include "quantize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "png_codec.h"

namespace minkpix::lossy {

using tintcut::Color;

namespace {

// The sRGB transfer curve of every byte value.
const std::array<double, 256>& linear_table() {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int v = 0; v < 256; ++v) {
            const double x = v / 255.0;
            t[v] = x > 0.04045 ? std::pow((x + 0.055) / 1.055, 2.4) : x / 12.92;
        }
        return t;
    }();
    return table;
}

}  // namespace

Lab rgba_to_lab(Color c) {
    const auto& linear = linear_table();
    const double r = linear[c.r], g = linear[c.g], b = linear[c.b];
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

// The statistic with `at(k)` the quantised colour of measurement k and its Lab. The measurements
// are the samples, or with `by_colour` (only for a sample whose Lab is a function of its colour and
// a quantisation that is a function of the colour too) the sample's distinct colours, each standing
// for all its samples, which would measure the same.
template <class QuantizedAt>
double statistic(const Sample& sample, bool by_colour, QuantizedAt&& at, ErrorTable& table) {
    // Negative: no measurement of the colour yet (each measurement is 0 or more).
    table.worst.assign(sample.groups(), -1.0);
    const std::size_t n = by_colour ? sample.groups() : sample.key.size();
    for (std::size_t k = 0; k < n; ++k) {
        const auto [q, lab] = at(k);
        const Color key = by_colour ? sample.distinct[k] : sample.key[k];
        if (key.a == 0 && q.a == 0) continue;
        const double e = pixel_error(by_colour ? sample.distinct_lab[k] : sample.lab[k], key.a, lab, q.a);
        double& worst = table.worst[by_colour ? k : sample.group[k]];
        worst = std::max(worst, e);
    }
    table.values.clear();
    for (double e : table.worst)
        if (e >= 0) table.values.push_back(e);
    if (table.values.empty()) return 0;
    const std::size_t m = table.values.size();
    const double rank = std::ceil(0.95 * static_cast<double>(m)) - 1;
    const std::size_t position = std::min(m - 1, static_cast<std::size_t>(std::max(rank, 0.0)));
    // Only the value at that position of the sorted list matters.
    std::nth_element(table.values.begin(), table.values.begin() + static_cast<std::ptrdiff_t>(position),
                     table.values.end());
    return table.values[position];
}

std::size_t usable_entries(const tintcut::Palette& palette) {
    return static_cast<std::size_t>(std::count(palette.usable.begin(), palette.usable.end(), true));
}

}  // namespace

std::uint32_t Sample::group_of(Color c, const Lab& lab_of_c, bool* is_new) {
    std::uint32_t& g = groups_.find_or_insert(c, is_new);
    if (*is_new) {
        g = static_cast<std::uint32_t>(distinct.size());
        distinct.push_back(c);
        distinct_lab.push_back(lab_of_c);
    }
    return g;
}

void Sample::add(Color c, const Lab& lab_of_c) {
    bool is_new = false;
    const std::uint32_t g = group_of(c, lab_of_c, &is_new);
    const Lab& first = distinct_lab[g];
    if (!(first.l == lab_of_c.l && first.a == lab_of_c.a && first.b == lab_of_c.b)) lab_by_colour = false;
    lab.push_back(lab_of_c);
    key.push_back(c);
    group.push_back(g);
}

void Sample::add(Color c) {
    // One Lab conversion per distinct colour.
    const std::uint32_t* known = groups_.find(c);
    if (known) {
        add(c, distinct_lab[*known]);
    } else {
        add(c, rgba_to_lab(c));
    }
}

Sample build_sample(std::span<const Color> pixels) {
    Sample sample;
    const std::size_t n = pixels.size();
    sample.step = std::max<std::size_t>(1, n / 50000);
    const std::size_t count = (n + sample.step - 1) / sample.step;
    sample.lab.reserve(count);
    sample.key.reserve(count);
    sample.group.reserve(count);
    for (std::size_t i = 0; i < n; i += sample.step) sample.add(pixels[i]);
    return sample;
}

double sampled_error(const Sample& sample, std::span<const Color> quantized, ErrorTable& table) {
    return statistic(
        sample, false,
        [&](std::size_t k) {
            const Color q = quantized[k * sample.step];
            bool inserted = false;
            Lab& lab = table.lab_of.find_or_insert(q, &inserted);
            if (inserted) lab = rgba_to_lab(q);
            return std::pair<Color, Lab>{q, lab};
        },
        table);
}

ChosenPalette choose_palette(const tintcut::ColorHistogram& histogram, const Sample& sample, double max_delta_e,
                             ErrorTable& table) {
    std::vector<Lab> entry_lab;
    const auto trial = [&](std::size_t count) {
        ChosenPalette t{count, tintcut::make_palette(histogram, count), 0};
        // Undithered, a pixel's entry depends on its colour alone.
        const bool by_colour = sample.lab_by_colour;
        const auto indices = tintcut::remap_pixels(t.palette.colors, t.palette.usable, tintcut::NoDither{},
                                                   by_colour ? sample.distinct : sample.key, 1, sample.groups());
        entry_lab.clear();
        for (Color c : t.palette.colors) entry_lab.push_back(rgba_to_lab(c));
        t.error = statistic(
            sample, by_colour,
            [&](std::size_t k) {
                const std::uint8_t j = (*indices)[k];
                return std::pair<Color, Lab>{t.palette.colors[j], entry_lab[j]};
            },
            table);
        return t;
    };

    ChosenPalette best = trial(256);
    if (best.error > max_delta_e) return best;
    const std::size_t used = usable_entries(best.palette);
    if (used < 2) {
        best.count = 1;
        return best;
    }
    // The 256-colour palette uses `used` entries and meets the bound, so no more are needed; it
    // stands in for the count `used` itself unless a trial at that count is measured.
    std::size_t lo = 1, hi = std::min<std::size_t>(used, 256);
    best.count = hi;
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        ChosenPalette t = trial(mid);
        if (t.error <= max_delta_e) {
            hi = mid;
            best = std::move(t);
        } else {
            lo = mid + 1;
        }
    }
    return best;
}

namespace {

// The figure reached and the bound, as the notes show them: enough decimals that the figure shown is
// above the bound shown.
std::pair<std::string, std::string> bound_figures(double delta_e, double max_delta_e) {
    char figure[64];
    for (int decimals = 1; decimals <= 4; ++decimals) {
        std::snprintf(figure, sizeof figure, "%.*f", decimals, delta_e);
        if (std::strtod(figure, nullptr) > max_delta_e) break;
    }
    char bound[64];
    std::snprintf(bound, sizeof bound, "%g", max_delta_e);
    return {figure, bound};
}

}  // namespace

std::string bound_note(const QuantizedPng& quantized, double max_delta_e) {
    if (!(quantized.delta_e > max_delta_e)) return {};
    const auto [figure, bound] = bound_figures(quantized.delta_e, max_delta_e);
    return std::to_string(quantized.colors) + " colours, Delta E " + figure + " above the bound " + bound;
}

std::string lossless_instead_note(const QuantizedPng& quantized, double max_delta_e) {
    if (!(quantized.delta_e > max_delta_e)) return {};
    const auto [figure, bound] = bound_figures(quantized.delta_e, max_delta_e);
    return "lossless: " + std::to_string(quantized.colors) + " colours give Delta E " + figure + ", above the bound " +
           bound;
}

std::string no_smaller_note(const QuantizedPng& quantized) {
    return "lossless: no smaller with " + std::to_string(quantized.colors) +
           (quantized.colors == 1 ? " colour" : " colours");
}

Result<QuantizedPng> quantize_png_bytes(std::vector<std::uint8_t> png, double max_delta_e, const std::string& input) {
    auto decoded = decode_png(png);
    if (!decoded) return decoded.error().wrapped_in(ErrorKind::LossyRead, {input});
    std::vector<std::uint8_t>().swap(png);

    RgbaImage& image = *decoded;
    for (Color& c : image.pixels) c = tintcut::visible_form(c);
    const Sample sample = build_sample(image.pixels);
    ErrorTable table;
    ChosenPalette chosen;
    std::size_t distinct = 0;
    {
        const tintcut::ColorHistogram histogram(image.pixels);
        distinct = histogram.size();
        chosen = choose_palette(histogram, sample, max_delta_e, table);
    }

    const std::vector<Color>& colors = chosen.palette.colors;
    std::vector<Lab> entry_lab;
    entry_lab.reserve(colors.size());
    for (Color c : colors) entry_lab.push_back(rgba_to_lab(c));
    tintcut::OrderedDither dither;
    // The remapper asks about one colour a few times in a row (its nearest entry, then a pattern's).
    Color last_pixel{};
    Lab last_lab = rgba_to_lab(last_pixel);
    dither.error = [&](Color pixel, std::size_t entry) {
        if (!(pixel == last_pixel)) {
            last_pixel = pixel;
            last_lab = rgba_to_lab(pixel);
        }
        return pixel_error(last_lab, pixel.a, entry_lab[entry], colors[entry].a);
    };
    dither.bound = max_delta_e;
    auto indices =
        tintcut::remap_pixels(colors, chosen.palette.usable, std::move(dither), image.pixels, image.width, distinct);

    QuantizedPng result;
    result.count = chosen.count;
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = colors[(*indices)[i]];
    result.delta_e = sampled_error(sample, image.pixels, table);
    std::vector<Color>().swap(image.pixels);

    // Handed on as an indexed image in the order that puts neighbouring colours next to each other,
    // from which the engine's own palette order is measured, rather than as RGBA whose palette the
    // engine would rebuild in its own order only.
    tintcut::IndexedPalette indexed = tintcut::order_palette(colors, std::move(*indices));
    std::array<bool, 256> used{};
    for (std::uint8_t t : indexed.indices) used[t] = true;
    std::size_t n = indexed.palette.size();
    while (n > 1 && !used[n - 1]) --n;  // the unused entries come last
    result.colors = static_cast<std::size_t>(std::count(used.begin(), used.end(), true));

    auto encoded = encode_indexed_png(image.width, image.height, std::span(indexed.palette).first(n), indexed.indices);
    if (!encoded) return encoded.error().wrapped_in(ErrorKind::LossyEncode);
    result.png = std::move(*encoded);
    return result;
}

}  // namespace minkpix::lossy
