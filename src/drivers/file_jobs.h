// The work on one file, shared by the two stop-at-first-failure routines and the batch with
// per-file results. Each leaves its output either as it was or completely written.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "drivers/drivers.h"
#include "pressling/pressling.h"

namespace minkpix {

// The engine options every PNG of a batch shares. Only the low 8 bits of the level count, so 256
// acts as 0 and -1 as 255 (which the presets treat as their highest level). `strip` chooses the
// ancillary chunks that survive.
[[nodiscard]] pressling::OptimizeOptions png_batch_options(std::int32_t level, bool alpha,
                                                           StripPolicy strip = StripPolicy::All);

// The same for the user functions' levels, 0 to 7: their level 7 is the densest level, which the
// two routines above do not have.
[[nodiscard]] pressling::OptimizeOptions png_level_options(int level, bool alpha, StripPolicy strip = StripPolicy::All);

// How many threads the trials of file `index` of `count` get when `threads` work on the batch: one
// while there are files enough to keep every thread busy, then the threads of the workers that ran
// out of files, shared among the files still to start.
[[nodiscard]] unsigned threads_per_file(int threads, std::size_t count, std::size_t index);

// What a file's step says beside its success.
struct FileNote {
    std::string text;         // a remark for the report line; empty when there is none
    bool left_alone = false;  // deliberately not optimised (an animation): the batch reports it as skipped
};

// The note of a file left exactly as it was because it is an animation, which the engine (a still
// image optimiser) would flatten.
inline constexpr const char* kAnimatedPngNote = "animated PNG left as it is";

// The engine decides what is written, including when nothing smaller was found. An animation is
// left alone, with kAnimatedPngNote.
[[nodiscard]] Status optimize_png_lossless(const std::string& input, const std::string& output, bool preserve,
                                           const pressling::OptimizeOptions& options, FileNote& note);

// Quantises to a palette within `max_delta_e`, passes the result through the engine (with the
// input's ancillary chunks as the options' policy keeps them) and writes it whatever its size. An
// animation is left alone instead, as on the lossless path. With `preserve` the output gets the
// input's permissions and times (the user functions ask for it; minkpng_impl does not). The note
// says what 256 colours reached when they miss the bound.
[[nodiscard]] Status optimize_png_lossy(const std::string& input, const std::string& output, double max_delta_e,
                                        const pressling::OptimizeOptions& options, FileNote& note,
                                        bool preserve = false);

// The lossy step on a PNG in memory: the quantised and optimised PNG, or `original` itself for an
// animation (the note then says so and marks it left alone). `input` is the name failures show.
[[nodiscard]] Result<Bytes> optimize_png_lossy_bytes(Bytes original, double max_delta_e,
                                                     const pressling::OptimizeOptions& options, FileNote& note,
                                                     const std::string& input);

// The JPEG quality in single precision (values beyond its range become infinities), and its
// truncation toward zero for the encoder (NaN as 0, saturating at the ends of the 32-bit range).
// 99.99999999 is 100 in single precision, so it copies.
[[nodiscard]] float single_precision(double quality);
[[nodiscard]] int integer_quality(float quality);

// The bytes are not touched; the copy gets the input's permission bits. Through the safe replace, so
// a failed copy leaves an existing output as it was.
[[nodiscard]] Status copy_jpeg_file(const std::string& input, const std::string& output);

// Decodes and encodes again at `quality`; the result is written whatever its size, unless `cancel`
// was set by then.
[[nodiscard]] Status reencode_jpeg_file(const std::string& input, const std::string& output, int quality,
                                        const std::atomic<bool>* cancel = nullptr);

// What the user functions ask of a JPEG file.
struct JpegFileOptions {
    double quality = 75;
    StripPolicy strip = StripPolicy::Safe;
    bool lossless = false;  // never decode the pixels: only the lossless rewrite
    bool preserve = true;   // the output gets the input's permissions and times
    const std::atomic<bool>* cancel = nullptr;
};

// One JPEG file, never larger than it was and never decoded and encoded again when its quality,
// estimated from its quantisation tables, is already at or below the requested one: the lossless
// rewrite is taken then, and otherwise the smallest of the re-encode, the lossless rewrite and the
// input itself. `note` says which path the file took. Damaged files fail with the decoder's reason.
[[nodiscard]] Status optimize_jpeg_file(const std::string& input, const std::string& output,
                                        const JpegFileOptions& options, FileNote& note);

// The same choice on a JPEG in memory: the smaller bytes, or none when the input itself is the
// smallest. `input` and `output` are the names failures show.
[[nodiscard]] Result<std::optional<Bytes>> optimize_jpeg_bytes(std::span<const std::uint8_t> bytes,
                                                               const JpegFileOptions& options, FileNote& note,
                                                               const std::string& input, const std::string& output);

// One file of a stop-at-first-failure batch: the paths, the note for the report line, and the flag
// that cancels the work.
using FileStep = std::function<Status(const std::string& input, const std::string& output, FileNote& note,
                                      const std::atomic<bool>& cancel)>;

// The loop of the two stop-at-first-failure routines: the batch validated, `step` for each file in
// list order on one worker, a report line for each success (when `verbose`) on the calling thread,
// and the first failure as the outcome. An interrupt gives a Cancelled failure; anything thrown
// becomes a `batch_kind` failure.
[[nodiscard]] Status run_until_failure(const PathList& input, const PathList& output, bool verbose,
                                       const ConsoleWriter& console, const InterruptCheck& interrupted,
                                       ErrorKind batch_kind, FileStep step);

}  // namespace minkpix
