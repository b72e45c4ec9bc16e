/*
 * Loads a whole file into memory in two stages: the first eight bytes are read and checked on
 * their own, and only a match lets the rest be read until a read returns nothing. Metadata, when
 * wanted, is taken before the file is opened.
 */
#include "png_file.h"

#include <algorithm>
#include <iterator>

#include "common/files.h"
#include "common/text.h"
#include "png/png.h"

namespace pressling {

Result<InputFile> read_png_file(const std::string& input, bool preserve) {
    InputFile file;
    if (preserve) {
        auto metadata = minkpix::file_metadata(input);
        if (!metadata)
            return Error::os(ErrorKind::ReadMetadata, metadata.error().os_code(), {minkpix::quote_path(input)});
        file.metadata = *metadata;
    }

    auto opened = minkpix::InputFile::open(input);
    if (!opened) return Error(ErrorKind::OpenForReading);
    minkpix::InputFile& fd = *opened;
    int error = 0;

    const std::size_t size_hint = static_cast<std::size_t>(fd.size_hint());
    // At least eight, so that the signature fits even when the size hint is 0.
    file.bytes.reserve(std::max<std::size_t>(size_hint, 8));

    file.bytes.resize(8);
    // A single read may return fewer bytes than asked for, so the loop goes on until it has eight.
    for (std::size_t have = 0; have < 8;) {
        const std::int64_t n = fd.read_some(file.bytes.data() + have, 8 - have, error);
        // `have` is below eight here, so the check is bound to fail and error() has a value.
        if (n <= 0) return check_png_start(std::span(file.bytes).first(have)).error();
        have += static_cast<std::size_t>(n);
    }
    if (Status start = check_png_start(file.bytes); !start) return start.error();

    // Fill the capacity the size promised; beyond it (a growing file, a pipe) read in slices, so that
    // detecting the end costs no reallocation of the whole buffer.
    for (;;) {
        const std::size_t have = file.bytes.size();
        std::int64_t n;
        if (file.bytes.capacity() > have) {
            file.bytes.resize(file.bytes.capacity());
            n = fd.read_some(file.bytes.data() + have, file.bytes.size() - have, error);
            // Cuts the buffer back to the bytes that arrived: with 8 held, capacity 100 and 60
            // read, the size goes to 100 and then to 68. A negative count is taken as 0 so that
            // the size stays valid until the error is returned below.
            file.bytes.resize(have + static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
        } else {
            std::uint8_t slice[8192];
            n = fd.read_some(slice, sizeof slice, error);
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
