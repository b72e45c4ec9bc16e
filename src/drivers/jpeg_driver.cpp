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
#include "common/files.h"
#include "drivers/drivers.h"
#include "file_jobs.h"
#include "jpeg_codec.h"
#include "jpeg_file.h"

namespace minkpix {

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

Status copy_jpeg_file(const std::string& input, const std::string& output) {
    // Replacing a file with its own content: reading it and renaming a copy over it would change
    // nothing but its identity, so leave it alone.
    if (same_file(input, output)) return ok_status();
    auto bytes = read_file(input);
    if (!bytes) return bytes.error().wrapped_in(ErrorKind::CopyFile, {input});
    if (Status written = replace_file(output, *bytes, permission_bits(input)); !written)
        return Error::os(ErrorKind::OsWrite, written.error().os_code()).wrapped_in(ErrorKind::CopyFile, {input});
    return ok_status();
}

Status reencode_jpeg_file(const std::string& input, const std::string& output, int quality,
                          const std::atomic<bool>* cancel) {
    auto bytes = read_file(input);
    if (!bytes) return bytes.error().wrapped_in(ErrorKind::ReadFile, {input});

    auto encoded = reencode_jpeg(*bytes, quality, pressling::kMaxDecodedImageBytes, cancel);
    if (!encoded) return jpeg_failure(encoded.error(), input, output);

    // The input's bytes are already in memory, so an output that is the input itself is safe to
    // replace; the encoded file is written whatever its size.
    if (cancel != nullptr && cancel->load())
        return Error(ErrorKind::Cancelled).wrapped_in(ErrorKind::OptimizeFile, {input});
    return write_output(input, output, encoded->bytes(), false);
}

Status minkjpg_impl(const PathList& input, const PathList& output, double quality, bool verbose,
                    const ConsoleWriter& console, const InterruptCheck& interrupted) {
    // In single precision 99.99999999 is 100 and copies; NaN compares false and encodes.
    const float rounded = single_precision(quality);
    const bool copy = rounded >= 100.0f;
    const int encoder_quality = integer_quality(rounded);
    return run_until_failure(input, output, verbose, console, interrupted, ErrorKind::JpegBatch,
                             [copy, encoder_quality](const std::string& in, const std::string& out, FileNote&,
                                                     const std::atomic<bool>& cancel) {
                                 return copy ? copy_jpeg_file(in, out)
                                             : reencode_jpeg_file(in, out, encoder_quality, &cancel);
                             });
}

}  // namespace minkpix
