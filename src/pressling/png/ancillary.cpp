// Which ancillary chunks survive, and how the few that are written in terms of the image's format are
// carried into a new format. A chunk that cannot be said exactly in the new format is left out rather
// than approximated: a wrong background colour or significant-bit count is worse than none.
#include "ancillary.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace pressling {
namespace {

bool is(const AncillaryChunk& chunk, const char (&name)[5]) { return std::memcmp(chunk.type.data(), name, 4) == 0; }

bool is_any(const AncillaryChunk& chunk, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (std::memcmp(chunk.type.data(), name, 4) == 0) return true;
    return false;
}

// What decides how the picture is shown: colour space, dynamic range and physical size.
bool shows_picture(const AncillaryChunk& c) {
    return is_any(c, {"iCCP", "sRGB", "gAMA", "cHRM", "cICP", "mDCv", "cLLi", "pHYs"});
}

// Chunks this file format defines that hold nothing tied to the samples' encoding, so they stay true
// whatever colour type and bit depth the image is written in.
bool format_independent(const AncillaryChunk& c) {
    return shows_picture(c) ||
           is_any(c, {"sPLT", "tIME", "tEXt", "zTXt", "iTXt", "eXIf", "oFFs", "sCAL", "sTER", "gIFg", "gIFx"});
}

// Chunks that may appear several times; of every other chunk the first is kept.
bool repeatable(const AncillaryChunk& c) { return is_any(c, {"sPLT", "tEXt", "zTXt", "iTXt"}); }

// The fifth bit of the fourth letter: set (lower case) when an editor that changed the image data may
// still copy a chunk it does not know.
bool safe_to_copy(const AncillaryChunk& c) { return (static_cast<unsigned char>(c.type[3]) & 0x20) != 0; }

// Chunks that only make sense with every frame of an animation, or with the exact bytes of the file.
bool tied_to_file(const AncillaryChunk& c) { return is_any(c, {"acTL", "fcTL", "fdAT", "dSIG"}); }

// The colour type and bit depth as far as the format-dependent chunks care.
bool same_format(const ImageHeader& a, const ImageHeader& b) {
    return a.color_type.kind == b.color_type.kind && a.bit_depth == b.bit_depth &&
           (!a.color_type.is(ColorKind::Indexed) || a.color_type.palette == b.color_type.palette);
}

std::uint16_t load_be16(const Bytes& data, std::size_t at) {
    return static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
}

void store_be16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// A sample value at `bits` bits as a 16-bit value (1, 3, 15 and 255 all divide 65535, so exactly),
// and back when the target depth can hold it exactly.
std::uint32_t to_16_bits(std::uint32_t value, unsigned bits) { return value * (65535u / ((1u << bits) - 1u)); }
std::optional<std::uint32_t> from_16_bits(std::uint32_t value, unsigned bits) {
    const std::uint32_t step = 65535u / ((1u << bits) - 1u);
    if (value % step != 0) return std::nullopt;
    return value / step;
}

bool is_grey(ColorKind kind) { return kind == ColorKind::Grayscale || kind == ColorKind::GrayscaleAlpha; }

// bKGD holds a grey level, a colour at the image's bit depth or a palette index.
std::optional<Bytes> convert_background(const Bytes& data, const ImageHeader& from, const ImageHeader& to) {
    const ColorKind kind = from.color_type.kind;
    const unsigned depth = bits(from.bit_depth);
    std::uint32_t rgb16[3];
    if (kind == ColorKind::Indexed) {
        if (data.size() != 1 || data[0] >= from.color_type.palette.size()) return std::nullopt;
        const Rgba& entry = from.color_type.palette[data[0]];
        rgb16[0] = to_16_bits(entry.r, 8), rgb16[1] = to_16_bits(entry.g, 8), rgb16[2] = to_16_bits(entry.b, 8);
    } else if (is_grey(kind)) {
        if (data.size() != 2) return std::nullopt;
        const std::uint32_t grey = load_be16(data, 0);
        if (grey >= (1u << depth)) return std::nullopt;
        rgb16[0] = rgb16[1] = rgb16[2] = to_16_bits(grey, depth);
    } else {
        if (data.size() != 6) return std::nullopt;
        for (int i = 0; i < 3; ++i) {
            const std::uint32_t sample = load_be16(data, 2 * i);
            if (sample >= (1u << depth)) return std::nullopt;
            rgb16[i] = to_16_bits(sample, depth);
        }
    }

    const ColorKind target = to.color_type.kind;
    Bytes out;
    if (target == ColorKind::Indexed) {
        std::uint32_t rgb8[3];
        for (int i = 0; i < 3; ++i) {
            const auto v = from_16_bits(rgb16[i], 8);
            if (!v) return std::nullopt;
            rgb8[i] = *v;
        }
        const Palette& palette = to.color_type.palette;
        const auto found = std::find_if(palette.begin(), palette.end(), [&](const Rgba& e) {
            return e.r == rgb8[0] && e.g == rgb8[1] && e.b == rgb8[2];
        });
        if (found == palette.end()) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(found - palette.begin()));
        return out;
    }
    const unsigned target_depth = bits(to.bit_depth);
    if (is_grey(target)) {
        if (rgb16[0] != rgb16[1] || rgb16[1] != rgb16[2]) return std::nullopt;
        const auto grey = from_16_bits(rgb16[0], target_depth);
        if (!grey) return std::nullopt;
        store_be16(out, *grey);
        return out;
    }
    for (int i = 0; i < 3; ++i) {
        const auto sample = from_16_bits(rgb16[i], target_depth);
        if (!sample) return std::nullopt;
        store_be16(out, *sample);
    }
    return out;
}

// sBIT holds one significant-bit count per channel of the colour type (three for a palette's colours).
std::optional<Bytes> convert_significant_bits(const Bytes& data, const ImageHeader& from, const ImageHeader& to) {
    const ColorKind kind = from.color_type.kind;
    const unsigned colour_channels = is_grey(kind) ? 1 : 3;
    const bool alpha = from.color_type.has_alpha_channel();
    if (data.size() != colour_channels + (alpha ? 1 : 0)) return std::nullopt;
    const unsigned from_cap = kind == ColorKind::Indexed ? 8 : bits(from.bit_depth);
    for (std::uint8_t v : data)
        if (v == 0 || v > from_cap) return std::nullopt;

    std::uint8_t rgb[3];
    for (unsigned i = 0; i < 3; ++i) rgb[i] = data[colour_channels == 1 ? 0 : i];
    const ColorKind target = to.color_type.kind;
    const std::uint8_t cap = static_cast<std::uint8_t>(target == ColorKind::Indexed ? 8 : bits(to.bit_depth));
    const auto capped = [cap](std::uint8_t v) { return std::min(v, cap); };
    // An alpha channel the input did not have holds only fully transparent and opaque values.
    const std::uint8_t alpha_bits = alpha ? capped(data.back()) : std::uint8_t{1};

    Bytes out;
    if (is_grey(target)) {
        out.push_back(capped(std::max({rgb[0], rgb[1], rgb[2]})));
    } else {
        for (std::uint8_t v : rgb) out.push_back(capped(v));
    }
    if (to.color_type.has_alpha_channel()) out.push_back(alpha_bits);
    return out;
}

// Where the PNG standard lets a known chunk stand; an unknown one keeps its place relative to PLTE and
// IDAT, which the output has as well (or, lacking a PLTE, is indifferent to).
ChunkPlace place_in_output(const AncillaryChunk& c) {
    if (shows_picture(c) || is(c, "sBIT")) return ChunkPlace::BeforePalette;
    if (is_any(c, {"bKGD", "hIST"})) return ChunkPlace::BeforeImageData;
    if (is_any(c, {"sPLT", "oFFs", "pCAL", "sCAL", "sTER", "eXIf"}) && c.place == ChunkPlace::AfterImageData)
        return ChunkPlace::BeforeImageData;
    return c.place;
}

// The chunk as it may stand in a file holding `written`, or nothing when it cannot.
std::optional<AncillaryChunk> carried(const AncillaryChunk& chunk, StripPolicy policy, const ImageHeader& original,
                                      const ImageHeader& written) {
    if (policy == StripPolicy::All || tied_to_file(chunk)) return std::nullopt;
    if (policy == StripPolicy::Safe) {
        if (!shows_picture(chunk)) return std::nullopt;
        return chunk;
    }
    if (format_independent(chunk)) return chunk;
    AncillaryChunk out = chunk;
    if (is(chunk, "bKGD")) {
        auto data = convert_background(chunk.data, original, written);
        if (!data) return std::nullopt;
        out.data = std::move(*data);
        return out;
    }
    if (is(chunk, "sBIT")) {
        auto data = convert_significant_bits(chunk.data, original, written);
        if (!data) return std::nullopt;
        out.data = std::move(*data);
        return out;
    }
    // A histogram counts palette entries and a calibration maps sample values: both hold only while
    // the palette, colour type and bit depth are those they were written for.
    if (is_any(chunk, {"hIST", "pCAL"})) {
        if (!same_format(original, written)) return std::nullopt;
        return chunk;
    }
    // Critical chunks never come here; PLTE and tRNS are the engine's.
    if (is_any(chunk, {"IHDR", "PLTE", "IDAT", "IEND", "tRNS"})) return std::nullopt;
    if (!safe_to_copy(chunk)) return std::nullopt;
    return chunk;
}

}  // namespace

std::vector<AncillaryChunk> chunks_for_output(std::span<const AncillaryChunk> chunks, StripPolicy policy,
                                              const ImageHeader& original, const ImageHeader& written) {
    std::vector<AncillaryChunk> out;
    if (policy == StripPolicy::All) return out;
    for (const AncillaryChunk& chunk : chunks) {
        if (!repeatable(chunk)) {
            const bool seen =
                std::any_of(out.begin(), out.end(), [&](const AncillaryChunk& c) { return c.type == chunk.type; });
            if (seen) continue;
        }
        if (auto kept = carried(chunk, policy, original, written)) {
            kept->place = place_in_output(*kept);
            out.push_back(std::move(*kept));
        }
    }
    // A profile says more than sRGB does, and the two together are a contradiction.
    const bool has_profile = std::any_of(out.begin(), out.end(), [](const AncillaryChunk& c) { return is(c, "iCCP"); });
    if (has_profile) std::erase_if(out, [](const AncillaryChunk& c) { return is(c, "sRGB"); });
    return out;
}

bool policy_pins_color_family(std::span<const AncillaryChunk> chunks, StripPolicy policy) {
    if (policy == StripPolicy::All) return false;
    return std::any_of(chunks.begin(), chunks.end(), [](const AncillaryChunk& c) { return is(c, "iCCP"); });
}

}  // namespace pressling
