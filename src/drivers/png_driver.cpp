// The PNG batch: every file through the engine, one after another, stopping at the first failure.
#include <string>

#include "batch.h"
#include "common/files.h"
#include "drivers.h"
#include "lossy/quantize.h"
#include "pressling/pressling.h"

namespace minkpix {

namespace {

// The options every file of the batch shares. Only the low 8 bits of the level count, so 256 acts as
// 0 and -1 as 255 (which the presets treat as their highest level).
pressling::OptimizeOptions batch_options(std::int32_t level, bool alpha) {
    pressling::OptimizeOptions options =
        pressling::preset_options(static_cast<std::uint8_t>(static_cast<std::uint32_t>(level) & 0xFFu));
    options.chunk_policy = pressling::ChunkPolicy::DropAllAncillary;
    options.clean_alpha = alpha;
    return options;
}

Status optimize_lossless(const std::string& input, const std::string& output, bool preserve,
                         const pressling::OptimizeOptions& options) {
    Status status = pressling::optimize_file(input, output, preserve, options);
    if (!status) return status.error().wrapped_in(ErrorKind::OptimizeFile, {input});
    return status;
}

// The lossy path: quantise to a palette within `max_delta_e`, pass the result through the engine and
// write it whatever its size. `preserve` plays no part here: the output is a new image.
Status optimize_lossy(const std::string& input, const std::string& output, double max_delta_e,
                      const pressling::OptimizeOptions& options) {
    auto quantized = quantize_png(input, max_delta_e);
    if (!quantized) return quantized.error();
    auto optimized = pressling::optimize_in_memory(*quantized, options);
    if (!optimized) return optimized.error().wrapped_in(ErrorKind::OptimizeFile, {input});
    if (Status written = replace_file(output, *optimized); !written)
        return Error::os(ErrorKind::WriteFile, written.error().os_code(), {output});
    return ok_status();
}

}  // namespace

Status minkpng_impl(const PathList& input, const PathList& output, std::int32_t level, bool alpha, bool preserve,
                    bool verbose, double lossy, const ConsoleWriter& console) {
    const pressling::OptimizeOptions options = batch_options(level, alpha);
    // NaN compares false, so it takes the lossless path like 0 and negative bounds.
    const bool lossy_path = lossy > 0.0;
    return run_batch(
        input, output, verbose, console, ErrorKind::PngBatch, [&](const std::string& in, const std::string& out) {
            return lossy_path ? optimize_lossy(in, out, lossy, options) : optimize_lossless(in, out, preserve, options);
        });
}

}  // namespace minkpix
