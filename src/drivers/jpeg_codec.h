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

#include "pressling/limits.h"
#include "pressling/result.h"

namespace minkpix {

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
    };
    Step step;
    std::string reason;  // empty for Cancelled
};

// Decodes `jpeg` to 8-bit grayscale (for a grayscale file) or RGB and encodes the pixels again at
// `quality` with optimised Huffman coding and the library's default compression profile. No marker
// of the input is carried over. An image whose decoded pixels would take more than `max_pixel_bytes`
// is refused from its header, before the decoder allocates anything for it. When `cancel` is given
// and becomes true, the work stops within a row or a pass.
[[nodiscard]] pressling::Result<EncodedJpeg, JpegFailure> reencode_jpeg(
    std::span<const std::uint8_t> jpeg, int quality, std::uint64_t max_pixel_bytes = pressling::kMaxDecodedImageBytes,
    const std::atomic<bool>* cancel = nullptr);

}  // namespace minkpix
