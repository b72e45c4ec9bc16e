// The engine's entry points for one file, and the safe file replacement that every writer of the
// package uses.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "options.h"
#include "png/ancillary.h"
#include "png/raw_image.h"
#include "result.h"

namespace pressling {

// What optimize_file did with a file it read.
enum class FileOutcome : std::uint8_t {
    Optimized,  // a smaller file was written
    Unchanged,  // nothing smaller was found: the input stays (or was copied) as it is
    Animated,   // an animated PNG, left as it is (or copied) so that no frame is lost
};

// Reads `input`, optimises it and writes the result (or a copy of the input when nothing smaller was
// found, or when it is an animation) to `output`. When output and input are the same path and the
// input stays, nothing is written. With `preserve` the output gets the input's permission bits and
// access/modification times.
Result<FileOutcome> optimize_file(const std::string& input, const std::string& output, bool preserve,
                                  const OptimizeOptions& options);

// The optimised PNG, or a copy of the input bytes when the result is not strictly smaller or the
// input is an animation.
Result<Bytes> optimize_in_memory(std::span<const std::uint8_t> png, const OptimizeOptions& options);

// The same for a PNG made from another one (a quantised copy): the chunks that the policy keeps come
// from `source`, the original's metadata (read_png_metadata).
Result<Bytes> optimize_in_memory(std::span<const std::uint8_t> png, const OptimizeOptions& options,
                                 const PngMetadata& source);

// The metadata of a PNG file held in memory: its header, ancillary chunks and whether it is animated,
// checked as a full read checks them but without decoding the image data.
Result<PngMetadata> read_png_metadata(std::span<const std::uint8_t> file);

// A path as error messages show it: in double quotes, with \\, \", \t, \r, \n and \0 escaped and other
// non-printable characters written as \u{hex}.
std::string quote_path(std::string_view path);

// Whether two paths name the same entry, compared component by component: repeated separators and
// "." components do not matter, ".." and links are not resolved, letter case matters.
bool same_path(std::string_view a, std::string_view b);

// A failure reported by the operating system: its errno and the step that failed.
struct OsError {
    int code = 0;
    // "No such file or directory (os error 2)"
    std::string description() const;
};

enum class WriteStep : std::uint8_t { Create, SetPermissions, Write };

struct WriteFailure {
    WriteStep step;
    OsError error;
};

// Replaces the content of `path` without ever leaving it half written: the bytes go to a new
// temporary file in the same directory, which is flushed and then renamed over `path`. A symbolic
// link at `path` is followed and its target replaced. The new file gets `mode` when given, else the
// permission bits of the file it replaces, else the default for new files. On failure the temporary
// file is removed and `path` is untouched.
std::optional<WriteFailure> replace_file(const std::string& path, std::span<const std::uint8_t> bytes,
                                         std::optional<mode_t> mode = std::nullopt);

}  // namespace pressling
