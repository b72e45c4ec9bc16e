#include "zlib_codec.h"

#include <algorithm>
#include <new>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

namespace pressling {
namespace {

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

constexpr unsigned kTopLevel = 12;
// The zlib header and the Adler-32 around the deflate stream.
constexpr std::uint64_t kZlibOverhead = 6;

// Allocates without touching the memory: the kernel commits pages only as they are written, so a
// buffer sized from a hostile header costs nothing until data actually arrives, and a buffer that
// only ever holds short streams never commits its tail.
std::unique_ptr<std::uint8_t[]> allocate_untouched(std::size_t size) {
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
    if (!buffer) throw std::bad_alloc();
    return buffer;
}


// Where in a raw deflate stream its final block starts and where the stream ends, in bits from its
// first byte. libdeflate says nothing of its blocks, so zlib's inflate walks them (it stops at every
// block boundary when asked to).
struct FinalBlock {
    std::uint64_t start_bit = 0;
    std::uint64_t end_bit = 0;
};

std::optional<FinalBlock> find_final_block(std::span<const std::uint8_t> stream) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) throw std::bad_alloc();
    const std::unique_ptr<z_stream, decltype(&inflateEnd)> owner(&z, &inflateEnd);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    std::vector<Bytef> scratch(std::size_t{1} << 16);  // inflate's output is of no use here
    FinalBlock found;
    for (;;) {
        z.next_out = scratch.data();
        z.avail_out = static_cast<uInt>(scratch.size());
        const int status = inflate(&z, Z_BLOCK);
        if (status != Z_OK) return std::nullopt;  // the stream ended without a boundary after its final block
        if (!(z.data_type & 128)) continue;
        // At a block boundary: data_type's low bits count the bits of the last byte read not used yet.
        const std::uint64_t at = std::uint64_t{z.total_in} * 8 - (z.data_type & 7);
        if (z.data_type & 64) {
            found.end_bit = at;
            break;
        }
        found.start_bit = at;
    }
    if ((found.end_bit + 7) / 8 != stream.size()) return std::nullopt;
    return found;
}

// The length of the empty stored block after a stream whose last byte holds `used` bits (0: all 8):
// its three header bits fit in the last byte's free bits, or begin a byte of their own.
unsigned stored_block_bytes(unsigned used) { return used == 0 || used > 5 ? 5 : 4; }

// Turns the deflate stream at the end of `joined` (from byte `from`) from the last into one that more
// follow: its final block loses the final mark, and an empty stored block (three zero bits, the pad
// to a byte boundary, then LEN 0 and NLEN 0xFFFF) brings the next stream's start to a byte boundary.
bool continue_after(Bytes& joined, std::size_t from) {
    const auto final_block = find_final_block(std::span<const std::uint8_t>(joined).subspan(from));
    if (!final_block) return false;
    const std::uint64_t start = std::uint64_t{from} * 8 + final_block->start_bit;
    joined[start / 8] &= static_cast<std::uint8_t>(~(1u << (start % 8)));
    const unsigned used = static_cast<unsigned>(final_block->end_bit % 8);
    if (used != 0) joined.back() &= static_cast<std::uint8_t>((1u << used) - 1);
    if (stored_block_bytes(used) == 5) joined.push_back(0);
    joined.insert(joined.end(), {0x00, 0x00, 0xFF, 0xFF});
    return true;
}

// The bytes continue_after() adds to `stream`; none when the stream does not end as it should.
std::optional<unsigned> continuation_bytes(std::span<const std::uint8_t> stream) {
    const auto final_block = find_final_block(stream);
    if (!final_block) return std::nullopt;
    return stored_block_bytes(static_cast<unsigned>(final_block->end_bit % 8));
}

}  // namespace

void CompressionContext::CompressorDeleter::operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
}

CompressionContext::CompressionContext() = default;
CompressionContext::~CompressionContext() = default;
CompressionContext::CompressionContext(CompressionContext&&) noexcept = default;
CompressionContext& CompressionContext::operator=(CompressionContext&&) noexcept = default;

libdeflate_compressor* CompressionContext::compressor(const DeflateLevel& asked) {
    DeflateLevel level = asked;
    level.level = std::min(level.level, kTopLevel);
    const auto allocate = [&level] {
        libdeflate_options options{};
        options.sizeof_options = sizeof(options);
        options.max_search_depth = level.search_depth;
        options.nice_match_length = level.nice_length;
        Compressor made(libdeflate_alloc_compressor_ex(static_cast<int>(level.level), &options));
        if (!made) throw std::bad_alloc();
        return made;
    };
    if (level.own_search()) {
        auto& slot = compressors_[level.level];
        if (!slot) slot = allocate();
        return slot.get();
    }
    for (const auto& [setting, made] : searching_compressors_)
        if (setting == level) return made.get();
    searching_compressors_.emplace_back(level, allocate());
    return searching_compressors_.back().second.get();
}

std::uint8_t* CompressionContext::buffer(std::uint64_t size) {
    if (size > SIZE_MAX) throw std::bad_alloc();
    if (capacity_ < size) {
        buffer_ = allocate_untouched(static_cast<std::size_t>(size));
        capacity_ = static_cast<std::size_t>(size);
    }
    return buffer_.get();
}

Result<std::span<const std::uint8_t>> CompressionContext::compress(std::span<const std::uint8_t> data,
                                                                   DeflateLevel level,
                                                                   std::optional<std::uint64_t> cap) {
    libdeflate_compressor* const state = compressor(level);

    // No stream is longer than the bound, so a cap above it needs no bigger buffer: a generous cap
    // (say, the input file's size) costs no more memory than no cap at all. libdeflate fills its
    // buffer to the last byte and gives up once it is full, so the space offered, not the buffer's
    // capacity, is what cuts a losing trial short.
    const std::uint64_t bound = libdeflate_zlib_compress_bound(state, data.size());
    const std::uint64_t space = cap ? std::min(*cap, bound) : bound;
    std::uint8_t* const out = buffer(space);
    const std::size_t written =
        libdeflate_zlib_compress(state, data.data(), data.size(), out, static_cast<std::size_t>(space));
    if (written == 0) return Error(ErrorKind::DeflatedDataTooLong);
    return std::span<const std::uint8_t>(out, written);
}

Result<std::span<const std::uint8_t>> CompressionContext::compress_pieces(const NextPiece& next, DeflateLevel level,
                                                                          std::optional<std::uint64_t> cap,
                                                                          std::uint64_t total) {
    auto length = join_pieces(next, level, cap, total, true);
    if (!length) return length.error();
    return std::span<const std::uint8_t>(joined_);
}

Result<std::uint64_t> CompressionContext::measure_pieces(const NextPiece& next, DeflateLevel level,
                                                         std::optional<std::uint64_t> cap) {
    return join_pieces(next, level, cap, 0, false);
}

Result<std::uint64_t> CompressionContext::join_pieces(const NextPiece& next, const DeflateLevel& level,
                                                      std::optional<std::uint64_t> cap, std::uint64_t total,
                                                      bool keep) {
    libdeflate_compressor* const state = compressor(level);
    const auto too_long = [] { return Error(ErrorKind::DeflatedDataTooLong); };
    if (cap && *cap < kZlibOverhead) return too_long();
    const auto header = zlib_header(level.level);
    if (keep) {
        // Reserved, the buffer is not touched beyond what the stream fills.
        std::uint64_t room = total != 0 ? libdeflate_zlib_compress_bound(state, static_cast<std::size_t>(total)) : 0;
        if (cap) room = room != 0 ? std::min(room, *cap) : *cap;
        if (room > joined_.capacity()) joined_.reserve(static_cast<std::size_t>(room));
    }
    joined_.assign(header.begin(), header.end());
    // Without keeping, joined_ holds only the zlib header and checksum and the pieces' streams are
    // counted: as each is made, with what joining a next one to it would add (found before the next
    // piece is asked for, which may reuse the buffer the stream is in).
    std::uint64_t measured = 0;
    std::optional<unsigned> continuation;
    const auto length = [&] { return measured + joined_.size(); };
    std::uint32_t adler = 1;
    std::optional<std::size_t> last_start;  // where the latest piece's deflate stream starts in joined_
    std::span<const std::uint8_t> piece = next();
    // No data still makes one (empty) final block.
    for (bool first = true; first || !piece.empty(); first = false) {
        if (keep && last_start && !continue_after(joined_, *last_start)) return too_long();
        if (!keep && !first) {
            if (!continuation) return too_long();
            measured += *continuation;
        }
        const std::uint64_t bound = libdeflate_deflate_compress_bound(state, piece.size());
        std::uint64_t space = bound;
        if (cap) {
            if (length() + 4 >= *cap) return too_long();
            space = std::min<std::uint64_t>(space, *cap - 4 - length());
        }
        std::uint8_t* const out = buffer(space);
        const std::size_t written =
            libdeflate_deflate_compress(state, piece.data(), piece.size(), out, static_cast<std::size_t>(space));
        if (written == 0) return too_long();
        adler = libdeflate_adler32(adler, piece.data(), piece.size());
        if (keep) {
            last_start = joined_.size();
            joined_.insert(joined_.end(), out, out + written);
        } else {
            measured += written;
            continuation = continuation_bytes({out, written});
        }
        piece = next();
    }
    append_adler32(joined_, adler);
    if (cap && length() > *cap) return too_long();
    return length();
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

namespace {

// Hands zlib the next part of `rest` once it has used up the last: its counts are 32 bits wide.
void feed_input(z_stream& z, std::span<const std::uint8_t>& rest) {
    if (z.avail_in != 0 || rest.empty()) return;
    const std::size_t feed = std::min<std::size_t>(rest.size(), UINT32_MAX);
    z.next_in = const_cast<Bytef*>(rest.data());
    z.avail_in = static_cast<uInt>(feed);
    rest = rest.subspan(feed);
}

}  // namespace

Status inflate_into(std::span<const std::uint8_t> stream, std::uint64_t capacity, Bytes& out) {
    if (capacity > SIZE_MAX) throw std::bad_alloc();
    // zlib's inflate, as libdeflate's wants its whole output buffer at once, which a vector would
    // have to fill with zeros (and so commit) beforehand. The vector is reserved once, untouched,
    // and grown a step at a time ahead of the data.
    constexpr std::size_t kStep = std::size_t{1} << 20;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
    const std::unique_ptr<z_stream, decltype(&inflateEnd)> owner(&z, &inflateEnd);
    out.clear();
    out.reserve(static_cast<std::size_t>(capacity));
    std::span<const std::uint8_t> rest = stream;
    for (;;) {
        feed_input(z, rest);
        const std::size_t at = out.size();
        // Once `capacity` is filled, one byte more of room shows whether the stream holds more.
        Bytef probe = 0;
        const std::size_t room = at < capacity ? std::min<std::size_t>(kStep, capacity - at) : 0;
        out.resize(at + room);
        z.next_out = room != 0 ? out.data() + at : &probe;
        z.avail_out = room != 0 ? static_cast<uInt>(room) : 1;
        const int status = ::inflate(&z, Z_NO_FLUSH);
        if (room == 0 && z.avail_out == 0) return Error(ErrorKind::InflatedDataTooLong);
        out.resize(at + room - (room != 0 ? z.avail_out : 0));
        if (status == Z_STREAM_END) return ok_status();
        // Without progress and with no input left, the stream was cut short.
        if (status == Z_OK) continue;
        if (status == Z_BUF_ERROR && (z.avail_in != 0 || !rest.empty())) continue;
        return Error(ErrorKind::InvalidData);
    }
}

bool inflates_to(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> data) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
    const std::unique_ptr<z_stream, decltype(&inflateEnd)> owner(&z, &inflateEnd);
    std::vector<Bytef> window(std::size_t{1} << 16);
    std::span<const std::uint8_t> rest = stream, expected = data;
    for (;;) {
        feed_input(z, rest);
        z.next_out = window.data();
        z.avail_out = static_cast<uInt>(window.size());
        const int status = ::inflate(&z, Z_NO_FLUSH);
        const std::size_t made = window.size() - z.avail_out;
        if (made > expected.size() || !std::equal(window.begin(), window.begin() + made, expected.begin()))
            return false;
        expected = expected.subspan(made);
        if (status == Z_STREAM_END) return expected.empty() && z.avail_in == 0 && rest.empty();
        if (status == Z_OK) continue;
        if (status == Z_BUF_ERROR && (z.avail_in != 0 || !rest.empty())) continue;
        return false;
    }
}

// The header libdeflate writes at `level`, so that a stream joined from pieces starts as the one-piece
// stream does.
std::array<std::uint8_t, 2> zlib_header(unsigned level) {
    const unsigned hint = level < 2 ? 0 : level < 6 ? 1 : level < 8 ? 2 : 3;
    unsigned header = 8u << 8 | 7u << 12 | hint << 6;
    header |= 31 - header % 31;
    return {static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header)};
}

void append_adler32(Bytes& stream, std::uint32_t adler) {
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<std::uint8_t>(adler >> shift));
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) { return libdeflate_crc32(0, bytes.data(), bytes.size()); }

}  // namespace pressling
