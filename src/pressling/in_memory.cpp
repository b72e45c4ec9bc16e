// Optimising a PNG held in memory, and reading the metadata that a quantised copy inherits.
#include <utility>

#include "guarded.h"
#include "pipeline.h"
#include "png/png.h"
#include "png_file.h"

namespace pressling {
namespace {

// Returns either the engine's output or a copy of the input, so the caller gets a whole PNG unless
// there is an error. A null `source` keeps the file's own metadata.
Result<Bytes> optimize_in_memory_unguarded(std::span<const std::uint8_t> png, const OptimizeOptions& options,
                                           const PngMetadata* source) {
    if (Status start = check_png_start(png); !start) return start.error();
    auto parsed = read_png(png);
    if (!parsed) return parsed.error();
    // Replaces the metadata as a whole, the animated flag included, so this must come before the
    // test below.
    if (source) parsed->metadata = *source;
    if (parsed->metadata.animated) return Bytes(png.begin(), png.end());
    Bytes optimized = optimize_png(std::move(parsed.value()), options);
    // Checked before the sizes are compared, because a cancelled search may have stopped at an
    // incomplete result.
    if (options.cancelled()) return Error(ErrorKind::Cancelled);
    // An output of equal size is no gain: the input goes back unless force_output is set.
    if (optimized.size() < png.size() || options.force_output) return optimized;
    return Bytes(png.begin(), png.end());
}

}  // namespace

Result<Bytes> optimize_in_memory(std::span<const std::uint8_t> png, const OptimizeOptions& options) {
    return guarded<Bytes>([&] { return optimize_in_memory_unguarded(png, options, nullptr); });
}

Result<Bytes> optimize_in_memory(std::span<const std::uint8_t> png, const OptimizeOptions& options,
                                 const PngMetadata& source) {
    return guarded<Bytes>([&] { return optimize_in_memory_unguarded(png, options, &source); });
}

Result<std::shared_ptr<const PngMetadata>> read_png_metadata(std::span<const std::uint8_t> file) {
    // The return type is spelled out because the two returns have different types, from which a
    // lambda cannot deduce one.
    return guarded<std::shared_ptr<const PngMetadata>>([&]() -> Result<std::shared_ptr<const PngMetadata>> {
        auto metadata = read_metadata(file);
        if (!metadata) return metadata.error();
        return std::make_shared<const PngMetadata>(std::move(metadata).value());
    });
}

bool is_animated(const PngMetadata& metadata) { return metadata.animated; }

}  // namespace pressling
