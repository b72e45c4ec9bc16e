// A private temporary directory per test, removed with everything in it afterwards, and consoles
// that record what the drivers print or drop it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "drivers/routines.h"

namespace minkpix::testing {

class ScratchDir {
public:
    ScratchDir() {
        std::random_device seed;
        for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
            auto candidate = std::filesystem::temp_directory_path() / ("minkpix-drivers-" + std::to_string(seed()));
            if (std::filesystem::create_directory(candidate)) root_ = candidate;
        }
        if (root_.empty()) throw std::runtime_error("no scratch directory");
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    // The path of `relative` inside the directory, as the drivers take paths.
    std::string path(const std::string& relative) const { return (root_ / relative).string(); }
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

struct RecordingConsole {
    std::vector<std::string> writes;
    drivers::ConsoleWriter writer() {
        return [this](const std::string& text) { writes.push_back(text); };
    }
};

inline const drivers::ConsoleWriter silent = [](const std::string&) {};

}  // namespace minkpix::testing
