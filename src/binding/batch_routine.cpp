// The .Call entry of the batch with per-file results. The batch runs on worker threads; this thread
// (R's) relays each finished file to the R callback as it finishes, beats a few times a second in
// between so that progress can show by time, polls for Ctrl-C, and
// builds the result columns at the end. An interrupt cancels the work, waits for it to end and only
// then, with every C++ object gone, reaches R as R's own interrupt.
#include <chrono>
#include <cstddef>
#include <string>

#include "call_guard.h"
#include "conditions.h"
#include "common/text.h"
#include "conversions.h"
#include "drivers/batch.h"
#include "entry_points.h"
#include "interrupts.h"
#include "option_conversions.h"
#include "result_columns.h"
#include "registry.h"
#include "unwind.h"

namespace minkpix::binding {
namespace {

using drivers::FileResult;
using drivers::FileStatus;
using drivers::ImageKind;
using minkpix::StripPolicy;

constexpr const char* kColumns[] = {"input",  "output",  "size_before", "size_after",
                                    "status", "message", "note",        "category"};
constexpr int kColumnCount = 8;

const char* status_text(FileStatus status) {
    switch (status) {
        case FileStatus::Optimized: return "optimized";
        case FileStatus::Unchanged: return "unchanged";
        case FileStatus::Skipped: return "skipped";
        case FileStatus::Failed: return "failed";
    }
    return "failed";
}

// R allocation below: these run only inside unwind_protect, and create no C++ object that a jump
// out of them would skip.
// Whatever bytes a text holds (a library's message, a path), it becomes a valid R string: an embedded
// NUL or ill-formed UTF-8 would make R raise an unclassed error here, in the middle of the results.
SEXP utf8(const std::string& text) {
    const std::string safe = minkpix::c_string_text(text);
    return Rf_mkCharLenCE(safe.data(), static_cast<int>(safe.size()), CE_UTF8);
}
SEXP utf8_or_na(const std::string& text) { return text.empty() ? NA_STRING : utf8(text); }

SEXP column_names() {
    SEXP names = PROTECT(Rf_allocVector(STRSXP, kColumnCount));
    for (int i = 0; i < kColumnCount; ++i) SET_STRING_ELT(names, i, Rf_mkChar(kColumns[i]));
    UNPROTECT(1);
    return names;
}

}  // namespace

SEXP result_columns(const FileResult* rows, std::size_t count) {
    const R_xlen_t n = static_cast<R_xlen_t>(count);
    SEXP list = PROTECT(Rf_allocVector(VECSXP, kColumnCount));
    Rf_setAttrib(list, R_NamesSymbol, column_names());
    SEXP input = SET_VECTOR_ELT(list, 0, Rf_allocVector(STRSXP, n));
    SEXP output = SET_VECTOR_ELT(list, 1, Rf_allocVector(STRSXP, n));
    SEXP before = SET_VECTOR_ELT(list, 2, Rf_allocVector(REALSXP, n));
    SEXP after = SET_VECTOR_ELT(list, 3, Rf_allocVector(REALSXP, n));
    SEXP status = SET_VECTOR_ELT(list, 4, Rf_allocVector(STRSXP, n));
    SEXP message = SET_VECTOR_ELT(list, 5, Rf_allocVector(STRSXP, n));
    SEXP note = SET_VECTOR_ELT(list, 6, Rf_allocVector(STRSXP, n));
    SEXP category = SET_VECTOR_ELT(list, 7, Rf_allocVector(STRSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) {
        const FileResult& r = rows[i];
        SET_STRING_ELT(input, i, utf8(r.input));
        SET_STRING_ELT(output, i, utf8(r.output));
        // Doubles hold every size below 2^53 bytes exactly.
        REAL(before)[i] = static_cast<double>(r.size_before);
        const bool no_output = r.status == FileStatus::Failed || (r.status == FileStatus::Skipped && r.size_after == 0);
        REAL(after)[i] = no_output ? NA_REAL : static_cast<double>(r.size_after);
        SET_STRING_ELT(status, i, Rf_mkChar(status_text(r.status)));
        SET_STRING_ELT(message, i, r.failure ? utf8(r.failure->user_message()) : NA_STRING);
        SET_STRING_ELT(note, i, utf8_or_na(drivers::result_note(r)));
        SET_STRING_ELT(category, i, r.failure ? Rf_mkChar(condition_class(r.failure->category())) : NA_STRING);
    }
    UNPROTECT(1);
    return list;
}

namespace {

// Calls report(row, index, total) with one file's columns (index 1-based), on R's thread.
void call_report(SEXP report, const FileResult& result, std::size_t k, std::size_t total) {
    unwind_protect([&] {
        SEXP row = PROTECT(result_columns(&result, 1));
        SEXP index = PROTECT(Rf_ScalarInteger(static_cast<int>(k + 1)));
        SEXP of = PROTECT(Rf_ScalarInteger(static_cast<int>(total)));
        SEXP call = PROTECT(Rf_lang4(report, row, index, of));
        Rf_eval(call, R_GlobalEnv);
        UNPROTECT(4);
    });
}

// Calls report(NULL, done, total): the batch is still under way, with `done` files finished.
void call_heartbeat(SEXP report, std::size_t done, std::size_t total) {
    unwind_protect([&] {
        SEXP index = PROTECT(Rf_ScalarInteger(static_cast<int>(done)));
        SEXP of = PROTECT(Rf_ScalarInteger(static_cast<int>(total)));
        SEXP call = PROTECT(Rf_lang4(report, R_NilValue, index, of));
        Rf_eval(call, R_GlobalEnv);
        UNPROTECT(3);
    });
}

// Progress shown by time needs a beat a few times a second, not one per poll.
constexpr std::chrono::milliseconds kHeartbeat{250};

}  // namespace
}  // namespace minkpix::binding

using namespace minkpix::binding;
using minkpix::error_text;
using minkpix::ErrorKind;

extern "C" SEXP wrap__minkpix_batch_impl(SEXP input, SEXP output, SEXP kind, SEXP options_list, SEXP report) {
    return guarded_call([&]() -> CallResult {
        ProtectedArgs<5> held({input, output, kind, options_list, report});
        auto in = to_path_list(input);
        if (!in) return internal_fault(in.error());
        auto out = to_path_list(output);
        if (!out) return internal_fault(out.error());
        if (in->size() != out->size()) return internal_fault(error_text(ErrorKind::LengthMismatch));

        // One kind for the batch, or one per file: a mixed batch shares its threads and its cache.
        auto kinds = to_file_kinds(kind, in->size());
        if (!kinds) return internal_fault(kinds.error());
        // Checked by to_file_kinds: the batch's one kind, or its first file's in a mixed batch.
        const ImageKind batch_kind = kinds->empty() ? *to_kind(kind) : kinds->front();
        auto options = to_batch_options(options_list, batch_kind);
        if (!options) return internal_fault(options.error());
        options->png.keep_lossy_bound = true;
        const bool has_report = report != R_NilValue;
        if (has_report && !Rf_isFunction(report))
            return internal_fault(error_text(ErrorKind::ReportNotFunction));

        minkpix::drivers::BatchEvents events;
        const std::size_t total = in->size();
        if (has_report) {
            events.file_done = [&](std::size_t index, const minkpix::drivers::FileResult& result) {
                call_report(report, result, index, total);
            };
            events.waiting = [&, last = std::chrono::steady_clock::now()](std::size_t done) mutable {
                const auto now = std::chrono::steady_clock::now();
                if (now - last < kHeartbeat) return;
                last = now;
                call_heartbeat(report, done, total);
            };
        }
        events.interrupted = [] { return user_interrupt_pending(); };

        const minkpix::drivers::BatchOutcome outcome = minkpix::drivers::process_batch(*in, *out, *options, events, *kinds);
        if (outcome.cancelled) return interrupted();
        // Refused before any file was touched.
        if (outcome.refused) return failed(*outcome.refused);

        SEXP columns = R_NilValue;
        unwind_protect([&] {
            columns = PROTECT(result_columns(outcome.results.data(), outcome.results.size()));
            if (!outcome.cache_problem.empty())
                Rf_setAttrib(columns, Rf_install("cache_problem"), Rf_ScalarString(utf8(outcome.cache_problem)));
            UNPROTECT(1);
        });
        return columns;
    }, Raise::Condition);
}
