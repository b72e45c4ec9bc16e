// The work on one file, shared by the two stop-at-first-failure routines and the batch with
// per-file results. Each leaves its output either as it was or completely written.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "drivers.h"
#include "pressling/options.h"

namespace minkpix {

// The engine options every PNG of a batch shares. Only the low 8 bits of the level count, so 256
// acts as 0 and -1 as 255 (which the presets treat as their highest level).
[[nodiscard]] pressling::OptimizeOptions png_batch_options(std::int32_t level, bool alpha);

// The same for the user functions' levels, 0 to 7: their level 7 is the densest level, which the
// two routines above do not have.
[[nodiscard]] pressling::OptimizeOptions png_level_options(int level, bool alpha);

// How many threads the trials of file `index` of `count` get when `threads` work on the batch: one
// while there are files enough to keep every thread busy, then the threads of the workers that ran
// out of files, shared among the files still to start.
[[nodiscard]] unsigned threads_per_file(int threads, std::size_t count, std::size_t index);

// The engine decides what is written, including when nothing smaller was found.
[[nodiscard]] DriverOutcome optimize_png_lossless(const std::string& input, const std::string& output, bool preserve,
                                                  const pressling::OptimizeOptions& options);

// Quantises to a palette within `max_delta_e`, passes the result through the engine and writes it
// whatever its size. `preserve` plays no part here: the output is a new image. `note` receives what
// the report line adds when even 256 colours miss the bound.
[[nodiscard]] DriverOutcome optimize_png_lossy(const std::string& input, const std::string& output, double max_delta_e,
                                               const pressling::OptimizeOptions& options, std::string& note);

// The JPEG quality in single precision (values beyond its range become infinities), and its
// truncation toward zero for the encoder (NaN as 0, saturating at the ends of the 32-bit range).
// 99.99999999 is 100 in single precision, so it copies.
[[nodiscard]] float single_precision(double quality);
[[nodiscard]] int integer_quality(float quality);

// The bytes are not touched; the copy gets the input's permission bits. Through the safe replace, so
// a failed copy leaves an existing output as it was.
[[nodiscard]] DriverOutcome copy_jpeg_file(const std::string& input, const std::string& output);

// Decodes and encodes again at `quality`; the result is written whatever its size, unless `cancel`
// was set by then.
[[nodiscard]] DriverOutcome reencode_jpeg_file(const std::string& input, const std::string& output, int quality,
                                               const std::atomic<bool>* cancel = nullptr);

// One file of a stop-at-first-failure batch: the paths, the note for the report line, and the flag
// that cancels the work.
using FileStep = std::function<DriverOutcome(const std::string& input, const std::string& output, std::string& note,
                                             const std::atomic<bool>& cancel)>;

// The loop of the two stop-at-first-failure routines: `step` for each file in list order on one
// worker, a report line for each success (when `verbose`) on the calling thread, and the first
// failure as the outcome. An interrupt gives a failure marked `cancelled`.
[[nodiscard]] DriverOutcome run_until_failure(const PathList& input, const PathList& output, bool verbose,
                                              const ConsoleWriter& console, const InterruptCheck& interrupted,
                                              FileStep step);

}  // namespace minkpix
