// minkpng_impl and minkjpg_impl: the batch validated before any file is touched, then the batch
// engine with the routines' fixed settings (one file at a time, stop at the first failure, strip all,
// no cache) and their report line after each file.
#include "routines.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>

#include "common/files.h"
#include "drivers/drivers.h"
#include "pressling/pressling.h"
#include "drivers/report.h"

namespace minkpix::drivers {

namespace {

// minkpng_impl's levels are the engine's presets, without the user functions' densest level: only
// the low 8 bits count (256 acts as 0, -1 as 255), and every value above 6 is level 6.
int routine_level(std::int32_t level) {
    constexpr int top_preset = static_cast<int>(pressling::kDensestLevel) - 1;
    return std::min(static_cast<int>(static_cast<std::uint32_t>(level) & 0xFFu), top_preset);
}

// minkjpg_impl's quality compared in single precision, where 99.99999999 is 100 (values beyond its
// range become infinities; NaN stays NaN).
double single_precision(double quality) {
    if (quality > FLT_MAX) return INFINITY;
    if (quality < -FLT_MAX) return -INFINITY;
    return static_cast<float>(quality);
}

// The routines name an input they cannot read by what they were doing with it: a JPEG copied (at
// quality 100 and above) or read, a PNG read for the lossy step, or one the lossless engine failed
// to open or, for a folder, to read from.
Error routine_failure(const Error& failure, const BatchOptions& options) {
    const Error* why = failure.cause();
    if (failure.kind() != ErrorKind::ReadFile || why == nullptr || why->kind() != ErrorKind::OsRead) return failure;
    const std::string& input = failure.details().front();
    if (options.kind == ImageKind::Jpeg)
        return options.quality >= 100.0 ? why->wrapped_in(ErrorKind::CopyFile, {input}) : failure;
    if (options.lossy > 0.0) return why->wrapped_in(ErrorKind::LossyRead, {input});
    const ErrorKind kind = why->os_code() == EISDIR ? ErrorKind::ReadFromFile : ErrorKind::OpenForReading;
    return Error(kind).wrapped_in(ErrorKind::OptimizeFile, {input});
}

}  // namespace

Status minkpng_impl(const PathList& input, const PathList& output, std::int32_t level, bool alpha, bool preserve,
                    bool verbose, double lossy, const ConsoleWriter& console, const InterruptCheck& interrupted) {
    BatchOptions options;
    options.kind = ImageKind::Png;
    options.level = routine_level(level);
    options.alpha = alpha;
    options.lossy = lossy;
    // The routine's `preserve` concerns the lossless path only.
    options.preserve = preserve && !(lossy > 0.0);
    options.strip = StripPolicy::All;
    return run_until_failure(input, output, options, verbose, console, interrupted);
}

Status validate_batch(const PathList& inputs, const PathList& outputs) {
    if (inputs.size() != outputs.size()) return Error(ErrorKind::LengthMismatch);

    for (const std::string& input : inputs)
        if (!path_exists(input)) return Error(ErrorKind::InputMissing, {input});

    for (const std::string& output : outputs)
        if (Status created = create_parent_directories(output); !created) return created;
    return ok_status();
}

Status run_until_failure(const PathList& input, const PathList& output, BatchOptions options, bool verbose,
                         const ConsoleWriter& console, const InterruptCheck& interrupted) {
    if (Status valid = validate_batch(input, output); !valid) return valid;
    options.stop_on_error = true;
    options.threads = 1;
    const std::size_t input_prefix = verbose ? common_dir_prefix_len(input) : 0;
    const std::size_t output_prefix = verbose ? common_dir_prefix_len(output) : 0;

    BatchEvents events;
    events.file_done = [&](std::size_t, const FileResult& result) {
        // The routines show their step's own note, never the user functions' remarks.
        if (verbose && result.status != FileStatus::Failed)
            print_size_report(console, result.input, result.output, result.size_before, input_prefix,
                              output_prefix, result.note);
    };
    events.interrupted = interrupted;
    const BatchOutcome outcome = process_batch(input, output, options, events);
    if (outcome.cancelled) return Error(ErrorKind::Cancelled);
    for (const FileResult& result : outcome.results)
        if (result.failure) return routine_failure(*result.failure, options);
    return ok_status();
}

Status minkjpg_impl(const PathList& input, const PathList& output, double quality, bool verbose,
                    const ConsoleWriter& console, const InterruptCheck& interrupted) {
    BatchOptions options;
    options.kind = ImageKind::Jpeg;
    options.quality = single_precision(quality);
    options.jpeg_mode = JpegMode::Reencode;
    return run_until_failure(input, output, options, verbose, console, interrupted);
}

}  // namespace minkpix::drivers
