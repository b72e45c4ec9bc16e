// One JPEG file as the user functions treat it: the cheapest way that loses nothing more than asked.
// Its quality is read from its quantisation tables first; a file already at or below the requested
// quality is only rewritten losslessly, and a re-encode is kept only when it beats both the lossless
// rewrite and the file as it is.
#include <cerrno>
#include <cmath>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#include "drivers.h"
#include "files.h"
#include "jpeg_codec.h"
#include "jpeg_file.h"
#include "jpeg_quality.h"
#include "pressling/file_io.h"

namespace minkpix {

DriverFailure jpeg_failure(const JpegFailure& why, const std::string& input, const std::string& output) {
    using Step = JpegFailure::Step;
    const auto text = [](std::string message) { return DriverFailure{std::move(message)}; };
    switch (why.step) {
        case Step::Abandoned: return DriverFailure{std::nullopt};
        case Step::Decompress: return text("Failed to decompress " + input + ": " + why.reason);
        case Step::StartDecompress: return text("Failed to convert colorspace for " + input + ": " + why.reason);
        case Step::ReadScanlines: return text("Failed to read scanlines from " + input + ": " + why.reason);
        case Step::WriteScanlines: return text("Failed to write JPEG scanlines to " + output + ": " + why.reason);
        case Step::FinishCompress: return text("Failed to finish JPEG compression for " + output + ": " + why.reason);
        case Step::Damaged: return text("Failed to read " + input + ": " + why.reason);
    }
    return DriverFailure{std::nullopt};
}

namespace {

FileResult failed(DriverFailure failure) { return FileResult{std::nullopt, std::move(failure)}; }
FileResult failed(std::string message) { return failed(DriverFailure{std::move(message)}); }

// The requested quality as the encoder takes it: a whole number from 0 to 100.
int whole_quality(double quality) {
    if (std::isnan(quality) || quality <= 0) return 0;
    if (quality >= 100) return 100;
    return static_cast<int>(quality);
}

// Writes `bytes` (or leaves the file alone when they are the input's and the output is the input),
// with the input's permissions and times when asked.
std::optional<std::string> write_output(const std::string& input, const std::string& output,
                                        std::span<const std::uint8_t> bytes, bool is_input, bool preserve) {
    if (is_input && same_file(input, output)) return std::nullopt;
    struct stat st {};
    const bool have_metadata = preserve && ::stat(input.c_str(), &st) == 0;
    std::optional<mode_t> mode;
    if (have_metadata) mode = st.st_mode & 07777;
    if (auto write = pressling::replace_file(output, bytes, mode))
        return "Failed to write " + output + ": " + write->error.description();
    if (have_metadata) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::utimensat(AT_FDCWD, output.c_str(), times, 0) != 0)
            return "Failed to write " + output + ": " + pressling::OsError{errno}.description();
    }
    return std::nullopt;
}

FileResult optimize_one(const std::string& input, const std::string& output, const JpegSettings& settings) {
    auto original = read_whole_file(input);
    if (!original.ok()) return failed("Failed to read " + input + ": " + original.error().description());
    const std::span<const std::uint8_t> bytes = *original;

    std::optional<EncodedJpeg> reencoded;
    std::string note;
    const int quality = whole_quality(settings.quality);
    if (settings.lossless) {
        note = "lossless";
    } else {
        auto tables = read_jpeg_tables(bytes);
        if (!tables.ok()) return failed(jpeg_failure(tables.error(), input, output));
        const int estimate = estimate_quality(tables->input, tables->base_sets);
        if (estimate <= quality) {
            note = "lossless: quality " + std::to_string(estimate) + " already at or below " + std::to_string(quality);
        } else {
            auto encoded = reencode_jpeg(bytes, quality, settings.strip);
            if (!encoded.ok()) return failed(jpeg_failure(encoded.error(), input, output));
            reencoded.emplace(std::move(encoded).value());
        }
    }
    auto rewritten = transcode_jpeg(bytes, settings.strip);
    if (!rewritten.ok()) return failed(jpeg_failure(rewritten.error(), input, output));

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
    if (keep_input) best = bytes;
    if (auto problem = write_output(input, output, best, keep_input, settings.preserve)) return failed(*problem);
    if (keep_input) return FileResult{FileDone{FileStatus::Unchanged, "kept as it was: nothing smaller"}, std::nullopt};
    return FileResult{FileDone{FileStatus::Optimized, std::move(note)}, std::nullopt};
}

}  // namespace

FileResult optimize_jpeg_file(const std::string& input, const std::string& output, const JpegSettings& settings) {
    try {
        return optimize_one(input, output, settings);
    } catch (const std::bad_alloc&) {
        return failed("Failed to optimize " + input + ": out of memory");
    } catch (const std::exception& error) {
        return failed("Failed to optimize " + input + ": " + error.what());
    }
}

}  // namespace minkpix
