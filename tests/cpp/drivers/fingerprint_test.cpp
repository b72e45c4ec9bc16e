// The engine fingerprint the build computes for the cache (tools/fingerprint.sh), run on a small tree
// of its own: it follows every source that decides the bytes and nothing else.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/scratch.h"

namespace minkpix::drivers {
namespace {

namespace fs = std::filesystem;

const fs::path kScript = fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "tools" /
                         "fingerprint.sh";

void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The fingerprint of the tree at `root`, as the header the script writes holds it.
std::string fingerprint(const fs::path& root) {
    const fs::path header = root / "src/drivers/engine_fingerprint.h";
    const std::string command = "sh '" + kScript.string() + "' '" + root.string() + "' '" + header.string() + "'";
    if (std::system(command.c_str()) != 0) return "<failed>";
    std::ifstream in(header);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const auto at = all.find("MINKPIX_ENGINE_FINGERPRINT");
    return at == std::string::npos ? "<none>" : all.substr(at);
}

TEST(EngineFingerprint, ChangesWithEveryEngineSourceAndOnlyWithThem) {
    testing::ScratchDir dir;
    const fs::path root = dir.root();
    put(root / "src/pressling/filters.cpp", "int filter() { return 1; }\n");
    put(root / "src/vendor/zopfli/deflate.c", "int zopfli;\n");
    put(root / "src/jpeg/codec.cpp", "int codec;\n");
    put(root / "src/binding/init.cpp", "int r;\n");
    const std::string first = fingerprint(root);
    ASSERT_EQ(first.find('<'), std::string::npos) << first;
    EXPECT_EQ(fingerprint(root), first);

    // What does not decide the bytes, and line ends, leave it alone.
    put(root / "src/binding/init.cpp", "int r2;\n");
    put(root / "src/pressling/filters.o", "object");
    put(root / "src/pressling/filters.cpp", "int filter() { return 1; }\r\n");
    EXPECT_EQ(fingerprint(root), first);

    const struct {
        const char* file;
        const char* text;
    } engine_changes[] = {
        {"src/pressling/filters.cpp", "int filter() { return 2; }\n"},
        {"src/vendor/zopfli/deflate.c", "int zopfli2;\n"},
        {"src/jpeg/codec.cpp", "int codec2;\n"},
        {"src/tintcut/new_file.cpp", "\n"},
    };
    std::string before = first;
    for (const auto& change : engine_changes) {
        put(root / change.file, change.text);
        const std::string after = fingerprint(root);
        EXPECT_NE(after, before) << change.file;
        before = after;
    }
}

}  // namespace
}  // namespace minkpix::drivers
