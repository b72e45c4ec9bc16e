// The two .Call entries that run the batch drivers.
#include <optional>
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
    // The poll has already taken the interrupt from R, so the flag makes the guard raise it again,
    // and no diagnostic is printed.
    if (failure.kind() == ErrorKind::Cancelled) return CallError{{}, true};
    write_diagnostic(failure.message());
    // For a failed PNG batch the R error is built from the name minkpng_impl alone, as the detail
    // has already been written above.
    return CallError{Error(ErrorKind::RoutinePanicked, {routine}).message()};
}

// The refusal of the first argument in call order that did not convert, if any. Every argument is
// converted before this is asked; the conversions only read their objects.
template <class... Conversions>
std::optional<CallError> first_refusal(const Conversions&... conversions) {
    std::optional<CallError> refusal;
    const auto take = [&](const auto& conversion) {
        if (!refusal && !conversion) refusal = refused(conversion.error());
    };
    (take(conversions), ...);
    return refusal;
}

}  // namespace
}  // namespace minkpix::binding

using namespace minkpix::binding;

extern "C" SEXP wrap__minkpng_impl(SEXP input, SEXP output, SEXP level, SEXP alpha, SEXP preserve, SEXP verbose,
                                   SEXP lossy) {
    return guarded_call([&]() -> CallResult {
        ProtectedArgs<7> held({input, output, level, alpha, preserve, verbose, lossy});
        auto in = to_path_list(input);
        auto out = to_path_list(output);
        auto lvl = to_whole_number(level);
        auto alp = to_flag(alpha);
        auto pre = to_flag(preserve);
        auto verb = to_flag(verbose);
        auto bound = to_real(lossy);
        if (auto refusal = first_refusal(in, out, lvl, alp, pre, verb, bound)) return *refusal;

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
        auto out = to_path_list(output);
        auto q = to_real(quality);
        auto verb = to_flag(verbose);
        if (auto refusal = first_refusal(in, out, q, verb)) return *refusal;

        const auto outcome = minkpix::drivers::minkjpg_impl(*in, *out, *q, *verb, r_console(), user_interrupt_pending);
        if (!outcome) return driver_failure("minkjpg_impl", outcome.error());
        return R_NilValue;
    });
}
