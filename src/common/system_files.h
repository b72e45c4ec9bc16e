// The calls into the operating system that the file layer's algorithms (replace_file.cpp, files.cpp)
// are written over, one implementation per system family: files_posix.cpp and files_windows.cpp.
// Each call does one thing the system offers and returns 0 or the errno of its failure (Windows
// codes mapped to the nearest errno value); what to retry, what to undo and which error kind a
// failure becomes are the callers' business, decided once for every system.
//
// Paths are UTF-8 on every system.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "common/files.h"

namespace minkpix::system_files {

// What the system hands out for an open file: a descriptor on POSIX systems, a HANDLE on Windows.
using Native = std::intptr_t;
// No file; INVALID_HANDLE_VALUE on Windows, which is what its CreateFileW returns on failure.
inline constexpr Native kNoFile = -1;

// Closes `file`; 0, or the error that a deferred write may surface only here.
[[nodiscard]] int close(Native file);

// An open file, closed when the owner goes away.
class OpenFile {
public:
    OpenFile() = default;
    explicit OpenFile(Native file) : file_(file) {}
    OpenFile(OpenFile&& other) noexcept : file_(std::exchange(other.file_, kNoFile)) {}
    OpenFile& operator=(OpenFile&& other) noexcept {
        if (this != &other) {
            static_cast<void>(close());
            file_ = std::exchange(other.file_, kNoFile);
        }
        return *this;
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() { static_cast<void>(close()); }

    [[nodiscard]] Native get() const { return file_; }
    explicit operator bool() const { return file_ != kNoFile; }
    // Closes now; the caller that wrote through the file checks the result.
    [[nodiscard]] int close() {
        const Native file = std::exchange(file_, kNoFile);
        return file == kNoFile ? 0 : system_files::close(file);
    }

private:
    Native file_ = kNoFile;
};

// Opens the file `path` names for reading, in binary mode, not inherited by child processes.
[[nodiscard]] int open_for_reading(const std::string& path, OpenFile& file);

// Opens the existing entry `path` for writing from its start; `truncate` cuts it to nothing first.
[[nodiscard]] int open_for_writing(const std::string& path, bool truncate, OpenFile& file);

// Creates the file `path`, which must not exist yet (EEXIST when it does), empty, open for writing
// and not inherited by child processes, with the system's default permissions for a new file.
[[nodiscard]] int create_new(const std::string& path, OpenFile& file);

// Removes the file `path`, a read-only one too.
int remove_file(const std::string& path);

// Up to `into.size()` bytes from the current position, 0 at the end, resuming after a signal; -1 with
// the errno in `error`.
[[nodiscard]] std::int64_t read_some(Native file, std::span<std::uint8_t> into, int& error);

// Up to `bytes.size()` bytes written at the current position, resuming after a signal; -1 with the
// errno in `error`.
[[nodiscard]] std::int64_t write_some(Native file, std::span<const std::uint8_t> bytes, int& error);

// Moves the position of `file` to `offset` bytes from its start.
[[nodiscard]] int seek(Native file, std::uint64_t offset);

// Cuts or extends `file` to `size` bytes.
[[nodiscard]] int resize(Native file, std::uint64_t size);

// Waits until what was written to `file` is on the disk.
[[nodiscard]] int flush(Native file);

// Gives `file` the permissions `mode` (on Windows: read-only when the owner's write bit is clear,
// writable otherwise; its other attributes stay).
[[nodiscard]] int set_permissions(Native file, Permissions mode);

// The size of `file` now, 0 when the system cannot tell (a pipe, a device).
[[nodiscard]] std::uint64_t size_hint(Native file);

// What stands at a path that is about to be written.
struct Entry {
    enum class Kind : std::uint8_t { Missing, Regular, Directory, Other };
    Kind kind = Kind::Missing;
    Permissions permissions = 0;
    // The names a regular file has; a symbolic link that Windows replaces itself counts as one.
    std::uint64_t links = 1;
    // The errno that opening the entry for writing would meet, 0 when it may be written.
    int write_refused = 0;
    // The owning user and group, on the systems that keep them (0 on Windows).
    std::uint64_t user = 0;
    std::uint64_t group = 0;
};

// Examines `path` without opening it; a missing entry is no failure but Kind::Missing.
[[nodiscard]] int examine(const std::string& path, Entry& entry);

// The entry that a write through `path` reaches: on POSIX systems symbolic links are followed (to an
// entry that need not exist yet), on Windows it is `path` itself.
[[nodiscard]] int write_target(const std::string& path, std::string& target);

// Gives `file` the owner of `entry` where the system keeps owners; best effort, since an unprivileged
// process can usually keep only the group.
void keep_owner(Native file, const Entry& entry);

// Renames the file `from` over `to`, which it replaces whole (the old file or the new one, never a
// mix, whoever looks).
[[nodiscard]] int rename_over(const std::string& from, const std::string& to);

// Makes the renames within `folder` durable, where the system asks for that separately; best effort.
void flush_folder(const std::string& folder);

}  // namespace minkpix::system_files
