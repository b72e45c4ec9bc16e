// The JPEG batch: each file decoded and encoded again at one quality, or copied unchanged at quality
// 100 and above, one after another, stopping at the first failure.
#include <cfloat>
#include <climits>
#include <cmath>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "batch.h"
#include "drivers.h"
#include "file_jobs.h"
#include "files.h"
#include "jpeg_codec.h"
#include "jpeg_file.h"
#include "pressling/file_io.h"

namespace minkpix {

namespace {

DriverFailure failure(std::string message) { return DriverFailure{std::move(message)}; }

}  // namespace

float single_precision(double quality) {
    if (quality > FLT_MAX) return INFINITY;
    if (quality < -FLT_MAX) return -INFINITY;
    return static_cast<float>(quality);
}

int integer_quality(float quality) {
    if (std::isnan(quality)) return 0;
    if (quality >= 2147483648.0f) return INT_MAX;
    if (quality <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(quality);
}

DriverOutcome copy_jpeg_file(const std::string& input, const std::string& output) {
    // Replacing a file with its own content: reading it and renaming a copy over it would change
    // nothing but its identity, so leave it alone.
    if (same_file(input, output)) return std::nullopt;
    auto bytes = read_whole_file(input);
    if (!bytes.ok()) return failure("Failed to copy " + input + ": " + bytes.error().description());
    if (auto written = pressling::replace_file(output, *bytes, permission_bits(input)))
        return DriverFailure{"Failed to copy " + input + ": " + written->error.description(), FailureCategory::Write};
    return std::nullopt;
}

DriverOutcome reencode_jpeg_file(const std::string& input, const std::string& output, int quality,
                                 const std::atomic<bool>* cancel) {
    auto bytes = read_whole_file(input);
    if (!bytes.ok()) return failure("Failed to read " + input + ": " + bytes.error().description());

    auto encoded = reencode_jpeg(*bytes, quality, pressling::kMaxDecodedImageBytes, cancel);
    if (!encoded.ok()) return jpeg_failure(encoded.error(), input, output);

    // The input's bytes are already in memory, so an output that is the input itself is safe to
    // replace; the encoded file is written whatever its size.
    if (cancel != nullptr && cancel->load()) return failure("Failed to optimize " + input + ": cancelled");
    if (auto written = pressling::replace_file(output, encoded->bytes()))
        return DriverFailure{"Failed to write " + output + ": " + written->error.description(), FailureCategory::Write};
    return std::nullopt;
}

namespace {

DriverOutcome run_batch(const PathList& input, const PathList& output, double quality, bool verbose,
                        const ConsoleWriter& console, const InterruptCheck& interrupted) {
    if (DriverOutcome invalid = validate_batch(input, output)) return invalid;

    // In single precision 99.99999999 is 100 and copies; NaN compares false and encodes.
    const float rounded = single_precision(quality);
    const bool copy = rounded >= 100.0f;
    const int encoder_quality = integer_quality(rounded);
    return run_until_failure(input, output, verbose, console, interrupted,
                             [copy, encoder_quality](const std::string& in, const std::string& out, std::string&,
                                                     const std::atomic<bool>& cancel) {
                                 return copy ? copy_jpeg_file(in, out)
                                             : reencode_jpeg_file(in, out, encoder_quality, &cancel);
                             });
}

}  // namespace

DriverOutcome minkjpg_impl(const PathList& input, const PathList& output, double quality, bool verbose,
                           const ConsoleWriter& console, const InterruptCheck& interrupted) {
    // Nothing thrown may reach the binding: it would have to cross R's C frames.
    try {
        return run_batch(input, output, quality, verbose, console, interrupted);
    } catch (const std::bad_alloc&) {
        return failure("Failed to optimize JPEG files: out of memory");
    } catch (const std::exception& error) {
        return failure(std::string("Failed to optimize JPEG files: ") + error.what());
    }
}

}  // namespace minkpix
