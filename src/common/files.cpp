#include "common/files.h"
#include "common/text.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <random>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace minkpix {
namespace {

std::optional<struct stat> stat_of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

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

// Splits a path into the components that decide whether two paths name the same entry: repeated
// separators and "." do not count, ".." and links are taken literally, a leading "/" does count.
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> components;
    if (!path.empty() && path.front() == '/') components.push_back("/");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") components.push_back(part);
        start = end + 1;
    }
    return components;
}

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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
Status write_in_place(const std::string& target, std::span<const std::uint8_t> bytes, std::optional<mode_t> mode,
                      const WriteErrors& errors) {
    FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd) return errors.create(errno);
    if (mode && ::fchmod(fd.get(), *mode) != 0) return errors.permissions(errno);
    if (int error = write_all(fd.get(), bytes)) return errors.write(error);
    if (fd.close() != 0) return errors.write(errno);
    return ok_status();
}

// A new, empty file next to `target` with a name nobody else uses; mode 0666 less the umask, as for
// any new file.
int create_temporary(const std::string& target, TemporaryFile& temporary) {
    std::string stem = name_of(target);
    if (stem.size() > 200) stem.resize(200);  // leave room for the suffix within a name's limit
    const std::string prefix = directory_of(target) + "/." + stem + ".";
    std::random_device seed;
    std::mt19937_64 rng((std::uint64_t{seed()} << 32) ^ seed() ^ static_cast<std::uint64_t>(::getpid()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%012llx.tmp", static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
        std::string candidate = prefix + suffix;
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

Status replace_file_unguarded(const std::string& path, std::span<const std::uint8_t> bytes,
                              std::optional<mode_t> mode) {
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
    FileDescriptor fd(create_temporary(target, temporary));
    if (!fd) return errors.create(errno);

    if (existing && (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid())) {
        // Best effort: only the owner's group can usually be kept by an unprivileged process.
        [[maybe_unused]] const int ignored = ::fchown(fd.get(), existing->st_uid, existing->st_gid);
    }
    std::optional<mode_t> final_mode = mode;
    if (!final_mode && existing) final_mode = existing->st_mode & 07777;
    if (final_mode && ::fchmod(fd.get(), *final_mode) != 0) return errors.permissions(errno);

    if (int error = write_all(fd.get(), bytes)) return errors.write(error);
    if (::fsync(fd.get()) != 0) return errors.write(errno);
    if (fd.close() != 0) return errors.write(errno);
    if (::rename(temporary.path().c_str(), target.c_str()) != 0) return errors.write(errno);
    temporary.release();

    // Make the rename itself durable; a directory that cannot be synced changes nothing above.
    FileDescriptor directory(::open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory) ::fsync(directory.get());
    return ok_status();
}

}  // namespace

ssize_t read_some(int fd, std::uint8_t* into, std::size_t count) {
    for (;;) {
        const ssize_t n = ::read(fd, into, count);
        if (n >= 0 || errno != EINTR) return n;
    }
}

Result<Bytes> read_file(const std::string& path) {
    const auto failure = [](int code) { return Error::os(ErrorKind::OsRead, code); };
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return failure(errno);

    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return failure(errno);

    Bytes bytes;
    try {
        // The size is a hint only: the file may change while it is read. One byte beyond it lets the
        // read that finds the end fit without growing the buffer.
        bytes.resize(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 65536);
        std::size_t length = 0;
        for (;;) {
            if (length == bytes.size()) bytes.resize(bytes.size() * 2);
            const ssize_t got = read_some(file.get(), bytes.data() + length, bytes.size() - length);
            if (got < 0) return failure(errno);
            if (got == 0) break;
            length += static_cast<std::size_t>(got);
        }
        bytes.resize(length);
    } catch (const std::bad_alloc&) {
        return failure(ENOMEM);
    } catch (const std::length_error&) {
        return failure(ENOMEM);
    }
    return bytes;
}

Status replace_file(const std::string& path, std::span<const std::uint8_t> bytes, std::optional<mode_t> mode) {
    try {
        return replace_file_unguarded(path, bytes, mode);
    } catch (const std::bad_alloc&) {
        return Error::os(ErrorKind::CreateOutput, ENOMEM, {path});
    }
}

bool same_path(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

bool same_file(const std::string& a, const std::string& b) {
    const auto first = stat_of(a);
    if (!first) return false;
    const auto second = stat_of(b);
    return second && first->st_dev == second->st_dev && first->st_ino == second->st_ino;
}

std::uint64_t file_size_or_zero(const std::string& path) {
    const auto info = stat_of(path);
    return info ? static_cast<std::uint64_t>(info->st_size) : 0;
}

bool path_exists(const std::string& path) { return stat_of(path).has_value(); }

std::optional<mode_t> permission_bits(const std::string& path) {
    const auto info = stat_of(path);
    if (!info) return std::nullopt;
    return info->st_mode & 07777;
}

Status copy_file_times(const struct stat& source, const std::string& path) {
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        return Error::os(ErrorKind::SetFileTimes, errno, {quote_path(path)});
    return ok_status();
}

}  // namespace minkpix
