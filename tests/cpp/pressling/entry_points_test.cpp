/*
 * Runs the optimiser's file-to-file and in-memory entry points against a real file system and
 * checks what a caller can observe: error values, file contents, modes, times and leftover files.
 * The file tests share a fixture that gives each one its own temporary directory, and their inputs
 * come from two generators, one for a PNG that shrinks and one that level 0 cannot improve.
 * Conditions that would harm the test process, such as a file size or address-space limit, are set
 * in a forked child, which sends its result back as text through a pipe. Pixels are compared
 * through the reference decoder, because optimised bytes are expected to differ.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/files.h"
#include "common/text.h"
#include "pressling/deflate/zlib_codec.h"
#include "pressling/one_shot_deflate.h"
#include "pressling/png/png.h"
#include "pressling/pressling.h"
#include "support/corpus.h"
#include "support/reference_decoder.h"

namespace pressling {
namespace {

namespace fs = std::filesystem;
using minkpix::quote_path;
using minkpix::replace_file;
using minkpix::same_path;
using testing_support::read_file;
using testing_support::write_file;

// A PNG whose stream was stored without compression: any level makes it smaller, though not tiny.
Bytes poorly_compressed_png(std::uint32_t width = 120, std::uint32_t height = 90) {
    ImageHeader header{width, height, ColorType::rgb(), BitDepth::Eight, false};
    Bytes pixels(static_cast<std::size_t>(header.unfiltered_size()));
    std::uint32_t noise = 1;
    // Byte i belongs to column (i / 3) % width and channel i % 3, so this is a horizontal ramp,
    // with channels 40 apart and noise of 0 to 15 on top. For i = 0 the noise becomes 1015568748,
    // its top four bits are 3, and the byte is 3. The fixed start value gives the same image on
    // each run.
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        pixels[i] = static_cast<std::uint8_t>((i / 3) % width + (i % 3) * 40 + (noise >> 28));
    }
    Bytes filtered;
    for (std::uint32_t y = 0; y < height; ++y) {
        // A PNG line starts with its filter type, and 0 means unfiltered. At the default size a
        // line is 1 + 360 bytes, so the stream holds 90 * 361 = 32490 bytes.
        filtered.push_back(0);
        filtered.insert(filtered.end(), pixels.begin() + y * width * 3, pixels.begin() + (y + 1) * width * 3);
    }
    return write_png(RawImage{header, pixels}, *deflate(filtered, 0, std::nullopt));
}

// A PNG that level 0 cannot improve: the engine's own level-6 result.
Bytes optimal_png() {
    auto best = optimize_in_memory(poorly_compressed_png(), preset_options(6));
    // EXPECT is used because a fatal ASSERT returns without a value, which a function returning
    // Bytes cannot do.
    EXPECT_TRUE(best.ok());
    auto again = optimize_in_memory(*best, preset_options(0));
    EXPECT_TRUE(again.ok() && *again == *best) << "precondition: level 0 finds nothing smaller";
    return *best;
}

struct timespec stat_mtime(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mtim;
}

mode_t stat_mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // Drops the file type bits and keeps the permission, set-id and sticky bits: a regular file's
    // 0100640 becomes 0640.
    return st.st_mode & 07777;
}

// Tells a file left alone from one replaced by a new file under the same name, even when the bytes
// are equal.
ino_t stat_inode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_ino;
}

// Access and modification times well in the past, with nanoseconds, so that copying them is visible.
void set_old_times(const fs::path& p) {
    // utimensat takes the access time first and the modification time second.
    const struct timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
    // A failed ASSERT here leaves only this helper; the calling test carries on.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

bool same_time(struct timespec a, struct timespec b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Turns any result into text, so that a child process can report it through a pipe. Success has a
// word of its own, so a test that expects an error shows clearly when none came.
template <class T>
std::string message(const Result<T>& status) {
    return status.ok() ? "success" : status.error().message();
}

// The status of an optimisation, without what it did.
Status status_of(const Result<FileOutcome>& outcome) {
    // The child helper takes work that returns a Status, so the FileOutcome is dropped and only
    // the error is passed on.
    if (!outcome.ok()) return outcome.error();
    return ok_status();
}

// Gives each test an empty directory of its own, so that the tests can compare the complete list
// of entries.
class FileIo : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
        // array, and dir_ is set only after the call.
        char pattern[] = "/tmp/pressling-file-io-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // Removing entries needs write and search permission on the directory, so the owner's
        // rights are restored first. The error_code overloads keep a failed cleanup from throwing.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir_, ignored);
    }
    fs::path file(const std::string& name, const Bytes& bytes) {
        write_file(dir_ / name, bytes);
        return dir_ / name;
    }
    // Lists the names directly in dir_ without descending into subdirectories. Comparing the whole
    // set also catches a leftover whose name the test cannot know.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
        return names;
    }
    fs::path dir_;
};

// Compares complete Error values, so the kind, the system error number and the path in the message
// must all match.
TEST_F(FileIo, FailureMessages) {
    const auto options = preset_options(0);
    const fs::path png = file("in.png", poorly_compressed_png());
    const fs::path missing = dir_ / "missing.png";
    struct Case {
        std::string input, output;
        bool preserve;
        Error expected;
    };
    const std::string no_dir = (dir_ / "no-such-dir" / "o.png").string();
    // The missing input appears twice because preserve changes the first step to fail: opening
    // without it, reading metadata with it. The short inputs walk through the header checks: seven
    // signature bytes are too few, nine bytes of text are enough but do not match, and eight
    // correct bytes pass and then run out of data. /dev/full opens normally but fails each write
    // with ENOSPC. The file() calls create their inputs while this list is being built.
    std::vector<Case> cases = {
        {missing, dir_ / "o.png", false, Error(ErrorKind::OpenForReading)},
        {missing, dir_ / "o.png", true, Error::os(ErrorKind::ReadMetadata, ENOENT, {quote_path(missing.string())})},
        {file("empty.png", {}), dir_ / "o.png", false, Error(ErrorKind::InputTooSmall)},
        {file("seven.png", Bytes(kPngSignature, kPngSignature + 7)), dir_ / "o.png", false,
         Error(ErrorKind::InputTooSmall)},
        {file("text.png", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}), dir_ / "o.png", false,
         Error(ErrorKind::InvalidPngHeader)},
        {file("signature.png", Bytes(kPngSignature, kPngSignature + 8)), dir_ / "o.png", false,
         Error(ErrorKind::TruncatedData)},
        {dir_, dir_ / "o.png", false, Error(ErrorKind::InputTooSmall)},  // a directory opens but does not read
        {png, no_dir, false, Error::os(ErrorKind::CreateOutput, ENOENT, {no_dir})},
        {png, dir_.string(), false, Error::os(ErrorKind::CreateOutput, EISDIR, {dir_.string()})},
        {png, "/dev/full", false, Error::os(ErrorKind::WriteOutput, ENOSPC, {"/dev/full"})},
    };
    for (const auto& c : cases) {
        const auto status = optimize_file(c.input, c.output, c.preserve, options);
        // Must be fatal, because the next line reads error(), which only a failed result has.
        ASSERT_FALSE(status) << c.input << " -> " << c.output;
        EXPECT_EQ(status.error(), c.expected) << status.error().message();
    }
    // Checked once after the loop, since the cases that name o.png must all fail without creating
    // it.
    EXPECT_FALSE(fs::exists(dir_ / "o.png"));
}

TEST(PathText, QuotedPathsEscapeLikeDebugOutput) {
    EXPECT_EQ(quote_path("plain/a b.png"), "\"plain/a b.png\"");
    EXPECT_EQ(quote_path("q\"b\\t\tr\rn\n"), "\"q\\\"b\\\\t\\tr\\rn\\n\"");
    // The explicit length keeps the NUL and the x after it; built from the bare literal, the
    // string would end at the NUL.
    EXPECT_EQ(quote_path(std::string("nul\0x", 5)), "\"nul\\0x\"");
    // The literal is split because a hex escape takes as many hex digits as follow: in one piece,
    // the d and e of "del" would become part of \x1b.
    EXPECT_EQ(quote_path("esc\x1b"
                         "del\x7f"),
              "\"esc\\u{1b}del\\u{7f}\"");
    EXPECT_EQ(quote_path("caf\xc3\xa9/\xe6\x97\xa5.png"), "\"caf\xc3\xa9/\xe6\x97\xa5.png\"");  // printable UTF-8 stays
    // The byte 0xFF cannot occur in UTF-8, so it is shown as an escaped byte, not as a character.
    EXPECT_EQ(quote_path("bad\xff"), "\"bad\\xFF\"");
}

// The comparison works on the text of the paths; these files need not exist. Single dots and
// repeated or trailing slashes do not count, but ".." does: if a were a symbolic link,
// a/../a/b.png could name another file than a/b.png.
TEST(PathText, PathsCompareByComponents) {
    struct Case {
        const char *a, *b;
        bool same;
    };
    const Case cases[] = {
        {"a/b.png", "a//b.png", true}, {"a/./b.png", "a/b.png", true}, {"./a.png", "a.png", true},
        {"dir/", "dir", true},         {"/x/y", "/x/y", true},         {"a/../a/b.png", "a/b.png", false},
        {"/a.png", "a.png", false},    {"A.png", "a.png", false},      {"a/b.png", "a/c.png", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST_F(FileIo, SmallerResultReplacesTheFileInPlaceKeepingItsMode) {
    const Bytes original = poorly_compressed_png();
    const fs::path png = file("in.png", original);
    // 0640 differs both from the 0600 of a fresh mkstemp file and from the usual default of 0644,
    // so a replacement that lost the mode would show.
    ASSERT_EQ(::chmod(png.c_str(), 0640), 0);
    ASSERT_TRUE(optimize_file(png, png, false, preset_options(2)).ok());
    const Bytes now = read_file(png);
    EXPECT_LT(now.size(), original.size());
    EXPECT_EQ(*testing_support::reference_decode(now), *testing_support::reference_decode(original));
    EXPECT_EQ(stat_mode(png), 0640u);
    EXPECT_EQ(entries(), std::set<std::string>{"in.png"});  // no temporary file left behind
}

TEST_F(FileIo, NothingGainedInPlaceLeavesTheFileUntouched) {
    const Bytes optimal = optimal_png();
    const fs::path png = file("in.png", optimal);
    // With times far in the past, any rewrite of the file would move its modification time
    // visibly.
    set_old_times(png);
    // The inode catches a replacement by rename, which the content check alone would miss because
    // the bytes would be equal.
    const auto inode = stat_inode(png);
    const auto mtime = stat_mtime(png);
    for (bool preserve : {false, true}) {
        // Spelled differently, still the same path.
        ASSERT_TRUE(optimize_file(png, (dir_ / "." / "in.png").string(), preserve, preset_options(0)).ok());
        EXPECT_EQ(read_file(png), optimal);
        EXPECT_EQ(stat_inode(png), inode);
        EXPECT_TRUE(same_time(stat_mtime(png), mtime));
    }
}

TEST_F(FileIo, NothingGainedElsewhereWritesAnExactCopy) {
    const Bytes optimal = optimal_png();
    const fs::path png = file("in.png", optimal);
    ASSERT_TRUE(optimize_file(png, dir_ / "copy.png", false, preset_options(0)).ok());
    EXPECT_EQ(read_file(dir_ / "copy.png"), optimal);
    // The in-memory entry point keeps the same promise: with nothing gained it returns the input's
    // bytes.
    EXPECT_EQ(optimize_in_memory(optimal, preset_options(0)).value(), optimal);
}

TEST_F(FileIo, PreserveGivesAReadOnlyInputsModeAndTimesToACompleteOutput) {
    // The first content can shrink and the second is already tight, so the size check below allows
    // equality.
    for (const Bytes& content : {poorly_compressed_png(), optimal_png()}) {
        const fs::path png = file("in.png", content);
        set_old_times(png);
        // The finished output must end up without a write bit too, so taking over the mode must
        // not get in the way of writing the content.
        ASSERT_EQ(::chmod(png.c_str(), 0444), 0);
        const fs::path out = dir_ / "out.png";
        ASSERT_TRUE(optimize_file(png, out, true, preset_options(1)).ok());
        EXPECT_EQ(stat_mode(out), 0444u);
        EXPECT_TRUE(same_time(stat_mtime(out), stat_mtime(png)));
        // The input's access time as it was before the engine read it.
        struct stat out_st {};
        ::stat(out.c_str(), &out_st);
        // Compared with the constant from set_old_times and not with the input's present access
        // time: that time is older than the modification time, so even a relatime mount may update
        // it when the engine reads the file.
        EXPECT_TRUE(same_time(out_st.st_atim, {1000000000, 123456789}));
        const Bytes written = read_file(out);
        EXPECT_LE(written.size(), content.size());
        EXPECT_EQ(*testing_support::reference_decode(written), *testing_support::reference_decode(content));
        // The next round needs a missing output, and an unprivileged user could not write its new
        // input over a file of mode 0444.
        fs::remove(out);
        fs::remove(png);
    }
}

TEST_F(FileIo, ExistingOutputKeepsItsModeUnlessPreserveGivesTheInputs) {
    const fs::path png = file("in.png", poorly_compressed_png());
    ASSERT_EQ(::chmod(png.c_str(), 0604), 0);
    // Ten bytes that are no PNG are enough, since the output only has to exist with a mode of its
    // own. The two modes differ, so each check shows whose mode was used.
    const fs::path out = file("out.png", Bytes(10, 1));
    ASSERT_EQ(::chmod(out.c_str(), 0660), 0);
    ASSERT_TRUE(optimize_file(png, out, false, preset_options(0)).ok());
    EXPECT_EQ(stat_mode(out), 0660u);
    ASSERT_TRUE(optimize_file(png, out, true, preset_options(0)).ok());
    EXPECT_EQ(stat_mode(out), 0604u);
}

TEST_F(FileIo, ASymbolicLinkAtTheOutputIsFollowed) {
    const fs::path png = file("in.png", poorly_compressed_png());
    fs::create_directory(dir_ / "real");
    const fs::path target = file("real/target.png", Bytes(5, 0));
    // A relative link target is resolved from the directory that holds the link, so this names
    // dir_/real/target.png whatever the working directory is.
    fs::create_symlink("real/target.png", dir_ / "link.png");
    ASSERT_TRUE(optimize_file(png, dir_ / "link.png", false, preset_options(0)).ok());
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.png"));
    EXPECT_TRUE(testing_support::reference_decode(read_file(target)));
    // A dangling link gets its target created.
    fs::create_symlink("real/new.png", dir_ / "dangling.png");
    ASSERT_TRUE(optimize_file(png, dir_ / "dangling.png", false, preset_options(0)).ok());
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.png"));
    EXPECT_TRUE(testing_support::reference_decode(read_file(dir_ / "real" / "new.png")));
}

// Runs `work` in a child process under a file size limit of `limit` bytes; returns its message.
std::string in_child_with_file_limit(rlim_t limit, const std::function<Status()>& work) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    // The limits are set in a child because a lowered hard limit cannot be raised again without
    // privilege and would stay in force for later tests.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead of killing the process
        const struct rlimit rl { limit, limit };
        ::setrlimit(RLIMIT_FSIZE, &rl);
        // A failed expectation in the child would not reach the parent's test results, so the
        // message text is all that counts. The size limit applies to files and does not hinder the
        // write to the pipe.
        const std::string text = message(work());
        [[maybe_unused]] auto written = ::write(pipe_fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[512];
    // read returns 0 only when no write end is left open, which is why the parent closes its own
    // copy before this loop; the child's goes away when it exits.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    // The wait comes after reading: a child with more text than the pipe can hold would block, and
    // a parent already waiting would never drain it.
    int status = 0;
    ::waitpid(child, &status, 0);
    // False when a signal ended the child, for example an abort after an uncaught exception.
    EXPECT_TRUE(WIFEXITED(status));
    return text;
}

TEST_F(FileIo, AFailedWriteLeavesTheOriginalOutputIntact) {
    const Bytes original = poorly_compressed_png(300, 200);
    // Makes sure the result is larger than the 1000 byte limit used below; a smaller one would be
    // written without any failure.
    ASSERT_GT(optimize_in_memory(original, preset_options(0))->size(), 1000u);
    const fs::path png = file("in.png", original);
    set_old_times(png);
    const auto mtime = stat_mtime(png);

    // In place: the write that runs out of room must not cost the user the input.
    for (bool preserve : {false, true}) {
        // The limit falls within the output, so the write fails with EFBIG, which is error 27 on
        // Linux.
        const std::string text = in_child_with_file_limit(
            1000, [&] { return status_of(optimize_file(png, png, preserve, preset_options(0))); });
        EXPECT_EQ(text, "Unable to write to " + png.string() + ": File too large (os error 27)");
        EXPECT_EQ(read_file(png), original);
        EXPECT_TRUE(same_time(stat_mtime(png), mtime));
        // A partly written temporary file must be gone as well.
        EXPECT_EQ(entries(), std::set<std::string>{"in.png"});
    }

    // The same for another existing output, and for the bare replacement routine.
    const Bytes old_output(50, 7);
    const fs::path out = file("out.png", old_output);
    EXPECT_EQ(
        in_child_with_file_limit(1000, [&] { return status_of(optimize_file(png, out, false, preset_options(0))); }),
        "Unable to write to " + out.string() + ": File too large (os error 27)");
    EXPECT_EQ(read_file(out), old_output);
    const Bytes big(5000, 3);
    const auto failure = in_child_with_file_limit(1000, [&]() -> Status { return replace_file(out, big); });
    EXPECT_EQ(failure, "Unable to write to " + out.string() + ": File too large (os error 27)");
    EXPECT_EQ(read_file(out), old_output);
    EXPECT_EQ(entries(), (std::set<std::string>{"in.png", "out.png"}));
}

TEST_F(FileIo, ReplaceFileWritesNewFilesWithTheGivenOrDefaultMode) {
    // The umask belongs to the whole process, so it is fixed here, where the default 0666 becomes
    // 0644, and restored at the end. The checks are EXPECTs so that a failure still reaches the
    // restore.
    const mode_t old_umask = ::umask(022);
    const Bytes bytes{1, 2, 3};
    EXPECT_TRUE(replace_file(dir_ / "new.bin", bytes));
    EXPECT_EQ(stat_mode(dir_ / "new.bin"), 0644u);
    EXPECT_TRUE(replace_file(dir_ / "given.bin", bytes, 0600));
    EXPECT_EQ(stat_mode(dir_ / "given.bin"), 0600u);
    EXPECT_EQ(read_file(dir_ / "given.bin"), bytes);
    ::umask(old_umask);
}

// AddressSanitizer reserves terabytes of address space for its shadow memory, so a process under it
// cannot run with a small address-space limit at all.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// This check has an #if of its own because a preprocessor without __has_feature could not parse
// the call, even behind a defined() test in the same condition.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(InMemory, ExhaustedMemoryBecomesAnErrorValue) {
    if (kAddressSanitizer) GTEST_SKIP() << "an address-space limit cannot be combined with AddressSanitizer";
    // An image whose pixels need 64 MiB, in a child whose address space cannot grow by that much.
    // Above malloc's largest mmap threshold (32 MiB) every such buffer is mapped afresh, so memory
    // that earlier tests freed into the inherited heap cannot serve it.
    ImageHeader header{4096, 4096, ColorType::rgba(), BitDepth::Eight, false};
    // The stream is built in the parent, before any limit applies. Its zeros stand for unfiltered
    // lines of transparent black and compress very well, so the PNG stays small while its pixels
    // need 4096 * 4096 * 4 bytes.
    const Bytes png = write_png(RawImage{header, {}},
                                *deflate(Bytes(static_cast<std::size_t>(header.raw_data_size()), 0), 1, std::nullopt));
    // No file size limit is wanted here; the helper serves for its child process and its pipe.
    const std::string text = in_child_with_file_limit(RLIM_INFINITY, [&]() -> Status {
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        // The first number in statm is the process's total virtual size in pages, which is the
        // quantity that RLIMIT_AS limits.
        statm >> pages;
        // Leaves 8 MiB above the present size: room for small allocations, but not for the 64 MiB
        // of pixels.
        const rlim_t room = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + 8 * 1024 * 1024;
        const struct rlimit rl { room, room };
        ::setrlimit(RLIMIT_AS, &rl);
        // An allocation failure that escaped as an exception would end the child before it wrote
        // its text, and both the exit check and the comparison below would fail.
        auto result = optimize_in_memory(png, preset_options(0));
        if (result) return ok_status();
        return result.error();
    });
    EXPECT_EQ(text, "out of memory");
}

}  // namespace
}  // namespace pressling
