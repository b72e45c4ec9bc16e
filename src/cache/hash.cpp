/*
 * Turns bytes into the 128-bit XXH3 digest the store uses to check cached outputs for damage.
 */
#include <xxhash.h>

#include "cache/cache.h"

namespace minkpix::cache {

Digest hash_bytes(std::span<const std::uint8_t> bytes) {
    const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
    XXH128_canonical_t canonical;
    // The canonical form is big-endian on every machine, so stored digests stay comparable.
    XXH128_canonicalFromHash(&canonical, hash);
    Digest digest;
    static_assert(sizeof(canonical.digest) == sizeof(Digest));
    for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = canonical.digest[i];
    return digest;
}

}  // namespace minkpix::cache
