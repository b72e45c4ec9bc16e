// The work on one file, which the batch engine runs for the user functions and the two
// stop-at-first-failure routines alike. Each leaves its output either as it was or completely written.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "drivers/drivers.h"
#include "jpeg/jpeg.h"
#include "pressling/pressling.h"

namespace minkpix::drivers {

// The engine options every PNG of a batch shares, for the user functions' levels 0 to 7 (7 being the
// densest level; above it, the same). `strip` chooses the ancillary chunks that survive.
[[nodiscard]] pressling::OptimizeOptions png_level_options(int level, bool alpha, StripPolicy strip = StripPolicy::All);

// How many threads the trials of file `index` of `count` get when `threads` work on the batch: one
// while there are files enough to keep every thread busy, then the threads of the workers that ran
// out of files, shared among the files still to start.
[[nodiscard]] unsigned threads_per_file(int threads, std::size_t count, std::size_t index);

// What a file's step says beside its success.
struct FileNote {
    std::string text;         // a remark for the report line; empty when there is none
    bool skipped = false;  // deliberately not optimised (an animation): the batch reports it as skipped
};

// The note of a file left exactly as it was because it is an animation, which the engine (a still
// image optimiser) would flatten.
inline constexpr const char* kAnimatedPngNote = "animated PNG left as it is";

// The lossy step on a PNG in memory: the quantised and optimised PNG, or `original` itself for an
// animation (the note then says so and marks it skipped). `input` is the name failures show. With
// `verify` the engine's output must decode to the quantised image it was given.
[[nodiscard]] Result<Bytes> optimize_png_lossy_bytes(Bytes original, double max_delta_e,
                                                     const pressling::OptimizeOptions& options, FileNote& note,
                                                     const std::string& input, bool verify);

// The two stop-at-first-failure routines on the batch engine: the batch validated before any file
// is touched, the files one at a time in list order, a report line for each file done (when
// `verbose`) on the calling thread, and the first failure as the outcome. An interrupt gives a
// Cancelled failure.
[[nodiscard]] Status run_until_failure(const PathList& input, const PathList& output, BatchOptions options,
                                       bool verbose, const ConsoleWriter& console, const InterruptCheck& interrupted);

}  // namespace minkpix::drivers
