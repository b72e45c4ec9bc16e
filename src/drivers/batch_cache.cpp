#include "batch_cache.h"

#include <array>
#include <charconv>
#include <utility>

#include "engine_fingerprint.h"
#include "jpeg/jpeg.h"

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

// The shortest text that reads back as the same double, without the C library's locale (no decimal
// comma), so two bounds differing in the last bit never share a key and every locale writes one.
std::string exact(double value) {
    std::array<char, 64> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    return std::string(text.data(), result.ptr);
}

}  // namespace

std::string cache_key(const BatchOptions& options) {
    std::string key = std::string("strip=") + strip_name(options.strip);
    if (options.kind == ImageKind::Png) {
        // NaN and non-positive bounds take the lossless path: they share its key.
        const double lossy = options.png.lossy > 0.0 ? options.png.lossy : 0.0;
        key += ";png;level=" + std::to_string(options.png.level) + ";alpha=" + (options.png.alpha ? "1" : "0") +
               ";lossy=" + exact(lossy);
    } else if (options.jpeg.lossless) {
        key += ";jpg;lossless";
    } else {
        key += ";jpg;quality=" + std::to_string(jpeg::whole_quality(options.jpeg.quality));
        // A target changes the result only where the file is decoded.
        const jpeg::JpegTarget& target = options.jpeg.target;
        if (target.active()) {
            key += ";max_size=" + std::to_string(target.max_size) + ";min_ssim=" + exact(target.min_ssim) +
                   ";min_quality=" + std::to_string(target.min_quality);
        }
    }
    // An output that was never checked is not handed to a batch that checks its own.
    if (!options.run.verify) key += ";unverified";
    return key;
}

std::string cache_build(const CacheSettings& settings) {
    if (!settings.build.empty()) return settings.build;
    return std::string(MINKPIX_ENGINE_FINGERPRINT) + "/" + settings.version;
}

BatchCache::BatchCache(const BatchOptions& options)
    : png_key_(cache_key(of_kind(options, ImageKind::Png))), jpeg_key_(cache_key(of_kind(options, ImageKind::Jpeg))) {
    if (options.run.cache.folder.empty()) return;
    auto opened = cache::Store::open(options.run.cache.folder, options.run.cache.max_output_bytes, cache_build(options.run.cache));
    if (!opened) {
        turn_off(opened.error());
        return;
    }
    store_ = std::move(*opened);
}

void BatchCache::turn_off(const Error& failure) {
    std::lock_guard lock(problem_mutex_);
    off_ = true;
    if (problem_.empty()) problem_ = failure.message();
}

std::string BatchCache::problem() const {
    std::lock_guard lock(problem_mutex_);
    return problem_;
}

std::optional<CacheHit> BatchCache::find(const cache::Digest& input, ImageKind kind, bool& damaged) {
    damaged = false;
    if (!active()) return std::nullopt;
    auto known = store_->is_optimized(input, key(kind));
    if (!known) {
        turn_off(known.error());
        return std::nullopt;
    }
    if (*known) return CacheHit{std::nullopt, kAlreadyOptimizedNote};
    auto stored = store_->output_of(input, key(kind));
    if (!stored) {
        turn_off(stored.error());
        return std::nullopt;
    }
    damaged = stored->damaged;
    if (!stored->output) return std::nullopt;
    return CacheHit{std::move(stored->output->bytes), std::move(stored->output->note)};
}

void BatchCache::remember(const cache::Digest& input, ImageKind kind, std::span<const std::uint8_t> output,
                          const std::string& note) {
    if (!active()) return;
    if (Status recorded = store_->record(input, output, note, key(kind)); !recorded) turn_off(recorded.error());
}

}  // namespace minkpix::drivers
