#include "png_file.h"

#include <algorithm>
#include <cerrno>
#include <iterator>

#include <fcntl.h>

#include "common/files.h"
#include "common/text.h"
#include "png/png.h"

namespace pressling {

Result<InputFile> read_png_file(const std::string& input, bool preserve) {
    InputFile file;
    if (preserve) {
        struct stat st {};
        if (::stat(input.c_str(), &st) != 0)
            return Error::os(ErrorKind::ReadMetadata, errno, {minkpix::quote_path(input)});
        file.metadata = st;
    }

    minkpix::FileDescriptor fd(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return Error(ErrorKind::OpenForReading);

    struct stat st {};
    const std::size_t size_hint =
        ::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    file.bytes.reserve(std::max<std::size_t>(size_hint, 8));

    file.bytes.resize(8);
    for (std::size_t have = 0; have < 8;) {
        const ssize_t n = minkpix::read_some(fd.get(), file.bytes.data() + have, 8 - have);
        if (n <= 0) return check_png_start(std::span(file.bytes).first(have)).error();
        have += static_cast<std::size_t>(n);
    }
    if (Status start = check_png_start(file.bytes); !start) return start.error();

    // Fill the capacity the size promised; beyond it (a growing file, a pipe) read in slices, so that
    // detecting the end costs no reallocation of the whole buffer.
    for (;;) {
        const std::size_t have = file.bytes.size();
        ssize_t n;
        if (file.bytes.capacity() > have) {
            file.bytes.resize(file.bytes.capacity());
            n = minkpix::read_some(fd.get(), file.bytes.data() + have, file.bytes.size() - have);
            file.bytes.resize(have + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        } else {
            std::uint8_t slice[8192];
            n = minkpix::read_some(fd.get(), slice, sizeof slice);
            if (n > 0) file.bytes.insert(file.bytes.end(), slice, slice + n);
        }
        if (n < 0) return Error(ErrorKind::ReadFromFile);
        if (n == 0) break;
    }
    return file;
}

Status check_png_start(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < sizeof kPngSignature) return Error(ErrorKind::InputTooSmall);
    if (!std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin()))
        return Error(ErrorKind::InvalidPngHeader);
    return minkpix::ok_status();
}

}  // namespace pressling
