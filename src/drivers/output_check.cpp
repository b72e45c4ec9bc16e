// Each libspng context is owned by one smart pointer, so every early return releases it. Images
// stored row by row are compared a row at a time, in step, without holding either whole; an
// interlaced one is decoded whole first, as its rows arrive pass by pass.
#include "output_check.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <spng.h>

#include "common/limits.h"
#include "jpeg/jpeg.h"

namespace minkpix::drivers {
namespace {

std::mutex seam_mutex;
OutputSeam output_seam;

struct ContextDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// One image's rows in the format of the comparison, one after the other.
class Rows {
public:
    explicit Rows(const char* name) : name_(name) {}

    Status open(std::span<const std::uint8_t> png) {
        ctx_.reset(spng_ctx_new(0));
        if (!ctx_) return unreadable(Error(ErrorKind::OutOfMemory));
        if (int rc = spng_set_png_buffer(ctx_.get(), png.data(), png.size())) return unreadable(rc);
        if (int rc = spng_get_ihdr(ctx_.get(), &ihdr_)) return unreadable(rc);
        return ok_status();
    }

    const spng_ihdr& header() const { return ihdr_; }

    Status start(int format, std::size_t row_bytes) {
        row_bytes_ = row_bytes;
        try {
            if (ihdr_.interlace_method == SPNG_INTERLACE_NONE) {
                row_.resize(row_bytes);
                if (int rc = spng_decode_image(ctx_.get(), nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE))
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
        if (int rc = spng_decode_image(ctx_.get(), whole_.data(), whole_.size(), format, SPNG_DECODE_TRNS))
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

// The alpha of a pixel, whatever the sample size; zero bytes are zero either way.
bool transparent(const std::uint8_t* pixel, std::size_t sample) {
    for (std::size_t k = 0; k < sample; ++k)
        if (pixel[3 * sample + k] != 0) return false;
    return true;
}

}  // namespace

void set_output_seam(OutputSeam seam) {
    std::lock_guard lock(seam_mutex);
    output_seam = std::move(seam);
}

void run_output_seam(Bytes& output) {
    OutputSeam seam;
    {
        std::lock_guard lock(seam_mutex);
        seam = output_seam;
    }
    if (seam) seam(output);
}

Status check_png_output(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> output,
                        bool clean_alpha) {
    Rows before("input"), after("output");
    if (Status opened = before.open(reference); !opened) return opened;
    if (Status opened = after.open(output); !opened) return opened;
    const spng_ihdr& a = before.header();
    const spng_ihdr& b = after.header();
    if (a.width != b.width || a.height != b.height) return differ_at(0, 0);

    const bool wide = a.bit_depth == 16 || b.bit_depth == 16;
    const int format = wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
    const std::size_t sample = wide ? 2 : 1;
    const std::size_t pixel = 4 * sample;
    const std::size_t row_bytes = static_cast<std::size_t>(a.width) * pixel;
    if (Status started = before.start(format, row_bytes); !started) return started;
    if (Status started = after.start(format, row_bytes); !started) return started;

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
            if (clean_alpha && transparent(p, sample) && transparent(q, sample)) continue;
            return differ_at(y, x);
        }
    }
    return ok_status();
}

Status check_jpeg_rewrite(std::span<const std::uint8_t> input, std::span<const std::uint8_t> output) {
    return jpeg::check_same_coefficients(input, output);
}

}  // namespace minkpix::drivers
