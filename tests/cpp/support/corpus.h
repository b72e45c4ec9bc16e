// Where the test images live, and small file helpers for tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// $MINKPIX_CORPUS when set, else tests/images in the repository.
std::filesystem::path corpus_dir();

// Regular files directly in corpus_dir()/subdir whose extension (lower case) is `extension`, sorted.
std::vector<std::filesystem::path> corpus_files(const std::string& subdir, const std::string& extension);

std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace testing_support
