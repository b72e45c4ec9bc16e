// The file layer as every system must show it: UTF-8 names, replacing what exists, permissions and
// times carried from an input to its output, and a replacement cut off before its rename leaving the
// old file whole. The same tests run on Linux, under libc++ and, cross-compiled, on Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/testing.h"

namespace minkpix {
namespace {

namespace fs = std::filesystem;

// A UTF-8 path as the standard library's path type, on a system whose native paths are wide or not.
fs::path native(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        root_ = (fs::temp_directory_path() / ("minkpix-files-" + std::to_string(seed()))).u8string();
        ASSERT_EQ(create_directories(path("")), 0);
    }
    void TearDown() override {
        files_testing::set_before_rename_seam(nullptr);
        files_testing::set_in_place_copy_seam(nullptr);
        std::error_code ignored;
        // A read-only file must become writable before Windows lets it go.
        for (const auto& entry : fs::directory_iterator(native(path("")), ignored))
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
        fs::remove_all(native(path("")), ignored);
    }
    std::string path(const std::string& name) const {
        return std::string(root_.begin(), root_.end()) + "/" + name;
    }
    // Every entry of the directory, by name: no temporary file may stay behind.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(native(path("")))) {
            const std::u8string name = entry.path().filename().u8string();
            names.emplace_back(name.begin(), name.end());
        }
        return names;
    }

    std::u8string root_;
};

TEST_F(Files, NonAsciiNamesAreWrittenReadAndExaminedAsUtf8) {
    const std::string name = "\xC3\xBC\x62\x65r-\xE5\x86\x99\xE7\x9C\x9F-\xF0\x9F\x93\xB7.png";  // "über-写真-📷.png"
    const std::string file = path(name);
    ASSERT_TRUE(replace_file(file, bytes_of("pixels")));
    EXPECT_EQ(entries(), std::vector<std::string>{name});
    const auto read = read_file(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, bytes_of("pixels"));
    EXPECT_EQ(file_size_or_zero(file), 6u);
    EXPECT_TRUE(same_file(file, path("./" + name)));
    // The name reaches the system as the same characters, not as bytes in another code page.
    EXPECT_TRUE(fs::exists(native(path("")) / fs::path(u8"\u00FCber-\u5199\u771F-\U0001F4F7.png")));
}

TEST_F(Files, ReplacingKeepsEveryByteIncludingLineEndsAndControlZ) {
    const std::string file = path("out.bin");
    ASSERT_TRUE(replace_file(file, bytes_of("old content that is longer")));
    const Bytes binary = {'\r', '\n', 0x1A, '\n', 0, '\r', 0xFF};
    ASSERT_TRUE(replace_file(file, binary));
    const auto read = read_file(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, binary);
    EXPECT_EQ(entries(), std::vector<std::string>{"out.bin"});
}

TEST_F(Files, ReadOnlyInputPassesItsPermissionsAndTimesToTheOutput) {
    const std::string input = path("in.png"), output = path("out.png");
    ASSERT_TRUE(replace_file(input, bytes_of("in"), Permissions{0444}));
    const auto metadata = file_metadata(input);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->permissions & 0222, 0u);

    ASSERT_TRUE(replace_file(output, bytes_of("old")));
    FileTimes past = metadata->times;
    past.modified -= past.modified / 4;  // well before now, in whatever units the system counts
    past.accessed = past.modified;
    ASSERT_TRUE(replace_file(output, bytes_of("new"), metadata->permissions));
    ASSERT_TRUE(copy_file_times(past, output));

    const auto written = file_metadata(output);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->permissions, metadata->permissions);
    EXPECT_EQ(written->times.modified, past.modified);
    const auto read = read_file(output);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, bytes_of("new"));
}

// The moment before the rename is the last at which the target is old: the new bytes are all in the
// temporary file, with the permissions they will have, the target untouched. A failure there (the
// rename refused, the process stopped) leaves the old file and no temporary one, a read-only one
// neither.
TEST_F(Files, ReplacementCutOffBeforeItsRenameLeavesTheOldFile) {
    const std::string file = path("photo.png");
    ASSERT_TRUE(replace_file(file, bytes_of("old")));
    const auto old_permissions = permission_bits(file);
    ASSERT_TRUE(old_permissions);
    static std::string seen_target, seen_temporary;
    static std::optional<Permissions> seen_permissions;
    files_testing::set_before_rename_seam([](const std::string& temporary, const std::string& target) {
        const Bytes old_bytes = read_file(target).value(), new_bytes = read_file(temporary).value();
        seen_target.assign(old_bytes.begin(), old_bytes.end());
        seen_temporary.assign(new_bytes.begin(), new_bytes.end());
        seen_permissions = permission_bits(temporary);
        return EIO;
    });
    const auto failed = replace_file(file, bytes_of("new bytes"), Permissions{0444});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::WriteOutput);
    EXPECT_EQ(failed.error().os_code(), EIO);
    EXPECT_EQ(seen_target, "old");
    EXPECT_EQ(seen_temporary, "new bytes");
    ASSERT_TRUE(seen_permissions);
    EXPECT_EQ(*seen_permissions & 0222, 0u);
    EXPECT_EQ(permission_bits(file), old_permissions);
    EXPECT_EQ(*read_file(file), bytes_of("old"));
    EXPECT_EQ(entries(), std::vector<std::string>{"photo.png"});

    files_testing::set_before_rename_seam(nullptr);
    ASSERT_TRUE(replace_file(file, bytes_of("new bytes")));
    EXPECT_EQ(*read_file(file), bytes_of("new bytes"));
}

// A file with a second name is written into, not renamed over: a rename would move one name to the
// new bytes and leave the other on the old file. A file with one name keeps the atomic rename, and
// with it a new file number.
TEST_F(Files, AHardLinkedFileIsRewrittenInPlaceAndASingleOneIsReplaced) {
    const std::string single = path("single.png"), linked = path("linked.png"), other = path("other name.png");
    ASSERT_TRUE(replace_file(single, bytes_of("old single bytes")));
    ASSERT_TRUE(replace_file(linked, bytes_of("old linked bytes")));
    fs::create_hard_link(native(linked), native(other));
    const auto single_before = file_identity(single), linked_before = file_identity(linked);
    ASSERT_TRUE(single_before && linked_before);

    ASSERT_TRUE(replace_file(single, bytes_of("new")));
    ASSERT_TRUE(replace_file(linked, bytes_of("new")));
    EXPECT_EQ(*read_file(single), bytes_of("new"));
    EXPECT_NE(file_identity(single), single_before);
    EXPECT_EQ(*read_file(linked), bytes_of("new"));
    EXPECT_EQ(*read_file(other), bytes_of("new"));
    EXPECT_EQ(file_identity(linked), linked_before);
    EXPECT_EQ(file_identity(other), linked_before);
    auto names = entries();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"linked.png", "other name.png", "single.png"}));
}

// A copy into a linked file that fails half way (the new bytes written over the start, the old tail
// still there) puts the original's bytes back under every name.
TEST_F(Files, AnInPlaceCopyCutOffHalfWayRestoresTheOriginalUnderEveryName) {
    const std::string linked = path("linked.png"), other = path("other.png");
    const Bytes original = bytes_of("the original bytes, longer than the new ones");
    ASSERT_TRUE(replace_file(linked, original));
    fs::create_hard_link(native(linked), native(other));
    static Bytes seen_half_way;
    files_testing::set_in_place_copy_seam([](const std::string& target, std::uint64_t copied) {
        seen_half_way = read_file(target).value();
        return copied > 0 ? EIO : 0;
    });
    const auto failed = replace_file(linked, bytes_of("new bytes"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::WriteOutput);
    EXPECT_EQ(failed.error().os_code(), EIO);
    EXPECT_EQ(seen_half_way, bytes_of("new bytesnal bytes, longer than the new ones"));
    EXPECT_EQ(*read_file(linked), original);
    EXPECT_EQ(*read_file(other), original);
    EXPECT_EQ(entries().size(), 2u);
}

// A file with a second name takes the permissions asked for before the copy into it starts, and a
// copy that fails gives back the old ones with the old bytes; one that succeeds keeps the new ones,
// under every name.
TEST_F(Files, AnInPlaceCopyTakesItsPermissionsFirstAndGivesThemBackWhenItFails) {
    const std::string linked = path("linked.png"), other = path("other.png");
    const Bytes original = bytes_of("the original bytes");
    ASSERT_TRUE(replace_file(linked, original));
    fs::create_hard_link(native(linked), native(other));
    const auto old_permissions = permission_bits(linked);
    ASSERT_TRUE(old_permissions);
    ASSERT_NE(*old_permissions & 0200, 0u);

    static std::optional<Permissions> during_copy;
    files_testing::set_in_place_copy_seam([](const std::string& target, std::uint64_t) {
        during_copy = permission_bits(target);
        return EIO;
    });
    const auto failed = replace_file(linked, bytes_of("new bytes"), Permissions{0444});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::WriteOutput);
    ASSERT_TRUE(during_copy);
    EXPECT_EQ(*during_copy & 0222, 0u);
    EXPECT_EQ(permission_bits(linked), old_permissions);
    EXPECT_EQ(permission_bits(other), old_permissions);
    EXPECT_EQ(*read_file(other), original);

    files_testing::set_in_place_copy_seam(nullptr);
    ASSERT_TRUE(replace_file(linked, bytes_of("new bytes"), Permissions{0444}));
    EXPECT_EQ(*read_file(other), bytes_of("new bytes"));
    EXPECT_EQ(*permission_bits(other) & 0222, 0u);
}

TEST_F(Files, FailuresCarryTheSystemsErrorAsAnErrnoValue) {
    const auto missing = read_file(path("missing.png"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().os_code(), ENOENT);
    EXPECT_FALSE(file_metadata(path("missing.png")));
    EXPECT_FALSE(path_exists(path("missing.png")));

    const auto no_folder = replace_file(path("no/such/folder.png"), bytes_of("x"));
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().kind(), ErrorKind::CreateOutput);
    EXPECT_EQ(no_folder.error().os_code(), ENOENT);

    ASSERT_EQ(create_directories(path("a/b")), 0);
    const auto folder = replace_file(path("a/b"), bytes_of("x"));
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().os_code(), EISDIR);
    EXPECT_TRUE(path_exists(path("a/b")));
    EXPECT_FALSE(same_file(path("a"), path("a/b")));
}

// The folder a new file lies in is made with its ancestors, at the system's own separators; a name
// without a folder, or a folder that exists, needs nothing.
TEST_F(Files, AFilesFolderIsMadeWithItsAncestors) {
    struct Case {
        std::string file, folder;
    };
    std::vector<Case> cases = {{"a/b/c.png", "a/b"}, {"twice//c.png", "twice"}, {"a/b/d.png", "a/b"}};
#ifdef _WIN32
    cases.push_back({"d\\e\\f.png", "d\\e"});
#endif
    for (const Case& c : cases) {
        const Status made = create_parent_directories(path(c.file));
        ASSERT_TRUE(made) << c.file << ": " << made.error().message();
        EXPECT_TRUE(fs::is_directory(native(path(c.folder)))) << c.file;
        EXPECT_FALSE(path_exists(path(c.file))) << c.file;
    }
    EXPECT_TRUE(create_parent_directories("no-folder.png"));
    EXPECT_FALSE(path_exists("no-folder.png"));

    ASSERT_TRUE(replace_file(path("plain"), bytes_of("x")));
    const Status blocked = create_parent_directories(path("plain/sub/c.png"));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind(), ErrorKind::CreateDirectory);
    EXPECT_EQ(blocked.error().details(), std::vector<std::string>{path("plain/sub")});
}

// One file by identity however it is named; a folder, a missing path and another file are not it.
TEST_F(Files, SameFileGoesByIdentity) {
    ASSERT_TRUE(replace_file(path("one.png"), bytes_of("1")));
    ASSERT_TRUE(replace_file(path("two.png"), bytes_of("1")));
    EXPECT_TRUE(same_file(path("one.png"), path("./one.png")));
    EXPECT_FALSE(same_file(path("one.png"), path("two.png")));
    EXPECT_FALSE(same_file(path("one.png"), path("missing.png")));
    EXPECT_FALSE(same_file(path(""), path("")));
    // The folder a test runs in is on a local disk.
    EXPECT_EQ(file_system_kind(path("")), FileSystemKind::Local);
}

}  // namespace
}  // namespace minkpix
