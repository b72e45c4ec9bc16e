/*
 * Builds PNG files in memory and checks what read_png makes of them: the exact error for a broken
 * file, and the header, pixels and joined IDAT stream for a good one. A list of chunks becomes a
 * file through png_file, which computes the CRCs, so damage made before that call reaches the
 * later stages of reading, while damage made after it tests the container checks. Two memory tests
 * run the reader in a process of its own and bound its peak growth. The filters are tested apart,
 * by feeding unfilter_image_data lines filtered by a plain reference implementation. The constants
 * are built from one another when the program starts, so each must stay below those it uses.
 */
#include <gtest/gtest.h>

#include "png_fixtures.h"
#include "pressling/png/unfilter.h"
#include "pressling/pressling.h"
#include "support/own_process.h"

namespace pressling {
namespace {

using namespace fixtures;

const Bytes kPixels = {1, 2, 3, 4};        // a 2x2 8-bit grey image
const Bytes kStream = {0, 1, 2, 0, 3, 4};  // its lines behind filter type None
const Chunk kIhdr{"IHDR", ihdr(2, 2, 8, 0)};
// Runs the compressor during static initialisation, so it depends on kStream being defined above
// it in the same source file.
const Chunk kIdat{"IDAT", zlib(kStream)};
const Chunk kIend{"IEND", {}};

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The file with the stored CRC of its chunk number `index` (0 = first after the signature) broken.
Bytes with_bad_crc(Bytes file, std::size_t index) {
    // The first chunk starts right after the eight signature bytes.
    std::size_t at = 8;
    for (std::size_t i = 0; i < index; ++i) {
        // The length is big-endian. Widening the top byte to size_t keeps its shift by 24 clear of
        // the int sign bit; the other three shifts fit in an int as they are.
        const std::size_t length = std::size_t{file[at]} << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
        // Besides its data a chunk has 12 bytes: length, type and CRC, four each. In kValid the
        // IHDR chunk starts at 8 and holds 13 bytes, so the next chunk starts at 8 + 12 + 13 = 33.
        at += 12 + length;
    }
    const std::size_t length = std::size_t{file[at]} << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
    // The CRC follows the four length bytes, the four type bytes and the data; for the IHDR chunk
    // of kValid its first byte is at 8 + 8 + 13 = 29. Flipping one bit makes it differ from the
    // right value whatever that was. The index must name a chunk the file has, as nothing here
    // checks the bounds.
    file[at + 8 + length] ^= 0x01;
    return file;
}

// Needs n to be at most bytes.size(), since the end iterator is computed without a check.
Bytes first(const Bytes& bytes, std::size_t n) { return Bytes(bytes.begin(), bytes.begin() + n); }

// Takes its first argument by value, so shared constants such as kSignature and kValid can be
// passed and stay unchanged.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct FailureCase {
    const char* name;
    Bytes file;
    Error expected;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a
    // dump of the whole file.
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

// Holds no state of its own; both the Container and the HeaderAndData suites below run their cases
// through its single test.
class ReadFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ReadFailure, GivesItsError) {
    const auto result = read_png(GetParam().file);
    // Has to be an ASSERT: the next line takes the error out of the result, which makes sense only
    // once reading has failed.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), GetParam().expected) << result.error().message();
}

const Bytes kSignature(std::begin(kPngSignature), std::end(kPngSignature));
// Its layout fixes the cut points used below: 8 signature bytes, 25 for IHDR, 12 plus the
// compressed length for IDAT and 12 for IEND.
const Bytes kValid = png_file({kIhdr, kIdat, kIend});

Bytes stream_of(Bytes filtered) { return zlib(filtered); }

// Each cut aims at one place in kValid: 12 bytes end after the first chunk's length field, 20 end
// four bytes into the IHDR data, size - 1 loses the last byte of IEND's CRC, and size - 13 loses
// all of IEND and one byte of IDAT's CRC. A length of 0x7FFFFFFF still counts as a chunk, one that
// runs past the end, while 0xFFFFFFFF is no chunk at all. The case names become test names, so
// they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Container, ReadFailure,
    testing::Values(
        FailureCase{"Empty", {}, Error(ErrorKind::InputTooSmall)},
        FailureCase{"SevenSignatureBytes", first(kSignature, 7), Error(ErrorKind::InputTooSmall)},
        // What the routines call truncation or a missing chunk, each of its own kind, so that the user
        // functions can tell a file cut short from one that is no PNG or one that is damaged.
        FailureCase{"SignatureOnly", kSignature, Error(ErrorKind::NoHeaderTruncated)},
        FailureCase{"TwelveBytes", first(kValid, 12), Error(ErrorKind::NoHeaderTruncated)},
        FailureCase{"GarbageAfterSignature", concat(kSignature, bytes_of("\xde\xad\xbe\xef\x01\x02\x03\x04\x05")),
                    Error(ErrorKind::NotAChunk, {"the signature"})},
        FailureCase{"FirstChunkNotAHeaderCutShort", first(png_file({{"tEXt", bytes_of("key\0value")}, kIend}), 20),
                    Error(ErrorKind::NoHeaderTruncated)},
        FailureCase{"HeaderCutShort", first(kValid, 20), Error(ErrorKind::TruncatedData)},
        FailureCase{"WrongSignature", concat(bytes_of("\x89PNG\r\r\x1a\n"), first(png_file({kIhdr}), 20)),
                    Error(ErrorKind::NotPng)},
        FailureCase{"ShortFileWithWrongSignature", bytes_of("GIF89a\x01\x02"), Error(ErrorKind::NotPng)},
        FailureCase{"FirstChunkIsIend", png_file({kIend}), Error(ErrorKind::NoHeaderChunk, {"IDAT"})},
        FailureCase{"NoIhdr", png_file({kIdat, kIend}), Error(ErrorKind::NoHeaderChunk, {"IHDR"})},
        FailureCase{"NeitherIdatNorIhdrReportsIdat", png_file({{"tEXt", bytes_of("a\0b")}, kIend}),
                    Error(ErrorKind::NoHeaderChunk, {"IDAT"})},
        FailureCase{"OnlyEmptyIdat", png_file({kIhdr, {"IDAT", {}}, kIend}), Error(ErrorKind::ChunkMissing, {"IDAT"})},
        FailureCase{"NoIendAfterLastIdat", png_file({kIhdr, kIdat}), Error(ErrorKind::TruncatedData)},
        FailureCase{"ThreeStrayBytesInsteadOfIend", concat(png_file({kIhdr, kIdat}), {0, 0, 0}),
                    Error(ErrorKind::TruncatedData)},
        FailureCase{"ChunkRunsPastTheEnd", first(kValid, kValid.size() - 13), Error(ErrorKind::TruncatedData)},
        FailureCase{"IendRunsPastTheEnd", first(kValid, kValid.size() - 1), Error(ErrorKind::TruncatedData)},
        FailureCase{"LengthOfFourGigabytes", concat(png_file({kIhdr}), {0xFF, 0xFF, 0xFF, 0xFF, 'I', 'D', 'A', 'T', 0}),
                    Error(ErrorKind::NotAChunk, {"the IHDR chunk"})},
        FailureCase{"LengthAtPngsLimit", concat(png_file({kIhdr}), {0x7F, 0xFF, 0xFF, 0xFF, 'I', 'D', 'A', 'T', 0}),
                    Error(ErrorKind::TruncatedData)},
        FailureCase{"TypeOfNoLetters", concat(png_file({kIhdr}), {0, 0, 0, 9, 'I', 'D', '4', 'T', 0}),
                    Error(ErrorKind::NotAChunk, {"the IHDR chunk"})},
        FailureCase{"BadCrcInDroppedChunk",
                    with_bad_crc(png_file({kIhdr, {"tEXt", bytes_of("k\0v")}, kIdat, kIend}), 1),
                    Error(ErrorKind::CrcMismatch, {"tEXt"})},
        FailureCase{"BadCrcInIhdr", with_bad_crc(kValid, 0), Error(ErrorKind::CrcMismatch, {"IHDR"})},
        FailureCase{"BadCrcInIdat", with_bad_crc(kValid, 1), Error(ErrorKind::CrcMismatch, {"IDAT"})},
        // A type name is the file's own bytes: every one that is not printable ASCII is quoted escaped,
        // so that the message stays plain text whatever the file holds.
        FailureCase{"NulInTypeName", with_bad_crc(png_file({kIhdr, {std::string("\0DAT", 4), {}}, kIdat, kIend}), 1),
                    Error(ErrorKind::CrcMismatch, {"\\x00DAT"})},
        FailureCase{"InvalidUtf8InTypeName",
                    with_bad_crc(png_file({kIhdr,
                                           {"a\xff"
                                            "b\xc3",
                                            {}},
                                           kIdat,
                                           kIend}),
                                 1),
                    Error(ErrorKind::CrcMismatch, {"a\\xFFb\\xC3"})},
        FailureCase{"ValidUtf8AndBackslashInTypeName",
                    with_bad_crc(png_file({kIhdr, {"\xc3\xa9\\\x7f", {}}, kIdat, kIend}), 1),
                    Error(ErrorKind::CrcMismatch, {"\\xC3\\xA9\\x5C\\x7F"})}),
    [](const auto& info) { return info.param.name; });

// Files whose container is sound but whose header or image data is not.
Bytes file_with(Bytes header, Bytes idat, std::vector<Chunk> more = {}) {
    std::vector<Chunk> chunks{{"IHDR", std::move(header)}};
    // The extra chunks go between IHDR and IDAT, which is where a palette normally stands.
    chunks.insert(chunks.end(), more.begin(), more.end());
    chunks.push_back({"IDAT", std::move(idat)});
    chunks.push_back(kIend);
    return png_file(chunks);
}

Bytes damaged_adler(Bytes stream) {
    // A zlib stream ends with its Adler-32 checksum, so the compressed data stays intact and just
    // the checksum is wrong. The chunk's CRC is computed afterwards over the changed bytes and
    // matches them, which lets the damage get as far as the inflater. The stream must not be
    // empty.
    stream.back() ^= 0x01;
    return stream;
}

// Two entries, black and white, hence the "2 colors" in the error expected for a 16-bit indexed
// image.
const Bytes kGreyPalette = {0, 0, 0, 255, 255, 255};

// The CRCs are all correct here, so each error comes from the header, the palette or the image
// stream. A 2x2 8-bit grey image needs 2 * (1 + 2) = 6 inflated bytes, so 7 are too long and 5 too
// short. The huge image is 2^20 * 2^20 * 4 = 4398046511104 bytes; the one after it would need
// about 2^67, which does not fit in 64 bits, and is expected to be reported as UINT64_MAX.
INSTANTIATE_TEST_SUITE_P(
    HeaderAndData, ReadFailure,
    testing::Values(
        FailureCase{"IhdrOfTwelveBytes", file_with(first(ihdr(2, 2, 8, 0), 12), kIdat.data),
                    Error(ErrorKind::TruncatedData)},
        FailureCase{"ColourTypeFive", file_with(ihdr(2, 2, 8, 5), kIdat.data), Error(ErrorKind::UnexpectedColorType)},
        FailureCase{"BitDepthThree", file_with(ihdr(2, 2, 3, 0), kIdat.data), Error(ErrorKind::UnexpectedBitDepth)},
        FailureCase{"BadColourTypeIsReportedBeforeBadDepth", file_with(ihdr(2, 2, 3, 1), kIdat.data),
                    Error(ErrorKind::UnexpectedColorType)},
        FailureCase{"InterlaceMethodTwo", file_with(ihdr(2, 2, 8, 0, 2), kIdat.data),
                    Error(ErrorKind::UnexpectedInterlace)},
        FailureCase{"ZeroWidth", file_with(ihdr(0, 2, 8, 0), kIdat.data), Error(ErrorKind::ZeroDimension)},
        FailureCase{"ZeroHeight", file_with(ihdr(2, 0, 8, 0), kIdat.data), Error(ErrorKind::ZeroDimension)},
        FailureCase{"FourBitRgb", file_with(ihdr(2, 2, 4, 2), kIdat.data),
                    Error(ErrorKind::BitDepthForColorType, {"4", "RGB"})},
        FailureCase{"SixteenBitIndexed", file_with(ihdr(2, 2, 16, 3), kIdat.data, {{"PLTE", kGreyPalette}}),
                    Error(ErrorKind::BitDepthForColorType, {"16", "Indexed (2 colors)"})},
        FailureCase{"IndexedWithoutPalette", file_with(ihdr(2, 2, 8, 3), kIdat.data), Error(ErrorKind::NoPalette)},
        FailureCase{"IndexedWithPaletteTooShortForOneEntry",
                    file_with(ihdr(2, 2, 8, 3), kIdat.data, {{"PLTE", {1, 2}}}), Error(ErrorKind::NoPalette)},
        FailureCase{"PaletteOf257Entries", file_with(ihdr(2, 2, 8, 3), kIdat.data, {{"PLTE", Bytes(3 * 257, 9)}}),
                    Error(ErrorKind::PaletteTooLong)},
        FailureCase{"CorruptZlibHeader", file_with(ihdr(2, 2, 8, 0), {0x78, 0x00, 1, 2, 3}),
                    Error(ErrorKind::InvalidData)},
        FailureCase{"DamagedAdler32", file_with(ihdr(2, 2, 8, 0), damaged_adler(kIdat.data)),
                    Error(ErrorKind::InvalidData)},
        FailureCase{"StreamOneByteTooLong", file_with(ihdr(2, 2, 8, 0), stream_of(concat(kStream, {7}))),
                    Error(ErrorKind::InflatedDataTooLong)},
        FailureCase{"StreamOneByteShort", file_with(ihdr(2, 2, 8, 0), stream_of(first(kStream, 5))),
                    Error(ErrorKind::TruncatedData)},
        FailureCase{"FilterTypeFiveOnSecondLine", file_with(ihdr(2, 2, 8, 0), stream_of({0, 1, 2, 5, 3, 4})),
                    Error(ErrorKind::InvalidData)},
        // Declares four terabytes over a few bytes of data: refused by its size before anything is
        // inflated or allocated.
        FailureCase{"HugeImageOverTinyData", file_with(ihdr(1u << 20, 1u << 20, 8, 6), kIdat.data),
                    minkpix::image_too_large(1u << 20, 1u << 20, 4398046511104, kMaxDecodedImageBytes)},
        FailureCase{"ImageBeyondAddressableMemory", file_with(ihdr(0xFFFFFFFFu, 0xFFFFFFFFu, 16, 6), kIdat.data),
                    minkpix::image_too_large(0xFFFFFFFFu, 0xFFFFFFFFu, UINT64_MAX, kMaxDecodedImageBytes)}),
    [](const auto& info) { return info.param.name; });

TEST(ReadPng, HugeDeclaredImageCommitsNoMemory) {
    // 16384 x 16384 RGBA pixels, the largest image accepted (1 GiB), over a real 1024 x 1024 image
    // stream: 3 MiB that could inflate to far more than the declared size, so only the data the
    // stream really holds may be committed.
    const Bytes pixels = noise(1024 * 1024 * 3, 1);
    // Describes the stream that is really stored: 1024 lines of 1 + 3072 bytes. The IHDR in the
    // file claims 16384 lines of 1 + 65536 bytes instead, so the stream inflates without damage
    // but ends far too early.
    const ImageHeader small{1024, 1024, ColorType::rgb(), BitDepth::Eight, false};
    const Bytes file = file_with(ihdr(16384, 16384, 8, 6), zlib(unfiltered_stream(small, pixels)));
    // Peak memory belongs to a whole process, so the measurement needs one in which no earlier
    // test has already raised the peak. The callback returns an empty string for success and a
    // description of the failure otherwise.
    const auto child = testing_support::run_in_own_process([&]() -> std::string {
        const auto result = read_png(file);
        if (result.ok()) return "read a 1 GiB image out of 1024 x 1024 pixels";
        return result.error() == Error(ErrorKind::TruncatedData) ? "" : result.error().message();
    });
    EXPECT_EQ(child.failure, "");
    // AddressSanitizer adds memory of its own to every allocation, so the bound would say nothing
    // about the reader in such a build.
    if (!testing_support::kAddressSanitizer) {
        // 64 MiB is a sixteenth of the declared 1 GiB: ample for the 3 MiB of real data, yet far
        // below what committing the declared size would take.
        EXPECT_LT(child.peak_growth_kib, 64 * 1024);
    }
}

TEST(ReadPng, LargeImageIsHeldOnceWhileDecoded) {
    // 4096 x 4096 RGBA, 64 MiB: one patterned line, then every line filtered Up over zeros (so each
    // repeats the first), in IDAT chunks of 8 KiB as most writers split a stream. A second copy of
    // the inflated stream or of the pixels, or the joined chunks kept, would show in the peak.
    constexpr std::uint32_t kSide = 4096;
    constexpr std::size_t kLine = std::size_t{kSide} * 4;
    Bytes first_line(kLine);
    // The term i * 7 repeats every 256 bytes; i / 4096 shifts the pattern by one in each further
    // quarter of the line. Byte 0 is 0, while byte 4096 is 28672 + 1, which is 1 modulo 256. A
    // piece of the line copied to the wrong quarter therefore shows.
    for (std::size_t i = 0; i < kLine; ++i) first_line[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
    Bytes file;
    {
        // The single zero is the first line's filter type, None. The enclosing block releases the
        // raw stream, the compressed copy and the chunk list before the reader is measured; just
        // first_line and the finished file live on.
        Bytes stream(1, 0);
        stream.insert(stream.end(), first_line.begin(), first_line.end());
        stream.reserve(std::size_t{kSide} * (kLine + 1));
        for (std::uint32_t row = 1; row < kSide; ++row) {
            // Filter type 2 is Up: zeros after it mean no difference from the line above, so all
            // 4096 lines decode to first_line.
            stream.push_back(2);
            stream.resize(stream.size() + kLine, 0);
        }
        const Bytes compressed = zlib(stream);
        std::vector<Chunk> chunks{{"IHDR", ihdr(kSide, kSide, 8, 6)}};
        // The last chunk may be shorter than 8192 bytes, which is why its end is clamped to the
        // size of the stream.
        for (std::size_t at = 0; at < compressed.size(); at += 8192)
            chunks.push_back({"IDAT", Bytes(compressed.begin() + at,
                                            compressed.begin() + std::min(at + 8192, compressed.size()))});
        chunks.push_back(kIend);
        file = png_file(chunks);
    }
    const auto child = testing_support::run_in_own_process([&]() -> std::string {
        const auto parsed = read_png(file);
        if (!parsed.ok()) return parsed.error().message();
        const Bytes& data = parsed->raw->data;
        // Checked before the comparison below, which steps through the data one full line at a
        // time and would read past the end if the size were not a multiple of kLine.
        if (data.size() != kLine * kSide) return "decoded " + std::to_string(data.size()) + " bytes";
        for (std::size_t at = 0; at < data.size(); at += kLine)
            if (!std::equal(first_line.begin(), first_line.end(), data.begin() + at)) return "a line differs";
        return "";
    });
    EXPECT_EQ(child.failure, "");
    if (!testing_support::kAddressSanitizer) {
        // The image takes 16384 * 4096 / 1024 = 65536 KiB, so the bound is 81920 KiB, or 80 MiB.
        // That leaves a quarter of the image for everything else, while a second copy would need
        // 128 MiB.
        EXPECT_LT(child.peak_growth_kib, kLine * kSide / 1024 * 5 / 4);
    }
}

TEST(ReadPng, ReadsTheImageAndKeepsTheStreamAsStored) {
    const auto parsed = read_png(kValid);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(parsed->raw->header, (ImageHeader{2, 2, ColorType::grayscale(), BitDepth::Eight, false}));
    EXPECT_EQ(parsed->raw->data, kPixels);
    // The stream must come back byte for byte as it was stored, not as a new compression of the
    // same pixels.
    EXPECT_EQ(parsed->joined_idat(), kIdat.data);
}

TEST(ReadPng, JoinsIdatChunksInOrderAndDropsEverythingElse) {
    const Bytes& stream = kIdat.data;
    // The cut falls inside the zlib stream, so neither half can be inflated alone and the pixels
    // come out right only if both are joined in file order.
    const std::size_t half = stream.size() / 2;
    // The acTL chunk stands before IHDR, so the header need not come first for this reader.
    // Between the two halves lie a text chunk and an empty IDAT, neither of which may end the
    // stream or add bytes to it.
    const Bytes file = png_file({{"acTL", Bytes(8, 0)},
                                 kIhdr,
                                 {"fcTL", Bytes(26, 0)},
                                 {"IDAT", first(stream, half)},
                                 {"tEXt", bytes_of("k\0v")},
                                 {"IDAT", {}},
                                 {"IDAT", Bytes(stream.begin() + half, stream.end())},
                                 {"fdAT", Bytes(12, 0)},
                                 kIend});
    const auto parsed = read_png(file);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(parsed->joined_idat(), stream);
    EXPECT_EQ(parsed->raw->data, kPixels);
}

TEST(ReadPng, IgnoresEverythingAfterIend) {
    // Index 2 is the IEND chunk, here with three bytes of data it should not have. Neither the
    // data nor the wrong CRC matters once IEND is reached, although an IEND cut short is still an
    // error in the cases above.
    Bytes iend_with_data_and_bad_crc = with_bad_crc(png_file({kIhdr, kIdat, {"IEND", {1, 2, 3}}}), 2);
    for (const Bytes& file : {concat(kValid, noise(1024, 7)), concat(kValid, {0}), iend_with_data_and_bad_crc}) {
        const auto parsed = read_png(file);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message();
        EXPECT_EQ(parsed->raw->data, kPixels);
    }
}

TEST(ReadPng, SurvivesEveryTruncationAndEveryDamagedByte) {
    // Indexed, 4-bit and interlaced, to take in the palette, packed samples and Adam7 at once. At
    // 11x9 each of the seven passes has at least one line. The five equal palette entries match
    // the 15-byte PLTE chunk in number.
    const ImageHeader header{11, 9, ColorType::indexed(Palette(5, Rgba{1, 2, 3, 4})), BitDepth::Four, true};
    Bytes pixels = noise(static_cast<std::size_t>(header.unfiltered_size()), 3);
    // The mask works on both 4-bit samples of a byte, so every index stays below the five palette
    // entries.
    for (auto& byte : pixels) byte &= 0x33;  // indices 0..3
    const std::vector<Chunk> chunks = {{"IHDR", ihdr(11, 9, 4, 3, 1)},
                                       {"PLTE", Bytes(15, 7)},
                                       {"tRNS", {0, 128}},
                                       {"IDAT", zlib(unfiltered_stream(header, pixels))},
                                       kIend};
    const Bytes file = png_file(chunks);
    const auto parsed = read_png(file);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    ASSERT_EQ(parsed->raw->data, pixels);

    // Covers each proper prefix, from the empty file to the one that lacks just the last byte of
    // IEND's CRC.
    for (std::size_t length = 0; length < file.size(); ++length) {
        EXPECT_FALSE(read_png(first(file, length)).ok()) << length;
    }
    // Damage inside chunk data, with the CRCs made right again so that the damage reaches the
    // header parser, the inflater and the unfilterer. Any outcome but a crash will do.
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        for (std::size_t i = 0; i < chunks[c].data.size(); ++i) {
            for (std::uint8_t value : {0x00, 0x01, 0x05, 0x7F, 0x80, 0xFF}) {
                // A fresh copy for each value keeps the damage to a single byte. Where the value
                // equals the byte already there the file is unchanged, so success is a legitimate
                // result.
                auto damaged = chunks;
                damaged[c].data[i] = value;
                const auto result = read_png(png_file(damaged));
                if (result.ok()) {
                    // The damage may have changed the header, so the size is compared with the
                    // header that was read, not with the original 11x9 one.
                    EXPECT_EQ(result->raw->data.size(), result->raw->header.unfiltered_size());
                }
            }
        }
    }
}

// Key chunks: where they come from and which of them count.
struct KeyChunkCase {
    const char* name;
    Bytes ihdr;
    // The first list goes between IHDR and IDAT, the second between IDAT and IEND; the same chunk
    // can count in one place and be ignored in the other.
    std::vector<Chunk> before_idat, after_idat;
    ColorType expected;
    friend void PrintTo(const KeyChunkCase& c, std::ostream* os) { *os << c.name; }
};

class KeyChunks : public testing::TestWithParam<KeyChunkCase> {};

TEST_P(KeyChunks, GiveTheColourTypePayload) {
    const KeyChunkCase& c = GetParam();
    // Byte 8 of the IHDR data is the bit depth, after four bytes each of width and height. The
    // value is taken without a check, so each case must give a valid depth.
    const ImageHeader header{2, 2, c.expected, bit_depth_from_bits(c.ihdr[8]).value(), false};
    std::vector<Chunk> chunks{{"IHDR", c.ihdr}};
    chunks.insert(chunks.end(), c.before_idat.begin(), c.before_idat.end());
    // Zeros suit every case: each line gets filter type None, and each sample is 0, an index that
    // exists even in a palette of one entry. The length follows from the expected colour type, for
    // example 2 * (1 + 2) = 6 bytes for 8-bit grey and 2 * (1 + 6) = 14 for 8-bit RGB.
    chunks.push_back({"IDAT", zlib(Bytes(header.raw_data_size(), 0))});
    chunks.insert(chunks.end(), c.after_idat.begin(), c.after_idat.end());
    chunks.push_back(kIend);
    const auto parsed = read_png(png_file(chunks));
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(parsed->raw->header.color_type, c.expected);
}

// Merely turns the braced list into a Palette. The alpha is whatever each entry states, and some
// cases below pass entries such as {1, 2, 3, 10}.
Palette opaque(std::initializer_list<Rgba> entries) { return Palette(entries); }

// The rules differ by chunk. The last PLTE before IDAT wins, and one after IDAT counts only if
// none came earlier; for tRNS the first wins, and one after IDAT is ignored. A tRNS may precede
// its PLTE. Surplus bytes are dropped: 7 palette bytes make two entries, and a 3-byte grey tRNS
// uses the first two. The shade 0x0102 is kept whole although it exceeds the 8-bit range.
INSTANTIATE_TEST_SUITE_P(
    ReadPng, KeyChunks,
    testing::Values(
        KeyChunkCase{"PaletteAfterIdatIsUsed",
                     ihdr(2, 2, 8, 3),
                     {},
                     {{"PLTE", {1, 2, 3}}},
                     ColorType::indexed(opaque({{1, 2, 3, 255}}))},
        KeyChunkCase{"SecondPaletteReplacesFirst",
                     ihdr(2, 2, 8, 3),
                     {{"PLTE", {1, 2, 3}}, {"PLTE", {4, 5, 6, 7, 8, 9, 10}}},
                     {},
                     ColorType::indexed(opaque({{4, 5, 6, 255}, {7, 8, 9, 255}}))},
        KeyChunkCase{"TransparencyLongerThanPaletteIsCut",
                     ihdr(2, 2, 8, 3),
                     {{"PLTE", {1, 2, 3, 4, 5, 6}}, {"tRNS", {10, 20, 30}}},
                     {},
                     ColorType::indexed(opaque({{1, 2, 3, 10}, {4, 5, 6, 20}}))},
        KeyChunkCase{"TransparencyShorterThanPaletteLeavesTheRestOpaque",
                     ihdr(2, 2, 8, 3),
                     {{"tRNS", {0}}, {"PLTE", {1, 2, 3, 4, 5, 6}}},
                     {},
                     ColorType::indexed(opaque({{1, 2, 3, 0}, {4, 5, 6, 255}}))},
        // Where decoders disagree with a malformed file's later chunks, the picture they show counts.
        KeyChunkCase{"PaletteAfterIdatDoesNotReplaceTheOneBefore",
                     ihdr(2, 2, 8, 3),
                     {{"PLTE", {1, 2, 3}}},
                     {{"PLTE", {4, 5, 6}}},
                     ColorType::indexed(opaque({{1, 2, 3, 255}}))},
        KeyChunkCase{"FirstTransparencyCounts",
                     ihdr(2, 2, 8, 0),
                     {{"tRNS", {0, 1}}, {"tRNS", {0, 2}}},
                     {},
                     ColorType::grayscale(1)},
        KeyChunkCase{"TransparencyAfterIdatIsIgnored",
                     ihdr(2, 2, 8, 0),
                     {},
                     {{"tRNS", {0, 2}}},
                     ColorType::grayscale()},
        KeyChunkCase{"LaterHeaderIsIgnored",
                     ihdr(2, 2, 8, 0),
                     {{"IHDR", ihdr(2, 2, 8, 2)}},
                     {{"IHDR", ihdr(2, 2, 8, 6)}},
                     ColorType::grayscale()},
        KeyChunkCase{"GreyShadeIsBigEndian",
                     ihdr(2, 2, 8, 0),
                     {{"tRNS", {0x01, 0x02, 0x03}}},
                     {},
                     ColorType::grayscale(0x0102)},
        KeyChunkCase{
            "GreyTransparencyOfOneByteIsNoShade", ihdr(2, 2, 8, 0), {{"tRNS", {7}}}, {}, ColorType::grayscale()},
        KeyChunkCase{"RgbColourIsBigEndian",
                     ihdr(2, 2, 8, 2),
                     {{"tRNS", {0, 1, 0, 2, 1, 3}}},
                     {},
                     ColorType::rgb(Rgb{1, 2, 0x0103})},
        KeyChunkCase{"RgbTransparencyOfFiveBytesIsNoColour",
                     ihdr(2, 2, 8, 2),
                     {{"tRNS", {0, 1, 0, 2, 1}}},
                     {},
                     ColorType::rgb()},
        KeyChunkCase{
            "SuggestedPaletteOfRgbImageIsDropped", ihdr(2, 2, 8, 2), {{"PLTE", {1, 2, 3}}}, {}, ColorType::rgb()},
        KeyChunkCase{"TransparencyOfRgbaImageIsDropped",
                     ihdr(2, 2, 8, 6),
                     {{"tRNS", {0, 1, 0, 2, 0, 3}}},
                     {},
                     ColorType::rgba()},
        KeyChunkCase{"OneBitIndexedMayHaveFullPalette",
                     ihdr(2, 2, 1, 3),
                     {{"PLTE", Bytes(6, 0)}},
                     {},
                     ColorType::indexed(opaque({{0, 0, 0, 255}, {0, 0, 0, 255}}))}),
    [](const auto& info) { return info.param.name; });

// The PNG standard's filters written out the plain way, to be undone by unfilter_image_data.
Bytes filter_reference(const ImageHeader& header, const Bytes& pixels, const std::vector<std::uint8_t>& filters) {
    Bytes out;
    const std::size_t bpp = header.bytes_per_pixel();
    ScanLines lines(header, pixels, false);
    // A span holds no bytes of its own, so this relies on a line's data staying valid after
    // lines.next() has moved on.
    std::span<const std::uint8_t> above;
    // No pass has this number, so the first line counts as the start of a pass.
    unsigned pass = ~0u;
    std::size_t index = 0;
    while (auto line = lines.next()) {
        const auto cur = line->data;
        // Each interlace pass is filtered as an image of its own, with zeros above its first line.
        // Passes also differ in width, so keeping the last line of the previous pass could make
        // above[i] read beyond its end.
        if (line->pass != pass) above = {}, pass = line->pass;
        // The list is cycled line by line and carries on across passes. It must not be empty, or
        // the modulo would divide by zero.
        const std::uint8_t filter = filters[index++ % filters.size()];
        out.push_back(filter);
        for (std::size_t i = 0; i < cur.size(); ++i) {
            // The first bpp bytes have no pixel to their left, and the standard takes missing
            // neighbours as 0. All three neighbours are original bytes, not filtered ones, because
            // those are what a decoder has restored by then.
            const int a = i >= bpp ? cur[i - bpp] : 0;
            const int b = above.empty() ? 0 : above[i];
            const int c = i >= bpp && !above.empty() ? above[i - bpp] : 0;
            const int predictor = fixtures::reference_predictor(filter, a, b, c);
            // The difference wraps modulo 256: a byte of 10 predicted as 200 gives -190, stored as
            // 66, and undoing it gives 66 + 200 = 266, which is 10 again.
            out.push_back(static_cast<std::uint8_t>(cur[i] - predictor));
        }
        above = cur;
    }
    return out;
}

struct UnfilterCase {
    ColorType color;
    BitDepth depth;
    std::uint32_t width, height;
    bool interlaced;
    friend void PrintTo(const UnfilterCase& c, std::ostream* os) {
        *os << c.color.display() << " " << display(c.depth) << "-bit " << c.width << "x" << c.height
            << (c.interlaced ? " interlaced" : "");
    }
};

class Unfilter : public testing::TestWithParam<UnfilterCase> {};

TEST_P(Unfilter, UndoesEveryFilterType) {
    const UnfilterCase& c = GetParam();
    const ImageHeader header{c.width, c.height, c.color, c.depth, c.interlaced};
    // Noise also fills the unused bits at the end of a line, such as the last 3 of the 5 bytes
    // that hold 37 one-bit samples, and the comparison below expects those back unchanged too.
    const Bytes pixels = noise(static_cast<std::size_t>(header.unfiltered_size()), c.width * 31 + c.height);
    // Each filter type on every line in turn, then all of them mixed so that each type follows each.
    for (const std::vector<std::uint8_t>& filters :
         std::vector<std::vector<std::uint8_t>>{{0}, {1}, {2}, {3}, {4}, {4, 3, 2, 1, 0, 4, 2, 0, 3, 1}}) {
        // The conversion to int makes the trace show a number; a uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(testing::Message() << "filter " << int{filters[0]});
        const auto unfiltered = unfilter_image_data(header, filter_reference(header, pixels, filters));
        ASSERT_TRUE(unfiltered.ok());
        EXPECT_EQ(*unfiltered, pixels);
    }
}

// The cases cover pixels of 1, 2, 3, 4, 6 and 8 bytes and samples smaller than a byte. In the
// one-pixel-wide image no byte has a left neighbour. The 3x3 and 9x1 interlaced images leave some
// passes without any pixels, which must add no lines to the stream.
INSTANTIATE_TEST_SUITE_P(PixelSizes, Unfilter,
                         testing::Values(UnfilterCase{ColorType::grayscale(), BitDepth::One, 37, 5, false},
                                         UnfilterCase{ColorType::grayscale(), BitDepth::Eight, 17, 6, false},
                                         UnfilterCase{ColorType::grayscale_alpha(), BitDepth::Eight, 9, 4, false},
                                         UnfilterCase{ColorType::rgb(), BitDepth::Eight, 11, 5, false},
                                         UnfilterCase{ColorType::rgba(), BitDepth::Eight, 13, 5, false},
                                         UnfilterCase{ColorType::rgb(), BitDepth::Sixteen, 7, 4, false},
                                         UnfilterCase{ColorType::rgba(), BitDepth::Sixteen, 5, 4, false},
                                         UnfilterCase{ColorType::grayscale_alpha(), BitDepth::Sixteen, 1, 3, false},
                                         UnfilterCase{ColorType::rgba(), BitDepth::Eight, 13, 11, true},
                                         UnfilterCase{ColorType::grayscale(), BitDepth::Two, 3, 3, true},
                                         UnfilterCase{ColorType::rgb(), BitDepth::Sixteen, 9, 1, true}));

TEST(Unfilter, AverageSumsInNineBits) {
    // Left 200 and above 200 predict 200; an 8-bit sum would wrap to 144 and predict 72.
    const ImageHeader header{2, 2, ColorType::grayscale(), BitDepth::Eight, false};
    // Line one is stored as it is. On line two the first pixel has nothing to its left, so the
    // prediction is (0 + 200) / 2 = 100 and the stored 100 makes 200; the second is predicted as
    // 200 and the stored 0 leaves it so.
    const auto unfiltered = unfilter_image_data(header, Bytes{0, 200, 200, 3, 100, 0});
    ASSERT_TRUE(unfiltered.ok());
    EXPECT_EQ(*unfiltered, (Bytes{200, 200, 200, 200}));
}

TEST(Unfilter, RejectsAStreamOfTheWrongLength) {
    const ImageHeader header{2, 2, ColorType::grayscale(), BitDepth::Eight, false};
    // Five bytes where the header calls for six. Called directly, the unfilterer reports
    // InvalidData, whereas read_png gives TruncatedData for a stream with the same shortfall.
    const auto result = unfilter_image_data(header, first(kStream, 5));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), Error(ErrorKind::InvalidData));
}

}  // namespace
}  // namespace pressling
