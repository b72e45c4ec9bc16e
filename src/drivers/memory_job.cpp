// One image in memory through the batch's engine: the same options, limits and worker runner as a
// file, so that an interrupt cancels it the same way, with the bytes handed back instead of written.
#include <algorithm>
#include <memory>
#include <utility>

#include "batch.h"
#include "drivers/drivers.h"
#include "file_jobs.h"
#include "runner.h"

namespace minkpix::drivers {
namespace {

struct MemoryJob final : BatchWork {
    MemoryJob(std::vector<std::uint8_t> in, const BatchOptions& opts) : input(std::move(in)), options(opts) {}
    bool run(std::size_t) override;

    std::vector<std::uint8_t> input;
    const BatchOptions options;
    MemoryOutcome outcome;
};

// The optimised bytes; `note` as the file's report line would show it.
Result<Bytes> optimize_bytes(MemoryJob& job, FileNote& note) {
    const BatchOptions& options = job.options;
    const std::string name = kMemoryInputName;
    if (options.kind == ImageKind::Png) {
        pressling::OptimizeOptions png_options = png_level_options(options.level, options.alpha, options.strip);
        png_options.cancel = &job.cancel;
        png_options.threads = static_cast<unsigned>(std::max(options.threads, 1));
        // NaN compares false, so it takes the lossless path like 0 and negative bounds.
        if (options.lossy > 0.0) return optimize_png_lossy_bytes(job.input, options.lossy, png_options, note, name);
        auto metadata = pressling::read_png_metadata(job.input);
        if (metadata.ok() && pressling::is_animated(**metadata)) note = {kAnimatedPngNote, true};
        auto optimized = pressling::optimize_in_memory(job.input, png_options);
        if (!optimized) return optimized.error().wrapped_in(ErrorKind::OptimizeFile, {name});
        return std::move(optimized).value();
    }
    const jpeg::JpegOptions jpeg{options.quality, options.strip, options.lossless, &job.cancel, 1, options.jpeg_target};
    auto smaller = jpeg::optimize_jpeg_bytes(job.input, jpeg, note.text, name, name);
    if (!smaller) return smaller.error();
    return *smaller ? std::move(**smaller) : job.input;
}

bool MemoryJob::run(std::size_t) {
    FileResult& result = outcome.result;
    result.input = result.output = kMemoryInputName;
    result.size_before = input.size();
    FileNote note;
    Result<Bytes> done = guarded_file_step<Bytes>(kMemoryInputName, [&] { return optimize_bytes(*this, note); });
    result.note = std::move(note.text);
    if (!done) {
        result.status = FileStatus::Failed;
        result.failure = done.error();
        return true;
    }
    outcome.bytes = std::move(done).value();
    result.size_after = outcome.bytes.size();
    result.status = result.size_after < result.size_before ? FileStatus::Optimized : FileStatus::Unchanged;
    if (note.left_alone) result.status = FileStatus::Skipped;
    return true;
}

}  // namespace

MemoryOutcome process_in_memory(std::vector<std::uint8_t> input, const BatchOptions& options,
                                const InterruptCheck& interrupted) {
    auto job = std::make_shared<MemoryJob>(std::move(input), options);
    RunnerEvents events;
    events.interrupted = [&] { return interrupted ? interrupted() : false; };
    MemoryOutcome outcome;
    // After a cancel the worker may still be finishing its trial: its slot stays its own.
    outcome.cancelled = run_workers(job, 1, 1, events);
    if (!outcome.cancelled) outcome = std::move(job->outcome);
    return outcome;
}

}  // namespace minkpix::drivers
