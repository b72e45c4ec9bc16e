#include "step.h"

#include <mutex>
#include <utility>

#include "common/files.h"
#include "common/limits.h"
#include "jpeg/jpeg.h"
#include "lossy/lossy.h"
#include "output_check.h"
#include "pressling/pressling.h"
#include "write.h"

namespace minkpix::drivers {
namespace {

std::mutex seam_mutex;
WriteSeam write_seam;

void run_write_seam(const std::string& output) {
    WriteSeam seam;
    {
        std::lock_guard lock(seam_mutex);
        seam = write_seam;
    }
    if (seam) seam(output);
}

bool cancelled(const StepContext& context) { return context.cancel != nullptr && context.cancel->load(); }

Result<std::optional<Bytes>> optimize_png(std::span<const std::uint8_t> input, const StepContext& context,
                                          FileNote& note) {
    const BatchOptions& options = context.options;
    pressling::OptimizeOptions png_options = png_level_options(options.level, options.alpha, options.strip);
    png_options.cancel = context.cancel;
    png_options.threads = context.threads;
    // NaN compares false, so it takes the lossless path like 0 and negative bounds.
    if (options.lossy > 0.0) {
        auto quantized = optimize_png_lossy_bytes(Bytes(input.begin(), input.end()), options.lossy, png_options, note,
                                                  context.input_name, options.verify, options.keep_lossy_bound);
        if (!quantized) return quantized.error();
        // Written whatever its size, unless it is an animation skipped.
        if (note.skipped) return std::optional<Bytes>();
        if (*quantized) return std::move(quantized).value();
    }
    auto optimized = pressling::optimize_in_memory(input, png_options);
    if (!optimized) return optimized.error().wrapped_in(ErrorKind::OptimizeFile, {context.input_name});
    if (optimized->outcome == pressling::Outcome::Skipped) note = {kAnimatedPngNote, true};
    if (optimized->outcome != pressling::Outcome::Optimized) return std::optional<Bytes>();
    run_output_seam(optimized->bytes);
    if (options.verify) {
        if (Status same = check_png_output(input, optimized->bytes, png_options.clean_alpha); !same)
            return same.error().wrapped_in(ErrorKind::OptimizeFile, {context.input_name});
    }
    return std::optional<Bytes>(std::move(optimized->bytes));
}

Result<std::optional<Bytes>> optimize_jpeg(std::span<const std::uint8_t> input, const StepContext& context,
                                           FileNote& note) {
    const BatchOptions& options = context.options;
    if (options.jpeg_mode == JpegMode::Reencode) {
        if (options.quality >= 100.0) return std::optional<Bytes>();
        auto encoded =
            jpeg::reencode_jpeg(input, jpeg::whole_quality(options.quality), kMaxDecodedImageBytes, context.cancel);
        if (!encoded) return jpeg::jpeg_failure(encoded.error(), context.input_name, context.output_name);
        const auto bytes = encoded->bytes();
        return std::optional<Bytes>(Bytes(bytes.begin(), bytes.end()));
    }
    // Never a copy at quality 100, nor a re-encode of a file already at or below the quality: the
    // lossless rewrite serves both.
    const jpeg::JpegOptions choice{options.quality, options.strip, options.lossless, context.cancel, context.threads,
                                   options.jpeg_target};
    bool rewritten = false;
    auto chosen = jpeg::optimize_jpeg_bytes(input, choice, note.text, context.input_name, context.output_name, rewritten);
    // A re-encode is lossy by design: only the lossless rewrite has an input to be held to.
    if (chosen.ok() && *chosen && rewritten) {
        run_output_seam(**chosen);
        if (!options.verify) return chosen;
        if (Status same = check_jpeg_rewrite(input, **chosen); !same)
            return same.error().wrapped_in(ErrorKind::OptimizeFile, {context.input_name});
    }
    return chosen;
}

// The input's bytes; an input that cannot be read fails as ReadFile around the system's reason.
Result<Bytes> read_input(const StepContext& context) {
    auto bytes = read_file(context.input_name);
    if (!bytes) return bytes.error().wrapped_in(ErrorKind::ReadFile, {context.input_name});
    return bytes;
}

// How the output is written: a JPEG batch that always re-encodes keeps the input's permission bits
// for the input's own bytes and names the input when that write fails, as a copy, and keeps nothing
// for a re-encode; everything else keeps the input's permissions and times when the batch preserves
// them.
Status write_result(const StepContext& context, std::span<const std::uint8_t> bytes, bool input_as_is) {
    const BatchOptions& options = context.options;
    const std::string& input = context.input_name;
    const std::string& output = context.output_name;
    if (options.kind == ImageKind::Jpeg && options.jpeg_mode == JpegMode::Reencode) {
        if (input_as_is) {
            if (Status written = replace_file(output, bytes, permission_bits(input)); !written)
                return Error::os(ErrorKind::OsWrite, written.error().os_code())
                    .wrapped_in(ErrorKind::CopyFile, {input});
            return ok_status();
        }
        return write_output(input, output, bytes, false);
    }
    if (options.kind == ImageKind::Png && !(options.lossy > 0.0)) {
        // The lossless engine's files fail to be written in the replacement's own words, as a
        // failure to optimize the input.
        std::optional<FileMetadata> attributes;
        if (options.preserve) {
            if (auto metadata = file_metadata(input)) attributes = *metadata;
        }
        std::optional<Permissions> mode;
        if (attributes) mode = attributes->permissions;
        if (Status written = replace_file(output, bytes, mode); !written)
            return written.error().wrapped_in(ErrorKind::OptimizeFile, {input});
        if (attributes) {
            if (Status timed = copy_file_times(attributes->times, output); !timed)
                return timed.error().wrapped_in(ErrorKind::OptimizeFile, {input});
        }
        return ok_status();
    }
    return write_output(input, output, bytes, options.preserve);
}

// The status the user functions report for a step that succeeded.
void settle(FileResult& result, const FileNote& note, std::uint64_t size_after) {
    result.size_after = size_after;
    result.status = result.size_after < result.size_before ? FileStatus::Optimized : FileStatus::Unchanged;
    if (note.skipped) result.status = FileStatus::Skipped;
    // Written anyway (a lossy palette or a re-encode can come out larger): new bytes, not the old ones.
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

Result<std::optional<Bytes>> optimize_png_lossy_bytes(Bytes original, double max_delta_e,
                                                      const pressling::OptimizeOptions& options, FileNote& note,
                                                      const std::string& input, bool verify, bool keep_bound) {
    // A file the engine cannot parse goes on to the lossy step, which reports it in the decoder's words.
    auto metadata = pressling::read_png_metadata(original);
    if (metadata.ok() && pressling::is_animated(**metadata)) {
        // Quantising would flatten it: it is left as it is, as on the lossless path.
        note = {kAnimatedPngNote, true};
        return std::optional<Bytes>(std::move(original));
    }
    auto quantized = lossy::quantize_png_bytes(std::move(original), max_delta_e, input);
    if (!quantized) {
        // Where the engine's reader refused the file too, the user functions say what it found.
        if (!metadata.ok() && metadata.error().category() == ErrorCategory::Decode)
            return quantized.error().with_user_form(metadata.error().wrapped_in(ErrorKind::LossyRead, {input}));
        return quantized.error();
    }
    if (keep_bound) {
        note.text = lossy::lossless_instead_note(*quantized, max_delta_e);
        if (!note.text.empty()) return std::optional<Bytes>();
    }
    note.text = lossy::bound_note(*quantized, max_delta_e);
    // The chunks the policy keeps reach only the engine's output: the quantised copy has none, so the
    // engine's bytes stand even where that bare copy is smaller.
    pressling::OptimizeOptions carrying = options;
    carrying.force_output = metadata.ok() && options.strip != StripPolicy::All;
    auto optimized = metadata.ok() ? pressling::optimize_in_memory(quantized->png, carrying, **metadata)
                                   : pressling::optimize_in_memory(quantized->png, carrying);
    if (!optimized) return optimized.error().wrapped_in(ErrorKind::OptimizeFile, {input});
    run_output_seam(optimized->bytes);
    if (verify) {
        if (Status same = check_png_output(quantized->png, optimized->bytes, options.clean_alpha); !same)
            return same.error().wrapped_in(ErrorKind::OptimizeFile, {input});
    }
    return std::optional<Bytes>(std::move(optimized->bytes));
}

void set_write_seam(WriteSeam seam) {
    std::lock_guard lock(seam_mutex);
    write_seam = std::move(seam);
}

Result<std::optional<Bytes>> optimize_bytes(std::span<const std::uint8_t> input, const StepContext& context,
                                            FileNote& note) {
    return context.options.kind == ImageKind::Png ? optimize_png(input, context, note)
                                                  : optimize_jpeg(input, context, note);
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
            auto optimized = optimize_bytes(*original, context, note);
            if (!optimized) return optimized.error();
            produced = std::move(optimized).value();
            if (!note.skipped) cache.remember(digest, context.options.kind, produced ? *produced : *original, note.text);
            if (damaged) note.text = note.text.empty() ? kDamagedEntryNote : note.text + "; " + kDamagedEntryNote;
        }
        // Nothing is written once the batch is cancelled, a hit included.
        if (cancelled(context)) return Error(ErrorKind::Cancelled).wrapped_in(ErrorKind::OptimizeFile, {input});

        const std::span<const std::uint8_t> bytes = produced ? std::span<const std::uint8_t>(*produced) : *original;
        result.size_after = bytes.size();
        // The input's own bytes need no writing over the input itself.
        Status written = !produced && same_file(input, output) ? ok_status() : write_result(context, bytes, !produced);
        run_write_seam(output);
        return written;
    });
    result.note = std::move(note.text);
    if (!done) return fail(result, done.error());
    settle(result, note, result.size_after);
}

void process_memory_step(std::span<const std::uint8_t> input, const StepContext& context, FileResult& result,
                         Bytes& bytes) {
    result.size_before = input.size();
    FileNote note;
    auto done = guarded_file_step<std::optional<Bytes>>(context.input_name,
                                                        [&] { return optimize_bytes(input, context, note); });
    result.note = std::move(note.text);
    if (!done) return fail(result, done.error());
    bytes = *done ? std::move(**done) : Bytes(input.begin(), input.end());
    settle(result, note, bytes.size());
}

}  // namespace minkpix::drivers
