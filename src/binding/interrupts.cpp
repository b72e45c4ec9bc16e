#include "interrupts.h"

#include "r_api.h"

#include <Rinterface.h>

namespace minkpix::binding {
namespace {

void check_interrupt(void*) { R_CheckUserInterrupt(); }

}  // namespace

bool user_interrupt_pending() { return R_ToplevelExec(check_interrupt, nullptr) == FALSE; }

void raise_interrupt() {
    Rf_onintr();
    // R does not return from an interrupt unless interrupts are suspended; end the call all the same.
    Rf_error("%s", "interrupted");
}

}  // namespace minkpix::binding
