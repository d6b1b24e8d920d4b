#pragma once

#include <cstdint>
#include <string>

// The payload offset field: 20 bytes in the program's initialised data that
// hold "_BINARYIMAGEOFFSET_" and a NUL as built. Packaging finds the field in
// the program file, writes the offset at which the payload cabinet begins
// into its first four bytes (little-endian int32) and appends the cabinet.
constexpr int kPayloadOffsetFieldSize = 20;

// The offset in the field's first four bytes, read from memory each time.
int32_t ReadPayloadOffset();

// The field's bytes as built, for the packager and tests to find the field
// with. Made at run time, so that a program never holds them twice.
std::string PayloadOffsetMarker();
