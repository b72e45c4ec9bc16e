// One JPEG file as the user functions treat it: the cheapest way that loses nothing more than asked.
// Its quality is read from its quantisation tables first; a file already at or below the requested
// quality is only rewritten losslessly, and a re-encode is kept only when it beats both the lossless
// rewrite and the file as it is.
#include <cerrno>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#include "drivers.h"
#include "file_jobs.h"
#include "files.h"
#include "jpeg_codec.h"
#include "jpeg_file.h"
#include "jpeg_quality.h"
#include "pressling/file_io.h"

namespace minkpix {

DriverFailure jpeg_failure(const JpegFailure& why, const std::string& input, const std::string& output) {
    using Step = JpegFailure::Step;
    const auto text = [](std::string message, FailureCategory category = FailureCategory::Decode) {
        return DriverFailure{std::move(message), category};
    };
    switch (why.step) {
        case Step::Decompress: return text("Failed to decompress " + input + ": " + why.reason);
        case Step::StartDecompress: return text("Failed to convert colorspace for " + input + ": " + why.reason);
        case Step::ReadScanlines: return text("Failed to read scanlines from " + input + ": " + why.reason);
        case Step::PixelLimit:
            return text("Failed to read scanlines from " + input + ": " + why.reason, FailureCategory::Limit);
        case Step::StartCompress: return text("Failed to start JPEG compression for " + output + ": " + why.reason);
        case Step::WriteScanlines: return text("Failed to write JPEG scanlines to " + output + ": " + why.reason);
        case Step::FinishCompress: return text("Failed to finish JPEG compression for " + output + ": " + why.reason);
        case Step::Damaged: return text("Failed to read " + input + ": " + why.reason);
        case Step::Cancelled: break;
    }
    return text("Failed to optimize " + input + ": cancelled");
}

namespace {

// The requested quality as the encoder takes it: a whole number from 0 to 100.
int whole_quality(double quality) {
    if (std::isnan(quality) || quality <= 0) return 0;
    if (quality >= 100) return 100;
    return static_cast<int>(quality);
}

// Writes `bytes` (or leaves the file alone when they are the input's and the output is the input),
// with the input's permissions and times when asked.
DriverOutcome write_output(const std::string& input, const std::string& output, std::span<const std::uint8_t> bytes,
                           bool is_input, bool preserve) {
    if (is_input && same_file(input, output)) return std::nullopt;
    struct stat st {};
    const bool have_metadata = preserve && ::stat(input.c_str(), &st) == 0;
    std::optional<mode_t> mode;
    if (have_metadata) mode = st.st_mode & 07777;
    if (auto write = pressling::replace_file(output, bytes, mode))
        return DriverFailure{"Failed to write " + output + ": " + write->error.description(), FailureCategory::Write};
    if (have_metadata) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::utimensat(AT_FDCWD, output.c_str(), times, 0) != 0)
            return DriverFailure{"Failed to write " + output + ": unable to set file times on " +
                                     pressling::quote_path(output) + ": " + pressling::OsError{errno}.description(),
                                 FailureCategory::Write};
    }
    return std::nullopt;
}

}  // namespace

DriverOutcome optimize_jpeg_file(const std::string& input, const std::string& output, const JpegFileOptions& settings,
                                 std::string& note) {
    auto original = read_whole_file(input);
    if (!original.ok()) return DriverFailure{"Failed to read " + input + ": " + original.error().description()};
    const std::span<const std::uint8_t> bytes = *original;

    std::optional<EncodedJpeg> reencoded;
    const int quality = whole_quality(settings.quality);
    if (settings.lossless) {
        note = "lossless";
    } else {
        auto tables = read_jpeg_tables(bytes);
        if (!tables.ok()) return jpeg_failure(tables.error(), input, output);
        const int estimate = estimate_quality(tables->input, tables->base_sets);
        if (estimate <= quality) {
            note = "lossless: quality " + std::to_string(estimate) + " already at or below " + std::to_string(quality);
        } else {
            auto encoded =
                reencode_jpeg(bytes, quality, pressling::kMaxDecodedImageBytes, settings.cancel, settings.strip);
            if (!encoded.ok()) return jpeg_failure(encoded.error(), input, output);
            reencoded.emplace(std::move(encoded).value());
        }
    }
    auto rewritten = transcode_jpeg(bytes, settings.strip, settings.cancel);
    if (!rewritten.ok()) return jpeg_failure(rewritten.error(), input, output);

    std::span<const std::uint8_t> best = rewritten->bytes();
    if (reencoded) {
        if (reencoded->bytes().size() < best.size()) {
            best = reencoded->bytes();
            note = "re-encoded at quality " + std::to_string(quality);
        } else {
            note = "lossless: smaller than re-encoding at quality " + std::to_string(quality);
        }
    }
    const bool keep_input = best.size() >= bytes.size();
    if (keep_input) {
        best = bytes;
        note = "kept as it was: nothing smaller";
    }
    return write_output(input, output, best, keep_input, settings.preserve);
}

}  // namespace minkpix
