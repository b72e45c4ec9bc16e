// The two .Call entries that run the batch drivers.
#include <string>

#include "call_guard.h"
#include "console.h"
#include "conversions.h"
#include "drivers/routines.h"
#include "entry_points.h"
#include "interrupts.h"
#include "registry.h"

namespace minkpix::binding {
namespace {

// A failed batch: its message goes to standard error as a diagnostic; the R error only names the
// routine. An interrupted batch ends with R's interrupt instead.
CallError driver_failure(const char* routine, const Error& failure) {
    if (failure.kind() == ErrorKind::Cancelled) return CallError{{}, true};
    write_diagnostic(failure.message());
    return CallError{Error(ErrorKind::RoutinePanicked, {routine}).message()};
}

}  // namespace
}  // namespace minkpix::binding

using namespace minkpix::binding;

extern "C" SEXP wrap__minkpng_impl(SEXP input, SEXP output, SEXP level, SEXP alpha, SEXP preserve, SEXP verbose,
                                   SEXP lossy) {
    return guarded_call([&]() -> CallResult {
        ProtectedArgs<7> held({input, output, level, alpha, preserve, verbose, lossy});
        auto in = to_path_list(input);
        if (!in) return refused(in.error());
        auto out = to_path_list(output);
        if (!out) return refused(out.error());
        auto lvl = to_whole_number(level);
        if (!lvl) return refused(lvl.error());
        auto alp = to_flag(alpha);
        if (!alp) return refused(alp.error());
        auto pre = to_flag(preserve);
        if (!pre) return refused(pre.error());
        auto verb = to_flag(verbose);
        if (!verb) return refused(verb.error());
        auto bound = to_real(lossy);
        if (!bound) return refused(bound.error());

        const auto outcome =
            minkpix::drivers::minkpng_impl(*in, *out, *lvl, *alp, *pre, *verb, *bound, r_console(), user_interrupt_pending);
        if (!outcome) return driver_failure("minkpng_impl", outcome.error());
        return R_NilValue;
    });
}

extern "C" SEXP wrap__minkjpg_impl(SEXP input, SEXP output, SEXP quality, SEXP verbose) {
    return guarded_call([&]() -> CallResult {
        ProtectedArgs<4> held({input, output, quality, verbose});
        auto in = to_path_list(input);
        if (!in) return refused(in.error());
        auto out = to_path_list(output);
        if (!out) return refused(out.error());
        auto q = to_real(quality);
        if (!q) return refused(q.error());
        auto verb = to_flag(verbose);
        if (!verb) return refused(verb.error());

        const auto outcome = minkpix::drivers::minkjpg_impl(*in, *out, *q, *verb, r_console(), user_interrupt_pending);
        if (!outcome) return driver_failure("minkjpg_impl", outcome.error());
        return R_NilValue;
    });
}
