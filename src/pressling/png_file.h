// Reading a PNG file from disk, with the checks that make a folder of strangers' files safe to read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/files.h"
#include "pressling/pressling.h"

namespace pressling {

struct InputFile {
    Bytes bytes;
    std::optional<minkpix::FileMetadata> metadata;  // with `preserve` only
};

// The whole of `input`, and its file system metadata (taken before anything can write it) when
// `preserve` asks for it. The signature is read before the rest, so that a file that is no PNG (or a
// device without end) fails after eight bytes.
Result<InputFile> read_png_file(const std::string& input, bool preserve);

// The check of a PNG's first eight bytes that reading a file makes, for bytes that came from
// elsewhere: fewer than eight are too small, and eight that are not the signature no PNG header.
// An image in memory fails with the same text as a file of the same bytes.
Status check_png_start(std::span<const std::uint8_t> bytes);

}  // namespace pressling
