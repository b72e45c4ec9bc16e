// The JPEG driver's failure texts, shared by minkjpg_impl and the per-file work of the user functions.
// (The work itself is declared with the other per-file jobs, in file_jobs.h.)
#pragma once

#include <string>

#include "drivers/drivers.h"
#include "jpeg_codec.h"

namespace minkpix::drivers {

// The failure of a JPEG step as the caller reports it: its kind with the path it names (the input's or
// the output's), around its cause.
[[nodiscard]] Error jpeg_failure(const JpegFailure& why, const std::string& input, const std::string& output);

}  // namespace minkpix::drivers
