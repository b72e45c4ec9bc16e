// Which APPn and COM markers of a JPEG input travel to its output. The library writes the JFIF and
// Adobe markers itself; everything else is chosen here from what the input held.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/strip_policy.h"

namespace minkpix::jpeg {

struct JpegMarker {
    int code;  // 0xE0..0xEF for APP0..APP15, 0xFE for COM
    std::vector<std::uint8_t> data;
    friend bool operator==(const JpegMarker&, const JpegMarker&) = default;
};

// What the writer must do beside copying `markers`: keep the input's JFIF density or not.
struct MarkerPlan {
    std::vector<JpegMarker> markers;
    bool keep_density = false;
};

// StripPolicy::All keeps nothing. StripPolicy::Safe keeps every ICC profile segment (APP2 "ICC_PROFILE") in order,
// the JFIF density, and the Exif orientation as a new Exif segment that holds nothing else (no place,
// camera or time), written only when the orientation is not the normal one. StripPolicy::None keeps every
// marker and the density, except the JFIF and Adobe segments: the writer makes those itself for the
// colour space it writes, and an input's Adobe segment would name the wrong colour transform.
[[nodiscard]] MarkerPlan plan_markers(std::span<const JpegMarker> input, StripPolicy strip);

// The orientation (1..8) of the first Exif segment that has one.
[[nodiscard]] std::optional<std::uint16_t> exif_orientation(std::span<const JpegMarker> markers);

// An APP1 payload: "Exif\0\0" and a big-endian TIFF structure whose only entry is the orientation.
[[nodiscard]] std::vector<std::uint8_t> minimal_exif(std::uint16_t orientation);

}  // namespace minkpix::jpeg
