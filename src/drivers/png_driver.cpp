// The PNG batch: every file through the engine, one after another, stopping at the first failure.
#include <string>

#include "batch.h"
#include "common/files.h"
#include "drivers.h"
#include "file_jobs.h"
#include "lossy/quantize.h"
#include "pressling/pressling.h"

namespace minkpix {

pressling::OptimizeOptions png_batch_options(std::int32_t level, bool alpha) {
    pressling::OptimizeOptions options =
        pressling::preset_options(static_cast<std::uint8_t>(static_cast<std::uint32_t>(level) & 0xFFu));
    options.chunk_policy = pressling::ChunkPolicy::DropAllAncillary;
    options.clean_alpha = alpha;
    return options;
}

pressling::OptimizeOptions png_level_options(int level, bool alpha) {
    if (level < static_cast<int>(pressling::kDensestLevel)) return png_batch_options(level, alpha);
    pressling::OptimizeOptions options = pressling::level_options(pressling::kDensestLevel);
    options.chunk_policy = pressling::ChunkPolicy::DropAllAncillary;
    options.clean_alpha = alpha;
    return options;
}

unsigned threads_per_file(int threads, std::size_t count, std::size_t index) {
    if (threads <= 1 || index >= count) return 1;
    const std::size_t left = count - index;  // this file and the ones after it
    if (left >= static_cast<std::size_t>(threads)) return 1;
    return static_cast<unsigned>(static_cast<std::size_t>(threads) / left);
}

Status optimize_png_lossless(const std::string& input, const std::string& output, bool preserve,
                             const pressling::OptimizeOptions& options) {
    Status status = pressling::optimize_file(input, output, preserve, options);
    if (!status) return status.error().wrapped_in(ErrorKind::OptimizeFile, {input});
    return status;
}

Status optimize_png_lossy(const std::string& input, const std::string& output, double max_delta_e,
                          const pressling::OptimizeOptions& options, std::string& note) {
    auto quantized = quantize_png(input, max_delta_e);
    if (!quantized) return quantized.error();
    note = bound_note(*quantized, max_delta_e);
    auto optimized = pressling::optimize_in_memory(quantized->png, options);
    if (!optimized) return optimized.error().wrapped_in(ErrorKind::OptimizeFile, {input});
    if (Status written = replace_file(output, *optimized); !written)
        return Error::os(ErrorKind::WriteFile, written.error().os_code(), {output});
    return ok_status();
}

Status minkpng_impl(const PathList& input, const PathList& output, std::int32_t level, bool alpha, bool preserve,
                    bool verbose, double lossy, const ConsoleWriter& console, const InterruptCheck& interrupted) {
    const pressling::OptimizeOptions options = png_batch_options(level, alpha);
    // NaN compares false, so it takes the lossless path like 0 and negative bounds.
    const bool lossy_path = lossy > 0.0;
    // The step owns copies of what it uses: after an interrupt it may finish its trial on its own.
    return run_until_failure(
        input, output, verbose, console, interrupted, ErrorKind::PngBatch,
        [options, lossy_path, lossy, preserve](const std::string& in, const std::string& out, std::string& note,
                                               const std::atomic<bool>& cancel) {
            pressling::OptimizeOptions file_options = options;
            file_options.cancel = &cancel;
            return lossy_path ? optimize_png_lossy(in, out, lossy, file_options, note)
                              : optimize_png_lossless(in, out, preserve, file_options);
        });
}

}  // namespace minkpix
