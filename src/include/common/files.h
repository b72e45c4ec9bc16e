// The operating-system side of the package: reading files, the safe replacement of a file's
// content, the few facts about paths that the package asks, and the text of a system error. Every
// call to the operating system lives behind this header: the algorithms are written once
// (files.cpp, replace_file.cpp) over the primitives of src/common/system_files.h, which each system
// family implements (files_posix.cpp, files_windows.cpp); everything else is standard C++.
//
// Paths are UTF-8 on every system. Error codes are errno values; on Windows the system's own codes
// are mapped to the nearest errno value, so that one table of texts serves every system.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/bytes.h"
#include "common/result.h"

namespace minkpix {

// Permission bits in the POSIX layout (0644, 0444, ...). On Windows only the read-only attribute
// exists: it reads as 0444 (0666 when writable) and is set by a word without the owner's write bit.
using Permissions = std::uint32_t;

// A file's access and modification times, in the system's own units and epoch: something to carry
// from one file to another, not to compute with.
struct FileTimes {
    std::int64_t accessed = 0;
    std::int64_t modified = 0;
};

// What the package keeps of a file it rewrites: its permissions and times.
struct FileMetadata {
    std::uint64_t size = 0;
    Permissions permissions = 0;
    FileTimes times;
};

// The whole content of `path`. A failure is an OsRead carrying the errno; allocation failure is
// reported as ENOMEM, not thrown.
[[nodiscard]] Result<Bytes> read_file(const std::string& path);

// Replaces the content of `path` without ever leaving it half written: the bytes go to a new
// temporary file in the same directory, which is flushed and then renamed over `path`. On POSIX
// systems a symbolic link at `path` is followed and its target replaced; on Windows the entry at
// `path` itself is replaced. The new file gets `mode` when given, else the permissions of the file it
// replaces, else the default for new files; they are set before the first byte is written, so the
// file never shows its content under wider permissions than it ends with. On failure the temporary
// file is removed and `path` is untouched; the error is CreateOutput, SetPermissions or WriteOutput,
// by the step that failed, with the errno.
//
// A regular file with other hard links keeps its identity, so that every name shows the new bytes:
// they are written and flushed to the temporary file first (a full disk shows there, before the file
// is touched), then copied into the file itself, which gets `mode` when given, is cut to their length
// and flushed; its owner stays. For that copy the file's old content is read into memory beforehand,
// and a copy that fails half way writes it back, and gives back the old permissions, before the
// WriteOutput failure returns.
[[nodiscard]] Status replace_file(const std::string& path, std::span<const std::uint8_t> bytes,
                                  std::optional<Permissions> mode = std::nullopt);

// Which file a path names: its volume and its file number there, links followed. Two paths with the
// same identity are one file, whatever links, "..", letter case or hard links lie between them.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t number = 0;
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the regular file `path` names; none for a missing path or anything but a file.
[[nodiscard]] std::optional<FileIdentity> file_identity(const std::string& path);

// True when both paths name the same regular file by identity, so that writing one would destroy
// the other before it was read.
[[nodiscard]] bool same_file(const std::string& a, const std::string& b);

// What serves the file system a path lies on, as far as the package cares.
enum class FileSystemKind : std::uint8_t {
    Local,
    Network,  // shared over a network (NFS, SMB/CIFS, Lustre, AFS, ...)
};

// The kind of file system `path` lies on; a path that cannot be examined counts as local.
[[nodiscard]] FileSystemKind file_system_kind(const std::string& path);

// True when `folder` lies on a file system shared over a network, where SQLite's WAL mode, which
// needs memory shared between the processes, is not safe.
[[nodiscard]] bool on_network_file_system(const std::string& folder);

// The metadata of `path` (links followed), if it can be examined; the errno otherwise.
[[nodiscard]] Result<FileMetadata> file_metadata(const std::string& path);

// The size of the file `path` names (links followed), 0 when it cannot be examined.
[[nodiscard]] std::uint64_t file_size_or_zero(const std::string& path);

// True when the file system has metadata for `path` (links followed); a directory counts.
[[nodiscard]] bool path_exists(const std::string& path);

// The permission bits of `path`, if it can be examined.
[[nodiscard]] std::optional<Permissions> permission_bits(const std::string& path);

// Creates `path` and every missing directory above it; 0 or the errno.
[[nodiscard]] int create_directories(const std::string& path);

// Creates the missing folder that `path` lies in, with its ancestors (an existing one, or a path
// without a folder part, is no error). A failure is CreateDirectory naming the folder, with the errno.
[[nodiscard]] Status create_parent_directories(const std::string& path);

// Gives `path` the access and modification times in `times`, which the caller takes before it
// writes `path` (the output may be the input itself). A failure is SetFileTimes with the errno.
[[nodiscard]] Status copy_file_times(const FileTimes& times, const std::string& path);

// The system's text for an errno value, without the code; "" when it has none.
[[nodiscard]] std::string system_error_text(int code);

}  // namespace minkpix
