// The one batch engine: every file is attempted (unless the caller asked to stop at the first
// failure), each failure is kept as its error, and the work runs on the runner's workers so that the
// caller can relay progress and cancel it. The two stop-at-first-failure routines run on it too.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "batch.h"
#include "common/files.h"
#include "drivers/drivers.h"
#include "file_cache.h"
#include "file_jobs.h"
#include "runner.h"

namespace minkpix::drivers {
namespace {

constexpr const char* kNotStarted = "not processed: the batch stopped at an earlier failure";

// The batch as the workers see it: copies of the paths and options (a worker may outlive the call
// that started it), the engine options built once, and one result slot per file.
struct Job final : BatchWork {
    Job(const PathList& in, const PathList& out, const BatchOptions& opts)
        : input(in),
          output(out),
          options(opts),
          png_options(png_level_options(opts.level, opts.alpha, opts.strip)),
          cache(opts) {
        png_options.cancel = &cancel;
        results.resize(input.size());
        for (std::size_t k = 0; k < input.size(); ++k) {
            results[k].input = input[k];
            results[k].output = output[k];
            results[k].status = FileStatus::Skipped;
            results[k].note = kNotStarted;
        }
    }

    bool run(std::size_t k) override;

    const PathList input;
    const PathList output;
    const BatchOptions options;
    pressling::OptimizeOptions png_options;
    // Thread-safe: the workers ask it and tell it about their files.
    mutable BatchCache cache;
    std::vector<FileResult> results;
};

Status run_one(const Job& job, std::size_t k, FileNote& note) {
    const std::string& in = job.input[k];
    const std::string& out = job.output[k];
    if (Status present = check_input_exists(in); !present) return present;
    if (Status created = create_parent_directory(out); !created) return created;
    // A batch that stops at its first failure takes its files one at a time (see process_batch), so
    // each file gets every thread.
    const unsigned threads = job.options.stop_on_error ? static_cast<unsigned>(std::max(job.options.threads, 1))
                                                       : threads_per_file(job.options.threads, job.input.size(), k);
    if (job.options.kind == ImageKind::Png) {
        pressling::OptimizeOptions png_options = job.png_options;
        png_options.threads = threads;
        // NaN compares false, so it takes the lossless path like 0 and negative bounds.
        if (job.options.lossy > 0.0)
            return optimize_png_lossy(in, out, job.options.lossy, png_options, note, job.options.preserve);
        return optimize_png_lossless(in, out, job.options.preserve, png_options, note);
    }
    if (job.options.jpeg_reencode) return copy_or_reencode_jpeg(in, out, job.options.quality, &job.cancel);
    // Never a copy at quality 100, nor a re-encode of a file already at or below the quality: the
    // lossless rewrite serves both.
    const jpeg::JpegOptions jpeg{job.options.quality, job.options.strip, job.options.lossless, &job.cancel, threads,
                                 job.options.jpeg_target};
    return optimize_jpeg_file(in, out, jpeg, job.options.preserve, note);
}

void process_file(const Job& job, std::size_t k, FileResult& result) {
    result.input = job.input[k];
    result.output = job.output[k];
    // Before anything is written: the output may be the input itself.
    result.size_before = file_size_or_zero(result.input);
    FileNote note;
    const Status done = guarded_file_step<Unit>(result.input, [&] {
        return job.cache.run(result.input, result.output, job.options.preserve, note,
                             [&] { return run_one(job, k, note); });
    });
    result.note = std::move(note.text);
    if (!done) {
        result.status = FileStatus::Failed;
        result.failure = done.error();
        return;
    }
    result.size_after = file_size_or_zero(result.output);
    result.status = result.size_after < result.size_before ? FileStatus::Optimized : FileStatus::Unchanged;
    if (note.left_alone) result.status = FileStatus::Skipped;
    // Written anyway (a lossy palette or a re-encode can come out larger): a new file, not the old one.
    if (result.size_after > result.size_before) result.status = FileStatus::Optimized;
}

bool Job::run(std::size_t k) {
    FileResult& result = results[k];
    process_file(*this, k, result);
    return !(options.stop_on_error && result.status == FileStatus::Failed);
}

}  // namespace

std::string result_note(const FileResult& result) {
    const bool larger = result.status == FileStatus::Optimized && result.size_after > result.size_before;
    if (!larger) return result.note;
    return result.note.empty() ? "larger than before" : result.note + "; larger than before";
}

BatchOutcome process_batch(const PathList& input, const PathList& output, const BatchOptions& options,
                           const BatchEvents& events) {
    BatchOutcome outcome;
    // The binding checks the lengths; a mismatch here leaves every file alone.
    if (input.size() != output.size()) return outcome;
    auto job = std::make_shared<Job>(input, output, options);

    RunnerEvents runner_events;
    runner_events.finished = [&](std::size_t k) {
        if (events.file_done) events.file_done(k, job->results[k]);
    };
    runner_events.interrupted = [&] { return events.interrupted ? events.interrupted() : false; };

    // Stopping at the first failure must not depend on timing: with several files under way, a file
    // after the failed one could already be written. Such a batch takes its files one at a time.
    const int file_workers = options.stop_on_error ? 1 : options.threads;
    outcome.cancelled = run_workers(job, input.size(), file_workers, runner_events);
    // After a cancel, workers may still be writing their slots: the results stay theirs.
    if (!outcome.cancelled) outcome.results = job->results;
    outcome.cache_problem = job->cache.problem();
    return outcome;
}

Status run_until_failure(const PathList& input, const PathList& output, BatchOptions options, bool verbose,
                         const ConsoleWriter& console, const InterruptCheck& interrupted) {
    if (Status valid = validate_batch(input, output); !valid) return valid;
    options.stop_on_error = true;
    options.threads = 1;
    const std::size_t input_prefix = verbose ? common_dir_prefix_len(input) : 0;
    const std::size_t output_prefix = verbose ? common_dir_prefix_len(output) : 0;

    BatchEvents events;
    events.file_done = [&](std::size_t, const FileResult& result) {
        // The routines have always shown their step's own note, never the user functions' remarks.
        if (verbose && result.status != FileStatus::Failed)
            print_size_report(console, result.input, result.output, result.size_before, input_prefix,
                              output_prefix, result.note);
    };
    events.interrupted = interrupted;
    const BatchOutcome outcome = process_batch(input, output, options, events);
    if (outcome.cancelled) return Error(ErrorKind::Cancelled);
    for (const FileResult& result : outcome.results)
        if (result.failure) return *result.failure;
    return ok_status();
}

}  // namespace minkpix::drivers
