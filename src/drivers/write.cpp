/*
 * Replaces the content first and sets the times second, because writing would reset them; the
 * first failing step ends the call.
 */
#include "write.h"

namespace minkpix::drivers {

Status write_output(const std::string& output, std::span<const std::uint8_t> bytes, const OutputWrite& how) {
    if (Status written = replace_file(output, bytes, how.mode); !written) {
        // Only the errno is carried over, which drops the path already in the replacement's error.
        const Error why =
            how.system_reason ? Error::os(ErrorKind::OsWrite, written.error().os_code()) : written.error();
        return why.wrapped_in(how.failure, {how.named});
    }
    if (how.times) {
        // On failure here, the output already holds the new bytes.
        if (Status timed = copy_file_times(*how.times, output); !timed)
            return timed.error().wrapped_in(how.failure, {how.named});
    }
    return ok_status();
}

}  // namespace minkpix::drivers
