// The search for the quality that reaches a JPEG target (a size to fit or a similarity to keep), by
// bisection on the quality: sizes grow and similarity rises with the quality, so each encode halves
// the qualities left, and a target the first encode already settles costs only that one.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/bytes.h"
#include "jpeg/jpeg.h"

namespace minkpix::jpeg {

struct TargetSearch {
    // The encode the search settled on: the highest quality that fits, or the lowest that keeps the
    // similarity. When no quality reaches a size, the encode at the lowest quality, which came
    // closest; when none keeps the similarity (or it cannot be measured), none.
    std::optional<EncodedJpeg> encoded;
    int quality = 0;     // of `encoded`, or the highest quality tried when there is none
    bool reached = false;
    bool measured = true;  // false for a similarity of a file without luma (CMYK, YCCK)
    double ssim = 0.0;     // the similarity at `quality`, for a similarity target
    int encodes = 0;       // how many times the search encoded the picture
    bool at_ceiling = false;  // a size target: the first encode, at the highest quality allowed, fits
};

// The note of a file rewritten losslessly because its own quality (estimated from its tables) is
// at most the requested one: "lossless: already at quality 75" or "lossless: quality 50, below 75".
[[nodiscard]] std::string lossless_quality_note(int estimate, int quality);

// Searches the qualities from target.min_quality (or `top` when that is lower) to `top`. Only one of
// the target's bounds is used: the size when it has one, else the similarity.
[[nodiscard]] Result<TargetSearch, JpegFailure> search_jpeg_quality(std::span<const std::uint8_t> jpeg, int top,
                                                                    const JpegTarget& target, StripPolicy strip,
                                                                    const std::atomic<bool>* cancel = nullptr);

// The size as the report writes it, binary multiples with at most one decimal ("150 KB", "1.5 MB").
[[nodiscard]] std::string target_size_text(std::uint64_t bytes);

// The note of a file re-encoded to its target, or of one that could not reach it.
[[nodiscard]] std::string target_note(const TargetSearch& search, const JpegTarget& target);

// A JPEG file's step when its options carry a target: the search's encode, the lossless rewrite and
// the file as it is, the smallest of those that reach the target (the size search starts no higher
// than the file's own estimated quality, and a file already at or below `min_quality` is not
// re-encoded at all), with the note saying which and why. A size no quality reaches keeps the
// smallest of the three and says so.
[[nodiscard]] Result<JpegResult> optimize_jpeg_to_target(std::span<const std::uint8_t> bytes, JpegSource source,
                                                         int estimate, const JpegOptions& settings,
                                                         const std::string& input, const std::string& output);

}  // namespace minkpix::jpeg
