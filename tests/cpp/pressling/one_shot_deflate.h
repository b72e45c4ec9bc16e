// A zlib stream made on a compression context of its own, for tests that need one stream and compare
// it with what the engine wrote.
#pragma once

#include <optional>
#include <span>

#include "pressling/deflate/zlib_codec.h"

namespace pressling {

inline Result<Bytes> deflate(std::span<const std::uint8_t> data, DeflateLevel level, std::optional<std::uint64_t> cap) {
    CompressionContext context;
    auto stream = context.compress(data, level, cap);
    if (!stream) return stream.error();
    return Bytes(stream->begin(), stream->end());
}

}  // namespace pressling
