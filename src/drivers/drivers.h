// The two work routines that R calls through the binding layer. They know nothing of R: paths come
// in as UTF-8 strings, console output goes through a writer that the binding supplies.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace minkpix {

using PathList = std::vector<std::string>;

// Writes text to the R console as it stands (the binding passes it to Rprintf as data, "%s").
using ConsoleWriter = std::function<void(const std::string& text)>;

// A failed batch. `message` is the failure text; it is absent when the JPEG library abandoned the
// call through its fatal-error exit, which leaves no text to show.
struct DriverFailure {
    std::optional<std::string> message;
};

// nullopt: every file succeeded.
using DriverOutcome = std::optional<DriverFailure>;

DriverOutcome minkpng_impl(const PathList& input, const PathList& output, std::int32_t level, bool alpha, bool preserve,
                           bool verbose, double lossy, const ConsoleWriter& console);

DriverOutcome minkjpg_impl(const PathList& input, const PathList& output, double quality, bool verbose,
                           const ConsoleWriter& console);

}  // namespace minkpix
