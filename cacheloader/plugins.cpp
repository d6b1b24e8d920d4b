/*
 * Finds, opens and binds the two import plug-ins, keeping each in a static slot for the life of
 * the process. A load runs through loadOne: build a path, open the library, look up its entry
 * points, then call its initializer. Success is published in the slot's atomic flag, and the
 * query, thread manager and entry-point functions test that flag before they touch a bound
 * pointer. Unloading clears the flag and the pointers, after which the same slot can be loaded
 * again.
 */
#include "cacheloader/plugins.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "utility/path_list.h"
#include "utility/text.h"

namespace CacheIO {

// RTLD_NOW makes a library with unresolved symbols fail here instead of at a later call.
// RTLD_LOCAL keeps its exports out of the global scope, so both plug-ins can export names such as
// "Initialize" side by side.
int32_t PluginModule::Load(const char* name) {
    if (handle_) return 0;
    handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    return handle_ ? 1 : 0;
}

void* PluginModule::GetEntry(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

// Clearing the handle makes a repeated call do nothing, which the destructors rely on after an
// explicit unload.
void PluginModule::Release() {
    if (!handle_) return;
    dlclose(handle_);
    handle_ = nullptr;
}

}  // namespace CacheIO

namespace {

using namespace CacheIO;

constexpr const char* kExtension = ".so";
constexpr int32_t kNameSize = 1024;

struct PluginSlot {
    const char* baseName;
    const char* importName;
    PluginModule module;
    InitializeEntry initialize = nullptr;
    SetThreadManagerEntry setThreadManager = nullptr;
    ReleaseThreadManagerEntry releaseThreadManager = nullptr;
    ImportFrameEntry importFrame = nullptr;
    GetAvailableChannelsEntry getAvailableChannels = nullptr;
    // Set once "Initialize" returned 0; published after the entry points.
    std::atomic<bool> usable{false};

    // Being constexpr, it lets the slots be initialized as constants, with their names in place
    // before dynamic initializers run.
    constexpr PluginSlot(const char* base, const char* import) : baseName(base), importName(import) {}

    bool allBound() const {
        return initialize && setThreadManager && releaseThreadManager && importFrame && getAvailableChannels;
    }

    // A name the library does not export leaves its pointer null, which allBound then detects.
    void bind() {
        initialize = reinterpret_cast<InitializeEntry>(module.GetEntry("Initialize"));
        setThreadManager = reinterpret_cast<SetThreadManagerEntry>(module.GetEntry("SetThreadManager"));
        releaseThreadManager = reinterpret_cast<ReleaseThreadManagerEntry>(module.GetEntry("ReleaseThreadManager"));
        importFrame = reinterpret_cast<ImportFrameEntry>(module.GetEntry(importName));
        getAvailableChannels = reinterpret_cast<GetAvailableChannelsEntry>(module.GetEntry("GetAvailableChannels"));
    }

    // The initializer is called only with all five pointers bound. On a nonzero result the library
    // stays held but unusable, so a later load can try again. The release store pairs with the
    // acquire load in isUsable: a thread that sees true also sees the pointers.
    void initializeWith(void* initArg) {
        if (allBound() && initialize(initArg) == 0) usable.store(true, std::memory_order_release);
    }

    bool isUsable() const { return usable.load(std::memory_order_acquire); }

    // The flag drops before the library closes, so later checks hand out no pointer into it.
    // Nothing here waits for calls in progress or calls releaseThreadManager; the caller must have
    // finished both.
    void unload() {
        usable.store(false, std::memory_order_release);
        module.Release();
        initialize = nullptr;
        setThreadManager = nullptr;
        releaseThreadManager = nullptr;
        importFrame = nullptr;
        getAvailableChannels = nullptr;
    }

    ~PluginSlot() { unload(); }
};

// Set up ahead of the library's other statics, so that they are torn down
// after the open frames are gone; the OpenVDB slot, constructed second, is
// released first.
__attribute__((init_priority(1000))) PluginSlot slots[2] = {
    {"f3dbridge", "ImportFrameF3D"},
    {"vdbbridge", "ImportFrameVDB"},
};

PluginSlot& slotOf(PluginKind kind) { return slots[kind == PluginKind::Field3D ? 0 : 1]; }

// The length test keeps an empty entry from being read before its first character.
bool endsWithSeparator(const char* entry) {
    const size_t length = std::strlen(entry);
    return length > 0 && entry[length - 1] == '/';
}

// A name that was cut, or that must not be searched for, leaves the empty text.
bool keepName(char* buffer, bool acceptable) {
    if (!acceptable) buffer[0] = '\0';
    return acceptable;
}

bool formatSearchName(char* buffer, int32_t size, const char* baseName, const char* suffix) {
    const int written = suffix ? KUtils::formatText(buffer, size, "%s_%s%s", baseName, suffix, kExtension)
                               : KUtils::formatText(buffer, size, "%s%s", baseName, kExtension);
    // The system's search takes a name with a '/' relative to the current folder.
    return keepName(buffer, written >= 0 && !std::strchr(buffer, '/'));
}

bool formatDirectoryName(char* buffer, int32_t size, const char* entry, const char* baseName, const char* suffix) {
    const int written = endsWithSeparator(entry)
                            ? KUtils::formatText(buffer, size, "%s%s_%s%s", entry, baseName, suffix, kExtension)
                            : KUtils::formatText(buffer, size, "%s/%s_%s%s", entry, baseName, suffix, kExtension);
    return keepName(buffer, written >= 0);
}

bool loadOne(PluginKind kind, void* initArg, const char* dirs, const char* suffix) {
    PluginSlot& slot = slotOf(kind);
    // The pointers bound at the first load still hold, so only the initializer is repeated. A
    // library lacking an entry point therefore keeps failing until it is unloaded, whatever dirs
    // and suffix say.
    if (slot.module.IsHeld()) {
        if (!slot.isUsable()) slot.initializeWith(initArg);
        return slot.isUsable();
    }
    char name[kNameSize];
    if (!FindPluginPath(name, kNameSize, slot.baseName, dirs, suffix)) return false;
    if (!slot.module.Load(name)) return false;
    slot.bind();
    slot.initializeWith(initArg);
    return slot.isUsable();
}

}  // namespace

namespace CacheIO {

int32_t FindPluginPath(char* buffer, int32_t size, const char* baseName, const char* dirs, const char* suffix) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = '\0';
    if (!baseName) return 0;
    if (!suffix || !dirs) return formatSearchName(buffer, size, baseName, suffix) ? 1 : 0;
    PPathList entries;
    for (const char* entry = entries.first(dirs); entry; entry = entries.next()) {
        // Only existence is tested, so the first file found wins and later entries are not tried
        // even if it then fails to open. An entry whose name does not fit is passed over without a
        // lookup.
        if (formatDirectoryName(buffer, size, entry, baseName, suffix) && access(buffer, F_OK) != -1) return 1;
    }
    // The last rejected candidate may still be in the buffer.
    buffer[0] = '\0';
    return 0;
}

// The plug-ins are tried independently: with flags 3, a failed Field3D load and a usable OpenVDB
// one give 2.
int32_t LoadPlugins(int32_t flags, void* initArg, const char* dirs, const char* suffix) {
    int32_t usable = 0;
    if ((flags & 1) && loadOne(PluginKind::Field3D, initArg, dirs, suffix)) usable |= 1;
    if ((flags & 2) && loadOne(PluginKind::OpenVDB, initArg, dirs, suffix)) usable |= 2;
    return usable;
}

int32_t LoadF3DPlugin(void* initArg, const char* dirs, const char* suffix) {
    return loadOne(PluginKind::Field3D, initArg, dirs, suffix) ? 1 : 0;
}

int32_t LoadVDBPlugin(void* initArg, const char* dirs, const char* suffix) {
    return loadOne(PluginKind::OpenVDB, initArg, dirs, suffix) ? 1 : 0;
}

bool IsF3DPluginLoaded() { return slotOf(PluginKind::Field3D).isUsable(); }

bool IsVDBPluginLoaded() { return slotOf(PluginKind::OpenVDB).isUsable(); }

int32_t SetPluginsThreadManager(void* threadManager) {
    int32_t loaded = 0;
    bool allAccepted = true;
    for (PluginSlot& slot : slots) {
        if (!slot.isUsable()) continue;
        ++loaded;
        // A refusal does not end the loop, so a result of 0 can still mean that the other plug-in
        // took the manager.
        if (slot.setThreadManager(threadManager) == 0) allAccepted = false;
    }
    return loaded > 0 && allAccepted ? 1 : 0;
}

void ReleasePluginsThreadManager() {
    for (PluginSlot& slot : slots) {
        if (slot.isUsable()) slot.releaseThreadManager();
    }
}

// The pointer leads into the loaded library and is valid only until the slot is unloaded.
ImportFrameEntry GetImportEntry(PluginKind kind) {
    const PluginSlot& slot = slotOf(kind);
    return slot.isUsable() ? slot.importFrame : nullptr;
}

GetAvailableChannelsEntry GetChannelsEntry(PluginKind kind) {
    const PluginSlot& slot = slotOf(kind);
    return slot.isUsable() ? slot.getAvailableChannels : nullptr;
}

void UnloadPlugins() {
    slots[1].unload();
    slots[0].unload();
}

}  // namespace CacheIO
