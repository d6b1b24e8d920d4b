#pragma once

#include <climits>
#include <cstdint>

#include "cacheloader/frame_data.h"
#include "cacheloader/geometry.h"
#include "cacheloader/istring.h"

// Shows the frame of a cache sequence for a frame number that may fall
// between two files: the two neighbours are blended. Frames come from the
// open-frame table, shared with IMrv::New. A player is used from one thread
// at a time.
namespace SolvaneFrame {

// Maps a time onto a frame number (TimeToFrame).
struct PlayMode {
    static constexpr int32_t kOnce = 0;  // outside the range: hold or no frame
    static constexpr int32_t kFixed = 1;
    static constexpr int32_t kLoop = 2;

    float speed = 1;  // frames per unit of time
    int32_t offset = 0;
    int32_t start = 0;
    int32_t length = 0;  // frames, before scaling by speed
    float fixed = 0;     // the time of the fixed mode
    int32_t mode = kOnce;
    int32_t hold = 0;  // nonzero: the once mode clamps a time outside the range
    int32_t fade = 0;  // frames over which the loop-seam fraction runs from 1 to 0
};

// The frame number in steps for time (in steps) with stepsPerFrame, mapped
// by the play mode when usePlayMode is set. INT_MIN for no frame: a time
// outside a once-mode range without hold, a NaN time, or stepsPerFrame of 0
// or less. In loop mode, fraction (when given) receives the loop-seam
// fraction or -1, and frame (when given) the same point one loop later.
int32_t TimeToFrame(int32_t time, int32_t stepsPerFrame, bool usePlayMode, const PlayMode& playMode, float* fraction,
                    int32_t* frame);

// Puts the shared frame of the pattern's file for frame into slot: the open
// one with the same path and mapping (one more reference), or a newly loaded
// one added to the open-frame table. With releaseOld the frame the slot held
// is given back. On failure the slot is cleared. 0, 3 when the sequence has no
// such file, or the status of the load.
int AcquireFrame(IMrv** slot, int32_t frame, const char* pattern, const char* mapping, bool exact, bool noRetry,
                 bool releaseOld);
// Empties frame and loads the pattern's file for frameNumber into it: 0, 3
// when the sequence has no such file, or the status of the load.
int LoadFrame(SolvaneFrameData* frame, int32_t frameNumber, const char* pattern, const char* mapping, bool exact,
              bool noRetry, bool headerOnly);

class FramePlayer {
public:
    // LoadFrame's results.
    static constexpr int kUnchanged = 1;
    static constexpr int kLoaded = 5;
    static constexpr int kGroupsNotBlended = 4;
    static constexpr int kFailed = 0;
    // mode of LoadFrame: read heads only.
    static constexpr int32_t kHeaderOnlyMode = 2;

    FramePlayer();
    // Gives back every shared frame it holds.
    ~FramePlayer();
    FramePlayer(const FramePlayer&) = delete;
    FramePlayer& operator=(const FramePlayer&) = delete;

    // Takes the filter switches and their settings ({edge threshold,
    // smoothing, noise amount} for temperature, smoke, colour, fuel, velocity)
    // and reloads the shown frame when they call for filtering it anew. 1
    // when it asked for a reload, 0 otherwise.
    int Update(bool temperature, bool smoke, bool colour, bool fuel, bool velocity, const float* temperatureSettings,
               const float* smokeSettings, const float* colourSettings, const float* fuelSettings,
               const float* velocitySettings, int32_t flags, int32_t stepsPerFrame);
    // Shows frame n (in steps of stepsPerFrame) of the path or pattern: a
    // fractional frame is the blend of its neighbours. An empty path shows an
    // empty grid of size (cells) and cellSize. kUnchanged when the frame is
    // shown already or failed before, kLoaded, kGroupsNotBlended (blended,
    // some particle groups left out) or kFailed.
    int LoadFrame(int32_t n, const char* path, int32_t flags, int32_t stepsPerFrame, const KUtils::Vector& size,
                  float cellSize, bool noRetry, bool axes, bool exact, int32_t timeFactor, int32_t mode,
                  const char* mappingText);
    // Shows frames a and b blended at weight; one alone when the other is missing.
    int LoadAndBlend(int32_t a, int32_t b, float weight, const char* path, const char* mappingText, int32_t flags,
                     bool noRetry, bool exact, int32_t timeFactor);
    // Runs the edge and smoothing filters on the private frame's channels
    // that the filter mask selects.
    void ApplyFilters();
    // The bookkeeping of a failed load: nothing shown, and a failure other
    // than a missing file or plug-in remembered.
    void Release(int status, int32_t n, const char* path, const char* mappingText);
    // The bookkeeping of a successful load; a frame must be shown.
    void SetSource(int status, int32_t n, const char* path, bool keepStatus, const char* mappingText);
    // Gives back every shared frame and empties the private frame but for
    // its decoded channels and blend sources. 0.
    int Clear();
    void FreeChannels();
    void FreeBlendSources();
    // settings[c] = {edge threshold, smoothing, noise amount} of channel c,
    // taken for the channels of mask. Nothing is reloaded.
    void SetFilters(int32_t mask, const float (*settings)[3]);

    float fixedWeight = -1;  // 0 or more: a whole frame is blended with fixedPartner
    int32_t fixedPartner = 0;
    int32_t frameNumber = INT_MIN;
    iString path;
    int32_t filterMask = 0;
    float edgeThreshold[SolvaneFrameData::kChannelCount];
    float smoothing[SolvaneFrameData::kChannelCount];
    float noiseAmount[SolvaneFrameData::kChannelCount];
    IMrv* sourceA = nullptr;
    IMrv* sourceB = nullptr;
    SolvaneFrameData headerSources[2];
    SolvaneFrameData privateFrame;
    IMrv* current = nullptr;
    IMrv* base = nullptr;
    int32_t lastStatus = 0;
    int32_t failedFrame = INT_MIN;
    iString failedPath;
    iString failedMapping;

private:
    bool isShowing(const SolvaneFrameData& frame) const { return current == &frame; }
    void giveBack(IMrv*& frame);
    int fail(int status, int32_t n, const char* path, const char* mappingText, bool log);
    int blendInto(SolvaneFrameData& a, SolvaneFrameData& b, float weight, int32_t flags, int32_t changed,
                  int32_t timeFactor);
};

}  // namespace SolvaneFrame
