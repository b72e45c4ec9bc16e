#include "zopfli.h"

#include <cstdlib>
#include <memory>

#include <zopfli/zlib_container.h>
#include <zopfli/zopfli.h>

namespace pressling {
namespace {

struct MallocDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};

}  // namespace

unsigned zopfli_iterations(std::uint64_t size) {
    // zopfli's own advice: 15 for small inputs, 5 once they reach megabytes.
    if (size <= 256 * 1024) return 15;
    if (size <= 2 * 1024 * 1024) return 10;
    return 5;
}

Bytes zopfli_deflate(std::span<const std::uint8_t> data, unsigned iterations) {
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = static_cast<int>(iterations);

    unsigned char* out = nullptr;
    std::size_t out_size = 0;
    ZopfliZlibCompress(&options, data.data(), data.size(), &out, &out_size);
    const std::unique_ptr<unsigned char, MallocDeleter> owned(out);
    return Bytes(out, out + out_size);
}

}  // namespace pressling
