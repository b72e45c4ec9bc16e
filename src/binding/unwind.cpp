/*
 * Holds the one continuation token that the unwind_protect calls share.
 */
#include "unwind.h"

namespace minkpix::binding {
namespace {
SEXP g_unwind_token = nullptr;
}

void init_unwind_token() {
    if (g_unwind_token == nullptr) {
        SEXP token = R_MakeUnwindCont();
        // R's collector does not see C++ variables, so the token would be freed without this.
        R_PreserveObject(token);
        g_unwind_token = token;
    }
}

SEXP unwind_token() { return g_unwind_token; }

}  // namespace minkpix::binding
