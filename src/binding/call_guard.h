// The one place where each .Call entry's failures are caught. The body runs inside guarded_call
// and returns its R result or the failure to raise; anything it throws (allocation failure, a jump
// R made inside unwind_protect) is caught here as well. Only after the body's frame and every C++
// object in it are gone does the guard raise the failure or resume R's jump, so nothing is left
// behind when control leaves the library. The four registered routines end with R's plain error;
// every other routine raises its failures as classed conditions (conditions.h).
#pragma once

#include <cstdint>
#include <new>
#include <string>

#include "common/error.h"
#include "common/result.h"
#include "common/text.h"
#include "conditions.h"
#include "conversions.h"
#include "interrupts.h"
#include "r_api.h"
#include "unwind.h"

namespace minkpix::binding {

// The text of the R error a call ends with; or, with `interrupt`, R's interrupt condition instead.
struct CallError {
    std::string message{};
    bool interrupt = false;
    // The class of the condition raised (conditions.h); null: R's plain error.
    const char* condition = nullptr;
};

using CallResult = minkpix::Result<SEXP, CallError>;

// How a routine's failures reach R.
enum class Raise : std::uint8_t {
    PlainError,  // the four registered routines: R's error with the failure's text
    Condition,   // every other routine: a classed condition
};

// A registered routine's end when an argument does not convert: R's error with the conversion's text.
inline CallError refused(const ConversionError& error) { return CallError{.message = error.message}; }

// A failure of the work, raised as the condition of its category, in the words the user functions
// show.
inline CallError failed(const Error& error) {
    return CallError{.message = error.user_message(), .condition = condition_class(error.category())};
}

// A routine's argument that R's checks would never have passed, with the reason: a fault of the package.
inline CallError internal_fault(const std::string& reason) {
    return failed(Error(ErrorKind::InternalArgument, {reason}));
}
inline CallError internal_fault(const ConversionError& error) { return internal_fault(error.message); }

inline CallError interrupted() { return CallError{.interrupt = true}; }

// Copies `text` into the process-wide error buffer, replacing (and freeing) the previous one.
// Never throws: when the copy cannot be made the buffer holds a fixed out-of-memory text.
void store_error_text(const char* text) noexcept;

// Raises the R error held in the buffer. Does not return.
[[noreturn]] void raise_stored_error();

// Raises the text held in the buffer as the condition of class `condition`. Does not return.
[[noreturn]] void raise_stored_condition(const char* condition);

template <class Body>
SEXP guarded_call(Body&& body, Raise raise = Raise::PlainError) {
    SEXP result = R_NilValue;
    SEXP pending_jump = nullptr;
    bool failure = false;
    bool interrupt = false;
    // A static text: it outlives this frame.
    const char* condition = nullptr;
    const bool classed = raise == Raise::Condition;
    try {
        CallResult outcome = body();
        if (outcome.ok()) {
            result = outcome.value();
        } else if (outcome.error().interrupt) {
            interrupt = true;
        } else {
            failure = true;
            // A routine that raises conditions names a class for every failure; one it forgot is a fault.
            if (classed)
                condition =
                    outcome.error().condition ? outcome.error().condition : condition_class(ErrorCategory::Internal);
            // R takes a condition's message as UTF-8: whatever bytes a library's text holds, it must
            // be valid there.
            store_error_text(classed ? c_string_text(outcome.error().message).c_str()
                                     : outcome.error().message.c_str());
        }
    } catch (const UnwindSignal& signal) {
        pending_jump = signal.token;
    } catch (const std::bad_alloc&) {
        failure = true;
        if (classed) condition = condition_class(ErrorCategory::Limit);
        store_error_text("out of memory");
    } catch (const std::exception& e) {
        failure = true;
        if (classed) condition = condition_class(ErrorCategory::Internal);
        store_error_text(e.what());
    } catch (...) {
        failure = true;
        if (classed) condition = condition_class(ErrorCategory::Internal);
        store_error_text("unexpected C++ exception");
    }
    // From here on only plain values live in this frame.
    if (pending_jump != nullptr) {
        R_ContinueUnwind(pending_jump);
    }
    if (interrupt) {
        raise_interrupt();
    }
    if (failure) {
        if (condition != nullptr) raise_stored_condition(condition);
        raise_stored_error();
    }
    return result;
}

}  // namespace minkpix::binding
