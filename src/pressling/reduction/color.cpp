/*
 * Moves images between colour types: colour to grey, alpha channel to a single transparent value,
 * palette to samples and samples to palette. The functions share one shape: test kind and depth,
 * convert the pixels into a new buffer, give up when the image does not fit, and pair the buffer
 * with an adjusted header. At 8 and 16 bits lines carry no padding, so the data is treated as one
 * flat run of pixels without regard to line ends.
 */
#include "color.h"

#include <array>
#include <cstring>

namespace pressling {
namespace {

// At these depths a sample fills whole bytes, which is what lets pixels be compared and copied
// bytewise.
bool eight_or_sixteen(BitDepth depth) { return depth == BitDepth::Eight || depth == BitDepth::Sixteen; }

// Grey test and copy for one sample width; `with_alpha` pixels carry a fourth sample.
template <std::size_t S>
bool copy_grey_pixels(const Bytes& data, bool with_alpha, Bytes& out) {
    const std::size_t in_pixel = (with_alpha ? 4 : 3) * S;
    const std::size_t out_pixel = (with_alpha ? 2 : 1) * S;
    const std::size_t pixels = data.size() / in_pixel;
    out.resize(pixels * out_pixel);
    const std::uint8_t* src = data.data();
    std::uint8_t* dst = out.data();
    for (std::size_t i = 0; i < pixels; ++i, src += in_pixel, dst += out_pixel) {
        // Red must equal green and green must equal blue in all S bytes, so at 16 bits a
        // difference in the low byte counts too. On failure `out` is left partly filled and the
        // caller discards it.
        if (std::memcmp(src, src + S, S) != 0 || std::memcmp(src + S, src + 2 * S, S) != 0) return false;
        // Starting at blue makes one copy serve both layouts: 9, 9, 9, 128 becomes 9, 128.
        std::memcpy(dst, src + 2 * S, out_pixel);  // blue, then alpha when there is one
    }
    return true;
}

// Open-addressing map from a packed pixel (up to 4 bytes) to its palette index. At most 257 keys
// are ever inserted, so a table of 1024 slots stays at most a quarter full.
class PixelIndexMap {
public:
    // Emptiness is marked in the index array, because any 32-bit key, 0 included, may be a real
    // pixel. Indices stay far below the marker.
    PixelIndexMap() { slots_.fill(kEmpty); }

    // The index of `key`, inserting it with `next` when new; `inserted` says which happened.
    std::uint16_t find_or_insert(std::uint32_t key, std::uint16_t next, bool& inserted) {
        // The product wraps at 32 bits and its top 10 bits select one of the 1024 slots.
        std::uint32_t slot = (key * 0x9E3779B1u) >> (32 - kBits);
        // A taken slot sends the search to the next one, and the mask leads from 1023 back to 0.
        // The loop ends because the table never fills up.
        for (;; slot = (slot + 1) & (kSize - 1)) {
            if (slots_[slot] == kEmpty) {
                keys_[slot] = key;
                slots_[slot] = next;
                inserted = true;
                return next;
            }
            // Different keys can land on the same slot, so the full key decides.
            if (keys_[slot] == key) {
                inserted = false;
                return slots_[slot];
            }
        }
    }

private:
    static constexpr unsigned kBits = 10;
    static constexpr std::uint32_t kSize = 1u << kBits;
    static constexpr std::uint16_t kEmpty = 0xFFFF;
    std::array<std::uint32_t, kSize> keys_{};
    std::array<std::uint16_t, kSize> slots_{};
};

}  // namespace

std::optional<ImagePtr> rgb_to_grey(const RawImage& image) {
    const ImageHeader& in = image.header;
    const bool with_alpha = in.color_type.is(ColorKind::RGBA);
    if (!with_alpha && !in.color_type.is(ColorKind::RGB)) return std::nullopt;
    if (!eight_or_sixteen(in.bit_depth)) return std::nullopt;

    Bytes out;
    const bool grey = in.bit_depth == BitDepth::Eight ? copy_grey_pixels<1>(image.data, with_alpha, out)
                                                      : copy_grey_pixels<2>(image.data, with_alpha, out);
    if (!grey) return std::nullopt;

    ImageHeader header = in;
    if (with_alpha) {
        header.color_type = ColorType::grayscale_alpha();
    } else {
        std::optional<std::uint16_t> shade;
        // The pixels are known to be grey here, so a transparent colour with unequal channels
        // matches none of them and is dropped.
        if (const auto& c = in.color_type.transparent_color; c && c->r == c->g && c->g == c->b) shade = c->r;
        header.color_type = ColorType::grayscale(shade);
    }
    return make_image(std::move(header), std::move(out));
}

// Works only if pixels are either fully opaque or fully transparent, because a single transparent
// value cannot express anything between. With `clean_alpha` the transparent pixels are repainted
// in a value that no opaque pixel has; without it their own shared colour has to serve.
std::optional<ImagePtr> strip_alpha(const RawImage& image, bool clean_alpha) {
    const ImageHeader& in = image.header;
    const bool rgba = in.color_type.is(ColorKind::RGBA);
    if (!rgba && !in.color_type.is(ColorKind::GrayscaleAlpha)) return std::nullopt;
    if (!eight_or_sixteen(in.bit_depth)) return std::nullopt;

    const std::size_t sample = in.bit_depth == BitDepth::Sixteen ? 2 : 1;
    const std::size_t pixel = in.bytes_per_pixel();
    const std::size_t colour = pixel - sample;
    const std::size_t pixels = image.data.size() / pixel;

    Bytes out(pixels * colour);
    std::array<bool, 256> used{};  // bytes that some opaque pixel has in every colour byte
    bool any_transparent = false;
    // Without cleaning, transparent pixels keep their colour: when they all share one that no opaque
    // pixel has, it becomes the transparent value.
    const std::uint8_t* key = nullptr;
    const std::uint8_t* src = image.data.data();
    std::uint8_t* dst = out.data();
    for (std::size_t i = 0; i < pixels; ++i, src += pixel, dst += colour) {
        const std::uint8_t* alpha = src + colour;
        // alpha[sample - 1] is the second alpha byte at 16 bits and the same byte again at 8. A
        // 16-bit alpha of 0xFF00 is therefore neither opaque nor transparent and ends the attempt.
        const bool opaque = alpha[0] == 255 && alpha[sample - 1] == 255;
        if (!opaque) {
            const bool transparent = alpha[0] == 0 && alpha[sample - 1] == 0;
            if (!transparent) return std::nullopt;
            if (!clean_alpha) {
                if (!key) key = src;
                if (std::memcmp(key, src, colour) != 0) return std::nullopt;
            }
            any_transparent = true;
        } else if (clean_alpha) {
            bool all_equal = true;
            // The replacement repeats one byte through the whole colour, so only opaque pixels of
            // that form can clash with it: 7, 7, 7 rules out 7, but 7, 8, 7 rules out nothing.
            for (std::size_t k = 1; k < colour; ++k) all_equal &= src[k] == src[0];
            if (all_equal) used[src[0]] = true;
        }
        std::memcpy(dst, src, colour);
    }

    // This needs a second pass, as an opaque pixel of the key colour may come before the first
    // transparent one. The first alpha byte is enough to tell them apart, since the loop above let
    // only the two extremes through.
    if (key) {
        src = image.data.data();
        for (std::size_t i = 0; i < pixels; ++i, src += pixel)
            if (src[colour] == 255 && std::memcmp(key, src, colour) == 0) return std::nullopt;
        // Reads channel k of the key as a number, high byte first at 16 bits: 0x12, 0x34 gives
        // 0x1234.
        const auto at = [&](std::size_t k) {
            return static_cast<std::uint16_t>(sample == 2 ? key[2 * k] << 8 | key[2 * k + 1] : key[k]);
        };
        ImageHeader header = in;
        header.color_type = rgba ? ColorType::rgb(Rgb{at(0), at(1), at(2)}) : ColorType::grayscale(at(0));
        return make_image(std::move(header), std::move(out));
    }

    std::optional<std::uint8_t> v;
    if (any_transparent) {
        // Grey levels that survive a later depth reduction are preferred.
        if (!rgba) {
            // 0 and 255 fit a 1-bit grey image, 85 and 170 a 2-bit one, so they are tried in that
            // order.
            for (unsigned candidate : {0u, 255u, 85u, 170u}) {
                if (!used[candidate]) {
                    v = static_cast<std::uint8_t>(candidate);
                    break;
                }
            }
        }
        // Takes the lowest free byte if none was chosen above. `v` stays empty only when opaque
        // pixels use all 256, and then the alpha channel has to stay.
        for (unsigned candidate = 0; !v && candidate < 256; ++candidate)
            if (!used[candidate]) v = static_cast<std::uint8_t>(candidate);
        if (!v) return std::nullopt;

        // The first pass copied the transparent pixels with their old colours; they are
        // overwritten now that the value is known.
        src = image.data.data();
        dst = out.data();
        for (std::size_t i = 0; i < pixels; ++i, src += pixel, dst += colour)
            if (src[colour] == 0 && src[pixel - 1] == 0) std::memset(dst, *v, colour);
    }

    ImageHeader header = in;
    // Multiplying by 257 repeats the byte, which matches the two bytes memset wrote: 85 becomes
    // 0x5555.
    const std::uint16_t value = v ? static_cast<std::uint16_t>(sample == 2 ? *v * 257 : *v) : 0;
    if (rgba) {
        header.color_type = ColorType::rgb(v ? std::optional<Rgb>(Rgb{value, value, value}) : std::nullopt);
    } else {
        header.color_type = ColorType::grayscale(v ? std::optional<std::uint16_t>(value) : std::nullopt);
    }
    return make_image(std::move(header), std::move(out));
}

std::optional<ImagePtr> palette_to_channels(const RawImage& image, bool clean_alpha, bool reduce_grayscale) {
    const ImageHeader& in = image.header;
    if (!in.color_type.is(ColorKind::Indexed) || in.bit_depth != BitDepth::Eight) return std::nullopt;

    Palette palette = in.color_type.palette;
    // Cleaning comes before the tests below, so an invisible entry such as 200, 10, 10 with alpha
    // 0 turns black and no longer stands in the way of grey.
    if (clean_alpha) {
        for (Rgba& entry : palette)
            if (entry.a == 0) entry = Rgba{0, 0, 0, 0};
    }
    // The tests look at the whole palette, including entries that no pixel uses.
    bool all_grey = true, all_opaque = true;
    for (const Rgba& entry : palette) {
        all_grey &= entry.r == entry.g && entry.g == entry.b;
        all_opaque &= entry.a == 255;
    }
    ColorType target;
    if (reduce_grayscale && all_grey)
        target = all_opaque ? ColorType::grayscale() : ColorType::grayscale_alpha();
    else
        target = all_opaque ? ColorType::rgb() : ColorType::rgba();

    // Only small images may grow.
    const std::size_t pixels = image.data.size();
    const std::size_t width = target.channels();
    // The output grows by width - 1 bytes per pixel. For RGBA that is 3, so 6666 pixels (19998)
    // pass and 6667 (20001) do not; plain grey has no growth and passes at any size.
    if ((width - 1) * std::uint64_t{pixels} > 20000) return std::nullopt;

    // The samples of every index; one without a palette entry stands for opaque black.
    std::array<std::array<std::uint8_t, 4>, 256> samples{};
    for (unsigned index = 0; index < 256; ++index) {
        const Rgba e = index < palette.size() ? palette[index] : Rgba{0, 0, 0, 255};
        switch (target.kind) {
            case ColorKind::Grayscale: samples[index] = {e.b}; break;
            case ColorKind::GrayscaleAlpha: samples[index] = {e.b, e.a}; break;
            case ColorKind::RGB: samples[index] = {e.r, e.g, e.b}; break;
            default: samples[index] = {e.r, e.g, e.b, e.a}; break;
        }
    }
    Bytes out(pixels * width);
    std::uint8_t* dst = out.data();
    for (std::uint8_t index : image.data) {
        std::memcpy(dst, samples[index].data(), width);
        dst += width;
    }

    ImageHeader header = in;
    header.color_type = std::move(target);
    return make_image(std::move(header), std::move(out));
}

// Indices are given out in order of first appearance, and the result stays at 8 bits however few
// entries it has.
std::optional<ImagePtr> channels_to_palette(const RawImage& image, bool reduce_grayscale) {
    const ImageHeader& in = image.header;
    const ColorKind kind = in.color_type.kind;
    if (kind == ColorKind::Indexed || in.bit_depth != BitDepth::Eight) return std::nullopt;
    if (!reduce_grayscale && (kind == ColorKind::Grayscale || kind == ColorKind::GrayscaleAlpha)) return std::nullopt;

    const std::size_t width = in.bytes_per_pixel();
    const std::size_t pixels = image.data.size() / width;
    Bytes out(pixels);
    std::array<std::uint32_t, 256> values{};  // the packed pixel of each index
    std::uint16_t count = 0;
    PixelIndexMap map;

    const std::uint8_t* src = image.data.data();
    std::uint32_t last_key = 0;
    std::uint8_t last_index = 0;
    bool have_last = false;
    for (std::size_t i = 0; i < pixels; ++i, src += width) {
        std::uint32_t key = 0;
        // Packs the samples with the first one highest, so the RGB pixel 1, 2, 3 becomes 0x010203.
        // At 8 bits a pixel has at most four samples, which fit 32 bits.
        for (std::size_t k = 0; k < width; ++k) key = key << 8 | src[k];
        // Runs of one colour skip the map. `have_last` is needed because a first pixel with key 0
        // would otherwise look like a repeat and never get a palette entry.
        if (!have_last || key != last_key) {
            bool inserted = false;
            const std::uint16_t index = map.find_or_insert(key, count, inserted);
            if (inserted) {
                // The 257th distinct pixel has no index left in a byte. Up to that point the index
                // is at most 255, so the cast below keeps it whole.
                if (count == 256) return std::nullopt;
                values[count++] = key;
            }
            last_key = key;
            last_index = static_cast<std::uint8_t>(index);
            have_last = true;
        }
        out[i] = last_index;
    }

    // A tRNS value matches a pixel only when it equals the pixel's samples exactly.
    const auto& shade = in.color_type.transparent_shade;
    const auto& colour = in.color_type.transparent_color;
    Palette palette(count);
    for (std::uint16_t index = 0; index < count; ++index) {
        const std::uint32_t key = values[index];
        // Counts from the last sample: byte(0) is blue for RGB but alpha for the kinds with an
        // alpha channel.
        const auto byte = [key](unsigned from_low) { return static_cast<std::uint8_t>(key >> (8 * from_low)); };
        Rgba& entry = palette[index];
        switch (kind) {
            case ColorKind::Grayscale:
                entry =
                    Rgba{byte(0), byte(0), byte(0), static_cast<std::uint8_t>(shade && *shade == byte(0) ? 0 : 255)};
                break;
            case ColorKind::GrayscaleAlpha: entry = Rgba{byte(1), byte(1), byte(1), byte(0)}; break;
            case ColorKind::RGB: {
                // The comparison is made on the full 16-bit values, so a transparent value above
                // 255 matches no entry.
                const bool transparent = colour && colour->r == byte(2) && colour->g == byte(1) && colour->b == byte(0);
                entry = Rgba{byte(2), byte(1), byte(0), static_cast<std::uint8_t>(transparent ? 0 : 255)};
                break;
            }
            default: entry = Rgba{byte(3), byte(2), byte(1), byte(0)}; break;
        }
    }

    ImageHeader header = in;
    header.color_type = ColorType::indexed(std::move(palette));
    return make_image(std::move(header), std::move(out));
}

}  // namespace pressling
