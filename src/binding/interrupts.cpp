#include "interrupts.h"

#include "r_api.h"

namespace minkpix::binding {
namespace {

void check_interrupt(void*) { R_CheckUserInterrupt(); }

// R's own interrupt condition: an empty list of class c("interrupt", "condition").
SEXP interrupt_condition() {
    SEXP condition = PROTECT(Rf_allocVector(VECSXP, 0));
    SEXP classes = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(classes, 0, Rf_mkChar("interrupt"));
    SET_STRING_ELT(classes, 1, Rf_mkChar("condition"));
    Rf_setAttrib(condition, R_ClassSymbol, classes);
    UNPROTECT(2);
    return condition;
}

}  // namespace

bool user_interrupt_pending() { return R_ToplevelExec(check_interrupt, nullptr) == FALSE; }

void raise_interrupt() {
    // What R does with an interrupt it takes itself, through its public functions: offer the
    // condition to the calling handlers (tryCatch(interrupt = ), withCallingHandlers), and when none
    // ends the call, return to the top level.
    SEXP condition = PROTECT(interrupt_condition());
    SEXP signal = PROTECT(Rf_lang2(Rf_install("signalCondition"), condition));
    Rf_eval(signal, R_BaseEnv);
    SEXP abort = PROTECT(Rf_lang2(Rf_install("invokeRestart"), Rf_mkString("abort")));
    Rf_eval(abort, R_BaseEnv);
    UNPROTECT(3);
    Rf_error("%s", "interrupted");
}

}  // namespace minkpix::binding
