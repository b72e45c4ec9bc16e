// The .Call entry that writes the user functions' report lines, so that the line of a file is
// defined once (drivers/report.h) for the routines that print it natively and for the batches whose
// lines R relays as messages (a batch split across a future plan's workers names its files by the
// prefixes of the whole batch, which only R knows).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "call_guard.h"
#include "common/text.h"
#include "conversions.h"
#include "drivers/report.h"
#include "entry_points.h"
#include "registry.h"
#include "unwind.h"

namespace {

using minkpix::binding::CallError;
using minkpix::drivers::ReportRow;

// The element `name` of the list `rows`, or R_NilValue.
SEXP column(SEXP rows, const char* name) {
    SEXP names = Rf_getAttrib(rows, R_NamesSymbol);
    if (TYPEOF(names) != STRSXP) return R_NilValue;
    for (R_xlen_t i = 0; i < XLENGTH(names); ++i)
        if (std::string(CHAR(STRING_ELT(names, i))) == name) return VECTOR_ELT(rows, i);
    return R_NilValue;
}

// R hands over the rows it built itself: any other shape is a fault of the package.
CallError malformed(const char* name) {
    return minkpix::binding::internal_fault(std::string("the report rows lack a proper `") + name + "` column");
}

std::string text_or_empty(SEXP strings, R_xlen_t i) {
    SEXP element = STRING_ELT(strings, i);
    return element == NA_STRING ? std::string() : std::string(CHAR(element));
}

// A size in bytes as R holds it (a double); NA for none.
bool is_size(double value) { return !std::isnan(value) && value >= 0; }

SEXP utf8(const std::string& text) {
    const std::string safe = minkpix::c_string_text(text);
    return Rf_mkCharLenCE(safe.data(), static_cast<int>(safe.size()), CE_UTF8);
}

}  // namespace

extern "C" SEXP wrap__minkpix_report_lines_impl(SEXP rows, SEXP input_prefix, SEXP output_prefix, SEXP name_width,
                                                SEXP size_width) {
    using namespace minkpix::binding;
    using namespace minkpix::drivers;
    return guarded_call([&]() -> CallResult {
        ProtectedArgs<5> held({rows, input_prefix, output_prefix, name_width, size_width});
        if (TYPEOF(rows) != VECSXP) return malformed("rows");
        const char* text_columns[] = {"input", "output", "status", "message", "note"};
        SEXP texts[5];
        for (int c = 0; c < 5; ++c) {
            texts[c] = column(rows, text_columns[c]);
            if (TYPEOF(texts[c]) != STRSXP) return malformed(text_columns[c]);
        }
        SEXP before = column(rows, "size_before");
        SEXP after = column(rows, "size_after");
        if (TYPEOF(before) != REALSXP) return malformed("size_before");
        if (TYPEOF(after) != REALSXP) return malformed("size_after");
        const R_xlen_t n = XLENGTH(texts[0]);
        for (SEXP each : {texts[1], texts[2], texts[3], texts[4], before, after})
            if (XLENGTH(each) != n) return malformed("of the same length");

        ReportLayout layout;
        for (auto [value, field] : {std::pair{input_prefix, &layout.input_prefix},
                                    std::pair{output_prefix, &layout.output_prefix},
                                    std::pair{name_width, &layout.name_width}, std::pair{size_width, &layout.size_width}}) {
            auto number = to_whole_number(value);
            if (!number) return internal_fault(number.error());
            *field = *number > 0 ? static_cast<std::size_t>(*number) : 0;
        }

        // Per row: the line, and the parts the results' print puts in its columns.
        enum Part { Line, Name, Before, After, Change, kParts };
        std::vector<std::string> parts[kParts];
        for (auto& part : parts) part.reserve(static_cast<std::size_t>(n));
        for (R_xlen_t i = 0; i < n; ++i) {
            ReportRow row{.input = text_or_empty(texts[0], i),
                          .output = text_or_empty(texts[1], i),
                          .size_before = is_size(REAL(before)[i]) ? static_cast<std::uint64_t>(REAL(before)[i]) : 0,
                          .size_after = is_size(REAL(after)[i])
                                            ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(REAL(after)[i]))
                                            : std::nullopt,
                          .status = text_or_empty(texts[2], i),
                          .message = text_or_empty(texts[3], i),
                          .note = text_or_empty(texts[4], i)};
            parts[Line].push_back(report_line(row, layout, ReportStyle::Batch));
            parts[Name].push_back(report_name(row, layout, ReportStyle::Batch));
            parts[Before].push_back(format_size(row.size_before, ReportStyle::Batch));
            parts[After].push_back(row.size_after ? format_size(*row.size_after, ReportStyle::Batch) : std::string());
            parts[Change].push_back(row.size_after ? size_change(row.size_before, *row.size_after, ReportStyle::Batch)
                                                   : std::string());
        }

        static constexpr const char* kPartNames[kParts] = {"line", "name", "before", "after", "change"};
        SEXP value = R_NilValue;
        unwind_protect([&] {
            value = PROTECT(Rf_allocVector(VECSXP, kParts));
            SEXP names = PROTECT(Rf_allocVector(STRSXP, kParts));
            for (int p = 0; p < kParts; ++p) {
                SET_STRING_ELT(names, p, Rf_mkChar(kPartNames[p]));
                SEXP strings = Rf_allocVector(STRSXP, n);
                SET_VECTOR_ELT(value, p, strings);
                for (R_xlen_t i = 0; i < n; ++i)
                    SET_STRING_ELT(strings, i, utf8(parts[p][static_cast<std::size_t>(i)]));
            }
            Rf_setAttrib(value, R_NamesSymbol, names);
            UNPROTECT(2);
        });
        return value;
    }, Raise::Condition);
}
