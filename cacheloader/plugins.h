#pragma once

#include <cstdint>

#include "cacheloader/iarray.h"

class SolvaneFrameData;

// The two optional import plug-ins, "f3dbridge" (Field3D) and "vdbbridge"
// (OpenVDB): shared libraries found by name, loaded at run time and bound by
// their five entry points. Each has one process-wide slot. A plug-in is
// usable only when all five entry points are bound and its "Initialize"
// returned 0; imports and channel enumeration go through usable plug-ins
// only. The slots have no lock: the host loads plug-ins before it opens
// frames, and imports only read the slots.

namespace CacheIO {

struct GridMapping;
struct AvaiableChannels;

enum class PluginKind { Field3D, OpenVDB };

// The entry points, exported by the plug-ins under these names:
// "Initialize": 0 when the plug-in is ready.
using InitializeEntry = int32_t (*)(void* initArg);
// "SetThreadManager": nonzero when accepted.
using SetThreadManagerEntry = int32_t (*)(void* threadManager);
// "ReleaseThreadManager".
using ReleaseThreadManagerEntry = void (*)();
// "ImportFrameF3D" / "ImportFrameVDB": fills the frame in place; 0 on success,
// any other value is the load status the import reports.
using ImportFrameEntry = int32_t (*)(const char* path, SolvaneFrameData* frame, int32_t headerOnly,
                                     GridMapping* records, int32_t count);
// "GetAvailableChannels": appends the file's grids to the empty list.
using GetAvailableChannelsEntry = void (*)(const char* path, iArray<AvaiableChannels>* list);

// One loaded shared library; released when destroyed.
class PluginModule {
public:
    constexpr PluginModule() = default;
    ~PluginModule() { Release(); }
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    // 1 when the named library was loaded now; 0 when one is held already
    // (nothing is loaded then) or loading failed.
    int32_t Load(const char* name);
    // Null when no library is held or it does not export the name.
    void* GetEntry(const char* name) const;
    // Unloads the held library, if any.
    void Release();
    bool IsHeld() const { return handle_ != nullptr; }

private:
    void* handle_ = nullptr;
};

// Builds the file name of a plug-in with base name B into buffer:
//   suffix null:      "B.so", for the system's library search (dirs ignored);
//   dirs null:        "B_suffix.so", for the system's library search;
//   both given:       "entry/B_suffix.so" for the first ';'-separated entry of
//                     dirs where that file exists ("entry" when it ends in '/').
// Relative entries count from the current folder, as the host wrote them; a
// name for the system's search never holds a '/', so that search never looks
// in the current folder. A name that does not fit the buffer is no candidate. Returns 1 when a name was built, else 0
// with the buffer holding the empty text.
int32_t FindPluginPath(char* buffer, int32_t size, const char* baseName, const char* dirs, const char* suffix);

// Loads the plug-ins asked for by flags (bit 0 Field3D, bit 1 OpenVDB; other
// bits ignored) and returns the usable ones in the same bits. A slot that holds
// a library already is not searched again; when its "Initialize" failed
// before, it is called again with initArg.
int32_t LoadPlugins(int32_t flags, void* initArg, const char* dirs, const char* suffix);
// One plug-in each: 1 when it is usable afterwards, else 0.
int32_t LoadF3DPlugin(void* initArg, const char* dirs, const char* suffix);
int32_t LoadVDBPlugin(void* initArg, const char* dirs, const char* suffix);

bool IsF3DPluginLoaded();
bool IsVDBPluginLoaded();

// Hands the thread manager to every usable plug-in. 1 when at least one is
// usable and all of them accepted, else 0.
int32_t SetPluginsThreadManager(void* threadManager);
// Calls "ReleaseThreadManager" of every usable plug-in, Field3D first.
void ReleasePluginsThreadManager();

// The bound entry points of a usable plug-in; null while it is not usable.
ImportFrameEntry GetImportEntry(PluginKind kind);
GetAvailableChannelsEntry GetChannelsEntry(PluginKind kind);

// Unloads the OpenVDB plug-in and then the Field3D plug-in and empties both
// slots, as happens when the library itself is unloaded.
void UnloadPlugins();

}  // namespace CacheIO
