// The .Call entries beside the batch: the clearing of the cache, and the check a batch split across
// a future plan's workers needs over the whole batch before its chunks go out.
#include "cache/cache.h"
#include "call_guard.h"
#include "conversions.h"
#include "drivers/batch.h"
#include "entry_points.h"
#include "registry.h"
#include "unwind.h"

using namespace minkpix::binding;

extern "C" SEXP wrap__minkpix_cache_clear_impl(SEXP dir) {
    return guarded_call([&]() -> CallResult {
        ProtectedArgs<1> held({dir});
        auto folder = to_single_string(dir);
        if (!folder) return internal_fault(folder.error());
        // A record that cannot be emptied is a folder the call cannot write to, whatever the store's
        // own reason.
        auto cleared = minkpix::cache::Store::clear(*folder);
        if (!cleared) return CallError{.message = cleared.error().message(), .condition = condition_class(minkpix::ErrorCategory::Write)};
        SEXP value = R_NilValue;
        // Not emptied: the name of the database file, which R then deletes with its companions.
        unwind_protect([&] { value = *cleared ? Rf_ScalarLogical(TRUE) : Rf_mkString(minkpix::cache::kDatabaseName); });
        return value;
    }, Raise::Condition);
}

extern "C" SEXP wrap__minkpix_check_batch_impl(SEXP input, SEXP output) {
    return guarded_call([&]() -> CallResult {
        ProtectedArgs<2> held({input, output});
        auto in = to_path_list(input);
        if (!in) return internal_fault(in.error());
        auto out = to_path_list(output);
        if (!out) return internal_fault(out.error());
        const minkpix::Status separate = minkpix::drivers::check_outputs_are_not_other_inputs(*in, *out);
        if (!separate) return failed(separate.error());
        return R_NilValue;
    }, Raise::Condition);
}
