// The batch with one result per file: every file is attempted (unless the caller asked to stop at
// the first failure), each failure is kept with its reason and category, and the work runs on the
// runner's workers so that the caller can relay progress and cancel it.
#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "batch.h"
#include "common/files.h"
#include "drivers/drivers.h"
#include "file_cache.h"
#include "file_jobs.h"
#include "runner.h"

namespace minkpix {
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
    if (job.options.kind == ImageKind::Png) {
        pressling::OptimizeOptions png_options = job.png_options;
        // A batch that stops at its first failure takes its files one at a time (see process_batch),
        // so each file gets every thread.
        png_options.threads = job.options.stop_on_error ? static_cast<unsigned>(std::max(job.options.threads, 1))
                                                        : threads_per_file(job.options.threads, job.input.size(), k);
        // NaN compares false, so it takes the lossless path like 0 and negative bounds.
        if (job.options.lossy > 0.0)
            return optimize_png_lossy(in, out, job.options.lossy, png_options, note, job.options.preserve);
        return optimize_png_lossless(in, out, job.options.preserve, png_options, note);
    }
    // Never a copy at quality 100, nor a re-encode of a file already at or below the quality: the
    // lossless rewrite serves both.
    const JpegFileOptions jpeg{job.options.quality, job.options.strip, job.options.lossless, job.options.preserve,
                               &job.cancel};
    return optimize_jpeg_file(in, out, jpeg, note);
}

void process_file(const Job& job, std::size_t k, FileResult& result) {
    result.input = job.input[k];
    result.output = job.output[k];
    // Before anything is written: the output may be the input itself.
    result.size_before = file_size_or_zero(result.input);
    Status done = ok_status();
    FileNote note;
    try {
        done = job.cache.run(result.input, result.output, job.options.preserve, note,
                             [&] { return run_one(job, k, note); });
    } catch (const std::bad_alloc&) {
        done = Error(ErrorKind::OutOfMemory).wrapped_in(ErrorKind::OptimizeFile, {result.input});
    } catch (const std::exception& error) {
        done = Error(ErrorKind::ForeignMessage, {error.what()}).wrapped_in(ErrorKind::OptimizeFile, {result.input});
    }
    result.note = std::move(note.text);
    if (!done) {
        result.status = FileStatus::Failed;
        result.category = failure_category(done.error());
        result.message = done.error().message();
        return;
    }
    result.size_after = file_size_or_zero(result.output);
    result.status = result.size_after < result.size_before ? FileStatus::Optimized : FileStatus::Unchanged;
    if (note.left_alone) result.status = FileStatus::Skipped;
    if (result.size_after > result.size_before) {
        // Written anyway (a lossy palette or a re-encode can come out larger): a new file, not the old one.
        result.status = FileStatus::Optimized;
        result.note += result.note.empty() ? "larger than before" : "; larger than before";
    }
}

bool Job::run(std::size_t k) {
    FileResult& result = results[k];
    process_file(*this, k, result);
    return !(options.stop_on_error && result.status == FileStatus::Failed);
}

}  // namespace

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

}  // namespace minkpix
