// The process-wide registry of R objects the binding keeps alive. An object is anchored with
// R_PreserveObject the first time it is registered and released with R_ReleaseObject when its last
// registration goes, so the same object passed twice (input = output) is anchored once.
#pragma once

#include <array>
#include <cstddef>

#include "r_api.h"

namespace minkpix::binding {

// May throw UnwindSignal (R could not anchor the object) or std::bad_alloc; on either the registry
// is unchanged.
void protect_object(SEXP object);
void release_object(SEXP object) noexcept;

// Keeps a call's arguments registered for as long as it lives, the error path included.
template <std::size_t N>
class ProtectedArgs {
public:
    explicit ProtectedArgs(const std::array<SEXP, N>& objects) : objects_(objects) {
        // A constructor that throws never reaches its destructor: release what was taken here.
        try {
            for (; count_ < N; ++count_) {
                protect_object(objects_[count_]);
            }
        } catch (...) {
            release_all();
            throw;
        }
    }
    ~ProtectedArgs() { release_all(); }
    ProtectedArgs(const ProtectedArgs&) = delete;
    ProtectedArgs& operator=(const ProtectedArgs&) = delete;

private:
    void release_all() noexcept {
        while (count_ > 0) {
            release_object(objects_[--count_]);
        }
    }

    std::array<SEXP, N> objects_;
    std::size_t count_ = 0;
};

}  // namespace minkpix::binding
