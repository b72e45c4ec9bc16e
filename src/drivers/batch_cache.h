// A batch's use of the record of work already done: opened once per batch, asked with the hash of
// the bytes a file's step read, and told the exact bytes the step produced, from memory (never read
// back from disk, where another writer may have been in between). A busy database is a miss, never
// a reason to stop; any other failure of the store turns it off for the rest of the batch and is
// kept, so that the caller can say so once; the files go on without it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "cache/cache.h"
#include "drivers/batch.h"

namespace minkpix::drivers {

// The note of a file whose content was recorded as already at its best under the same options.
inline constexpr const char* kAlreadyOptimizedNote = "already optimised";
// Added to the note of a file whose stored output failed its digest check and was optimised again.
inline constexpr const char* kDamagedEntryNote = "its cached output was damaged and has been dropped";

// What the record holds for an input: its output (the input itself when it is already at its best).
struct CacheHit {
    std::optional<Bytes> output;  // none: the input's own bytes
    std::string note;
};

class BatchCache {
public:
    // No store when `options.run.cache.folder` is empty; a store that cannot be opened is a problem().
    explicit BatchCache(const BatchOptions& options);

    [[nodiscard]] bool active() const { return store_ && !off_.load(); }

    // The record for the input of kind `kind` whose bytes hash to `input`, if any. A stored output
    // that fails its digest check is dropped and `damaged` set: the file is then worked on as new.
    [[nodiscard]] std::optional<CacheHit> find(const cache::Digest& input, ImageKind kind, bool& damaged);

    // `output` (with `note`) is what the step produced from the input of kind `kind` hashing to `input`.
    void remember(const cache::Digest& input, ImageKind kind, std::span<const std::uint8_t> output,
                  const std::string& note);

    // The first failure of the store, as text; empty while there was none.
    [[nodiscard]] std::string problem() const;

private:
    void turn_off(const Error& failure);
    const std::string& key(ImageKind kind) const { return kind == ImageKind::Png ? png_key_ : jpeg_key_; }

    std::unique_ptr<cache::Store> store_;
    // The batch's options as each kind of file uses them: a batch may mix both.
    std::string png_key_, jpeg_key_;
    std::atomic<bool> off_{false};
    mutable std::mutex problem_mutex_;
    std::string problem_;
};

// The options that decide a file's bytes, as the key text the store files them under: normalised
// to what the engine makes of them, in the same characters in every locale.
[[nodiscard]] std::string cache_key(const BatchOptions& options);

// The build the store files a batch's entries under: the engine fingerprint of this build (with
// the package version), or the settings' own when a caller gives one.
[[nodiscard]] std::string cache_build(const CacheSettings& settings);

}  // namespace minkpix::drivers
