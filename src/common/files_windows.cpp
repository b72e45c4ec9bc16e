// The file layer on Windows: the primitives of system_files.h and the facts about paths that files.h
// asks. Paths arrive as UTF-8 and reach the system as UTF-16 through its wide functions, so any name
// works whatever the code page; files are handles, which know no text mode (no CR-LF translation, no
// stop at Ctrl-Z); the rename is MoveFileExW with MOVEFILE_REPLACE_EXISTING and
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

#include <windows.h>

#include "common/files.h"
#include "common/text.h"
#include "path_parts.h"
#include "system_files.h"

namespace minkpix {

bool path_parts::is_separator(char c) { return c == '/' || c == '\\'; }

namespace {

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

HANDLE handle_of(system_files::Native file) { return reinterpret_cast<HANDLE>(file); }

int opened(HANDLE handle, system_files::OpenFile& file) {
    if (handle == INVALID_HANDLE_VALUE) return last_errno();
    file = system_files::OpenFile(reinterpret_cast<system_files::Native>(handle));
    return 0;
}

// Opens `path` with the given access; readers and writers of the package's own share with each other
// (the tests read a file while it is being written), and a handle is never inherited by a child.
int open_wide(const std::string& path, DWORD access, DWORD disposition, system_files::OpenFile& file) {
    std::wstring wide;
    if (!widen(path, wide)) return EINVAL;
    return opened(::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr),
                  file);
}

// WriteFile and ReadFile take at most a DWORD's worth at once.
DWORD chunk_of(std::size_t size) { return static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)); }

}  // namespace

namespace system_files {

int close(Native file) { return ::CloseHandle(handle_of(file)) ? 0 : last_errno(); }

int open_for_reading(const std::string& path, OpenFile& file) {
    return open_wide(path, GENERIC_READ, OPEN_EXISTING, file);
}

// FILE_READ_ATTRIBUTES with the write access: set_permissions reads the attributes it keeps.
int open_for_writing(const std::string& path, bool truncate, OpenFile& file) {
    return open_wide(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, truncate ? TRUNCATE_EXISTING : OPEN_EXISTING, file);
}

int create_new(const std::string& path, OpenFile& file) {
    return open_wide(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, CREATE_NEW, file);
}

// The read-only attribute, which would stop the removal, is cleared first.
int remove_file(const std::string& path) {
    std::wstring wide;
    if (!widen(path, wide)) return EINVAL;
    ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    return ::DeleteFileW(wide.c_str()) ? 0 : last_errno();
}

std::int64_t read_some(Native file, std::span<std::uint8_t> into, int& error) {
    DWORD got = 0;
    if (::ReadFile(handle_of(file), into.data(), chunk_of(into.size()), &got, nullptr)) return got;
    const DWORD code = ::GetLastError();
    // The writer of a pipe has gone: its end.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    error = errno_of(code);
    return -1;
}

std::int64_t write_some(Native file, std::span<const std::uint8_t> bytes, int& error) {
    DWORD written = 0;
    if (::WriteFile(handle_of(file), bytes.data(), chunk_of(bytes.size()), &written, nullptr)) return written;
    error = last_errno();
    return -1;
}

int seek(Native file, std::uint64_t offset) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(handle_of(file), position, nullptr, FILE_BEGIN) ? 0 : last_errno();
}

int resize(Native file, std::uint64_t size) {
    if (int error = seek(file, size)) return error;
    return ::SetEndOfFile(handle_of(file)) ? 0 : last_errno();
}

int flush(Native file) { return ::FlushFileBuffers(handle_of(file)) ? 0 : last_errno(); }

int set_permissions(Native file, Permissions mode) {
    FILE_BASIC_INFO info{};
    if (!::GetFileInformationByHandleEx(handle_of(file), FileBasicInfo, &info, sizeof info)) return last_errno();
    DWORD attributes = info.FileAttributes & ~DWORD{FILE_ATTRIBUTE_NORMAL};
    attributes =
        (mode & 0200) == 0 ? attributes | FILE_ATTRIBUTE_READONLY : attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (attributes == info.FileAttributes) return 0;
    // Zero times leave the file's times as they are; no attribute at all is written as NORMAL.
    FILE_BASIC_INFO change{};
    change.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(handle_of(file), FileBasicInfo, &change, sizeof change) ? 0 : last_errno();
}

std::uint64_t size_hint(Native file) {
    LARGE_INTEGER size;
    if (::GetFileType(handle_of(file)) != FILE_TYPE_DISK || !::GetFileSizeEx(handle_of(file), &size)) return 0;
    return size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

int examine(const std::string& path, Entry& entry) {
    entry = Entry{};
    std::wstring wide;
    if (!widen(path, wide)) return EINVAL;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = ::GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? 0 : errno_of(code);
    }
    entry.kind = attributes & FILE_ATTRIBUTE_DIRECTORY ? Entry::Kind::Directory : Entry::Kind::Regular;
    entry.permissions = permissions_of(attributes);
    // A symbolic link is replaced itself, whatever its target shares.
    entry.links = attributes & FILE_ATTRIBUTE_REPARSE_POINT ? 1 : link_count(wide);
    if (attributes & FILE_ATTRIBUTE_READONLY) entry.write_refused = EACCES;
    return 0;
}

int write_target(const std::string& path, std::string& target) {
    target = path;
    return 0;
}

void keep_owner(Native, const Entry&) {}

int rename_over(const std::string& from, const std::string& to) {
    std::wstring wide_from, wide_to;
    if (!widen(from, wide_from) || !widen(to, wide_to)) return EINVAL;
    return move_over(wide_from, wide_to) ? 0 : last_errno();
}

// MOVEFILE_WRITE_THROUGH made the rename durable before it returned.
void flush_folder(const std::string&) {}

}  // namespace system_files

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
