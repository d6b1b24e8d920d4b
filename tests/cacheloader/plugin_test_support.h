#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "cacheloader/plugins.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

// The stand-in import plug-ins (tests/cacheloader/plugin) lie in one folder:
// f3dbridge_<variant>.so and vdbbridge_<variant>.so for the variants "test",
// "initfail", "noentry" and "error", and f3dbridge.so and vdbbridge.so. The
// test program's run path names the folder, so the system's library search
// finds them by their bare names.
inline const std::string kPluginDir = CACHELOADER_PLUGIN_DIR;

// Each test starts and ends with both plug-in slots empty, and has a scratch
// folder (work()).
class PluginTest : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        CacheIO::UnloadPlugins();
    }
    void TearDown() override {
        CacheIO::UnloadPlugins();
        TempPlatformRoot::TearDown();
    }

    // How often the loaded plug-in file ran an entry point ("Import" for the
    // import); -1 when that file is not loaded.
    static int pluginCalls(const std::string& file, const char* entry) {
        void* library = dlopen((kPluginDir + "/" + file).c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!library) return -1;
        using Calls = int (*)(const char*);
        const auto calls = reinterpret_cast<Calls>(dlsym(library, "testPluginCalls"));
        const int count = calls ? calls(entry) : -1;
        dlclose(library);
        return count;
    }

    static bool isLoaded(const std::string& file) {
        void* library = dlopen((kPluginDir + "/" + file).c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (library) dlclose(library);
        return library != nullptr;
    }

    // Writes a frame description the stand-in plug-ins read (see
    // import_plugin.cpp) into the scratch folder; returns its path.
    std::string writeDescription(const std::string& name, const std::string& lines) {
        const std::string path = work() + "/" + name;
        writeFile(path, lines);
        return path;
    }
};
