/*
 * Rewrites samples at another depth. Narrowing from 16 bits compares byte pairs directly, while
 * the two conversions between 8 bits and the smaller depths look values up in tables and walk the
 * image with ScanLines, because packed lines end on a byte boundary and may hold padding. The new
 * header starts as a copy of the old one, and a transparent value is translated along with the
 * pixels or dropped when no pixel could match it.
 */
#include "bit_depth.h"

#include <array>
#include <cstring>

#include "../png/scan_lines.h"

namespace pressling {
namespace {

// The factor that repeats a d-bit pattern across 8 bits: 255, 85, 17.
unsigned repeat_factor(unsigned depth) { return 255 / ((1u << depth) - 1); }

// Such a value is its low byte times 257, so one half restores it: 0xABAB becomes 0xAB and back.
bool both_halves_equal(std::uint16_t value) { return (value >> 8) == (value & 0xFF); }

}  // namespace

std::optional<ImagePtr> narrow_16_to_8(const RawImage& image) {
    const ImageHeader& in = image.header;
    if (in.bit_depth != BitDepth::Sixteen) return std::nullopt;

    const std::size_t samples = image.data.size() / 2;
    Bytes out(samples);
    const std::uint8_t* src = image.data.data();
    for (std::size_t i = 0; i < samples; ++i) {
        if (src[2 * i] != src[2 * i + 1]) return std::nullopt;
        out[i] = src[2 * i];
    }

    ImageHeader header = in;
    header.bit_depth = BitDepth::Eight;
    ColorType& color = header.color_type;
    if (color.transparent_shade) {
        const std::uint16_t shade = *color.transparent_shade;
        // The loop above has shown that no sample has unequal halves, so a shade that does matches
        // nothing, and dropping it changes no pixel.
        color.transparent_shade = both_halves_equal(shade) ? std::optional<std::uint16_t>(shade >> 8) : std::nullopt;
    }
    if (color.transparent_color) {
        const Rgb c = *color.transparent_color;
        // One channel with unequal halves is enough to keep the whole colour from matching a
        // pixel.
        if (both_halves_equal(c.r) && both_halves_equal(c.g) && both_halves_equal(c.b)) {
            color.transparent_color = Rgb{static_cast<std::uint16_t>(c.r >> 8), static_cast<std::uint16_t>(c.g >> 8),
                                          static_cast<std::uint16_t>(c.b >> 8)};
        } else {
            color.transparent_color.reset();
        }
    }
    return make_image(std::move(header), std::move(out));
}

std::optional<ImagePtr> widen_to_8_bits(const RawImage& image) {
    const ImageHeader& in = image.header;
    const bool grey = in.color_type.is(ColorKind::Grayscale);
    if (!grey && !in.color_type.is(ColorKind::Indexed)) return std::nullopt;
    const unsigned depth = bits(in.bit_depth);
    if (depth >= 8) return std::nullopt;

    // Every source byte expands to the same per-pixel output bytes wherever it stands.
    const unsigned per_byte = 8 / depth;
    const unsigned mask = (1u << depth) - 1;
    // Grey values are stretched to the full range, so a 2-bit 2 becomes 170. Indices are names
    // rather than amounts and keep their value.
    const unsigned scale = grey ? repeat_factor(depth) : 1;
    // The leftmost pixel sits in the highest bits: at 2 bits, byte 0x1B holds 0, 1, 2, 3, which as
    // grey become 0, 85, 170, 255.
    std::array<std::array<std::uint8_t, 8>, 256> expand{};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (unsigned k = 0; k < per_byte; ++k)
            expand[byte][k] = static_cast<std::uint8_t>(((byte >> (8 - depth * (k + 1))) & mask) * scale);

    ImageHeader header = in;
    header.bit_depth = BitDepth::Eight;
    Bytes out(header.unfiltered_size());
    std::size_t written = 0;
    // The walk takes the old header, since the line lengths to follow are those of the packed
    // source.
    ScanLines lines(in, image.data, false);
    while (auto line = lines.next()) {
        std::uint8_t* dst = out.data() + written;
        const std::uint32_t full = line->pixels / per_byte;
        for (std::uint32_t i = 0; i < full; ++i)
            std::memcpy(dst + std::size_t{i} * per_byte, expand[line->data[i]].data(), per_byte);
        // The last byte of a line may be only partly used, and its padding must not turn into
        // pixels. Ten pixels of 2 bits are two full bytes and a tail of 2.
        if (const unsigned tail = line->pixels % per_byte)
            std::memcpy(dst + std::size_t{full} * per_byte, expand[line->data[full]].data(), tail);
        written += line->pixels;
    }
    out.resize(written);

    if (grey && in.color_type.transparent_shade) {
        // A shade beyond the depth's range matches no pixel, and must not come to match one.
        const std::uint16_t shade = *in.color_type.transparent_shade;
        header.color_type.transparent_shade =
            shade <= mask ? std::optional<std::uint16_t>(shade * scale) : std::nullopt;
    }
    return make_image(std::move(header), std::move(out));
}

std::optional<ImagePtr> pack_below_8_bits(const RawImage& image) {
    const ImageHeader& in = image.header;
    const bool grey = in.color_type.is(ColorKind::Grayscale);
    if (!grey && !in.color_type.is(ColorKind::Indexed)) return std::nullopt;
    if (in.bit_depth != BitDepth::Eight) return std::nullopt;

    std::array<bool, 256> used{};
    for (std::uint8_t value : image.data) used[value] = true;

    unsigned depth = 0;
    if (grey) {
        depth = 1;
        // The depth only grows, and levels accepted earlier stay valid because 17 divides 85 and
        // 85 divides 255. Level 85 raises it from 1 to 2, level 17 then raises it to 4, and level
        // 100 fits none and ends the attempt.
        for (unsigned v = 0; v < 256; ++v) {
            if (!used[v]) continue;
            while (depth < 8 && v % repeat_factor(depth) != 0) depth *= 2;
            if (depth == 8) return std::nullopt;
        }
    } else {
        // The palette's length decides, even if the pixels use only a few of its entries.
        const std::size_t entries = in.color_type.palette.size();
        if (entries <= 2)
            depth = 1;
        else if (entries <= 4)
            depth = 2;
        else if (entries <= 16)
            depth = 4;
        else
            return std::nullopt;
        // An index without a palette entry would not survive being cut to fewer bits.
        for (std::size_t v = entries; v < 256; ++v)
            if (used[v]) return std::nullopt;
    }

    // The d-bit code of every byte value: a grey level's top bits, an index's low bits.
    std::array<std::uint8_t, 256> code{};
    // Dropping the low bits of a grey level loses nothing, as they repeat the top ones: at 2 bits,
    // 170 >> 6 is 2, and widening gives 170 again.
    for (unsigned v = 0; v < 256; ++v)
        code[v] = static_cast<std::uint8_t>(grey ? v >> (8 - depth) : v & ((1u << depth) - 1));

    ImageHeader header = in;
    header.bit_depth = *bit_depth_from_bits(depth);
    Bytes out(header.unfiltered_size(), 0);
    std::size_t written = 0;
    const unsigned per_byte = 8 / depth;
    ScanLines lines(in, image.data, false);
    while (auto line = lines.next()) {
        std::uint8_t* dst = out.data() + written;
        const std::uint8_t* src = line->data.data();
        const std::uint32_t pixels = line->pixels;
        std::uint32_t k = 0;
        std::size_t at = 0;
        // Earlier pixels are shifted towards the high bits, so codes 0, 1, 2, 3 at 2 bits form
        // 0x1B.
        for (; k + per_byte <= pixels; k += per_byte) {
            unsigned byte = 0;
            for (unsigned j = 0; j < per_byte; ++j) byte = (byte << depth) | code[src[k + j]];
            dst[at++] = static_cast<std::uint8_t>(byte);
        }
        if (k < pixels) {
            unsigned byte = 0, filled = 0;
            for (; k < pixels; ++k, ++filled) byte = (byte << depth) | code[src[k]];
            // Moves a partial group up to the high bits, leaving zero padding below. Codes 1, 2, 3
            // at 2 bits give 27, which is shifted by 2 to 108.
            dst[at++] = static_cast<std::uint8_t>(byte << (depth * (per_byte - filled)));
        }
        written += at;
    }
    out.resize(written);

    if (grey && in.color_type.transparent_shade) {
        const std::uint16_t shade = *in.color_type.transparent_shade;
        // The shade is kept only if its code expands to the same number. At 2 bits, 170 packs to 2
        // and returns as 170, while 100 packs to 1 and returns as 85, so it is dropped; the mask
        // makes values above 255 fail in the same way.
        const std::uint16_t packed = static_cast<std::uint16_t>((shade & 0xFF) >> (8 - depth));
        header.color_type.transparent_shade =
            shade == packed * repeat_factor(depth) ? std::optional<std::uint16_t>(packed) : std::nullopt;
    }
    return make_image(std::move(header), std::move(out));
}

}  // namespace pressling
