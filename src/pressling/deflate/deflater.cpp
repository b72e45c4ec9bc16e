#include "deflater.h"

#include <algorithm>
#include <memory>
#include <new>

#include <libdeflate.h>

namespace pressling {
namespace {

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

constexpr std::uint64_t kCompressorHeadroom = 64;

// Allocates without touching the memory: the kernel commits pages only as they are written, so a
// buffer sized from a hostile header costs nothing until data actually arrives.
std::unique_ptr<std::uint8_t[]> allocate_untouched(std::size_t size) {
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
    if (!buffer) throw std::bad_alloc();
    return buffer;
}

}  // namespace

Result<Bytes> deflate(std::span<const std::uint8_t> data, unsigned level, std::optional<std::uint64_t> cap) {
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(static_cast<int>(level)));
    if (!compressor) throw std::bad_alloc();

    // No stream is longer than the bound, so a cap above it needs no bigger buffer: a generous cap
    // (say, the input file's size) costs no more memory than no cap at all. Below the bound the
    // buffer gets some headroom past the cap, because libdeflate refuses to fill the last few bytes
    // of its buffer (it keeps room to flush whole words): without it, a stream that fits the cap
    // exactly, or within a few bytes, would count as too long. The cap is enforced on the result.
    const std::uint64_t bound = libdeflate_zlib_compress_bound(compressor.get(), data.size());
    const std::uint64_t buffer_size = cap ? std::min(std::min(*cap, bound) + kCompressorHeadroom, bound) : bound;
    if (buffer_size > SIZE_MAX) throw std::bad_alloc();
    Bytes out(static_cast<std::size_t>(buffer_size));
    const std::size_t written =
        libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), out.data(), out.size());
    if (written == 0 || (cap && written > *cap)) return Error(ErrorKind::DeflatedDataTooLong);
    out.resize(written);
    return out;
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
