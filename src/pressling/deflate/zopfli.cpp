#include "zopfli.h"

#include <cstdlib>
#include <memory>

#include <libdeflate.h>
#include <zopfli/deflate.h>
#include <zopfli/zopfli.h>

namespace pressling {
namespace {

struct MallocDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};

// zopfli's own unit of work (ZOPFLI_MASTER_BLOCK_SIZE): each block is searched on its own, with the
// bytes before it as its window, so compressing block by block gives the very bytes of one call.
constexpr std::size_t kMasterBlock = 1000000;

}  // namespace

ZopfliEffort zopfli_effort(std::uint64_t size) {
    ZopfliEffort effort;
    // zopfli's own advice: 15 iterations for small inputs, 5 once they reach megabytes.
    effort.iterations = size <= 256 * 1024 ? 15 : size <= 2 * 1024 * 1024 ? 10 : 5;
    // zopfli's default of 15 blocks cuts the splitting short on screenshots and charts of a
    // megabyte, whose regions want codes of their own: with a limit of 100 the mid-sized real files
    // came out 0.27 % shorter, for an eighth more time, and no limit at all gave the same bytes
    // (zopfli warns that no limit can split some files to their loss, hence a limit).
    effort.max_blocks = 100;
    return effort;
}

std::optional<Bytes> zopfli_deflate(std::span<const std::uint8_t> data, ZopfliEffort effort,
                                    const std::atomic<bool>* cancel) {
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = static_cast<int>(effort.iterations);
    options.blocksplittingmax = static_cast<int>(effort.max_blocks);

    unsigned char* out = nullptr;
    std::size_t out_size = 0;
    unsigned char bit = 0;
    std::size_t start = 0;
    bool cancelled = false;
    // An empty input still makes one (empty, final) block, as zopfli's own loop does.
    do {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
            cancelled = true;
            break;
        }
        const bool last = data.size() - start <= kMasterBlock;
        const std::size_t end = last ? data.size() : start + kMasterBlock;
        ZopfliDeflatePart(&options, 2, last, data.data(), start, end, &bit, &out, &out_size);
        start = end;
    } while (start < data.size());
    const std::unique_ptr<unsigned char, MallocDeleter> owned(out);
    if (cancelled) return std::nullopt;

    // zlib's header for the slowest compression level, the raw stream, and Adler-32 big-endian.
    Bytes stream{0x78, 0xDA};
    stream.insert(stream.end(), out, out + out_size);
    const std::uint32_t adler = libdeflate_adler32(1, data.data(), data.size());
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<std::uint8_t>(adler >> shift));
    return stream;
}

}  // namespace pressling
