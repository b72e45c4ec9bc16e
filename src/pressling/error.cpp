/*
 * Builds an error's display text from its kind, splicing in the stored detail only for kinds that
 * carry one.
 */
#include "error.h"

namespace pressling {

std::string EngineError::message() const {
    switch (kind_) {
        case Kind::NotPNG: return "Invalid header detected; Not a PNG file";
        case Kind::InvalidData: return "Invalid data found; unable to read PNG file";
        case Kind::TruncatedData: return "Missing data in the file; the file is truncated";
        case Kind::ChunkMissing: return "Chunk " + detail_ + " missing or empty";
        // The text omits the exceeded size; limit() still returns it.
        case Kind::DeflatedDataTooLong: return "deflated data too long";
        case Kind::Other: return detail_;
    }
    // Reached only if kind_ matches no enumerator, since every case above returns.
    return detail_;
}

}  // namespace pressling
