#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <iterator>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#include "common/files.h"
#include "common/text.h"
#include "pipeline.h"
#include "png/png.h"

namespace pressling {
namespace {

struct InputFile {
    Bytes bytes;
    std::optional<struct stat> metadata;  // with `preserve` only
};

// Reads the signature before the rest, so that a file that is no PNG (or a device without end)
// fails after eight bytes.
Result<InputFile> read_input(const std::string& input, bool preserve) {
    InputFile file;
    if (preserve) {
        struct stat st {};
        if (::stat(input.c_str(), &st) != 0)
            return Error::os(ErrorKind::ReadMetadata, errno, {minkpix::quote_path(input)});
        file.metadata = st;
    }

    minkpix::FileDescriptor fd(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return Error(ErrorKind::OpenForReading);

    struct stat st {};
    const std::size_t size_hint =
        ::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    file.bytes.reserve(std::max<std::size_t>(size_hint, 8));

    file.bytes.resize(8);
    for (std::size_t have = 0; have < 8;) {
        const ssize_t n = minkpix::read_some(fd.get(), file.bytes.data() + have, 8 - have);
        if (n <= 0) return Error(ErrorKind::InputTooSmall);
        have += static_cast<std::size_t>(n);
    }
    if (!std::equal(file.bytes.begin(), file.bytes.end(), std::begin(kPngSignature)))
        return Error(ErrorKind::InvalidPngHeader);

    // Fill the capacity the size promised; beyond it (a growing file, a pipe) read in slices, so that
    // detecting the end costs no reallocation of the whole buffer.
    for (;;) {
        const std::size_t have = file.bytes.size();
        ssize_t n;
        if (file.bytes.capacity() > have) {
            file.bytes.resize(file.bytes.capacity());
            n = minkpix::read_some(fd.get(), file.bytes.data() + have, file.bytes.size() - have);
            file.bytes.resize(have + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        } else {
            std::uint8_t slice[8192];
            n = minkpix::read_some(fd.get(), slice, sizeof slice);
            if (n > 0) file.bytes.insert(file.bytes.end(), slice, slice + n);
        }
        if (n < 0) return Error(ErrorKind::ReadFromFile);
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
    if (options.cancelled()) return Error(ErrorKind::Cancelled);

    std::span<const std::uint8_t> result = optimized;
    FileOutcome outcome = FileOutcome::Optimized;
    if (animated || (optimized.size() >= original.size() && !options.force_output)) {
        outcome = animated ? FileOutcome::Animated : FileOutcome::Unchanged;
        if (minkpix::same_path(input, output)) return outcome;
        result = original;
    }

    std::optional<mode_t> mode;
    if (file->metadata) mode = file->metadata->st_mode & 07777;
    if (Status written = minkpix::replace_file(output, result, mode); !written) return written.error();

    if (file->metadata) {
        if (Status timed = minkpix::copy_file_times(*file->metadata, output); !timed) return timed.error();
    }
    return outcome;
}

// Runs one entry point so that nothing thrown inside the engine escapes it: exhausted memory and any
// other exception become error values.
template <class T, class Operation>
Result<T> guarded(Operation&& operation) {
    try {
        return operation();
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::OutOfMemory);
    } catch (const std::exception& e) {
        return Error(ErrorKind::InternalException, {e.what()});
    } catch (...) {
        return Error(ErrorKind::InternalUnknown);
    }
}

Result<Bytes> optimize_in_memory_unguarded(std::span<const std::uint8_t> png, const OptimizeOptions& options,
                                           const PngMetadata* source) {
    auto parsed = read_png(png);
    if (!parsed) return parsed.error();
    if (source) parsed->metadata = *source;
    if (parsed->metadata.animated) return Bytes(png.begin(), png.end());
    Bytes optimized = optimize_png(std::move(parsed.value()), options);
    if (options.cancelled()) return Error(ErrorKind::Cancelled);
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
