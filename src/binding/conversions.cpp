#include "conversions.h"

#include <cmath>
#include <optional>
#include <utility>

#include "common/text.h"
#include "type_names.h"

namespace minkpix::binding {
namespace {

ConversionError refuse(std::string message) { return ConversionError{std::move(message)}; }
ConversionError expected_scalar(SEXP object) {
    return refuse(Error(ErrorKind::ExpectedScalar, {type_name(object)}).message());
}
ConversionError expected_numeric(SEXP object) {
    return refuse(Error(ErrorKind::ExpectedNumeric, {type_name(object)}).message());
}

// NA in the sense of R's is.na for a single element; NaN is not NA for doubles.
bool is_scalar_na(SEXP object) {
    if (Rf_xlength(object) != 1) {
        return false;
    }
    switch (TYPEOF(object)) {
        case LGLSXP: return LOGICAL(object)[0] == NA_LOGICAL;
        case INTSXP: return INTEGER(object)[0] == NA_INTEGER;
        case REALSXP: return R_IsNA(REAL(object)[0]) != 0;
        case CPLXSXP: return R_IsNA(COMPLEX(object)[0].r) != 0 || R_IsNA(COMPLEX(object)[0].i) != 0;
        case STRSXP: return STRING_ELT(object, 0) == NA_STRING;
        default: return false;
    }
}

// R's own spelling of the special values, so the message reads like the value the user typed.
std::string printed_form(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Inf" : "-Inf";
    }
    // The shortest text that reads back as the same double, so a near-whole value never shows as
    // the whole number it was refused for being.
    return shortest_decimal(value);
}

std::string char_text(SEXP element) {
    if (element == NA_STRING) {
        return "NA";
    }
    return std::string(R_CHAR(element), static_cast<std::size_t>(LENGTH(element)));
}

// Why a double is no 32-bit whole number, or nullptr when it is one.
const char* whole_number_refusal(double value) {
    constexpr const char* kNotWhole = "not a whole number";
    if (std::isnan(value)) {
        return kNotWhole;
    }
    // Bounds first, on the value with its fraction cut off: 3e9 is too large before it is anything
    // else, while 2147483647.5 is in range and only fails for its fraction.
    const double whole = std::trunc(value);
    if (whole < -2147483648.0) {
        return "underflow";
    }
    if (whole > 2147483647.0) {
        return "overflow";
    }
    if (whole != value) {
        return kNotWhole;  // also every non-zero subnormal
    }
    return nullptr;
}

// The checks that whole numbers and reals share, in their order: length, then NA.
std::optional<ConversionError> refuse_unless_numeric_scalar(SEXP object) {
    const R_xlen_t n = Rf_xlength(object);
    if (n == 0) {
        return refuse(error_text(ErrorKind::ArgumentEmpty));
    }
    if (n > 1) {
        return expected_scalar(object);
    }
    if (is_scalar_na(object)) {
        return refuse(error_text(ErrorKind::ArgumentNa));
    }
    return std::nullopt;
}

}  // namespace

Converted<drivers::PathList> to_path_list(SEXP object) {
    if (TYPEOF(object) != STRSXP) {
        return refuse(Error(ErrorKind::ExpectedStrings, {type_name(object)}).message());
    }
    const R_xlen_t n = Rf_xlength(object);
    drivers::PathList paths;
    paths.reserve(static_cast<std::size_t>(n));
    const SEXP* elements = STRING_PTR_RO(object);
    for (R_xlen_t i = 0; i < n; ++i) {
        paths.push_back(char_text(elements[i]));
    }
    return paths;
}

Converted<std::int32_t> to_whole_number(SEXP object) {
    if (auto refusal = refuse_unless_numeric_scalar(object)) {
        return *refusal;
    }
    if (TYPEOF(object) == INTSXP) {
        return static_cast<std::int32_t>(INTEGER(object)[0]);
    }
    if (TYPEOF(object) == REALSXP) {
        const double value = REAL(object)[0];
        if (const char* reason = whole_number_refusal(value)) {
            return refuse(Error(ErrorKind::NotWholeNumber, {reason, printed_form(value)}).message());
        }
        return static_cast<std::int32_t>(value);
    }
    return expected_numeric(object);
}

Converted<bool> to_flag(SEXP object) {
    if (is_scalar_na(object)) {
        return refuse(error_text(ErrorKind::ArgumentNa));
    }
    if (TYPEOF(object) != LGLSXP) {
        return refuse(Error(ErrorKind::ExpectedLogicals, {type_name(object)}).message());
    }
    const R_xlen_t n = Rf_xlength(object);
    if (n == 0) {
        return refuse(error_text(ErrorKind::ArgumentEmpty));
    }
    if (n > 1) {
        return expected_scalar(object);
    }
    return LOGICAL(object)[0] != 0;
}

Converted<double> to_real(SEXP object) {
    if (auto refusal = refuse_unless_numeric_scalar(object)) {
        return *refusal;
    }
    if (TYPEOF(object) == REALSXP) {
        return REAL(object)[0];
    }
    if (TYPEOF(object) == INTSXP) {
        return static_cast<double>(INTEGER(object)[0]);
    }
    return expected_numeric(object);
}

Converted<std::string> to_single_string(SEXP object) {
    switch (TYPEOF(object)) {
        case SYMSXP: return char_text(PRINTNAME(object));
        case CHARSXP:
            if (object == NA_STRING) {
                return refuse(error_text(ErrorKind::ArgumentNa));
            }
            return char_text(object);
        case STRSXP: {
            const R_xlen_t n = Rf_xlength(object);
            if (n == 0) {
                return refuse(error_text(ErrorKind::ArgumentEmpty));
            }
            if (n > 1) {
                return expected_scalar(object);
            }
            if (STRING_ELT(object, 0) == NA_STRING) {
                return refuse(error_text(ErrorKind::ArgumentNa));
            }
            return char_text(STRING_ELT(object, 0));
        }
        default: return refuse(Error(ErrorKind::ExpectedStrings, {type_name(object)}).message());
    }
}

}  // namespace minkpix::binding
