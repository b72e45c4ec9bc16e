// The metadata routine: the routine table as an R list, for the package's build tooling.
#include <cstring>

#include "call_guard.h"
#include "entry_points.h"
#include "registration.h"
#include "unwind.h"

namespace minkpix::binding {
namespace {

// Everything below only calls R on plain C strings from the static table, so it runs as one
// unwind_protect step: an allocation failure jumps out of it without skipping a destructor.

SEXP string_scalar(const char* text) {
    return Rf_ScalarString(Rf_mkCharLenCE(text, static_cast<int>(std::strlen(text)), CE_UTF8));
}

// A named list from parallel arrays of names and (already protected) values.
SEXP named_list(const char* const* names, const SEXP* values, int n) {
    SEXP list = PROTECT(Rf_allocVector(VECSXP, n));
    SEXP list_names = PROTECT(Rf_allocVector(STRSXP, n));
    for (int i = 0; i < n; ++i) {
        SET_VECTOR_ELT(list, i, values[i]);
        SET_STRING_ELT(list_names, i, Rf_mkCharCE(names[i], CE_UTF8));
    }
    Rf_setAttrib(list, R_NamesSymbol, list_names);
    UNPROTECT(2);
    return list;
}

SEXP describe_arg(const RoutineArg& arg) {
    static const char* const names[] = {"name", "arg_type"};
    SEXP values[2];
    values[0] = PROTECT(string_scalar(arg.name));
    values[1] = PROTECT(string_scalar(arg.arg_type));
    SEXP list = named_list(names, values, 2);
    UNPROTECT(2);
    return list;
}

SEXP describe_routine(const RoutineDescription& routine) {
    static const char* const names[] = {"doc", "native_name", "mod_name", "r_name", "args", "return.type", "hidden"};
    SEXP values[7];
    values[0] = PROTECT(string_scalar(routine.doc));
    values[1] = PROTECT(string_scalar(routine.native_name));
    values[2] = PROTECT(string_scalar(routine.mod_name));
    values[3] = PROTECT(string_scalar(routine.r_name));
    const int n_args = static_cast<int>(routine.args.size());
    values[4] = PROTECT(Rf_allocVector(VECSXP, n_args));
    for (int i = 0; i < n_args; ++i) {
        SET_VECTOR_ELT(values[4], i, describe_arg(routine.args[static_cast<std::size_t>(i)]));
    }
    values[5] = PROTECT(string_scalar(routine.return_type));
    values[6] = PROTECT(Rf_ScalarLogical(routine.hidden ? TRUE : FALSE));
    SEXP list = named_list(names, values, 7);
    UNPROTECT(7);
    return list;
}

SEXP describe_package() {
    const auto table = routine_table();
    static const char* const names[] = {"name", "functions", "impls"};
    SEXP values[3];
    values[0] = PROTECT(string_scalar(kPackageName));
    values[1] = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(table.size())));
    for (std::size_t i = 0; i < table.size(); ++i) {
        SET_VECTOR_ELT(values[1], static_cast<R_xlen_t>(i), describe_routine(table[i]));
    }
    values[2] = PROTECT(Rf_allocVector(VECSXP, 0));  // the package has no classes
    SEXP list = named_list(names, values, 3);
    UNPROTECT(3);
    return list;
}

}  // namespace
}  // namespace minkpix::binding

using namespace minkpix::binding;

extern "C" SEXP wrap__get_minkpix_metadata() {
    return guarded_call([]() -> CallResult {
        SEXP metadata = R_NilValue;
        unwind_protect([&metadata] { metadata = describe_package(); });
        return metadata;
    });
}
