// The engine's entry points for one file.
#pragma once

#include <span>
#include <string>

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

}  // namespace pressling
