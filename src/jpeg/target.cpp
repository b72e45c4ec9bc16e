// Each encode of the search starts from the file's bytes again (the decoder is cheap next to the
// encoder's trellis search), and keeps only the best encode found so far, so the memory stays that
// of two files beside the decoded pictures. The similarity compares lumas the decoder gives for the
// original and for each encode.
#include "target.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <utility>

#include "luma.h"
#include "recode.h"
#include "ssim.h"

namespace minkpix::jpeg {

namespace {

// Reaches a JPEG size or similarity target by re-encoding at different qualities, then weighs the
// result against the lossless rewrite and the untouched file. Both searches encode through one
// shared `Search`, which holds the source bytes and counts the encodes, and they bisect from
// opposite ends because one wants the highest quality that passes and the other the lowest. The
// final step transcodes losslessly first, searches only when that does not already settle the
// target, and returns a copy of the smallest candidate or an empty optional to leave the file
// alone.
struct Trial {
    EncodedJpeg encoded;
    double ssim = 0.0;
};

class Search {
public:
    // The span is kept as a view, so the file's bytes have to outlive the search; `cancel` may be
    // null, as the default of `search_jpeg_quality` is.
    Search(std::span<const std::uint8_t> jpeg, StripPolicy strip, const std::atomic<bool>* cancel)
        : jpeg_(jpeg), strip_(strip), cancel_(cancel) {}

    Result<EncodedJpeg, JpegFailure> encode(int quality) {
        // Counted before the call, so an encode that fails is included.
        ++encodes;
        return reencode_jpeg(jpeg_, quality, kMaxDecodedImageBytes, cancel_, strip_);
    }

    std::span<const std::uint8_t> jpeg_;
    StripPolicy strip_;
    const std::atomic<bool>* cancel_;
    int encodes = 0;
};

Result<TargetSearch, JpegFailure> fit_size(Search& search, int low, int top, std::uint64_t max_size) {
    TargetSearch out;
    auto at_top = search.encode(top);
    if (!at_top) return at_top.error();
    if (at_top->bytes().size() <= max_size || low == top) {
        out.reached = at_top->bytes().size() <= max_size;
        out.at_ceiling = out.reached;
        out.quality = top;
        out.encoded.emplace(std::move(at_top).value());
        out.encodes = search.encodes;
        return out;
    }
    auto at_low = search.encode(low);
    if (!at_low) return at_low.error();
    out.quality = low;
    out.reached = at_low->bytes().size() <= max_size;
    out.encoded.emplace(std::move(at_low).value());
    // Fits at `low`, not at `high`: the answer lies in between.
    int high = top;
    while (out.reached && high - low > 1) {
        const int middle = low + (high - low) / 2;
        auto trial = search.encode(middle);
        if (!trial) return trial.error();
        if (trial->bytes().size() <= max_size) {
            low = middle;
            out.quality = middle;
            out.encoded.emplace(std::move(trial).value());
        } else {
            high = middle;
        }
    }
    out.encodes = search.encodes;
    return out;
}

// Mirror image of `fit_size`: the lowest quality that keeps the bound is wanted, so `low` goes
// first and a pass moves `high` down. Each trial costs an encode and a decode.
Result<TargetSearch, JpegFailure> keep_similarity(Search& search, int low, int top, double min_ssim) {
    TargetSearch out;
    auto original = read_luma(search.jpeg_, search.cancel_);
    if (!original) return original.error();
    // Without a luma there is nothing to compare, so this returns before any encode, with
    // `encoded` empty and `encodes` at 0.
    if (!*original) {
        out.measured = false;
        out.quality = top;
        return out;
    }
    const GreyView reference = (*original)->view();
    // The similarity of an encode to the original; a luma of another size (which no encode makes)
    // counts as no similarity at all.
    auto similarity = [&](const EncodedJpeg& encoded) -> Result<double, JpegFailure> {
        auto luma = read_luma(encoded.bytes(), search.cancel_);
        if (!luma) return luma.error();
        if (!*luma) return 0.0;
        return luma_ssim(reference, (*luma)->view()).value_or(0.0);
    };
    auto attempt = [&](int quality) -> Result<Trial, JpegFailure> {
        auto encoded = search.encode(quality);
        if (!encoded) return encoded.error();
        auto ssim = similarity(*encoded);
        if (!ssim) return ssim.error();
        // The encode is moved only after `similarity` has read its bytes.
        return Trial{std::move(encoded).value(), *ssim};
    };

    auto at_low = attempt(low);
    if (!at_low) return at_low.error();
    if (at_low->ssim >= min_ssim || low == top) {
        out.reached = at_low->ssim >= min_ssim;
        out.quality = low;
        out.ssim = at_low->ssim;
        // Unlike in the size search, an encode that misses the bound is not handed back; only its
        // quality and similarity are, for the note.
        if (out.reached) out.encoded.emplace(std::move(at_low->encoded));
        out.encodes = search.encodes;
        return out;
    }
    auto at_top = attempt(top);
    if (!at_top) return at_top.error();
    out.quality = top;
    out.ssim = at_top->ssim;
    out.reached = at_top->ssim >= min_ssim;
    if (out.reached) out.encoded.emplace(std::move(at_top->encoded));
    // Keeps the bound at `high`, not at `low`.
    int high = top;
    while (out.reached && high - low > 1) {
        const int middle = low + (high - low) / 2;
        auto trial = attempt(middle);
        if (!trial) return trial.error();
        if (trial->ssim >= min_ssim) {
            // `high` is always a quality whose encode met the bound, and `out` describes that same
            // encode, so when the bounds become adjacent the answer is already stored.
            high = middle;
            out.quality = middle;
            out.ssim = trial->ssim;
            out.encoded.emplace(std::move(trial->encoded));
        } else {
            low = middle;
        }
    }
    out.encodes = search.encodes;
    return out;
}

std::string fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A bound as the user wrote it, up to four decimals: 0.98, not 0.9800.
std::string bound_text(double value) {
    std::string text = fixed(value, 4);
    while (text.back() == '0') text.pop_back();
    // Whole numbers leave a bare point: 1 becomes 1.0000, then "1.", then "1". The point also
    // stops the loop above, so the zeros of a value like 10 survive.
    if (text.back() == '.') text.pop_back();
    return text;
}

}  // namespace

Result<TargetSearch, JpegFailure> search_jpeg_quality(std::span<const std::uint8_t> jpeg, int top,
                                                      const JpegTarget& target, StripPolicy strip,
                                                      const std::atomic<bool>* cancel) {
    Search search(jpeg, strip, cancel);
    // Keeps `low <= top`, which both searches rely on: a minimum of 90 with a `top` of 80 gives
    // 80, and so a single encode.
    const int low = std::min(std::max(target.min_quality, 0), top);
    if (target.max_size > 0) return fit_size(search, low, top, target.max_size);
    return keep_similarity(search, low, top, target.min_ssim);
}

std::string lossless_quality_note(int estimate, int quality) {
    if (estimate == quality) return "lossless: already at quality " + std::to_string(quality);
    return "lossless: quality " + std::to_string(estimate) + ", below " + std::to_string(quality);
}

std::string target_size_text(std::uint64_t bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 4) value /= 1024.0, ++unit;
    // A value that would print with a zero decimal is written without one: 153600 bytes give "150
    // KB", 1536 give "1.5 KB", and 2.04 MB gives "2 MB".
    const bool whole = std::fabs(value - std::round(value)) < 0.05;
    return fixed(value, whole ? 0 : 1) + " " + units[unit];
}

std::string target_note(const TargetSearch& search, const JpegTarget& target) {
    const std::string quality = std::to_string(search.quality);
    if (target.max_size > 0) {
        const std::string size = target_size_text(target.max_size);
        // Fitting at the highest quality allowed, the file was re-encoded for its quality, not to fit.
        if (search.at_ceiling) return "re-encoded at quality " + quality + ", fits " + size;
        if (search.reached) return "re-encoded at quality " + quality + " to fit " + size;
        const std::uint64_t reached = search.encoded ? search.encoded->bytes().size() : 0;
        return "does not fit " + size + ": " + target_size_text(reached) + " at quality " + quality +
               ", the lowest allowed";
    }
    const std::string bound = bound_text(target.min_ssim);
    if (!search.measured) return "SSIM not measured: a CMYK file has no luma";
    if (search.reached)
        return "re-encoded at quality " + quality + " for SSIM " + fixed(search.ssim, 4) + " (at least " + bound + ")";
    return "no quality up to " + quality + " keeps SSIM " + bound + " (" + fixed(search.ssim, 4) + ")";
}

}  // namespace minkpix::jpeg

namespace minkpix::jpeg {

Result<JpegResult> optimize_jpeg_to_target(std::span<const std::uint8_t> bytes, JpegSource source, int estimate,
                                           const JpegOptions& settings, const std::string& input,
                                           const std::string& output) {
    JpegResult result;
    std::string& note = result.note;
    const JpegTarget& target = settings.target;
    const int quality = whole_quality(settings.quality);
    auto rewritten = transcode_jpeg(std::move(source), JpegScans::Smaller, settings.threads);
    if (!rewritten) return jpeg_failure(rewritten.error(), input, output);
    std::span<const std::uint8_t> best = rewritten->bytes();
    if (bytes.size() < best.size()) best = bytes;

    if (target.max_size > 0 && estimate <= quality && best.size() <= target.max_size) {
        // Already at or below the quality and small enough: nothing to lose.
        note = lossless_quality_note(estimate, quality) + ", fits " + target_size_text(target.max_size);
    } else if (target.max_size > 0 && estimate <= target.min_quality) {
        // No quality below the file's own is allowed: a re-encode could only lose detail again for
        // a few bytes, and the file written would shrink once more on every later run.
        note = "does not fit " + target_size_text(target.max_size) + ": " + target_size_text(best.size()) +
               " at quality " + std::to_string(estimate) +
               (estimate == target.min_quality ? ", the lowest allowed"
                                               : ", below the lowest allowed " + std::to_string(target.min_quality));
    } else {
        // A size search above the file's own quality would only make it larger.
        const int top = target.max_size > 0 ? std::min(quality, estimate) : quality;
        auto search = search_jpeg_quality(bytes, top, target, settings.strip, settings.cancel);
        if (!search) return jpeg_failure(search.error(), input, output);
        if (search->encoded) {
            auto smallest =
                smallest_coding(std::move(*search->encoded), settings.strip, settings.cancel, settings.threads);
            if (!smallest) return jpeg_failure(smallest.error(), input, output);
            search->encoded.emplace(std::move(smallest).value());
        }
        note = target_note(*search, target);
        if (search->encoded && search->encoded->bytes().size() < best.size()) {
            best = search->encoded->bytes();
        } else if (search->reached) {
            note = "lossless: smaller than " + note;
        } else if (target.max_size == 0) {
            note = "lossless: " + note;
        }
        // `best` may point into the search's encode, which ends with this block.
        if (best.size() < bytes.size()) {
            result.rewritten = best.data() == rewritten->bytes().data();
            result.bytes = Bytes(best.begin(), best.end());
            return result;
        }
    }
    if (best.size() >= bytes.size()) {
        if (target.max_size == 0 || bytes.size() <= target.max_size) note = "kept as it was: nothing smaller";
        return result;
    }
    result.rewritten = best.data() == rewritten->bytes().data();
    result.bytes = Bytes(best.begin(), best.end());
    return result;
}

}  // namespace minkpix::jpeg
