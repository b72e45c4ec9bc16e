// The two work routines that R calls through the binding layer. They know nothing of R: paths come
// in as UTF-8 strings, console output goes through a writer that the binding supplies.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"

namespace minkpix {

using PathList = std::vector<std::string>;

// Writes text to the R console as it stands (the binding passes it to Rprintf as data, "%s").
using ConsoleWriter = std::function<void(const std::string& text)>;

// A batch's outcome: success when every file succeeded, else the first failure. A failure without
// a message (has_message() false) is the JPEG library's fatal-error exit, which leaves no text.
Status minkpng_impl(const PathList& input, const PathList& output, std::int32_t level, bool alpha, bool preserve,
                    bool verbose, double lossy, const ConsoleWriter& console);

Status minkjpg_impl(const PathList& input, const PathList& output, double quality, bool verbose,
                    const ConsoleWriter& console);

}  // namespace minkpix
