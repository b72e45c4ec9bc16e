/*
 * Decodes a JPEG held in memory through libjpeg's C interface and copies the result into a
 * DecodedJpeg. Library errors leave by a long jump: decode does the work, guarded sets the return
 * point, and decode_jpeg owns the cleanup on both paths.
 */
#include "decoded_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace minkpix::testing {

namespace {

// The manager must stay the first member: the library knows just its address, and leave casts that
// back to the Trap.
struct Trap {
    jpeg_error_mgr manager;
    std::jmp_buf exit;
};

// Replaces the default handler, which would end the whole test process.
[[noreturn]] void leave(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<Trap*>(cinfo->err)->exit, 1); }
void quiet(j_common_ptr) {}

// Plain data only, so that the long jump skips nothing with a destructor.
struct Decode {
    Trap trap;
    jpeg_decompress_struct decoder;
    unsigned char* pixels;
    unsigned width, height;
    int components, channels;
    bool ycbcr;
    int color_space;
    bool adobe;
};

void decode(Decode* d, const unsigned char* data, unsigned long size) {
    // Fills in all handlers, so the two replacements have to come after it, and all of this before
    // the decoder is created, which can already report errors.
    jpeg_std_error(&d->trap.manager);
    d->trap.manager.error_exit = leave;
    d->trap.manager.output_message = quiet;
    d->decoder.err = &d->trap.manager;
    jpeg_create_decompress(&d->decoder);
    jpeg_mem_src(&d->decoder, data, size);
    jpeg_read_header(&d->decoder, TRUE);
    d->components = d->decoder.num_components;
    d->ycbcr = d->decoder.jpeg_color_space == JCS_YCbCr;
    d->color_space = d->decoder.jpeg_color_space;
    d->adobe = d->decoder.saw_Adobe_marker;
    jpeg_start_decompress(&d->decoder);
    d->width = d->decoder.output_width;
    d->height = d->decoder.output_height;
    d->channels = d->decoder.output_components;
    // Starting from size_t keeps the product from overflowing in unsigned arithmetic. The buffer
    // hangs on Decode, so it can be freed even if a later row fails.
    d->pixels = static_cast<unsigned char*>(std::malloc(std::size_t{d->width} * d->height * d->channels));
    if (d->pixels == nullptr) std::abort();
    while (d->decoder.output_scanline < d->height) {
        // jpeg_read_scanlines advances output_scanline, which moves both the row and the loop.
        JSAMPROW row = d->pixels + std::size_t{d->decoder.output_scanline} * d->width * d->channels;
        jpeg_read_scanlines(&d->decoder, &row, 1);
    }
    jpeg_finish_decompress(&d->decoder);
}

bool guarded(Decode* d, const unsigned char* data, unsigned long size) {
    // The jump is valid just while this function is active, so decode has to be called from here.
    if (setjmp(d->trap.exit) != 0) return false;
    decode(d, data, size);
    return true;
}

}  // namespace

std::optional<DecodedJpeg> decode_jpeg(const std::vector<std::uint8_t>& bytes) {
    // Zeroing lets the cleanup below run even when decoding never started.
    Decode d{};
    const bool ok = !bytes.empty() && guarded(&d, bytes.data(), bytes.size());
    jpeg_destroy_decompress(&d.decoder);
    std::optional<DecodedJpeg> result;
    if (ok) {
        result.emplace();
        result->width = d.width;
        result->height = d.height;
        result->components = d.components;
        result->file_is_ycbcr = d.ycbcr;
        result->file_color_space = d.color_space;
        result->adobe_marker = d.adobe;
        result->pixels.assign(d.pixels, d.pixels + std::size_t{d.width} * d.height * d.channels);
    }
    std::free(d.pixels);
    return result;
}

}  // namespace minkpix::testing
