/*
 * Decodes a PNG held in memory with libspng and compares two such results sample by sample. A
 * libspng error code ends the decode through one lambda that passes on its text, and the context
 * is freed on every return path.
 */
#include "reference_decoder.h"

#include <memory>

#include <spng.h>

namespace testing_support {

std::optional<ReferencePixels> reference_decode(std::span<const std::uint8_t> png, std::string* error) {
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
    const auto fail = [error](int code) -> std::optional<ReferencePixels> {
        if (error) *error = spng_strerror(code);
        return std::nullopt;
    };
    // A bad CRC is an error in ancillary chunks as well as critical ones, so a damaged tRNS fails
    // the decode instead of being dropped.
    spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    if (int rc = spng_set_png_buffer(ctx.get(), png.data(), png.size())) return fail(rc);
    std::size_t size = 0;
    if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA16, &size)) return fail(rc);
    spng_ihdr ihdr{};
    if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) return fail(rc);
    ReferencePixels pixels;
    pixels.width = ihdr.width;
    pixels.height = ihdr.height;
    // size is in bytes and a sample takes two: a 3 by 1 image gives 24 bytes, so 12 samples.
    pixels.rgba.resize(size / 2);
    if (int rc = spng_decode_image(ctx.get(), pixels.rgba.data(), size, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS))
        return fail(rc);
    return pixels;
}

bool same_pixels(const ReferencePixels& a, const ReferencePixels& b, bool ignore_transparent_colour) {
    if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size()) return false;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
        if (a.rgba[i + 3] != b.rgba[i + 3]) return false;
        // The alphas are already known to be equal here, so one zero means both pixels are
        // transparent.
        if (ignore_transparent_colour && a.rgba[i + 3] == 0) continue;
        if (a.rgba[i] != b.rgba[i] || a.rgba[i + 1] != b.rgba[i + 1] || a.rgba[i + 2] != b.rgba[i + 2]) return false;
    }
    return true;
}

}  // namespace testing_support
