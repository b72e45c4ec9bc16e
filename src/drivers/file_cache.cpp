/*
 * Turns a batch's options into a key text and uses it, with the hash of a file's content, to look
 * up and record finished work in a store. For each file the input is read and hashed, the store is
 * asked whether that content is already optimised and then whether it holds an output for it, and
 * only after two misses does the caller's work run and its result get recorded. A store failure
 * costs the batch its cache, not the file, which still goes through the work.
 */
#include "file_cache.h"

#include <cstdio>
#include <utility>

#include "batch.h"
#include "common/files.h"

namespace minkpix::drivers {
namespace {

const char* strip_name(StripPolicy strip) {
    switch (strip) {
        case StripPolicy::Safe: return "safe";
        case StripPolicy::All: return "all";
        case StripPolicy::None: return "none";
    }
    return "?";
}

// Every digit of a double, so that two bounds differing in the last bit never share a key.
std::string exact(double value) {
    char text[32];
    // 17 significant digits tell any two doubles apart: 0.1 becomes 0.10000000000000001. The
    // longest results take 24 characters, so 32 leave room for the terminator.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

}  // namespace

std::string cache_key(const BatchOptions& options) {
    std::string key = "v=" + options.cache.version + ";strip=" + strip_name(options.strip);
    if (options.kind == ImageKind::Png) {
        // NaN and non-positive bounds take the lossless path: they share its key.
        const double lossy = options.lossy > 0.0 ? options.lossy : 0.0;
        // Level 2 without alpha or a lossy bound adds ";png;level=2;alpha=0;lossy=0".
        key += ";png;level=" + std::to_string(options.level) + ";alpha=" + (options.alpha ? "1" : "0") +
               ";lossy=" + exact(lossy);
    } else {
        key += ";jpg;quality=" + exact(options.quality) + ";lossless=" + (options.lossless ? "1" : "0");
        // A target changes the result only where the file is decoded.
        const jpeg::JpegTarget& target = options.jpeg_target;
        if (target.active() && !options.lossless) {
            key += ";max_size=" + std::to_string(target.max_size) + ";min_ssim=" + exact(target.min_ssim) +
                   ";min_quality=" + std::to_string(target.min_quality);
        }
    }
    return key;
}

BatchCache::BatchCache(const BatchOptions& options) : key_(cache_key(options)) {
    if (options.cache.folder.empty()) return;
    auto opened = cache::Store::open(options.cache.folder, options.cache.max_output_bytes);
    if (!opened) {
        turn_off(opened.error());
        return;
    }
    store_ = std::move(*opened);
}

void BatchCache::turn_off(const Error& failure) {
    // The lock spans the test and the assignment, so of two workers failing together the second
    // cannot overwrite the first one's message.
    std::lock_guard lock(problem_mutex_);
    off_ = true;
    if (problem_.empty()) problem_ = failure.message();
}

std::string BatchCache::problem() const {
    std::lock_guard lock(problem_mutex_);
    return problem_;
}

Status BatchCache::run(const std::string& input, const std::string& output, bool preserve, FileNote& note,
                       const std::function<Status()>& work) {
    if (!active()) return work();
    // An input that cannot be read goes to the engine, which reports it in its own words.
    auto original = read_file(input);
    if (!original) return work();
    // Hashed before the work runs, because the output may replace the input.
    const cache::Digest digest = cache::hash_bytes(*original);

    auto known = store_->is_optimised(digest, key_);
    // Turning the store off makes the later active() checks fail, so this file skips the second
    // lookup and the recording.
    if (!known) turn_off(known.error());
    if (known && *known) {
        note.text = kAlreadyOptimisedNote;
        if (same_path(input, output)) return ok_status();
        if (Status created = create_parent_directory(output); !created) return created;
        return write_output(input, output, *original, preserve);
    }
    if (active()) {
        auto stored = store_->output_of(digest, key_);
        if (!stored) turn_off(stored.error());
        if (stored && *stored) {
            note.text = std::move((*stored)->note);
            if (Status created = create_parent_directory(output); !created) return created;
            return write_output(input, output, (*stored)->bytes, preserve);
        }
    }
    original = Bytes{};

    Status done = work();
    // Failed work and files left alone are not recorded, so a later run tries them again.
    if (!done || note.left_alone || !active()) return done;
    if (auto written = read_file(output)) {
        if (Status recorded = store_->record(digest, *written, note.text, key_); !recorded) turn_off(recorded.error());
    }
    return done;
}

}  // namespace minkpix::drivers
