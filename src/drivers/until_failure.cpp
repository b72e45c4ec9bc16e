// The loop of minkpng_impl and minkjpg_impl on the runner: one worker, files in list order, the
// report lines printed on the calling thread, and the first failure ending the batch.
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "batch.h"
#include "common/files.h"
#include "file_jobs.h"
#include "runner.h"

namespace minkpix {
namespace {

struct SequentialJob final : BatchWork {
    SequentialJob(const PathList& in, const PathList& out, FileStep s)
        : input(in),
          output(out),
          step(std::move(s)),
          sizes(in.size(), 0),
          notes(in.size()),
          outcomes(in.size(), ok_status()) {}

    bool run(std::size_t k) override {
        // Read before anything is written: the output may be the input itself.
        sizes[k] = file_size_or_zero(input[k]);
        outcomes[k] = step(input[k], output[k], notes[k], cancel);
        return outcomes[k].ok();
    }

    const PathList input;
    const PathList output;
    const FileStep step;
    std::vector<std::uint64_t> sizes;
    std::vector<FileNote> notes;
    std::vector<Status> outcomes;
};

Status run_files(const PathList& input, const PathList& output, bool verbose, const ConsoleWriter& console,
                 const InterruptCheck& interrupted, FileStep step) {
    if (Status valid = validate_batch(input, output); !valid) return valid;
    auto job = std::make_shared<SequentialJob>(input, output, std::move(step));
    const std::size_t input_prefix = verbose ? common_dir_prefix_len(input) : 0;
    const std::size_t output_prefix = verbose ? common_dir_prefix_len(output) : 0;

    RunnerEvents events;
    events.finished = [&](std::size_t k) {
        if (verbose && job->outcomes[k].ok())
            print_size_report(console, input[k], output[k], job->sizes[k], input_prefix, output_prefix,
                              job->notes[k].text);
    };
    events.interrupted = interrupted;
    if (run_workers(job, input.size(), 1, events)) return Error(ErrorKind::Cancelled);
    for (const Status& outcome : job->outcomes)
        if (!outcome) return outcome;
    return ok_status();
}

}  // namespace

Status run_until_failure(const PathList& input, const PathList& output, bool verbose, const ConsoleWriter& console,
                         const InterruptCheck& interrupted, ErrorKind batch_kind, FileStep step) {
    // Nothing thrown may reach the binding: it would have to cross R's C frames.
    try {
        return run_files(input, output, verbose, console, interrupted, std::move(step));
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::OutOfMemory).wrapped_in(batch_kind);
    } catch (const std::exception& error) {
        return Error(ErrorKind::ForeignMessage, {error.what()}).wrapped_in(batch_kind);
    }
}

}  // namespace minkpix
