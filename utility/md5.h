#pragma once

#include <cstdint>

// MD5 (RFC 1321). A corruption check, not a proof of origin: anyone can
// recompute it.

struct MD5Context {
    void init();
    void update(const void* data, uint32_t size);
    // Pads, hashes what is left and writes the digest; init before reuse.
    void final(unsigned char digest[16]);
    // Hashes one 64-byte block into state.
    void transform(const unsigned char block[64]);

    uint32_t state[4];
    uint32_t count[2];  // bits hashed so far, low word first
    unsigned char buffer[64];
};

namespace KUtils {

void md5(const void* data, uint32_t size, unsigned char digest[16]);

}  // namespace KUtils
