// Each libspng context and each buffer that libspng hands out is owned by one smart pointer, so
// every early return releases them.
#include "png_codec.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "common/limits.h"

namespace minkpix::lossy {

namespace {

using Context = std::unique_ptr<spng_ctx, decltype([](spng_ctx* ctx) { spng_ctx_free(ctx); })>;

// For the buffer from spng_get_png_buffer, which passes to the caller and was allocated with
// malloc, so delete would be wrong for it.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

Error describe(int code) { return spng_failure(code); }

}  // namespace

Error spng_failure(int code) { return Error(ErrorKind::ForeignMessage, {spng_strerror(code)}); }

Status PngReader::open(std::span<const std::uint8_t> png, bool checked) {
    checked_ = checked;
    // Skipping the Adler-32 here and the CRCs below go together: a checked file has had both
    // verified already.
    ctx_.reset(spng_ctx_new(checked ? SPNG_CTX_IGNORE_ADLER32 : 0));
    if (!ctx_) return Error(ErrorKind::OutOfMemory);
    // libspng's default passes over an ancillary chunk whose CRC is wrong; the engine refuses such a
    // file as damaged, and both paths must refuse what one refuses.
    const int action = checked ? SPNG_CRC_USE : SPNG_CRC_ERROR;
    if (int rc = spng_set_crc_action(ctx_.get(), action, action)) return describe(rc);
    // libspng keeps the pointer and does not copy the data, so the bytes behind `png` must outlive
    // every later call on this reader.
    if (int rc = spng_set_png_buffer(ctx_.get(), png.data(), png.size())) return describe(rc);
    if (int rc = spng_get_ihdr(ctx_.get(), &ihdr_)) return describe(rc);
    return ok_status();
}

std::optional<spng_trns> PngReader::transparency() const {
    spng_trns trns{};
    if (spng_get_trns(ctx_.get(), &trns) != 0) return std::nullopt;
    return trns;
}

Result<std::size_t> PngReader::decoded_size(int format) const {
    std::size_t size = 0;
    if (int rc = spng_decoded_image_size(ctx_.get(), format, &size)) return describe(rc);
    return size;
}

Status PngReader::decode(void* out, std::size_t size, int format, int flags) {
    if (int rc = spng_decode_image(ctx_.get(), out, size, format, flags)) return describe(rc);
    // A progressive start has decoded no row yet, so the chunks after the image cannot be read
    // here; next_row() calls finish() after the last row instead.
    if ((flags & SPNG_DECODE_PROGRESSIVE) != 0) return ok_status();
    return finish();
}

Status PngReader::finish() {
    if (checked_) return ok_status();
    if (int rc = spng_decode_chunks(ctx_.get())) return describe(rc);
    return ok_status();
}

Status PngReader::start_rows(int format, int flags, std::size_t row_bytes) {
    row_bytes_ = row_bytes;
    try {
        // Only the interlaced path fills whole_, and next_row() tells the two paths apart by
        // whether it is empty.
        if (ihdr_.interlace_method == SPNG_INTERLACE_NONE) {
            row_.resize(row_bytes);
            return decode(nullptr, 0, format, flags | SPNG_DECODE_PROGRESSIVE);
        }
        // A product too large for 64 bits stays at the maximum instead of wrapping to a small
        // number, so the limit below still refuses it.
        const std::uint64_t bytes = saturating_product(row_bytes, ihdr_.height);
        if (bytes > kMaxDecodedImageBytes)
            return image_too_large(ihdr_.width, ihdr_.height, bytes, kMaxDecodedImageBytes);
        whole_.resize(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::OutOfMemory);
    }
    // Without the progressive flag decode() also runs finish(), so a damaged trailing chunk fails
    // here, before any row is handed out.
    return decode(whole_.data(), whole_.size(), format, flags);
}

Result<const std::uint8_t*> PngReader::next_row() {
    // With rows of 400 bytes the third call returns offset 800. Nothing here stops at the last
    // row, so the caller must ask for no more than the header's height.
    if (!whole_.empty()) return whole_.data() + row_bytes_ * next_row_++;
    const int rc = spng_decode_row(ctx_.get(), row_.data(), row_.size());
    if (rc != 0 && rc != SPNG_EOI) return describe(rc);
    // SPNG_EOI comes with the last row.
    if (rc == SPNG_EOI) {
        if (Status finished = finish(); !finished) return finished.error();
    }
    // Points into the one row buffer, which the next call overwrites; a caller that needs two rows
    // of an image at once must copy the first.
    return static_cast<const std::uint8_t*>(row_.data());
}

Result<RgbaImage> decode_png(std::span<const std::uint8_t> png, std::uint64_t max_rgba_bytes) {
    PngReader reader;
    if (Status opened = reader.open(png); !opened) return opened.error();
    const spng_ihdr& ihdr = reader.header();

    const std::uint64_t pixels = saturating_product(ihdr.width, ihdr.height);
    const std::uint64_t bytes = saturating_product(pixels, 4);
    // Decided from the header alone, before any pixel memory is requested. At the default limit of
    // 1 GiB, 20000 by 20000 pixels need 1,600,000,000 bytes and are refused.
    if (bytes > max_rgba_bytes) return image_too_large(ihdr.width, ihdr.height, bytes, max_rgba_bytes);
    auto size = reader.decoded_size(SPNG_FMT_RGBA8);
    if (!size) return size.error();
    // The buffer is sized from the pixel count but the decoder is told its own size, so the two
    // must agree or it could write past the end.
    if (*size != bytes) return Error(ErrorKind::UnexpectedDecodedSize);

    RgbaImage image;
    image.width = ihdr.width;
    image.height = ihdr.height;
    try {
        image.pixels.resize(pixels);
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::PixelsOutOfMemory, {std::to_string(bytes)});
    }
    // Writes straight into the Color array, which relies on a Color being four bytes in the order
    // R, G, B, A. The tRNS flag turns a colour key or palette alpha into the alpha byte.
    if (Status decoded = reader.decode(image.pixels.data(), *size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS); !decoded)
        return decoded.error();
    return image;
}

namespace {

// An encoder whose output the engine decodes and optimises itself: no time goes into filtering or
// compression here.
Result<Context> quick_encoder(std::uint32_t width, std::uint32_t height, std::uint8_t color_type) {
    Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) return Error(ErrorKind::OutOfMemory);
    // Makes libspng collect the file in memory, which encode_rows() needs to fetch it.
    if (int rc = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1)) return describe(rc);
    if (int rc = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING)) return describe(rc);
    if (int rc = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1)) return describe(rc);
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = color_type;
    if (int rc = spng_set_ihdr(ctx.get(), &ihdr)) return describe(rc);
    return ctx;
}

Result<Bytes> encode_rows(spng_ctx* ctx, const void* rows, std::size_t length) {
    // SPNG_FMT_PNG takes the rows as the header describes them, here one index byte per pixel.
    // Finalizing writes the end of the file, without which the buffer cannot be fetched.
    if (int rc = spng_encode_image(ctx, rows, length, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE)) return describe(rc);
    std::size_t out_length = 0;
    int error = 0;
    std::unique_ptr<void, FreeDeleter> buffer(spng_get_png_buffer(ctx, &out_length, &error));
    // A null buffer with no error code set still has to be reported as a failure.
    if (!buffer) return describe(error ? error : SPNG_EINTERNAL);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer.get());
    try {
        return Bytes(bytes, bytes + out_length);
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::EncodedOutOfMemory);
    }
}

}  // namespace

Result<Bytes> encode_indexed_png(std::uint32_t width, std::uint32_t height, std::span<const tintcut::Color> palette,
                                 std::span<const std::uint8_t> indices) {
    auto ctx = quick_encoder(width, height, SPNG_COLOR_TYPE_INDEXED);
    if (!ctx) return ctx.error();
    spng_plte plte{};
    spng_trns trns{};
    plte.n_entries = static_cast<std::uint32_t>(palette.size());
    bool translucent = false;
    for (std::size_t k = 0; k < palette.size(); ++k) {
        plte.entries[k] = {palette[k].r, palette[k].g, palette[k].b, 255};
        trns.type3_alpha[k] = palette[k].a;
        if (palette[k].a != 255) {
            translucent = true;
            // The tRNS chunk may stop at the last entry that is not opaque, as a decoder takes the
            // rest as 255. Alphas 255, 128, 255, 0, 255 set the count to 2, then 4, and the fifth
            // is left out.
            trns.n_type3_entries = static_cast<std::uint32_t>(k + 1);
        }
    }
    if (int rc = spng_set_plte(ctx->get(), &plte)) return describe(rc);
    if (translucent) {
        if (int rc = spng_set_trns(ctx->get(), &trns)) return describe(rc);
    }
    return encode_rows(ctx->get(), indices.data(), indices.size());
}

}  // namespace minkpix::lossy
