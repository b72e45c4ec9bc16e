// What a fuzz target does when an input breaks a property: say which target and what broke on
// standard error, then abort, which the fuzzer records as a crash together with the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// `source` defaults to the calling target's file (GCC and Clang fill it in at the call; the fuzz
// build's Clang has no std::source_location).
[[noreturn]] inline void finding(const char* what, const std::string& detail = {},
                                 const char* source = __builtin_FILE()) {
    const std::string target = std::filesystem::path(source).stem().string();
    std::fprintf(stderr, "%s: %s %s\n", target.c_str(), what, detail.c_str());
    std::abort();
}
