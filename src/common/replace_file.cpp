// The safe replacement of a file's content, written once for every system over the primitives of
// system_files.h: a temporary file beside the target, written, flushed and renamed over it; for a
// file that other hard links share, a copy into the file itself that is undone when it stops half
// way. Which step failed decides the error kind, here and only here.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>

#include "common/files.h"
#include "path_parts.h"
#include "system_files.h"
#include "testing.h"

namespace minkpix {
namespace {

using system_files::Entry;
using system_files::Native;
using system_files::OpenFile;

std::atomic<files_testing::BeforeRenameSeam> before_rename_seam{nullptr};
std::atomic<files_testing::InPlaceCopySeam> in_place_copy_seam{nullptr};

// A temporary file that is removed unless it was renamed into place.
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!path_.empty()) system_files::remove_file(path_);
    }
    void track(std::string path) { path_ = std::move(path); }
    const std::string& path() const { return path_; }
    void release() { path_.clear(); }

private:
    std::string path_;
};

// The failures of replace_file, by step.
struct WriteErrors {
    const std::string& path;
    Error create(int code) const { return Error::os(ErrorKind::CreateOutput, code, {path}); }
    Error permissions(int code) const { return Error::os(ErrorKind::SetPermissions, code); }
    Error write(int code) const { return Error::os(ErrorKind::WriteOutput, code, {path}); }
};

int write_all(Native file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        int error = 0;
        const std::int64_t written = system_files::write_some(file, bytes, error);
        if (written < 0) return error;
        if (written == 0) return EIO;  // a system that takes nothing and reports nothing would loop here
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return 0;
}

// A new, empty file beside `target` with a name nobody else uses.
int create_temporary(const std::string& target, TemporaryFile& temporary, OpenFile& file) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = path_parts::temporary_name(target);
        const int error = system_files::create_new(candidate, file);
        if (error == 0) {
            temporary.track(std::move(candidate));
            return 0;
        }
        if (error != EEXIST) return error;
    }
    return EEXIST;
}

// Large enough that a big file takes few calls, small enough that the test seam sees a copy that is
// under way.
constexpr std::size_t kPiece = std::size_t{1} << 20;

int write_pieces(Native file, const std::string& path, std::span<const std::uint8_t> bytes) {
    if (int error = system_files::seek(file, 0)) return error;
    std::size_t copied = 0;
    while (copied < bytes.size()) {
        const std::size_t length = std::min(kPiece, bytes.size() - copied);
        if (int error = write_all(file, bytes.subspan(copied, length))) return error;
        copied += length;
        if (const auto seam = in_place_copy_seam.load()) {
            if (int error = seam(path, copied)) return error;
        }
    }
    return 0;
}

// Writes `bytes` over the content of `file` (the file `path` names), cuts it to their length and
// flushes it. When a step fails, `original` (the content as it was) is written back and the file cut
// to its length, best effort, before the errno of the failed step is returned.
int copy_over(Native file, const std::string& path, std::span<const std::uint8_t> bytes,
              std::span<const std::uint8_t> original) {
    int error = write_pieces(file, path, bytes);
    if (error == 0) error = system_files::resize(file, bytes.size());
    if (error == 0) error = system_files::flush(file);
    if (error == 0) return 0;
    if (system_files::seek(file, 0) == 0 && write_all(file, original) == 0 &&
        system_files::resize(file, original.size()) == 0)
        static_cast<void>(system_files::flush(file));
    return error;
}

// The new bytes into `target` itself, which other names share: a rename would give them to one name
// only. Its old content is held in memory for the copy, which puts it back, with the old permissions,
// when it fails half way; the file's owner stays as it is.
Status copy_into_linked_file(const std::string& target, const Entry& existing, std::span<const std::uint8_t> bytes,
                             std::optional<Permissions> mode, const WriteErrors& errors) {
    auto original = read_file(target);
    if (!original) return errors.create(original.error().os_code());
    OpenFile file;
    if (int error = system_files::open_for_writing(target, false, file)) return errors.create(error);
    if (mode) {
        if (int error = system_files::set_permissions(file.get(), *mode)) return errors.permissions(error);
    }
    if (int error = copy_over(file.get(), target, bytes, *original)) {
        if (mode) static_cast<void>(system_files::set_permissions(file.get(), existing.permissions));
        return errors.write(error);
    }
    if (int error = file.close()) return errors.write(error);
    return ok_status();
}

// Something that is not a regular file (a device, a pipe) has no content to lose: write into it.
Status write_in_place(const std::string& target, std::span<const std::uint8_t> bytes, std::optional<Permissions> mode,
                      const WriteErrors& errors) {
    OpenFile file;
    if (int error = system_files::open_for_writing(target, true, file)) return errors.create(error);
    if (mode) {
        if (int error = system_files::set_permissions(file.get(), *mode)) return errors.permissions(error);
    }
    if (int error = write_all(file.get(), bytes)) return errors.write(error);
    if (int error = file.close()) return errors.write(error);
    return ok_status();
}

Status replace_file_unguarded(const std::string& path, std::span<const std::uint8_t> bytes,
                              std::optional<Permissions> mode) {
    const WriteErrors errors{path};
    std::string target;
    if (int error = system_files::write_target(path, target)) return errors.create(error);
    if (path_parts::name_of(target).empty()) return errors.create(EISDIR);

    Entry existing;
    if (int error = system_files::examine(target, existing)) return errors.create(error);
    switch (existing.kind) {
        case Entry::Kind::Directory: return errors.create(EISDIR);
        case Entry::Kind::Other: return write_in_place(target, bytes, mode, errors);
        // Replacing by rename would get past a file that may not be written; refuse as opening it would.
        case Entry::Kind::Regular:
            if (existing.write_refused) return errors.create(existing.write_refused);
            break;
        case Entry::Kind::Missing: break;
    }
    const bool exists = existing.kind == Entry::Kind::Regular;

    // Declared in this order so that the file is closed before its temporary is removed, which
    // Windows refuses for a file still open.
    TemporaryFile temporary;
    OpenFile file;
    if (int error = create_temporary(target, temporary, file)) return errors.create(error);
    if (exists) system_files::keep_owner(file.get(), existing);
    std::optional<Permissions> final_mode = mode;
    if (!final_mode && exists) final_mode = existing.permissions;
    if (final_mode) {
        if (int error = system_files::set_permissions(file.get(), *final_mode)) return errors.permissions(error);
    }
    if (int error = write_all(file.get(), bytes)) return errors.write(error);
    if (int error = system_files::flush(file.get())) return errors.write(error);
    if (int error = file.close()) return errors.write(error);
    if (exists && existing.links > 1) return copy_into_linked_file(target, existing, bytes, mode, errors);

    if (const auto seam = before_rename_seam.load()) {
        if (int error = seam(temporary.path(), target)) return errors.write(error);
    }
    if (int error = system_files::rename_over(temporary.path(), target)) return errors.write(error);
    temporary.release();
    system_files::flush_folder(path_parts::directory_of(target));
    return ok_status();
}

}  // namespace

void files_testing::set_before_rename_seam(BeforeRenameSeam seam) { before_rename_seam.store(seam); }
void files_testing::set_in_place_copy_seam(InPlaceCopySeam seam) { in_place_copy_seam.store(seam); }

Status replace_file(const std::string& path, std::span<const std::uint8_t> bytes, std::optional<Permissions> mode) {
    try {
        return replace_file_unguarded(path, bytes, mode);
    } catch (const std::bad_alloc&) {
        return Error::os(ErrorKind::CreateOutput, ENOMEM, {path});
    }
}

}  // namespace minkpix
