// The write of an output through the safe replacement, with the input's permissions and times
// when the batch preserves them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/result.h"

namespace minkpix::drivers {

// Writes `bytes` to `output` through the safe replace. With `preserve` the output gets the input's
// permission bits and times, read before the write (the output may be the input itself). A failure is
// WriteFile of `output`, around the operating system's reason.
[[nodiscard]] Status write_output(const std::string& input, const std::string& output,
                                  std::span<const std::uint8_t> bytes, bool preserve);

}  // namespace minkpix::drivers
