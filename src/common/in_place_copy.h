// The copy of new bytes into a file that other hard links share, common to both system families: a
// rename would give the new bytes to one name only and leave the others on the old file, so the bytes
// go into the file itself, and a copy that stops half way is undone.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace minkpix::in_place {

// A regular file open for writing without truncation, as each system gives it. Each call returns 0
// or the errno of its failure.
class Target {
public:
    virtual ~Target() = default;
    virtual int write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
    virtual int resize(std::uint64_t size) = 0;
    virtual int flush() = 0;
};

// Writes `bytes` over the content of `file` (the file `path` names), cuts it to their length and
// flushes it. `original` is the file's content as it was, held in memory by the caller for this
// purpose: when any step fails, it is written back (and the file cut to its length) before the
// errno of the failed step is returned. 0 when the new content is in place.
int copy_over(Target& file, const std::string& path, std::span<const std::uint8_t> bytes,
              std::span<const std::uint8_t> original);

}  // namespace minkpix::in_place
