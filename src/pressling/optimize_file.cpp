// Optimising a file on disk: read it, run the engine, and write the result (or leave the input)
// without ever leaving a half-written output.
#include <utility>

#include "common/files.h"
#include "guarded.h"
#include "pipeline.h"
#include "png/png.h"
#include "png_file.h"

namespace pressling {
namespace {

Result<FileOutcome> optimize_file_unguarded(const std::string& input, const std::string& output, bool preserve,
                                            const OptimizeOptions& options) {
    auto file = read_png_file(input, preserve);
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

    std::optional<minkpix::Permissions> mode;
    if (file->metadata) mode = file->metadata->permissions;
    if (Status written = minkpix::replace_file(output, result, mode); !written) return written.error();

    if (file->metadata) {
        if (Status timed = minkpix::copy_file_times(file->metadata->times, output); !timed) return timed.error();
    }
    return outcome;
}

}  // namespace

Result<FileOutcome> optimize_file(const std::string& input, const std::string& output, bool preserve,
                                  const OptimizeOptions& options) {
    return guarded<FileOutcome>([&] { return optimize_file_unguarded(input, output, preserve, options); });
}

}  // namespace pressling
