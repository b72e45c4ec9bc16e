/*
 * Checks the in-memory optimizer's errors and outcomes, the quoting of paths in messages, and how
 * replace_file treats modes, symbolic links and failed writes. Inputs are PNGs built in memory, so
 * the expected sizes and outcomes need no corpus. The file tests work in a temporary directory per
 * test and list its entries afterwards, which exposes a leftover temporary file. Tests that need a
 * resource limit run their work in a forked child and compare the message it sends back through a
 * pipe, so the limit never reaches the test process.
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
#include "support/own_process.h"
#include "support/reference_decoder.h"

namespace pressling {
namespace {

namespace fs = std::filesystem;
using minkpix::quote_path;
using minkpix::replace_file;
using testing_support::read_file;
using testing_support::write_file;

// A PNG whose stream was stored without compression: any level makes it smaller, though not tiny.
Bytes poorly_compressed_png(std::uint32_t width = 120, std::uint32_t height = 90) {
    ImageHeader header{width, height, ColorType::rgb(), BitDepth::Eight, false};
    Bytes pixels(static_cast<std::size_t>(header.unfiltered_size()));
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        // The column plus 40 per channel plus noise of 0 to 15. At the default width the largest
        // value is 119 + 80 + 15 = 214, so nothing wraps.
        pixels[i] = static_cast<std::uint8_t>((i / 3) % width + (i % 3) * 40 + (noise >> 28));
    }
    Bytes filtered;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Each row starts with filter type 0 (None), so its bytes follow unchanged. The default
        // image gives 90 * (1 + 360) = 32490 bytes.
        filtered.push_back(0);
        filtered.insert(filtered.end(), pixels.begin() + y * width * 3, pixels.begin() + (y + 1) * width * 3);
    }
    return write_png(RawImage{header, pixels}, *deflate(filtered, 0, std::nullopt));
}

// A PNG that level 0 cannot improve: the engine's own level-6 result.
Bytes optimal_png() {
    auto best = optimize_in_memory(poorly_compressed_png(), preset_options(6));
    EXPECT_TRUE(best.ok() && best->outcome == Outcome::Optimized);
    // Level 0 must return the level 6 bytes unchanged, because the callers rely on an input that
    // cannot shrink. If the engine changes so that this fails, the precondition is reported here
    // rather than as a puzzling outcome later.
    auto again = optimize_in_memory(best->bytes, preset_options(0));
    EXPECT_TRUE(again.ok() && again->bytes == best->bytes) << "precondition: level 0 finds nothing smaller";
    return best->bytes;
}

struct timespec stat_mtime(const fs::path& p) {
    struct stat st {};
    // EXPECT, since gtest's ASSERT macros return without a value and do not compile in a function
    // that returns one.
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mtim;
}

mode_t stat_mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // Drops the file type bits and keeps the permission, set-id and sticky bits, so the result
    // compares directly with a value such as 0660.
    return st.st_mode & 07777;
}

// Access and modification times well in the past, with nanoseconds, so that copying them is visible.
void set_old_times(const fs::path& p) {
    // utimensat takes the access time first, then the modification time.
    const struct timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

bool same_time(struct timespec a, struct timespec b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

template <class T>
std::string message(const Result<T>& status) {
    return status.ok() ? "success" : status.error().message();
}

class FileIo : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a
        // pointer to a literal.
        char pattern[] = "/tmp/pressling-file-io-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // Removing entries needs write and search permission on the directory, so the owner's
        // rights are restored before remove_all.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir_, ignored);
    }
    fs::path file(const std::string& name, const Bytes& bytes) {
        write_file(dir_ / name, bytes);
        return dir_ / name;
    }
    std::set<std::string> entries() const {
        std::set<std::string> names;
        // Lists direct children only, subdirectories included but not their contents.
        for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
        return names;
    }
    fs::path dir_;
};

// What the engine says of bytes that are no PNG it can read, before any trial.
TEST(InMemory, FailureMessages) {
    struct Case {
        Bytes input;
        ErrorKind expected;
    };
    // The cases straddle the eight signature bytes: zero and seven bytes are too small, nine wrong
    // bytes fail the signature, and the bare signature passes it but has no header after it.
    const Case cases[] = {
        {{}, ErrorKind::InputTooSmall},
        {Bytes(kPngSignature, kPngSignature + 7), ErrorKind::InputTooSmall},
        {Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}, ErrorKind::InvalidPngHeader},
        {Bytes(kPngSignature, kPngSignature + 8), ErrorKind::NoHeaderTruncated},
    };
    for (const auto& c : cases) {
        const auto result = optimize_in_memory(c.input, preset_options(0));
        ASSERT_FALSE(result) << c.input.size() << " bytes";
        EXPECT_EQ(result.error(), Error(c.expected)) << result.error().message();
    }
}

TEST(InMemory, OutcomeSaysWhetherTheBytesAreNew) {
    const Bytes poor = poorly_compressed_png();
    const auto smaller = optimize_in_memory(poor, preset_options(0));
    ASSERT_TRUE(smaller);
    EXPECT_EQ(smaller->outcome, Outcome::Optimized);
    EXPECT_LT(smaller->bytes.size(), poor.size());
    EXPECT_EQ(*testing_support::reference_decode(smaller->bytes), *testing_support::reference_decode(poor));

    const Bytes optimal = optimal_png();
    const auto same = optimize_in_memory(optimal, preset_options(0));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->outcome, Outcome::Unchanged);
    EXPECT_EQ(same->bytes, optimal);
    // Asked for the engine's own bytes, it hands them on even when they are no smaller.
    OptimizeOptions forced = preset_options(0);
    forced.force_output = true;
    // So Optimized means that the engine's own bytes were returned, not that they are shorter than
    // the input.
    EXPECT_EQ(optimize_in_memory(optimal, forced)->outcome, Outcome::Optimized);
}


TEST(PathText, QuotedPathsEscapeLikeDebugOutput) {
    EXPECT_EQ(quote_path("plain/a b.png"), "\"plain/a b.png\"");
    EXPECT_EQ(quote_path("q\"b\\t\tr\rn\n"), "\"q\\\"b\\\\t\\tr\\rn\\n\"");
    // The explicit length keeps the byte after the NUL; built from the literal alone, the string
    // would end at "nul".
    EXPECT_EQ(quote_path(std::string("nul\0x", 5)), "\"nul\\0x\"");
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
    // "de" of "del" would join \x1b.
    EXPECT_EQ(quote_path("esc\x1b"
                         "del\x7f"),
              "\"esc\\u{1b}del\\u{7f}\"");
    EXPECT_EQ(quote_path("caf\xc3\xa9/\xe6\x97\xa5.png"), "\"caf\xc3\xa9/\xe6\x97\xa5.png\"");  // printable UTF-8 stays
    EXPECT_EQ(quote_path("bad\xff"), "\"bad\\xFF\"");
}

TEST_F(FileIo, ReplaceFailureMessages) {
    const Bytes bytes = poorly_compressed_png();
    const std::string no_dir = (dir_ / "no-such-dir" / "o.png").string();
    struct Case {
        std::string output;
        Error expected;
    };
    // A missing parent directory and a directory as the output fail at creation. /dev/full opens
    // normally but refuses written data with ENOSPC, which reaches the write error without filling
    // a disk.
    const Case cases[] = {
        {no_dir, Error::os(ErrorKind::CreateOutput, ENOENT, {no_dir})},
        {dir_.string(), Error::os(ErrorKind::CreateOutput, EISDIR, {dir_.string()})},
        {"/dev/full", Error::os(ErrorKind::WriteOutput, ENOSPC, {"/dev/full"})},
    };
    for (const auto& c : cases) {
        const Status status = replace_file(c.output, bytes);
        ASSERT_FALSE(status) << c.output;
        EXPECT_EQ(status.error(), c.expected) << status.error().message();
    }
    EXPECT_TRUE(entries().empty());
}

TEST_F(FileIo, ReplacingKeepsTheModeOfTheFileUnlessOneIsGiven) {
    const fs::path out = file("out.png", Bytes(10, 1));
    // Set by chmod, which the umask does not affect. 0660 also differs from the usual 0644 of a
    // new file, so a mode that was not carried over shows.
    ASSERT_EQ(::chmod(out.c_str(), 0660), 0);
    ASSERT_TRUE(replace_file(out, poorly_compressed_png()));
    EXPECT_EQ(stat_mode(out), 0660u);
    ASSERT_TRUE(replace_file(out, poorly_compressed_png(), 0604));
    EXPECT_EQ(stat_mode(out), 0604u);
    EXPECT_EQ(entries(), std::set<std::string>{"out.png"});  // no temporary file left behind
}

TEST_F(FileIo, ASymbolicLinkAtTheOutputIsFollowed) {
    const Bytes png = poorly_compressed_png();
    fs::create_directory(dir_ / "real");
    const fs::path target = file("real/target.png", Bytes(5, 0));
    // A relative link target resolves against the directory of the link, not the working
    // directory.
    fs::create_symlink("real/target.png", dir_ / "link.png");
    ASSERT_TRUE(replace_file(dir_ / "link.png", png));
    // is_symlink looks at the link itself, so this fails if a regular file was renamed over it.
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.png"));
    EXPECT_EQ(read_file(target), png);
    // A dangling link gets its target created.
    fs::create_symlink("real/new.png", dir_ / "dangling.png");
    ASSERT_TRUE(replace_file(dir_ / "dangling.png", png));
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.png"));
    EXPECT_EQ(read_file(dir_ / "real" / "new.png"), png);
}


// Runs `work` in a child process under a file size limit of `limit` bytes; returns its message.
std::string in_child_with_file_limit(rlim_t limit, const std::function<Status()>& work) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead of killing the process
        // Sets the soft and the hard limit. RLIMIT_FSIZE does not apply to pipes, so the message
        // below still gets through.
        const struct rlimit rl { limit, limit };
        ::setrlimit(RLIMIT_FSIZE, &rl);
        const std::string text = message(work());
        [[maybe_unused]] auto written = ::write(pipe_fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[512];
    // Reads to end of file before waiting, so a child with a long message cannot block on a full
    // pipe. End of file arrives only because the parent has closed its own write end.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    return text;
}

TEST_F(FileIo, AFailedWriteLeavesTheOriginalOutputIntact) {
    const Bytes old_output(50, 7);
    const fs::path out = file("out.png", old_output);
    // With the time far in the past, even a rewrite within the same clock tick would change it.
    set_old_times(out);
    const auto mtime = stat_mtime(out);
    const Bytes big(5000, 3);
    // 5000 bytes against a limit of 1000, so the write fails with EFBIG, error 27 on Linux. The
    // child shares the file system, so the parent can inspect what it left.
    const auto failure = in_child_with_file_limit(1000, [&]() -> Status { return replace_file(out, big); });
    EXPECT_EQ(failure, "Unable to write to " + out.string() + ": File too large (os error 27)");
    EXPECT_EQ(read_file(out), old_output);
    EXPECT_TRUE(same_time(stat_mtime(out), mtime));
    EXPECT_EQ(entries(), std::set<std::string>{"out.png"});
}


TEST_F(FileIo, ReplaceFileWritesNewFilesWithTheGivenOrDefaultMode) {
    // Fixes the process-wide umask so that the default mode is predictable: 0666 without 022 is
    // 0644. The checks below are EXPECTs, so a failing one still reaches the line that restores
    // it.
    const mode_t old_umask = ::umask(022);
    const Bytes bytes{1, 2, 3};
    EXPECT_TRUE(replace_file(dir_ / "new.bin", bytes));
    EXPECT_EQ(stat_mode(dir_ / "new.bin"), 0644u);
    EXPECT_TRUE(replace_file(dir_ / "given.bin", bytes, 0600));
    EXPECT_EQ(stat_mode(dir_ / "given.bin"), 0600u);
    EXPECT_EQ(read_file(dir_ / "given.bin"), bytes);
    ::umask(old_umask);
}

TEST(InMemory, ExhaustedMemoryBecomesAnErrorValue) {
    if (testing_support::kAddressSanitizer) GTEST_SKIP() << "an address-space limit cannot be combined with AddressSanitizer";
    // An image whose pixels need 64 MiB, in a child whose address space cannot grow by that much.
    // Above malloc's largest mmap threshold (32 MiB) every such buffer is mapped afresh, so memory
    // that earlier tests freed into the inherited heap cannot serve it.
    ImageHeader header{4096, 4096, ColorType::rgba(), BitDepth::Eight, false};
    // The pixels are left empty in RawImage because the stream is passed separately. All zeros
    // mean filter None and transparent black, which deflate to a small file that still declares
    // 4096 * 4096 * 4 bytes of pixels.
    const Bytes png = write_png(RawImage{header, {}},
                                *deflate(Bytes(static_cast<std::size_t>(header.raw_data_size()), 0), 1, std::nullopt));
    const std::string text = in_child_with_file_limit(RLIM_INFINITY, [&]() -> Status {
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        statm >> pages;
        // The first field of statm is the total mapped size in pages. It is read in the child, so
        // the limit lies 8 MiB above what the child already uses, far less than the 64 MiB needed.
        const rlim_t room = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + 8 * 1024 * 1024;
        const struct rlimit rl { room, room };
        ::setrlimit(RLIMIT_AS, &rl);
        auto result = optimize_in_memory(png, preset_options(0));
        // Converts the result to a Status, dropping the bytes, so that an unexpected success reads
        // "success" in the parent.
        if (result) return ok_status();
        return result.error();
    });
    EXPECT_EQ(text, "out of memory");
}

}  // namespace
}  // namespace pressling
