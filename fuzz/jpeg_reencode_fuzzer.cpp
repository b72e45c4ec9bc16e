// The JPEG re-encode on in-memory data: decoding any bytes and encoding the pixels again must end in
// a failure value or in a JPEG; a crash, a leak or a sanitizer report is a finding, in our code (the
// error trap, the buffers around the library, the size checks) or in the JPEG library, which the
// fuzz build compiles with the same sanitizers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "jpeg/jpeg.h"

namespace {

// Far below the package's limit, so that a header declaring a huge image (the decoder pads a
// truncated file out to its declared size) costs milliseconds rather than minutes per run; the limit
// check itself is the same code.
constexpr std::uint64_t kMaxFuzzPixelBytes = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The length picks the quality, so that the corpus covers the whole range.
    const int quality = static_cast<int>(size % 101);
    auto encoded = minkpix::jpeg::reencode_jpeg(std::span<const std::uint8_t>(data, size), quality, kMaxFuzzPixelBytes);
    if (!encoded) return 0;
    const auto bytes = encoded->bytes();
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[bytes.size() - 2] != 0xFF ||
        bytes[bytes.size() - 1] != 0xD9) {
        std::fprintf(stderr, "jpeg_reencode_fuzzer: the result is not a complete JPEG stream\n");
        std::abort();
    }
    return 0;
}
