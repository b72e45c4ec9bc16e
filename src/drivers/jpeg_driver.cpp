// One JPEG file as the user functions treat it (the choice itself is the JPEG code's), minkjpg_impl's
// way with one (decoded and encoded again at one quality, or copied unchanged at quality 100 and
// above), and the routine itself over the batch engine.
#include <cfloat>
#include <cmath>
#include <string>
#include <utility>

#include "batch.h"
#include "common/files.h"
#include "drivers/drivers.h"
#include "file_jobs.h"
#include "jpeg/jpeg.h"

namespace minkpix::drivers {

namespace {

// The quality as the routine has always compared it: in single precision, where 99.99999999 is 100
// (values beyond its range become infinities; NaN stays NaN).
float single_precision(double quality) {
    if (quality > FLT_MAX) return INFINITY;
    if (quality < -FLT_MAX) return -INFINITY;
    return static_cast<float>(quality);
}

}  // namespace

Status optimize_jpeg_file(const std::string& input, const std::string& output, const jpeg::JpegOptions& options,
                          bool preserve, FileNote& note) {
    auto original = read_file(input);
    if (!original) return original.error().wrapped_in(ErrorKind::ReadFile, {input});
    auto smaller = jpeg::optimize_jpeg_bytes(*original, options, note.text, input, output);
    if (!smaller) return smaller.error();
    // The input's own bytes need no writing over the input itself.
    if (!*smaller && same_file(input, output)) return ok_status();
    return write_output(input, output, *smaller ? **smaller : *original, preserve);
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

    auto encoded = jpeg::reencode_jpeg(*bytes, quality, kMaxDecodedImageBytes, cancel);
    if (!encoded) return jpeg::jpeg_failure(encoded.error(), input, output);

    // The input's bytes are already in memory, so an output that is the input itself is safe to
    // replace; the encoded file is written whatever its size.
    if (cancel != nullptr && cancel->load())
        return Error(ErrorKind::Cancelled).wrapped_in(ErrorKind::OptimizeFile, {input});
    return write_output(input, output, encoded->bytes(), false);
}

Status copy_or_reencode_jpeg(const std::string& input, const std::string& output, double quality,
                             const std::atomic<bool>* cancel) {
    const float rounded = single_precision(quality);
    if (rounded >= 100.0f) return copy_jpeg_file(input, output);
    return reencode_jpeg_file(input, output, jpeg::whole_quality(rounded), cancel);
}

Status minkjpg_impl(const PathList& input, const PathList& output, double quality, bool verbose,
                    const ConsoleWriter& console, const InterruptCheck& interrupted) {
    BatchOptions options;
    options.kind = ImageKind::Jpeg;
    options.quality = quality;
    options.jpeg_reencode = true;
    return run_until_failure(input, output, options, verbose, console, interrupted);
}

}  // namespace minkpix::drivers
