// The second look at a PNG output before it replaces anything: decoded again by libspng, a decoder
// the engine does not share, and compared pixel by pixel with what it was made from. Images stored
// row by row are compared a row at a time, in step, without holding either whole; an interlaced one
// is decoded whole first, as its rows arrive pass by pass.
#include <cstring>
#include <optional>
#include <string>

#include "lossy/lossy.h"
#include "png_codec.h"

namespace minkpix::lossy {
namespace {

Error differ_at(std::uint32_t row, std::uint32_t column) {
    return Error(ErrorKind::PixelsDiffer, {std::to_string(row), std::to_string(column)});
}

// Whether two files without a palette mark the same colour transparent, or neither marks one.
bool same_transparency(const std::optional<spng_trns>& a, const std::optional<spng_trns>& b) {
    if (!a || !b) return !a && !b;
    return a->gray == b->gray && a->red == b->red && a->green == b->green && a->blue == b->blue;
}

// How both images' rows are compared: the decoder's format and what one pixel is in it.
struct Layout {
    int format;
    int flags;
    std::size_t pixel;                 // bytes
    std::size_t sample;                // bytes
    std::optional<std::size_t> alpha;  // offset of the alpha sample in a pixel, if it has one
};

// Two files of the same colour type and bit depth (8 or 16, not indexed) with the same transparency
// chunk are compared on their samples as stored, which saves converting both to RGBA: one pixel's
// samples are then the same exactly when its RGBA values are. Any other pair is compared as RGBA,
// 16-bit when either has 16-bit samples.
Layout layout_of(const spng_ihdr& a, const spng_ihdr& b, const PngReader& before, const PngReader& after) {
    const bool same_format = a.color_type == b.color_type && a.bit_depth == b.bit_depth && a.bit_depth >= 8 &&
                             a.color_type != SPNG_COLOR_TYPE_INDEXED &&
                             same_transparency(before.transparency(), after.transparency());
    if (same_format) {
        const std::size_t sample = a.bit_depth / 8;
        std::size_t channels = 1;
        std::optional<std::size_t> alpha;
        switch (a.color_type) {
            case SPNG_COLOR_TYPE_TRUECOLOR: channels = 3; break;
            case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
                channels = 2;
                alpha = sample;
                break;
            case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
                channels = 4;
                alpha = 3 * sample;
                break;
            default: break;
        }
        // A colour key makes some pixels transparent that the samples alone do not show as such.
        if (before.transparency()) alpha.reset();
        return {SPNG_FMT_PNG, 0, channels * sample, sample, alpha};
    }
    const std::size_t sample = a.bit_depth == 16 || b.bit_depth == 16 ? 2 : 1;
    return {sample == 2 ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8, SPNG_DECODE_TRNS, 4 * sample, sample, 3 * sample};
}

// Whether a pixel's alpha is zero, whatever the sample size; zero bytes are zero either way.
bool transparent(const std::uint8_t* pixel, const Layout& layout) {
    if (!layout.alpha) return false;
    for (std::size_t k = 0; k < layout.sample; ++k)
        if (pixel[*layout.alpha + k] != 0) return false;
    return true;
}

}  // namespace

Status check_png_output(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> output,
                        bool clean_alpha) {
    // Every failure to read either image names which one the checking decoder could not read.
    const auto unreadable = [](const char* which, const Error& why) {
        return why.wrapped_in(ErrorKind::VerifyUnreadable, {which});
    };
    PngReader before, after;
    if (Status opened = before.open(reference, true); !opened) return unreadable("input", opened.error());
    if (Status opened = after.open(output, false); !opened) return unreadable("output", opened.error());
    const spng_ihdr& a = before.header();
    const spng_ihdr& b = after.header();
    if (a.width != b.width || a.height != b.height) return differ_at(0, 0);

    const Layout layout = layout_of(a, b, before, after);
    const std::size_t pixel = layout.pixel;
    const std::size_t row_bytes = static_cast<std::size_t>(a.width) * pixel;
    if (Status started = before.start_rows(layout.format, layout.flags, row_bytes); !started)
        return unreadable("input", started.error());
    if (Status started = after.start_rows(layout.format, layout.flags, row_bytes); !started)
        return unreadable("output", started.error());

    for (std::uint32_t y = 0; y < a.height; ++y) {
        auto ours = before.next_row();
        if (!ours) return unreadable("input", ours.error());
        auto theirs = after.next_row();
        if (!theirs) return unreadable("output", theirs.error());
        if (std::memcmp(*ours, *theirs, row_bytes) == 0) continue;
        for (std::uint32_t x = 0; x < a.width; ++x) {
            const std::uint8_t* p = *ours + x * pixel;
            const std::uint8_t* q = *theirs + x * pixel;
            if (std::memcmp(p, q, pixel) == 0) continue;
            if (clean_alpha && transparent(p, layout) && transparent(q, layout)) continue;
            return differ_at(y, x);
        }
    }
    return ok_status();
}

}  // namespace minkpix::lossy
