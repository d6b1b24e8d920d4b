#pragma once

#include <cstdint>

// The host interface of libmrvloader.so, the library's own code included.
//
// A host opens a frame with IMrv::New, reads it through the two interfaces
// and gives it back with IMrv::Delete, once for each successful New; opening
// the same path (byte for byte) again shares the open frame. Before opening
// Field3D (".f3d") or OpenVDB (".vdb") files it calls MorvLoaderInitalize to
// load the import plug-ins. New, Delete and MorvLoaderInitalize are
// serialised inside the library; the operations of an open frame and its
// groups may be called from any number of threads. Frames still open when the
// library is unloaded are freed then, and their pointers become invalid.
//
// A host that loads the library at run time finds the three functions by
// their names:
//   IMrv::New              "_ZN4IMrv3NewEPKc"
//   IMrv::Delete           "_ZN4IMrv6DeleteEPS_"
//   MorvLoaderInitalize    "_Z19MorvLoaderInitalizePKcS0_"
//
// The interfaces hold no data. The order of their operations is their table
// of virtual operations, which hosts call by slot, so it never changes.
// Neither is deleted through.

#define MRVLOADER_EXPORT __attribute__((visibility("default")))

class ISolvaneFXPrtGroup;

// One loaded frame: its grid channels (ids 0..31) and particle groups.
class MRVLOADER_EXPORT IMrv {
public:
    // The frame of a cache file (own format, ".f3d" or ".vdb"), shared when
    // the same path is open already with the same channel mapping; null when
    // it cannot be loaded, for a null or empty path among others, or when what
    // opening it decodes is more than the process can hold.
    static IMrv* New(const char* path);
    // Gives back one reference; the last one frees the frame. Null and
    // pointers that New did not return (or that were given back) are ignored.
    static void Delete(IMrv* frame);

    // The decoded channel (one float per cell, x fastest), decoded on first
    // request; null for an id outside 0..31, an absent channel, or one more
    // than the process can hold.
    virtual const float* GetChannel(int32_t id) = 0;
    virtual bool HasChannel(int32_t id) = 0;
    virtual void GetResolution(int32_t resolution[3]) = 0;
    // The twelve floats of the transform: three columns, then the offset.
    virtual void GetTransform(float transform[12]) = 0;
    virtual int32_t GetPrtGroupCount() = 0;
    // Null for an index outside the groups.
    virtual ISolvaneFXPrtGroup* GetPrtGroup(int32_t index) = 0;
    // The first group of that name (null matches the empty name), else null.
    virtual ISolvaneFXPrtGroup* FindPrtGroup(const char* name) = 0;

protected:
    // Nothing is copied: the interface has no data.
    IMrv();
    IMrv(const IMrv& other);
    IMrv& operator=(const IMrv& other);
    ~IMrv() = default;
};

// One named group of particles, each with up to 32 channels (ids 0..31). A
// channel is decoded when a call first reads it (its count, presence or a
// value), never in a group without positions; one that does not decode, or is
// more than the process can hold beside what its frame holds decoded, is
// absent.
class MRVLOADER_EXPORT ISolvaneFXPrtGroup {
public:
    virtual const char* GetName() = 0;
    // 0 when the group has no positions.
    virtual int32_t GetParticleCount() = 0;
    // Copies the particle's value (GetChannelSize bytes) into out; false,
    // with out untouched, when there is none.
    virtual bool GetParticleChannel(int32_t particle, int32_t channel, void* out) = 0;
    virtual bool HasChannel(int32_t channel) = 0;
    // Bytes per particle.
    virtual int32_t GetChannelSize(int32_t channel) = 0;
    // The index of the particle with that id, -1 when none.
    virtual int32_t FindParticleById(int64_t id) = 0;

protected:
    // Nothing is copied: the interface has no data.
    ISolvaneFXPrtGroup();
    ISolvaneFXPrtGroup(const ISolvaneFXPrtGroup& other);
    ISolvaneFXPrtGroup& operator=(const ISolvaneFXPrtGroup& other);
    ~ISolvaneFXPrtGroup() = default;
};

// Loads the import plug-ins, "f3dbridge_<suffix>.so" (Field3D) and
// "vdbbridge_<suffix>.so" (OpenVDB), each from the first of the ';'-separated
// directories that holds it (a relative one counts from the current folder);
// without directories through the system's library search, and without a
// suffix as "f3dbridge.so" and "vdbbridge.so" through that search. Returns
// the usable ones: bit 0 Field3D, bit 1 OpenVDB. A plug-in loaded by an
// earlier call stays loaded.
MRVLOADER_EXPORT int MorvLoaderInitalize(const char* pluginDirs, const char* suffix);
