#include "step.h"

#include <mutex>
#include <utility>

#include "common/files.h"
#include "common/limits.h"
#include "jpeg/jpeg.h"
#include "lossy/lossy.h"
#include "pressling/pressling.h"
#include "testing.h"
#include "write.h"

namespace minkpix::drivers {
namespace {

// The seams of testing.h, each copied out under the lock so that a test may replace it while a
// batch runs.
std::mutex seam_mutex;
drivers_testing::OutputSeam output_seam;
drivers_testing::WriteSeam write_seam;

template <class Seam, class... Args>
void run_seam(const Seam& installed, Args&... args) {
    Seam seam;
    {
        std::lock_guard lock(seam_mutex);
        seam = installed;
    }
    if (seam) seam(args...);
}

bool cancelled(const StepContext& context) { return context.cancel != nullptr && context.cancel->load(); }

// The lossy path: the PNG quantised within the bound, then optimised; an animation is left as it is,
// as on the lossless path. Its output must decode to the quantised image the engine was given. Where
// nothing is made, `lossless_because` says why and the lossless path serves the file: the bound is a
// promise (`keep_lossy_bound`) that even 256 colours miss, or the quantised file is no smaller than
// the input, whose pixels it would give up for nothing.
struct LossyOutcome {
    Produced made{};
    std::string lossless_because{};
};

LossyOutcome lossless_instead(std::string because) {
    LossyOutcome outcome;
    outcome.lossless_because = std::move(because);
    return outcome;
}

// Why the engine refuses `input`, whose chunks its metadata read accepted, or none: a full read,
// at the cheapest level, of a file that has failed already, so that the user functions can name
// damage to its image data in the engine's words.
std::optional<Error> image_data_failure(std::span<const std::uint8_t> input, const std::atomic<bool>* cancel) {
    pressling::OptimizeOptions cheapest = pressling::level_options(0);
    cheapest.cancel = cancel;
    auto read = pressling::optimize_in_memory(input, cheapest);
    if (read) return std::nullopt;
    return read.error();
}

Result<LossyOutcome> optimize_png_lossy(std::span<const std::uint8_t> input, const StepContext& context,
                                        const pressling::OptimizeOptions& options) {
    const double max_delta_e = context.options.png.lossy;
    // A file the engine cannot parse goes on to the lossy step, which reports it in the decoder's words.
    auto metadata = pressling::read_png_metadata(input);
    // Quantising would flatten it.
    if (metadata.ok() && pressling::is_animated(**metadata))
        return LossyOutcome{.made = {.note = {kAnimatedPngNote, true}}};
    auto quantized = lossy::quantize_png_bytes(Bytes(input.begin(), input.end()), max_delta_e, context.input_name);
    if (!quantized) {
        // Where the engine's reader refuses a damaged file too, the user functions say what it found.
        if (quantized.error().category() != ErrorCategory::Decode) return quantized.error();
        const std::optional<Error> engine =
            metadata.ok() ? image_data_failure(input, context.cancel) : std::optional<Error>(metadata.error());
        if (engine && engine->category() == ErrorCategory::Decode)
            return quantized.error().with_user_form(engine->wrapped_in(ErrorKind::LossyRead, {context.input_name}));
        return quantized.error();
    }
    if (context.options.png.keep_lossy_bound) {
        std::string missed = lossy::lossless_instead_note(*quantized, max_delta_e);
        if (!missed.empty()) return lossless_instead(std::move(missed));
    }
    // The chunks the policy keeps reach only the engine's output: the quantised copy has none, so the
    // engine's bytes stand even where that bare copy is smaller.
    pressling::OptimizeOptions carrying = options;
    carrying.force_output = metadata.ok() && options.strip != StripPolicy::All;
    auto optimized = metadata.ok() ? pressling::optimize_in_memory(quantized->png, carrying, **metadata)
                                   : pressling::optimize_in_memory(quantized->png, carrying);
    if (!optimized) return optimized.error().wrapped_in(ErrorKind::OptimizeFile, {context.input_name});
    // No file grows, and none gives up pixels to stay the same size.
    if (optimized->bytes.size() >= input.size()) return lossless_instead(lossy::no_smaller_note(*quantized));
    return LossyOutcome{.made = {.bytes = std::move(optimized->bytes),
                                 .note = {.text = lossy::bound_note(*quantized, max_delta_e)},
                                 .check = {.against = OutputCheck::Against::Pixels,
                                           .reference = std::move(quantized->png),
                                           .clean_alpha = options.clean_alpha}}};
}

Result<Produced> optimize_png(std::span<const std::uint8_t> input, const StepContext& context) {
    const BatchOptions& options = context.options;
    pressling::OptimizeOptions png_options = png_level_options(options.png.level, options.png.alpha, options.strip);
    png_options.cancel = context.cancel;
    png_options.threads = context.threads;
    // What the lossless result's note says: why it is not the quantised one.
    std::string note;
    // NaN compares false, so it takes the lossless path like 0 and negative bounds.
    if (options.png.lossy > 0.0) {
        auto lossy = optimize_png_lossy(input, context, png_options);
        if (!lossy) return lossy.error();
        if (lossy->lossless_because.empty()) return std::move(lossy->made);
        note = std::move(lossy->lossless_because);
    }
    auto optimized = pressling::optimize_in_memory(input, png_options);
    if (!optimized) return optimized.error().wrapped_in(ErrorKind::OptimizeFile, {context.input_name});
    if (optimized->outcome == pressling::Outcome::Skipped) return Produced{.note = {kAnimatedPngNote, true}};
    if (optimized->outcome != pressling::Outcome::Optimized) return Produced{.note = {.text = std::move(note)}};
    return Produced{.bytes = std::move(optimized->bytes),
                    .note = {.text = std::move(note)},
                    .check = {.against = OutputCheck::Against::Pixels, .clean_alpha = png_options.clean_alpha}};
}

Result<Produced> optimize_jpeg(std::span<const std::uint8_t> input, const StepContext& context) {
    const BatchOptions& options = context.options;
    if (options.jpeg.mode == JpegMode::Reencode) {
        if (options.jpeg.quality >= 100.0) return Produced{};
        auto encoded =
            jpeg::reencode_jpeg(input, jpeg::whole_quality(options.jpeg.quality), kMaxDecodedImageBytes, context.cancel);
        if (!encoded) return jpeg::jpeg_failure(encoded.error(), context.input_name, context.output_name);
        const auto bytes = encoded->bytes();
        return Produced{.bytes = Bytes(bytes.begin(), bytes.end())};
    }
    // Never a copy at quality 100, nor a re-encode of a file already at or below the quality: the
    // lossless rewrite serves both.
    const jpeg::JpegOptions choice{.quality = options.jpeg.quality,
                                   .strip = options.strip,
                                   .lossless = options.jpeg.lossless,
                                   .cancel = context.cancel,
                                   .threads = context.threads,
                                   .target = options.jpeg.target};
    auto chosen = jpeg::optimize_jpeg_bytes(input, choice, context.input_name, context.output_name);
    if (!chosen) return chosen.error();
    // A re-encode is lossy by design: only the lossless rewrite has an input to be held to.
    const auto against = chosen->rewritten ? OutputCheck::Against::Coefficients : OutputCheck::Against::Nothing;
    return Produced{.bytes = std::move(chosen->bytes),
                    .note = {.text = std::move(chosen->note)},
                    .check = {.against = against}};
}

// The one check of an output before anything is written, with the seam a test spoils it through
// where the check is (or would be, when the batch checks nothing).
Status check_output(std::span<const std::uint8_t> input, Produced& made, bool verify) {
    if (!made.bytes || made.check.against == OutputCheck::Against::Nothing) return ok_status();
    run_seam(output_seam, *made.bytes);
    if (!verify) return ok_status();
    const std::span<const std::uint8_t> reference =
        made.check.reference ? std::span<const std::uint8_t>(*made.check.reference) : input;
    return made.check.against == OutputCheck::Against::Pixels
               ? lossy::check_png_output(reference, *made.bytes, made.check.clean_alpha)
               : jpeg::check_same_coefficients(reference, *made.bytes);
}

// The input's bytes; an input that cannot be read fails as ReadFile around the system's reason.
Result<Bytes> read_input(const StepContext& context) {
    auto bytes = read_file(context.input_name);
    if (!bytes) return bytes.error().wrapped_in(ErrorKind::ReadFile, {context.input_name});
    return bytes;
}

// How a file's output is written. A JPEG batch that always re-encodes gives the input's own bytes
// the input's permission bits and names the input when that write fails, as a copy, and keeps
// nothing for a re-encode. The lossless PNG engine's files fail in the replacement's own words, as a
// failure to optimise the input. Everything but a re-encode keeps the input's permissions and times
// when the batch preserves them.
OutputWrite output_write(const StepContext& context, bool input_as_is) {
    const BatchOptions& options = context.options;
    const std::string& input = context.input_name;
    if (options.kind == ImageKind::Jpeg && options.jpeg.mode == JpegMode::Reencode) {
        if (input_as_is) return {.mode = permission_bits(input), .failure = ErrorKind::CopyFile, .named = input};
        return {.failure = ErrorKind::WriteFile, .named = context.output_name};
    }
    OutputWrite how{.failure = ErrorKind::WriteFile, .named = context.output_name};
    if (options.kind == ImageKind::Png && !(options.png.lossy > 0.0))
        how = {.failure = ErrorKind::OptimizeFile, .named = input, .system_reason = false};
    if (options.run.preserve) {
        if (auto metadata = file_metadata(input)) {
            how.mode = metadata->permissions;
            how.times = metadata->times;
        }
    }
    return how;
}

// The status the user functions report for a step that succeeded.
void settle(FileResult& result, const FileNote& note, std::uint64_t size_after) {
    result.size_after = size_after;
    result.status = result.size_after < result.size_before ? FileStatus::Optimized : FileStatus::Unchanged;
    if (note.skipped) result.status = FileStatus::Skipped;
    // Written anyway (a re-encode can come out larger): new bytes, not the old ones.
    if (result.size_after > result.size_before) result.status = FileStatus::Optimized;
}

void fail(FileResult& result, Error why) {
    result.status = FileStatus::Failed;
    result.failure = std::move(why);
}

}  // namespace

pressling::OptimizeOptions png_level_options(int level, bool alpha, StripPolicy strip) {
    pressling::OptimizeOptions options = pressling::level_options(static_cast<unsigned>(std::max(level, 0)));
    options.strip = strip;
    options.clean_alpha = alpha;
    return options;
}

}  // namespace minkpix::drivers

namespace minkpix::drivers_testing {

void set_output_seam(OutputSeam seam) {
    std::lock_guard lock(drivers::seam_mutex);
    drivers::output_seam = std::move(seam);
}

void set_write_seam(WriteSeam seam) {
    std::lock_guard lock(drivers::seam_mutex);
    drivers::write_seam = std::move(seam);
}

}  // namespace minkpix::drivers_testing

namespace minkpix::drivers {

Result<Produced> optimize_bytes(std::span<const std::uint8_t> input, const StepContext& context) {
    auto made = context.options.kind == ImageKind::Png ? optimize_png(input, context) : optimize_jpeg(input, context);
    if (!made) return made.error();
    if (Status same = check_output(input, *made, context.options.run.verify); !same)
        return same.error().wrapped_in(ErrorKind::OptimizeFile, {context.input_name});
    made->check.reference.reset();
    return made;
}

void process_file_step(const StepContext& context, BatchCache& cache, FileResult& result) {
    const std::string& input = context.input_name;
    const std::string& output = context.output_name;
    FileNote note;
    const Status done = guarded_file_step<Unit>(input, [&]() -> Status {
        if (!path_exists(input)) return Error(ErrorKind::InputMissing, {input});
        if (Status created = create_parent_directories(output); !created) return created;
        result.size_before = file_size_or_zero(input);
        auto original = read_input(context);
        if (!original) return original.error();
        result.size_before = original->size();

        const bool cached = cache.active();
        cache::Digest digest{};
        std::optional<CacheHit> hit;
        bool damaged = false;
        if (cached) {
            digest = cache::hash_bytes(*original);
            hit = cache.find(digest, context.options.kind, damaged);
        }
        std::optional<Bytes> produced;
        if (hit) {
            produced = std::move(hit->output);
            note.text = std::move(hit->note);
        } else {
            auto made = optimize_bytes(*original, context);
            if (!made) return made.error();
            produced = std::move(made->bytes);
            note = std::move(made->note);
            if (!note.skipped) cache.remember(digest, context.options.kind, produced ? *produced : *original, note.text);
            if (damaged) note.text = note.text.empty() ? kDamagedEntryNote : note.text + "; " + kDamagedEntryNote;
        }
        // Nothing is written once the batch is cancelled, a hit included.
        if (cancelled(context)) return Error(ErrorKind::Cancelled).wrapped_in(ErrorKind::OptimizeFile, {input});

        const std::span<const std::uint8_t> bytes = produced ? std::span<const std::uint8_t>(*produced) : *original;
        result.size_after = bytes.size();
        // The input's own bytes need no writing over the input itself.
        Status written = !produced && same_file(input, output)
                             ? ok_status()
                             : write_output(output, bytes, output_write(context, !produced));
        run_seam(write_seam, output);
        return written;
    });
    result.note = std::move(note.text);
    if (!done) return fail(result, done.error());
    settle(result, note, result.size_after);
}

void process_memory_step(std::span<const std::uint8_t> input, const StepContext& context, FileResult& result,
                         Bytes& bytes) {
    result.size_before = input.size();
    auto done = guarded_file_step<Produced>(context.input_name, [&] { return optimize_bytes(input, context); });
    if (!done) return fail(result, done.error());
    result.note = std::move(done->note.text);
    bytes = done->bytes ? std::move(*done->bytes) : Bytes(input.begin(), input.end());
    settle(result, done->note, bytes.size());
}

}  // namespace minkpix::drivers
