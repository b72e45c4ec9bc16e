/*
 * Converts bit counts to depths, and describes colour types by samples per pixel and a readable
 * name.
 */
#include "colors.h"

namespace pressling {

// A cast would accept a number such as 3, which no enumerator has; the switch gives nullopt
// instead.
std::optional<BitDepth> bit_depth_from_bits(unsigned value) {
    switch (value) {
        case 1: return BitDepth::One;
        case 2: return BitDepth::Two;
        case 4: return BitDepth::Four;
        case 8: return BitDepth::Eight;
        case 16: return BitDepth::Sixteen;
        default: return std::nullopt;
    }
}

std::string display(BitDepth depth) { return std::to_string(bits(depth)); }

unsigned ColorType::channels() const {
    switch (kind) {
        case ColorKind::Grayscale: return 1;
        case ColorKind::RGB: return 3;
        // A pixel stores one palette index, however many channels the palette's entries have.
        case ColorKind::Indexed: return 1;
        case ColorKind::GrayscaleAlpha: return 2;
        case ColorKind::RGBA: return 4;
    }
    return 1;
}

std::string ColorType::display() const {
    switch (kind) {
        case ColorKind::Grayscale: return "Grayscale";
        case ColorKind::RGB: return "RGB";
        case ColorKind::Indexed: return "Indexed (" + std::to_string(palette.size()) + " colors)";
        case ColorKind::GrayscaleAlpha: return "Grayscale + Alpha";
        case ColorKind::RGBA: return "RGB + Alpha";
    }
    // Reached only if kind holds a value outside the enumerators; the name is then empty.
    return {};
}

}  // namespace pressling
