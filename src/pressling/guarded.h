// The engine's entry points promise error values, never exceptions: this is where that promise is kept.
#pragma once

#include <exception>
#include <new>

#include "pressling/pressling.h"

namespace pressling {

// Runs one entry point so that nothing thrown inside the engine escapes it: exhausted memory and any
// other exception become error values.
template <class T, class Operation>
Result<T> guarded(Operation&& operation) {
    try {
        return operation();
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::OutOfMemory);
    } catch (const std::exception& e) {
        return Error(ErrorKind::InternalException, {e.what()});
    } catch (...) {
        return Error(ErrorKind::InternalUnknown);
    }
}

}  // namespace pressling
