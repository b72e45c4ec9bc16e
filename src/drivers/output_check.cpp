// Each libspng context is owned by one smart pointer, so every early return releases it. Images
// stored row by row are compared a row at a time, in step, without holding either whole; an
// interlaced one is decoded whole first, as its rows arrive pass by pass.
#include "output_check.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <spng.h>

#include "common/limits.h"
#include "jpeg/jpeg.h"

namespace minkpix::drivers {
namespace {

struct ContextDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// One image's rows in the format of the comparison, one after the other.
class Rows {
public:
    explicit Rows(const char* name) : name_(name) {}

    // `checked`: the file's checksums were verified when it was read or made (the engine's reader
    // checks every chunk's CRC and the zlib stream's checksum; the lossy step's image is libspng's
    // own): they need no second look. The output's are all verified.
    Status open(std::span<const std::uint8_t> png, bool checked) {
        ctx_.reset(spng_ctx_new(checked ? SPNG_CTX_IGNORE_ADLER32 : 0));
        if (!ctx_) return unreadable(Error(ErrorKind::OutOfMemory));
        if (checked) {
            if (int rc = spng_set_crc_action(ctx_.get(), SPNG_CRC_USE, SPNG_CRC_USE)) return unreadable(rc);
        }
        if (int rc = spng_set_png_buffer(ctx_.get(), png.data(), png.size())) return unreadable(rc);
        if (int rc = spng_get_ihdr(ctx_.get(), &ihdr_)) return unreadable(rc);
        return ok_status();
    }

    const spng_ihdr& header() const { return ihdr_; }

    // The file's tRNS chunk as libspng read it, if it has one.
    std::optional<spng_trns> transparency() const {
        spng_trns trns{};
        if (spng_get_trns(ctx_.get(), &trns) != 0) return std::nullopt;
        return trns;
    }

    Status start(int format, int flags, std::size_t row_bytes) {
        row_bytes_ = row_bytes;
        try {
            if (ihdr_.interlace_method == SPNG_INTERLACE_NONE) {
                row_.resize(row_bytes);
                if (int rc = spng_decode_image(ctx_.get(), nullptr, 0, format, flags | SPNG_DECODE_PROGRESSIVE))
                    return unreadable(rc);
                return ok_status();
            }
            const std::uint64_t bytes = saturating_product(row_bytes, ihdr_.height);
            if (bytes > kMaxDecodedImageBytes)
                return unreadable(image_too_large(ihdr_.width, ihdr_.height, bytes, kMaxDecodedImageBytes));
            whole_.resize(static_cast<std::size_t>(bytes));
        } catch (const std::bad_alloc&) {
            return unreadable(Error(ErrorKind::OutOfMemory));
        }
        if (int rc = spng_decode_image(ctx_.get(), whole_.data(), whole_.size(), format, flags))
            return unreadable(rc);
        return ok_status();
    }

    // The next row, or the failure to decode it.
    Result<const std::uint8_t*> next() {
        if (!whole_.empty()) return whole_.data() + row_bytes_ * next_row_++;
        const int rc = spng_decode_row(ctx_.get(), row_.data(), row_.size());
        if (rc != 0 && rc != SPNG_EOI) return unreadable(rc);
        return static_cast<const std::uint8_t*>(row_.data());
    }

private:
    Error unreadable(int code) const { return unreadable(Error(ErrorKind::ForeignMessage, {spng_strerror(code)})); }
    Error unreadable(const Error& why) const { return why.wrapped_in(ErrorKind::VerifyUnreadable, {name_}); }

    const char* name_;
    Context ctx_;
    spng_ihdr ihdr_{};
    std::size_t row_bytes_ = 0;
    std::vector<std::uint8_t> row_;
    std::vector<std::uint8_t> whole_;
    std::size_t next_row_ = 0;
};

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
    std::size_t pixel;         // bytes
    std::size_t sample;        // bytes
    std::optional<std::size_t> alpha;  // offset of the alpha sample in a pixel, if it has one
};

// Two files of the same colour type and bit depth (8 or 16, not indexed) with the same transparency
// chunk are compared on their samples as stored, which saves converting both to RGBA: one pixel's
// samples are then the same exactly when its RGBA values are. Any other pair is compared as RGBA,
// 16-bit when either has 16-bit samples.
Layout layout_of(const spng_ihdr& a, const spng_ihdr& b, const Rows& before, const Rows& after) {
    const bool same_format = a.color_type == b.color_type && a.bit_depth == b.bit_depth && a.bit_depth >= 8 &&
                             a.color_type != SPNG_COLOR_TYPE_INDEXED &&
                             same_transparency(before.transparency(), after.transparency());
    if (same_format) {
        const std::size_t sample = a.bit_depth / 8;
        std::size_t channels = 1;
        std::optional<std::size_t> alpha;
        switch (a.color_type) {
            case SPNG_COLOR_TYPE_TRUECOLOR: channels = 3; break;
            case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: channels = 2; alpha = sample; break;
            case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: channels = 4; alpha = 3 * sample; break;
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
    Rows before("input"), after("output");
    if (Status opened = before.open(reference, true); !opened) return opened;
    if (Status opened = after.open(output, false); !opened) return opened;
    const spng_ihdr& a = before.header();
    const spng_ihdr& b = after.header();
    if (a.width != b.width || a.height != b.height) return differ_at(0, 0);

    const Layout layout = layout_of(a, b, before, after);
    const std::size_t pixel = layout.pixel;
    const std::size_t row_bytes = static_cast<std::size_t>(a.width) * pixel;
    if (Status started = before.start(layout.format, layout.flags, row_bytes); !started) return started;
    if (Status started = after.start(layout.format, layout.flags, row_bytes); !started) return started;

    for (std::uint32_t y = 0; y < a.height; ++y) {
        auto ours = before.next();
        if (!ours) return ours.error();
        auto theirs = after.next();
        if (!theirs) return theirs.error();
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

Status check_jpeg_rewrite(std::span<const std::uint8_t> input, std::span<const std::uint8_t> output) {
    return jpeg::check_same_coefficients(input, output);
}

}  // namespace minkpix::drivers
