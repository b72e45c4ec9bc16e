// The record of work already done, kept between runs and shared by every process that points at the
// same folder: which contents are already at their best under a set of options, and the optimised
// bytes of originals seen before. One SQLite database in WAL mode; each call is one short
// transaction, so no lock is ever held while an image is being optimised. Knows nothing of images
// or of R: contents are identified by their XXH3 128-bit hash, options by an opaque key text.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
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

class Store {
public:
    // Opens (creating when needed) the database in `folder`, and the folder with its parents.
    // `max_output_bytes` bounds the total size of the stored outputs; the least recently used go
    // first. A folder that cannot be created or written, or a file that is not a database of ours,
    // is a CacheUnavailable failure with the reason.
    [[nodiscard]] static Result<std::unique_ptr<Store>> open(const std::string& folder, std::uint64_t max_output_bytes);

    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store();

    // True when `content`, under `options`, was recorded as already at its best.
    [[nodiscard]] Result<bool> is_optimised(const Digest& content, const std::string& options);

    // The output recorded for the original `content` under `options`, if any; a hit counts as a use
    // for the eviction order.
    [[nodiscard]] Result<std::optional<StoredOutput>> output_of(const Digest& content, const std::string& options);

    // After a successful file: `output` is at its best under `options`, and, when it differs from
    // the original, the original's optimisation gives `output` (with `note`). One transaction, which
    // then evicts the least recently used outputs beyond the bound. An output larger than the bound
    // is not stored, but still marked as optimised.
    [[nodiscard]] Status record(const Digest& original, std::span<const std::uint8_t> output, const std::string& note,
                                const std::string& options);

    // The total size of the stored outputs, in bytes.
    [[nodiscard]] Result<std::uint64_t> stored_bytes();

private:
    struct CloseDatabase {
        void operator()(sqlite3* db) const;
    };
    using Connection = std::unique_ptr<sqlite3, CloseDatabase>;

    Store(Connection db, std::string folder, std::uint64_t max_output_bytes);
    [[nodiscard]] Error failure() const;

    // One connection shared by the workers of a batch; every statement runs under this mutex.
    std::mutex mutex_;
    Connection db_;
    std::string folder_;
    std::uint64_t max_output_bytes_;
};

}  // namespace minkpix::cache
