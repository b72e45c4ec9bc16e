#include "in_place_copy.h"

#include <algorithm>
#include <atomic>

#include "common/files.h"

namespace minkpix {
namespace {

std::atomic<files_testing::InPlaceCopyHook> in_place_copy_hook{nullptr};

// Large enough that a big file takes few calls, small enough that the test hook sees a copy that
// is under way.
constexpr std::size_t kPiece = std::size_t{1} << 20;

int write_pieces(in_place::Target& file, const std::string& path, std::span<const std::uint8_t> bytes) {
    std::uint64_t copied = 0;
    while (copied < bytes.size()) {
        const std::size_t length = std::min(kPiece, bytes.size() - static_cast<std::size_t>(copied));
        if (int error = file.write_at(copied, bytes.subspan(static_cast<std::size_t>(copied), length))) return error;
        copied += length;
        const auto hook = in_place_copy_hook.load();
        if (hook) {
            if (int error = hook(path, copied)) return error;
        }
    }
    return 0;
}

}  // namespace

void files_testing::set_in_place_copy_hook(InPlaceCopyHook hook) { in_place_copy_hook.store(hook); }

namespace in_place {

int copy_over(Target& file, const std::string& path, std::span<const std::uint8_t> bytes,
              std::span<const std::uint8_t> original) {
    int error = write_pieces(file, path, bytes);
    if (error == 0) error = file.resize(bytes.size());
    if (error == 0) error = file.flush();
    if (error == 0) return 0;
    // Best effort: the original's bytes go back where they were; the first failure is the one reported.
    if (file.write_at(0, original) == 0 && file.resize(original.size()) == 0) file.flush();
    return error;
}

}  // namespace in_place
}  // namespace minkpix
