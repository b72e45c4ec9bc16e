// The JPEG batch: each file decoded and encoded again at one quality, or copied unchanged at quality
// 100 and above, one after another, stopping at the first failure.
#include <cfloat>
#include <climits>
#include <cmath>
#include <string>

#include "batch.h"
#include "common/files.h"
#include "drivers.h"
#include "jpeg_codec.h"

namespace minkpix {

namespace {

// The quality in single precision; values beyond its range become infinities rather than undefined.
float single_precision(double quality) {
    if (quality > FLT_MAX) return INFINITY;
    if (quality < -FLT_MAX) return -INFINITY;
    return static_cast<float>(quality);
}

// Truncation toward zero, NaN as 0, saturating at the ends of the 32-bit range.
int integer_quality(float quality) {
    if (std::isnan(quality)) return 0;
    if (quality >= 2147483648.0f) return INT_MAX;
    if (quality <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(quality);
}

// The bytes are not touched; the copy gets the input's permission bits. Through the safe replace, so
// a failed copy leaves an existing output as it was.
Status copy_file(const std::string& input, const std::string& output) {
    // Replacing a file with its own content: reading it and renaming a copy over it would change
    // nothing but its identity, so leave it alone.
    if (same_file(input, output)) return ok_status();
    auto bytes = read_file(input);
    if (!bytes) return Error::os(ErrorKind::CopyFile, bytes.error().os_code(), {input});
    if (Status written = replace_file(output, *bytes, permission_bits(input)); !written)
        return Error::os(ErrorKind::CopyFile, written.error().os_code(), {input});
    return ok_status();
}

Status reencode_file(const std::string& input, const std::string& output, int quality) {
    auto bytes = read_file(input);
    if (!bytes) return Error::os(ErrorKind::ReadFile, bytes.error().os_code(), {input});

    auto encoded = reencode_jpeg(*bytes, quality, input, output);
    if (!encoded) return encoded.error();

    // The input's bytes are already in memory, so an output that is the input itself is safe to
    // replace; the encoded file is written whatever its size.
    if (Status written = replace_file(output, encoded->bytes()); !written)
        return Error::os(ErrorKind::WriteFile, written.error().os_code(), {output});
    return ok_status();
}

}  // namespace

Status minkjpg_impl(const PathList& input, const PathList& output, double quality, bool verbose,
                    const ConsoleWriter& console) {
    // In single precision 99.99999999 is 100 and copies; NaN compares false and encodes.
    const float rounded = single_precision(quality);
    const bool copy = rounded >= 100.0f;
    const int encoder_quality = integer_quality(rounded);
    return run_batch(input, output, verbose, console, ErrorKind::JpegBatch,
                     [&](const std::string& in, const std::string& out) {
                         return copy ? copy_file(in, out) : reencode_file(in, out, encoder_quality);
                     });
}

}  // namespace minkpix
