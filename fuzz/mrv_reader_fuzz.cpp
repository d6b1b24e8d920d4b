// Feeds arbitrary bytes to the cache file reader as a whole file and as a
// head alone, then uses whatever it left in the frame, so that the sanitizers
// see any read or write outside what the file really held.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "cacheloader/frame_data.h"
#include "cacheloader/mrv_reader.h"

namespace {

const uint8_t* input = nullptr;
size_t inputSize = 0;

FILE* openInput(const char*, const char*) {
    // fmemopen refuses an empty buffer; an empty file then reads as missing.
    return inputSize ? fmemopen(const_cast<uint8_t*>(input), inputSize, "rb") : nullptr;
}

void noPause(uint32_t) {}

void useFrame(SolvaneFrameData& frame) {
    for (int32_t id = 0; id < SolvaneFrameData::kChannelCount; ++id) (void)frame.GetChannel(id);
    for (int32_t g = 0; g < frame.GetPrtGroupCount(); ++g) {
        ISolvaneFXPrtGroup* group = frame.GetPrtGroup(g);
        (void)group->FindParticleById(1);
        const int32_t count = group->GetParticleCount();
        for (int32_t i : {0, count / 2, count - 1}) {
            char value[12];
            for (int32_t channel = 0; channel < 13; ++channel) (void)group->GetParticleChannel(i, channel, value);
        }
    }
}

}  // namespace

// A few bytes can rightly describe a huge grid or particle count (a constant
// stream fills any size), so memory is made to run out early: the reader
// must then end with a status, not crash.
namespace {

constexpr size_t kAllocationLimit = size_t{64} << 20;

void* allocate(size_t size) noexcept { return size > kAllocationLimit ? nullptr : std::malloc(size ? size : 1); }

void* allocateOrThrow(size_t size) {
    void* block = allocate(size);
    if (!block) throw std::bad_alloc();
    return block;
}

}  // namespace

void* operator new(size_t size) { return allocateOrThrow(size); }
void* operator new[](size_t size) { return allocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input = data;
    inputSize = size;
    SetMrvFileAccess({openInput, noPause});
    for (bool headerOnly : {false, true}) {
        SolvaneFrameData frame;
        (void)frame.ImportMrv("fuzz.mrv", true, headerOnly);
        useFrame(frame);
        frame.FreeChannels();
    }
    return 0;
}
