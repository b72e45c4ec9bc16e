// TEMPORARY: stands in for the engine's file operations until they are merged, so that the driver
// tests link. Delete this file when src/pressling/file_io.cpp exists.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pressling/file_io.h"

namespace pressling {

// For code 2 this gives "No such file or directory (os error 2)" on Linux.
std::string OsError::description() const {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::optional<WriteFailure> replace_file(const std::string& path, std::span<const std::uint8_t> bytes,
                                         std::optional<mode_t> mode) {
    // The temporary sits beside the target, so the rename stays on one file system and swaps the
    // whole file in at once.
    const std::string temporary = path + ".stand-in-tmp";
    struct stat old {};
    // An explicit mode wins, then the permission bits of the file being replaced, then 0644. The
    // umask can clear bits at open, so fchmod sets them again.
    const mode_t bits = mode ? *mode : (::stat(path.c_str(), &old) == 0 ? old.st_mode & 07777 : 0644);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, bits);
    if (fd < 0) return WriteFailure{WriteStep::Create, OsError{errno}};
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::fchmod(fd, bits);
    ::close(fd);
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved first, because the remove below may change errno.
        const int code = errno;
        std::remove(temporary.c_str());
        return WriteFailure{WriteStep::Write, OsError{code}};
    }
    return std::nullopt;
}

Status optimize_file(const std::string&, const std::string&, bool, const OptimizeOptions&) {
    return EngineError::other("the engine is not merged yet");
}

}  // namespace pressling
