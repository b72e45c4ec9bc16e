// Memory checks in a process of their own. ru_maxrss is a high-water mark of the whole process: in a
// test program that has already run bigger tests, a check's own allocation stays below the mark and
// measures nothing. A forked child starts its mark at its current size, so its growth is the work's.
#pragma once

#include <functional>
#include <string>

namespace testing_support {

// Whether the tests run under AddressSanitizer. It keeps freed memory in quarantine, so a high-water
// mark there counts that memory too and says nothing of the work's own; and it reserves terabytes of
// address space for its shadow memory, so a process under it cannot take a small address-space limit.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

struct ChildOutcome {
    std::string failure;  // empty when the work succeeded, else what went wrong (or how the child ended)
    long peak_growth_kib = 0;  // the child's high-water mark after the work, less the one before it
};

// Runs `work` in a forked child; `work` returns an empty string on success, else a description of the
// failure (GTest assertions in the child would not reach the parent).
ChildOutcome run_in_own_process(const std::function<std::string()>& work);

}  // namespace testing_support
