// The one batch engine: every file is attempted (unless the caller asked to stop at the first
// failure), each failure is kept as its error, and the work runs on the runner's workers so that the
// caller can relay progress and cancel it. The two stop-at-first-failure routines run on it too.
#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "thread_share.h"

#include <map>

#include "batch_cache.h"
#include "common/files.h"
#include "drivers/batch.h"
#include "runner.h"
#include "step.h"

namespace minkpix::drivers {
namespace {

constexpr const char* kNotStarted = "not processed: the batch stopped at an earlier failure";

// The batch as the workers see it: copies of the paths, kinds and options (a worker may outlive the
// call that started it), the batch's cache, and one result slot per file.
struct Job final : BatchWork {
    Job(const PathList& in, const PathList& out, const BatchOptions& opts, std::span<const ImageKind> of_files)
        : input(in),
          output(out),
          kinds(of_files.begin(), of_files.end()),
          options(opts),
          png_options(of_kind(opts, ImageKind::Png)),
          jpeg_options(of_kind(opts, ImageKind::Jpeg)),
          cache(opts) {
        results.resize(input.size());
        for (std::size_t k = 0; k < input.size(); ++k) {
            results[k].input = input[k];
            results[k].output = output[k];
            results[k].status = FileStatus::Skipped;
            results[k].note = kNotStarted;
        }
    }

    bool run(std::size_t k) override;

    // The options file `k` runs with: the batch's, of the file's own kind in a mixed batch.
    const BatchOptions& options_of(std::size_t k) const {
        if (kinds.empty()) return options;
        return kinds[k] == ImageKind::Png ? png_options : jpeg_options;
    }

    const PathList input;
    const PathList output;
    const std::vector<ImageKind> kinds;  // empty: every file is of options.kind
    const BatchOptions options;
    const BatchOptions png_options, jpeg_options;
    // Thread-safe: the workers ask it and tell it about their files.
    BatchCache cache;
    std::vector<FileResult> results;
    // Where each file comes in the order the workers start them (threads_per_file counts the files
    // started after it).
    std::vector<std::size_t> start_position;
};

void process_file(Job& job, std::size_t k, FileResult& result) {
    // A batch that stops at its first failure takes its files one at a time (see process_batch), so
    // each file gets every thread.
    const unsigned threads = job.options.run.stop_on_error
                                 ? static_cast<unsigned>(std::max(job.options.run.threads, 1))
                                 : threads_per_file(job.options.run.threads, job.input.size(), job.start_position[k]);
    const StepContext context{.options = job.options_of(k),
                              .threads = threads,
                              .cancel = &job.cancel,
                              .input_name = job.input[k],
                              .output_name = job.output[k]};
    result.input = job.input[k];
    result.output = job.output[k];
    process_file_step(context, job.cache, result);
}

bool Job::run(std::size_t k) {
    FileResult& result = results[k];
    process_file(*this, k, result);
    return !(options.run.stop_on_error && result.status == FileStatus::Failed);
}

}  // namespace

std::string result_note(const FileResult& result) {
    const bool larger = result.status == FileStatus::Optimized && result.size_after > result.size_before;
    if (!larger) return result.note;
    return result.note.empty() ? "larger than before" : result.note + "; larger than before";
}

unsigned threads_per_file(int threads, std::size_t count, std::size_t index) {
    if (threads <= 1 || index >= count) return 1;
    const std::size_t left = count - index;  // this file and the ones after it
    if (left >= static_cast<std::size_t>(threads)) return 1;
    return static_cast<unsigned>(static_cast<std::size_t>(threads) / left);
}

// Output k belongs to input k, so the lists must have equal lengths, as validate_batch checks.
// With inputs a, b and outputs b, c the first output is refused, because writing it would replace
// b, which is another file's input.
Status check_outputs_are_not_other_inputs(const PathList& input, const PathList& output) {
    // Files by identity, so that links, "..", letter case on a case-blind volume and hard links are
    // all seen through. An output that does not exist yet is nobody's input.
    std::map<FileIdentity, std::size_t> inputs;
    // An input without an identity is skipped here, and one file listed twice is entered once.
    for (std::size_t k = 0; k < input.size(); ++k)
        if (const auto identity = file_identity(input[k])) inputs.emplace(*identity, k);
    for (std::size_t k = 0; k < output.size(); ++k) {
        const auto identity = file_identity(output[k]);
        if (!identity || !inputs.contains(*identity)) continue;
        // The same file read under two indices is fine when this file's own input is that file too.
        if (file_identity(input[k]) == identity) continue;
        return Error(ErrorKind::OutputIsInput, {output[k]});
    }
    return ok_status();
}

BatchOutcome process_batch(const PathList& input, const PathList& output, const BatchOptions& options,
                           const BatchEvents& events, std::span<const ImageKind> kinds) {
    BatchOutcome outcome;
    // The binding checks the lengths; a mismatch here leaves every file alone.
    if (input.size() != output.size() || (!kinds.empty() && kinds.size() != input.size())) return outcome;
    if (Status separate = check_outputs_are_not_other_inputs(input, output); !separate) {
        outcome.refused = separate.error();
        return outcome;
    }
    auto job = std::make_shared<Job>(input, output, options, kinds);

    RunnerEvents runner_events;
    runner_events.finished = [&](std::size_t k) {
        // A file given up because of the interrupt was left as it was: not a failure to report.
        const FileResult& result = job->results[k];
        const bool given_up = job->cancel.load() && result.failure &&
                              result.failure->category() == ErrorCategory::Interrupted;
        if (events.file_done && !given_up) events.file_done(k, result);
    };
    runner_events.interrupted = [&] { return events.interrupted ? events.interrupted() : false; };
    runner_events.waiting = events.waiting;

    // Stopping at the first failure must not depend on timing: with several files under way, a file
    // after the failed one could already be written. Such a batch takes its files one at a time.
    const int file_workers = options.run.stop_on_error ? 1 : options.run.threads;
    // Otherwise the largest files start first; the results still come in input order (the reports
    // in the order the files finish).
    std::vector<std::size_t> order(input.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    if (!options.run.stop_on_error) {
        std::vector<std::uint64_t> sizes(input.size());
        for (std::size_t k = 0; k < sizes.size(); ++k) sizes[k] = file_size_or_zero(input[k]);
        order = largest_first(sizes);
    }
    job->start_position.resize(order.size());
    for (std::size_t started = 0; started < order.size(); ++started) job->start_position[order[started]] = started;
    outcome.cancelled = run_workers(job, input.size(), file_workers, runner_events, std::move(order));
    // After a cancel, workers may still be writing their slots: the results stay theirs.
    if (!outcome.cancelled) outcome.results = job->results;
    outcome.cache_problem = job->cache.problem();
    return outcome;
}

}  // namespace minkpix::drivers
