// The record of work already done, kept between runs and shared by every process that points at the
// same folder: which contents are already at their best under a set of options and engine build, and
// the optimised bytes of originals seen before. One SQLite database in WAL mode. A lookup only reads:
// no lock is taken for a hit, and its use is noted later, with the next record. A record is one
// short write transaction, never held while an image is being optimised. Every stored output carries
// the digest of its bytes and is checked against it before it is handed out. Knows nothing of images
// or of R: contents are identified by their XXH3 128-bit hash, options by an opaque key text, the
// engine by an opaque build text.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

struct sqlite3;

namespace minkpix::cache {

// XXH3 128-bit hash of some bytes, big-endian (the canonical form), as the store keys it.
using Digest = std::array<std::uint8_t, 16>;
[[nodiscard]] Digest hash_bytes(std::span<const std::uint8_t> bytes);

// The name of the database file inside the cache folder; SQLite adds "-wal" and "-shm" beside it.
inline constexpr const char* kDatabaseName = "minkpix-cache.sqlite";

// What the store remembers of an original: the bytes its optimisation wrote, and the remark that
// went with them.
struct StoredOutput {
    std::vector<std::uint8_t> bytes;
    std::string note;
};

// The answer for an original: its stored output, if one was found intact. `damaged` says that an
// entry was found whose bytes no longer match their digest; it has been dropped.
struct Lookup {
    std::optional<StoredOutput> output;
    bool damaged = false;
};

class Store {
public:
    // Opens (creating when needed) the database in `folder`, and the folder with its parents, for
    // the engine build `build`: what other builds recorded is never found, and goes first when room
    // is needed. `max_output_bytes` bounds the total size of the stored outputs; the least recently
    // used go first. A folder that cannot be created or written, one on a network file system, or a
    // file that is not a database of ours is a CacheUnavailable failure with the reason.
    [[nodiscard]] static Result<std::unique_ptr<Store>> open(const std::string& folder, std::uint64_t max_output_bytes,
                                                             std::string build);

    // Empties the database in `folder` through SQLite, so that a process holding it open at the same
    // time sees an empty record rather than a file pulled from under it, and gives the space back.
    // True when it was emptied or there is none; false when the file there is not a database of
    // ours (the caller may then delete it). A database that stays locked is a CacheUnavailable failure.
    [[nodiscard]] static Result<bool> clear(const std::string& folder);

    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    // Notes the uses still pending, if the database lets it at once.
    ~Store();

    // True when `content`, under `options`, was recorded as already at its best. A database busy
    // with another process's write answers false rather than waiting.
    [[nodiscard]] Result<bool> is_optimized(const Digest& content, const std::string& options);

    // The output recorded for the original `content` under `options`, if any and intact. A hit takes
    // no lock: its use is noted with the next record (or when the store closes).
    [[nodiscard]] Result<Lookup> output_of(const Digest& content, const std::string& options);

    // After a successful file: `output` is at its best under `options`, and, when it differs from
    // the original, the original's optimisation gives `output` (with `note`). One transaction, which
    // also notes the pending uses and then evicts, other builds' rows first, beyond the bound, and
    // gives the freed pages back to the file system. An output larger than the bound is not stored,
    // but still marked as optimised. A database that stays busy longer than the busy timeout skips
    // the record: the file is only not remembered.
    [[nodiscard]] Status record(const Digest& original, std::span<const std::uint8_t> output, const std::string& note,
                                const std::string& options);

    // The total size of the stored outputs of every build, in bytes.
    [[nodiscard]] Result<std::uint64_t> stored_bytes();

private:
    struct CloseDatabase {
        void operator()(sqlite3* db) const;
    };
    using Connection = std::unique_ptr<sqlite3, CloseDatabase>;

    Store(Connection db, std::string folder, std::uint64_t max_output_bytes, std::string build);
    [[nodiscard]] Error failure() const;
    [[nodiscard]] bool note_uses();
    [[nodiscard]] bool evict();

    // One connection shared by the workers of a batch; every statement runs under this mutex.
    std::mutex mutex_;
    Connection db_;
    std::string folder_;
    std::uint64_t max_output_bytes_;
    std::string build_;
    std::vector<std::pair<Digest, std::string>> pending_uses_;
};

}  // namespace minkpix::cache
