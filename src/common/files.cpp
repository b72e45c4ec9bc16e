// The system-independent half of the file layer: path arithmetic, whole-file reads, and the facts
// derived from file_metadata, over the primitives of system_files.h (files_posix.cpp,
// files_windows.cpp). The replacement of a file is in replace_file.cpp.
#include "common/files.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>
#include <vector>

#include "path_parts.h"
#include "system_files.h"

namespace minkpix {
namespace path_parts {

std::size_t last_separator(const std::string& path) {
    for (std::size_t i = path.size(); i > 0; --i)
        if (is_separator(path[i - 1])) return i - 1;
    return std::string::npos;
}

std::string directory_of(const std::string& path) {
    auto slash = last_separator(path);
    if (slash == std::string::npos) return ".";
    // Repeated separators end the folder once: "a//b.png" lies in "a".
    while (slash > 0 && is_separator(path[slash - 1])) --slash;
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const auto slash = last_separator(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string temporary_name(const std::string& target) {
    // One generator for the process, seeded from the system's entropy: two processes (or two threads)
    // writing beside the same target draw different names.
    static std::mutex lock;
    static std::mt19937_64 rng = [] {
        std::random_device seed;
        const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        return std::mt19937_64((std::uint64_t{seed()} << 32) ^ seed() ^ now);
    }();
    std::uint64_t draw;
    {
        const std::lock_guard<std::mutex> held(lock);
        draw = rng();
    }
    std::string stem = name_of(target);
    if (stem.size() > 200) stem.resize(200);  // leave room for the suffix within a name's limit
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%012llx.tmp", static_cast<unsigned long long>(draw & 0xFFFFFFFFFFFFull));
    return directory_of(target) + "/." + stem + "." + suffix;
}

}  // namespace path_parts

Result<Bytes> read_file(const std::string& path) {
    const auto failure = [](int code) { return Error::os(ErrorKind::OsRead, code); };
    system_files::OpenFile file;
    if (int error = system_files::open_for_reading(path, file)) return failure(error);

    Bytes bytes;
    try {
        // The size is a hint only: the file may change while it is read. One byte beyond it lets the
        // read that finds the end fit without growing the buffer.
        const std::uint64_t hint = system_files::size_hint(file.get());
        bytes.resize(hint > 0 ? static_cast<std::size_t>(hint) + 1 : 65536);
        std::size_t length = 0;
        for (;;) {
            if (length == bytes.size()) bytes.resize(bytes.size() * 2);
            int error = 0;
            const std::int64_t got = system_files::read_some(file.get(), std::span(bytes).subspan(length), error);
            if (got < 0) return failure(error);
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

bool same_file(const std::string& a, const std::string& b) {
    const auto first = file_identity(a);
    return first && first == file_identity(b);
}

bool on_network_file_system(const std::string& folder) { return file_system_kind(folder) == FileSystemKind::Network; }

Status create_parent_directories(const std::string& path) {
    // A path without a folder part ("a.png", or "dir/" itself) needs nothing made.
    if (path_parts::last_separator(path) == std::string::npos || path_parts::name_of(path).empty()) return ok_status();
    const std::string parent = path_parts::directory_of(path);
    if (path_exists(parent)) return ok_status();
    if (const int error = create_directories(parent)) return Error::os(ErrorKind::CreateDirectory, error, {parent});
    return ok_status();
}

std::uint64_t file_size_or_zero(const std::string& path) {
    const auto info = file_metadata(path);
    return info ? info->size : 0;
}

bool path_exists(const std::string& path) { return file_metadata(path).ok(); }

std::optional<Permissions> permission_bits(const std::string& path) {
    const auto info = file_metadata(path);
    if (!info) return std::nullopt;
    return info->permissions;
}

}  // namespace minkpix
