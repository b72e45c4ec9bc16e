#include "recode.h"

#include <utility>

namespace minkpix::jpeg {

Result<EncodedJpeg, JpegFailure> smallest_coding(EncodedJpeg encoded, StripPolicy strip,
                                                 const std::atomic<bool>* cancel, unsigned threads) {
    auto source = open_jpeg(encoded.bytes(), strip, cancel);
    if (!source) return source.error();
    // The encoder searched the progressive scans already; a rewrite in them gives its own bytes.
    auto rewritten = transcode_jpeg(std::move(source).value(), JpegScans::Fixed, threads);
    if (!rewritten) return rewritten.error();
    if (rewritten->bytes().size() >= encoded.bytes().size()) return encoded;
    // A rewrite that lost anything would pass for the encode: the encode itself is the safe answer.
    if (!check_same_coefficients(encoded.bytes(), rewritten->bytes())) return encoded;
    return std::move(rewritten).value();
}

}  // namespace minkpix::jpeg
