// The per-file results as R sees them, shared by the batch and the in-memory routine.
#pragma once

#include <cstddef>

#include "drivers/batch.h"
#include "r_api.h"

namespace minkpix::binding {

// The columns of rows[0..count-1] as a named list (input, output, size_before, size_after, status,
// message, note, category). A failed file, or one never started, has no size after. Allocates: call
// inside unwind_protect.
SEXP result_columns(const drivers::FileResult* rows, std::size_t count);

}  // namespace minkpix::binding
