// Doubles as decimal text without the C library: printf and strtod follow the locale, which an R
// session may set to one with a decimal comma, and the shortest round-trip form is missing from some
// standard libraries still in use. Every double is an integer times a power of two, so its exact
// decimal expansion is that integer times a power of five (or two) with the point moved: one small
// big-number multiplication gives every digit, and the texts below are read off those digits.
#include "common/text.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace minkpix {
namespace {

// The integer `mantissa` * 2^exponent2 written out as decimal digits times 10^exponent10.
struct DecimalDigits {
    std::string digits;  // no leading zeros ("0" for zero)
    int exponent10 = 0;
};

DecimalDigits exact_decimal(std::uint64_t mantissa, int exponent2) {
    // Little-endian limbs of nine decimal digits each.
    std::vector<std::uint32_t> limbs;
    for (std::uint64_t m = mantissa; m > 0; m /= 1000000000) limbs.push_back(static_cast<std::uint32_t>(m % 1000000000));
    const auto multiply = [&limbs](std::uint32_t factor, int times) {
        for (int t = 0; t < times; ++t) {
            std::uint64_t carry = 0;
            for (std::uint32_t& limb : limbs) {
                const std::uint64_t product = std::uint64_t{limb} * factor + carry;
                limb = static_cast<std::uint32_t>(product % 1000000000);
                carry = product / 1000000000;
            }
            for (; carry > 0; carry /= 1000000000) limbs.push_back(static_cast<std::uint32_t>(carry % 1000000000));
        }
    };
    // Powers in steps that keep a limb times the factor within 64 bits.
    const auto multiply_power = [&multiply](std::uint32_t base, std::uint32_t base_pow_13, int power) {
        multiply(base_pow_13, power / 13);
        std::uint32_t rest = 1;
        for (int i = 0; i < power % 13; ++i) rest *= base;
        multiply(rest, 1);
    };
    DecimalDigits out;
    if (exponent2 >= 0) {
        multiply_power(2, 8192, exponent2);
    } else {
        multiply_power(5, 1220703125, -exponent2);
        out.exponent10 = exponent2;
    }
    if (limbs.empty()) {
        out.digits = "0";
        return out;
    }
    out.digits = std::to_string(limbs.back());
    for (std::size_t i = limbs.size() - 1; i-- > 0;) {
        const std::string limb = std::to_string(limbs[i]);
        out.digits.append(9 - limb.size(), '0');
        out.digits += limb;
    }
    return out;
}

// |value| = mantissa * 2^exponent2, for a finite value.
struct Binary {
    std::uint64_t mantissa;
    int exponent2;
    bool lower_gap_halved;  // the next smaller double is half as far as the next larger one
};

Binary binary_of(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const auto fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const int biased = static_cast<int>(bits >> 52 & 0x7FF);
    if (biased == 0) return {fraction, -1074, false};
    return {fraction | std::uint64_t{1} << 52, biased - 1075, fraction == 0 && biased > 1};
}

// Same-length digit strings as unsigned integers.
int compare(const std::string& a, const std::string& b) { return a.compare(b) < 0 ? -1 : a == b ? 0 : 1; }

std::string add(const std::string& a, const std::string& b) {
    std::string sum(a.size(), '0');
    int carry = 0;
    for (std::size_t i = a.size(); i-- > 0;) {
        const int digit = (a[i] - '0') + (b[i] - '0') + carry;
        sum[i] = static_cast<char>('0' + digit % 10);
        carry = digit / 10;
    }
    return sum;  // callers leave a leading zero for the carry
}

std::string subtract(const std::string& a, const std::string& b) {
    std::string difference(a.size(), '0');
    int borrow = 0;
    for (std::size_t i = a.size(); i-- > 0;) {
        int digit = (a[i] - '0') - (b[i] - '0') - borrow;
        borrow = digit < 0;
        if (borrow) digit += 10;
        difference[i] = static_cast<char>('0' + digit);
    }
    return difference;
}

std::string padded(const std::string& digits, std::size_t width) { return std::string(width - digits.size(), '0') + digits; }

// The fewest significant digits that read back as `value` (> 0, finite), the nearest such when there
// are two, the even one on a tie: the digits (no trailing zeros) and the power of ten of the last.
DecimalDigits shortest_digits(double value) {
    const Binary b = binary_of(value);
    // value, and the midpoints to its neighbours, all as integers times 2^(exponent2 - 2).
    const std::uint64_t scaled = b.mantissa * 4;
    const std::uint64_t low = scaled - (b.lower_gap_halved ? 1 : 2), high = scaled + 2;
    DecimalDigits v = exact_decimal(scaled, b.exponent2 - 2);
    const DecimalDigits l = exact_decimal(low, b.exponent2 - 2), h = exact_decimal(high, b.exponent2 - 2);
    const std::size_t width = h.digits.size() + 1;
    const std::string vs = padded(v.digits, width), ls = padded(l.digits, width), hs = padded(h.digits, width);
    const bool boundaries_read_back = b.mantissa % 2 == 0;  // a tie when reading goes to the even mantissa
    const auto inside = [&](const std::string& candidate) {
        const int below = compare(ls, candidate), above = compare(candidate, hs);
        return boundaries_read_back ? below <= 0 && above <= 0 : below < 0 && above < 0;
    };
    const std::size_t lead = vs.find_first_not_of('0');
    for (std::size_t precision = 1;; ++precision) {
        const std::size_t keep = lead + precision;
        std::string floor = vs;
        bool exact = true;
        for (std::size_t i = keep; i < width; ++i) {
            if (floor[i] != '0') exact = false;
            floor[i] = '0';
        }
        std::string chosen;
        if (exact) {
            chosen = floor;
        } else {
            std::string step(width, '0');
            step[keep - 1] = '1';
            const std::string ceiling = add(floor, step);
            const bool floor_in = inside(floor), ceiling_in = inside(ceiling);
            if (!floor_in && !ceiling_in) continue;
            if (floor_in && ceiling_in) {
                const int nearer = compare(subtract(vs, floor), subtract(ceiling, vs));
                const bool floor_even = (floor[keep - 1] - '0') % 2 == 0;
                chosen = nearer < 0 || (nearer == 0 && floor_even) ? floor : ceiling;
            } else {
                chosen = floor_in ? floor : ceiling;
            }
        }
        const std::size_t first = chosen.find_first_not_of('0'), last = chosen.find_last_not_of('0');
        DecimalDigits out;
        out.digits = chosen.substr(first, last - first + 1);
        out.exponent10 = v.exponent10 + static_cast<int>(width - 1 - last);
        return out;
    }
}

// `exact` is the value's exact expansion: an integer is written with all its own digits, as printf's
// %f writes it, not the shortest digits padded with zeros (the two have the same length).
std::string fixed_form(const DecimalDigits& d, const DecimalDigits& exact) {
    const int length = static_cast<int>(d.digits.size());
    if (d.exponent10 >= 0) {
        if (exact.exponent10 >= 0) return exact.digits + std::string(static_cast<std::size_t>(exact.exponent10), '0');
        return exact.digits.substr(0, exact.digits.size() - static_cast<std::size_t>(-exact.exponent10));
    }
    const int point = length + d.exponent10;  // digits before the point
    if (point > 0) return d.digits.substr(0, point) + "." + d.digits.substr(point);
    return "0." + std::string(static_cast<std::size_t>(-point), '0') + d.digits;
}

std::string scientific_form(const DecimalDigits& d) {
    const int exponent = d.exponent10 + static_cast<int>(d.digits.size()) - 1;
    std::string text = d.digits.substr(0, 1);
    if (d.digits.size() > 1) text += "." + d.digits.substr(1);
    const std::string magnitude = std::to_string(exponent < 0 ? -exponent : exponent);
    return text + (exponent < 0 ? "e-" : "e+") + (magnitude.size() < 2 ? "0" : "") + magnitude;
}

}  // namespace

std::string shortest_decimal(double value) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    const std::string sign = std::signbit(value) ? "-" : "";
    if (std::isinf(value)) return sign + "inf";
    if (value == 0) return sign + "0";
    const double magnitude = std::fabs(value);
    const DecimalDigits digits = shortest_digits(magnitude);
    const Binary b = binary_of(magnitude);
    const std::string scientific = scientific_form(digits);
    // Shortest digits ending at or above the units make an integer, whose fixed form is its exact value.
    const bool integer = digits.exponent10 >= 0;
    const std::string fixed = fixed_form(digits, integer ? exact_decimal(b.mantissa, b.exponent2) : DecimalDigits{});
    return sign + (scientific.size() < fixed.size() ? scientific : fixed);
}

std::string fixed_decimal(double value, int places) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    const std::string sign = std::signbit(value) ? "-" : "";
    if (std::isinf(value)) return sign + "inf";
    const Binary b = binary_of(std::fabs(value));
    const DecimalDigits exact = exact_decimal(b.mantissa, b.exponent2);
    // Digits down to 10^-places, rounded to nearest with ties to even; one leading zero for the carry.
    std::string digits = "0" + exact.digits;
    int exponent10 = exact.exponent10;
    if (exponent10 > -places) {
        digits.append(static_cast<std::size_t>(exponent10 + places), '0');
    } else if (exponent10 < -places) {
        const auto dropped = static_cast<std::size_t>(-places - exponent10);
        if (digits.size() < dropped + 2) digits = padded(digits, dropped + 2);
        const std::size_t keep = digits.size() - dropped;
        const char first_dropped = digits[keep];
        const bool rest_zero = digits.find_first_not_of('0', keep + 1) == std::string::npos;
        digits.resize(keep);
        const bool odd = (digits.back() - '0') % 2 == 1;
        if (first_dropped > '5' || (first_dropped == '5' && (!rest_zero || odd))) {
            std::size_t i = digits.size();
            while (i-- > 0 && digits[i] == '9') digits[i] = '0';
            digits[i] += 1;  // the leading zero absorbs the last carry
        }
    }
    // Now digits * 10^-places; at least one digit before the point.
    const std::size_t width = static_cast<std::size_t>(places) + 1;
    if (digits.size() < width) digits = padded(digits, width);
    const std::size_t significant = std::min(digits.find_first_not_of('0'), digits.size() - width);
    digits.erase(0, significant);
    std::string text = digits.substr(0, digits.size() - static_cast<std::size_t>(places));
    if (places > 0) text += "." + digits.substr(digits.size() - static_cast<std::size_t>(places));
    return sign + text;
}

}  // namespace minkpix
