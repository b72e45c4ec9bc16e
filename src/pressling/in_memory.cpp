// Optimising a PNG held in memory, and reading the metadata that a quantised copy inherits.
#include <algorithm>
#include <iterator>
#include <utility>

#include "guarded.h"
#include "pipeline.h"
#include "png/png.h"

namespace pressling {
namespace {

// Fewer than eight bytes are too small, eight that are not the signature no PNG header.
Status check_png_start(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < sizeof kPngSignature) return Error(ErrorKind::InputTooSmall);
    if (!std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin()))
        return Error(ErrorKind::InvalidPngHeader);
    return ok_status();
}

Result<OptimizedPng> optimize_in_memory_unguarded(std::span<const std::uint8_t> png, const OptimizeOptions& options,
                                                  const PngMetadata* source) {
    if (Status start = check_png_start(png); !start) return start.error();
    // The engine sees one still image; written back, an animation would lose every other frame. It
    // is recognised by its chunks alone, before any image data is inflated (a damaged frame included).
    const auto skipped = [&] { return OptimizedPng{Bytes(png.begin(), png.end()), Outcome::Skipped}; };
    if (!source) {
        if (auto metadata = read_metadata(png); metadata && metadata->animated) return skipped();
    }
    auto parsed = read_png(png);
    if (!parsed) return parsed.error();
    if (source) parsed->metadata = *source;
    if (parsed->metadata.animated) return skipped();
    Bytes optimized = optimize_png(std::move(parsed.value()), options);
    // What was found before the cancel is incomplete: never hand it on.
    if (options.cancelled()) return Error(ErrorKind::Cancelled);
    if (optimized.size() < png.size() || options.force_output) return OptimizedPng{std::move(optimized), Outcome::Optimized};
    return OptimizedPng{Bytes(png.begin(), png.end()), Outcome::Unchanged};
}

}  // namespace

Result<OptimizedPng> optimize_in_memory(std::span<const std::uint8_t> png, const OptimizeOptions& options) {
    return guarded<OptimizedPng>([&] { return optimize_in_memory_unguarded(png, options, nullptr); });
}

Result<OptimizedPng> optimize_in_memory(std::span<const std::uint8_t> png, const OptimizeOptions& options,
                                        const PngMetadata& source) {
    return guarded<OptimizedPng>([&] { return optimize_in_memory_unguarded(png, options, &source); });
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
