// The PNG batch: every file through the engine, one after another, stopping at the first failure.
#include <exception>
#include <new>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#include "batch.h"
#include "drivers.h"
#include "files.h"
#include "lossy/quantize.h"
#include "pressling/file_io.h"
#include "pressling/options.h"

namespace minkpix {

namespace {

constexpr const char* kAnimatedNote = "animated PNG left as it is";

DriverFailure failure(std::string message) { return DriverFailure{std::move(message)}; }

FileResult failed(std::string message) { return FileResult{std::nullopt, failure(std::move(message))}; }

FileResult done(FileStatus status, std::string note = {}) {
    return FileResult{FileDone{status, std::move(note)}, std::nullopt};
}

pressling::ChunkPolicy chunk_policy(Strip strip) {
    switch (strip) {
        case Strip::Safe: return pressling::ChunkPolicy::KeepSafe;
        case Strip::None: return pressling::ChunkPolicy::KeepAll;
        case Strip::All: break;
    }
    return pressling::ChunkPolicy::DropAllAncillary;
}

// The options every file of the batch shares. Only the low 8 bits of the level count, so 256 acts as
// 0 and -1 as 255 (which the presets treat as their highest level).
pressling::OptimizeOptions batch_options(std::int32_t level, bool alpha, Strip strip) {
    pressling::OptimizeOptions options =
        pressling::preset_options(static_cast<std::uint8_t>(static_cast<std::uint32_t>(level) & 0xFFu));
    options.chunk_policy = chunk_policy(strip);
    options.clean_alpha = alpha;
    return options;
}

FileResult optimize_lossless(const std::string& input, const std::string& output, bool preserve,
                             const pressling::OptimizeOptions& options) {
    const auto outcome = pressling::optimize_file(input, output, preserve, options);
    if (!outcome.ok()) return failed("Failed to optimize " + input + ": " + outcome.error().message());
    switch (*outcome) {
        case pressling::FileOutcome::Optimized: return done(FileStatus::Optimized);
        case pressling::FileOutcome::Unchanged: return done(FileStatus::Unchanged);
        case pressling::FileOutcome::Animated: break;
    }
    return done(FileStatus::Skipped, kAnimatedNote);
}

// With `preserve`, the input's permissions went to the new file as it was written; its times follow.
std::optional<std::string> copy_times(const std::string& input, const std::string& output) {
    struct stat st {};
    if (::stat(input.c_str(), &st) != 0) return std::nullopt;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, output.c_str(), times, 0) != 0)
        return "unable to set file times on " + pressling::quote_path(output) + ": " +
               pressling::OsError{errno}.description();
    return std::nullopt;
}

// The lossy path: quantise to a palette within `max_delta_e`, pass the result through the engine and
// write it whatever its size. An animation is left as it is, as on the lossless path: quantising it
// would flatten it.
FileResult optimize_lossy(const std::string& input, const std::string& output, double max_delta_e,
                          const pressling::OptimizeOptions& options, bool preserve) {
    auto original = read_whole_file(input);
    // An unreadable file fails in the lossy step, in its words.
    if (!original.ok()) {
        auto quantized = quantize_png(input, max_delta_e);
        return failed(quantized.ok() ? "Failed to read " + input + ": " + original.error().description()
                                     : quantized.error());
    }
    // A file the engine cannot parse goes on to the lossy step, which reports it with the decoder's text.
    auto metadata = pressling::read_png_metadata(*original);
    const std::optional<mode_t> mode = preserve ? permission_bits(input) : std::nullopt;
    pressling::Bytes written;
    bool animated = metadata.ok() && metadata->animated;
    if (animated) {
        if (same_file(input, output)) return done(FileStatus::Skipped, kAnimatedNote);
        written = std::move(original).value();
    } else {
        auto quantized = quantize_png_bytes(std::move(original).value(), max_delta_e, input);
        if (!quantized.ok()) return failed(quantized.error());
        auto optimized = metadata.ok() ? pressling::optimize_in_memory(*quantized, options, *metadata)
                                       : pressling::optimize_in_memory(*quantized, options);
        if (!optimized.ok()) return failed("Failed to optimize " + input + ": " + optimized.error().message());
        written = std::move(optimized).value();
    }
    if (const auto write = pressling::replace_file(output, written, mode))
        return failed("Failed to write " + output + ": " + write->error.description());
    if (preserve)
        if (auto times = copy_times(input, output)) return failed("Failed to write " + output + ": " + *times);
    return animated ? done(FileStatus::Skipped, kAnimatedNote) : done(FileStatus::Optimized);
}

FileResult optimize_one(const std::string& input, const std::string& output, const PngSettings& settings,
                        const pressling::OptimizeOptions& options) {
    // NaN compares false, so it takes the lossless path like 0 and negative bounds.
    if (settings.lossy > 0.0)
        return optimize_lossy(input, output, settings.lossy, options, settings.preserve && settings.preserve_lossy);
    return optimize_lossless(input, output, settings.preserve, options);
}

DriverOutcome run_batch(const PathList& input, const PathList& output, std::int32_t level, bool alpha, bool preserve,
                        bool verbose, double lossy, const ConsoleWriter& console) {
    if (DriverOutcome invalid = validate_batch(input, output)) return invalid;

    const PngSettings settings{level, alpha, preserve, lossy, Strip::All, false};
    const pressling::OptimizeOptions options = batch_options(level, alpha, settings.strip);
    const std::size_t input_prefix = verbose ? common_dir_prefix_len(input) : 0;
    const std::size_t output_prefix = verbose ? common_dir_prefix_len(output) : 0;

    for (std::size_t k = 0; k < input.size(); ++k) {
        // Read before anything is written: the output may be the input itself.
        const std::uint64_t input_size = file_size_or_zero(input[k]);
        FileResult result = optimize_one(input[k], output[k], settings, options);
        if (!result.ok()) return result.failure;
        if (verbose)
            print_size_report(console, input[k], output[k], input_size, input_prefix, output_prefix, result.done->note);
    }
    return std::nullopt;
}

}  // namespace

FileResult optimize_png_file(const std::string& input, const std::string& output, const PngSettings& settings) {
    try {
        return optimize_one(input, output, settings, batch_options(settings.level, settings.alpha, settings.strip));
    } catch (const std::bad_alloc&) {
        return failed("Failed to optimize " + input + ": out of memory");
    } catch (const std::exception& error) {
        return failed("Failed to optimize " + input + ": " + error.what());
    }
}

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
