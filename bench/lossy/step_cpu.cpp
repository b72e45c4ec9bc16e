// Processor time of the lossy step alone, for comparison with one pngquant run on a loaded machine
// (wall time there measures the other users as much as the code). For each file: the colour count the
// search chose, the step's PNG size, the least processor time of three runs of the step, and the
// processor time of the engine's level-2 pass over the step's output (what minkpng() runs after it).
//
// Output, one tab-separated line per file: file count step_bytes step_seconds engine_seconds final_bytes
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "common/files.h"
#include "lossy/lossy.h"
#include "pressling/pressling.h"

namespace {

double processor_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: step_cpu BOUND FILE...\n");
        return 2;
    }
    const double bound = std::strtod(argv[1], nullptr);
    pressling::OptimizeOptions options = pressling::preset_options(2);
    options.strip = pressling::StripPolicy::All;
    options.clean_alpha = false;
    for (int f = 2; f < argc; ++f) {
        const auto input = minkpix::read_file(argv[f]);
        if (!input) {
            std::fprintf(stderr, "%s: %s\n", argv[f], input.error().message().c_str());
            return 1;
        }
        double step = 1e300;
        minkpix::lossy::QuantizedPng quantized;
        for (int run = 0; run < 3; ++run) {
            const double start = processor_seconds();
            auto out = minkpix::lossy::quantize_png_bytes(*input, bound, argv[f]);
            step = std::min(step, processor_seconds() - start);
            if (!out) {
                std::fprintf(stderr, "%s: %s\n", argv[f], out.error().message().c_str());
                break;
            }
            quantized = std::move(*out);
        }
        if (quantized.png.empty()) continue;
        const double start = processor_seconds();
        auto final_png = pressling::optimize_in_memory(quantized.png, options);
        const double engine = processor_seconds() - start;
        std::printf("%s\t%zu\t%zu\t%.3f\t%.3f\t%zu\n", argv[f], quantized.count, quantized.png.size(), step, engine,
                    final_png ? final_png->bytes.size() : 0);
        std::fflush(stdout);
    }
    return 0;
}
