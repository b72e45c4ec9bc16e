// The PNG batch: every file through the engine, one after another, stopping at the first failure.
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "batch.h"
#include "drivers.h"
#include "files.h"
#include "lossy/quantize.h"
#include "pressling/file_io.h"
#include "pressling/options.h"

namespace minkpix {

namespace {

DriverFailure failure(std::string message) { return DriverFailure{std::move(message)}; }

// The options every file of the batch shares. Only the low 8 bits of the level count, so 256 acts as
// 0 and -1 as 255 (which the presets treat as their highest level).
pressling::OptimizeOptions batch_options(std::int32_t level, bool alpha) {
    pressling::OptimizeOptions options =
        pressling::preset_options(static_cast<std::uint8_t>(static_cast<std::uint32_t>(level) & 0xFFu));
    options.chunk_policy = pressling::ChunkPolicy::DropAllAncillary;
    options.clean_alpha = alpha;
    return options;
}

DriverOutcome optimize_lossless(const std::string& input, const std::string& output, bool preserve,
                                const pressling::OptimizeOptions& options) {
    const pressling::Status status = pressling::optimize_file(input, output, preserve, options);
    if (!status.ok()) return failure("Failed to optimize " + input + ": " + status.error().message());
    return std::nullopt;
}

// The lossy path: quantise to a palette within `max_delta_e`, pass the result through the engine and
// write it whatever its size. `preserve` plays no part here: the output is a new image. `note`
// receives what the report line adds when even 256 colours miss the bound.
DriverOutcome optimize_lossy(const std::string& input, const std::string& output, double max_delta_e,
                             const pressling::OptimizeOptions& options, std::string& note) {
    auto quantized = quantize_png(input, max_delta_e);
    if (!quantized.ok()) return failure(quantized.error());
    note = bound_note(*quantized, max_delta_e);
    auto optimized = pressling::optimize_in_memory(quantized->png, options);
    if (!optimized.ok()) return failure("Failed to optimize " + input + ": " + optimized.error().message());
    if (const auto failed = pressling::replace_file(output, *optimized))
        return failure("Failed to write " + output + ": " + failed->error.description());
    return std::nullopt;
}

DriverOutcome run_batch(const PathList& input, const PathList& output, std::int32_t level, bool alpha, bool preserve,
                        bool verbose, double lossy, const ConsoleWriter& console) {
    if (DriverOutcome invalid = validate_batch(input, output)) return invalid;

    const pressling::OptimizeOptions options = batch_options(level, alpha);
    const std::size_t input_prefix = verbose ? common_dir_prefix_len(input) : 0;
    const std::size_t output_prefix = verbose ? common_dir_prefix_len(output) : 0;
    // NaN compares false, so it takes the lossless path like 0 and negative bounds.
    const bool lossy_path = lossy > 0.0;

    for (std::size_t k = 0; k < input.size(); ++k) {
        // Read before anything is written: the output may be the input itself.
        const std::uint64_t input_size = file_size_or_zero(input[k]);
        std::string note;
        DriverOutcome outcome = lossy_path ? optimize_lossy(input[k], output[k], lossy, options, note)
                                           : optimize_lossless(input[k], output[k], preserve, options);
        if (outcome) return outcome;
        if (verbose) print_size_report(console, input[k], output[k], input_size, input_prefix, output_prefix, note);
    }
    return std::nullopt;
}

}  // namespace

DriverOutcome minkpng_impl(const PathList& input, const PathList& output, std::int32_t level, bool alpha, bool preserve,
                           bool verbose, double lossy, const ConsoleWriter& console) {
    // Nothing thrown may reach the binding: it would have to cross R's C frames.
    try {
        return run_batch(input, output, level, alpha, preserve, verbose, lossy, console);
    } catch (const std::bad_alloc&) {
        return failure("Failed to optimize PNG files: out of memory");
    } catch (const std::exception& error) {
        return failure(std::string("Failed to optimize PNG files: ") + error.what());
    }
}

}  // namespace minkpix
