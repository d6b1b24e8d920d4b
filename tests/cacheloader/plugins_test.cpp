#include "cacheloader/plugins.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/cacheloader/plugin_test_support.h"

namespace plugins_test {
namespace {

namespace fs = std::filesystem;

class PluginNames : public PluginTest {
protected:
    // An empty file where a plug-in candidate is looked for.
    void plantCandidate(const std::string& folder, const std::string& file = "f3dbridge_x.so") {
        fs::create_directories(folder);
        writeFile(folder + "/" + file, "");
    }

    std::string find(const char* dirs, const char* suffix, int32_t* result = nullptr) {
        char buffer[1024];
        const int32_t found = CacheIO::FindPluginPath(buffer, sizeof buffer, "f3dbridge", dirs, suffix);
        if (result) *result = found;
        return buffer;
    }

    // Nothing found: 0, and the buffer holds the empty text.
    ::testing::AssertionResult noCandidate(const std::string& dirs, const char* suffix = "x") {
        int32_t result = 1;
        const std::string name = find(dirs.c_str(), suffix, &result);
        if (result == 0 && name.empty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "\"" << dirs << "\" gave " << result << " \"" << name << "\"";
    }
};

TEST_F(PluginNames, EachFormOfTheName) {
    const std::string a = work() + "/a";
    const std::string b = work() + "/b";
    const std::string backslashed = work() + "/w\\";
    plantCandidate(a);
    plantCandidate(b);
    plantCandidate(backslashed);
    const std::string missing = work() + "/missing";
    struct Case {
        std::string dirs;
        bool nullDirs;
        const char* suffix;
        std::string expected;
    };
    const Case cases[] = {
        // Without a suffix the directories are ignored; the system's search takes the bare name.
        {a, false, nullptr, "f3dbridge.so"},
        {"", true, nullptr, "f3dbridge.so"},
        // Without directories the suffixed name goes to the system's search.
        {"", true, "x", "f3dbridge_x.so"},
        {a, false, "x", a + "/f3dbridge_x.so"},
        {a + "/", false, "x", a + "/f3dbridge_x.so"},
        // '\' is an ordinary character of a Linux file name.
        {backslashed, false, "x", backslashed + "/f3dbridge_x.so"},
        {missing + ";" + b, false, "x", b + "/f3dbridge_x.so"},
        {a + ";" + b, false, "x", a + "/f3dbridge_x.so"},
        {";;" + b + ";", false, "x", b + "/f3dbridge_x.so"},
        {b + ";", false, "x", b + "/f3dbridge_x.so"},
    };
    for (const Case& c : cases) {
        int32_t result = 0;
        EXPECT_EQ(find(c.nullDirs ? nullptr : c.dirs.c_str(), c.suffix, &result), c.expected) << c.dirs;
        EXPECT_EQ(result, 1) << c.dirs;
    }
}

TEST_F(PluginNames, NoCandidateLeavesTheEmptyText) {
    const std::string a = work() + "/a";
    plantCandidate(a);
    const std::string missing = work() + "/missing";
    for (const std::string& dirs :
         {std::string(), std::string(";"), std::string(";;"), std::string(";;;;"), missing + ";" + missing + "2"}) {
        EXPECT_TRUE(noCandidate(dirs));
    }
    // The candidate in a is for another suffix: nothing else is tried.
    EXPECT_TRUE(noCandidate(a, "y"));
}

TEST_F(PluginNames, TheCurrentFolderIsSearchedOnlyWhereTheHostListsIt) {
    plantCandidate(work() + "/rel");
    plantCandidate(work());
    fs::current_path(work());
    // Relative entries are the host's own choice and count as written.
    EXPECT_EQ(find("rel", "x"), "rel/f3dbridge_x.so");
    EXPECT_EQ(find("missing;./", "x"), "./f3dbridge_x.so");
    // Without a list the name goes to the system's search, which never looks
    // in the current folder; a name with a '/' would be taken from there.
    EXPECT_EQ(find(nullptr, "x"), "f3dbridge_x.so");
    int32_t result = 1;
    EXPECT_EQ(find(nullptr, "../work/x", &result), "");
    EXPECT_EQ(result, 0);
}

TEST_F(PluginNames, ANameThatDoesNotFitIsNoCandidate) {
    // The folder is chosen so that "<folder>/f3dbridge_x.so" needs 1024
    // characters; cut to 1023 it would name "<folder>/f3dbridge_x.s", which exists.
    std::string folder = work();
    while (folder.size() < 908) folder += "/" + std::string(99, 'd');
    folder += "/" + std::string(1009 - folder.size() - 1, 'e');
    ASSERT_EQ(folder.size(), 1009u);
    plantCandidate(folder, "f3dbridge_x.s");
    plantCandidate(folder, "f3dbridge_x.so");
    EXPECT_TRUE(noCandidate(folder));

    char small[12];
    EXPECT_EQ(CacheIO::FindPluginPath(small, sizeof small, "f3dbridge", nullptr, "x"), 0);
    EXPECT_STREQ(small, "");
}

// Loading by each form of the name, with the stand-in plug-ins.
TEST_F(PluginTest, LoadsThroughEachFormOfTheName) {
    struct Case {
        const char* dirs;
        const char* suffix;
        const char* loadedFile;
    };
    const std::string listed = work() + "/missing;" + kPluginDir + "/";
    const Case cases[] = {
        {listed.c_str(), "test", "f3dbridge_test.so"},
        {nullptr, "test", "f3dbridge_test.so"},
        {listed.c_str(), nullptr, "f3dbridge.so"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CacheIO::LoadPlugins(3, nullptr, c.dirs, c.suffix), 3) << c.loadedFile;
        EXPECT_TRUE(CacheIO::IsF3DPluginLoaded());
        EXPECT_TRUE(CacheIO::IsVDBPluginLoaded());
        EXPECT_TRUE(isLoaded(c.loadedFile)) << c.loadedFile;
        CacheIO::UnloadPlugins();
        EXPECT_FALSE(isLoaded(c.loadedFile)) << c.loadedFile;
    }
}

TEST_F(PluginTest, FlagsSelectThePlugins) {
    EXPECT_EQ(CacheIO::LoadPlugins(0, nullptr, kPluginDir.c_str(), "test"), 0);
    EXPECT_EQ(CacheIO::LoadPlugins(4, nullptr, kPluginDir.c_str(), "test"), 0);
    EXPECT_FALSE(CacheIO::IsF3DPluginLoaded());
    EXPECT_FALSE(isLoaded("f3dbridge_test.so"));

    EXPECT_EQ(CacheIO::LoadPlugins(2 | 4, nullptr, kPluginDir.c_str(), "test"), 2);
    EXPECT_FALSE(CacheIO::IsF3DPluginLoaded());
    EXPECT_TRUE(CacheIO::IsVDBPluginLoaded());
    EXPECT_EQ(CacheIO::LoadF3DPlugin(nullptr, kPluginDir.c_str(), "test"), 1);
    EXPECT_EQ(CacheIO::LoadVDBPlugin(nullptr, kPluginDir.c_str(), "test"), 1);
}

TEST_F(PluginTest, NothingToLoadIsTriedAgainLater) {
    const char* emptyLists[] = {"", ";;"};
    for (const char* dirs : emptyLists) EXPECT_EQ(CacheIO::LoadPlugins(3, nullptr, dirs, "test"), 0) << dirs;
    EXPECT_EQ(CacheIO::LoadPlugins(3, nullptr, kPluginDir.c_str(), "absent"), 0);
    EXPECT_EQ(CacheIO::LoadPlugins(3, nullptr, kPluginDir.c_str(), "test"), 3);
}

// The usable bits and the import entry point of each variant, on a first and
// a later load call; "Initialize" runs again only while it has not succeeded.
TEST_F(PluginTest, UsableOnlyWithAllEntryPointsAndASuccessfulInitialize) {
    struct Case {
        const char* suffix;
        int32_t firstBits;
        int32_t laterBits;
        int initializeCallsAfterLater;
    };
    const Case cases[] = {
        {"test", 3, 3, 1},
        {"error", 3, 3, 1},
        {"initfail", 0, 0, 2},
        {"noentry", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string f3dFile = std::string("f3dbridge_") + c.suffix + ".so";
        const std::string vdbFile = std::string("vdbbridge_") + c.suffix + ".so";
        EXPECT_EQ(CacheIO::LoadPlugins(3, nullptr, kPluginDir.c_str(), c.suffix), c.firstBits) << c.suffix;
        EXPECT_EQ(CacheIO::LoadPlugins(3, nullptr, kPluginDir.c_str(), c.suffix), c.laterBits) << c.suffix;
        EXPECT_EQ(CacheIO::IsF3DPluginLoaded(), (c.laterBits & 1) != 0) << c.suffix;
        EXPECT_EQ(CacheIO::GetImportEntry(CacheIO::PluginKind::Field3D) != nullptr, (c.laterBits & 1) != 0);
        EXPECT_EQ(CacheIO::GetChannelsEntry(CacheIO::PluginKind::OpenVDB) != nullptr, (c.laterBits & 2) != 0);
        // The library stays loaded whatever its state.
        EXPECT_TRUE(isLoaded(f3dFile)) << c.suffix;
        EXPECT_EQ(pluginCalls(f3dFile, "Initialize"), c.initializeCallsAfterLater) << c.suffix;
        EXPECT_EQ(pluginCalls(vdbFile, "Initialize"), c.initializeCallsAfterLater) << c.suffix;
        CacheIO::UnloadPlugins();
    }
}

TEST_F(PluginTest, AFailedInitializeIsRetriedUntilItSucceeds) {
    int32_t failure = 1;
    EXPECT_EQ(CacheIO::LoadPlugins(1, &failure, kPluginDir.c_str(), "test"), 0);
    EXPECT_EQ(CacheIO::GetImportEntry(CacheIO::PluginKind::Field3D), nullptr);
    EXPECT_EQ(CacheIO::LoadPlugins(1, &failure, nullptr, nullptr), 0);
    // A later call does not search again: the held library is initialised once more.
    EXPECT_EQ(CacheIO::LoadPlugins(1, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(pluginCalls("f3dbridge_test.so", "Initialize"), 3);
    EXPECT_FALSE(isLoaded("f3dbridge.so"));
    // Once usable it stays usable, and "Initialize" is not called again.
    EXPECT_EQ(CacheIO::LoadPlugins(1, &failure, nullptr, nullptr), 1);
    EXPECT_EQ(pluginCalls("f3dbridge_test.so", "Initialize"), 3);
    EXPECT_NE(CacheIO::GetImportEntry(CacheIO::PluginKind::Field3D), nullptr);
}

// The Field3D stand-in is usable throughout; the OpenVDB one varies. The
// stand-ins refuse a null manager.
TEST_F(PluginTest, ThreadManagerGoesToEveryUsablePlugin) {
    int manager = 0;
    EXPECT_EQ(CacheIO::SetPluginsThreadManager(&manager), 0) << "none loaded";
    struct Case {
        const char* vdbSuffix;
        void* manager;
        int32_t result;
        int vdbCalls;
    };
    const Case cases[] = {
        {"test", &manager, 1, 1},
        {"test", nullptr, 0, 1},
        {"initfail", &manager, 1, 0},
    };
    for (const Case& c : cases) {
        const std::string vdbFile = std::string("vdbbridge_") + c.vdbSuffix + ".so";
        ASSERT_EQ(CacheIO::LoadF3DPlugin(nullptr, kPluginDir.c_str(), "test"), 1);
        CacheIO::LoadVDBPlugin(nullptr, kPluginDir.c_str(), c.vdbSuffix);
        EXPECT_EQ(CacheIO::SetPluginsThreadManager(c.manager), c.result) << vdbFile;
        CacheIO::ReleasePluginsThreadManager();
        for (const char* entry : {"SetThreadManager", "ReleaseThreadManager"}) {
            EXPECT_EQ(pluginCalls("f3dbridge_test.so", entry), 1) << vdbFile << " " << entry;
            EXPECT_EQ(pluginCalls(vdbFile, entry), c.vdbCalls) << vdbFile << " " << entry;
        }
        CacheIO::UnloadPlugins();
    }
}

TEST_F(PluginTest, UnloadReleasesOpenVDBFirstAndEmptiesTheSlots) {
    const std::string log = work() + "/unload.log";
    ScopedEnvironment unloadLog("TEST_PLUGIN_UNLOAD_LOG", log.c_str());
    ASSERT_EQ(CacheIO::LoadPlugins(3, nullptr, kPluginDir.c_str(), "test"), 3);
    CacheIO::UnloadPlugins();
    EXPECT_EQ(readFile(log), "vdbbridge_test\nf3dbridge_test\n");
    EXPECT_FALSE(CacheIO::IsF3DPluginLoaded());
    EXPECT_FALSE(CacheIO::IsVDBPluginLoaded());
    EXPECT_EQ(CacheIO::GetImportEntry(CacheIO::PluginKind::OpenVDB), nullptr);
    // Empty slots are searched again.
    EXPECT_EQ(CacheIO::LoadPlugins(3, nullptr, kPluginDir.c_str(), "error"), 3);
    EXPECT_TRUE(isLoaded("f3dbridge_error.so"));
}

}  // namespace
}  // namespace plugins_test
