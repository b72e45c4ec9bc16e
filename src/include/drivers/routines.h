// minkpng_impl and minkjpg_impl: the batch engine with the routines' fixed settings, every input
// checked first, a stop at the first failure and a report line per file through a writer that the
// binding supplies.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/result.h"
#include "drivers/batch.h"

namespace minkpix::drivers {

// Writes text to the R console as it stands (the binding passes it to Rprintf as data, "%s").
using ConsoleWriter = std::function<void(const std::string& text)>;

// The batch (drivers/batch.h) with every input checked first, one file at a time, a stop at the first failure and a
// report line for each file done (when `verbose`), printed on the calling thread, which also asks
// `interrupted`. The outcome is success when every file succeeded, else the first failure; an
// interrupted batch fails as Cancelled.
Status minkpng_impl(const PathList& input, const PathList& output, std::int32_t level, bool alpha, bool preserve,
                    bool verbose, double lossy, const ConsoleWriter& console, const InterruptCheck& interrupted = {});

Status minkjpg_impl(const PathList& input, const PathList& output, double quality, bool verbose,
                    const ConsoleWriter& console, const InterruptCheck& interrupted = {});

}  // namespace minkpix::drivers
