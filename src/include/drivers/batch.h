// The batch with per-file results, what the user functions run: one batch engine (process_batch)
// for files on disk, shared by the two stop-at-first-failure routines (drivers/routines.h) and, for
// its per-file step, by one image in memory (drivers/memory.h). It knows nothing of R: paths come in
// as UTF-8 strings, and the caller's thread hears of each file as it finishes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/strip_policy.h"
#include "jpeg/jpeg.h"

namespace minkpix::drivers {

using PathList = std::vector<std::string>;

// Asked on the calling thread every few tens of milliseconds while a batch runs; true cancels it.
using InterruptCheck = std::function<bool()>;

enum class ImageKind : std::uint8_t { Png, Jpeg };

// What a batch does with a JPEG.
enum class JpegMode : std::uint8_t {
    // The smallest of the re-encode at `quality` (where the file's own quality lies above it), the
    // lossless rewrite and the input itself (jpeg::optimize_jpeg_bytes).
    Choose,
    // Always re-encoded at `quality`, whatever the size; a quality of 100 or more keeps the input's
    // bytes. Strip, lossless and the target are ignored.
    Reencode,
};

// Where the record of work already done lives. With a folder, a file whose content is known is not
// optimised again: content already at its best under the batch's options is left as it is, and an
// original seen before gets the bytes its first optimisation wrote.
struct CacheSettings {
    std::string folder;  // empty: no cache
    std::uint64_t max_output_bytes = 0;
    std::string version;  // part of the build the entries are filed under, with the engine fingerprint
    // The build the entries are filed under; empty: this build's engine fingerprint and `version`.
    std::string build;
};

// What the PNG engine makes of a PNG.
struct PngSettings {
    int level = 2;  // 0..7
    bool alpha = false;
    double lossy = 0.0;  // Delta E bound; > 0 selects the lossy path
    // The bound is a promise: a PNG whose quantised pixels would miss it is optimised losslessly
    // instead, its note saying what the quantiser reached. Off, such a PNG is written quantised. The
    // user functions' routines set it; it is no option a caller chooses.
    bool keep_lossy_bound = false;
};

// What the JPEG path makes of a JPEG.
struct JpegSettings {
    double quality = 75.0;
    bool lossless = false;
    JpegMode mode = JpegMode::Choose;
    jpeg::JpegTarget target{};  // ignored with `lossless`
};

// How a batch runs and writes, whatever its files' kinds.
struct RunSettings {
    bool preserve = true;
    int threads = 1;  // files worked on at the same time; at least 1
    // No file starts after one has failed: the files then run one at a time, each with every thread.
    bool stop_on_error = false;
    // Every lossless PNG output (and a lossy one against its quantised image) and every lossless JPEG
    // rewrite is read again and compared before it is written; one that differs fails its file.
    bool verify = true;
    CacheSettings cache{};
};

// Everything that shapes a batch. Each field means the same for every file of the batch; a file
// of `kind` reads `strip`, its kind's settings and the run's.
struct BatchOptions {
    ImageKind kind = ImageKind::Png;
    // The user functions' default is "safe" (R/minkpix.R); the two routines above drop everything.
    StripPolicy strip = StripPolicy::All;
    PngSettings png{};
    JpegSettings jpeg{};
    RunSettings run{};
};

// The batch's options as a file of kind `kind` runs with them: a batch may mix PNGs and JPEGs.
[[nodiscard]] inline BatchOptions of_kind(BatchOptions options, ImageKind kind) {
    options.kind = kind;
    return options;
}

enum class FileStatus : std::uint8_t {
    Optimized,  // written, smaller than before
    Unchanged,  // nothing smaller found: the output holds the input's bytes
    Skipped,    // deliberately not optimised (see the note), or never started after a failure
    Failed,
};

struct FileResult {
    std::string input;
    std::string output;
    std::uint64_t size_before = 0;
    std::uint64_t size_after = 0;
    FileStatus status = FileStatus::Skipped;
    std::optional<Error> failure;  // set when the status is Failed
    std::string note;              // the file's step's remark ("animated PNG left as it is", ...)
};

// The note the user functions show for a file: its step's, and "larger than before" when the file
// written came out larger than the input.
[[nodiscard]] std::string result_note(const FileResult& result);

// Called on the calling thread only, never from a worker. `file_done` sees each file as soon as it
// is finished, in the order the files finish (a batch that stops at its first failure runs them in
// list order); after an interrupt, also the files that finished while the batch wound down.
// `interrupted` is asked every few tens of milliseconds while the batch runs; once it says yes, the
// batch is cancelled. `waiting` follows each of those polls that found the batch still under way,
// with the number of files done so far. Any may throw: the batch then cancels its work, waits for it
// and lets the exception pass.
struct BatchEvents {
    std::function<void(std::size_t index, const FileResult& result)> file_done;
    InterruptCheck interrupted;
    std::function<void(std::size_t done)> waiting;
};

struct BatchOutcome {
    std::vector<FileResult> results;  // one per input, in list order
    bool cancelled = false;           // stopped by `interrupted`: the results are incomplete
    std::string cache_problem;        // why the cache was turned off during the batch; empty when it was not
    // Set when the batch was refused before any file was touched (then `results` is empty).
    std::optional<Error> refused;
};

// OutputIsInput when an output of the batch names the same file (links followed) as the input of
// another of its files: run side by side, one file's step would read what another is writing, and
// its result (and the cache's record of it) would depend on which thread came first.
[[nodiscard]] Status check_outputs_are_not_other_inputs(const PathList& input, const PathList& output);

// Joins every worker thread that an interrupted batch left to finish its trial on its own (for
// unloading the library): when it returns, no thread a batch started runs the library's code.
void wait_for_all_workers();

// Runs every file of the batch and reports each, after check_outputs_are_not_other_inputs (a batch
// that fails it is refused whole). A failed file does not stop the others unless `stop_on_error` is
// set. Every output is either its old content or the new one, never partial. `kinds`, when not empty,
// gives each file's kind in a batch that mixes PNGs and JPEGs (`options.kind` is then ignored): one
// batch shares its threads and its opening of the cache among all of them.
BatchOutcome process_batch(const PathList& input, const PathList& output, const BatchOptions& options,
                           const BatchEvents& events, std::span<const ImageKind> kinds = {});

}  // namespace minkpix::drivers
