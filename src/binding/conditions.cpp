#include "conditions.h"

#include "r_api.h"
#include "registration.h"

namespace minkpix::binding {

const char* condition_class(ErrorCategory category) {
    switch (category) {
        case ErrorCategory::Decode: return "decode";
        case ErrorCategory::Write: return "write";
        case ErrorCategory::Limit: return "limit";
        case ErrorCategory::Argument: return "argument";
        case ErrorCategory::Verify: return "verify";
        case ErrorCategory::Interrupted: return "interrupted";
        case ErrorCategory::Internal:
        // A wrapper's category is its cause's: a failure never reports FromCause itself.
        case ErrorCategory::FromCause: break;
    }
    return "internal";
}

void raise_condition(const char* message, const char* condition_class) {
    SEXP name = PROTECT(Rf_mkString(kPackageName));
    SEXP package = PROTECT(R_FindNamespace(name));
    SEXP text = PROTECT(Rf_ScalarString(Rf_mkCharCE(message, CE_UTF8)));
    SEXP kind = PROTECT(Rf_mkString(condition_class));
    SEXP call = PROTECT(Rf_lang3(Rf_install("abort"), text, kind));
    Rf_eval(call, package);
    // abort() always signals; should it ever return, the call still ends with the failure.
    UNPROTECT(5);
    Rf_error("%s", message);
}

}  // namespace minkpix::binding
