// The .Call entry that tells which paths of a batch name the same file: hard links, a symbolic link
// and its target, or one file reached by two spellings. R has no portable way to see a file's
// identity, and a file counted under two names would be rewritten twice and its savings counted twice.
#include <cstddef>
#include <map>
#include <optional>

#include "call_guard.h"
#include "common/files.h"
#include "conversions.h"
#include "entry_points.h"
#include "registry.h"
#include "unwind.h"

extern "C" SEXP wrap__minkpix_same_files_impl(SEXP paths) {
    using namespace minkpix::binding;
    return guarded_call(
        [&]() -> CallResult {
            ProtectedArgs<1> held({paths});
            auto list = to_path_list(paths);
            if (!list) return internal_fault(list.error());
            // For each path, the position of the first path naming the same regular file, or none.
            std::vector<std::optional<std::size_t>> first(list->size());
            std::map<minkpix::FileIdentity, std::size_t> seen;
            for (std::size_t k = 0; k < list->size(); ++k) {
                const auto identity = minkpix::file_identity((*list)[k]);
                if (!identity) continue;
                const auto [at, inserted] = seen.emplace(*identity, k);
                if (!inserted) first[k] = at->second;
            }
            SEXP value = R_NilValue;
            unwind_protect([&] {
                value = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(first.size()));
                for (std::size_t k = 0; k < first.size(); ++k)
                    INTEGER(value)[k] = first[k] ? static_cast<int>(*first[k] + 1) : NA_INTEGER;
            });
            return value;
        },
        Raise::Condition);
}
