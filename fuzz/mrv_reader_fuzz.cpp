// Feeds arbitrary bytes to the cache file reader as a whole file and as a
// head alone, then uses whatever it left in the frame, so that the sanitizers
// see any read or write outside what the file really held.

#include <cstddef>
#include <cstdint>

#include "cacheloader/frame_data.h"
#include "cacheloader/mrv_reader.h"
#include "fuzz/allocation_limit.h"
#include "fuzz/input_file.h"

namespace {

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    readInputAsFile(data, size);
    const InputMemoryBudget budget;
    for (bool headerOnly : {false, true}) {
        SolvaneFrameData frame;
        (void)frame.ImportMrv("fuzz.mrv", true, headerOnly);
        useFrame(frame);
        frame.FreeChannels();
    }
    return 0;
}
