/*
 * Answers questions about paths from the file system's metadata and reads whole files into memory.
 * The path queries share one lookup that turns every failure into an empty result, so they cannot
 * say why it failed. The reader works on a descriptor instead and returns the system's error code.
 */
#include "files.h"

#include <cerrno>
#include <new>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace minkpix {

namespace {

std::optional<struct stat> stat_of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

// Closes the descriptor on every way out of read_whole_file.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    // A copy would close the same descriptor number twice, perhaps after it had been reused for
    // another file.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

// An empty file gives 0 too, so 0 alone does not prove a failure.
std::uint64_t file_size_or_zero(const std::string& path) {
    const auto info = stat_of(path);
    return info ? static_cast<std::uint64_t>(info->st_size) : 0;
}

bool path_exists(const std::string& path) { return stat_of(path).has_value(); }

std::optional<mode_t> permission_bits(const std::string& path) {
    const auto info = stat_of(path);
    if (!info) return std::nullopt;
    // Drops the file type but keeps set-user-ID, set-group-ID and sticky: 0100644 becomes 0644.
    return info->st_mode & 07777;
}

bool same_file(const std::string& a, const std::string& b) {
    const auto first = stat_of(a);
    if (!first) return false;
    const auto second = stat_of(b);
    return second && first->st_dev == second->st_dev && first->st_ino == second->st_ino;
}

pressling::Result<pressling::Bytes, pressling::OsError> read_whole_file(const std::string& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return pressling::OsError{errno};

    struct stat info {};
    // The error takes its copy of errno before the destructor's close can change it.
    if (::fstat(file.get(), &info) != 0) return pressling::OsError{errno};

    pressling::Bytes bytes;
    try {
        // The size is a hint only: the file may change while it is read. One byte beyond it lets the
        // read that finds the end fit without growing the buffer.
        bytes.resize(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 65536);
        std::size_t length = 0;
        for (;;) {
            // A steady 1000-byte file gets 1001 bytes: after 1000 are read, one is free, so the
            // next read can return 0.
            if (length == bytes.size()) bytes.resize(bytes.size() * 2);
            const ssize_t got = ::read(file.get(), bytes.data() + length, bytes.size() - length);
            if (got < 0) {
                // A signal arrived before any data was transferred, so the same read is repeated.
                if (errno == EINTR) continue;
                return pressling::OsError{errno};
            }
            if (got == 0) break;
            length += static_cast<std::size_t>(got);
        }
        bytes.resize(length);
    } catch (const std::bad_alloc&) {
        return pressling::OsError{ENOMEM};
    } catch (const std::length_error&) {
        return pressling::OsError{ENOMEM};
    }
    return bytes;
}

}  // namespace minkpix
