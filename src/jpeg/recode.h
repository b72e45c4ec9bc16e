// A re-encode as the user functions write it: the encoder's own scans are not always the smallest
// coding of its coefficients (a sequential scan wins on many small pictures), and a file written in
// a coding the lossless rewrite can beat would shrink again when its output is optimised a second
// time with the same options. Each re-encode that is kept is therefore rewritten once more in the
// scans the encoder did not search, so that every output is its own fixed point; its own search
// already gave the smallest progressive coding, so the rewrite's costliest candidate is left out.
#pragma once

#include <atomic>

#include "jpeg/jpeg.h"

namespace minkpix::jpeg {

// `encoded` or its lossless rewrite (the same coefficients, under the same strip policy), whichever
// is smaller; the rewrite is taken only when its coefficients are checked to be the encode's own.
[[nodiscard]] Result<EncodedJpeg, JpegFailure> smallest_coding(EncodedJpeg encoded, StripPolicy strip,
                                                               const std::atomic<bool>* cancel, unsigned threads);

}  // namespace minkpix::jpeg
