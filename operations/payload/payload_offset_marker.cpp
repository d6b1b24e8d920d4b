#include "operations/payload/payload_offset.h"

namespace {

// The marker with every byte flipped by flipMask, which is read at run time
// so that the compiler cannot put the plain bytes back together.
constexpr unsigned char kMaskedMarker[kPayloadOffsetFieldSize] = {0xa0, 0xbd, 0xb6, 0xb1, 0xbe, 0xad, 0xa6,
                                                                  0xb6, 0xb2, 0xbe, 0xb8, 0xba, 0xb0, 0xb9,
                                                                  0xb9, 0xac, 0xba, 0xab, 0xa0, 0xff};
volatile unsigned char flipMask = 0xff;

}  // namespace

std::string PayloadOffsetMarker() {
    std::string marker(kPayloadOffsetFieldSize, '\0');
    const unsigned char mask = flipMask;
    for (int i = 0; i < kPayloadOffsetFieldSize; ++i) marker[i] = static_cast<char>(kMaskedMarker[i] ^ mask);
    return marker;
}
