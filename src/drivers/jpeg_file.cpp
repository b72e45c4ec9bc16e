// One JPEG file as the user functions treat it: the cheapest way that loses nothing more than asked.
// Its quality is read from its quantisation tables first; a file already at or below the requested
// quality is only rewritten losslessly, and a re-encode is kept only when it beats both the lossless
// rewrite and the file as it is.
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "batch.h"
#include "common/files.h"
#include "common/text.h"
#include "drivers/drivers.h"
#include "file_jobs.h"
#include "jpeg_codec.h"
#include "jpeg_file.h"
#include "jpeg_quality.h"
#include "pressling/pressling.h"

namespace minkpix {

Error jpeg_failure(const JpegFailure& why, const std::string& input, const std::string& output) {
    using Step = JpegFailure::Step;
    const auto reason = [&](ErrorKind kind = ErrorKind::ForeignMessage) { return Error(kind, {why.reason}); };
    switch (why.step) {
        case Step::Decompress: return reason().wrapped_in(ErrorKind::JpegDecompress, {input});
        case Step::StartDecompress: return reason().wrapped_in(ErrorKind::JpegConvertColorspace, {input});
        case Step::ReadScanlines: return reason().wrapped_in(ErrorKind::JpegReadScanlines, {input});
        case Step::PixelLimit: return reason(ErrorKind::LimitText).wrapped_in(ErrorKind::JpegReadScanlines, {input});
        case Step::StartCompress: return reason().wrapped_in(ErrorKind::JpegStartCompress, {output});
        case Step::WriteScanlines: return reason().wrapped_in(ErrorKind::JpegWriteScanlines, {output});
        case Step::FinishCompress: return reason().wrapped_in(ErrorKind::JpegFinishCompress, {output});
        case Step::Damaged: return reason().wrapped_in(ErrorKind::ReadFile, {input});
        case Step::Cancelled: break;
    }
    return Error(ErrorKind::Cancelled).wrapped_in(ErrorKind::OptimizeFile, {input});
}

namespace {

// The requested quality as the encoder takes it: a whole number from 0 to 100.
int whole_quality(double quality) {
    if (std::isnan(quality) || quality <= 0) return 0;
    if (quality >= 100) return 100;
    return static_cast<int>(quality);
}

}  // namespace

Result<std::optional<Bytes>> optimize_jpeg_bytes(std::span<const std::uint8_t> bytes, const JpegFileOptions& settings,
                                                 FileNote& note, const std::string& input, const std::string& output) {
    std::optional<EncodedJpeg> reencoded;
    const int quality = whole_quality(settings.quality);
    if (settings.lossless) {
        note.text = "lossless";
    } else {
        auto tables = read_jpeg_tables(bytes);
        if (!tables.ok()) return jpeg_failure(tables.error(), input, output);
        const int estimate = estimate_quality(tables->input, tables->base_sets);
        if (estimate <= quality) {
            note.text =
                "lossless: quality " + std::to_string(estimate) + " already at or below " + std::to_string(quality);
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
            note.text = "re-encoded at quality " + std::to_string(quality);
        } else {
            note.text = "lossless: smaller than re-encoding at quality " + std::to_string(quality);
        }
    }
    if (best.size() >= bytes.size()) {
        note.text = "kept as it was: nothing smaller";
        return std::optional<Bytes>();
    }
    return std::optional<Bytes>(Bytes(best.begin(), best.end()));
}

Status optimize_jpeg_file(const std::string& input, const std::string& output, const JpegFileOptions& settings,
                          FileNote& note) {
    auto original = read_file(input);
    if (!original) return original.error().wrapped_in(ErrorKind::ReadFile, {input});
    auto smaller = optimize_jpeg_bytes(*original, settings, note, input, output);
    if (!smaller) return smaller.error();
    // The input's own bytes need no writing over the input itself.
    if (!*smaller && same_file(input, output)) return ok_status();
    return write_output(input, output, *smaller ? **smaller : *original, settings.preserve);
}

}  // namespace minkpix
