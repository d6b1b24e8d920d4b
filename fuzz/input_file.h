#pragma once

// The fuzz input as the one file the cache file reader opens, whatever its
// path, with no pauses between tries.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "cacheloader/mrv_reader.h"

namespace {

const uint8_t* input = nullptr;
size_t inputSize = 0;

FILE* openInput(const char*, const char*) {
    // fmemopen refuses an empty buffer; an empty file then reads as missing.
    return inputSize ? fmemopen(const_cast<uint8_t*>(input), inputSize, "rb") : nullptr;
}

void noPause(uint32_t) {}

void readInputAsFile(const uint8_t* data, size_t size) {
    input = data;
    inputSize = size;
    SetMrvFileAccess({openInput, noPause});
}

}  // namespace
