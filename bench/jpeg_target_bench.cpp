// The JPEG targets' search (bench/TARGET_REPORT.md): for each file and target, the quality the
// bisection chose, how many encodes it took, and its time against one plain encode at the top quality
// in the same run; with `--scan`, also the answer of a scan of every quality, which must agree.
//   jpeg_target_bench [--scan] FILE...
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jpeg/jpeg.h"
#include "jpeg/luma.h"
#include "jpeg/ssim.h"
#include "jpeg/target.h"

namespace {

using namespace minkpix::jpeg;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTop = 75;
constexpr int kLow = 40;

std::vector<std::uint8_t> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The answer of a scan of every quality from kLow to kTop: the highest that fits, or the lowest that
// keeps the similarity; 0 when none does.
int scan(const std::vector<std::uint8_t>& bytes, const JpegTarget& target) {
    auto original = read_luma(bytes);
    int answer = 0;
    for (int q = kLow; q <= kTop; ++q) {
        auto encoded = reencode_jpeg(bytes, q);
        if (!encoded) return -1;
        if (target.max_size > 0) {
            if (encoded->bytes().size() <= target.max_size) answer = q;
        } else {
            auto luma = read_luma(encoded->bytes());
            if (!luma || !*luma || !*original || !*luma) return -1;
            if (answer == 0 && *luma_ssim((*original)->view(), (**luma).view()) >= target.min_ssim) answer = q;
        }
    }
    return answer;
}

}  // namespace

int main(int argc, char** argv) {
    bool with_scan = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--scan") == 0)
            with_scan = true;
        else
            files.push_back(argv[i]);
    }
    std::printf("file\ttarget\tquality\treached\tencodes\tsearch_s\tone_encode_s\tratio%s\n", with_scan ? "\tscan" : "");
    for (const std::string& file : files) {
        const auto bytes = slurp(file);
        const Clock::time_point start = Clock::now();
        auto plain = reencode_jpeg(bytes, kTop);
        const double one = seconds_since(start);
        if (!plain) continue;
        std::vector<std::pair<std::string, JpegTarget>> targets;
        for (double fraction : {0.5, 0.8}) {
            JpegTarget t;
            t.min_quality = kLow;
            t.max_size = static_cast<std::uint64_t>(plain->bytes().size() * fraction);
            targets.emplace_back("size " + std::to_string(static_cast<int>(fraction * 100)) + "%", t);
        }
        for (double bound : {0.95, 0.98}) {
            JpegTarget t;
            t.min_quality = kLow;
            t.min_ssim = bound;
            targets.emplace_back("ssim " + std::to_string(bound).substr(0, 4), t);
        }
        for (const auto& [name, target] : targets) {
            const Clock::time_point began = Clock::now();
            auto found = search_jpeg_quality(bytes, kTop, target, minkpix::StripPolicy::All);
            const double took = seconds_since(began);
            if (!found) continue;
            std::printf("%s\t%s\t%d\t%s\t%d\t%.3f\t%.3f\t%.1f", fs::path(file).filename().c_str(), name.c_str(),
                        found->quality, found->reached ? "yes" : "no", found->encodes, took, one, took / one);
            if (with_scan) std::printf("\t%d", scan(bytes, target));
            std::printf("\n");
        }
    }
    return 0;
}
