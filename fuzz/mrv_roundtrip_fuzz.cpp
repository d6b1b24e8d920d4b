// Reads arbitrary bytes as a cache file; when they read, writes the frame
// with the writer and reads that file back. The two reads must agree on
// everything a host can ask of a frame, bit for bit; any difference aborts.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cacheloader/frame_data.h"
#include "cacheloader/mrv_reader.h"
#include "fuzz/allocation_limit.h"
#include "fuzz/input_file.h"

namespace {

// The file every frame is written to, removed when the program ends.
class ScratchFile {
public:
    ScratchFile() {
        char pattern[] = "/tmp/mrv_roundtrip_fuzz.XXXXXX";
        const int descriptor = mkstemp(pattern);
        if (descriptor >= 0) close(descriptor);
        path_ = pattern;
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const std::string& scratchFile() {
    static const ScratchFile file;
    return file.path();
}

// Grids, and the particle velocities sampled from them, are decoded as they
// are asked for: once the input's memory budget has run out, one frame may
// lack what the other decoded, which is no disagreement.
const InputMemoryBudget* inputBudget = nullptr;

void require(bool same, const char* what) {
    if (same || inputBudget->Exhausted()) return;
    std::fprintf(stderr, "the frame read back differs: %s\n", what);
    std::abort();
}

bool sameBytes(const void* a, const void* b, size_t length) { return std::memcmp(a, b, length) == 0; }

bool carriesId(ISolvaneFXPrtGroup& group, int32_t particle, int64_t id) {
    int64_t found = 0;
    return particle < 0 || (group.GetParticleChannel(particle, 10, &found) && found == id);
}

// Some particles of a large group, spread from the first to the last.
constexpr int32_t kComparedParticles = 257;

void compareGroups(ISolvaneFXPrtGroup& a, ISolvaneFXPrtGroup& b) {
    require(std::strcmp(a.GetName(), b.GetName()) == 0, "group name");
    const int32_t count = a.GetParticleCount();
    require(count == b.GetParticleCount(), "particle count");
    const int32_t step = count > kComparedParticles ? count / kComparedParticles : 1;
    for (int32_t channel = 0; channel < SolvaneFrameData::kChannelCount; ++channel) {
        require(a.HasChannel(channel) == b.HasChannel(channel), "particle channel presence");
        for (int32_t i = 0; i < count; i += step) {
            char valueA[16] = {};
            char valueB[16] = {};
            const bool gotA = a.GetParticleChannel(i, channel, valueA);
            const bool gotB = b.GetParticleChannel(i, channel, valueB);
            require(gotA == gotB, "particle value presence");
            require(sameBytes(valueA, valueB, sizeof valueA), "particle value");
        }
    }
    // Ids that repeat, or that a file holds out of order without an index,
    // let each read find another particle; whatever a read finds must carry
    // the id sought.
    for (int32_t i = 0; i < count; i += step) {
        int64_t id = 0;
        if (!a.GetParticleChannel(i, 10, &id)) break;
        require(carriesId(a, a.FindParticleById(id), id) && carriesId(b, b.FindParticleById(id), id),
                "particle found by id");
    }
}

void compareFrames(SolvaneFrameData& a, SolvaneFrameData& b) {
    require(sameBytes(a.resolution, b.resolution, sizeof a.resolution), "resolution");
    float transformA[12];
    float transformB[12];
    a.GetTransform(transformA);
    b.GetTransform(transformB);
    require(sameBytes(transformA, transformB, sizeof transformA), "transform");
    require(a.frameNumber == b.frameNumber, "frame number");
    const size_t cells = static_cast<size_t>(a.CellCount());
    for (int32_t id = 0; id < SolvaneFrameData::kChannelCount; ++id) {
        const float* channelA = a.GetChannel(id);
        const float* channelB = b.GetChannel(id);
        require((channelA == nullptr) == (channelB == nullptr), "grid channel presence");
        if (channelA && channelB) require(sameBytes(channelA, channelB, cells * sizeof(float)), "grid channel values");
    }
    const int32_t groups = a.GetPrtGroupCount();
    require(groups == b.GetPrtGroupCount(), "group count");
    for (int32_t g = 0; g < groups; ++g) compareGroups(*a.GetPrtGroup(g), *b.GetPrtGroup(g));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    readInputAsFile(data, size);
    const InputMemoryBudget budget;
    inputBudget = &budget;
    SolvaneFrameData first;
    const int status = first.ImportMrv("fuzz.mrv", true, false);
    SetMrvFileAccess(DefaultMrvFileAccess());
    // A read that ran short of memory may have left out a channel it could not decode.
    if (status != LoadStatus::Loaded || budget.Exhausted()) return 0;
    const std::string& path = scratchFile();
    if (first.ExportMrv(path.c_str(), first.channelMask) != LoadStatus::Loaded) return 0;
    SolvaneFrameData second;
    const int secondStatus = second.ImportMrv(path.c_str(), true, false);
    if (budget.Exhausted()) return 0;
    require(secondStatus == LoadStatus::Loaded, "the written file does not read");
    compareFrames(first, second);
    return 0;
}
