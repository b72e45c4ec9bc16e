/*
 * Pins down the exact text of the size reports and the checks made on a batch's path lists before
 * its files are processed. For a report, the shared directory prefix is measured once per list,
 * cut from each name, and joined with the formatted sizes and the change in percent. Two styles
 * are covered: the default one, sent through a console writer that records each write, and
 * ReportStyle::Batch, returned as a line. The validation tests work in a real scratch directory,
 * because what they check includes which folders exist afterwards.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>

#include "drivers/report.h"
#include "drivers/routines.h"
#include "pressling/pressling.h"
#include "support/scratch.h"
#include "support/corpus.h"

namespace minkpix::drivers {
namespace {

namespace fs = std::filesystem;
using testing::RecordingConsole;
using testing::ScratchDir;

// Makes the parent folders first, so tests can name nested paths directly. The content is one
// repeated byte, as only the size matters to the reports.
void make_file(const std::string& path, std::size_t size) {
    fs::create_directories(fs::path(path).parent_path());
    testing_support::write_file(path, std::vector<std::uint8_t>(size, 0x5A));
}

// The unit is chosen before rounding: 1048575 bytes is still below 1 MB, so it stays in KB, where
// 1023.999 rounds to 1024.0. Zero is printed without a decimal.
TEST(FormatSize, OneDecimalInBinaryUnits) {
    // The 64-bit type is needed for the products: pib is 2 to the power 50, and the row with pib *
    // 1024 reaches 2 to the power 60.
    const std::uint64_t kib = 1024, pib = kib * kib * kib * kib * kib;
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1, "1.0 B"},
        {1023, "1023.0 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1280, "1.2 KB"},  // 1.25 exactly: ties go to even
        {1792, "1.8 KB"},  // 1.75 exactly
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {kib * kib * kib, "1.0 GB"},
        {kib * kib * kib * kib * 3 / 2, "1.5 TB"},
        {pib, "1.0 PB"},
        {pib * 1024, "1024.0 PB"},  // beyond the unit table the largest unit grows
        {std::numeric_limits<std::uint64_t>::max(), "16384.0 PB"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

TEST(CommonDirPrefixLen, SharedDirectoriesUpToTheLastCommonSeparator) {
    const struct {
        PathList paths;
        std::size_t prefix;
    } cases[] = {
        {{}, 0},
        {{"a.png"}, 0},
        {{"img/x.png"}, 4},
        {{"dir/"}, 4},
        {{"/abs/x.png"}, 5},
        {{"a.png", "b.png"}, 0},
        {{"x/y/a.png", "x/z/b.png"}, 2},
        {{"dir/a.png", "dir2/b.png"}, 0},
        {{"d\\a.png", "d/b.png"}, 0},
        {{"d\\e\\a.png", "d\\e\\b.png"}, 4},
        {{"\xC3\xA9/a.png", "\xC3\xA9/b.png"}, 3},
        {{"p/a.png", "p/a.png"}, 2},
        {{"a/b/c.png", "a/b"}, 2},  // the second path ends inside the first one's directory
        {{"a/b/c.png", "a/b/d.png", "a/e.png"}, 2},
        {{"a.png", "a/b.png"}, 0},  // the first path has no separator at all
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& p : c.paths) shown += "[" + p + "]";
        EXPECT_EQ(common_dir_prefix_len(c.paths), c.prefix) << shown;
    }
}

// A prefix as long as the path or longer would leave an empty name, so the whole path is shown.
// This happens for real with "dir/", whose common prefix is 4, its full length.
TEST(DisplayName, CutsThePrefixOnlyWhenSomethingRemains) {
    EXPECT_EQ(display_name("x/y/a.png", 2), "y/a.png");
    EXPECT_EQ(display_name("x/y/a.png", 0), "x/y/a.png");
    EXPECT_EQ(display_name("dir/", 4), "dir/");
    EXPECT_EQ(display_name("ab", 5), "ab");
}

// Collects what print_size_report writes, one element per write, so tests can check the pieces as
// well as the text.
class SizeReport : public ::testing::Test {
protected:
    ScratchDir dir;
    RecordingConsole console;

    // Inputs and outputs get separate prefixes, since the two lists may lie in different folders.
    // The input size is handed in, while the output size comes from the file on disk; that is why
    // tests create the outputs and often no input.
    void report(const std::string& input, const std::string& output, std::uint64_t input_size, const PathList& inputs,
                const PathList& outputs) {
        print_size_report(console.writer(), input, output, input_size, common_dir_prefix_len(inputs),
                          common_dir_prefix_len(outputs));
    }
};

// The change is relative to the input: 2048 to 1536 is -512/2048, or -25.0%, and 1000 to 1100 is
// +10.0%. The second line also shows that each size picks its own unit.
TEST_F(SizeReport, BatchNamesLoseTheirCommonDirectories) {
    const PathList inputs = {dir.path("in/a.png"), dir.path("in/b.png")};
    const PathList outputs = {dir.path("out/a.png"), dir.path("out/b.png")};
    make_file(outputs[0], 1536);
    make_file(outputs[1], 1100);
    report(inputs[0], outputs[0], 2048, inputs, outputs);
    report(inputs[1], outputs[1], 1000, inputs, outputs);
    // The line and its line break are separate writes.
    EXPECT_EQ(console.writes, (std::vector<std::string>{"a.png -> a.png | 2.0 KB -> 1.5 KB (-25.0%)", "\n",
                                                        "b.png -> b.png | 1000.0 B -> 1.1 KB (+10.0%)", "\n"}));
}

// The name is given once because input and output are the same path. Equal names in different
// folders are still written twice in this style, as the test above shows.
TEST_F(SizeReport, InPlaceNamesTheFileOnceAndUnchangedSizeIsPlus) {
    const std::string file = dir.path("img/x.png");
    make_file(file, 1000);
    report(file, file, 1000, {file}, {file});
    EXPECT_EQ(console.writes, (std::vector<std::string>{"x.png | 1000.0 B -> 1000.0 B (+0.0%)", "\n"}));
}

// The output's folder is never made. Its size is taken as 0, so the change is -300/300, and no
// error is raised.
TEST_F(SizeReport, MissingOutputCountsAsEmpty) {
    const std::string input = dir.path("a.png"), output = dir.path("gone/a.png");
    report(input, output, 300, {input}, {output});
    EXPECT_EQ(console.writes, (std::vector<std::string>{"a.png -> a.png | 300.0 B -> 0 B (-100.0%)", "\n"}));
}

// With an input size of 0 there is nothing to take a percentage of, so not even the line break is
// written, although the output has 10 bytes.
TEST_F(SizeReport, EmptyInputPrintsNothing) {
    const std::string file = dir.path("a.png");
    make_file(file, 10);
    report(file, file, 0, {file}, {file});
    EXPECT_TRUE(console.writes.empty());
}

// The name contains a conversion specifier. If the line were used as a format string, %s would ask
// for an argument that was never passed.
TEST_F(SizeReport, PercentSignsAndFormatsArePrintedAsData) {
    const std::string file = dir.path("100%s.png");
    make_file(file, 900);
    report(file, file, 1000, {file}, {file});
    // at() throws when nothing was written, which fails the test instead of reading past the end.
    EXPECT_EQ(console.writes.at(0), "100%s.png | 1000.0 B -> 900.0 B (-10.0%)");
}

// The user functions' lines: whole bytes below 1 KB, "0%" for a size that stayed, the name once when
// only the folders differ, names padded by characters (not bytes) and sizes right-aligned to the
// widths given, failures and skips said, the note in brackets.
TEST(BatchReportLine, OneRowPerBehaviour) {
    // The prefixes are the lengths of "in/" and "out/". A width of 0 means no padding.
    const ReportLayout plain{.input_prefix = 3, .output_prefix = 4, .name_width = 0, .size_width = 0};
    // With name width 8, a.png gets three spaces before the separator's own. With size width 7,
    // "2.0 KB" gets one and "10 B" three.
    const ReportLayout padded{.input_prefix = 3, .output_prefix = 4, .name_width = 8, .size_width = 7};
    // No size after stands for a file without a result, which differs from 0, the real size of an
    // empty file in the last row.
    const std::optional<std::uint64_t> none;
    // Each row: input, output, size before, size after, status, message, note.
    const struct {
        ReportRow row;
        ReportLayout layout;
        const char* line;
    } cases[] = {
        {{"in/a.png", "out/a.png", 2048, 1024, "optimized", "", ""}, plain, "a.png | 2.0 KB -> 1.0 KB (-50.0%)"},
        {{"in/a.png", "out/b.png", 987, 987, "unchanged", "", "already optimised"}, plain,
         "a.png -> b.png | 987 B -> 987 B (0%) [already optimised]"},
        {{"in/a.png", "out/a.png", 2048, 1024, "optimized", "", ""}, padded, "a.png    |  2.0 KB ->  1.0 KB (-50.0%)"},
        {{"in/\xC3\xA9.png", "out/\xC3\xA9.png", 10, 9, "optimized", "", ""}, padded,
         "\xC3\xA9.png    |    10 B ->     9 B (-10.0%)"},
        {{"in/a.png", "out/a.png", 40, none, "failed", "damaged", ""}, padded, "a.png    | failed: damaged"},
        {{"in/a.gif", "out/a.gif", 40, none, "skipped", "", "content is GIF, neither PNG nor JPEG"}, plain,
         "a.gif | skipped [content is GIF, neither PNG nor JPEG]"},
        {{"in/e.png", "out/e.png", 0, 0, "unchanged", "", ""}, plain, "e.png | 0 B -> 0 B"},
    };
    for (const auto& c : cases) EXPECT_EQ(report_line(c.row, c.layout, ReportStyle::Batch), c.line) << c.line;
    // The default style prints the same size as "1023.0 B"; from 1 KB on, the two styles agree
    // here.
    EXPECT_EQ(format_size(1023, ReportStyle::Batch), "1023 B");
    EXPECT_EQ(format_size(1024, ReportStyle::Batch), "1.0 KB");
    EXPECT_EQ(size_change(1000, 1001, ReportStyle::Batch), "+0.1%");
}

// Each test gets its own scratch directory, so a folder found in it afterwards was made by that
// test.
class ValidateBatch : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string existing(const std::string& name) {
        make_file(dir.path(name), 4);
        return dir.path(name);
    }
};

// The first input exists, so the length is the only thing wrong. The absent folder shows that
// lengths are compared before any directory is created.
TEST_F(ValidateBatch, LengthMismatchTouchesNothing) {
    const auto outcome = validate_batch({existing("a.png")}, {dir.path("new/a.png"), dir.path("new/b.png")});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), Error(ErrorKind::LengthMismatch));
    EXPECT_FALSE(fs::exists(dir.path("new")));
}

// Two inputs are missing and only the first is named. The folder o1 belongs to a pair whose input
// exists, so its absence shows that all inputs are checked before the first directory is made.
TEST_F(ValidateBatch, FirstMissingInputIsNamedBeforeAnyDirectoryIsCreated) {
    const PathList inputs = {existing("a.png"), dir.path("missing.png"), dir.path("also-missing.png")};
    const PathList outputs = {dir.path("o1/a.png"), dir.path("o2/b.png"), dir.path("o3/c.png")};
    const auto outcome = validate_batch(inputs, outputs);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), Error(ErrorKind::InputMissing, {dir.path("missing.png")}));
    EXPECT_FALSE(fs::exists(dir.path("o1")));
}

TEST_F(ValidateBatch, CreatesMissingOutputDirectoriesWithTheirAncestors) {
    fs::create_directories(dir.path("input-dir"));
    const std::string input = existing("a.png");
    // A directory passes as an input; an output whose parent exists, or that has no parent part,
    // needs nothing.
    const PathList inputs = {input, dir.path("input-dir"), input};
    const PathList outputs = {dir.path("deep/er/still/a.png"), dir.path("b.png"), "relative-name.png"};
    EXPECT_TRUE(validate_batch(inputs, outputs));
    EXPECT_TRUE(fs::is_directory(dir.path("deep/er/still")));
}

TEST_F(ValidateBatch, ParentBlockedByAFileFailsWithTheSystemsReason) {
    const std::string input = existing("a.png");
    // A regular file used where a folder would have to be.
    const std::string blocker = existing("plain-file");
    // A parent that is itself a regular file is left alone: writing there fails later.
    EXPECT_TRUE(validate_batch({input}, {blocker + "/a.png"}));
    // The first pair is in order and gets its folder before the second one fails. The error names
    // the folder that could not be made, not the output path.
    const auto outcome = validate_batch({input, input}, {dir.path("made/a.png"), blocker + "/sub/a.png"});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), Error::os(ErrorKind::CreateDirectory, ENOTDIR, {blocker + "/sub"}));
    EXPECT_TRUE(fs::is_directory(dir.path("made")));  // earlier outputs keep their directories
}

// The parent of twice//a.png is twice: the whole run of separators is dropped, not just the last
// one.
TEST_F(ValidateBatch, ParentPartIgnoresRepeatedSeparators) {
    const std::string input = existing("a.png");
    EXPECT_TRUE(validate_batch({input}, {dir.path("twice") + "//a.png"}));
    EXPECT_TRUE(fs::is_directory(dir.path("twice")));
}

}  // namespace
}  // namespace minkpix::drivers
