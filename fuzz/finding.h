// What a fuzz target does when an input breaks a property: say which target and what broke on
// standard error, then abort, which the fuzzer records as a crash together with the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <source_location>
#include <string>

[[noreturn]] inline void finding(const char* what, const std::string& detail = {},
                                 const std::source_location where = std::source_location::current()) {
    const std::string target = std::filesystem::path(where.file_name()).stem().string();
    std::fprintf(stderr, "%s: %s %s\n", target.c_str(), what, detail.c_str());
    std::abort();
}
