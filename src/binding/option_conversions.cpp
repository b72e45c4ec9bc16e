/*
 * Turns R's option values into the settings a batch or a single image runs with. The heart is
 * read_list(), which walks a named R list against a table of OptionField rows; each row holds a
 * name and a function that converts the value and stores it in its field. Two options, the cache
 * and the target, are lists themselves, so their conversions call read_list() again with smaller
 * tables. A refusal travels back up as a value, and each level of list adds the name of its option
 * to the text.
 */
#include "option_conversions.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "type_names.h"

namespace minkpix::binding {
namespace {

using Refusal = std::optional<ConversionError>;

ConversionError refusal(ErrorKind kind, std::initializer_list<std::string> details = {}) {
    return ConversionError{Error(kind, details).message()};
}

// ---- The conversions of single options, each to its field's type ----

template <int Lowest, int Highest>
Converted<int> to_whole_number_within(SEXP object) {
    // Both bounds are inclusive: with <0, 7> the value 7 passes and 8 is refused with the texts
    // "0" and "7".
    auto number = to_whole_number(object);
    if (!number) return number.error();
    if (*number < Lowest || *number > Highest)
        return refusal(ErrorKind::NotInRange, {std::to_string(Lowest), std::to_string(Highest)});
    return *number;
}

Converted<StripPolicy> to_strip(SEXP object) {
    auto text = to_single_string(object);
    if (!text) return text.error();
    // The match is exact, so "Safe" or "safe " falls through to the refusal.
    if (*text == "safe") return StripPolicy::Safe;
    if (*text == "all") return StripPolicy::All;
    if (*text == "none") return StripPolicy::None;
    return refusal(ErrorKind::NotAChoice, {"\"safe\", \"all\" or \"none\""});
}

// A number of bytes: 0 for none (zero, negative or NaN); doubles beyond 2^64 saturate.
Converted<std::uint64_t> to_byte_count(SEXP object) {
    auto bytes = to_real(object);
    if (!bytes) return bytes.error();
    // The negated comparison also catches NaN, for which every ordering test is false. A fraction
    // below one byte, such as 0.5, counts as none too.
    if (!(*bytes >= 1.0)) return std::uint64_t{0};
    // As a double this literal rounds to 2^64, so 2^64 itself and Inf stop here; casting them to
    // 64 bits would be undefined. Smaller values only lose their fraction: 1500.9 becomes 1500.
    if (*bytes >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(*bytes);
}

// A similarity to keep: 0 for none (zero or less, or NaN).
Converted<double> to_similarity(SEXP object) {
    auto ssim = to_real(object);
    if (!ssim) return ssim.error();
    return *ssim > 0.0 ? *ssim : 0.0;
}

// The lowest quality a search tries, clamped to 0 to 100 (NaN as 0).
Converted<int> to_quality_floor(SEXP object) {
    auto lowest = to_real(object);
    if (!lowest) return lowest.error();
    // NaN fails the first test and becomes 0, and Inf is caught by the second, so the cast only
    // sees values between 0 and 100: 72.9 gives 72.
    return !(*lowest > 0.0) ? 0 : *lowest >= 100.0 ? 100 : static_cast<int>(*lowest);
}

// ---- The table ----

// One element of an options list: its name, and how its value becomes a field of `Options`.
template <class Options>
struct OptionField {
    const char* name;
    // Returns nothing once the field is set, or the refusal, in which case the field keeps its
    // earlier value.
    Refusal (*read)(SEXP value, Options& options);
};

// Finds the record a member pointer belongs to, so that read_field() gets the signature
// OptionField expects from the member alone.
template <class Member>
struct MemberOf;
template <class Record, class Field>
struct MemberOf<Field Record::*> {
    using record = Record;
};

// The field `Member` set to what `Convert` makes of the value.
template <auto Member, auto Convert>
Refusal read_field(SEXP value, typename MemberOf<decltype(Member)>::record& options) {
    auto converted = Convert(value);
    if (!converted) return converted.error();
    options.*Member = std::move(converted).value();
    return std::nullopt;
}

// The field `Member` of the batch's settings `Group` (the PNG's, the JPEG's or the run's).
template <auto Group, auto Member, auto Convert>
Refusal read_setting(SEXP value, BatchOptions& options) {
    // The group's type must be the record that owns `Member`, so a row pairing, say, the JPEG
    // group with a PNG field does not compile.
    return read_field<Member, Convert>(value, options.*Group);
}

// Declared ahead of its definition because read_cache() and read_target() call it, and
// kBatchFields needs both of them.
template <class Options>
Refusal read_list(SEXP list, std::span<const OptionField<Options>> fields, Options& options);

constexpr OptionField<drivers::CacheSettings> kCacheFields[] = {
    {.name = "dir", .read = read_field<&drivers::CacheSettings::folder, to_single_string>},
    {.name = "size", .read = read_field<&drivers::CacheSettings::max_output_bytes, to_byte_count>},
    {.name = "version", .read = read_field<&drivers::CacheSettings::version, to_single_string>},
};

constexpr OptionField<jpeg::JpegTarget> kTargetFields[] = {
    {.name = "max_size", .read = read_field<&jpeg::JpegTarget::max_size, to_byte_count>},
    {.name = "min_ssim", .read = read_field<&jpeg::JpegTarget::min_ssim, to_similarity>},
    {.name = "min_quality", .read = read_field<&jpeg::JpegTarget::min_quality, to_quality_floor>},
};

// The records read from lists nested in the options list.
Converted<drivers::CacheSettings> read_cache(SEXP list) {
    drivers::CacheSettings cache;
    // The record type is spelled out because the compiler cannot deduce it through the conversion
    // from array to span.
    if (Refusal refused = read_list<drivers::CacheSettings>(list, kCacheFields, cache)) return *refused;
    return cache;
}

Converted<jpeg::JpegTarget> read_target(SEXP list) {
    jpeg::JpegTarget target;
    if (Refusal refused = read_list<jpeg::JpegTarget>(list, kTargetFields, target)) return *refused;
    return target;
}

// Every element of batch_options()'s list (R/options.R), in its order.
constexpr OptionField<BatchOptions> kBatchFields[] = {
    {.name = "level", .read = read_setting<&BatchOptions::png, &PngSettings::level, to_whole_number_within<0, 7>>},
    {.name = "alpha", .read = read_setting<&BatchOptions::png, &PngSettings::alpha, to_flag>},
    {.name = "preserve", .read = read_setting<&BatchOptions::run, &RunSettings::preserve, to_flag>},
    {.name = "lossy", .read = read_setting<&BatchOptions::png, &PngSettings::lossy, to_real>},
    {.name = "quality", .read = read_setting<&BatchOptions::jpeg, &JpegSettings::quality, to_real>},
    {.name = "strip", .read = read_field<&BatchOptions::strip, to_strip>},
    {.name = "lossless", .read = read_setting<&BatchOptions::jpeg, &JpegSettings::lossless, to_flag>},
    {.name = "threads",
     .read = read_setting<&BatchOptions::run, &RunSettings::threads, to_whole_number_within<1, INT32_MAX>>},
    {.name = "stop_on_error", .read = read_setting<&BatchOptions::run, &RunSettings::stop_on_error, to_flag>},
    {.name = "verify", .read = read_setting<&BatchOptions::run, &RunSettings::verify, to_flag>},
    {.name = "cache", .read = read_setting<&BatchOptions::run, &RunSettings::cache, read_cache>},
    {.name = "target", .read = read_setting<&BatchOptions::jpeg, &JpegSettings::target, read_target>},
};

// Elements may come in any order, but each field must appear exactly once. Fields are set as the
// list is walked, so a refusal can leave `options` partly filled; the callers here then return the
// refusal and drop the record.
template <class Options>
Refusal read_list(SEXP list, std::span<const OptionField<Options>> fields, Options& options) {
    if (TYPEOF(list) != VECSXP) return refusal(ErrorKind::ExpectedList, {type_name(list)});
    // No allocation: a list's names are its attribute as it stands.
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    const R_xlen_t n = Rf_xlength(list);
    // A list without names has NULL here and is refused. An empty list passes, and the check for
    // missing options below refuses it.
    if (n > 0 && TYPEOF(names) != STRSXP) return refusal(ErrorKind::ExpectedList, {type_name(list)});
    std::array<bool, 16> seen{};
    for (R_xlen_t k = 0; k < n; ++k) {
        const std::string_view name = R_CHAR(STRING_ELT(names, k));
        std::size_t f = 0;
        while (f < fields.size() && name != fields[f].name) ++f;
        // A name given twice gets the same refusal as an unknown one. The bounds test must come
        // first, since `f` is past the last field when nothing matched.
        if (f == fields.size() || seen[f]) return refusal(ErrorKind::OptionUnknown, {std::string(name)});
        seen[f] = true;
        // For a bad min_ssim inside target, the inner call wraps the text with "min_ssim" and the
        // outer one with "target".
        if (Refusal refused = fields[f].read(VECTOR_ELT(list, k), options))
            return refusal(ErrorKind::OptionRefused, {std::string(name), refused->message});
    }
    // Reports the first gap in the table's order, whatever the order of the list.
    for (std::size_t f = 0; f < fields.size(); ++f)
        if (!seen[f]) return refusal(ErrorKind::OptionMissing, {fields[f].name});
    return std::nullopt;
}

// Without this limit a longer table would index past the end of `seen`.
static_assert(std::size(kBatchFields) <= 16 && std::size(kCacheFields) <= 16 && std::size(kTargetFields) <= 16,
              "read_list() marks at most 16 fields as seen");

}  // namespace

Converted<ImageKind> to_kind(SEXP object) {
    auto text = to_single_string(object);
    if (!text) return text.error();
    if (*text == "png") return ImageKind::Png;
    if (*text == "jpg") return ImageKind::Jpeg;
    return ConversionError{error_text(ErrorKind::KindChoice)};
}

Converted<std::vector<ImageKind>> to_file_kinds(SEXP object, std::size_t files) {
    // Anything but a longer character vector goes to to_kind(), which supplies the refusal for a
    // wrong type, an empty vector or NA.
    if (TYPEOF(object) != STRSXP || Rf_xlength(object) <= 1) {
        auto one = to_kind(object);
        if (!one) return one.error();
        return std::vector<ImageKind>{};
    }
    if (static_cast<std::size_t>(Rf_xlength(object)) != files)
        return ConversionError{Error(ErrorKind::KindsLength, {std::to_string(files)}).message()};
    std::vector<ImageKind> kinds;
    kinds.reserve(files);
    for (std::size_t k = 0; k < files; ++k) {
        // STRING_ELT gives a bare string element, which to_single_string() accepts beside whole
        // vectors. One bad element refuses the whole vector.
        auto kind = to_kind(STRING_ELT(object, static_cast<R_xlen_t>(k)));
        if (!kind) return kind.error();
        kinds.push_back(*kind);
    }
    return kinds;
}

Converted<BatchOptions> to_batch_options(SEXP list, ImageKind kind) {
    BatchOptions options{.kind = kind};
    if (Refusal refused = read_list<BatchOptions>(list, kBatchFields, options)) return *refused;
    return options;
}

}  // namespace minkpix::binding
