// The file layer on POSIX systems (Linux, macOS, the BSDs): the primitives of system_files.h over
// descriptors opened close-on-exec, the replacement's rename(2) with an fsync of the directory after
// it, symbolic links followed to the file they name; and the facts about paths that files.h asks.
#ifndef _WIN32

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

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
#include "path_parts.h"
#include "system_files.h"

namespace minkpix {

// A backslash is an ordinary character in a POSIX name, so "a\b.png" has no folder part here.
bool path_parts::is_separator(char c) { return c == '/'; }

namespace {

// The times of a stat record in nanoseconds since the epoch, by the field names of each family.
#if defined(__APPLE__)
std::int64_t nanoseconds(const struct timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }
FileTimes times_of(const struct stat& st) { return {nanoseconds(st.st_atimespec), nanoseconds(st.st_mtimespec)}; }
#else
// The seconds are widened before the multiplication, which would overflow in a 32-bit time_t.
// Signed 64-bit nanoseconds reach about 292 years either side of 1970.
std::int64_t nanoseconds(const struct timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }
FileTimes times_of(const struct stat& st) { return {nanoseconds(st.st_atim), nanoseconds(st.st_mtim)}; }
#endif

// The inverse of nanoseconds(), rounding the seconds down so that tv_nsec stays within 0 to
// 999999999, as utimensat requires. Division truncates towards zero, so -1 ns first gives 0 s and
// -1 ns, then becomes -1 s and 999999999 ns.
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

int descriptor(system_files::Native file) { return static_cast<int>(file); }

// Takes the result of open(2) directly, so that no other call can overwrite errno before it is
// read. On failure `file` is left as it was.
int opened(int fd, system_files::OpenFile& file) {
    if (fd < 0) return errno;
    file = system_files::OpenFile(fd);
    return 0;
}

// A read or a write, made again when a signal stopped it before it moved a byte; -1 with the errno in
// `error` for any other failure.
template <typename Call>
std::int64_t resumed(Call call, int& error) {
    // A count smaller than asked for is returned as it is, so callers must loop to move
    // everything. `error` is written only on failure.
    for (;;) {
        const ssize_t n = call();
        if (n >= 0) return n;
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

// strerror_r comes in two forms, and overload resolution on its return type picks the matching
// function. The GNU form returns the text, which need not lie in the buffer passed to it. The
// overload not chosen stays unused, hence the attribute.
[[maybe_unused]] const char* pick_message(char* gnu_result, const char*) { return gnu_result; }
// The XSI form returns a status and fills the buffer. A failure becomes null here, then an empty
// string in system_error_text(), for which os_description() writes "Unknown error".
[[maybe_unused]] const char* pick_message(int xsi_result, const char* buffer) {
    return xsi_result == 0 ? buffer : nullptr;
}

}  // namespace

namespace system_files {

// Not repeated on EINTR, unlike reads and writes: Linux has released the descriptor by then, and a
// second close could hit one that another thread has just been given.
int close(Native file) { return ::close(descriptor(file)) == 0 ? 0 : errno; }

int open_for_reading(const std::string& path, OpenFile& file) {
    return opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC), file);
}

// Without O_CREAT a missing file is an error, ENOENT. When `truncate` is false the old bytes stay
// until they are overwritten or resize() cuts them off.
int open_for_writing(const std::string& path, bool truncate, OpenFile& file) {
    return opened(::open(path.c_str(), O_WRONLY | O_CLOEXEC | (truncate ? O_TRUNC : 0)), file);
}

// 0666 less the umask, as for any new file.
int create_new(const std::string& path, OpenFile& file) {
    // O_EXCL makes a name already taken fail with EEXIST, even when it is a dangling symbolic
    // link, so a success means that this call made the file.
    return opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666), file);
}

int remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

// Returns 0 at the end of the file, but also for an empty span; read_file() therefore grows its
// buffer before it calls with no room left.
std::int64_t read_some(Native file, std::span<std::uint8_t> into, int& error) {
    return resumed([&] { return ::read(descriptor(file), into.data(), into.size()); }, error);
}

std::int64_t write_some(Native file, std::span<const std::uint8_t> bytes, int& error) {
    return resumed([&] { return ::write(descriptor(file), bytes.data(), bytes.size()); }, error);
}

// lseek returns the new offset, so any value from 0 up is a success.
int seek(Native file, std::uint64_t offset) {
    return ::lseek(descriptor(file), static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

// The file offset stays where it was, and growth reads back as zeros.
int resize(Native file, std::uint64_t size) {
    return ::ftruncate(descriptor(file), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int flush(Native file) { return ::fsync(descriptor(file)) == 0 ? 0 : errno; }

// Unlike the mode given to open(2), this one is not reduced by the umask.
int set_permissions(Native file, Permissions mode) {
    return ::fchmod(descriptor(file), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

// Returns 0 both on failure and for files that report no size, such as pipes; read_file() then
// starts with a 65536-byte buffer.
std::uint64_t size_hint(Native file) {
    struct stat st {};
    return ::fstat(descriptor(file), &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// A missing path is no error: the result is 0 and `entry` keeps its defaults. stat follows
// symbolic links, so the facts are those of the file a link names.
int examine(const std::string& path, Entry& entry) {
    entry = Entry{};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    entry.kind = S_ISDIR(st.st_mode)   ? Entry::Kind::Directory
                 : S_ISREG(st.st_mode) ? Entry::Kind::Regular
                                       : Entry::Kind::Other;
    // Keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the file
    // type.
    entry.permissions = st.st_mode & 07777;
    entry.links = st.st_nlink;
    entry.user = st.st_uid;
    entry.group = st.st_gid;
    // By the effective ids, as open(2) would judge.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) entry.write_refused = errno;
    return 0;
}

// Follows links one at a time, so a link to a file that does not exist yet still yields a path to
// create. The result is not normalised: "a/b.png" linking to "../c.png" gives "a/../c.png".
int write_target(const std::string& path, std::string& target) {
    std::string entry = path;
    // The bound ends a cycle such as a -> b -> a, which is reported as ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0) {
            if (errno != ENOENT) return errno;
            target = std::move(entry);
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            target = std::move(entry);
            return 0;
        }
        // st_size is the length of the link's text, but some file systems, such as proc, report 0;
        // 255 stands in then.
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(entry.c_str(), link.data(), link.size());
        if (length < 0) return errno;
        link.resize(static_cast<std::size_t>(length));
        // A relative link counts from the folder that holds it, not from the working directory.
        // The test for empty text must come before front().
        entry = !link.empty() && link.front() == '/' ? link : path_parts::directory_of(entry) + "/" + link;
    }
    return ELOOP;
}

// Best effort: an ordinary user may not give files away, and a refusal leaves the owner as it is.
// Changing the owner can clear the set-user-ID and set-group-ID bits, so permissions have to be
// set after this.
void keep_owner(Native file, const Entry& entry) {
    if (entry.user == ::geteuid() && entry.group == ::getegid()) return;
    [[maybe_unused]] const int ignored =
        ::fchown(descriptor(file), static_cast<uid_t>(entry.user), static_cast<gid_t>(entry.group));
}

// Replaces `to` in one step, but only within one file system; across two it fails with EXDEV.
// temporary_name() fits this by naming a file in the target's own folder.
int rename_over(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void flush_folder(const std::string& folder) {
    // A folder that cannot be synced leaves the rename done, only less durable.
    OpenFile directory;
    if (opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), directory) == 0)
        static_cast<void>(flush(directory.get()));
}

}  // namespace system_files

// Device and inode together identify a file, so hard links and symbolic links to it compare equal
// in same_file(). Directories and unreadable paths have no identity.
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
    // The names catch network file systems whose mount carries the local flag all the same.
    for (const char* name : {"nfs", "smbfs", "afpfs", "webdav", "cifs", "lustre"})
        if (std::strcmp(info.f_fstypename, name) == 0) return FileSystemKind::Network;
    return FileSystemKind::Local;
}

#elif defined(__linux__)

// A path that cannot be examined counts as local.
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
    // f_type is signed on some architectures, where a value with the top bit set, such as
    // 0xFF534D42, would be sign-extended in a 64-bit long and match nothing. The mask keeps the
    // low 32 bits.
    const auto type = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFul;
    for (unsigned long network : kNetworkTypes)
        if (type == network) return FileSystemKind::Network;
    return FileSystemKind::Local;
}

#else

FileSystemKind file_system_kind(const std::string&) { return FileSystemKind::Local; }

#endif

// Symbolic links are followed, so path_exists() reports a dangling link as missing.
Result<FileMetadata> file_metadata(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Error::os(ErrorKind::OsRead, errno);
    FileMetadata metadata;
    metadata.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    metadata.permissions = st.st_mode & 07777;
    metadata.times = times_of(st);
    return metadata;
}

// Folders that already exist are no error. The error_code overload reports failures without a
// filesystem_error, and on POSIX its value is an errno, ready for Error::os.
int create_directories(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return error ? error.value() : 0;
}

Status copy_file_times(const FileTimes& times, const std::string& path) {
    // utimensat expects the access time first and the modification time second.
    const struct timespec both[2] = {timespec_of(times.accessed), timespec_of(times.modified)};
    if (::utimensat(AT_FDCWD, path.c_str(), both, 0) != 0)
        return Error::os(ErrorKind::SetFileTimes, errno, {quote_path(path)});
    return ok_status();
}

std::string system_error_text(int code) {
    char buffer[256] = {};
    const char* message = pick_message(::strerror_r(code, buffer, sizeof buffer), buffer);
    // Building a std::string from a null pointer is undefined, hence the test.
    return message ? std::string(message) : std::string();
}

}  // namespace minkpix

#endif  // !_WIN32
