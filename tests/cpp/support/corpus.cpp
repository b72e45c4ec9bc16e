/*
 * Finds the test images and reads and writes whole files as bytes. File errors are thrown as
 * exceptions, so a test cannot go on with missing data by accident.
 */
#include "corpus.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

std::filesystem::path corpus_dir() {
    if (const char* env = std::getenv("MINKPIX_CORPUS")) return env;
    return MINKPIX_CORPUS_DIR;
}

std::vector<std::filesystem::path> corpus_files(const std::string& subdir, const std::string& extension) {
    std::vector<std::filesystem::path> files;
    // Throws when the directory does not exist, so a wrong corpus path does not look like an empty
    // list.
    for (const auto& entry : std::filesystem::directory_iterator(corpus_dir() / subdir)) {
        if (!entry.is_regular_file()) continue;
        std::string ext = entry.path().extension().string();
        // The parameter is unsigned char because tolower is undefined for negative char values.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == extension) files.push_back(entry.path());
    }
    // Directory iteration has no specified order; sorting makes test runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    // Stream buffer iterators copy raw bytes and skip no whitespace.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace testing_support
