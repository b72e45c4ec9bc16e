// The JPEG work that never loses more than asked: damaged files refused, the lossless rewrite, the
// markers carried per strip policy, and the quality estimate that keeps a file from being re-encoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/wait.h>

#include "support/decoded_jpeg.h"
#include "drivers/batch.h"
#include "jpeg/jpeg.h"
#include "jpeg/markers.h"
#include "jpeg/quality.h"
#include "support/scratch.h"
#include "support/corpus.h"

namespace minkpix::drivers {
namespace {

using namespace minkpix::jpeg;

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing_support::read_file;
using testing_support::write_file;
using Bytes = std::vector<std::uint8_t>;

std::string corpus_jpeg(const std::string& name) { return (testing_support::corpus_dir() / "jpeg" / name).string(); }

Bytes bytes_of(const EncodedJpeg& jpeg) { return Bytes(jpeg.bytes().begin(), jpeg.bytes().end()); }

// One JPEG file replaced in place by a batch of one, as the user functions run it; `note` gets its
// report's note.
Status optimize_jpeg_file(const std::string& path, const JpegOptions& options, bool preserve, std::string& note) {
    BatchOptions batch;
    batch.kind = ImageKind::Jpeg;
    batch.jpeg.quality = options.quality;
    batch.strip = options.strip;
    batch.jpeg.lossless = options.lossless;
    batch.run.preserve = preserve;
    batch.run.threads = static_cast<int>(options.threads);
    const BatchOutcome outcome = process_batch({path}, {path}, batch, {});
    if (outcome.refused) return *outcome.refused;
    note = outcome.results.at(0).note;
    if (outcome.results[0].failure) return *outcome.results[0].failure;
    return ok_status();
}

int run_shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// A segment as it stands in a file: marker, big-endian length (which counts itself), payload.
Bytes segment(int code, const Bytes& payload) {
    const std::size_t length = payload.size() + 2;
    Bytes out{0xFF, static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(length >> 8),
              static_cast<std::uint8_t>(length)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// `jpeg` with `segments` right after its SOI.
Bytes with_segments(const Bytes& jpeg, const std::vector<Bytes>& segments) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// Exif of a phone photo: orientation 6 (shown turned a quarter clockwise) and a GPS directory.
Bytes phone_exif() {
    return {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42,  0, 8, 0, 0, 0,  // little-endian TIFF, IFD0 at 8
            2,    0,                                                   // two entries
            0x12, 0x01, 3,   0,   1, 0, 0,   0,   6,   0, 0, 0,        // orientation 6
            0x25, 0x88, 4,   0,   1, 0, 0,   0,   38,  0, 0, 0,        // GPS IFD at 38
            0,    0,    0,   0,                                        // no IFD1
            1,    0,                                                   // GPS IFD: one entry
            1,    0,    2,   0,   2, 0, 0,   0,   'N', 0, 0, 0,        // GPSLatitudeRef "N"
            0,    0,    0,   0};
}

Bytes icc_segment(std::uint8_t index, std::uint8_t count, std::uint8_t fill) {
    Bytes payload{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, index, count};
    payload.insert(payload.end(), 40, fill);
    return payload;
}

std::vector<JpegMarker> markers_of(const Bytes& jpeg) {
    std::vector<JpegMarker> out;
    for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF;) {
        const int code = jpeg[at + 1];
        if (code == 0xDA) break;  // start of scan: no markers of interest after it
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        if ((code >= 0xE0 && code <= 0xEF) || code == 0xFE)
            out.push_back({code, Bytes(jpeg.begin() + at + 4, jpeg.begin() + at + 2 + length)});
        at += 2 + length;
    }
    return out;
}

bool contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(JpegDamage, LostDataFailsWithTheLibrarysMessageHarmlessWarningsDoNot) {
    const Bytes whole = read_file(corpus_jpeg("goimage_video-001_baseline_444.jpg"));
    const Bytes truncated(whole.begin(), whole.begin() + whole.size() / 2);
    // Three stray bytes between header segments (before the first DQT): skipped, nothing lost.
    ASSERT_EQ(whole[20], 0xFF);
    Bytes before_header(whole.begin(), whole.begin() + 20);
    before_header.insert(before_header.end(), {0x00, 0x11, 0x22});
    before_header.insert(before_header.end(), whole.begin() + 20, whole.end());
    // The same three before EOI: the scan's data went on after the decoder had read all it wanted (its
    // bit buffer took two of them in).
    Bytes before_eoi(whole.begin(), whole.end() - 2);
    before_eoi.insert(before_eoi.end(), {0x00, 0x11, 0x22, 0xFF, 0xD9});

    for (const auto& [file, damage] : {std::pair{truncated, "Premature end of JPEG file"},
                                       std::pair{before_header, ""},
                                       std::pair{before_eoi, "Corrupt JPEG data: 1 extraneous bytes before marker 0xd9"}}) {
        SCOPED_TRACE(damage);
        const auto reencoded = reencode_jpeg(file, 75);
        const auto rewritten = transcode_jpeg(file, StripPolicy::All);
        EXPECT_EQ(reencoded.ok(), *damage == '\0');
        EXPECT_EQ(rewritten.ok(), *damage == '\0');
        if (*damage == '\0') continue;
        for (const auto* failure : {&reencoded.error(), &rewritten.error()})
            EXPECT_EQ(jpeg_failure(*failure, "in.jpg", "out.jpg"),
                      Error(ErrorKind::ForeignMessage, {damage}).wrapped_in(ErrorKind::ReadFile, {"in.jpg"}))
                << jpeg_failure(*failure, "in.jpg", "out.jpg").message();
    }
}

// Damage inside the scan data, one kind per file: refused with the decoder's reason by minkjpg_impl
// and by both paths of the user functions, and the file is left as it was.
TEST(JpegDamage, EveryKindOfScanDamageIsRefusedAndTheFileLeftUntouched) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"random_bytes", "Corrupt JPEG data: 119 extraneous bytes before marker 0xd9"},
        {"zero_bytes", "Corrupt JPEG data: 1184 extraneous bytes before marker 0xd9"},
        {"flipped_bits", "Corrupt JPEG data: 868 extraneous bytes before marker 0xd9"},
        {"rst_inserted", "Corrupt JPEG data: premature end of data segment"},
        // The decoder skips the bad code without a word and loses its place after it.
        {"bad_huffman_code", "Corrupt JPEG data: 119 extraneous bytes before marker 0xd9"},
        {"lost_sync", "Corrupt JPEG data: found marker 0xd6 instead of RST3"},
        {"first_scan_dropped", "Inconsistent progression sequence for component 0 coefficient 0"},
    };
    ScratchDir dir;
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        const Bytes damaged =
            read_file(testing_support::corpus_dir() / "jpeg" / "broken" / ("generated_damaged_" + name + ".jpg"));
        const std::string path = dir.path(name + ".jpg");
        write_file(path, damaged);
        const Error expected = Error(ErrorKind::ForeignMessage, {reason}).wrapped_in(ErrorKind::ReadFile, {path});

        const auto impl = minkjpg_impl({path}, {path}, 75, false, [](const std::string&) {});
        ASSERT_FALSE(impl);
        EXPECT_EQ(impl.error(), expected) << impl.error().message();
        for (const bool lossless : {false, true}) {
            std::string note;
            const auto user = optimize_jpeg_file(path, {20, StripPolicy::Safe, lossless}, true, note);
            ASSERT_FALSE(user) << "lossless " << lossless;
            EXPECT_EQ(user.error(), expected) << user.error().message();
        }
        EXPECT_EQ(read_file(path), damaged);
    }
}

TEST(JpegDamage, ImplRefusesATruncatedFileAndLeavesItUntouched) {
    ScratchDir dir;
    const Bytes whole = read_file(corpus_jpeg("goimage_video-001_baseline_444.jpg"));
    const std::string path = dir.path("half.jpg");
    write_file(path, Bytes(whole.begin(), whole.begin() + whole.size() / 2));
    const auto outcome = minkjpg_impl({path}, {path}, 75, false, [](const std::string&) {});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(),
              Error(ErrorKind::ForeignMessage, {"Premature end of JPEG file"}).wrapped_in(ErrorKind::ReadFile, {path}));
    EXPECT_EQ(read_file(path), Bytes(whole.begin(), whole.begin() + whole.size() / 2));
}

// The progressive candidate byte for byte what mozjpeg's jpegtran writes by default (which keeps the
// input when its rewrite is larger, as the user functions do), and the very same pixels from both.
TEST(JpegLossless, MatchesJpegtranAndKeepsEveryPixel) {
    const fs::path jpegtran = fs::path(MINKPIX_MOZJPEG_BIN) / "jpegtran";
    if (!fs::exists(jpegtran)) GTEST_SKIP() << "no jpegtran in " << MINKPIX_MOZJPEG_BIN;
    ScratchDir dir;
    const std::string reference = dir.path("reference.jpg");
    int compared = 0, baseline_wins = 0;
    for (const auto& file : testing_support::corpus_files("jpeg", ".jpg")) {
        SCOPED_TRACE(file.filename().string());
        const Bytes input = read_file(file);
        const auto ours = transcode_jpeg(input, StripPolicy::All, nullptr, JpegScans::Progressive);
        fs::remove(reference);
        const int status = run_shell(quoted(jpegtran.string()) + " -copy none " + quoted(file.string()) + " > " +
                                     quoted(reference) + " 2>/dev/null");
        if (status != 0) {
            // Whatever jpegtran refuses or completes with warnings, the rewrite refuses.
            EXPECT_FALSE(ours.ok());
            continue;
        }
        if (!ours.ok() && ours.error().kind == ErrorKind::ReadFile) {
            // A progressive file that stops between scans: jpegtran completes it, we refuse it.
            EXPECT_EQ(ours.error().cause,
                      Error(ErrorKind::ForeignMessage, {"Premature end of progressive JPEG data: some scans are missing"}));
            continue;
        }
        ASSERT_TRUE(ours.ok());
        const Bytes kept = ours->bytes().size() < input.size() ? bytes_of(*ours) : input;
        EXPECT_TRUE(kept == read_file(reference))
            << "ours " << ours->bytes().size() << " bytes, jpegtran " << fs::file_size(reference);
        // The other candidates keep the pixels too, and the smallest of the three (the first of equals)
        // is what the rewrite gives, on any thread count.
        const auto standard = transcode_jpeg(input, StripPolicy::All, nullptr, JpegScans::Standard);
        const auto baseline = transcode_jpeg(input, StripPolicy::All, nullptr, JpegScans::Baseline);
        ASSERT_TRUE(standard.ok() && baseline.ok());
        Bytes smallest = bytes_of(*ours);
        for (const Bytes& other : {bytes_of(*standard), bytes_of(*baseline)})
            if (other.size() < smallest.size()) smallest = other;
        baseline_wins += baseline->bytes().size() < std::min(ours->bytes().size(), standard->bytes().size());
        for (const unsigned threads : {1u, 2u, 3u}) {
            auto opened = open_jpeg(input, StripPolicy::All);
            ASSERT_TRUE(opened.ok());
            const auto chosen = transcode_jpeg(std::move(opened).value(), JpegScans::Smaller, threads);
            ASSERT_TRUE(chosen.ok());
            EXPECT_TRUE(bytes_of(*chosen) == smallest) << threads << " threads";
        }
        const auto before = testing::decode_jpeg(input);
        if (before) {
            for (const Bytes& out : {bytes_of(*ours), bytes_of(*standard), bytes_of(*baseline)}) {
                const auto after = testing::decode_jpeg(out);
                ASSERT_TRUE(after);
                EXPECT_TRUE(before->pixels == after->pixels);
            }
        }
        ++compared;
    }
    EXPECT_GE(compared, 20);
    EXPECT_GE(baseline_wins, 1);
}

// Pictures on which the standard script beats the searched one: a photo saved by the original
// library's encoder as grey at quality 92 and as RGB components at 85, made from a corpus photo with
// mozjpeg's own tools in their compatible mode. The rewrite takes the standard candidate there.
TEST(JpegLossless, StandardScriptWinsOnSomeGreyAndRgbPhotos) {
    const fs::path bin(MINKPIX_MOZJPEG_BIN);
    if (!fs::exists(bin / "cjpeg")) GTEST_SKIP() << "no cjpeg in " << MINKPIX_MOZJPEG_BIN;
    ScratchDir dir;
    const std::string pixels = dir.path("photo.ppm");
    ASSERT_EQ(run_shell(quoted((bin / "djpeg").string()) + " " + quoted(corpus_jpeg("mpl_grace_hopper_photo.jpg")) +
                        " > " + quoted(pixels)),
              0);
    for (const std::string options : {"-grayscale -quality 92", "-rgb -quality 85"}) {
        SCOPED_TRACE(options);
        const std::string photo = dir.path("photo.jpg");
        ASSERT_EQ(run_shell(quoted((bin / "cjpeg").string()) + " -revert " + options + " " + quoted(pixels) + " > " +
                            quoted(photo)),
                  0);
        const Bytes input = read_file(photo);
        const auto progressive = transcode_jpeg(input, StripPolicy::All, nullptr, JpegScans::Progressive);
        const auto standard = transcode_jpeg(input, StripPolicy::All, nullptr, JpegScans::Standard);
        const auto chosen = transcode_jpeg(input, StripPolicy::All, nullptr, JpegScans::Smaller);
        ASSERT_TRUE(progressive.ok() && standard.ok() && chosen.ok());
        EXPECT_LT(standard->bytes().size(), progressive->bytes().size());
        EXPECT_TRUE(bytes_of(*chosen) == bytes_of(*standard));
    }
}

// The scans of a JPEG stream, each header with its entropy-coded data, byte for byte; the tables and
// the frame header between them left out.
Bytes scans_of(const Bytes& jpeg) {
    Bytes out;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xD9) {
        std::size_t end = at + 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
        if (jpeg[at + 1] == 0xDA) {
            while (end + 1 < jpeg.size() &&
                   !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 && (jpeg[end + 1] < 0xD0 || jpeg[end + 1] > 0xD7)))
                ++end;
            out.insert(out.end(), jpeg.begin() + at, jpeg.begin() + end);
        }
        at = end;
    }
    return out;
}

// The standard candidate has the very scans jpegoptim's --all-progressive writes, on every file of the
// corpus it accepts, and is no larger (the tables are grouped into fewer segments, and no empty table
// segment is written): so the rewrite, the smallest of the candidates, is never larger than
// jpegoptim's, grey files and files stored as RGB components included.
TEST(JpegLossless, StandardCandidateHasJpegoptimsScansAndIsNoLarger) {
    if (run_shell("command -v jpegoptim >/dev/null 2>&1") != 0) GTEST_SKIP() << "no jpegoptim";
    ScratchDir dir;
    int compared = 0;
    for (const auto& file : testing_support::corpus_files("jpeg", ".jpg")) {
        SCOPED_TRACE(file.filename().string());
        const Bytes input = read_file(file);
        const auto standard = transcode_jpeg(input, StripPolicy::All, nullptr, JpegScans::Standard);
        const std::string reference = dir.path("reference.jpg");
        const int status = run_shell("jpegoptim --quiet --force --all-progressive --strip-all --stdout " +
                                     quoted(file.string()) + " > " + quoted(reference) + " 2>/dev/null");
        if (status != 0 || !standard.ok() || fs::file_size(reference) == 0) continue;  // refused; tested above
        const Bytes theirs = read_file(reference);
        EXPECT_TRUE(scans_of(bytes_of(*standard)) == scans_of(theirs));
        EXPECT_FALSE(scans_of(theirs).empty());
        EXPECT_LE(standard->bytes().size(), theirs.size());
        auto opened = open_jpeg(input, StripPolicy::All);
        ASSERT_TRUE(opened.ok());
        const auto chosen = transcode_jpeg(std::move(opened).value());
        ASSERT_TRUE(chosen.ok());
        EXPECT_LE(chosen->bytes().size(), theirs.size());
        ++compared;
    }
    EXPECT_GE(compared, 20);
}

// Print files, CMYK as it is and CMYK stored as YCCK: the rewrite keeps every pixel; a re-encode keeps
// the four components, the colour space and its Adobe marker, and pixels near the original ones.
TEST(JpegCmyk, RewriteKeepsThePixelsReencodeKeepsTheColourSpace) {
    ScratchDir dir;
    for (const char* name : {"goimage_video-001_cmyk_adobe.jpg", "generated_cmyk_from_mpl_grace_hopper.jpg"}) {
        SCOPED_TRACE(name);
        const Bytes input = read_file(corpus_jpeg(name));
        const auto before = testing::decode_jpeg(input);
        ASSERT_TRUE(before);
        ASSERT_EQ(before->components, 4);

        const auto rewritten = transcode_jpeg(input, StripPolicy::All);
        ASSERT_TRUE(rewritten.ok());
        const auto lossless = testing::decode_jpeg(bytes_of(*rewritten));
        ASSERT_TRUE(lossless);
        EXPECT_TRUE(lossless->pixels == before->pixels);

        const auto reencoded = reencode_jpeg(input, 50);
        ASSERT_TRUE(reencoded.ok()) << reencoded.error().cause.message();
        const auto after = testing::decode_jpeg(bytes_of(*reencoded));
        ASSERT_TRUE(after);
        EXPECT_EQ(after->components, 4);
        EXPECT_EQ(after->file_color_space, before->file_color_space);
        EXPECT_TRUE(after->adobe_marker);
        ASSERT_EQ(after->pixels.size(), before->pixels.size());
        double difference = 0;
        for (std::size_t i = 0; i < before->pixels.size(); ++i)
            difference += std::abs(int{after->pixels[i]} - int{before->pixels[i]});
        // Quality 50 is off by about 5 on average; ink inverted or channels mixed up would be off by tens.
        EXPECT_LT(difference / static_cast<double>(before->pixels.size()), 8.0);

        // The user functions take the re-encode where it is smaller.
        const std::string path = dir.path(name);
        write_file(path, input);
        std::string note;
        const Status done = optimize_jpeg_file(path, {50, StripPolicy::Safe, false}, true, note);
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_EQ(note, "re-encoded at quality 50");
    }
}

TEST(JpegMarkers, EachStripPolicyKeepsItsSet) {
    const std::vector<JpegMarker> input = {
        {0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 1, 0, 44, 0, 44, 0, 0}},
        {0xE1, phone_exif()},
        {0xE2, icc_segment(1, 2, 0xAA)},
        {0xE1, {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e', 0}},  // XMP
        {0xE2, icc_segment(2, 2, 0xBB)},
        {0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1}},
        {0xFE, {'h', 'i'}},
    };
    EXPECT_TRUE(plan_markers(input, StripPolicy::All).markers.empty());
    EXPECT_FALSE(plan_markers(input, StripPolicy::All).keep_density);

    const MarkerPlan safe = plan_markers(input, StripPolicy::Safe);
    EXPECT_TRUE(safe.keep_density);
    ASSERT_EQ(safe.markers.size(), 3u);
    EXPECT_EQ(safe.markers[0], (JpegMarker{0xE1, minimal_exif(6)}));
    EXPECT_EQ(safe.markers[1], input[2]);
    EXPECT_EQ(safe.markers[2], input[4]);
    EXPECT_EQ(exif_orientation(safe.markers), 6);

    const MarkerPlan none = plan_markers(input, StripPolicy::None);
    EXPECT_EQ(none.markers, (std::vector<JpegMarker>{input[1], input[2], input[3], input[4], input[6]}));
}

TEST(JpegMarkers, OrientationReadOnlyFromAWellFormedEntry) {
    const Bytes exif = phone_exif();
    const auto orientation = [](const Bytes& payload) {
        return exif_orientation(std::vector<JpegMarker>{{0xE1, payload}});
    };
    EXPECT_EQ(orientation(exif), 6);
    EXPECT_EQ(orientation(minimal_exif(8)), 8);
    Bytes out_of_range = exif;
    out_of_range[24] = 9;
    EXPECT_EQ(orientation(out_of_range), std::nullopt);
    // Cut inside the directory, or a directory offset past the end: no reading beyond the segment.
    EXPECT_EQ(orientation(Bytes(exif.begin(), exif.begin() + 20)), std::nullopt);
    Bytes far = exif;
    far[10] = 0xF0;
    EXPECT_EQ(orientation(far), std::nullopt);
}

// A phone photo through both paths under "safe": the orientation and the profile survive, the place
// does not; the density of the JFIF header too.
TEST(JpegMarkers, SafeKeepsOrientationAndProfileButNoGps) {
    Bytes plain = read_file(corpus_jpeg("goimage_video-001_baseline_444.jpg"));
    // Its JFIF segment (right after SOI) set to 300 x 200 dots per inch, which no encoder default gives.
    const Bytes density{1, 0x01, 0x2C, 0x00, 0xC8};  // unit, x density, y density
    ASSERT_TRUE(std::equal(plain.begin() + 6, plain.begin() + 11, Bytes{'J', 'F', 'I', 'F', 0}.begin()));
    std::copy(density.begin(), density.end(), plain.begin() + 13);
    const Bytes photo = with_segments(plain, {segment(0xE1, phone_exif()), segment(0xE2, icc_segment(1, 1, 0xCC))});
    const Bytes gps_ref{0x01, 0x00, 0x02, 0x00};  // GPSLatitudeRef, ASCII
    ASSERT_TRUE(contains(photo, gps_ref));

    const auto reencoded = reencode_jpeg(photo, 60, kMaxDecodedImageBytes, nullptr, StripPolicy::Safe);
    const auto rewritten = transcode_jpeg(photo, StripPolicy::Safe);
    ASSERT_TRUE(reencoded.ok() && rewritten.ok());
    for (const Bytes& out : {bytes_of(*reencoded), bytes_of(*rewritten)}) {
        const auto markers = markers_of(out);
        EXPECT_EQ(exif_orientation(markers), 6);
        EXPECT_TRUE(std::find(markers.begin(), markers.end(), JpegMarker{0xE2, icc_segment(1, 1, 0xCC)}) !=
                    markers.end());
        EXPECT_FALSE(contains(out, gps_ref));
        EXPECT_FALSE(contains(out, {0x25, 0x88}));
        ASSERT_FALSE(markers.empty());
        ASSERT_EQ(markers[0].code, 0xE0);
        ASSERT_GE(markers[0].data.size(), 12u);
        EXPECT_EQ(Bytes(markers[0].data.begin() + 7, markers[0].data.begin() + 12), density);
    }
    // Under "all" neither survives.
    const auto stripped = transcode_jpeg(photo, StripPolicy::All);
    ASSERT_TRUE(stripped.ok());
    EXPECT_EQ(exif_orientation(markers_of(bytes_of(*stripped))), std::nullopt);
    EXPECT_FALSE(contains(bytes_of(*stripped), {'I', 'C', 'C', '_'}));
}

TEST(JpegQuality, EstimateFindsTheQualityOfTheEncodersTables) {
    const Bytes source = read_file(corpus_jpeg("mpl_grace_hopper_photo.jpg"));
    for (int quality : {20, 50, 75, 90, 98}) {
        SCOPED_TRACE(quality);
        const auto encoded = reencode_jpeg(source, quality);
        ASSERT_TRUE(encoded.ok());
        const auto opened = open_jpeg(encoded->bytes(), StripPolicy::All);
        ASSERT_TRUE(opened.ok() && opened->tables());
        EXPECT_EQ(estimate_quality(*opened->tables(), encoder_base_tables()), quality);
    }
    // The JPEG standard's example tables, as most other encoders use them.
    const fs::path cjpeg = fs::path(MINKPIX_MOZJPEG_BIN) / "cjpeg", djpeg = fs::path(MINKPIX_MOZJPEG_BIN) / "djpeg";
    if (!fs::exists(cjpeg) || !fs::exists(djpeg)) GTEST_SKIP() << "no cjpeg or djpeg in " << MINKPIX_MOZJPEG_BIN;
    ScratchDir dir;
    const std::string pixels = dir.path("p.ppm"), annex_k = dir.path("k.jpg");
    ASSERT_EQ(run_shell(quoted(djpeg.string()) + " -pnm " + quoted(corpus_jpeg("mpl_grace_hopper_photo.jpg")) + " > " +
                        quoted(pixels)),
              0);
    ASSERT_EQ(
        run_shell(quoted(cjpeg.string()) + " -quant-table 0 -quality 60 " + quoted(pixels) + " > " + quoted(annex_k)),
        0);
    const Bytes annex_k_bytes = read_file(annex_k);
    const auto opened = open_jpeg(annex_k_bytes, StripPolicy::All);
    ASSERT_TRUE(opened.ok() && opened->tables());
    EXPECT_EQ(estimate_quality(*opened->tables(), encoder_base_tables()), 60);
}

// A file saved at quality 50 and asked for 75: never re-encoded, never larger, and a second run
// changes nothing. One saved at 80 is re-encoded when that is smaller.
TEST(JpegFile, NeverGrowsAndNeverLosesQualityTwice) {
    ScratchDir dir;
    const Bytes q50 = read_file(corpus_jpeg("goimage_video-001_progressive_420_q50.jpg"));
    const Bytes q80 = read_file(corpus_jpeg("mpl_grace_hopper_photo.jpg"));
    const std::string low = dir.path("low.jpg"), high = dir.path("high.jpg");
    write_file(low, q50);
    write_file(high, q80);
    const JpegOptions at75{75, StripPolicy::Safe, false};
    const auto run = [](const std::string& path, const JpegOptions& options) {
        std::string note;
        const Status done = optimize_jpeg_file(path, options, true, note);
        EXPECT_TRUE(done) << (done ? "" : done.error().message());
        return note;
    };

    EXPECT_EQ(run(low, at75), "lossless: quality 50, below 75");
    const Bytes after_first = read_file(low);
    EXPECT_LT(after_first.size(), q50.size());
    const auto a = testing::decode_jpeg(q50), b = testing::decode_jpeg(after_first);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->pixels == b->pixels);

    EXPECT_EQ(run(low, at75), "kept as it was: nothing smaller");
    EXPECT_EQ(read_file(low), after_first);

    EXPECT_EQ(run(high, at75), "re-encoded at quality 75");
    EXPECT_LT(fs::file_size(high), q80.size());

    // Lossless mode rewrites without decoding, whatever the quality asked for.
    const JpegOptions lossless{20, StripPolicy::All, true};
    EXPECT_EQ(run(high, lossless), "kept as it was: nothing smaller");  // already mozjpeg's own output
    write_file(high, q80);
    EXPECT_EQ(run(high, lossless), "lossless");
    const auto c = testing::decode_jpeg(q80), d = testing::decode_jpeg(read_file(high));
    ASSERT_TRUE(c && d);
    EXPECT_TRUE(c->pixels == d->pixels);
    EXPECT_LT(fs::file_size(high), q80.size());
}

// Over the corpus: the path a file takes is the one the smallest of every candidate gives (so leaving
// the rewrite out far above the requested quality changes nothing here), the output is never larger
// than the input and is the same on one thread or two, and the lossless path keeps every pixel.
TEST(JpegFile, CorpusTakesTheSmallestPathOnAnyThreadCount) {
    ScratchDir dir;
    int checked = 0;
    for (const auto& file : testing_support::corpus_files("jpeg", ".jpg")) {
        const Bytes input = read_file(file);
        auto opened = open_jpeg(input, StripPolicy::All);
        const auto progressive = transcode_jpeg(input, StripPolicy::All, nullptr, JpegScans::Progressive);
        const auto standard = transcode_jpeg(input, StripPolicy::All, nullptr, JpegScans::Standard);
        const auto baseline = transcode_jpeg(input, StripPolicy::All, nullptr, JpegScans::Baseline);
        if (!opened.ok() || !opened->tables() || !progressive.ok()) continue;  // refused; tested elsewhere
        ASSERT_TRUE(standard.ok() && baseline.ok());
        const std::size_t rewrite =
            std::min({progressive->bytes().size(), standard->bytes().size(), baseline->bytes().size()});
        const int estimate = estimate_quality(*opened->tables(), encoder_base_tables());
        const auto before = testing::decode_jpeg(input);
        for (const int quality : {0, 75, 95}) {  // 0 stands for lossless mode
            SCOPED_TRACE(file.filename().string() + " at " + std::to_string(quality));
            std::string expected;
            std::size_t expected_size = rewrite;
            if (quality == 0) {
                expected = "lossless";
            } else if (estimate <= quality) {
                expected = estimate == quality ? "lossless: already at quality " + std::to_string(quality)
                                               : "lossless: quality " + std::to_string(estimate) + ", below " +
                                                     std::to_string(quality);
            } else {
                const auto reencoded = reencode_jpeg(input, quality);
                ASSERT_TRUE(reencoded.ok());
                // A re-encode that is kept is written in the smallest coding of its coefficients.
                const auto recoded = transcode_jpeg(reencoded->bytes(), StripPolicy::All);
                ASSERT_TRUE(recoded.ok());
                const std::size_t reencode = std::min(reencoded->bytes().size(), recoded->bytes().size());
                const bool smaller = reencode < rewrite;
                expected = smaller ? "re-encoded at quality " + std::to_string(quality)
                                   : "lossless: smaller than re-encoding at quality " + std::to_string(quality);
                expected_size = std::min(expected_size, smaller ? reencode : rewrite);
            }
            if (expected_size >= input.size()) expected = "kept as it was: nothing smaller";
            Bytes written[2];
            for (const unsigned threads : {1u, 2u}) {
                const std::string path = dir.path(std::to_string(threads) + ".jpg");
                write_file(path, input);
                std::string note;
                JpegOptions options{quality == 0 ? 75.0 : quality, StripPolicy::All, quality == 0};
                options.threads = threads;
                const Status done = optimize_jpeg_file(path, options, false, note);
                ASSERT_TRUE(done) << done.error().message();
                EXPECT_EQ(note, expected) << threads << " threads";
                written[threads - 1] = read_file(path);
            }
            EXPECT_TRUE(written[0] == written[1]);
            EXPECT_EQ(written[0].size(), std::min(expected_size, input.size()));
            if (expected.rfind("lossless", 0) == 0 && before) {
                const auto after = testing::decode_jpeg(written[0]);
                ASSERT_TRUE(after);
                EXPECT_TRUE(after->pixels == before->pixels);
            }
        }
        ++checked;
    }
    EXPECT_GE(checked, 20);
}

}  // namespace
}  // namespace minkpix::drivers
