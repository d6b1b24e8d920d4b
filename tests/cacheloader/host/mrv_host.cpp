// A host of libmrvloader.so as a host program sees it: it loads the library
// at run time, finds the three functions by name and reads frames only through
// the interfaces of the public header.
//
//   mrv_host <library> <plug-in folder> <frame folder>
//
// The frame folder holds "smoke.mrv" (the own format, with groups "fluid" and
// "spray") and "smoke.vdb" (a frame of the stand-in plug-ins with a density
// grid). The program reports what it reads, one fact a line, on standard
// output; leaves "smoke.mrv" and "smoke.vdb" open; unloads the library; and
// reports whether the library and the plug-ins are gone. Exit code 0 when it
// ran to the end, 2 when it could not use the library at all.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cacheloader/mrvloader.h"

namespace {

using NewFunction = IMrv* (*)(const char*);
using DeleteFunction = void (*)(IMrv*);
using InitializeFunction = int (*)(const char*, const char*);

struct Loader {
    NewFunction open;
    DeleteFunction release;
    InitializeFunction initialize;
};

const char* presence(const void* pointer) { return pointer ? "present" : "null"; }

void reportFrame(const char* name, IMrv& frame) {
    int32_t resolution[3];
    frame.GetResolution(resolution);
    std::printf("%s: resolution %d %d %d\n", name, resolution[0], resolution[1], resolution[2]);
    float transform[12];
    frame.GetTransform(transform);
    std::printf("%s: transform", name);
    for (float value : transform) std::printf(" %g", value);
    std::printf("\n");
    const int64_t cells = int64_t{resolution[0]} * resolution[1] * resolution[2];
    for (int32_t id = 0; id < 32; ++id) {
        if (!frame.HasChannel(id)) continue;
        const float* values = frame.GetChannel(id);
        double sum = 0;
        for (int64_t i = 0; values && i < cells; ++i) sum += values[i];
        std::printf("%s: channel %d sum %g\n", name, id, sum);
    }
}

void reportGroup(ISolvaneFXPrtGroup& group) {
    const char* name = group.GetName();
    const int32_t count = group.GetParticleCount();
    std::printf("group %s: particles %d, channels", name, count);
    for (int32_t channel = 0; channel < 32; ++channel) {
        if (group.HasChannel(channel)) std::printf(" %d:%d", channel, group.GetChannelSize(channel));
    }
    std::printf("\n");
    for (int32_t particle = 0; particle <= count; ++particle) {
        float position[3] = {};
        if (!group.GetParticleChannel(particle, 0, position)) {
            std::printf("group %s: particle %d has no position\n", name, particle);
            continue;
        }
        std::printf("group %s: particle %d at %g %g %g\n", name, particle, position[0], position[1], position[2]);
    }
    for (int64_t id : {int64_t{-5}, int64_t{42}}) {
        std::printf("group %s: id %lld is particle %d\n", name, static_cast<long long>(id), group.FindParticleById(id));
    }
}

void readOwnFrame(const Loader& loader) {
    IMrv* frame = loader.open("smoke.mrv");
    std::printf("smoke.mrv: %s\n", presence(frame));
    if (!frame) return;
    reportFrame("smoke.mrv", *frame);
    const int32_t groups = frame->GetPrtGroupCount();
    std::printf("smoke.mrv: groups %d\n", groups);
    for (int32_t i = 0; i < groups; ++i) reportGroup(*frame->GetPrtGroup(i));
    std::printf("find spray: %s\n", frame->FindPrtGroup("spray") == frame->GetPrtGroup(1) ? "second group" : "other");
    std::printf("find nope: %s\n", presence(frame->FindPrtGroup("nope")));

    IMrv* again = loader.open("smoke.mrv");
    std::printf("smoke.mrv again: %s\n", again == frame ? "same frame" : "other frame");
    loader.release(again);
    std::printf("smoke.mrv after one Delete: channel 2 %s\n", presence(frame->GetChannel(2)));

    IMrv* dotted = loader.open("./smoke.mrv");
    std::printf("./smoke.mrv: %s\n", dotted && dotted != frame ? "another frame" : "not another frame");
    loader.release(dotted);
    // Given back already: neither pointer is in the table any more.
    loader.release(dotted);
    loader.release(nullptr);
    std::printf("smoke.mrv after the stray Deletes: channel 2 %s\n", presence(frame->GetChannel(2)));
}

void openFailures(const Loader& loader) {
    std::printf("null path: %s\n", presence(loader.open(nullptr)));
    std::printf("empty path: %s\n", presence(loader.open("")));
    std::printf("absent.mrv: %s\n", presence(loader.open("absent.mrv")));
}

bool isLoaded(const std::string& file) {
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: mrv_host <library> <plug-in folder> <frame folder>\n");
        return 2;
    }
    const std::string library = argv[1];
    const std::string pluginFolder = argv[2];
    if (chdir(argv[3]) != 0) {
        std::fprintf(stderr, "cannot enter %s\n", argv[3]);
        return 2;
    }
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    const Loader loader{reinterpret_cast<NewFunction>(dlsym(handle, "_ZN4IMrv3NewEPKc")),
                        reinterpret_cast<DeleteFunction>(dlsym(handle, "_ZN4IMrv6DeleteEPS_")),
                        reinterpret_cast<InitializeFunction>(dlsym(handle, "_Z19MorvLoaderInitalizePKcS0_"))};
    if (!loader.open || !loader.release || !loader.initialize) {
        std::fprintf(stderr, "the library lacks an export\n");
        return 2;
    }

    std::printf("smoke.vdb before the plug-ins: %s\n", presence(loader.open("smoke.vdb")));
    std::printf("plug-ins: %d\n", loader.initialize(pluginFolder.c_str(), "test"));
    readOwnFrame(loader);
    openFailures(loader);
    IMrv* imported = loader.open("smoke.vdb");
    std::printf("smoke.vdb: %s\n", presence(imported));
    if (imported) reportFrame("smoke.vdb", *imported);

    dlclose(handle);
    std::printf("library loaded after dlclose: %s\n", isLoaded(library) ? "yes" : "no");
    std::printf(
        "plug-ins loaded after dlclose: %s\n",
        isLoaded(pluginFolder + "/f3dbridge_test.so") || isLoaded(pluginFolder + "/vdbbridge_test.so") ? "yes" : "no");
    return 0;
}
