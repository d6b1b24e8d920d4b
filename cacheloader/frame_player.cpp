/*
 * Turns a time into a frame number in steps, then shows that frame of a file sequence, blending
 * two neighbouring files when the number falls between them. FramePlayer::LoadFrame is the centre:
 * it turns away requests that are already shown or remembered as failed, then either calls
 * LoadAndBlend or loads a single frame. Shared frames come from AcquireFrame, which counts
 * references in openFrames under its guard, while blended, filtered, header-only and generated
 * frames live inside the player. current is the frame shown; base points at the frame behind it
 * and holds no reference of its own.
 */
#include "cacheloader/frame_player.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "cacheloader/frame_table.h"
#include "cacheloader/grid_filters.h"
#include "cacheloader/log_message.h"
#include "cacheloader/sequences.h"

namespace SolvaneFrame {

namespace {

constexpr int32_t kNoFrame = INT_MIN;
constexpr float kSmallestFraction = 0.00001f;
constexpr int32_t kHeaderOnlyFlags = 0xFFFF;
constexpr int32_t kFixedPartnerFlag = 0x100;
constexpr float kSmallestRange = 0.0001f;
constexpr float kSmallestFade = 0.000001f;
constexpr float kDefaultSmoothing = 0.5f;
constexpr float kDefaultNoise = 0.1f;
constexpr int32_t kFilterIterations = 3;
constexpr float kLowLevel = 5.0f;
constexpr float kLowAmbient = 0.01f;
constexpr float kHighAmbient = 300.1f;
constexpr int kSettingCount = 3;

// Channel bits of the filter switches, in the order Update takes them.
constexpr int32_t kGroupMasks[] = {0x2, 0x4, 0x380, 0x400, 0x70};

// An unchecked downcast. It holds because the frames this code puts into current and the two
// sources are all SolvaneFrameData objects.
SolvaneFrameData* dataOf(IMrv* frame) { return static_cast<SolvaneFrameData*>(frame); }

// Bit c of the mask stands for channel c: 0x380 selects channels 7, 8 and 9. The channel must lie
// in 0 to 31 for the shift to be defined.
bool selects(int32_t mask, int32_t channel) { return (static_cast<uint32_t>(mask) >> channel & 1u) != 0; }

bool missingFileOrPlugin(int status) {
    return status == LoadStatus::PluginNotLoaded || status == LoadStatus::CannotOpen;
}

// The place in a loop of length range: the loop's own arithmetic, adding or
// subtracting the length until d lies in [0, length], in one step.
float wrapIntoLoop(float d, float length) {
    if (d > length) {
        // A place 5 in a loop of 2 gives 1, but 4 gives 2 rather than 0, because repeated
        // subtraction would stop once d no longer exceeds the length.
        const float rest = std::fmod(d, length);
        return rest == 0 ? length : rest;
    }
    if (d < 0) {
        // fmod keeps the sign of d, so -0.5 in a loop of 2 gives -0.5 and one length is added to
        // reach 1.5.
        const float rest = std::fmod(d, length);
        return rest < 0 ? rest + length : rest;
    }
    return d;
}

}  // namespace

int32_t TimeToFrame(int32_t time, int32_t stepsPerFrame, bool usePlayMode, const PlayMode& m, float* fraction,
                    int32_t* frame) {
    if (stepsPerFrame <= 0) return kNoFrame;
    float d = static_cast<float>(time) / static_cast<float>(stepsPerFrame);
    if (usePlayMode && m.mode == PlayMode::kFixed) d = m.fixed;
    if (usePlayMode && (m.mode == PlayMode::kOnce || m.mode == PlayMode::kLoop)) {
        const float length = static_cast<float>(m.length) * m.speed;
        d = (d - static_cast<float>(m.start)) * m.speed;
        if (m.mode == PlayMode::kOnce) {
            // A length of about zero or below sets no range at all: the time then passes through
            // without being clamped or rejected.
            if (length > kSmallestRange && (d < 0 || d > length)) {
                if (!m.hold) return kNoFrame;
                d = std::min(std::max(d, 0.0f), length);
            }
        } else if (length > kSmallestRange) {
            d = wrapIntoLoop(d, length);
            // Both outputs are written only in loop mode with a usable length, so a caller has to
            // preset them. With a fade of 4 frames at speed 1, d = 1 gives 0.75, d = 4 gives 0,
            // and a later d gives -1.
            if (fraction) {
                const float fade = static_cast<float>(m.fade) * m.speed;
                *fraction = fade > kSmallestFade && fade >= d ? 1 - d / fade : -1;
            }
            // Counted in whole frames, whereas the return value is in steps: offset 10, length 2
            // and d = 0.5 give 12 here, but 1050 is returned at 100 steps per frame.
            if (frame) *frame = TruncateToInt32(static_cast<double>(m.offset) + length + d);
        }
        d += static_cast<float>(m.offset);
    }
    // TruncateToInt32 turns NaN into 0, which would pass for a real frame, so NaN is caught first.
    if (std::isnan(d)) return kNoFrame;
    // Rounds to the nearest step, halves upward, so float error in d does not drop a step.
    return TruncateToInt32(std::floor(static_cast<double>(stepsPerFrame) * d + 0.5));
}

int AcquireFrame(IMrv** slot, int32_t frame, const char* pattern, const char* mapping, bool exact, bool,
                 bool releaseOld) {
    // Remembers the old frame without giving it back yet. If the slot already holds the wanted
    // frame with a single reference, releasing it first would free it and force a reload.
    IMrv* const old = *slot;
    *slot = nullptr;
    SolvaneEnum::EnumFiles picker(frame, exact);
    const bool listed = SolvaneEnum::EnumSequence(picker, pattern, true);
    // Held through the load as well, so two threads asking for the same file cannot both load it
    // and list it twice. A std::mutex is not recursive, so nothing called from here on may lock
    // guard again.
    std::lock_guard<std::mutex> hold(openFrames.guard);
    SolvaneFrameData* open = listed ? openFrames.Find(picker.bestPath.Text(), mapping) : nullptr;
    if (open) {
        ++open->refCount;
        *slot = open;
    }
    // Given back whatever follows: the slot no longer holds it.
    if (releaseOld) openFrames.Release(old);
    if (!listed) return LoadStatus::CannotOpen;
    if (open) return LoadStatus::Loaded;
    // Until it is listed, the new frame belongs to this pointer, which frees it when the load
    // fails.
    std::unique_ptr<SolvaneFrameData> loaded(new SolvaneFrameData());
    const int status = loaded->Load(picker.bestPath.Text(), mapping, true, false);
    if (status != LoadStatus::Loaded) return status;
    loaded->path.Assign(picker.bestPath);
    // Path and mapping are the key that Find compares, so both are set before the frame is listed.
    loaded->mapping.Assign(mapping);
    loaded->refCount = 1;
    openFrames.Append(loaded.get());
    *slot = loaded.release();
    return LoadStatus::Loaded;
}

// Fills the caller's own frame and leaves the open-frame table alone, so the result may be altered
// without touching a shared frame. It is emptied before the search, so a missing file leaves no
// old data in it.
int LoadFrame(SolvaneFrameData* frame, int32_t frameNumber, const char* pattern, const char* mapping, bool exact,
              bool noRetry, bool headerOnly) {
    frame->FreeChannels();
    frame->Clear();
    SolvaneEnum::EnumFiles picker(frameNumber, exact);
    if (!SolvaneEnum::EnumSequence(picker, pattern, true)) return LoadStatus::CannotOpen;
    return frame->Load(picker.bestPath.Text(), mapping, noRetry, headerOnly);
}

// --- FramePlayer ------------------------------------------------------------------------

FramePlayer::FramePlayer() {
    std::fill(std::begin(edgeThreshold), std::end(edgeThreshold), 0.0f);
    std::fill(std::begin(smoothing), std::end(smoothing), kDefaultSmoothing);
    std::fill(std::begin(noiseAmount), std::end(noiseAmount), kDefaultNoise);
}

// base is not given back, since it only points at a frame that current, a source or the player
// itself holds.
FramePlayer::~FramePlayer() {
    giveBack(current);
    giveBack(sourceA);
    giveBack(sourceB);
}

// Frames that are not in the open-frame table (the player's own) are ignored.
void FramePlayer::giveBack(IMrv*& frame) {
    IMrv::Delete(frame);
    frame = nullptr;
}

int FramePlayer::Update(bool temperature, bool smoke, bool colour, bool fuel, bool velocity,
                        const float* temperatureSettings, const float* smokeSettings, const float* colourSettings,
                        const float* fuelSettings, const float* velocitySettings, int32_t flags,
                        int32_t stepsPerFrame) {
    const bool switches[] = {temperature, smoke, colour, fuel, velocity};
    const float* settings[] = {temperatureSettings, smokeSettings, colourSettings, fuelSettings, velocitySettings};
    const int32_t oldMask = filterMask;
    float oldSettings[kSettingCount][SolvaneFrameData::kChannelCount];
    std::copy(std::begin(edgeThreshold), std::end(edgeThreshold), oldSettings[0]);
    std::copy(std::begin(smoothing), std::end(smoothing), oldSettings[1]);
    std::copy(std::begin(noiseAmount), std::end(noiseAmount), oldSettings[2]);

    int32_t mask = 0;
    for (int group = 0; group < 5; ++group) {
        // A group that is switched off keeps its old settings. One that is switched on with null
        // settings is still filtered, using the values it had.
        if (!switches[group]) continue;
        mask |= kGroupMasks[group];
        for (int32_t c = 0; c < SolvaneFrameData::kChannelCount; ++c) {
            if (!selects(kGroupMasks[group], c) || !settings[group]) continue;
            edgeThreshold[c] = settings[group][0];
            smoothing[c] = settings[group][1];
            noiseAmount[c] = settings[group][2];
        }
    }
    filterMask = mask;
    // With nothing shown the new mask and settings are still kept, and the next load uses them.
    if (!current) return 0;

    if (isShowing(privateFrame) && oldMask != 0) {
        bool same = mask == oldMask;
        for (int32_t c = 0; c < SolvaneFrameData::kChannelCount && same; ++c) {
            if (!selects(mask, c)) continue;
            same = edgeThreshold[c] == oldSettings[0][c] && smoothing[c] == oldSettings[1][c] &&
                   noiseAmount[c] == oldSettings[2][c];
        }
        if (same) return 0;
    } else {
        if (mask == 0) return 0;
        // LoadFrame answers kUnchanged when the shown frame matches the request. With current
        // empty that test is passed over.
        giveBack(current);
    }
    // LoadFrame stores the path it is given into path.
    const iString shownPath(path);
    static_cast<void>(LoadFrame(frameNumber, shownPath.Text(), flags, stepsPerFrame, KUtils::Vector{0, 0, 0}, 1.0f,
                                true, false, false, 0, 0, nullptr));
    return 1;
}

int FramePlayer::LoadFrame(int32_t n, const char* framePath, int32_t flags, int32_t stepsPerFrame,
                           const KUtils::Vector& size, float cellSize, bool noRetry, bool axes, bool exact,
                           int32_t timeFactor, int32_t mode, const char* mappingText) {
    const bool headerOnly = mode == kHeaderOnlyMode;
    // LoadAndBlend has no mode parameter; it recognises a header-only request by finding all of
    // these bits set.
    if (headerOnly) flags |= kHeaderOnlyFlags;
    if (current) {
        // When IsPattern says no, the frame number does not choose the file, so the new number is
        // adopted and a shown frame with the same path and mapping counts as unchanged.
        if (!SolvaneEnum::IsPattern(framePath) && n != kNoFrame) frameNumber = n;
        const SolvaneFrameData* shown = dataOf(current);
        // A full frame also satisfies a header-only request, but a frame with only its head read
        // does not satisfy a full one.
        if (frameNumber == n && path.Equals(framePath) && shown->mapping.Equals(mappingText) &&
            (headerOnly || (shown->flags & SolvaneFrameData::kHeadOnly) == 0)) {
            return kUnchanged;
        }
    } else if (n == failedFrame && failedPath.Equals(framePath) && failedMapping.Equals(mappingText)) {
        return kUnchanged;
    }
    // No frame number (a time outside the play range) or no steps: nothing to show.
    if (n == kNoFrame || stepsPerFrame <= 0) return fail(LoadStatus::CannotOpen, n, framePath, mappingText, false);

    const float t = static_cast<float>(n) / static_cast<float>(stepsPerFrame);
    // Floor rather than truncation keeps the fraction from going negative: at 100 steps per frame,
    // n = 250 gives o = 2 and 0.5, and n = -50 gives o = -1 and 0.5. The cap on o lets o + 1 be
    // formed without overflow.
    const float whole = std::floor(t);
    const int32_t o = std::min(TruncateToInt32(whole), INT_MAX - 1);
    const float fraction = t - whole;

    int result = kFailed;
    // Smaller fractions count as a whole frame. An in-between frame passes time factor 0; only the
    // fixed partner blend hands on the caller's.
    if (fraction > kSmallestFraction) {
        result = LoadAndBlend(o, o + 1, fraction, framePath, mappingText, flags, noRetry, exact, 0);
    } else if (fixedWeight >= 0) {
        result = LoadAndBlend(o, fixedPartner, fixedWeight, framePath, mappingText, flags | kFixedPartnerFlag, noRetry,
                              exact, timeFactor);
    } else {
        giveBack(sourceA);
        giveBack(sourceB);
        int status = LoadStatus::Loaded;
        if (!framePath || !*framePath) {
            privateFrame.InitGrid(size, cellSize, axes);
            giveBack(current);
            current = base = &privateFrame;
            if (!axes) {
                Matrix& m = privateFrame.transform.m;
                // Together with the next line this turns columns (c0, c1, c2) into (c0, -c2, c1),
                // a quarter turn. The swap alone would flip the sign of the determinant; the
                // negation restores it.
                std::swap(m.column[1], m.column[2]);
                m.column[1] = {-m.column[1].x, -m.column[1].y, -m.column[1].z};
            }
        } else if (headerOnly) {
            giveBack(current);
            // The qualified name picks the free function; a plain LoadFrame would find the member.
            status = SolvaneFrame::LoadFrame(&privateFrame, o, framePath, mappingText, exact, noRetry, true);
            if (status == LoadStatus::Loaded) current = &privateFrame;
        } else if (filterMask != 0) {
            // The filters overwrite channel data, so they work on the private frame. Filtering a
            // frame from the table would alter it for its other holders.
            giveBack(current);
            status = SolvaneFrame::LoadFrame(&privateFrame, o, framePath, mappingText, exact, noRetry, false);
            current = &privateFrame;
            ApplyFilters();
        } else {
            status = AcquireFrame(&current, o, framePath, mappingText, exact, noRetry, true);
        }
        if (status != LoadStatus::Loaded) return fail(status, n, framePath, mappingText, !headerOnly);
        base = current;
        privateFrame.FreeBlendSources();
        if (!headerOnly) LogMessage("frame loaded %s , %d \n", framePath, n);
        result = kLoaded;
    }

    // Reached without a frame only when LoadAndBlend failed. That failure is not remembered, and
    // the frame number and path stay as they were.
    if (!current) {
        base = nullptr;
        return result;
    }
    // framePath may be the player's own path, which the assignment replaces.
    const iString shownPath(framePath);
    frameNumber = n;
    path.Assign(shownPath);
    // The unchanged test compares this mapping. AcquireFrame sets it for shared frames, but the
    // private frame depends on this line.
    if (mappingText) dataOf(current)->mapping.Assign(mappingText);
    lastStatus = 0;
    // Reading a head proves nothing about the full load, so a remembered failure survives a
    // header-only success.
    if (!headerOnly) {
        failedFrame = kNoFrame;
        failedPath.Clear();
        failedMapping.Clear();
    }
    return result;
}

int FramePlayer::fail(int status, int32_t n, const char* framePath, const char* mappingText, bool log) {
    if (log) LogMessage("#frame not found %s, %d\n", framePath ? framePath : "", n);
    Release(status, n, framePath, mappingText);
    return kFailed;
}

int FramePlayer::blendInto(SolvaneFrameData& a, SolvaneFrameData& b, float weight, int32_t flags, int32_t changed,
                           int32_t timeFactor) {
    // Uses the time step of the first frame: factor 2 with a step of 0.5 gives 1, and factor 0
    // gives 0.
    const float timeValue = static_cast<float>(timeFactor) * a.timeStep;
    return privateFrame.Blend(a, b, weight, flags, changed, timeValue);
}

int FramePlayer::LoadAndBlend(int32_t a, int32_t b, float weight, const char* framePath, const char* mappingText,
                              int32_t flags, bool noRetry, bool exact, int32_t timeFactor) {
    giveBack(current);
    base = nullptr;
    if ((flags & kHeaderOnlyFlags) == kHeaderOnlyFlags) {
        SolvaneFrameData& headA = headerSources[0];
        SolvaneFrameData& headB = headerSources[1];
        const bool loadedA = SolvaneFrame::LoadFrame(&headA, a, framePath, mappingText, exact, true, true) == 0;
        const bool loadedB = SolvaneFrame::LoadFrame(&headB, b, framePath, mappingText, exact, true, true) == 0;
        if (loadedA && loadedB) {
            if (blendInto(headA, headB, weight, flags, 0, timeFactor) == 0) return kFailed;
            // Makes a later full request for the same frame load it instead of answering
            // kUnchanged.
            privateFrame.flags |= SolvaneFrameData::kHeadOnly;
            base = &headA;
            current = &privateFrame;
            return kLoaded;
        }
        if (!loadedA && !loadedB) return kFailed;
        current = base = loadedA ? &headA : &headB;
        return kLoaded;
    }

    IMrv* const oldA = sourceA;
    IMrv* const oldB = sourceB;
    // The statuses are ignored, as an empty slot already tells of a failure. The old references
    // are kept for now: going from 2.3 to 2.6 finds frames 2 and 3 still open and reads no file.
    AcquireFrame(&sourceA, a, framePath, mappingText, exact, noRetry, false);
    AcquireFrame(&sourceB, b, framePath, mappingText, exact, noRetry, false);
    // After the acquisitions, so that a source acquired again keeps its frame.
    IMrv::Delete(oldA);
    IMrv::Delete(oldB);
    if (sourceA && sourceB) {
        // Comparing addresses is enough, because the old frames were still alive while the new
        // ones were acquired, so no new frame could take over an old address.
        const int32_t changed = sourceA == oldA && sourceB == oldB ? 0 : 1;
        const int blended = blendInto(*dataOf(sourceA), *dataOf(sourceB), weight, flags, changed, timeFactor);
        // Grids that cannot be laid on one grid give no in-between frame.
        if (blended == 0) return kFailed;
        int result = kLoaded;
        if (blended == 2) {
            LogMessage("blending - there are particle groups that can't blend\n");
            result = kGroupsNotBlended;
        }
        // An earlier header-only blend may have left this flag set, and the unchanged test would
        // then refuse the full frame.
        privateFrame.flags &= static_cast<uint8_t>(~SolvaneFrameData::kHeadOnly);
        base = sourceA;
        current = &privateFrame;
        if (filterMask != 0) ApplyFilters();
        return result;
    }
    if (!sourceA && !sourceB) return kFailed;
    current = base = sourceA ? sourceA : sourceB;
    // The reference moves to current. Leaving it in the source as well would give the same frame
    // back twice.
    sourceA = sourceB = nullptr;
    return kLoaded;
}

void FramePlayer::ApplyFilters() {
    const int32_t* resolution = privateFrame.resolution;
    // Without a cell on every axis there is no layer to read the level from.
    if (resolution[0] < 1 || resolution[1] < 1 || resolution[2] < 1) return;
    Transform cellToObject = privateFrame.transform;
    cellToObject.MakeInverse();
    // Index of the first cell in the last layer: 10 x 20 x 30 cells give 5800. Widening the first
    // factor keeps large grids from overflowing 32 bits.
    const int64_t topLayer = int64_t{resolution[0]} * resolution[1] * (resolution[2] - 1);
    for (int32_t c = 0; c < SolvaneFrameData::kChannelCount; ++c) {
        if (!selects(filterMask, c) || !privateFrame.GetChannel(c)) continue;
        float* data = privateFrame.channels[c];
        // The mean of the first cells of the bottom and top layers picks the ambient value: 290
        // and 300 give 295 and so 300.1, while two zeros give 0.01.
        const float level = std::fabs((data[0] + data[topLayer]) / 2);
        const float ambient = level < kLowLevel ? kLowAmbient : kHighAmbient;
        Sobel sobel(data, &privateFrame.resolution, ambient);
        Smooth smooth(&sobel, data, &privateFrame.resolution, edgeThreshold[c], ambient, smoothing[c]);
        // The edge pass runs before the smoothing, which was given the address of sobel.
        sobel.Apply(edgeThreshold[c], noiseAmount[c], &cellToObject);
        smooth.Apply(kFilterIterations);
    }
}

void FramePlayer::Release(int status, int32_t n, const char* framePath, const char* mappingText) {
    giveBack(current);
    base = nullptr;
    // A missing file or plug-in is not remembered, so the same request is tried again and succeeds
    // once the file is there.
    if (missingFileOrPlugin(status)) return;
    lastStatus = status;
    failedFrame = n;
    const iString failed(framePath);
    failedPath.Assign(failed);
    failedMapping.Assign(mappingText);
}

void FramePlayer::SetSource(int status, int32_t n, const char* framePath, bool keepStatus, const char* mappingText) {
    const iString shownPath(framePath);
    frameNumber = n;
    path.Assign(shownPath);
    if (current && mappingText) dataOf(current)->mapping.Assign(mappingText);
    // With keepStatus the remembered failure stays in place and only lastStatus changes.
    if (keepStatus) {
        lastStatus = status;
        return;
    }
    lastStatus = 0;
    failedFrame = kNoFrame;
    failedPath.Clear();
    failedMapping.Clear();
}

// The frame number, path and remembered failure survive, but with nothing shown the next request
// cannot match as already shown.
int FramePlayer::Clear() {
    privateFrame.Clear();
    giveBack(sourceA);
    giveBack(sourceB);
    giveBack(current);
    base = nullptr;
    return 0;
}

void FramePlayer::FreeChannels() { privateFrame.FreeChannels(); }

void FramePlayer::FreeBlendSources() { privateFrame.FreeBlendSources(); }

void FramePlayer::SetFilters(int32_t mask, const float (*settings)[3]) {
    filterMask = mask;
    for (int32_t c = 0; c < SolvaneFrameData::kChannelCount; ++c) {
        if (!selects(mask, c)) continue;
        // Indexed by channel here, whereas Update takes one set of settings for each group of
        // channels.
        edgeThreshold[c] = settings[c][0];
        smoothing[c] = settings[c][1];
        noiseAmount[c] = settings[c][2];
    }
}

}  // namespace SolvaneFrame
