// The .Call entry that optimises one image held in a raw vector. The work runs on a worker thread
// while this thread (R's) polls for Ctrl-C, as a batch does; the bytes come back as a new raw vector,
// a failure as the condition a file's failure gives, and nothing touches the disk.
#include <cstdint>
#include <cstring>
#include <vector>

#include "call_guard.h"
#include "conversions.h"
#include "drivers/memory.h"
#include "entry_points.h"
#include "interrupts.h"
#include "option_conversions.h"
#include "registry.h"
#include "type_names.h"
#include "unwind.h"

using namespace minkpix::binding;
using minkpix::Error;
using minkpix::ErrorKind;

extern "C" SEXP wrap__minkpix_raw_impl(SEXP x, SEXP kind, SEXP options_list) {
    return guarded_call([&]() -> CallResult {
        ProtectedArgs<3> held({x, kind, options_list});
        if (TYPEOF(x) != RAWSXP) return internal_fault(Error(ErrorKind::ExpectedRaw, {type_name(x)}).message());
        auto image_kind = to_kind(kind);
        if (!image_kind) return internal_fault(image_kind.error());
        // The batch's options; the cache, `preserve` and `stop_on_error` do not apply to one image.
        auto options = to_batch_options(options_list, *image_kind);
        if (!options) return internal_fault(options.error());
        options->png.keep_lossy_bound = true;

        const auto* data = RAW(x);
        std::vector<std::uint8_t> input(data, data + Rf_xlength(x));
        const minkpix::drivers::MemoryOutcome outcome =
            minkpix::drivers::process_in_memory(std::move(input), *options, [] { return user_interrupt_pending(); });
        if (outcome.cancelled) return interrupted();

        if (outcome.result.failure) return failed(*outcome.result.failure);
        SEXP value = R_NilValue;
        unwind_protect([&] {
            value = Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(outcome.bytes.size()));
            if (!outcome.bytes.empty()) std::memcpy(RAW(value), outcome.bytes.data(), outcome.bytes.size());
            // The note (a lossy bound that could not be kept, say) rides along for R to act on.
            if (!outcome.result.note.empty()) {
                PROTECT(value);
                Rf_setAttrib(value, Rf_install("note"), Rf_ScalarString(Rf_mkCharCE(outcome.result.note.c_str(), CE_UTF8)));
                UNPROTECT(1);
            }
        });
        return value;
    }, Raise::Condition);
}
