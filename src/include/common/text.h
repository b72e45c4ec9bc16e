// UTF-8 decoding, the display of paths in messages, and numbers as text the same in every locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace minkpix {

// One step through UTF-8 text: the code point at a position, or, when the bytes there are not
// well-formed UTF-8, the length of the maximal ill-formed subsequence (the unit the Unicode
// standard replaces by one U+FFFD).
struct Utf8Step {
    char32_t code_point = 0;
    std::size_t length = 1;
    bool valid = false;
};

// `at` must be below text.size().
Utf8Step next_utf8(std::string_view text, std::size_t at);

// The bytes as UTF-8, each maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A file's own bytes (a chunk type, say) as a message quotes them: printable ASCII as it is, every
// other byte, and the backslash, as \xHH. The result is ASCII and holds no NUL, whatever the input.
std::string escape_bytes(std::string_view bytes);

// Any text as one that R (or any consumer of C strings) takes whole: well-formed UTF-8, each maximal
// ill-formed subsequence replaced by U+FFFD, and each NUL written as \x00.
std::string c_string_text(std::string_view text);

// A path as messages show it: in double quotes, with \\, \", \t, \r, \n and \0 escaped, other
// non-printable characters written as \u{hex} and bytes that are not UTF-8 as \xHH.
std::string quote_path(std::string_view path);

// The shortest text that reads back as the same double ("0.1", "2.5", "1e+20", "inf", "nan"), in
// fixed or scientific notation, whichever is shorter (fixed on a tie), '.' as the decimal point in
// every locale: the form of std::to_chars without a format.
std::string shortest_decimal(double value);

// The value with `places` digits after the point, rounded from its exact binary value to nearest with
// ties to even, as printf's "%.*f" gives in the C locale.
std::string fixed_decimal(double value, int places);

}  // namespace minkpix
