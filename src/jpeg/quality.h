// The quality a JPEG was saved at, estimated from its quantisation tables, so that a file already at
// or below the requested quality is not decoded and encoded again (which would lose detail a second
// time for little or no gain).
#pragma once

#include <span>

#include "jpeg/jpeg.h"

namespace minkpix::jpeg {

// The table an encoder derives from `base` at `quality` (1..100) with the usual scaling of quality
// to a percentage of the base table, each step between 1 and 255.
[[nodiscard]] QuantTable scaled_table(const QuantTable& base, int quality);

// The quality (1..100) whose scaled tables, from any of the encoder's base table sets, come closest to
// `tables` (sum of absolute differences; chroma counted when both have it). Among equally close
// qualities the lowest wins: a file whose tables equal those of several qualities is no better than
// the lowest of them.
[[nodiscard]] int estimate_quality(const QuantTables& tables, std::span<const QuantTables> base_sets);

}  // namespace minkpix::jpeg
