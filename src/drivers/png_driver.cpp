// The PNG batch: every file through the engine, one after another, stopping at the first failure.
#include <exception>
#include <new>
#include <string>
#include <utility>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include "batch.h"
#include "drivers.h"
#include "file_jobs.h"
#include "files.h"
#include "lossy/quantize.h"
#include "pressling/file_io.h"
#include "pressling/options.h"

namespace minkpix {

namespace {

DriverFailure failure(std::string message) { return DriverFailure{std::move(message)}; }

// Until engine errors carry their own category: the engine's write steps and its size limit are the
// failures that are not about the input's content.
FailureCategory category_of(const pressling::EngineError& error) {
    const std::string& text = error.detail();
    if (text.rfind("Unable to write", 0) == 0 || text.rfind("unable to set", 0) == 0) return FailureCategory::Write;
    if (text.find(" pixels is too large: ") != std::string::npos) return FailureCategory::Limit;
    return FailureCategory::Decode;
}

DriverFailure engine_failure(const std::string& input, const pressling::EngineError& error) {
    return DriverFailure{"Failed to optimize " + input + ": " + error.message(), category_of(error)};
}

}  // namespace

namespace {

pressling::ChunkPolicy chunk_policy(StripPolicy strip) {
    switch (strip) {
        case StripPolicy::Safe: return pressling::ChunkPolicy::KeepSafe;
        case StripPolicy::None: return pressling::ChunkPolicy::KeepAll;
        case StripPolicy::All: break;
    }
    return pressling::ChunkPolicy::DropAllAncillary;
}

}  // namespace

pressling::OptimizeOptions png_batch_options(std::int32_t level, bool alpha, StripPolicy strip) {
    pressling::OptimizeOptions options =
        pressling::preset_options(static_cast<std::uint8_t>(static_cast<std::uint32_t>(level) & 0xFFu));
    options.chunk_policy = chunk_policy(strip);
    options.clean_alpha = alpha;
    return options;
}

pressling::OptimizeOptions png_level_options(int level, bool alpha, StripPolicy strip) {
    if (level < static_cast<int>(pressling::kDensestLevel)) return png_batch_options(level, alpha, strip);
    pressling::OptimizeOptions options = pressling::level_options(pressling::kDensestLevel);
    options.chunk_policy = chunk_policy(strip);
    options.clean_alpha = alpha;
    return options;
}

unsigned threads_per_file(int threads, std::size_t count, std::size_t index) {
    if (threads <= 1 || index >= count) return 1;
    const std::size_t left = count - index;  // this file and the ones after it
    if (left >= static_cast<std::size_t>(threads)) return 1;
    return static_cast<unsigned>(static_cast<std::size_t>(threads) / left);
}

DriverOutcome optimize_png_lossless(const std::string& input, const std::string& output, bool preserve,
                                    const pressling::OptimizeOptions& options, std::string& note) {
    const auto outcome = pressling::optimize_file(input, output, preserve, options);
    if (!outcome.ok()) return engine_failure(input, outcome.error());
    if (*outcome == pressling::FileOutcome::Animated) note = kAnimatedPngNote;
    return std::nullopt;
}

namespace {

// The input's times on the output, after it has been written.
DriverOutcome copy_times(const std::string& input, const std::string& output) {
    struct stat st {};
    if (::stat(input.c_str(), &st) != 0) return std::nullopt;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, output.c_str(), times, 0) != 0)
        return DriverFailure{"Failed to write " + output + ": unable to set file times on " +
                                 pressling::quote_path(output) + ": " + pressling::OsError{errno}.description(),
                             FailureCategory::Write};
    return std::nullopt;
}

}  // namespace

DriverOutcome optimize_png_lossy(const std::string& input, const std::string& output, double max_delta_e,
                                 const pressling::OptimizeOptions& options, std::string& note, bool preserve) {
    auto original = read_whole_file(input);
    // An unreadable file fails in the lossy step, in its words.
    if (!original.ok()) {
        auto quantized = quantize_png(input, max_delta_e);
        return failure(quantized.ok() ? "Failed to read " + input + ": " + original.error().description()
                                      : quantized.error());
    }
    // A file the engine cannot parse goes on to the lossy step, which reports it in the decoder's words.
    auto metadata = pressling::read_png_metadata(*original);
    const std::optional<mode_t> mode = preserve ? permission_bits(input) : std::nullopt;
    pressling::Bytes written;
    if (metadata.ok() && metadata->animated) {
        // Quantising would flatten it: it is left as it is, as on the lossless path.
        note = kAnimatedPngNote;
        if (same_file(input, output)) return std::nullopt;
        written = std::move(original).value();
    } else {
        auto quantized = quantize_png_bytes(std::move(original).value(), max_delta_e, input);
        if (!quantized.ok()) return failure(quantized.error());
        note = bound_note(*quantized, max_delta_e);
        auto optimized = metadata.ok() ? pressling::optimize_in_memory(quantized->png, options, *metadata)
                                       : pressling::optimize_in_memory(quantized->png, options);
        if (!optimized.ok()) return engine_failure(input, optimized.error());
        written = std::move(optimized).value();
    }
    if (const auto failed = pressling::replace_file(output, written, mode))
        return DriverFailure{"Failed to write " + output + ": " + failed->error.description(), FailureCategory::Write};
    if (preserve) return copy_times(input, output);
    return std::nullopt;
}

namespace {

DriverOutcome run_batch(const PathList& input, const PathList& output, std::int32_t level, bool alpha, bool preserve,
                        bool verbose, double lossy, const ConsoleWriter& console, const InterruptCheck& interrupted) {
    if (DriverOutcome invalid = validate_batch(input, output)) return invalid;

    const pressling::OptimizeOptions options = png_batch_options(level, alpha);
    // NaN compares false, so it takes the lossless path like 0 and negative bounds.
    const bool lossy_path = lossy > 0.0;
    // The step owns copies of what it uses: after an interrupt it may finish its trial on its own.
    return run_until_failure(
        input, output, verbose, console, interrupted,
        [options, lossy_path, lossy, preserve](const std::string& in, const std::string& out, std::string& note,
                                               const std::atomic<bool>& cancel) {
            pressling::OptimizeOptions file_options = options;
            file_options.cancel = &cancel;
            return lossy_path ? optimize_png_lossy(in, out, lossy, file_options, note)
                              : optimize_png_lossless(in, out, preserve, file_options, note);
        });
}

}  // namespace

DriverOutcome minkpng_impl(const PathList& input, const PathList& output, std::int32_t level, bool alpha, bool preserve,
                           bool verbose, double lossy, const ConsoleWriter& console,
                           const InterruptCheck& interrupted) {
    // Nothing thrown may reach the binding: it would have to cross R's C frames.
    try {
        return run_batch(input, output, level, alpha, preserve, verbose, lossy, console, interrupted);
    } catch (const std::bad_alloc&) {
        return failure("Failed to optimize PNG files: out of memory");
    } catch (const std::exception& error) {
        return failure(std::string("Failed to optimize PNG files: ") + error.what());
    }
}

}  // namespace minkpix
