// The two stop-at-first-failure routines as fixed settings of the batch engine.
#pragma once

#include <string>

#include "drivers/routines.h"

namespace minkpix::drivers {

// Equal list lengths, every input present (a directory counts as present), and every missing parent
// directory of an output created with its ancestors. Reports the first problem only, in that order;
// no directory is created when a length or an input is wrong.
[[nodiscard]] Status validate_batch(const PathList& inputs, const PathList& outputs);

// The two stop-at-first-failure routines on the batch engine: the batch validated before any file
// is touched, the files one at a time in list order, a report line for each file done (when
// `verbose`) on the calling thread, and the first failure as the outcome. An interrupt gives a
// Cancelled failure.
[[nodiscard]] Status run_until_failure(const PathList& input, const PathList& output, BatchOptions options,
                                       bool verbose, const ConsoleWriter& console, const InterruptCheck& interrupted);

}  // namespace minkpix::drivers
