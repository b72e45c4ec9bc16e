// The PNG batch: every file through the engine, one after another, stopping at the first failure.
#include <string>
#include <utility>

#include "batch.h"
#include "common/files.h"
#include "common/text.h"
#include "drivers/drivers.h"
#include "file_jobs.h"
#include "lossy/lossy.h"
#include "pressling/pressling.h"

namespace minkpix {

namespace {

pressling::ChunkPolicy chunk_policy(StripPolicy strip) {
    switch (strip) {
        case StripPolicy::Safe: return pressling::ChunkPolicy::KeepSafe;
        case StripPolicy::None: return pressling::ChunkPolicy::KeepAll;
        case StripPolicy::All: break;
    }
    return pressling::ChunkPolicy::DropAllAncillary;
}

// The engine's record with what the drivers choose per batch: which chunks stay, and whether the
// colour of fully transparent pixels may change.
pressling::OptimizeOptions with_batch_choices(pressling::OptimizeOptions options, bool alpha, StripPolicy strip) {
    options.chunk_policy = chunk_policy(strip);
    options.clean_alpha = alpha;
    return options;
}

}  // namespace

pressling::OptimizeOptions png_batch_options(std::int32_t level, bool alpha, StripPolicy strip) {
    const auto preset = static_cast<std::uint8_t>(static_cast<std::uint32_t>(level) & 0xFFu);
    return with_batch_choices(pressling::preset_options(preset), alpha, strip);
}

pressling::OptimizeOptions png_level_options(int level, bool alpha, StripPolicy strip) {
    if (level < static_cast<int>(pressling::kDensestLevel)) return png_batch_options(level, alpha, strip);
    return with_batch_choices(pressling::level_options(pressling::kDensestLevel), alpha, strip);
}

unsigned threads_per_file(int threads, std::size_t count, std::size_t index) {
    if (threads <= 1 || index >= count) return 1;
    const std::size_t left = count - index;  // this file and the ones after it
    if (left >= static_cast<std::size_t>(threads)) return 1;
    return static_cast<unsigned>(static_cast<std::size_t>(threads) / left);
}

Status optimize_png_lossless(const std::string& input, const std::string& output, bool preserve,
                             const pressling::OptimizeOptions& options, FileNote& note) {
    const auto outcome = pressling::optimize_file(input, output, preserve, options);
    if (!outcome) return outcome.error().wrapped_in(ErrorKind::OptimizeFile, {input});
    if (*outcome == pressling::FileOutcome::Animated) note = {kAnimatedPngNote, true};
    return ok_status();
}

Status optimize_png_lossy(const std::string& input, const std::string& output, double max_delta_e,
                          const pressling::OptimizeOptions& options, FileNote& note, bool preserve) {
    auto original = read_file(input);
    // An unreadable file fails in the lossy step, in its words.
    if (!original) return original.error().wrapped_in(ErrorKind::LossyRead, {input});
    // A file the engine cannot parse goes on to the lossy step, which reports it in the decoder's words.
    auto metadata = pressling::read_png_metadata(*original);
    pressling::Bytes written;
    if (metadata.ok() && pressling::is_animated(**metadata)) {
        // Quantising would flatten it: it is left as it is, as on the lossless path.
        note = {kAnimatedPngNote, true};
        if (same_file(input, output)) return ok_status();
        written = std::move(original).value();
    } else {
        auto quantized = lossy::quantize_png_bytes(std::move(original).value(), max_delta_e, input);
        if (!quantized) return quantized.error();
        note.text = lossy::bound_note(*quantized, max_delta_e);
        auto optimized = metadata.ok() ? pressling::optimize_in_memory(quantized->png, options, **metadata)
                                       : pressling::optimize_in_memory(quantized->png, options);
        if (!optimized) return optimized.error().wrapped_in(ErrorKind::OptimizeFile, {input});
        written = std::move(optimized).value();
    }
    return write_output(input, output, written, preserve);
}

Status minkpng_impl(const PathList& input, const PathList& output, std::int32_t level, bool alpha, bool preserve,
                    bool verbose, double lossy, const ConsoleWriter& console, const InterruptCheck& interrupted) {
    const pressling::OptimizeOptions options = png_batch_options(level, alpha);
    // NaN compares false, so it takes the lossless path like 0 and negative bounds.
    const bool lossy_path = lossy > 0.0;
    // The step owns copies of what it uses: after an interrupt it may finish its trial on its own.
    return run_until_failure(input, output, verbose, console, interrupted, ErrorKind::PngBatch,
                             [options, lossy_path, lossy, preserve](const std::string& in, const std::string& out,
                                                                    FileNote& note, const std::atomic<bool>& cancel) {
                                 pressling::OptimizeOptions file_options = options;
                                 file_options.cancel = &cancel;
                                 return lossy_path ? optimize_png_lossy(in, out, lossy, file_options, note)
                                                   : optimize_png_lossless(in, out, preserve, file_options, note);
                             });
}

}  // namespace minkpix
