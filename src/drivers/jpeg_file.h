// The JPEG driver's failure texts, shared by minkjpg_impl and the per-file work of the user functions.
// (The work itself is declared with the other per-file jobs, in file_jobs.h.)
#pragma once

#include <string>

#include "drivers.h"
#include "jpeg_codec.h"

namespace minkpix {

// The message for a failed JPEG step: its fixed opening, the path concerned and the reason. The
// library's fatal-error exit has no text.
[[nodiscard]] DriverFailure jpeg_failure(const JpegFailure& why, const std::string& input, const std::string& output);

}  // namespace minkpix
