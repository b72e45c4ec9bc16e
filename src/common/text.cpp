/*
 * Decodes UTF-8 one code point at a time and turns bytes that may be malformed into text fit to
 * show. next_utf8 is the strict decoder; utf8_lossy, c_string_text and quote_path loop over it,
 * advance by the length it returns, and differ in how they render malformed bytes and special
 * characters. escape_bytes looks at raw bytes and does no decoding. No state is kept between
 * calls.
 */
#include "common/text.h"

#include <cstdint>
#include <cstdio>

namespace minkpix {
namespace {

// The number of bytes follows from the size of the code point, and each continuation byte carries
// six bits. U+00E9 gives C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29. Surrogates and
// values above U+10FFFF are not checked for here.
void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | code_point >> 6);
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | code_point >> 12);
        out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code_point >> 18);
        out += static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// False for characters that would be invisible or could upset the line they are shown in:
// controls, the soft hyphen, zero-width characters, line separators and direction marks.
// quote_path writes these as numbers instead.
bool printable(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
    if (c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F))
        return false;
    if (c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF) return false;
    if (c >= 0xE000 && c <= 0xF8FF) return false;  // private use
    return true;
}

}  // namespace

// Needs at < text.size(), since the lead byte is read unchecked. E2 82 AC decodes as 2, then 0x82,
// then 0x20AC.
Utf8Step next_utf8(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) return {lead, 1, true};
    unsigned needed = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
    char32_t code_point = 0;
    // C0 and C1 are left out because they could only begin an overlong form of an ASCII character.
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1, code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2, code_point = lead & 0x0F;
        // A smaller second byte would be an overlong form of a code point that fits in two bytes;
        // the F0 case below does the same for three.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3, code_point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    } else {
        return {};
    }
    std::size_t i = at + 1;
    for (unsigned k = 0; k < needed; ++k, ++i) {
        // The length covers the bytes accepted so far, at least the lead, and not the offending
        // byte, which the next call examines afresh. E2 82 41 gives an invalid step of length 2,
        // and then a plain "A".
        if (i >= text.size() || byte(i) < low || byte(i) > high) return {0, i - at, false};
        code_point = code_point << 6 | (byte(i) & 0x3F);
        // The narrowed range applies to the first continuation byte alone.
        low = 0x80, high = 0xBF;
    }
    return {code_point, i - at, true};
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Step step = next_utf8(bytes, i);
        // One replacement character stands for the whole invalid step, even when it spans several
        // bytes.
        append_utf8(out, step.valid ? step.code_point : U'\uFFFD');
        i += step.length;
    }
    return out;
}

std::string escape_bytes(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, as \x5C, so that each backslash in the result begins an
        // escape.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        }
    }
    return out;
}

// The result holds no zero byte, so code that reads it as a C string sees it to the end.
std::string c_string_text(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = next_utf8(text, i);
        if (!step.valid)
            append_utf8(out, U'\uFFFD');
        else if (step.code_point == 0)
            out += "\\x00";
        else
            out.append(text.substr(i, step.length));
        i += step.length;
    }
    return out;
}

std::string quote_path(std::string_view path) {
    std::string out = "\"";
    for (std::size_t i = 0; i < path.size();) {
        const Utf8Step step = next_utf8(path, i);
        if (!step.valid) {
            // Malformed bytes are shown one by one in hex, so the reader can still tell which
            // bytes the path holds.
            for (std::size_t k = i; k < i + step.length; ++k) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(path[k]));
                out += hex;
            }
        } else {
            switch (step.code_point) {
                case '\\': out += "\\\\"; break;
                case '"': out += "\\\""; break;
                case '\t': out += "\\t"; break;
                case '\r': out += "\\r"; break;
                case '\n': out += "\\n"; break;
                case '\0': out += "\\0"; break;
                default:
                    if (printable(step.code_point)) {
                        out.append(path.substr(i, step.length));
                    } else {
                        char hex[16];
                        std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(step.code_point));
                        out += hex;
                    }
            }
        }
        i += step.length;
    }
    out += '"';
    return out;
}

}  // namespace minkpix
