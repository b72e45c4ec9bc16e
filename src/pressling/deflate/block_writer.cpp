/*
 * Prices and writes deflate blocks made from a parse of literals and matches. Pricing works from
 * symbol counts: code lengths are built from them, the header is sized for the eight repeat-code
 * choices, and the bits of the data are added up. Writing takes the lengths and repeat-code flags
 * settled at that time, rebuilds the same header with its symbols kept, and sends header and items
 * through BitWriter. Price and output of a dynamic header agree because both come from
 * build_header. The block type is the caller's choice; nothing here compares the three.
 */
#include "block_writer.h"

#include <algorithm>
#include <vector>

#include "huffman.h"

namespace pressling::optimal {
namespace {

// The order in which a dynamic header sends the code-length code's lengths (RFC 1951, 3.2.7).
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                           11, 4, 12, 3, 13, 2, 14, 1, 15};
// The most bytes one stored block can hold, since its length field has 16 bits.
constexpr unsigned kStoredMax = 65535;

// One symbol of a header's run-length coded code lengths, with its extra bits' value.
struct LengthSymbol {
    std::uint8_t symbol;
    std::uint8_t extra;
};
// Extra bits sent after each code-length symbol: 0 to 15 are lengths themselves and have none. The
// 2, 3 and 7 bits of symbols 16, 17 and 18 set the longest pieces below: 3 + 3 = 6, 3 + 7 = 10 and
// 11 + 127 = 138.
constexpr std::array<std::uint8_t, 19> kCodeLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                           0, 0, 0, 0, 0, 0, 2, 3, 7};

// Sends `lengths` run-length coded to emit(symbol, extra bits' value), with the repeat codes allowed.
template <class Emit>
void run_length_code(std::span<const std::uint8_t> lengths, bool use16, bool use17, bool use18, Emit&& emit) {
    for (std::size_t k = 0; k < lengths.size();) {
        const std::uint8_t value = lengths[k];
        std::size_t run = 1;
        while (k + run < lengths.size() && lengths[k + run] == value) ++run;
        // k moves past the whole run at once; from here `run` counts what is still to be sent.
        k += run;
        if (value == 0) {
            // Longest code first: what 18 leaves over falls to 17, then to 16 or plain symbols.
            // With all codes allowed, 140 zeros become one 18 for 138 and two plain zeros, as 2 is
            // too short for any repeat code.
            for (std::size_t piece; use18 && run >= 11; run -= piece) {
                piece = std::min<std::size_t>(run, 138);
                emit(18, static_cast<std::uint8_t>(piece - 11));
            }
            for (std::size_t piece; use17 && run >= 3; run -= piece) {
                piece = std::min<std::size_t>(run, 10);
                emit(17, static_cast<std::uint8_t>(piece - 3));
            }
        }
        // Code 16 repeats the length sent before it, so the value goes out once by itself, and at
        // least three more must follow: hence 4. A run of 8 fives becomes 5, a 16 for six more,
        // and a plain 5.
        if (use16 && run >= 4) {
            emit(value, 0);
            --run;
            for (std::size_t piece; run >= 3; run -= piece) {
                piece = std::min<std::size_t>(run, 6);
                emit(16, static_cast<std::uint8_t>(piece - 3));
            }
        }
        for (; run > 0; --run) emit(value, 0);
    }
}

// The header as sent: the counts, the code lengths and the run-length symbols.
struct Header {
    unsigned litlen_count = 0, distance_count = 0, code_length_count = 0;
    std::array<std::uint8_t, 19> code_length_lengths{};
    std::vector<LengthSymbol> symbols;
    std::uint64_t bits = 0;
};

// The header's symbols are kept only when `keep_symbols` (for writing it); its size is always known.
void build_header(const DynamicCode& code, bool use16, bool use17, bool use18, bool keep_symbols, Header& header) {
    // Trailing unused symbols are not sent, but the counts stop at 257 and 1, the smallest the
    // header can express: write_block sends them less 257 and less 1.
    header.litlen_count = kLitLenSymbols;
    while (header.litlen_count > 257 && code.litlen[header.litlen_count - 1] == 0) --header.litlen_count;
    header.distance_count = kDistanceSymbols;
    while (header.distance_count > 1 && code.distance[header.distance_count - 1] == 0) --header.distance_count;
    // The two codes' lengths run on from one into the other, so one run may cross them.
    std::array<std::uint8_t, kLitLenSymbols + kDistanceSymbols> all{};
    std::copy_n(code.litlen.begin(), header.litlen_count, all.begin());
    std::copy_n(code.distance.begin(), header.distance_count, all.begin() + header.litlen_count);
    std::array<std::uint32_t, 19> counts{};
    header.symbols.clear();
    run_length_code(std::span(all).first(header.litlen_count + header.distance_count), use16, use17, use18,
                    [&](std::uint8_t symbol, std::uint8_t extra) {
                        ++counts[symbol];
                        if (keep_symbols) header.symbols.push_back({symbol, extra});
                    });
    // At most 7 bits per code, because the header sends these lengths in three-bit fields.
    code_lengths(counts, 7, header.code_length_lengths);
    header.code_length_count = 19;
    // Trimmed from the end of the sending order, not of the symbol numbers; that order puts the
    // rarely used lengths last. Four is the least the header can state.
    while (header.code_length_count > 4 && header.code_length_lengths[kCodeLengthOrder[header.code_length_count - 1]] == 0)
        --header.code_length_count;
    // Three count fields and three bits per code-length length. The block's own three header bits
    // are left out; dynamic_block_bits adds them.
    header.bits = 5 + 5 + 4 + 3 * header.code_length_count;
    for (unsigned s = 0; s < 19; ++s) header.bits += std::uint64_t{counts[s]} * (header.code_length_lengths[s] + kCodeLengthExtra[s]);
}

// The header's repeat-code choice that sends the lengths in the fewest bits, the first such in
// the order tried.
void choose_header(DynamicCode& code) {
    Header header;
    // header_bits starts at 0, which no real size could beat, so the first choice is taken
    // unconditionally.
    bool first = true;
    // Runs from 7 (all three repeat codes) down to 0 (none). On equal sizes the earlier choice
    // stays, because the comparison is strict.
    for (unsigned choice = 8; choice-- > 0;) {
        const bool use16 = choice & 4, use17 = choice & 2, use18 = choice & 1;
        build_header(code, use16, use17, use18, false, header);
        if (first || header.bits < code.header_bits) {
            code.header_bits = header.bits;
            code.repeat_previous = use16;
            code.repeat_short_zeros = use17;
            code.repeat_long_zeros = use18;
            first = false;
        }
    }
}

// All 288 lengths matter although 286 and 287 never occur in data: a canonical code's 9-bit codes
// start after its 152 codes of 8 bits, so dropping those two would shift the codes of literals 144
// to 255.
constexpr std::array<std::uint8_t, 288> fixed_litlen_lengths() {
    std::array<std::uint8_t, 288> lengths{};
    for (unsigned s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    return lengths;
}
constexpr std::array<std::uint8_t, 288> kFixedLitLen = fixed_litlen_lengths();

// A used symbol whose length is 0 would be counted as costing no code bits, so the lengths must
// cover every symbol that `counts` uses.
std::uint64_t symbol_bits(const SymbolCounts& counts, std::span<const std::uint8_t> litlen,
                          std::span<const std::uint8_t> distance) {
    std::uint64_t bits = 0;
    for (unsigned s = 0; s < kLitLenSymbols; ++s) {
        if (counts.litlen[s] == 0) continue;
        const unsigned extra = s > 256 ? length_extra_bits(s - 257) : 0;
        bits += std::uint64_t{counts.litlen[s]} * (litlen[s] + extra);
    }
    for (unsigned s = 0; s < kDistanceSymbols; ++s)
        bits += std::uint64_t{counts.distance[s]} * (distance[s] + distance_extra_bits(s));
    return bits;
}

void write_items(BitWriter& writer, std::span<const Item> parse, std::span<const std::uint8_t> litlen,
                 std::span<const std::uint8_t> distance) {
    std::array<std::uint16_t, 288> litlen_codes{};
    std::array<std::uint16_t, 32> distance_codes{};
    // put() sends the lowest bit first while deflate sends Huffman codes from their highest, and
    // nothing here reverses them, so the codes must arrive already reversed. The arrays fit the
    // fixed code's 288 lengths; a dynamic code fills just the front.
    canonical_codes(litlen, std::span(litlen_codes).first(litlen.size()));
    canonical_codes(distance, std::span(distance_codes).first(distance.size()));
    for (const Item& item : parse) {
        if (item.literal()) {
            // For a literal, `length` holds the byte value, which is also its symbol.
            writer.put(litlen_codes[item.length], litlen[item.length]);
            continue;
        }
        const unsigned index = length_index(item.length);
        writer.put(litlen_codes[257 + index], litlen[257 + index]);
        writer.put(item.length - kLengthBase[index], length_extra_bits(index));
        const unsigned symbol = distance_symbol(item.distance);
        writer.put(distance_codes[symbol], distance[symbol]);
        writer.put(item.distance - kDistanceBase[symbol], distance_extra_bits(symbol));
    }
    writer.put(litlen_codes[kEndOfBlock], litlen[kEndOfBlock]);
}

}  // namespace

// `bits` must be zero above `count`, or the surplus would be ORed into what follows. Fewer than 8
// bits are pending between calls, so even 32 new ones fit the accumulator. Example: put(1, 1) then
// put(2, 2) leaves 1 | 2 << 1 = 5 with 3 bits pending.
void BitWriter::put(std::uint32_t bits, unsigned count) {
    accumulator_ |= std::uint64_t{bits} << pending_;
    pending_ += count;
    while (pending_ >= 8) {
        out_.push_back(static_cast<std::uint8_t>(accumulator_));
        accumulator_ >>= 8;
        pending_ -= 8;
    }
}

void BitWriter::align() {
    if (pending_ > 0) put(0, 8 - pending_);
}

// Padding is enough: put() moves out whole bytes itself, so nothing stays in the accumulator after
// align().
void BitWriter::finish() { align(); }

DynamicCode DynamicCode::of(const SymbolCounts& counts) {
    DynamicCode code;
    code_lengths(counts.litlen, 15, code.litlen);
    code_lengths(counts.distance, 15, code.distance);
    choose_header(code);
    return code;
}

namespace {

// `counts` with each stretch of at least four used symbols whose counts stay within 1/`spread` of
// the stretch's mean replaced by that mean: their code lengths then tend to come out equal, and
// equal neighbours are what the header's repeat code sends cheaply. Unused symbols stay unused and
// used ones used.
template <std::size_t N>
std::array<std::uint32_t, N> evened(const std::array<std::uint32_t, N>& counts, std::uint64_t spread) {
    std::array<std::uint32_t, N> out = counts;
    for (std::size_t start = 0; start < N;) {
        if (counts[start] == 0) {
            ++start;
            continue;
        }
        // The stretch grows while the next count is close to the mean of those before it; members
        // already taken are not tested again as the mean moves. With spread 4, counts 10, 12, 9,
        // 11 all join (sum 42) and each becomes (42 + 2) / 4 = 11.
        std::size_t end = start + 1;
        std::uint64_t sum = counts[start];
        while (end < N && counts[end] != 0) {
            const std::uint64_t width = end - start;
            // Both sides are multiplied by the width, so `sum` stands for the mean and no division
            // rounds the test. A larger spread is stricter.
            const std::uint64_t value = std::uint64_t{counts[end]} * width;
            // |count - mean| <= mean / spread, in integers
            const std::uint64_t gap = value > sum ? value - sum : sum - value;
            if (gap * spread > sum) break;
            sum += counts[end];
            ++end;
        }
        const std::uint64_t width = end - start;
        // Four equal lengths are the shortest run that run_length_code sends with code 16.
        if (width >= 4) {
            const auto mean = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (sum + width / 2) / width));
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(start), out.begin() + static_cast<std::ptrdiff_t>(end),
                      mean);
        }
        start = end;
    }
    return out;
}

}  // namespace

DynamicCode DynamicCode::shortest_block(const SymbolCounts& counts) {
    DynamicCode best = of(counts);
    std::uint64_t best_bits = dynamic_block_bits(best, counts);
    for (const std::uint64_t spread : {2u, 4u, 8u}) {
        SymbolCounts even;
        even.litlen = evened(counts.litlen, spread);
        even.distance = evened(counts.distance, spread);
        DynamicCode code = of(even);
        // Priced with the real counts, not the evened ones, since those are the symbols to be
        // sent. This works because evening keeps used symbols used, so each still has a code.
        const std::uint64_t bits = dynamic_block_bits(code, counts);
        if (bits < best_bits) best = code, best_bits = bits;
    }
    return best;
}

// The spans may be shorter than the arrays, the rest then staying unused (length 0), but must not
// be longer.
DynamicCode DynamicCode::with_lengths(std::span<const std::uint8_t> litlen, std::span<const std::uint8_t> distance) {
    DynamicCode code;
    std::copy(litlen.begin(), litlen.end(), code.litlen.begin());
    std::copy(distance.begin(), distance.end(), code.distance.begin());
    choose_header(code);
    return code;
}

std::uint64_t DynamicCode::data_bits(const SymbolCounts& counts) const { return symbol_bits(counts, litlen, distance); }

std::uint64_t fixed_block_bits(const SymbolCounts& counts) {
    static constexpr std::array<std::uint8_t, kDistanceSymbols> kFixedDistance = [] {
        std::array<std::uint8_t, kDistanceSymbols> lengths{};
        lengths.fill(5);
        return lengths;
    }();
    return 3 + symbol_bits(counts, std::span(kFixedLitLen).first(kLitLenSymbols), kFixedDistance);
}

std::uint64_t stored_block_bits(std::uint64_t bytes, std::uint64_t at) {
    std::uint64_t bits = 0;
    // Runs at least once, so empty data still costs an empty block: at position 0, 3 + 5 + 32 = 40
    // bits. 70000 bytes there take two blocks, 560000 + 2 * 40 = 560080 bits.
    do {
        const std::uint64_t piece = std::min<std::uint64_t>(bytes, kStoredMax);
        const std::uint64_t after_header = at + bits + 3;
        bits += 3 + (8 - after_header % 8) % 8 + 32 + 8 * piece;
        bytes -= piece;
    } while (bytes > 0);
    return bits;
}

// `code` must not be null for a dynamic block. Fixed and dynamic blocks may end in mid-byte, and
// the next block follows directly, so the end is not aligned here.
void write_block(BitWriter& writer, BlockType type, bool final, std::span<const Item> parse,
                 std::span<const std::uint8_t> bytes, const DynamicCode* code) {
    if (type == BlockType::Stored) {
        std::size_t done = 0;
        do {
            const std::size_t piece = std::min<std::size_t>(bytes.size() - done, kStoredMax);
            // Data over 65535 bytes becomes several stored blocks, and only the last of them may
            // carry the final flag, or a decoder would stop early.
            writer.put((final && done + piece == bytes.size()) ? 1 : 0, 1);
            writer.put(0, 2);
            writer.align();
            writer.put(static_cast<std::uint32_t>(piece), 16);
            // The length again with its 16 bits inverted, as the format requires for a check.
            writer.put(static_cast<std::uint32_t>(piece ^ 0xFFFF), 16);
            for (std::size_t k = 0; k < piece; ++k) writer.put(bytes[done + k], 8);
            done += piece;
        } while (done < bytes.size());
        return;
    }
    writer.put(final ? 1 : 0, 1);
    if (type == BlockType::Fixed) {
        static constexpr std::array<std::uint8_t, 30> kFixedDistance = [] {
            std::array<std::uint8_t, 30> lengths{};
            lengths.fill(5);
            return lengths;
        }();
        writer.put(1, 2);
        write_items(writer, parse, kFixedLitLen, kFixedDistance);
        return;
    }
    writer.put(2, 2);
    Header header;
    // The flags must be the ones choose_header stored with these lengths; other flags would give a
    // header of a different size than header_bits says.
    build_header(*code, code->repeat_previous, code->repeat_short_zeros, code->repeat_long_zeros, true, header);
    writer.put(header.litlen_count - 257, 5);
    writer.put(header.distance_count - 1, 5);
    writer.put(header.code_length_count - 4, 4);
    for (unsigned k = 0; k < header.code_length_count; ++k) writer.put(header.code_length_lengths[kCodeLengthOrder[k]], 3);
    std::array<std::uint16_t, 19> length_codes{};
    canonical_codes(header.code_length_lengths, length_codes);
    for (const LengthSymbol& s : header.symbols) {
        writer.put(length_codes[s.symbol], header.code_length_lengths[s.symbol]);
        // Symbols 0 to 15 have no extra bits, so this writes nothing for them.
        writer.put(s.extra, kCodeLengthExtra[s.symbol]);
    }
    write_items(writer, parse, code->litlen, code->distance);
}

}  // namespace pressling::optimal
