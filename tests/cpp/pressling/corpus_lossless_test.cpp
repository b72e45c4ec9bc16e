// The lossless engine over real files nobody here made: at levels 0, 2 and 6 every output passes
// pngcheck, decodes with libspng to exactly the input's pixels and is never longer than the input.
// With alpha cleaning the colour under a fully transparent pixel may change, nothing else: every other
// pixel keeps its samples and fully transparent pixels stay fully transparent.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "pressling/pressling.h"
#include "support/corpus.h"
#include "support/reference_decoder.h"

namespace pressling {
namespace {

namespace fs = std::filesystem;
using testing_support::corpus_files;
using testing_support::read_file;
using testing_support::reference_decode;

struct CorpusRun {
    const char* subdir;
    std::uint8_t level;
    // Level 6 tries ten filters at libdeflate's slowest level on every image; on the large real
    // images that takes minutes, so it runs on the smaller ones only.
    std::uintmax_t max_input_bytes;
    bool clean_alpha = false;
};

std::string run_name(const testing::TestParamInfo<CorpusRun>& info) {
    std::string name = std::string(info.param.subdir) + "_level" + std::to_string(info.param.level);
    if (info.param.clean_alpha) name += "_clean_alpha";
    for (char& c : name)
        if (c == '/') c = '_';
    return name;
}

// pngcheck's complaint about a file, or empty when it has none.
std::string pngcheck_complaint(const Bytes& png) {
    char path[] = "/tmp/pressling-corpus-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return "cannot create a temporary file";
    const bool written = ::write(fd, png.data(), png.size()) == static_cast<ssize_t>(png.size());
    ::close(fd);
    std::string output;
    int status = -1;
    if (written) {
        if (FILE* pipe = ::popen(("pngcheck -q " + std::string(path) + " 2>&1").c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
            status = ::pclose(pipe);
        }
    }
    ::unlink(path);
    if (!written) return "cannot write a temporary file";
    if (status != 0) return output.empty() ? "pngcheck failed" : output;
    return {};
}

bool has_transparent_pixel(const testing_support::ReferencePixels& pixels) {
    for (std::size_t k = 3; k < pixels.rgba.size(); k += 4)
        if (pixels.rgba[k] == 0) return true;
    return false;
}

class CorpusLossless : public testing::TestWithParam<CorpusRun> {};

TEST_P(CorpusLossless, EveryFileStaysValidIdenticalAndNoLonger) {
    const CorpusRun run = GetParam();
    OptimizeOptions options = preset_options(run.level);
    options.clean_alpha = run.clean_alpha;
    const auto files = corpus_files(run.subdir, ".png");
    ASSERT_FALSE(files.empty()) << "no corpus at " << testing_support::corpus_dir();

    std::size_t checked = 0;
    for (const auto& path : files) {
        if (fs::file_size(path) > run.max_input_bytes) continue;
        SCOPED_TRACE(path.filename().string());
        const Bytes input = read_file(path);
        std::string error;
        const auto expected = reference_decode(input, &error);
        ASSERT_TRUE(expected) << "the input itself: " << error;
        // Alpha cleaning concerns fully transparent pixels only; elsewhere the run without it covers all.
        if (run.clean_alpha && !has_transparent_pixel(*expected)) continue;

        auto output = optimize_in_memory(input, options);
        ASSERT_TRUE(output.ok()) << output.error().message();
        EXPECT_LE(output->bytes.size(), input.size());
        EXPECT_EQ(pngcheck_complaint(output->bytes), "");
        const auto actual = reference_decode(output->bytes, &error);
        ASSERT_TRUE(actual) << error;
        EXPECT_TRUE(testing_support::same_pixels(*expected, *actual, run.clean_alpha));
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

constexpr std::uintmax_t kAll = UINTMAX_MAX;

INSTANTIATE_TEST_SUITE_P(Levels, CorpusLossless,
                         testing::Values(CorpusRun{"png/suite", 0, kAll}, CorpusRun{"png/suite", 2, kAll},
                                         CorpusRun{"png/suite", 6, kAll}, CorpusRun{"png/real", 0, kAll},
                                         CorpusRun{"png/real", 2, kAll}, CorpusRun{"png/suite", 3, kAll},
                                         CorpusRun{"png/real", 3, 150000}, CorpusRun{"png/real", 6, 60 * 1024},
                                         CorpusRun{"png/suite", 0, kAll, true}, CorpusRun{"png/suite", 2, kAll, true},
                                         CorpusRun{"png/suite", 6, kAll, true}, CorpusRun{"png/real", 0, kAll, true},
                                         CorpusRun{"png/real", 2, kAll, true},
                                         CorpusRun{"png/real", 6, 60 * 1024, true}),
                         run_name);

}  // namespace
}  // namespace pressling
