// Exif is a TIFF structure inside APP1; only the orientation entry of its first directory (IFD0) is
// read, with every offset checked against the segment, since the segment comes from an unvetted file.
#include "markers.h"

#include <cstring>

namespace minkpix::jpeg {
namespace {

constexpr int kApp0 = 0xE0;
constexpr int kApp1 = 0xE1;
constexpr int kApp2 = 0xE2;
constexpr int kApp14 = 0xEE;
constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kTypeShort = 3;

// The length is passed in because the prefixes hold zero bytes, at which a string length would
// stop; the size test must come first to keep the comparison inside the data.
bool starts_with(const std::vector<std::uint8_t>& data, const char* prefix, std::size_t length) {
    return data.size() >= length && std::memcmp(data.data(), prefix, length) == 0;
}

bool is_exif(const JpegMarker& m) { return m.code == kApp1 && starts_with(m.data, "Exif\0\0", 6); }
bool is_icc(const JpegMarker& m) { return m.code == kApp2 && starts_with(m.data, "ICC_PROFILE\0", 12); }
bool is_jfif(const JpegMarker& m) { return m.code == kApp0 && starts_with(m.data, "JFIF\0", 5); }
bool is_adobe(const JpegMarker& m) { return m.code == kApp14 && starts_with(m.data, "Adobe", 5); }

// Reads 16- and 32-bit values of a TIFF structure in its own byte order.
class TiffReader {
public:
    TiffReader(const std::uint8_t* data, std::size_t size, bool big_endian)
        : data_(data), size_(size), big_endian_(big_endian) {}
    std::optional<std::uint16_t> u16(std::size_t at) const {
        // Subtracting after the first test avoids `at + 2`, which could wrap for a huge offset.
        // With 8 bytes, offset 7 leaves 1 and is refused.
        if (at > size_ || size_ - at < 2) return std::nullopt;
        const std::uint16_t a = data_[at], b = data_[at + 1];
        return static_cast<std::uint16_t>(big_endian_ ? a << 8 | b : b << 8 | a);
    }
    std::optional<std::uint32_t> u32(std::size_t at) const {
        // Both halves go through the bounds check of u16, so a value that is cut off at the end
        // gives nothing.
        const auto hi = u16(big_endian_ ? at : at + 2), lo = u16(big_endian_ ? at + 2 : at);
        if (!hi || !lo) return std::nullopt;
        return std::uint32_t{*hi} << 16 | *lo;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    bool big_endian_;
};

// The segment must have passed is_exif: the 6 identifier bytes are skipped unchecked, and a
// shorter one would make the size wrap. TIFF offsets count from the byte after them.
std::optional<std::uint16_t> orientation_in(const std::vector<std::uint8_t>& segment) {
    const std::uint8_t* tiff = segment.data() + 6;
    const std::size_t size = segment.size() - 6;
    if (size < 8) return std::nullopt;
    bool big_endian;
    if (tiff[0] == 'M' && tiff[1] == 'M')
        big_endian = true;
    else if (tiff[0] == 'I' && tiff[1] == 'I')
        big_endian = false;
    else
        return std::nullopt;
    const TiffReader read(tiff, size, big_endian);
    // An empty optional compares unequal to 42, so a failed read is refused here too.
    if (read.u16(2) != 42) return std::nullopt;
    const auto ifd = read.u32(4);
    if (!ifd) return std::nullopt;
    const auto count = read.u16(*ifd);
    if (!count) return std::nullopt;
    for (std::uint32_t i = 0; i < *count; ++i) {
        // Entries are 12 bytes each and follow the 2-byte count: with the directory at 8, entry 1
        // starts at 8 + 2 + 12 = 22.
        const std::size_t entry = std::size_t{*ifd} + 2 + 12 * std::size_t{i};
        const auto tag = read.u16(entry);
        // The count is the file's own claim, up to 65535; the first entry beyond the data ends the
        // search.
        if (!tag) return std::nullopt;
        if (*tag != kOrientationTag) continue;
        // A single SHORT sits in the entry itself, in the first two bytes of its value field, so
        // no further offset is followed.
        if (read.u16(entry + 2) != kTypeShort || read.u32(entry + 4) != 1u) return std::nullopt;
        const auto value = read.u16(entry + 8);
        if (!value || *value < 1 || *value > 8) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint16_t> exif_orientation(std::span<const JpegMarker> markers) {
    for (const JpegMarker& m : markers)
        if (is_exif(m))
            if (auto orientation = orientation_in(m.data)) return orientation;
    return std::nullopt;
}

// The bytes are split high first to match the "MM" header: 6 is stored as 0, 6. The range is not
// checked here; plan_markers passes only values that exif_orientation accepted.
std::vector<std::uint8_t> minimal_exif(std::uint16_t orientation) {
    const std::uint8_t hi = static_cast<std::uint8_t>(orientation >> 8), lo = static_cast<std::uint8_t>(orientation);
    return {'E',  'x',  'i', 'f',        0, 0,                      // APP1 identifier
            'M',  'M',  0,   42,         0, 0, 0, 8,                // big-endian TIFF header, IFD0 at offset 8
            0,    1,                                                // one entry
            0x01, 0x12, 0,   kTypeShort, 0, 0, 0, 1, hi, lo, 0, 0,  // orientation, SHORT, count 1
            0,    0,    0,   0};                                    // no further directory
}

MarkerPlan plan_markers(std::span<const JpegMarker> input, StripPolicy strip) {
    MarkerPlan plan;
    switch (strip) {
        case StripPolicy::All: break;
        case StripPolicy::Safe: {
            plan.keep_density = true;
            const auto orientation = exif_orientation(input);
            // The input's own Exif segment is not copied under this policy, so a rotated picture
            // would lose its orientation without this replacement.
            if (orientation && *orientation != 1) plan.markers.push_back({kApp1, minimal_exif(*orientation)});
            for (const JpegMarker& m : input)
                if (is_icc(m)) plan.markers.push_back(m);
            break;
        }
        case StripPolicy::None:
            plan.keep_density = true;
            for (const JpegMarker& m : input) {
                // The test is on the prefix, not the code alone, so an APP0 or APP14 segment with
                // other content is still copied.
                if (is_jfif(m) || is_adobe(m)) continue;
                plan.markers.push_back(m);
            }
            break;
    }
    return plan;
}

}  // namespace minkpix::jpeg
