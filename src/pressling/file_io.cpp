#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pipeline.h"
#include "png/png.h"

namespace pressling {
namespace {

// One open file descriptor, closed when the owner goes away.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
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

[[maybe_unused]] const char* pick_message(char* gnu_result, const char*) { return gnu_result; }
[[maybe_unused]] const char* pick_message(int xsi_result, const char* buffer) {
    return xsi_result == 0 ? buffer : nullptr;
}

std::string os_message(int code) {
    char buffer[256] = {};
    const char* message = pick_message(strerror_r(code, buffer, sizeof buffer), buffer);
    return message ? std::string(message) : "Unknown error " + std::to_string(code);
}

void append_escaped_code_point(std::string& out, char32_t c) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
    out += hex;
}

bool printable(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
    if (c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F))
        return false;
    if (c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF) return false;
    if (c >= 0xE000 && c <= 0xF8FF) return false;  // private use
    return true;
}

// Decodes one UTF-8 sequence at `s[i]`; returns its length, or 0 when the bytes are not valid UTF-8.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& c) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    std::size_t length;
    char32_t min;
    if (b0 < 0x80) {
        c = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        length = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + length > s.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        c = c << 6 | (byte(i + k) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return length;
}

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
// exist yet). Fails with the errno of the first step that cannot be taken.
Result<std::string, int> resolve_links(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return path;
            return errno;
        }
        if (!S_ISLNK(st.st_mode)) return path;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) return errno;
        target.resize(static_cast<std::size_t>(length));
        path = !target.empty() && target.front() == '/' ? target : directory_of(path) + "/" + target;
    }
    return ELOOP;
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

// Something that is not a regular file (a device, a pipe) has no content to lose: write into it.
std::optional<WriteFailure> write_in_place(const std::string& path, std::span<const std::uint8_t> bytes,
                                           std::optional<mode_t> mode) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd) return WriteFailure{WriteStep::Create, {errno}};
    if (mode && ::fchmod(fd.get(), *mode) != 0) return WriteFailure{WriteStep::SetPermissions, {errno}};
    if (int error = write_all(fd.get(), bytes)) return WriteFailure{WriteStep::Write, {error}};
    if (fd.close() != 0) return WriteFailure{WriteStep::Write, {errno}};
    return std::nullopt;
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

std::optional<WriteFailure> replace_file_unguarded(const std::string& path, std::span<const std::uint8_t> bytes,
                                                   std::optional<mode_t> mode) {
    auto resolved = resolve_links(path);
    if (!resolved) return WriteFailure{WriteStep::Create, {resolved.error()}};
    const std::string target = std::move(resolved.value());
    if (name_of(target).empty()) return WriteFailure{WriteStep::Create, {EISDIR}};

    std::optional<struct stat> existing;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return WriteFailure{WriteStep::Create, {EISDIR}};
        if (!S_ISREG(st.st_mode)) return write_in_place(target, bytes, mode);
        // Replacing by rename would get past a file that may not be written; refuse as opening it would.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return WriteFailure{WriteStep::Create, {errno}};
        existing = st;
    } else if (errno != ENOENT) {
        return WriteFailure{WriteStep::Create, {errno}};
    }

    TemporaryFile temporary;
    FileDescriptor fd(create_temporary(target, temporary));
    if (!fd) return WriteFailure{WriteStep::Create, {errno}};

    if (existing && (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid())) {
        // Best effort: only the owner's group can usually be kept by an unprivileged process.
        [[maybe_unused]] const int ignored = ::fchown(fd.get(), existing->st_uid, existing->st_gid);
    }
    std::optional<mode_t> final_mode = mode;
    if (!final_mode && existing) final_mode = existing->st_mode & 07777;
    if (final_mode && ::fchmod(fd.get(), *final_mode) != 0) return WriteFailure{WriteStep::SetPermissions, {errno}};

    if (int error = write_all(fd.get(), bytes)) return WriteFailure{WriteStep::Write, {error}};
    if (::fsync(fd.get()) != 0) return WriteFailure{WriteStep::Write, {errno}};
    if (fd.close() != 0) return WriteFailure{WriteStep::Write, {errno}};
    if (::rename(temporary.path().c_str(), target.c_str()) != 0) return WriteFailure{WriteStep::Write, {errno}};
    temporary.release();

    // Make the rename itself durable; a directory that cannot be synced changes nothing above.
    FileDescriptor directory(::open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory) ::fsync(directory.get());
    return std::nullopt;
}

EngineError os_failure(std::string message, int code) {
    return EngineError::other(std::move(message) + ": " + OsError{code}.description());
}

struct InputFile {
    Bytes bytes;
    std::optional<struct stat> metadata;  // with `preserve` only
};

Result<InputFile> read_input(const std::string& input, bool preserve) {
    InputFile file;
    if (preserve) {
        struct stat st {};
        if (::stat(input.c_str(), &st) != 0)
            return os_failure("Unable to read metadata from input file " + quote_path(input), errno);
        file.metadata = st;
    }

    FileDescriptor fd(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return EngineError::other("Failed to open file for reading");

    struct stat st {};
    const std::size_t size_hint =
        ::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    file.bytes.reserve(std::max<std::size_t>(size_hint, 8));

    const auto read_some = [&fd](std::uint8_t* into, std::size_t count) -> ssize_t {
        for (;;) {
            const ssize_t n = ::read(fd.get(), into, count);
            if (n >= 0 || errno != EINTR) return n;
        }
    };

    file.bytes.resize(8);
    for (std::size_t have = 0; have < 8;) {
        const ssize_t n = read_some(file.bytes.data() + have, 8 - have);
        if (n <= 0) return EngineError::other("Not a PNG file: too small");
        have += static_cast<std::size_t>(n);
    }
    if (!std::equal(file.bytes.begin(), file.bytes.end(), std::begin(kPngSignature)))
        return EngineError::other("Invalid PNG header detected");

    // Fill the capacity the size promised; beyond it (a growing file, a pipe) read in slices, so that
    // detecting the end costs no reallocation of the whole buffer.
    for (;;) {
        const std::size_t have = file.bytes.size();
        ssize_t n;
        if (file.bytes.capacity() > have) {
            file.bytes.resize(file.bytes.capacity());
            n = read_some(file.bytes.data() + have, file.bytes.size() - have);
            file.bytes.resize(have + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        } else {
            std::uint8_t slice[8192];
            n = read_some(slice, sizeof slice);
            if (n > 0) file.bytes.insert(file.bytes.end(), slice, slice + n);
        }
        if (n < 0) return EngineError::other("Failed to read from file");
        if (n == 0) break;
    }
    return file;
}

Result<FileOutcome> optimize_file_unguarded(const std::string& input, const std::string& output, bool preserve,
                                            const OptimizeOptions& options) {
    auto file = read_input(input, preserve);
    if (!file) return file.error();
    const Bytes& original = file->bytes;

    auto parsed = read_png(original);
    if (!parsed) return parsed.error();
    // The engine sees one still image; written back, an animation would lose every other frame.
    const bool animated = parsed->metadata.animated;
    Bytes optimized;
    if (!animated) optimized = optimize_png(std::move(parsed.value()), options);
    // What was found before the cancel is incomplete: never write it.
    if (options.cancelled()) return EngineError::cancelled();

    std::span<const std::uint8_t> result = optimized;
    FileOutcome outcome = FileOutcome::Optimized;
    if (animated || (optimized.size() >= original.size() && !options.force_output)) {
        outcome = animated ? FileOutcome::Animated : FileOutcome::Unchanged;
        if (same_path(input, output)) return outcome;
        result = original;
    }

    std::optional<mode_t> mode;
    if (file->metadata) mode = file->metadata->st_mode & 07777;
    if (auto failure = replace_file(output, result, mode)) {
        switch (failure->step) {
            case WriteStep::Create: return os_failure("Unable to write to file " + output, failure->error.code);
            case WriteStep::SetPermissions:
                return os_failure("unable to set permissions for output file", failure->error.code);
            case WriteStep::Write: return os_failure("Unable to write to " + output, failure->error.code);
        }
    }

    if (file->metadata) {
        const struct timespec times[2] = {file->metadata->st_atim, file->metadata->st_mtim};
        if (::utimensat(AT_FDCWD, output.c_str(), times, 0) != 0)
            return os_failure("unable to set file times on " + quote_path(output), errno);
    }
    return outcome;
}

EngineError from_exception(const std::exception& e) {
    return EngineError::other(std::string("internal error: ") + e.what());
}

}  // namespace

std::string OsError::description() const { return os_message(code) + " (os error " + std::to_string(code) + ")"; }

std::string quote_path(std::string_view path) {
    std::string out = "\"";
    for (std::size_t i = 0; i < path.size();) {
        char32_t c = 0;
        const std::size_t length = decode_utf8(path, i, c);
        if (length == 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(path[i]));
            out += hex;
            ++i;
            continue;
        }
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\0': out += "\\0"; break;
            default:
                if (printable(c))
                    out.append(path.substr(i, length));
                else
                    append_escaped_code_point(out, c);
        }
        i += length;
    }
    out += '"';
    return out;
}

bool same_path(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

std::optional<WriteFailure> replace_file(const std::string& path, std::span<const std::uint8_t> bytes,
                                         std::optional<mode_t> mode) {
    try {
        return replace_file_unguarded(path, bytes, mode);
    } catch (const std::bad_alloc&) {
        return WriteFailure{WriteStep::Create, {ENOMEM}};
    }
}

// Runs one entry point so that nothing thrown inside the engine escapes it: exhausted memory and any
// other exception become error values.
template <class T, class Operation>
Result<T> guarded(Operation&& operation) {
    try {
        return operation();
    } catch (const std::bad_alloc&) {
        return EngineError::out_of_memory();
    } catch (const std::exception& e) {
        return from_exception(e);
    } catch (...) {
        return EngineError::other("internal error");
    }
}

namespace {

Result<Bytes> optimize_in_memory_unguarded(std::span<const std::uint8_t> png, const OptimizeOptions& options,
                                           const PngMetadata* source) {
    auto parsed = read_png(png);
    if (!parsed) return parsed.error();
    if (source) parsed->metadata = *source;
    if (parsed->metadata.animated) return Bytes(png.begin(), png.end());
    Bytes optimized = optimize_png(std::move(parsed.value()), options);
    if (options.cancelled()) return EngineError::cancelled();
    if (optimized.size() < png.size() || options.force_output) return optimized;
    return Bytes(png.begin(), png.end());
}

}  // namespace

Result<Bytes> optimize_in_memory(std::span<const std::uint8_t> png, const OptimizeOptions& options) {
    return guarded<Bytes>([&] { return optimize_in_memory_unguarded(png, options, nullptr); });
}

Result<Bytes> optimize_in_memory(std::span<const std::uint8_t> png, const OptimizeOptions& options,
                                 const PngMetadata& source) {
    return guarded<Bytes>([&] { return optimize_in_memory_unguarded(png, options, &source); });
}

Result<FileOutcome> optimize_file(const std::string& input, const std::string& output, bool preserve,
                                  const OptimizeOptions& options) {
    return guarded<FileOutcome>([&] { return optimize_file_unguarded(input, output, preserve, options); });
}

}  // namespace pressling
