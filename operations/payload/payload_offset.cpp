#include "operations/payload/payload_offset.h"

// Packaging changes the field in the file, so it must stay writable data that
// the compiler neither folds nor drops and the linker keeps.
__attribute__((used)) char binaryImageOffset[kPayloadOffsetFieldSize] = "_BINARYIMAGEOFFSET_";

int32_t ReadPayloadOffset() {
    const volatile unsigned char* field = reinterpret_cast<volatile unsigned char*>(binaryImageOffset);
    const uint32_t value = static_cast<uint32_t>(field[0]) | static_cast<uint32_t>(field[1]) << 8 |
                           static_cast<uint32_t>(field[2]) << 16 | static_cast<uint32_t>(field[3]) << 24;
    return static_cast<int32_t>(value);
}
