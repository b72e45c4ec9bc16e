// One image in memory, what the raw-vector functions run: the batch's per-file step on a worker
// thread, with the bytes handed back instead of written.
#pragma once

#include <cstdint>
#include <vector>

#include "drivers/batch.h"

namespace minkpix::drivers {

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
