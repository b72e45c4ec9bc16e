// The ancillary chunks an input carries and which of them may travel to the optimised file. Most say
// how the picture is meant to be shown (colour space, physical size) and hold whatever the image's
// samples are; a few (bKGD, sBIT, hIST, pCAL) are written in terms of the colour type, bit depth or
// palette, which the engine may change, so they are rewritten for the new image or left out.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "pressling/pressling.h"
#include "raw_image.h"

namespace pressling {

// Where a chunk stood in its file, which decides where it may stand in the new one.
enum class ChunkPlace : std::uint8_t { BeforePalette, BeforeImageData, AfterImageData };

struct AncillaryChunk {
    std::array<char, 4> type;
    Bytes data;
    ChunkPlace place;

    std::string_view name() const { return {type.data(), type.size()}; }
    friend bool operator==(const AncillaryChunk&, const AncillaryChunk&) = default;
};

// What an input says beside its pixels: the header its chunks were written for, the chunks in file
// order, and whether it is an animation (an acTL chunk), whose frames a still-image engine would lose.
struct PngMetadata {
    ImageHeader header;
    std::vector<AncillaryChunk> chunks;
    bool animated = false;
};

// The chunks `policy` keeps, rewritten for `written` (the header of the image the output holds) where
// they depend on `original`'s colour type, bit depth or palette, and left out where they cannot be.
// At most one of each chunk that the PNG standard allows once (the first), no sRGB beside a kept iCCP,
// and under StripPolicy::None no unknown chunk that is unsafe to copy into a file whose image data changed.
[[nodiscard]] std::vector<AncillaryChunk> chunks_for_output(std::span<const AncillaryChunk> chunks, StripPolicy policy,
                                                            const ImageHeader& original, const ImageHeader& written);

// Whether the policy keeps an ICC profile, which is either a grey or a colour profile: the image must
// then stay in its colour family (grey stays grey, colour and palette stay colour).
[[nodiscard]] bool policy_pins_color_family(std::span<const AncillaryChunk> chunks, StripPolicy policy);

}  // namespace pressling
