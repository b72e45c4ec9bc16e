// The few file-system facts and whole-file reads that the drivers need beyond the engine's own file
// operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

#include "pressling/file_io.h"
#include "pressling/png/raw_image.h"
#include "pressling/result.h"

namespace minkpix {

// The size of the file `path` names (links followed), 0 when it cannot be examined.
[[nodiscard]] std::uint64_t file_size_or_zero(const std::string& path);

// True when the file system has metadata for `path` (links followed); a directory counts.
[[nodiscard]] bool path_exists(const std::string& path);

// The permission bits of `path`, if it can be examined.
[[nodiscard]] std::optional<mode_t> permission_bits(const std::string& path);

// True when both paths exist and name the same file (same device and inode, links followed), so
// that writing one would destroy the other before it was read.
[[nodiscard]] bool same_file(const std::string& a, const std::string& b);

// The whole content of `path`. Allocation failure is reported as ENOMEM, not thrown.
[[nodiscard]] pressling::Result<pressling::Bytes, pressling::OsError> read_whole_file(const std::string& path);

}  // namespace minkpix
