// A stand-in import plug-in for the cache loader's tests, built once for each
// format (TEST_PLUGIN_VDB selects "ImportFrameVDB") and each fault:
//   TEST_PLUGIN_INITFAIL  "Initialize" always fails
//   TEST_PLUGIN_NOENTRY   "GetAvailableChannels" is not exported
//   TEST_PLUGIN_ERROR     the import fills the frame, then returns status 9
// Otherwise "Initialize" returns the int32 its argument points at (0 for null).
//
// Its frame files are text, one item per line:
//   transform <c0x c0y c0z c1x c1y c1z c2x c2y c2z ox oy oz>
//   grid <name> <type code> <resX> <resY> <resZ> <a> <bx> <by> <bz>
//   blocks <n>
// Cell (x, y, z) of a grid holds a + bx·x + by·y + bz·z. The type code is
// reported as given. "blocks" makes the import leave a block list of n words
// in the frame. A mapped grid goes to its record's channel; all grids an
// import delivers must share one resolution (status 5 otherwise); a file that
// cannot be read gives status 3.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cacheloader/channel_mapping.h"
#include "cacheloader/frame_data.h"

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Grid {
    std::string name;
    int32_t type = 0;
    int32_t resolution[3] = {};
    float base = 0;
    float slope[3] = {};
};

struct Description {
    std::vector<Grid> grids;
    bool hasTransform = false;
    Transform transform{};
    int32_t blockWords = 0;
};

constexpr int32_t kCannotRead = 3;
constexpr int32_t kMixedResolutions = 5;
#ifdef TEST_PLUGIN_ERROR
constexpr int32_t kFailingStatus = 9;
#endif

std::map<std::string, int> calls;
void* threadManager = nullptr;

bool readDescription(const char* path, Description& description) {
    std::ifstream file(path ? path : "");
    if (!file) return false;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string item;
        words >> item;
        if (item == "grid") {
            Grid grid;
            words >> grid.name >> grid.type >> grid.resolution[0] >> grid.resolution[1] >> grid.resolution[2] >>
                grid.base >> grid.slope[0] >> grid.slope[1] >> grid.slope[2];
            description.grids.push_back(grid);
        } else if (item == "transform") {
            float* values = &description.transform.m.column[0].x;
            for (int i = 0; i < 12; ++i) words >> values[i];
            description.hasTransform = true;
        } else if (item == "blocks") {
            words >> description.blockWords;
        }
        if (words.fail()) return false;
    }
    return true;
}

const Grid* findGrid(const Description& description, const char* name) {
    for (const Grid& grid : description.grids) {
        if (grid.name == name) return &grid;
    }
    return nullptr;
}

float* fillGrid(const Grid& grid) {
    const int32_t* r = grid.resolution;
    float* values = new float[static_cast<size_t>(r[0]) * r[1] * r[2]];
    for (int32_t z = 0; z < r[2]; ++z) {
        for (int32_t y = 0; y < r[1]; ++y) {
            for (int32_t x = 0; x < r[0]; ++x) {
                values[x + r[0] * (y + r[1] * z)] =
                    grid.base + grid.slope[0] * x + grid.slope[1] * y + grid.slope[2] * z;
            }
        }
    }
    return values;
}

bool sameResolution(const int32_t* a, const int32_t* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

int32_t importFrame(const char* path, SolvaneFrameData* frame, int32_t headerOnly, CacheIO::GridMapping* records,
                    int32_t count) {
    ++calls["Import"];
    Description description;
    if (!readDescription(path, description)) return kCannotRead;
    if (description.hasTransform) frame->transform = description.transform;
    bool delivered = false;
    for (int32_t i = 0; i < count; ++i) {
        const Grid* grid = findGrid(description, records[i].name.Text());
        const int32_t id = records[i].channel;
        if (!grid || id < 0 || id >= SolvaneFrameData::kChannelCount) continue;
        if (delivered && !sameResolution(frame->resolution, grid->resolution)) return kMixedResolutions;
        for (int axis = 0; axis < 3; ++axis) frame->resolution[axis] = grid->resolution[axis];
        delivered = true;
        frame->channelMask = static_cast<int32_t>(static_cast<uint32_t>(frame->channelMask) | (1u << id));
        if (headerOnly) continue;
        delete[] frame->channels[id];
        frame->channels[id] = fillGrid(*grid);
    }
    if (description.blockWords > 0) {
        frame->blocks = new int32_t[static_cast<size_t>(description.blockWords)]();
        frame->dataSize = description.blockWords;
    }
#ifdef TEST_PLUGIN_ERROR
    return kFailingStatus;
#else
    return 0;
#endif
}

__attribute__((destructor)) void reportUnload() {
    const char* log = std::getenv("TEST_PLUGIN_UNLOAD_LOG");
    if (!log) return;
    if (FILE* file = std::fopen(log, "a")) {
        std::fprintf(file, "%s\n", TEST_PLUGIN_NAME);
        std::fclose(file);
    }
}

}  // namespace

PLUGIN_EXPORT int32_t Initialize(void* initArg) {
    ++calls["Initialize"];
#ifdef TEST_PLUGIN_INITFAIL
    (void)initArg;
    return 1;
#else
    return initArg ? *static_cast<const int32_t*>(initArg) : 0;
#endif
}

// Refuses a null manager.
PLUGIN_EXPORT int32_t SetThreadManager(void* manager) {
    ++calls["SetThreadManager"];
    threadManager = manager;
    return manager ? 1 : 0;
}

PLUGIN_EXPORT void ReleaseThreadManager() {
    ++calls["ReleaseThreadManager"];
    threadManager = nullptr;
}

#ifdef TEST_PLUGIN_VDB
PLUGIN_EXPORT int32_t ImportFrameVDB(const char* path, SolvaneFrameData* frame, int32_t headerOnly,
                                     CacheIO::GridMapping* records, int32_t count) {
    return importFrame(path, frame, headerOnly, records, count);
}
#else
PLUGIN_EXPORT int32_t ImportFrameF3D(const char* path, SolvaneFrameData* frame, int32_t headerOnly,
                                     CacheIO::GridMapping* records, int32_t count) {
    return importFrame(path, frame, headerOnly, records, count);
}
#endif

#ifndef TEST_PLUGIN_NOENTRY
PLUGIN_EXPORT void GetAvailableChannels(const char* path, iArray<CacheIO::AvaiableChannels>* list) {
    ++calls["GetAvailableChannels"];
    Description description;
    if (!readDescription(path, description)) return;
    for (const Grid& grid : description.grids) {
        CacheIO::AvaiableChannels* channel = list->AddNew();
        channel->name.Assign(grid.name.c_str());
        channel->type = grid.type;
    }
}
#endif

// For the tests: how often an entry point ("Import" for either import) ran,
// and the thread manager last handed over.
PLUGIN_EXPORT int testPluginCalls(const char* entry) { return calls[entry]; }

PLUGIN_EXPORT void* testPluginThreadManager() { return threadManager; }
