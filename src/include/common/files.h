// The operating-system side of files: an owned descriptor, whole-file reads, the safe replacement
// of a file's content, and the few facts about paths that the package asks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "common/bytes.h"
#include "common/result.h"

namespace minkpix {

// One open file descriptor, closed when the owner goes away.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now, reporting the error that a deferred write may surface only here.
    int close() {
        const int fd = std::exchange(fd_, -1);
        return fd >= 0 ? ::close(fd) : 0;
    }

private:
    int fd_;
};

// read(2) that resumes after a signal.
ssize_t read_some(int fd, std::uint8_t* into, std::size_t count);

// The whole content of `path`. A failure is an OsRead carrying the errno; allocation failure is
// reported as ENOMEM, not thrown.
[[nodiscard]] Result<Bytes> read_file(const std::string& path);

// Replaces the content of `path` without ever leaving it half written: the bytes go to a new
// temporary file in the same directory, which is flushed and then renamed over `path`. A symbolic
// link at `path` is followed and its target replaced. The new file gets `mode` when given, else the
// permission bits of the file it replaces, else the default for new files. On failure the temporary
// file is removed and `path` is untouched; the error is CreateOutput, SetPermissions or WriteOutput,
// by the step that failed, with the errno.
[[nodiscard]] Status replace_file(const std::string& path, std::span<const std::uint8_t> bytes,
                                  std::optional<mode_t> mode = std::nullopt);

// Whether two paths name the same entry, compared component by component: repeated separators and
// "." components do not matter, ".." and links are not resolved, letter case matters.
[[nodiscard]] bool same_path(std::string_view a, std::string_view b);

// True when both paths exist and name the same file (same device and inode, links followed), so
// that writing one would destroy the other before it was read.
[[nodiscard]] bool same_file(const std::string& a, const std::string& b);

// The size of the file `path` names (links followed), 0 when it cannot be examined.
[[nodiscard]] std::uint64_t file_size_or_zero(const std::string& path);

// True when the file system has metadata for `path` (links followed); a directory counts.
[[nodiscard]] bool path_exists(const std::string& path);

// The permission bits of `path`, if it can be examined.
[[nodiscard]] std::optional<mode_t> permission_bits(const std::string& path);

// Gives `path` the access and modification times in `source`, which the caller takes before it
// writes `path` (the output may be the input itself). A failure is SetFileTimes with the errno.
[[nodiscard]] Status copy_file_times(const struct stat& source, const std::string& path);

}  // namespace minkpix
