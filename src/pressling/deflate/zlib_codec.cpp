#include "zlib_codec.h"

#include <algorithm>
#include <new>

#include <libdeflate.h>

namespace pressling {
namespace {

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

constexpr unsigned kTopLevel = 12;
constexpr std::uint64_t kCompressorHeadroom = 64;

// Allocates without touching the memory: the kernel commits pages only as they are written, so a
// buffer sized from a hostile header costs nothing until data actually arrives, and a buffer that
// only ever holds short streams never commits its tail.
std::unique_ptr<std::uint8_t[]> allocate_untouched(std::size_t size) {
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
    if (!buffer) throw std::bad_alloc();
    return buffer;
}

}  // namespace

void CompressionContext::CompressorDeleter::operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
}

CompressionContext::CompressionContext() = default;
CompressionContext::~CompressionContext() = default;
CompressionContext::CompressionContext(CompressionContext&&) noexcept = default;
CompressionContext& CompressionContext::operator=(CompressionContext&&) noexcept = default;

libdeflate_compressor* CompressionContext::compressor(unsigned level) {
    level = std::min(level, kTopLevel);
    auto& slot = compressors_[level];
    if (!slot) {
        slot.reset(libdeflate_alloc_compressor(static_cast<int>(level)));
        if (!slot) throw std::bad_alloc();
    }
    return slot.get();
}

Result<std::span<const std::uint8_t>> CompressionContext::compress(std::span<const std::uint8_t> data, unsigned level,
                                                                   std::optional<std::uint64_t> cap) {
    libdeflate_compressor* const state = compressor(level);

    // No stream is longer than the bound, so a cap above it needs no bigger buffer: a generous cap
    // (say, the input file's size) costs no more memory than no cap at all. Below the bound the
    // output gets some headroom past the cap, because libdeflate refuses to fill the last few bytes
    // of its buffer (it keeps room to flush whole words): without it, a stream that fits the cap
    // exactly, or within a few bytes, would count as too long. The cap is enforced on the result.
    // libdeflate gives up once the space it was given is full, so the space offered, not the buffer's
    // capacity, is what cuts a losing trial short.
    const std::uint64_t bound = libdeflate_zlib_compress_bound(state, data.size());
    const std::uint64_t space = cap ? std::min(std::min(*cap, bound) + kCompressorHeadroom, bound) : bound;
    if (space > SIZE_MAX) throw std::bad_alloc();
    if (capacity_ < space) {
        buffer_ = allocate_untouched(static_cast<std::size_t>(space));
        capacity_ = static_cast<std::size_t>(space);
    }
    const std::size_t written =
        libdeflate_zlib_compress(state, data.data(), data.size(), buffer_.get(), static_cast<std::size_t>(space));
    if (written == 0 || (cap && written > *cap)) return Error(ErrorKind::DeflatedDataTooLong);
    return std::span<const std::uint8_t>(buffer_.get(), written);
}

Result<Bytes> inflate(std::span<const std::uint8_t> stream, std::uint64_t capacity) {
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor) throw std::bad_alloc();
    if (capacity > SIZE_MAX) throw std::bad_alloc();

    auto buffer = allocate_untouched(static_cast<std::size_t>(capacity));
    std::size_t actual = 0;
    switch (libdeflate_zlib_decompress(decompressor.get(), stream.data(), stream.size(), buffer.get(),
                                       static_cast<std::size_t>(capacity), &actual)) {
        case LIBDEFLATE_SUCCESS: return Bytes(buffer.get(), buffer.get() + actual);
        case LIBDEFLATE_INSUFFICIENT_SPACE: return Error(ErrorKind::InflatedDataTooLong);
        default: return Error(ErrorKind::InvalidData);
    }
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) { return libdeflate_crc32(0, bytes.data(), bytes.size()); }

}  // namespace pressling
