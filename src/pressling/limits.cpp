/*
 * Multiplies sizes without wrapping and words the message for an image that exceeds the decoding
 * limit. Both use UINT64_MAX to mean a size beyond 64 bits, so the message then says "more than"
 * that number instead of giving it as exact.
 */
#include "limits.h"

namespace pressling {

namespace {

// " (1 GiB)", " (512 MiB)", or nothing when the limit is no whole number of either.
std::string binary_units(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20, kGiB = std::uint64_t{1} << 30;
    // GiB is tried first, since whole GiB are whole MiB too: 2^30 gives 1 GiB, while 1.5 GiB falls
    // through to 1536 MiB.
    if (bytes >= kGiB && bytes % kGiB == 0) return " (" + std::to_string(bytes / kGiB) + " GiB)";
    if (bytes >= kMiB && bytes % kMiB == 0) return " (" + std::to_string(bytes / kMiB) + " MiB)";
    return {};
}

}  // namespace

std::string image_too_large_message(std::uint32_t width, std::uint32_t height, std::uint64_t decoded_bytes,
                                    std::uint64_t limit) {
    const std::string size =
        decoded_bytes == UINT64_MAX ? "more than 18446744073709551615" : std::to_string(decoded_bytes);
    return "Image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels is too large: it decodes to " +
           size + " bytes, more than the limit of " + std::to_string(limit) + " bytes" + binary_units(limit);
}

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    std::uint64_t ab, abc;
    if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) return UINT64_MAX;
    return abc;
}

}  // namespace pressling
