// R reports its own errors (and interrupts) by long-jumping out of the function that raised them.
// A long jump over C++ frames would skip their destructors, so every R API call that can raise is
// made through unwind_protect: the jump is caught at the R boundary, turned into an UnwindSignal
// exception that unwinds the C++ frames normally, and resumed by the call guard once every C++
// object of the call is gone.
#pragma once

#include <csetjmp>
#include <type_traits>

#include "r_api.h"

namespace minkpix::binding {

// Thrown when R long-jumped out of a protected call; carries R's continuation token.
struct UnwindSignal {
    SEXP token;
};

// Made once at load time and kept alive for the life of the process (R reuses one token safely
// because calls never nest on R's single thread).
void init_unwind_token();
SEXP unwind_token();

// Runs `fn` (which must only call R and must not throw); if R long-jumps out of it, throws
// UnwindSignal instead.
template <class Fn>
void unwind_protect(Fn&& fn) {
    using FnType = std::remove_reference_t<Fn>;
    SEXP token = unwind_token();
    std::jmp_buf jump_target;
    if (setjmp(jump_target) != 0) {
        throw UnwindSignal{token};
    }
    R_UnwindProtect(
        [](void* data) -> SEXP {
            (*static_cast<FnType*>(data))();
            return R_NilValue;
        },
        &fn,
        [](void* target, Rboolean jump) {
            if (jump == TRUE) {
                std::longjmp(*static_cast<std::jmp_buf*>(target), 1);
            }
        },
        &jump_target, token);
    // A used token keeps R's pending jump; clear it so the next call starts clean.
    SETCAR(token, R_NilValue);
}

}  // namespace minkpix::binding
