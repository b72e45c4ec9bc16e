// One PNG file through the engine, losslessly or through the lossy step first, and minkpng_impl over
// the batch engine.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "report.h"
#include "common/files.h"
#include "common/text.h"
#include "drivers/drivers.h"
#include "file_jobs.h"
#include "lossy/lossy.h"
#include "output_check.h"
#include "pressling/pressling.h"

namespace minkpix::drivers {

namespace {

// minkpng_impl's levels are the engine's presets, without the user functions' densest level: only
// the low 8 bits count (256 acts as 0, -1 as 255), and every value above 6 is level 6.
int routine_level(std::int32_t level) {
    constexpr int top_preset = static_cast<int>(pressling::kDensestLevel) - 1;
    return std::min(static_cast<int>(static_cast<std::uint32_t>(level) & 0xFFu), top_preset);
}

}  // namespace

pressling::OptimizeOptions png_level_options(int level, bool alpha, StripPolicy strip) {
    pressling::OptimizeOptions options = pressling::level_options(static_cast<unsigned>(std::max(level, 0)));
    options.strip = strip;
    options.clean_alpha = alpha;
    return options;
}

unsigned threads_per_file(int threads, std::size_t count, std::size_t index) {
    if (threads <= 1 || index >= count) return 1;
    const std::size_t left = count - index;  // this file and the ones after it
    if (left >= static_cast<std::size_t>(threads)) return 1;
    return static_cast<unsigned>(static_cast<std::size_t>(threads) / left);
}

Result<Bytes> optimize_png_lossy_bytes(Bytes original, double max_delta_e, const pressling::OptimizeOptions& options,
                                       FileNote& note, const std::string& input, bool verify) {
    // A file the engine cannot parse goes on to the lossy step, which reports it in the decoder's words.
    auto metadata = pressling::read_png_metadata(original);
    if (metadata.ok() && pressling::is_animated(**metadata)) {
        // Quantising would flatten it: it is left as it is, as on the lossless path.
        note = {kAnimatedPngNote, true};
        return original;
    }
    auto quantized = lossy::quantize_png_bytes(std::move(original), max_delta_e, input);
    if (!quantized) return quantized.error();
    note.text = lossy::bound_note(*quantized, max_delta_e);
    auto optimized = metadata.ok() ? pressling::optimize_in_memory(quantized->png, options, **metadata)
                                   : pressling::optimize_in_memory(quantized->png, options);
    if (!optimized) return optimized.error().wrapped_in(ErrorKind::OptimizeFile, {input});
    run_output_seam(optimized->bytes);
    if (verify) {
        if (Status same = check_png_output(quantized->png, optimized->bytes, options.clean_alpha); !same)
            return same.error().wrapped_in(ErrorKind::OptimizeFile, {input});
    }
    return std::move(optimized->bytes);
}

Status minkpng_impl(const PathList& input, const PathList& output, std::int32_t level, bool alpha, bool preserve,
                    bool verbose, double lossy, const ConsoleWriter& console, const InterruptCheck& interrupted) {
    BatchOptions options;
    options.kind = ImageKind::Png;
    options.level = routine_level(level);
    options.alpha = alpha;
    options.lossy = lossy;
    // The routine's `preserve` has always concerned the lossless path only.
    options.preserve = preserve && !(lossy > 0.0);
    options.strip = StripPolicy::All;
    return run_until_failure(input, output, options, verbose, console, interrupted);
}

}  // namespace minkpix::drivers
