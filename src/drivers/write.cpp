#include "write.h"

#include <optional>

#include "common/files.h"

namespace minkpix::drivers {

Status write_output(const std::string& input, const std::string& output, std::span<const std::uint8_t> bytes,
                    bool preserve) {
    std::optional<FileMetadata> attributes;
    if (preserve) {
        if (auto metadata = file_metadata(input)) attributes = *metadata;
    }
    std::optional<Permissions> mode;
    if (attributes) mode = attributes->permissions;
    if (Status written = replace_file(output, bytes, mode); !written)
        return Error::os(ErrorKind::OsWrite, written.error().os_code()).wrapped_in(ErrorKind::WriteFile, {output});
    if (attributes) {
        if (Status timed = copy_file_times(attributes->times, output); !timed)
            return timed.error().wrapped_in(ErrorKind::WriteFile, {output});
    }
    return ok_status();
}

}  // namespace minkpix::drivers
