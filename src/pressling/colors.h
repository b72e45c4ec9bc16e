// Pixel formats of the PNG standard as the engine models them. The colour type carries all
// transparency and palette information of an image; PLTE and tRNS are produced from it on writing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pressling {

enum class BitDepth : std::uint8_t { One = 1, Two = 2, Four = 4, Eight = 8, Sixteen = 16 };

inline unsigned bits(BitDepth depth) { return static_cast<unsigned>(depth); }
std::optional<BitDepth> bit_depth_from_bits(unsigned value);
std::string display(BitDepth depth);  // "8"

// A transparent colour of an RGB image: raw tRNS sample values in the image's own bit depth.
struct Rgb {
    std::uint16_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A palette entry; a = 255 is opaque.
struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

using Palette = std::vector<Rgba>;

// The PNG standard's colour type codes double as the kinds.
enum class ColorKind : std::uint8_t { Grayscale = 0, RGB = 2, Indexed = 3, GrayscaleAlpha = 4, RGBA = 6 };

// A tagged variant: `kind` says which payload field is meaningful; the others stay empty.
struct ColorType {
    ColorKind kind = ColorKind::Grayscale;
    std::optional<std::uint16_t> transparent_shade;  // Grayscale only
    std::optional<Rgb> transparent_color;            // RGB only
    Palette palette;                                 // Indexed only, in index order

    static ColorType grayscale(std::optional<std::uint16_t> shade = std::nullopt) {
        return {ColorKind::Grayscale, shade, std::nullopt, {}};
    }
    static ColorType rgb(std::optional<Rgb> color = std::nullopt) { return {ColorKind::RGB, std::nullopt, color, {}}; }
    static ColorType indexed(Palette entries) {
        return {ColorKind::Indexed, std::nullopt, std::nullopt, std::move(entries)};
    }
    static ColorType grayscale_alpha() { return {ColorKind::GrayscaleAlpha, std::nullopt, std::nullopt, {}}; }
    static ColorType rgba() { return {ColorKind::RGBA, std::nullopt, std::nullopt, {}}; }

    bool is(ColorKind k) const { return kind == k; }
    std::uint8_t png_code() const { return static_cast<std::uint8_t>(kind); }
    unsigned channels() const;
    bool has_alpha_channel() const { return kind == ColorKind::GrayscaleAlpha || kind == ColorKind::RGBA; }
    bool has_transparent_value() const { return transparent_shade.has_value() || transparent_color.has_value(); }
    std::string display() const;  // "Grayscale", "RGB", "Indexed (4 colors)", ...

    friend bool operator==(const ColorType&, const ColorType&) = default;
};

}  // namespace pressling
