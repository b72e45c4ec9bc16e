// The drivers: batches of PNG and JPEG files as the binding asks for them. One batch engine
// (process_batch) serves both the user functions and the two stop-at-first-failure routines. They
// know nothing of R: paths come in as UTF-8 strings, console output goes through a writer that the
// binding supplies.
#pragma once

#include <atomic>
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

// Writes text to the R console as it stands (the binding passes it to Rprintf as data, "%s").
using ConsoleWriter = std::function<void(const std::string& text)>;

// Asked on the calling thread every few tens of milliseconds while a batch runs; true cancels it.
using InterruptCheck = std::function<bool()>;

// The batch below with every input checked first, one file at a time, a stop at the first failure and a
// report line for each file done (when `verbose`), printed on the calling thread, which also asks
// `interrupted`. The outcome is success when every file succeeded, else the first failure; an
// interrupted batch fails as Cancelled.
Status minkpng_impl(const PathList& input, const PathList& output, std::int32_t level, bool alpha, bool preserve,
                    bool verbose, double lossy, const ConsoleWriter& console, const InterruptCheck& interrupted = {});

Status minkjpg_impl(const PathList& input, const PathList& output, double quality, bool verbose,
                    const ConsoleWriter& console, const InterruptCheck& interrupted = {});

// ---- The batch with per-file results (what the user functions run) ----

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

// Everything that shapes a batch. Each field means the same for every file of the batch; fields
// that do not apply to `kind` are ignored (level, alpha, lossy for JPEG; quality, lossless for PNG).
struct BatchOptions {
    ImageKind kind = ImageKind::Png;
    int level = 2;  // 0..7
    bool alpha = false;
    bool preserve = true;
    double lossy = 0.0;  // Delta E bound; > 0 selects the PNG lossy path
    // The bound is a promise: a PNG whose quantised pixels would miss it is optimised losslessly
    // instead, its note saying what the quantiser reached. Off, such a PNG is written quantised.
    bool keep_lossy_bound = false;
    double quality = 75.0;
    StripPolicy strip = StripPolicy::All;  // the two routines above always drop everything
    bool lossless = false;
    int threads = 1;  // files worked on at the same time; at least 1
    // No file starts after one has failed: the files then run one at a time, each with every thread.
    bool stop_on_error = false;
    JpegMode jpeg_mode = JpegMode::Choose;
    jpeg::JpegTarget jpeg_target;  // ignored with `lossless`
    // Every lossless PNG output (and a lossy one against its quantised image) and every lossless JPEG
    // rewrite is read again and compared before it is written; one that differs fails its file.
    bool verify = true;
    CacheSettings cache;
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

// ---- One image in memory (what the raw-vector functions run) ----

// What became of an image optimised in memory: its result as a batch reports a file's (input and
// output named kMemoryInputName), and its new bytes (the input's own when nothing smaller was found;
// none after a failure).
struct MemoryOutcome {
    FileResult result;
    std::vector<std::uint8_t> bytes;
    bool cancelled = false;  // stopped by `interrupted`
};

// The name failures give an image that came from memory.
inline constexpr const char* kMemoryInputName = "<raw vector>";

// Optimises one image held in memory with the batch's engine, options and limits (the cache and
// stop_on_error do not apply), on a worker thread while the calling thread asks `interrupted`, as a
// batch does. Nothing is written to disk.
MemoryOutcome process_in_memory(std::vector<std::uint8_t> input, const BatchOptions& options,
                                const InterruptCheck& interrupted);

}  // namespace minkpix::drivers
