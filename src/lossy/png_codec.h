// libspng, wrapped once for the package: a reader of any valid PNG (whole or row by row, in the
// format asked), the lossy step's decoder to 8-bit RGBA pixels built on it, and its encoder of the
// quantised image back to an indexed PNG, unfiltered and quickly compressed, for the engine to
// optimise. The check of an output against what it was made from reads both through the reader
// (png_check.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <spng.h>

#include "common/bytes.h"
#include "common/result.h"
#include "pressling/pressling.h"
#include "tintcut/tintcut.h"

namespace minkpix::lossy {

// One PNG read by libspng, its context owned here. A failure is libspng's own description
// (ForeignMessage), a refusal by size or a lack of memory.
class PngReader {
public:
    // `checked`: the file's checksums were verified when it was read or made (the engine's reader
    // checks every chunk's CRC and the zlib stream's checksum; the lossy step's image is libspng's
    // own): they need no second look. Otherwise every one is verified, an ancillary chunk's too,
    // and once the image is decoded the chunks after it are read up to IEND, so that the last IDAT
    // chunk's CRC, which follows the image data, is checked as well.
    [[nodiscard]] Status open(std::span<const std::uint8_t> png, bool checked = false);

    [[nodiscard]] const spng_ihdr& header() const { return ihdr_; }

    // The file's tRNS chunk, if it has one.
    [[nodiscard]] std::optional<spng_trns> transparency() const;

    // The bytes of the whole image in `format`.
    [[nodiscard]] Result<std::size_t> decoded_size(int format) const;

    // The whole image into `out`, `size` bytes, in `format` with libspng's decode `flags` (with
    // SPNG_DECODE_PROGRESSIVE, only the start of a decode row by row).
    [[nodiscard]] Status decode(void* out, std::size_t size, int format, int flags);

    // Rows of `row_bytes` in `format`, one after the other from next_row(): decoded as they are read
    // when the image is stored row by row, else whole first (an interlaced image's rows arrive pass by
    // pass), within the package's decoded-size limit.
    [[nodiscard]] Status start_rows(int format, int flags, std::size_t row_bytes);
    [[nodiscard]] Result<const std::uint8_t*> next_row();

private:
    // The chunks after the image, read once every row is decoded, unless the file was `checked`.
    [[nodiscard]] Status finish();

    struct ContextDeleter {
        void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
    };

    std::unique_ptr<spng_ctx, ContextDeleter> ctx_;
    spng_ihdr ihdr_{};
    bool checked_ = false;
    std::size_t row_bytes_ = 0;
    std::vector<std::uint8_t> row_;
    std::vector<std::uint8_t> whole_;
    std::size_t next_row_ = 0;
};

// libspng's description of its error `code`, as a failure.
[[nodiscard]] Error spng_failure(int code);

struct RgbaImage {
    std::uint32_t width = 0, height = 0;
    std::vector<tintcut::Color> pixels;  // row by row from the top, straight alpha
};

// The largest RGBA buffer the lossy step decodes: the package's decoded-size limit (1 GiB, 268 million
// pixels); larger images are refused with an error that names the limit instead of risking the R
// session on an allocation the machine cannot give.
inline constexpr std::uint64_t kMaxRgbaBytes = pressling::kMaxDecodedImageBytes;

// A failure is the decoder's own description (ForeignMessage), a refusal by size or a lack of memory.
[[nodiscard]] Result<RgbaImage> decode_png(std::span<const std::uint8_t> png,
                                           std::uint64_t max_rgba_bytes = kMaxRgbaBytes);

// An 8-bit indexed PNG of `indices` (one per pixel, row by row) into `palette` (1 to 256 entries,
// alpha in a tRNS chunk where any entry is not opaque). A failure is the encoder's own description (ForeignMessage) or
// a lack of memory.
[[nodiscard]] Result<Bytes> encode_indexed_png(std::uint32_t width, std::uint32_t height,
                                               std::span<const tintcut::Color> palette,
                                               std::span<const std::uint8_t> indices);

}  // namespace minkpix::lossy
