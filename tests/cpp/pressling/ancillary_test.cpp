// The ancillary chunks that survive optimisation: per policy, rewritten for the format the engine
// chose, in valid places (pngcheck is the judge), and animations left alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/wait.h>

#include "png_fixtures.h"
#include "pressling/png/ancillary.h"
#include "pressling/pressling.h"
#include "support/corpus.h"
#include "support/reference_decoder.h"

namespace pressling {
namespace {

using fixtures::Chunk;
namespace fs = std::filesystem;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A compressed ICC profile as iCCP holds it: name, NUL, method 0, zlib stream. Only the header's
// colour-space field matters here.
Bytes iccp(const char (&space)[5]) {
    Bytes profile(128, 0);
    profile[3] = 128;
    std::copy(space, space + 4, profile.begin() + 16);
    Bytes data = text("test profile");
    data.insert(data.end(), {0, 0});
    const Bytes z = fixtures::zlib(profile);
    data.insert(data.end(), z.begin(), z.end());
    return data;
}

const Bytes kPhys300Dpi{0, 0, 0x2E, 0x23, 0, 0, 0x2E, 0x23, 1};  // 11811 pixels per metre

// The sRGB primaries and white point, in units of 1/100000.
const Bytes kChrmSrgb = [] {
    Bytes out;
    for (std::uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u})
        out.insert(out.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    return out;
}();

// An 8-bit RGB image of 128 x 32 pixels drawn from `colours` (big enough for a palette to pay), with
// chunks before and after the image data.
Bytes rgb_png(const std::vector<Rgb>& colours, std::vector<Chunk> before, std::vector<Chunk> after = {}) {
    const std::uint32_t width = 128, height = 32;
    ImageHeader header{width, height, ColorType::rgb(), BitDepth::Eight, false};
    Bytes pixels;
    for (std::uint32_t i = 0; i < width * height; ++i) {
        const Rgb& c = colours[(i * 7 + i / 5) % colours.size()];
        pixels.insert(pixels.end(),
                      {static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g), static_cast<std::uint8_t>(c.b)});
    }
    std::vector<Chunk> chunks{{"IHDR", fixtures::ihdr(width, height, 8, 2)}};
    chunks.insert(chunks.end(), before.begin(), before.end());
    chunks.push_back({"IDAT", fixtures::zlib(fixtures::unfiltered_stream(header, pixels))});
    chunks.insert(chunks.end(), after.begin(), after.end());
    chunks.push_back({"IEND", {}});
    return fixtures::png_file(chunks);
}

// Type names of the file's chunks in order.
std::vector<std::string> chunk_types(const Bytes& png) {
    std::vector<std::string> types;
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::size_t length =
            std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 | std::size_t{png[at + 2]} << 8 | png[at + 3];
        types.emplace_back(png.begin() + at + 4, png.begin() + at + 8);
        at += 12 + length;
    }
    return types;
}

Bytes chunk_data(const Bytes& png, const std::string& type) {
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::size_t length =
            std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 | std::size_t{png[at + 2]} << 8 | png[at + 3];
        if (std::string(png.begin() + at + 4, png.begin() + at + 8) == type)
            return Bytes(png.begin() + at + 8, png.begin() + at + 8 + length);
        at += 12 + length;
    }
    return {};
}

bool pngcheck_installed() { return std::system("command -v pngcheck >/dev/null 2>&1") == 0; }

// pngcheck's verdict; a test that asks first skips when pngcheck_installed() is false.
bool pngcheck_accepts(const Bytes& png) {
    const fs::path path = fs::temp_directory_path() / ("pressling-ancillary-" + std::to_string(::getpid()) + ".png");
    testing_support::write_file(path, png);
    const int status = std::system(("pngcheck -q '" + path.string() + "' >/dev/null 2>&1").c_str());
    if (std::getenv("KEEP_PNGCHECK")) std::system(("pngcheck -v '" + path.string() + "'").c_str());
    fs::remove(path);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Bytes optimized(const Bytes& png, StripPolicy policy) {
    OptimizeOptions options = preset_options(2);
    options.strip = policy;
    auto out = optimize_in_memory(png, options);
    EXPECT_TRUE(out.ok());
    return out.ok() ? out->bytes : Bytes{};
}

void expect_same_pixels(const Bytes& a, const Bytes& b) {
    const auto pa = testing_support::reference_decode(a), pb = testing_support::reference_decode(b);
    ASSERT_TRUE(pa && pb);
    EXPECT_TRUE(testing_support::same_pixels(*pa, *pb));
}

// A plot saved at 300 dpi with a colour profile, reduced to a palette: what each policy keeps.
TEST(Ancillary, EachPolicyKeepsItsChunksAndPngcheckAcceptsTheResult) {
    if (!pngcheck_installed()) GTEST_SKIP() << "pngcheck not installed";
    const std::vector<Rgb> colours{{255, 255, 255}, {20, 60, 200}, {200, 30, 30}, {0, 0, 0}};
    const Bytes input =
        rgb_png(colours,
                {{"iCCP", iccp("RGB ")},
                 {"gAMA", {0, 0, 0xB1, 0x8F}},
                 {"cHRM", kChrmSrgb},
                 {"pHYs", kPhys300Dpi},
                 {"sBIT", {5, 6, 5}},
                 {"bKGD", {0, 200, 0, 30, 0, 30}},
                 {"tEXt", text(std::string("Software\0R", 10))},
                 {"prVt", {1, 2, 3}},
                 {"prVT", {4, 5, 6}}},
                {{"tIME", {0x07, 0xEA, 12, 16, 19, 0, 0}}, {"tEXt", text(std::string("Comment\0hi", 10))}});
    ASSERT_TRUE(pngcheck_accepts(input));

    const struct {
        StripPolicy policy;
        std::vector<std::string> types;
    } cases[] = {
        {StripPolicy::All, {"IHDR", "PLTE", "IDAT", "IEND"}},
        {StripPolicy::Safe, {"IHDR", "iCCP", "gAMA", "cHRM", "pHYs", "PLTE", "IDAT", "IEND"}},
        {StripPolicy::None,
         {"IHDR", "iCCP", "gAMA", "cHRM", "pHYs", "sBIT", "tEXt", "prVt", "PLTE", "bKGD", "IDAT", "tIME", "tEXt",
          "IEND"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.policy));
        const Bytes out = optimized(input, c.policy);
        EXPECT_EQ(chunk_types(out), c.types);
        EXPECT_TRUE(pngcheck_accepts(out));
        expect_same_pixels(input, out);
        if (c.policy == StripPolicy::All) continue;
        EXPECT_EQ(chunk_data(out, "pHYs"), kPhys300Dpi);
        EXPECT_EQ(chunk_data(out, "iCCP"), iccp("RGB "));
    }
    // bKGD now names the palette entry of its colour, sBIT the palette's three channels.
    const Bytes all = optimized(input, StripPolicy::None);
    const Bytes palette = chunk_data(all, "PLTE");
    const Bytes background = chunk_data(all, "bKGD");
    ASSERT_EQ(background.size(), 1u);
    EXPECT_EQ(Bytes(palette.begin() + 3 * background[0], palette.begin() + 3 * background[0] + 3),
              (Bytes{200, 30, 30}));
    EXPECT_EQ(chunk_data(all, "sBIT"), (Bytes{5, 6, 5}));
}

// Grey pixels under a colour profile stay colour, or the profile would no longer fit the image.
TEST(Ancillary, AKeptProfileKeepsTheColourFamily) {
    if (!pngcheck_installed()) GTEST_SKIP() << "pngcheck not installed";
    std::vector<Rgb> greys;
    for (std::uint16_t v = 0; v < 256; ++v) greys.push_back({v, v, v});
    const Bytes input = rgb_png(greys, {{"iCCP", iccp("RGB ")}});
    const auto colour_type = [](const Bytes& png) { return png[25]; };
    const Bytes safe = optimized(input, StripPolicy::Safe), all = optimized(input, StripPolicy::All);
    EXPECT_TRUE(colour_type(safe) == 2 || colour_type(safe) == 3) << int(colour_type(safe));
    EXPECT_EQ(colour_type(all), 0);
    EXPECT_TRUE(pngcheck_accepts(safe));
}

TEST(Ancillary, FormatDependentChunksAreRewrittenOrLeftOut) {
    const ImageHeader rgb16{4, 4, ColorType::rgb(), BitDepth::Sixteen, false};
    const ImageHeader grey8{4, 4, ColorType::grayscale(), BitDepth::Eight, false};
    const ImageHeader grey2{4, 4, ColorType::grayscale(), BitDepth::Two, false};
    const ImageHeader indexed{4, 4, ColorType::indexed({{0, 0, 0, 255}, {85, 85, 85, 255}}), BitDepth::One, false};
    const auto carry = [](const char* type, Bytes data, const ImageHeader& from, const ImageHeader& to) {
        AncillaryChunk chunk{{type[0], type[1], type[2], type[3]}, std::move(data), ChunkPlace::BeforeImageData};
        const auto out = chunks_for_output(std::vector{chunk}, StripPolicy::None, from, to);
        return out.empty() ? std::optional<Bytes>{} : out[0].data;
    };
    // 16-bit grey 0x5555 is 8-bit 0x55, 2-bit 1, and palette entry 1; 0x5556 is none of them exactly.
    EXPECT_EQ(carry("bKGD", {0x55, 0x55, 0x55, 0x55, 0x55, 0x55}, rgb16, grey8), (Bytes{0, 0x55}));
    EXPECT_EQ(carry("bKGD", {0x55, 0x55, 0x55, 0x55, 0x55, 0x55}, rgb16, grey2), (Bytes{0, 1}));
    EXPECT_EQ(carry("bKGD", {0x55, 0x55, 0x55, 0x55, 0x55, 0x55}, rgb16, indexed), (Bytes{1}));
    EXPECT_EQ(carry("bKGD", {0x55, 0x56, 0x55, 0x56, 0x55, 0x56}, rgb16, grey8), std::nullopt);
    EXPECT_EQ(carry("bKGD", {0x55, 0x55, 0, 0, 0x55, 0x55}, rgb16, grey8), std::nullopt);  // not grey
    EXPECT_EQ(carry("bKGD", {0x55, 0x55}, rgb16, grey8), std::nullopt);                    // malformed
    EXPECT_EQ(carry("sBIT", {12, 10, 16}, rgb16, grey8), (Bytes{8}));
    EXPECT_EQ(carry("hIST", {0, 1, 0, 2}, indexed, indexed), (Bytes{0, 1, 0, 2}));
    EXPECT_EQ(carry("hIST", {0, 1, 0, 2}, indexed, grey8), std::nullopt);
}

// Two frames: the engine would keep only the first. The file is left as it is, whatever the policy.
TEST(Ancillary, AnAnimationIsLeftAsItIs) {
    if (!pngcheck_installed()) GTEST_SKIP() << "pngcheck not installed";
    const std::vector<Rgb> colours{{255, 0, 0}, {0, 0, 255}};
    Bytes fctl(26, 0);
    fctl[7] = 128, fctl[11] = 32;  // 128 x 32 at 0, 0
    Bytes frame2 = fctl;
    frame2[3] = 1;
    Bytes fdat{0, 0, 0, 2};
    const Bytes frame_data = chunk_data(rgb_png(colours, {}), "IDAT");
    fdat.insert(fdat.end(), frame_data.begin(), frame_data.end());
    const Bytes animation =
        rgb_png(colours, {{"acTL", {0, 0, 0, 2, 0, 0, 0, 0}}, {"fcTL", fctl}}, {{"fcTL", frame2}, {"fdAT", fdat}});
    ASSERT_TRUE(pngcheck_accepts(animation));
    for (StripPolicy policy : {StripPolicy::All, StripPolicy::None})
        EXPECT_EQ(optimized(animation, policy), animation);

    const auto left = optimize_in_memory(animation, preset_options(2));
    ASSERT_TRUE(left);
    EXPECT_EQ(left->outcome, Outcome::Skipped);
    EXPECT_EQ(left->bytes, animation);
}

// Every chunk the corpus holds, through every policy: what pngcheck accepted going in, it accepts
// coming out, with the same pixels.
TEST(AncillaryCorpus, OutputsPassPngcheckUnderEveryPolicy) {
    if (!pngcheck_installed()) GTEST_SKIP() << "pngcheck not installed";
    int checked = 0;
    for (const char* subdir : {"png/suite", "png/real"}) {
        for (const auto& file : testing_support::corpus_files(subdir, ".png")) {
            const Bytes input = testing_support::read_file(file);
            if (input.size() > 100000 || !pngcheck_accepts(input)) continue;
            SCOPED_TRACE(file.filename().string());
            for (StripPolicy policy : {StripPolicy::Safe, StripPolicy::None}) {
                OptimizeOptions options = preset_options(0);
                options.strip = policy;
                const auto out = optimize_in_memory(input, options);
                ASSERT_TRUE(out.ok());
                EXPECT_TRUE(pngcheck_accepts(out->bytes)) << static_cast<int>(policy);
                expect_same_pixels(input, out->bytes);
            }
            ++checked;
        }
    }
    EXPECT_GE(checked, 100);
}

}  // namespace
}  // namespace pressling
