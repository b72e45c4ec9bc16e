// Which ancillary chunks (PNG) and APPn/COM markers (JPEG) an output keeps: one policy, named once,
// for the engine, the JPEG code and the drivers alike.
#pragma once

#include <cstdint>

namespace minkpix {

// `Safe` keeps what shows the picture (colour profiles and colour-space chunks, the physical size,
// the Exif orientation); `All` drops every ancillary chunk and marker; `None` keeps every one that
// stays valid.
enum class StripPolicy : std::uint8_t { Safe, All, None };

}  // namespace minkpix
