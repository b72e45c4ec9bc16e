// The one per-file step, shared by files on disk and images in memory: the input's bytes are read
// once; a batch with a cache looks them up by their hash; the engine works on the bytes in memory;
// the bytes it produced are recorded exactly as they are; and only then does the one writer put
// them on disk. Nothing is ever read back from disk, so no other writer can slip its bytes into the
// record, and an image in memory takes the same path as a file, minus the disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <string>

#include "drivers/drivers.h"
#include "cache.h"
#include "pressling/pressling.h"

namespace minkpix::drivers {

// The engine options every PNG of a batch shares, for the user functions' levels 0 to 7 (7 being the
// densest level; above it, the same). `strip` chooses the ancillary chunks that survive.
[[nodiscard]] pressling::OptimizeOptions png_level_options(int level, bool alpha, StripPolicy strip = StripPolicy::All);

// What a file's step says beside its success.
struct FileNote {
    std::string text;         // a remark for the report line; empty when there is none
    bool skipped = false;  // deliberately not optimised (an animation): the batch reports it as skipped
};

// The note of a file left exactly as it was because it is an animation, which the engine (a still
// image optimiser) would flatten.
inline constexpr const char* kAnimatedPngNote = "animated PNG left as it is";

// The lossy step on a PNG in memory: the quantised and optimised PNG, or `original` itself for an
// animation (the note then says so and marks it skipped). `input` is the name failures show. With
// `verify` the engine's output must decode to the quantised image it was given. With `keep_bound`, a
// PNG whose quantised pixels miss the bound gets none, and the note says what they reached: the
// lossless path serves it.
[[nodiscard]] Result<std::optional<Bytes>> optimize_png_lossy_bytes(Bytes original, double max_delta_e,
                                                                    const pressling::OptimizeOptions& options,
                                                                    FileNote& note, const std::string& input,
                                                                    bool verify, bool keep_bound = false);

// What a step needs beside the bytes: the batch's options, the threads this file's trials get, the
// batch's cancel flag, and the names its failures show.
struct StepContext {
    const BatchOptions& options;
    unsigned threads = 1;
    const std::atomic<bool>* cancel = nullptr;
    std::string input_name;
    std::string output_name;
};

// The engine on one image in memory: the bytes to write, or none when the input's own bytes stand
// (nothing smaller found, an animation skipped, a JPEG copied by minkjpg_impl).
[[nodiscard]] Result<std::optional<Bytes>> optimize_bytes(std::span<const std::uint8_t> input,
                                                          const StepContext& context, FileNote& note);

// For tests: runs on the worker right after a file's output was written, so that a test can play
// another writer of the same output at that very moment. Empty in production.
using WriteSeam = std::function<void(const std::string& output)>;
void set_write_seam(WriteSeam seam);

// One file on disk through the step: read, cache, engine, record, write. `result` gets the sizes
// (the written bytes' own), the status and the note.
void process_file_step(const StepContext& context, BatchCache& cache, FileResult& result);

// One image in memory through the same step, without cache or disk: `bytes` gets what a file would
// have been written with.
void process_memory_step(std::span<const std::uint8_t> input, const StepContext& context, FileResult& result,
                         Bytes& bytes);

// Runs one file's work so that nothing it throws escapes the worker: exhausted memory and any other
// exception become a failure to optimise `name`, like every other failure of the file.
template <class T, class Step>
[[nodiscard]] Result<T> guarded_file_step(const std::string& name, Step&& step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::OutOfMemory).wrapped_in(ErrorKind::OptimizeFile, {name});
    } catch (const std::exception& error) {
        return Error(ErrorKind::ForeignMessage, {error.what()}).wrapped_in(ErrorKind::OptimizeFile, {name});
    }
}

}  // namespace minkpix::drivers
