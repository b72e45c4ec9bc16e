// One JPEG as the user functions treat it: the cheapest way that loses nothing more than asked.
// Its quality is read from its quantisation tables first; a file already at or below the requested
// quality is only rewritten losslessly, and a re-encode is kept only when it beats both the lossless
// rewrite (left out when the file lies so far above the quality that it cannot win) and the file as
// it is.
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "common/joining_thread.h"
#include "jpeg/jpeg.h"
#include "quality.h"
#include "recode.h"
#include "target.h"

namespace minkpix::jpeg {

Error jpeg_failure(const JpegFailure& why, const std::string& input, const std::string& output) {
    return why.cause.wrapped_in(why.kind, {why.names_output ? output : input});
}

int whole_quality(double quality) {
    if (std::isnan(quality) || quality <= 0) return 0;
    if (quality >= 100) return 100;
    return static_cast<int>(quality);
}

// How far the estimated quality must lie above the requested one for the lossless rewrite to be left
// out. Over the corpus's intact JPEGs at qualities 30 to 95, the re-encode was smaller than the
// rewrite at every distance, by 16 % at the least (bench/JPEG_REPORT.md); the rewrite is kept just
// above the requested quality, where the re-encode gains least, and costs a second parse there.
constexpr int kRewriteCannotWinFrom = 5;

Result<JpegResult> optimize_jpeg_bytes(std::span<const std::uint8_t> bytes, const JpegOptions& settings,
                                       const std::string& input, const std::string& output) {
    JpegResult result;
    std::string& note = result.note;
    // One parse serves the estimate and whichever path follows.
    auto source = open_jpeg(bytes, settings.strip, settings.cancel);
    if (!source.ok()) return jpeg_failure(source.error(), input, output);
    const int quality = whole_quality(settings.quality);
    bool reencode = false;
    bool rewrite = true;
    if (settings.lossless) {
        note = "lossless";
    } else {
        const auto& tables = source->tables();
        // Without tables the decoder fails on the re-encode, with its own reason.
        const int estimate = tables ? estimate_quality(*tables, encoder_base_tables()) : 100;
        if (settings.target.active())
            return optimize_jpeg_to_target(bytes, std::move(source).value(), estimate, settings, input, output);
        if (estimate <= quality) {
            note = lossless_quality_note(estimate, quality);
        } else {
            reencode = true;
            rewrite = estimate - quality < kRewriteCannotWinFrom;
        }
    }

    std::optional<Result<EncodedJpeg, JpegFailure>> reencoded, rewritten;
    if (reencode && rewrite && settings.threads >= 2) {
        // Side by side: the rewrite parses the file again for its coefficients. Whatever it throws is
        // thrown again here, where the batch catches it.
        std::exception_ptr thrown;
        {
            const JoiningThread lossless([&] {
                try {
                    rewritten.emplace(transcode_jpeg(bytes, settings.strip, settings.cancel));
                } catch (...) {
                    thrown = std::current_exception();
                }
            });
            reencoded.emplace(reencode_jpeg(std::move(source).value(), quality));
        }
        if (thrown) std::rethrow_exception(thrown);
    } else if (reencode) {
        reencoded.emplace(reencode_jpeg(std::move(source).value(), quality));
        if (rewrite && reencoded->ok()) rewritten.emplace(transcode_jpeg(bytes, settings.strip, settings.cancel));
    } else {
        rewritten.emplace(transcode_jpeg(std::move(source).value(), JpegScans::Smaller, settings.threads));
    }
    if (reencoded && !reencoded->ok()) return jpeg_failure(reencoded->error(), input, output);
    if (rewritten && !rewritten->ok()) return jpeg_failure(rewritten->error(), input, output);

    std::span<const std::uint8_t> best = bytes;
    if (rewritten) best = (*rewritten)->bytes();
    std::optional<EncodedJpeg> tightened;
    if (reencoded) {
        if (!rewritten || (*reencoded)->bytes().size() < best.size()) {
            // Only a re-encode that is kept pays for the second coding.
            auto smallest =
                smallest_coding(std::move(*reencoded).value(), settings.strip, settings.cancel, settings.threads);
            if (!smallest) return jpeg_failure(smallest.error(), input, output);
            best = tightened.emplace(std::move(smallest).value()).bytes();
            note = "re-encoded at quality " + std::to_string(quality);
        } else {
            note = "lossless: smaller than re-encoding at quality " + std::to_string(quality);
        }
    }
    if (best.size() >= bytes.size()) {
        note = "kept as it was: nothing smaller";
        return result;
    }
    result.rewritten = rewritten && best.data() == (*rewritten)->bytes().data();
    result.bytes = Bytes(best.begin(), best.end());
    return result;
}

}  // namespace minkpix::jpeg
