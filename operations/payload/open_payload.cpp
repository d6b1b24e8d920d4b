#include <memory>

#include "engine/file_operations.h"
#include "engine/installer.h"
#include "operations/payload/cabinet.h"
#include "operations/windows/wini.h"
#include "platform/memory.h"

namespace {

// Inflate buffers of this size and more go back to the system when freed, so
// that an install's memory does not grow with the product's largest files
// beyond the read-ahead bound.
constexpr size_t kOwnMappingFrom = size_t{1} << 20;
// The stretch of the heap that an install's many small blocks fill (the
// payload's list, its description, the file lists, the buffers of the files
// held ahead: about 40 MB for 64,000 small files), backed by large pages. Only
// what a run touches of it takes memory.
constexpr size_t kLargePageHeap = size_t{64} << 20;
// The smaller blocks that the read-ahead frees and allocates again all the
// time stay with the heaps, and so does the stretch backed by large pages.
constexpr size_t kKeptFreedMemory = size_t{80} << 20;
static_assert(kKeptFreedMemory > kLargePageHeap);

}  // namespace

int Wini::OpenPayload(const char* path, uint32_t payloadOffset, int runMode) {
    runMode_ = runMode;
    DropReadAhead();
    if (uninstallLog_) std::fclose(uninstallLog_);
    uninstallLog_ = nullptr;
    if (runMode & kRunUninstall) {
        FILE* actionLog = OpenFileUtf8(path, "rb");
        if (!actionLog) {
            Log("ERROR: Failed to open the installation log file (%s)", path);
            return -1;
        }
        AttachUninstallLog(actionLog);
        return 0;
    }
    plat::backHeapWithLargePages(kLargePageHeap);
    auto cabinet = std::make_unique<Cabinet>();
    // The field holds a signed offset: a negative one lies before the file.
    const int result =
        cabinet->Open(path, static_cast<int32_t>(payloadOffset), log_, (runMode & kRunPayloadChecksummed) != 0);
    if (result != 0) return result;
    plat::returnFreedBlocksFrom(kOwnMappingFrom);
    plat::keepFreedMemoryUpTo(kKeptFreedMemory);
    cabinet_ = std::move(cabinet);
    payload_ = cabinet_.get();
    return 0;
}
