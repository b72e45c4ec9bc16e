// A batch's use of the record of work already done: opened once per batch, asked before a file's
// engine runs and told after it succeeded. The first failure of the store turns it off for the rest
// of the batch and is kept, so that the caller can say so once; the files go on without it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "cache/cache.h"
#include "drivers/drivers.h"
#include "file_jobs.h"

namespace minkpix::drivers {

// The note of a file whose content was recorded as already at its best under the same options.
inline constexpr const char* kAlreadyOptimisedNote = "already optimised";

class BatchCache {
public:
    // No store when `options.cache.folder` is empty; a store that cannot be opened is a problem().
    explicit BatchCache(const BatchOptions& options);

    // Runs `work` for one file unless the store already knows the input's content: then the output
    // is the input as it is (content at its best) or the stored bytes of the first run (an original
    // seen before), written through the same safe replace as any output. A success of `work` is
    // recorded from the bytes it wrote; a file left alone is not.
    [[nodiscard]] Status run(const std::string& input, const std::string& output, bool preserve, FileNote& note,
                             const std::function<Status()>& work);

    // The first failure of the store, as text; empty while there was none.
    [[nodiscard]] std::string problem() const;

private:
    void turn_off(const Error& failure);
    [[nodiscard]] bool active() const { return store_ && !off_.load(); }

    std::unique_ptr<cache::Store> store_;
    std::string key_;
    std::atomic<bool> off_{false};
    mutable std::mutex problem_mutex_;
    std::string problem_;
};

// The options that decide a file's bytes, as the key text the store files them under.
[[nodiscard]] std::string cache_key(const BatchOptions& options);

}  // namespace minkpix::drivers
