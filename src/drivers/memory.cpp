// One image in memory through the batch's per-file step (step.h), on the same worker runner as
// a file, so that an interrupt cancels it the same way, with the bytes handed back instead of
// written.
#include <algorithm>
#include <memory>
#include <utility>

#include "drivers/memory.h"
#include "step.h"
#include "runner.h"

namespace minkpix::drivers {
namespace {

struct MemoryJob final : BatchWork {
    MemoryJob(std::vector<std::uint8_t> in, const BatchOptions& opts) : input(std::move(in)), options(opts) {}
    bool run(std::size_t) override {
        const StepContext context{.options = options,
                                  .threads = static_cast<unsigned>(std::max(options.run.threads, 1)),
                                  .cancel = &cancel,
                                  .input_name = kMemoryInputName,
                                  .output_name = kMemoryInputName};
        outcome.result.input = outcome.result.output = kMemoryInputName;
        process_memory_step(input, context, outcome.result, outcome.bytes);
        return true;
    }

    std::vector<std::uint8_t> input;
    const BatchOptions options;
    MemoryOutcome outcome;
};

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
