// Ctrl-C while native work runs. R notices an interrupt only when asked, and its way of reporting
// one is a long jump; asking inside R_ToplevelExec stops that jump at the boundary, so the check
// returns here and the C++ frames unwind normally. Once every C++ object of the call is gone, the
// call guard raises the interrupt again, and R handles it as its own.
#pragma once

namespace minkpix::binding {

// True when the user has asked to interrupt. Call only from R's main thread. The interrupt is taken
// (R forgets it); the caller must finish and let the call guard raise it.
bool user_interrupt_pending();

// Raises R's interrupt condition. Does not return.
[[noreturn]] void raise_interrupt();

}  // namespace minkpix::binding
