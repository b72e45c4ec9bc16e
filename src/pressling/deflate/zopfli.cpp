#include "zopfli.h"

#include "zlib_codec.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include <libdeflate.h>
#include <zopfli/deflate.h>
#include <zopfli/zopfli.h>

namespace pressling {
namespace {

struct MallocDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};

// zopfli's own unit of work (ZOPFLI_MASTER_BLOCK_SIZE): each block is searched on its own, with the
// bytes before it as its window, so its choices do not depend on the blocks before. Its bits do in
// one case: a stored block pads to a byte boundary of the whole stream, so a block compressed from
// bit 0 and shifted into place is right only where the block before ended on a byte boundary or the
// block holds no stored block.
constexpr std::size_t kMasterBlock = 1000000;

// One master block's part of the deflate stream: its bytes, of which the last holds `last_bits` bits
// (0: all eight, as zopfli counts).
struct BlockBits {
    std::unique_ptr<unsigned char, MallocDeleter> bytes;
    std::size_t size = 0;
    unsigned char last_bits = 0;
    bool compressed = false;
};

// Appends a part's bits to the first `bits` bits of `stream`, LSB first as deflate packs them; the
// bits above a part's end are zero, as zopfli leaves them.
void append_bits(Bytes& stream, std::uint64_t& bits, const BlockBits& part) {
    if (part.size == 0) return;
    const unsigned char* bytes = part.bytes.get();
    const unsigned shift = static_cast<unsigned>(bits % 8);
    if (shift == 0) {
        stream.insert(stream.end(), bytes, bytes + part.size);
    } else {
        for (std::size_t k = 0; k < part.size; ++k) {
            stream.back() = static_cast<std::uint8_t>(stream.back() | (bytes[k] << shift));
            stream.push_back(static_cast<std::uint8_t>(bytes[k] >> (8 - shift)));
        }
    }
    bits += part.last_bits == 0 ? part.size * 8 : (part.size - 1) * 8 + part.last_bits;
    stream.resize(static_cast<std::size_t>((bits + 7) / 8));
}

// zlib's header for the densest compression level.
Bytes zlib_start() {
    const auto header = zlib_header(12);
    return Bytes(header.begin(), header.end());
}

void zlib_finish(Bytes& stream, std::span<const std::uint8_t> data) {
    append_adler32(stream, libdeflate_adler32(1, data.data(), data.size()));
}

// The stream of zopfli's own single call: the master blocks one after the other, each written from the
// bit where the one before ended. None when cancelled.
std::optional<Bytes> deflate_in_order(std::span<const std::uint8_t> data, const ZopfliOptions& options,
                                      std::size_t count, const std::atomic<bool>* cancel) {
    unsigned char bit = 0;
    std::size_t size = 0;
    unsigned char* raw = nullptr;
    std::unique_ptr<unsigned char, MallocDeleter> owner;
    for (std::size_t k = 0; k < count; ++k) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return std::nullopt;
        const std::size_t start = k * kMasterBlock, end = std::min(data.size(), start + kMasterBlock);
        owner.release();
        ZopfliDeflatePart(&options, 2, k + 1 == count, data.data(), start, end, &bit, &raw, &size);
        owner.reset(raw);
    }
    Bytes stream = zlib_start();
    stream.insert(stream.end(), raw, raw + size);
    zlib_finish(stream, data);
    return stream;
}

}  // namespace

ZopfliEffort zopfli_effort(std::uint64_t size, std::uint64_t expected) {
    ZopfliEffort effort;
    // zopfli's own advice: 15 iterations for small inputs, 5 once they reach megabytes.
    effort.iterations = size <= 256 * 1024 ? 15 : size <= 2 * 1024 * 1024 ? 10 : 5;
    // An iteration costs time in proportion to the input and wins bytes in proportion to the stream,
    // so lines that pack many times over (plots, flat artwork) get fewer, and lines that pack little
    // (photographs) keep 15 up to 2 MiB. Over the benchmark's real files under 150 KB the caps cut a
    // sixth of the densest level's time for 0.06 % more bytes (iterations past the third won a few
    // bytes in ten thousand on inputs packed more than 32 times), and 15 instead of 10 on
    // photographs won back 0.02 % for 1 to 3 % more time.
    if (expected > 0) {
        const std::uint64_t packing = size / expected;
        if (packing > 32)
            effort.iterations = std::min(effort.iterations, 3u);
        else if (packing > 8)
            effort.iterations = std::min(effort.iterations, 6u);
        else if (size <= 2 * 1024 * 1024)
            effort.iterations = 15;
    }
    // zopfli's default of 15 blocks cuts the splitting short on screenshots and charts of a
    // megabyte, whose regions want codes of their own: with a limit of 100 the mid-sized real files
    // came out 0.27 % shorter, for an eighth more time, and no limit at all gave the same bytes
    // (zopfli warns that no limit can split some files to their loss, hence a limit).
    effort.max_blocks = 100;
    return effort;
}

std::optional<Bytes> zopfli_deflate(std::span<const std::uint8_t> data, ZopfliEffort effort,
                                    const std::atomic<bool>* cancel, const BlockRunner& run_blocks) {
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = static_cast<int>(effort.iterations);
    options.blocksplittingmax = static_cast<int>(effort.max_blocks);
    options.binarytree = effort.match_tree ? 1 : 0;
    options.blocksplittingexhaustive = static_cast<int>(effort.exhaustive_split);

    // An empty input still makes one (empty, final) block, as zopfli's own loop does.
    const std::size_t count = data.empty() ? 1 : (data.size() + kMasterBlock - 1) / kMasterBlock;
    std::vector<BlockBits> parts(count);
    const auto compress_block = [&](std::size_t k) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return;
        const std::size_t start = k * kMasterBlock, end = std::min(data.size(), start + kMasterBlock);
        unsigned char* out = nullptr;
        ZopfliDeflatePart(&options, 2, k + 1 == count, data.data(), start, end, &parts[k].last_bits, &out,
                          &parts[k].size);
        parts[k].bytes.reset(out);
        parts[k].compressed = true;
    };
    if (run_blocks && count > 1) {
        run_blocks(count, compress_block);
    } else {
        for (std::size_t k = 0; k < count; ++k) compress_block(k);
    }

    Bytes stream = zlib_start();
    std::uint64_t bits = 16;
    bool shifted = false;  // some block after the first joined mid-byte
    for (const BlockBits& part : parts) {
        if (!part.compressed) return std::nullopt;  // cancelled
        shifted = shifted || bits % 8 != 0;
        append_bits(stream, bits, part);
    }
    zlib_finish(stream, data);
    // A shifted block with a stored block in it breaks the stream; the data alone decides whether that
    // happens, so the blocks are then written again one after the other, whatever ran them at first.
    if (shifted && !inflates_to(stream, data)) return deflate_in_order(data, options, count, cancel);
    return stream;
}

}  // namespace pressling
