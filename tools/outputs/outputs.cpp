// Writes what the package makes of a few images, so that two builds (Linux and Windows, GCC's and
// LLVM's libraries) can be compared byte for byte: for a PNG, levels 2, 3 and 7 lossless and level 2
// lossy at Delta E 2; for a JPEG, quality 80 and the lossless rewrite. Usage: minkpix_outputs OUTDIR IMAGE...
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "drivers/memory.h"

namespace {

namespace fs = std::filesystem;
using minkpix::drivers::BatchOptions;
using minkpix::drivers::ImageKind;

bool write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: minkpix_outputs OUTDIR IMAGE...\n");
        return 2;
    }
    const fs::path folder = argv[1];
    int failures = 0;
    for (int i = 2; i < argc; ++i) {
        const fs::path input = argv[i];
        std::ifstream in(input, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const bool png = input.extension() == ".png";
        std::vector<std::pair<std::string, BatchOptions>> runs;
        BatchOptions options;
        options.run.threads = 2;
        if (png) {
            options.kind = ImageKind::Png;
            // The default level, the level written by the engine's own optimal encoder and the one
            // written by the patched zopfli: each of the three compressors decides bytes.
            for (int level : {2, 3, 7}) {
                options.png.level = level;
                runs.emplace_back("level" + std::to_string(level) + ".png", options);
            }
            options.png.level = 2;
            options.png.lossy = 2.0;
            runs.emplace_back("lossy2.png", options);
        } else {
            options.kind = ImageKind::Jpeg;
            options.jpeg.quality = 80;
            runs.emplace_back("q80.jpg", options);
            options.jpeg.lossless = true;
            runs.emplace_back("lossless.jpg", options);
        }
        for (const auto& [suffix, run] : runs) {
            auto outcome = minkpix::drivers::process_in_memory(bytes, run, {});
            const fs::path output = folder / (input.stem().string() + "." + suffix);
            if (outcome.result.failure) {
                std::fprintf(stderr, "%s: %s\n", output.string().c_str(), outcome.result.failure->message().c_str());
                ++failures;
            } else if (!write(output, outcome.bytes)) {
                ++failures;
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
