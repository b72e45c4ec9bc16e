// The file layer on POSIX systems (Linux, macOS, the BSDs): descriptors opened close-on-exec, the
// replacement by rename(2) with fsync of the file and of its directory, symbolic links followed to
// the file they name.
#ifndef _WIN32

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__)
#include <sys/mount.h>
#include <sys/param.h>
#elif defined(__linux__)
#include <sys/vfs.h>
#endif

#include "common/files.h"
#include "common/text.h"
#include "in_place_copy.h"
#include "path_parts.h"

namespace minkpix {

bool path_parts::is_separator(char c) { return c == '/'; }

namespace {

using path_parts::directory_of;
using path_parts::name_of;

// One open file descriptor, closed when the owner goes away.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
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

// A temporary file that is removed unless it was renamed into place.
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    void track(std::string path) { path_ = std::move(path); }
    const std::string& path() const { return path_; }
    void release() { path_.clear(); }

private:
    std::string path_;
};

// The times of a stat record in nanoseconds since the epoch, by the field names of each family.
#if defined(__APPLE__)
std::int64_t nanoseconds(const struct timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }
FileTimes times_of(const struct stat& st) { return {nanoseconds(st.st_atimespec), nanoseconds(st.st_mtimespec)}; }
#else
std::int64_t nanoseconds(const struct timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }
FileTimes times_of(const struct stat& st) { return {nanoseconds(st.st_atim), nanoseconds(st.st_mtim)}; }
#endif

struct timespec timespec_of(std::int64_t ns) {
    struct timespec t {};
    std::int64_t seconds = ns / 1000000000, rest = ns % 1000000000;
    if (rest < 0) {
        rest += 1000000000;
        --seconds;
    }
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>(rest);
    return t;
}

// Follows symbolic links at `path` to the entry that a write through it would reach (which need not
// exist yet). Fails as CreateOutput of `path`, with the errno of the first step that cannot be taken.
Result<std::string> resolve_links(const std::string& path) {
    const auto refused = [&path](int code) { return Error::os(ErrorKind::CreateOutput, code, {path}); };
    std::string entry = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0) {
            if (errno == ENOENT) return entry;
            return refused(errno);
        }
        if (!S_ISLNK(st.st_mode)) return entry;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(entry.c_str(), target.data(), target.size());
        if (length < 0) return refused(errno);
        target.resize(static_cast<std::size_t>(length));
        entry = !target.empty() && target.front() == '/' ? target : directory_of(entry) + "/" + target;
    }
    return refused(ELOOP);
}

int write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return 0;
}

// The failures of replace_file, by step.
struct WriteErrors {
    const std::string& path;
    Error create(int code) const { return Error::os(ErrorKind::CreateOutput, code, {path}); }
    Error permissions(int code) const { return Error::os(ErrorKind::SetPermissions, code); }
    Error write(int code) const { return Error::os(ErrorKind::WriteOutput, code, {path}); }
};

// Something that is not a regular file (a device, a pipe) has no content to lose: write into it.
Status write_in_place(const std::string& target, std::span<const std::uint8_t> bytes, std::optional<Permissions> mode,
                      const WriteErrors& errors) {
    Descriptor fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd) return errors.create(errno);
    if (mode && ::fchmod(fd.get(), static_cast<mode_t>(*mode)) != 0) return errors.permissions(errno);
    if (int error = write_all(fd.get(), bytes)) return errors.write(error);
    if (fd.close() != 0) return errors.write(errno);
    return ok_status();
}

// A new, empty file next to `target` with a name nobody else uses; mode 0666 less the umask, as for
// any new file.
int create_temporary(const std::string& target, TemporaryFile& temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = path_parts::temporary_name(target);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temporary.track(std::move(candidate));
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// A file open for writing in place, for the copy into a file with other hard links.
class DescriptorTarget final : public in_place::Target {
public:
    explicit DescriptorTarget(int fd) : fd_(fd) {}
    int write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            const ssize_t written = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
            if (written < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            bytes = bytes.subspan(static_cast<std::size_t>(written));
            offset += static_cast<std::uint64_t>(written);
        }
        return 0;
    }
    int resize(std::uint64_t size) override { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? 0 : errno; }
    int flush() override { return ::fsync(fd_) == 0 ? 0 : errno; }

private:
    int fd_;
};

// The new bytes into `target` itself, which other names share. Its old content is held in memory
// for the copy, which puts it back when it fails half way; the file's owner stays as it is.
Status copy_into_linked_file(const std::string& target, const struct stat& existing,
                             std::span<const std::uint8_t> bytes, std::optional<Permissions> mode,
                             const WriteErrors& errors) {
    auto original = read_file(target);
    if (!original) return errors.create(original.error().os_code());
    Descriptor fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) return errors.create(errno);
    const auto old_mode = static_cast<mode_t>(existing.st_mode & 07777);
    if (mode && ::fchmod(fd.get(), static_cast<mode_t>(*mode)) != 0) return errors.permissions(errno);
    DescriptorTarget file(fd.get());
    if (int error = in_place::copy_over(file, target, bytes, *original)) {
        if (mode) {
            [[maybe_unused]] const int ignored = ::fchmod(fd.get(), old_mode);
        }
        return errors.write(error);
    }
    if (fd.close() != 0) return errors.write(errno);
    return ok_status();
}

Status replace_file_unguarded(const std::string& path, std::span<const std::uint8_t> bytes,
                              std::optional<Permissions> mode) {
    const WriteErrors errors{path};
    auto resolved = resolve_links(path);
    if (!resolved) return resolved.error();
    const std::string target = std::move(resolved.value());
    if (name_of(target).empty()) return errors.create(EISDIR);

    std::optional<struct stat> existing;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return errors.create(EISDIR);
        if (!S_ISREG(st.st_mode)) return write_in_place(target, bytes, mode, errors);
        // Replacing by rename would get past a file that may not be written; refuse as opening it would.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return errors.create(errno);
        existing = st;
    } else if (errno != ENOENT) {
        return errors.create(errno);
    }

    TemporaryFile temporary;
    Descriptor fd(create_temporary(target, temporary));
    if (!fd) return errors.create(errno);

    if (existing && (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid())) {
        // Best effort: only the owner's group can usually be kept by an unprivileged process.
        [[maybe_unused]] const int ignored = ::fchown(fd.get(), existing->st_uid, existing->st_gid);
    }
    std::optional<Permissions> final_mode = mode;
    if (!final_mode && existing) final_mode = existing->st_mode & 07777;
    if (final_mode && ::fchmod(fd.get(), static_cast<mode_t>(*final_mode)) != 0) return errors.permissions(errno);

    if (int error = write_all(fd.get(), bytes)) return errors.write(error);
    if (::fsync(fd.get()) != 0) return errors.write(errno);
    if (fd.close() != 0) return errors.write(errno);
    // A rename would leave the file's other names on the old bytes.
    if (existing && existing->st_nlink > 1) return copy_into_linked_file(target, *existing, bytes, mode, errors);
    if (int error = path_parts::run_before_rename_hook(temporary.path(), target)) return errors.write(error);
    if (::rename(temporary.path().c_str(), target.c_str()) != 0) return errors.write(errno);
    temporary.release();

    // Make the rename itself durable; a directory that cannot be synced changes nothing above.
    Descriptor directory(::open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory) ::fsync(directory.get());
    return ok_status();
}

[[maybe_unused]] const char* pick_message(char* gnu_result, const char*) { return gnu_result; }
[[maybe_unused]] const char* pick_message(int xsi_result, const char* buffer) {
    return xsi_result == 0 ? buffer : nullptr;
}

}  // namespace

InputFile::InputFile(InputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(handle_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

InputFile::~InputFile() {
    if (handle_ >= 0) ::close(handle_);
}

Result<InputFile> InputFile::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error::os(ErrorKind::OsRead, errno);
    return InputFile(fd);
}

std::uint64_t InputFile::size_hint() const {
    struct stat st {};
    return ::fstat(handle_, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::int64_t InputFile::read_some(std::uint8_t* into, std::size_t count, int& error) {
    for (;;) {
        const ssize_t n = ::read(handle_, into, count);
        if (n >= 0) return n;
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

Status replace_file(const std::string& path, std::span<const std::uint8_t> bytes, std::optional<Permissions> mode) {
    try {
        return replace_file_unguarded(path, bytes, mode);
    } catch (const std::bad_alloc&) {
        return Error::os(ErrorKind::CreateOutput, ENOMEM, {path});
    }
}

std::optional<FileIdentity> file_identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

#if defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__)

FileSystemKind file_system_kind(const std::string& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) return FileSystemKind::Local;
    if ((info.f_flags & MNT_LOCAL) == 0) return FileSystemKind::Network;
    for (const char* name : {"nfs", "smbfs", "afpfs", "webdav", "cifs", "lustre"})
        if (std::strcmp(info.f_fstypename, name) == 0) return FileSystemKind::Network;
    return FileSystemKind::Local;
}

#elif defined(__linux__)

FileSystemKind file_system_kind(const std::string& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) return FileSystemKind::Local;
    // The magic numbers of linux/magic.h and of the file systems that do not publish theirs there.
    constexpr unsigned long kNetworkTypes[] = {
        0x6969,      // NFS
        0x517B,      // SMB
        0xFF534D42,  // CIFS
        0xFE534D42,  // SMB2
        0x0BD00BD0,  // Lustre
        0x5346414F,  // AFS (OpenAFS)
        0x6B414653,  // AFS (kAFS)
        0x00C36400,  // Ceph
        0x47504653,  // GPFS
        0x564C,      // NCP
        0x73757245,  // Coda
        0x01021997,  // 9p (v9fs)
    };
    const auto type = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFul;
    for (unsigned long network : kNetworkTypes)
        if (type == network) return FileSystemKind::Network;
    return FileSystemKind::Local;
}

#else

FileSystemKind file_system_kind(const std::string&) { return FileSystemKind::Local; }

#endif

Result<FileMetadata> file_metadata(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Error::os(ErrorKind::OsRead, errno);
    FileMetadata metadata;
    metadata.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    metadata.permissions = st.st_mode & 07777;
    metadata.times = times_of(st);
    return metadata;
}

int create_directories(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return error ? error.value() : 0;
}

Status copy_file_times(const FileTimes& times, const std::string& path) {
    const struct timespec both[2] = {timespec_of(times.accessed), timespec_of(times.modified)};
    if (::utimensat(AT_FDCWD, path.c_str(), both, 0) != 0)
        return Error::os(ErrorKind::SetFileTimes, errno, {quote_path(path)});
    return ok_status();
}

std::string system_error_text(int code) {
    char buffer[256] = {};
    const char* message = pick_message(::strerror_r(code, buffer, sizeof buffer), buffer);
    return message ? std::string(message) : std::string();
}

}  // namespace minkpix

#endif  // !_WIN32
