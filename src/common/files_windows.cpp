// The file layer on Windows. Paths arrive as UTF-8 and reach the system as UTF-16 through its wide
// functions, so any name works whatever the code page; files are opened in binary mode (no CR-LF
// translation, no stop at Ctrl-Z); the replacement is MoveFileExW with MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH, which keeps the old file or puts the new one, never a mix. The only
// permission Windows has is the read-only attribute. A symbolic link at a target is replaced
// itself rather than followed: creating links takes a privilege there, and a link we do not follow
// cannot lead a write outside the folder the user named.
#ifdef _WIN32

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "common/files.h"
#include "common/text.h"
#include "in_place_copy.h"
#include "path_parts.h"

namespace minkpix {

bool path_parts::is_separator(char c) { return c == '/' || c == '\\'; }

namespace {

using path_parts::name_of;

// The errno value nearest to a Windows error code, for the one table of texts.
int errno_of(DWORD code) {
    switch (code) {
        case ERROR_SUCCESS: return 0;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
        case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER:
        case ERROR_NO_UNICODE_TRANSLATION: return EINVAL;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_BUSY: return EBUSY;
        default: return EIO;
    }
}

int last_errno() { return errno_of(::GetLastError()); }

// UTF-8 to UTF-16; false (EINVAL) for bytes that are not UTF-8.
bool widen(const std::string& utf8, std::wstring& wide) {
    wide.clear();
    if (utf8.empty()) return true;
    if (utf8.size() > static_cast<std::size_t>(INT_MAX)) return false;
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                             nullptr, 0);
    if (length <= 0) return false;
    wide.resize(static_cast<std::size_t>(length));
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                                 length) == length;
}

// A handle closed when the owner goes away.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (*this) ::CloseHandle(handle_);
    }
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }

private:
    HANDLE handle_;
};

// A C runtime descriptor closed when the owner goes away.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::_close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int close() {
        const int fd = std::exchange(fd_, -1);
        return fd >= 0 ? ::_close(fd) : 0;
    }

private:
    int fd_;
};

// A temporary file that is removed unless it was renamed into place; the read-only attribute, which
// would stop the removal, is cleared first.
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (wide_.empty()) return;
        ::SetFileAttributesW(wide_.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(wide_.c_str());
    }
    void track(std::string path, std::wstring wide) {
        path_ = std::move(path);
        wide_ = std::move(wide);
    }
    const std::string& path() const { return path_; }
    const std::wstring& wide() const { return wide_; }
    void release() {
        path_.clear();
        wide_.clear();
    }

private:
    std::string path_;
    std::wstring wide_;
};

std::int64_t ticks(const FILETIME& time) {
    return static_cast<std::int64_t>(std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime);
}

FILETIME filetime(std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(bits & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(bits >> 32);
    return time;
}

Permissions permissions_of(DWORD attributes) {
    const Permissions base = attributes & FILE_ATTRIBUTE_DIRECTORY ? 0777 : 0666;
    return attributes & FILE_ATTRIBUTE_READONLY ? base & ~Permissions{0222} : base;
}

int write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30));
        const int written = ::_write(fd, bytes.data(), chunk);
        if (written < 0) return errno;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return 0;
}

struct WriteErrors {
    const std::string& path;
    Error create(int code) const { return Error::os(ErrorKind::CreateOutput, code, {path}); }
    Error permissions(int code) const { return Error::os(ErrorKind::SetPermissions, code); }
    Error write(int code) const { return Error::os(ErrorKind::WriteOutput, code, {path}); }
};

// A new, empty file next to `target` with a name nobody else uses, not inherited by child processes.
int create_temporary(const std::string& target, TemporaryFile& temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = path_parts::temporary_name(target);
        std::wstring wide;
        if (!widen(candidate, wide)) {
            errno = EINVAL;
            return -1;
        }
        const int fd = ::_wopen(wide.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                                _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            temporary.track(std::move(candidate), std::move(wide));
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// A virus scanner or an indexer may hold the target open for a moment: a few retries ride that out.
bool move_over(const std::wstring& from, const std::wstring& to) {
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        const DWORD code = ::GetLastError();
        if (attempt == 4 || (code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION)) {
            ::SetLastError(code);
            return false;
        }
        ::Sleep(20 * (attempt + 1));
    }
}

// How many names the file at `wide` has (its own entry, not a link's target); 1 when it cannot be told.
DWORD link_count(const std::wstring& wide) {
    const Handle handle(::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info {};
    if (!handle || !::GetFileInformationByHandle(handle.get(), &info)) return 1;
    return info.nNumberOfLinks;
}

// A file open for writing in place, for the copy into a file with other hard links.
class HandleTarget final : public in_place::Target {
public:
    explicit HandleTarget(HANDLE handle) : handle_(handle) {}
    int write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        LARGE_INTEGER position;
        position.QuadPart = static_cast<LONGLONG>(offset);
        if (!::SetFilePointerEx(handle_, position, nullptr, FILE_BEGIN)) return last_errno();
        while (!bytes.empty()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            DWORD written = 0;
            if (!::WriteFile(handle_, bytes.data(), chunk, &written, nullptr)) return last_errno();
            bytes = bytes.subspan(written);
        }
        return 0;
    }
    int resize(std::uint64_t size) override {
        LARGE_INTEGER position;
        position.QuadPart = static_cast<LONGLONG>(size);
        if (!::SetFilePointerEx(handle_, position, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_)) return last_errno();
        return 0;
    }
    int flush() override { return ::FlushFileBuffers(handle_) ? 0 : last_errno(); }

private:
    HANDLE handle_;
};

// The new bytes into the file at `target` itself, which other names share. Its old content is held
// in memory for the copy, which puts it back when it fails half way.
Status copy_into_linked_file(const std::string& path, const std::wstring& target, DWORD attributes,
                             std::span<const std::uint8_t> bytes, std::optional<Permissions> mode,
                             const WriteErrors& errors) {
    auto original = read_file(path);
    if (!original) return errors.create(original.error().os_code());
    const Handle handle(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return errors.create(last_errno());
    HandleTarget file(handle.get());
    if (int error = in_place::copy_over(file, path, bytes, *original)) return errors.write(error);
    if (mode && (*mode & 0200) == 0 && !::SetFileAttributesW(target.c_str(), attributes | FILE_ATTRIBUTE_READONLY))
        return errors.permissions(last_errno());
    return ok_status();
}

Status replace_file_unguarded(const std::string& path, std::span<const std::uint8_t> bytes,
                              std::optional<Permissions> mode) {
    const WriteErrors errors{path};
    if (name_of(path).empty()) return errors.create(EISDIR);
    std::wstring target;
    if (!widen(path, target)) return errors.create(EINVAL);

    std::optional<Permissions> existing;
    bool linked = false;
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return errors.create(EISDIR);
        // Replacing by rename would get past a file that may not be written; refuse as opening it would.
        if (attributes & FILE_ATTRIBUTE_READONLY) return errors.create(EACCES);
        existing = permissions_of(attributes);
        // A symbolic link is replaced itself, whatever its target shares.
        linked = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && link_count(target) > 1;
    } else if (const DWORD code = ::GetLastError(); code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
        return errors.create(errno_of(code));
    }

    TemporaryFile temporary;
    Descriptor fd(create_temporary(path, temporary));
    if (!fd) return errors.create(errno);
    if (int error = write_all(fd.get(), bytes)) return errors.write(error);
    if (::_commit(fd.get()) != 0) return errors.write(errno);
    if (fd.close() != 0) return errors.write(errno);
    // A move would leave the file's other names on the old bytes.
    if (linked) return copy_into_linked_file(path, target, attributes, bytes, mode, errors);

    const std::optional<Permissions> final_mode = mode ? mode : existing;
    if (final_mode && (*final_mode & 0200) == 0 &&
        !::SetFileAttributesW(temporary.wide().c_str(), FILE_ATTRIBUTE_READONLY))
        return errors.permissions(last_errno());

    if (int error = path_parts::run_before_rename_hook(temporary.path(), path)) return errors.write(error);
    if (!move_over(temporary.wide(), target)) return errors.write(last_errno());
    temporary.release();
    return ok_status();
}

}  // namespace

InputFile::InputFile(InputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::_close(handle_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

InputFile::~InputFile() {
    if (handle_ >= 0) ::_close(handle_);
}

Result<InputFile> InputFile::open(const std::string& path) {
    std::wstring wide;
    if (!widen(path, wide)) return Error::os(ErrorKind::OsRead, EINVAL);
    const int fd = ::_wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return Error::os(ErrorKind::OsRead, errno);
    return InputFile(fd);
}

std::uint64_t InputFile::size_hint() const {
    struct _stati64 st {};
    return ::_fstati64(handle_, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::int64_t InputFile::read_some(std::uint8_t* into, std::size_t count, int& error) {
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(count, 1u << 30));
    const int n = ::_read(handle_, into, chunk);
    if (n < 0) error = errno;
    return n;
}

Status replace_file(const std::string& path, std::span<const std::uint8_t> bytes, std::optional<Permissions> mode) {
    try {
        return replace_file_unguarded(path, bytes, mode);
    } catch (const std::bad_alloc&) {
        return Error::os(ErrorKind::CreateOutput, ENOMEM, {path});
    }
}

namespace {

// The volume and file number of what `path` opens to; false when it cannot be opened.
bool handle_information(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    std::wstring wide;
    if (!widen(path, wide)) return false;
    const Handle handle(::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return handle && ::GetFileInformationByHandle(handle.get(), &info);
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info {};
    if (!handle_information(path, info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

FileSystemKind file_system_kind(const std::string& path) {
    // The root of the path's volume: "C:\", or "\\server\share\" for a UNC path.
    std::wstring wide;
    if (!widen(path, wide)) return FileSystemKind::Local;
    wchar_t root[MAX_PATH + 1] = {};
    if (!::GetVolumePathNameW(wide.c_str(), root, MAX_PATH)) return FileSystemKind::Local;
    return ::GetDriveTypeW(root) == DRIVE_REMOTE ? FileSystemKind::Network : FileSystemKind::Local;
}

Result<FileMetadata> file_metadata(const std::string& path) {
    std::wstring wide;
    if (!widen(path, wide)) return Error::os(ErrorKind::OsRead, EINVAL);
    WIN32_FILE_ATTRIBUTE_DATA data {};
    if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data))
        return Error::os(ErrorKind::OsRead, last_errno());
    FileMetadata metadata;
    metadata.size = std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
    metadata.permissions = permissions_of(data.dwFileAttributes);
    metadata.times = {ticks(data.ftLastAccessTime), ticks(data.ftLastWriteTime)};
    return metadata;
}

int create_directories(const std::string& path) {
    std::wstring wide;
    if (!widen(path, wide)) return EINVAL;
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(wide), error);
    if (!error) return 0;
    return error.category() == std::system_category() ? errno_of(static_cast<DWORD>(error.value())) : error.value();
}

Status copy_file_times(const FileTimes& times, const std::string& path) {
    const auto failed = [&path](int code) { return Error::os(ErrorKind::SetFileTimes, code, {quote_path(path)}); };
    std::wstring wide;
    if (!widen(path, wide)) return failed(EINVAL);
    const Handle handle(::CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return failed(last_errno());
    const FILETIME accessed = filetime(times.accessed), modified = filetime(times.modified);
    if (!::SetFileTime(handle.get(), nullptr, &accessed, &modified)) return failed(last_errno());
    return ok_status();
}

std::string system_error_text(int code) {
    char buffer[256] = {};
    if (::strerror_s(buffer, sizeof buffer, code) != 0) return {};
    // The runtime's text for a code it does not know carries no number; the caller adds one.
    if (std::strcmp(buffer, "Unknown error") == 0) return {};
    return buffer;
}

}  // namespace minkpix

#endif  // _WIN32
