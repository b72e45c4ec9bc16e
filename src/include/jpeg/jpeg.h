// The JPEG code: reading a JPEG once and making what a batch needs of it, all in memory: its pixels
// encoded again with mozjpeg, its coefficients written again without loss, or the smaller of the
// two as a file's optimisation chooses it. It knows nothing of files, batches or R. The JPEG
// library's own header stays inside src/jpeg, so nothing that includes this file sees it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"
#include "common/limits.h"
#include "common/result.h"
#include "common/strip_policy.h"

namespace minkpix::jpeg {

// 64 quantisation steps in natural (row-major) order.
using QuantTable = std::array<std::uint16_t, 64>;

struct QuantTables {
    QuantTable luma{};
    std::optional<QuantTable> chroma;
};

// The re-encoded or rewritten file, in a buffer from malloc (the encoder grows it with realloc).
class EncodedJpeg {
public:
    EncodedJpeg(unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }

private:
    struct Free {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    std::unique_ptr<unsigned char, Free> data_;
    std::size_t size_;
};

// Why a JPEG step stopped, as the failure it becomes: `kind` naming the input or the output, around
// `cause`. The library's fatal errors (not a JPEG, corrupt data, a colour conversion it does not
// offer, a compressor setup it rejects, its own allocation failures) are JpegDecompress or
// JpegStartCompress around the library's own text; lost image data (truncation, corrupt
// entropy-coded data) is ReadFile around the decoder's warning; a size limit is JpegReadScanlines
// around LimitText; a cancel is OptimizeFile around Cancelled.
struct JpegFailure {
    ErrorKind kind;
    bool names_output;
    Error cause;
};

namespace lib {
struct Source;
struct SourceRelease {
    void operator()(Source* source) const;
};
}  // namespace lib

// A JPEG whose header has been read, with the markers `strip` keeps saved, ready to give either its
// pixels (reencode_jpeg) or its coefficients (transcode_jpeg): the estimate of its quality and the
// work after it parse the file once. It points into the bytes it was opened on, which must outlive it.
class JpegSource {
public:
    explicit JpegSource(std::unique_ptr<lib::Source, lib::SourceRelease> source, std::optional<QuantTables> tables)
        : source_(std::move(source)), tables_(std::move(tables)) {}
    // The quantisation tables of its first component and, for colour, its second; none when the
    // header did not define them (decoding then fails with the library's reason).
    const std::optional<QuantTables>& tables() const { return tables_; }
    lib::Source* get() const { return source_.get(); }

private:
    std::unique_ptr<lib::Source, lib::SourceRelease> source_;
    std::optional<QuantTables> tables_;
};

[[nodiscard]] Result<JpegSource, JpegFailure> open_jpeg(std::span<const std::uint8_t> jpeg, StripPolicy strip,
                                                         const std::atomic<bool>* cancel = nullptr);

// Decodes the source to 8-bit grey, RGB or CMYK (as the file holds grey, colour or CMYK/YCCK) and
// encodes the pixels again at `quality` with optimised Huffman coding and the library's default
// compression profile, in the file's own colour space (CMYK and YCCK keep it and their Adobe marker).
// The markers the source's strip policy keeps are carried over. An image whose decoded pixels would
// take more than `max_pixel_bytes` is refused from its header, before the decoder allocates anything
// for it. A file whose data the decoder found damaged fails rather than being completed with made-up
// pixels. When the source's `cancel` becomes true, the work stops within a row or a pass.
[[nodiscard]] Result<EncodedJpeg, JpegFailure> reencode_jpeg(JpegSource source, int quality,
                                                             std::uint64_t max_pixel_bytes = kMaxDecodedImageBytes);

// The same, opening `jpeg` first.
[[nodiscard]] Result<EncodedJpeg, JpegFailure> reencode_jpeg(std::span<const std::uint8_t> jpeg, int quality,
                                                             std::uint64_t max_pixel_bytes = kMaxDecodedImageBytes,
                                                             const std::atomic<bool>* cancel = nullptr,
                                                             StripPolicy strip = StripPolicy::All);

// The scans of a lossless rewrite: the progressive ones of the library's default profile (searched
// among), the fixed progressive script of the original JPEG library (`Standard`), one sequential
// scan with optimised Huffman tables (which wins on some small and flat pictures), or whichever of
// the three is smallest (in that order on a tie). `Fixed` is the smaller of the two scripts that
// are not searched, Standard and Baseline: all a file the encoder wrote with its own search can
// still gain.
enum class JpegScans : std::uint8_t { Smaller, Progressive, Standard, Baseline, Fixed };

// Rewrites the source without decoding its pixels: the same DCT coefficients, written with optimised
// Huffman tables in `scans`, so the decoded pixels stay exactly the same. Progressive under
// StripPolicy::All is what mozjpeg's `jpegtran -copy none` writes when that is smaller than its
// input. A progressive file that ends between its scans counts as damaged: decoders blur over the
// gap, and a rewrite would show zeros there instead.
// With `threads` of two or more, the candidates of JpegScans::Smaller are written side by side; the
// bytes are the same either way.
[[nodiscard]] Result<EncodedJpeg, JpegFailure> transcode_jpeg(JpegSource source, JpegScans scans = JpegScans::Smaller,
                                                              unsigned threads = 1);

// The same, opening `jpeg` first.
[[nodiscard]] Result<EncodedJpeg, JpegFailure> transcode_jpeg(std::span<const std::uint8_t> jpeg, StripPolicy strip,
                                                              const std::atomic<bool>* cancel = nullptr,
                                                              JpegScans scans = JpegScans::Smaller);

// Whether `rewrite` holds exactly the DCT coefficients of `original`: the same components, block
// layout and quantisation tables, and every block of every component the same. Both are read again
// from their bytes, so nothing the rewrite itself computed takes part. A difference is
// CoefficientsDiffer at the first block that differs; a file that cannot be read (or a rewrite that
// loses image data on the way back) is VerifyUnreadable naming it, around the decoder's reason.
[[nodiscard]] Status check_same_coefficients(std::span<const std::uint8_t> original,
                                             std::span<const std::uint8_t> rewrite);

// The base table sets of the encoder (the ones mozjpeg offers, at 100 % scaling), for the estimate.
[[nodiscard]] std::span<const QuantTables> encoder_base_tables();

// The failure of a JPEG step as the caller reports it: its kind with the path it names (the input's or
// the output's), around its cause.
[[nodiscard]] Error jpeg_failure(const JpegFailure& why, const std::string& input, const std::string& output);

// The requested quality as the encoder takes it: a whole number from 0 to 100 (NaN as 0), truncated.
[[nodiscard]] int whole_quality(double quality);

// A JPEG encoded again to a target rather than at one quality: the highest quality up to the requested
// one whose file takes at most `max_size` bytes, or the lowest whose luma keeps a structural similarity
// of at least `min_ssim` to the original's. The search never goes below `min_quality`.
struct JpegTarget {
    std::uint64_t max_size = 0;  // 0: no size to fit
    double min_ssim = 0.0;       // 0 or less: no similarity to keep
    int min_quality = 40;
    bool active() const { return max_size > 0 || min_ssim > 0.0; }
};

// What a batch asks of one JPEG.
struct JpegOptions {
    double quality = 75;
    StripPolicy strip = StripPolicy::Safe;
    bool lossless = false;  // never decode the pixels: only the lossless rewrite
    const std::atomic<bool>* cancel = nullptr;
    unsigned threads = 1;  // two or more: the two candidates are computed side by side
    JpegTarget target{};   // a size or a similarity to reach instead of `quality` alone
};

// What became of one JPEG.
struct JpegResult {
    std::optional<Bytes> bytes;  // the smaller bytes; none when the input itself is the smallest
    std::string note;            // which path it took
    // The bytes are the lossless rewrite, the one path whose output can be checked against the input
    // (check_same_coefficients).
    bool rewritten = false;
};

// One JPEG, never larger than it was and never decoded and encoded again when its quality,
// estimated from its quantisation tables, is already at or below the requested one: the lossless
// rewrite is taken then, and otherwise the smallest of the re-encode, the lossless rewrite (left out
// where it cannot win) and the input itself. The bytes do not depend on `threads`. Damaged files fail
// with the decoder's reason; `input` and `output` are the names failures show.
[[nodiscard]] Result<JpegResult> optimize_jpeg_bytes(std::span<const std::uint8_t> bytes, const JpegOptions& options,
                                                     const std::string& input, const std::string& output);

}  // namespace minkpix::jpeg
