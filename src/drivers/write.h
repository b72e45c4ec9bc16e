// The one write of an output: the safe replacement with what the step chose to keep of the input's
// attributes, and the name its failure reads under.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/error.h"
#include "common/files.h"
#include "common/result.h"

namespace minkpix::drivers {

struct OutputWrite {
    std::optional<Permissions> mode{};  // none: the replacement's own
    std::optional<FileTimes> times{};   // none: the times of the write
    // A failure is `failure` of `named` around its reason.
    ErrorKind failure = ErrorKind::WriteFile;
    std::string named{};
    // The reason of a failed replacement is the operating system's alone; else the replacement's own
    // words (which name the file).
    bool system_reason = true;
};

// Writes `bytes` to `output` through the safe replacement (the output is either its old content or
// the new one, never partial), then gives it `how.times`.
[[nodiscard]] Status write_output(const std::string& output, std::span<const std::uint8_t> bytes,
                                  const OutputWrite& how);

}  // namespace minkpix::drivers
