#include <memory>
#include <mutex>

#include "cacheloader/channel_mapping.h"
#include "cacheloader/frame_table.h"
#include "cacheloader/kdtree.h"
#include "cacheloader/log_message.h"
#include "cacheloader/mrvloader.h"
#include "cacheloader/plugins.h"
#include "utility/thread_pool.h"

// The library's state is set up in this order when it is loaded and torn down
// in reverse when it is unloaded: the KD-tree's thread pool, the plug-in slots
// (plugins.cpp, priority 1000), the open-frame table, then the utility
// library's thread settings (default priority). So the frames still open go
// before the plug-ins that filled them, and the pool's threads are joined
// before the library's code is unmapped. (The system unmaps plug-ins closed
// during the library's own unload only once that unload has finished.)

namespace {

// The pool the KD-tree runs its jobs on.
class TreeThreadPool {
public:
    TreeThreadPool() { iKDTree::CreateThreadManager(manager); }
    ~TreeThreadPool() { iKDTree::DeleteThreadManager(manager); }
    TreeThreadPool(const TreeThreadPool&) = delete;
    TreeThreadPool& operator=(const TreeThreadPool&) = delete;

    KUtils::ThreadManager* manager = nullptr;
};

__attribute__((init_priority(999))) TreeThreadPool treeThreadPool;

}  // namespace

KUtils::ThreadManager* iKDTree::JobManager() { return treeThreadPool.manager; }

namespace SolvaneFrame {

__attribute__((init_priority(1001))) FrameDataArray openFrames;

FrameDataArray::~FrameDataArray() {
    for (int32_t i = count - 1; i >= 0; --i) {
        SolvaneFrameData* frame = items[i];
        LogMessage("solvane cache file not released %d ref:%d\n", frame->frameNumber, frame->refCount);
        delete frame;
    }
}

SolvaneFrameData* FrameDataArray::Find(const char* path, const char* mapping) const {
    for (int32_t i = 0; i < count; ++i) {
        SolvaneFrameData* frame = items[i];
        if (frame->path.Equals(path) && frame->mapping.Equals(mapping)) return frame;
    }
    return nullptr;
}

int32_t FrameDataArray::IndexOf(const IMrv* frame) const {
    if (!frame) return -1;
    for (int32_t i = 0; i < count; ++i) {
        if (static_cast<const IMrv*>(items[i]) == frame) return i;
    }
    return -1;
}

void FrameDataArray::Release(const IMrv* frame) {
    const int32_t index = IndexOf(frame);
    if (index < 0) return;
    SolvaneFrameData* listed = items[index];
    if (--listed->refCount > 0) return;
    delete listed;
    items[index] = items[count - 1];
    SetCount(count - 1);
}

}  // namespace SolvaneFrame

// The exports never throw: a host cannot be expected to catch what the library raises.
// Hosts are asked to open and give back frames from one thread at a time; the
// table's lock makes a host that does not a harmless one.

IMrv* IMrv::New(const char* path) {
    std::lock_guard<std::mutex> hold(SolvaneFrame::openFrames.guard);
    try {
        const iString mapping = CacheIO::MakeDefaultMapping(path);
        if (SolvaneFrameData* open = SolvaneFrame::openFrames.Find(path, mapping.Text())) {
            ++open->refCount;
            return open;
        }
        std::unique_ptr<SolvaneFrameData> frame(new SolvaneFrameData());
        if (frame->Load(path, mapping.Text(), true, false) != LoadStatus::Loaded) return nullptr;
        frame->mapping.Assign(mapping);
        frame->refCount = 1;
        SolvaneFrame::openFrames.Append(frame.get());
        return frame.release();
    } catch (...) {
        return nullptr;
    }
}

void IMrv::Delete(IMrv* frame) {
    std::lock_guard<std::mutex> hold(SolvaneFrame::openFrames.guard);
    SolvaneFrame::openFrames.Release(frame);
}

int MorvLoaderInitalize(const char* pluginDirs, const char* suffix) {
    std::lock_guard<std::mutex> hold(SolvaneFrame::openFrames.guard);
    try {
        return CacheIO::LoadPlugins(3, nullptr, pluginDirs, suffix);
    } catch (...) {
        return 0;
    }
}
