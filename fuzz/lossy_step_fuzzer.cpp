// The lossy step on in-memory PNG data: decode, colour-count search, dithered quantisation and
// encoding, then the engine's in-memory pass as the PNG driver runs it. Any bytes must end in an
// error message or in a PNG the engine reads back with the same dimensions and at most 256 colours.
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "lossy/quantize.h"
#include "pressling/png/png.h"
#include "pressling/pressling.h"
#include "finding.h"
#include "support/reference_decoder.h"

namespace {

// Each run quantises the image up to ten times; bigger images would only slow every run down.
constexpr std::uint64_t kMaxPixels = 1 << 14;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The decoder reads the dimensions from the first chunk, which must be IHDR.
    if (size >= 24 && std::uint64_t{minkpix::load_be32(data + 16)} * minkpix::load_be32(data + 20) > kMaxPixels)
        return 0;

    // The length picks the bound, so that the corpus covers small and large ones.
    const double max_delta_e = 0.25 + static_cast<double>(size % 16);
    auto quantized = minkpix::lossy::quantize_png_bytes(std::vector<std::uint8_t>(data, data + size), max_delta_e, "fuzz.png");
    if (!quantized) return 0;

    auto optimized = pressling::optimize_in_memory(quantized->png, pressling::preset_options(0));
    if (!optimized) finding("the engine rejects the lossy step's output:", optimized.error().message());
    const auto pixels = testing_support::reference_decode(optimized->bytes);
    if (!pixels) finding("the reference decoder rejects the result");
    // The step decoded the input, so its IHDR is the first chunk and holds the dimensions.
    const std::uint32_t width = minkpix::load_be32(data + 16), height = minkpix::load_be32(data + 20);
    if (pixels->width != width || pixels->height != height)
        finding("the result has other dimensions:", std::to_string(pixels->width) + "x" + std::to_string(pixels->height) +
                                                        " from " + std::to_string(width) + "x" +
                                                        std::to_string(height));
    std::set<std::uint64_t> colours;
    for (std::size_t i = 0; i < pixels->rgba.size(); i += 4) {
        colours.insert(std::uint64_t{pixels->rgba[i]} << 48 | std::uint64_t{pixels->rgba[i + 1]} << 32 |
                       std::uint64_t{pixels->rgba[i + 2]} << 16 | pixels->rgba[i + 3]);
        if (colours.size() > 256) finding("the result has more than 256 colours");
    }
    return 0;
}
