// The PNG reader and the whole lossless pipeline on whatever the reader accepts. Any bytes must end in
// an error value or in a valid PNG with the same pixels; a crash, a sanitizer report or a changed
// pixel is a finding.
#include <cstdint>
#include <span>

#include "pressling/png/png.h"
#include "pressling/pressling.h"
#include "finding.h"
#include "support/reference_decoder.h"

namespace {

// Bigger images (zlib bombs the fuzzer likes to grow) are still read in full, but optimising them
// would only slow every run down without reaching new code.
constexpr std::uint64_t kMaxOptimizedPixels = 1 << 18;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    auto parsed = pressling::read_png(input);
    if (!parsed) return 0;
    const pressling::ImageHeader& header = parsed->raw->header;
    if (std::uint64_t{header.width} * header.height > kMaxOptimizedPixels) return 0;

    // The input's length picks one of the fast levels and the alpha setting, so that every input keeps
    // the same meaning across runs while the corpus as a whole covers all of them.
    pressling::OptimizeOptions options = pressling::preset_options(static_cast<std::uint8_t>(size % 3));
    options.clean_alpha = (size / 3) % 2 == 1;

    auto optimized = pressling::optimize_in_memory(input, options);
    if (!optimized) finding("optimising a readable image failed:", optimized.error().message());
    if (optimized->bytes.size() > size) finding("the result is larger than the input");
    auto reread = pressling::read_png(optimized->bytes);
    if (!reread) finding("the result cannot be read back:", reread.error().message());
    if (reread->raw->header.width != header.width || reread->raw->header.height != header.height)
        finding("the result has other dimensions");

    // The independent decoder judges the pixels whenever it accepts the input (it is stricter than the
    // engine about some chunk orders); then it must accept the output too.
    const auto before = testing_support::reference_decode(input);
    if (!before) return 0;
    std::string why;
    const auto after = testing_support::reference_decode(optimized->bytes, &why);
    if (!after) finding("the reference decoder rejects the result:", why);
    if (!testing_support::same_pixels(*before, *after, options.clean_alpha)) finding("the pixels changed");
    return 0;
}
