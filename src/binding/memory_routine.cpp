// The .Call entry that optimises one image held in a raw vector. The work runs on a worker thread
// while this thread (R's) polls for Ctrl-C, as a batch does; the bytes come back as a new raw vector
// beside the image's result row, and nothing touches the disk.
#include <cstdint>
#include <cstring>
#include <vector>

#include "call_guard.h"
#include "conversions.h"
#include "drivers/drivers.h"
#include "entry_points.h"
#include "interrupts.h"
#include "option_conversions.h"
#include "registry.h"
#include "result_columns.h"
#include "target_conversion.h"
#include "type_names.h"
#include "unwind.h"

using namespace minkpix::binding;
using minkpix::Error;
using minkpix::ErrorKind;

extern "C" SEXP wrap__minkpix_raw_impl(SEXP x, SEXP kind, SEXP level, SEXP alpha, SEXP lossy, SEXP quality, SEXP strip,
                                       SEXP lossless, SEXP threads, SEXP max_size, SEXP min_ssim,
                                       SEXP min_quality, SEXP verify) {
    return guarded_call([&]() -> CallResult {
        ProtectedArgs<13> held({x, kind, level, alpha, lossy, quality, strip, lossless, threads, max_size, min_ssim,
                                min_quality, verify});
        if (TYPEOF(x) != RAWSXP) return CallError{Error(ErrorKind::ExpectedRaw, {type_name(x)}).message()};

        auto image_kind = to_kind(kind);
        if (!image_kind) return refused(image_kind.error());
        auto options = to_engine_options(*image_kind, level, alpha, lossy, quality, strip, lossless, threads);
        if (!options) return refused(options.error());
        options->keep_lossy_bound = true;
        auto target = to_jpeg_target(max_size, min_ssim, min_quality);
        if (!target) return refused(target.error());
        options->jpeg_target = *target;
        auto checked = to_flag(verify);
        if (!checked) return refused(checked.error());
        options->verify = *checked;

        const auto* data = RAW(x);
        std::vector<std::uint8_t> input(data, data + Rf_xlength(x));
        const minkpix::drivers::MemoryOutcome outcome =
            minkpix::drivers::process_in_memory(std::move(input), *options, [] { return user_interrupt_pending(); });
        if (outcome.cancelled) return CallError{{}, true};

        SEXP value = R_NilValue;
        unwind_protect([&] {
            value = PROTECT(Rf_allocVector(VECSXP, 2));
            SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
            SET_STRING_ELT(names, 0, Rf_mkChar("result"));
            SET_STRING_ELT(names, 1, Rf_mkChar("bytes"));
            Rf_setAttrib(value, R_NamesSymbol, names);
            SET_VECTOR_ELT(value, 0, result_columns(&outcome.result, 1));
            if (outcome.result.status != minkpix::drivers::FileStatus::Failed) {
                SEXP bytes = SET_VECTOR_ELT(value, 1, Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(outcome.bytes.size())));
                if (!outcome.bytes.empty()) std::memcpy(RAW(bytes), outcome.bytes.data(), outcome.bytes.size());
            }
            UNPROTECT(2);
        });
        return value;
    });
}
