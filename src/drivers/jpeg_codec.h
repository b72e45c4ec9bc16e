// Decoding a JPEG to plain pixels and encoding them again with mozjpeg, all in memory. The JPEG
// library's own header stays inside jpeg_codec.cpp, so nothing that includes this file sees it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "drivers/drivers.h"
#include "jpeg_quality.h"
#include "pressling/pressling.h"

namespace minkpix::drivers {

// The re-encoded file, in a buffer from malloc (the encoder grows it with realloc).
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

// Why a re-encode stopped. The JPEG library's fatal errors (not a JPEG, corrupt data, a colour
// conversion it does not offer, a compressor setup it rejects, its own allocation failures) come as
// `Decompress` or `StartCompress` with the library's own text as the reason.
struct JpegFailure {
    enum class Step : std::uint8_t {
        Decompress,       // empty input, a header without an image, or the decoder gave up
        StartDecompress,  // the decompressor did not start
        ReadScanlines,    // a row was not delivered, or no memory for the pixels
        PixelLimit,       // the decoded pixels would exceed the size limit (reported as ReadScanlines)
        StartCompress,    // the encoder gave up
        WriteScanlines,   // a row was not accepted
        FinishCompress,   // no compressed data came out
        Cancelled,        // the batch was cancelled while this file was being worked on
        Damaged,          // the decoder met lost image data (truncation, corrupt entropy-coded data)
    };
    Step step;
    std::string reason;  // empty for Cancelled
};

// Decodes `jpeg` to 8-bit grayscale (for a grayscale file) or RGB and encodes the pixels again at
// `quality` with optimised Huffman coding and the library's default compression profile. The markers
// that `strip` keeps are carried over (none under StripPolicy::All). An image whose decoded pixels
// would take more than `max_pixel_bytes` is refused from its header, before the decoder allocates
// anything for it. A file whose data the decoder found damaged fails (Step::Damaged, with the
// library's message) rather than being completed with made-up pixels. When `cancel` is given and
// becomes true, the work stops within a row or a pass.
[[nodiscard]] pressling::Result<EncodedJpeg, JpegFailure> reencode_jpeg(
    std::span<const std::uint8_t> jpeg, int quality, std::uint64_t max_pixel_bytes = pressling::kMaxDecodedImageBytes,
    const std::atomic<bool>* cancel = nullptr, StripPolicy strip = StripPolicy::All);

// Rewrites `jpeg` without decoding its pixels: the same DCT coefficients, written with optimised
// Huffman tables and the progressive scans of the library's default profile, so the decoded pixels
// stay exactly the same. Under StripPolicy::All the result is what mozjpeg's `jpegtran -copy none`
// writes when that is smaller than its input. A progressive file that ends between its scans counts
// as damaged: decoders blur over the gap, and a rewrite would show zeros there instead.
[[nodiscard]] pressling::Result<EncodedJpeg, JpegFailure> transcode_jpeg(std::span<const std::uint8_t> jpeg,
                                                                         StripPolicy strip,
                                                                         const std::atomic<bool>* cancel = nullptr);

// The input's quantisation tables (those of its first component and, for colour, its second) and the
// base table sets of the encoder, read from the header only.
struct JpegTables {
    QuantTables input;
    std::vector<QuantTables> base_sets;
};
[[nodiscard]] pressling::Result<JpegTables, JpegFailure> read_jpeg_tables(std::span<const std::uint8_t> jpeg);

}  // namespace minkpix::drivers
