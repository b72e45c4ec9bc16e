// An image as the engine works on it: header plus unfiltered pixel bytes. A RawImage is never changed
// once built; transforms return a new one, and images are shared by reference counting so that
// keeping one as a trial candidate costs no copy.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "../headers.h"

namespace pressling {

struct RawImage {
    ImageHeader header;
    // Every scan line without filter bytes, one after the other (for an interlaced image, the
    // reduced images of passes 1 to 7 in order). Samples below 8 bits are packed MSB first, 16-bit
    // samples big-endian, each line starts on a byte boundary.
    Bytes data;

    // Stream length plus key chunk size: the figure by which trials are compared.
    std::uint64_t estimated_output_size(std::uint64_t compressed_length) const {
        return compressed_length + header.key_chunk_size();
    }
};

using ImagePtr = std::shared_ptr<const RawImage>;

inline ImagePtr make_image(ImageHeader header, Bytes data) {
    return std::make_shared<const RawImage>(RawImage{std::move(header), std::move(data)});
}

}  // namespace pressling
