// The one place where each .Call entry's failures are caught. The body runs inside guarded_call
// and returns its R result or the text of the R error to raise; anything it throws (allocation
// failure, a jump R made inside unwind_protect) is caught here as well. Only after the body's
// frame and every C++ object in it are gone does the guard raise the R error or resume R's jump,
// so nothing is left behind when control leaves the library.
#pragma once

#include <new>
#include <string>

#include "common/result.h"
#include "conversions.h"
#include "interrupts.h"
#include "r_api.h"
#include "unwind.h"

namespace minkpix::binding {

// The text of the R error a call ends with; or, with `interrupt`, R's interrupt condition instead.
struct CallError {
    std::string message;
    bool interrupt = false;
};

using CallResult = minkpix::Result<SEXP, CallError>;

// The call's end when an argument does not convert: R's error with the conversion's text.
inline CallError refused(const ConversionError& error) { return CallError{error.message}; }

// Copies `text` into the process-wide error buffer, replacing (and freeing) the previous one.
// Never throws: when the copy cannot be made the buffer holds a fixed out-of-memory text.
void store_error_text(const char* text) noexcept;

// Raises the R error held in the buffer. Does not return.
[[noreturn]] void raise_stored_error();

template <class Body>
SEXP guarded_call(Body&& body) {
    SEXP result = R_NilValue;
    SEXP pending_jump = nullptr;
    bool failed = false;
    bool interrupted = false;
    try {
        CallResult outcome = body();
        if (outcome.ok()) {
            result = outcome.value();
        } else if (outcome.error().interrupt) {
            interrupted = true;
        } else {
            failed = true;
            store_error_text(outcome.error().message.c_str());
        }
    } catch (const UnwindSignal& signal) {
        pending_jump = signal.token;
    } catch (const std::bad_alloc&) {
        failed = true;
        store_error_text("out of memory");
    } catch (const std::exception& e) {
        failed = true;
        store_error_text(e.what());
    } catch (...) {
        failed = true;
        store_error_text("unexpected C++ exception");
    }
    // From here on only plain values live in this frame.
    if (pending_jump != nullptr) {
        R_ContinueUnwind(pending_jump);
    }
    if (interrupted) {
        raise_interrupt();
    }
    if (failed) {
        raise_stored_error();
    }
    return result;
}

}  // namespace minkpix::binding
