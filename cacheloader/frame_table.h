#pragma once

#include <cstdint>
#include <mutex>

#include "cacheloader/frame_data.h"
#include "cacheloader/iarray.h"

namespace SolvaneFrame {

// The open-frame table: the frames IMrv::New handed out, each keyed by its
// path and mapping texts and counting its references. The table owns them.
// Whoever uses it holds guard: the exports and the frame player's acquisitions.
class FrameDataArray : public iArray<SolvaneFrameData*> {
public:
    FrameDataArray() : iArray(0, 4) {}
    // Frees every frame still listed, the last first, each with the
    // "not released" message.
    ~FrameDataArray();
    FrameDataArray(const FrameDataArray&) = delete;
    FrameDataArray& operator=(const FrameDataArray&) = delete;

    // The first frame listed with this path (null counts as empty) and
    // mapping; null when there is none.
    SolvaneFrameData* Find(const char* path, const char* mapping) const;
    // Position of the frame, -1 when it is not listed.
    int32_t IndexOf(const IMrv* frame) const;
    // Takes one reference from a listed frame; at none left the frame is freed
    // and the last entry moves into its place. Other pointers are ignored.
    void Release(const IMrv* frame);

    std::mutex guard;
};

// The library's one table, set up when the library is loaded.
extern FrameDataArray openFrames;

}  // namespace SolvaneFrame
