/*
 * Loads frames from files written into the test's own folder and checks the status, the contents
 * left in the frame and the number of opens. Own-format files come from writeSmokeFrame, while
 * .vdb and .F3D files are text descriptions that test plug-ins read. Most loads go into a frame
 * that already holds the smoke frame, so stale data would show. The retry test swaps the reader's
 * file functions for counting ones and puts the old ones back after each case.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "cacheloader/frame_data.h"
#include "cacheloader/mrv_reader.h"
#include "tests/cacheloader/frame_files.h"
#include "tests/cacheloader/plugin_test_support.h"

namespace frame_loading_test {
namespace {

// The text that the test plug-ins take as a frame. Its 4 is the resolution[0] that the header test
// expects, and its grid name must match the one in kDensityMapping.
constexpr const char* kDensityFrame = "grid density 1 4 3 2 0.5 1 10 100\n";
// Sends the grid "density" to channel 2, the smoke channel, which is why the tests look for
// GridChannel::Smoke after a plug-in load.
constexpr const char* kDensityMapping = "2,density;";

// True when no channel, particle group, block or data size is left. It does not look at the path,
// flags, resolution or frame number, so tests check those on their own.
bool isCleared(const SolvaneFrameData& frame) {
    for (const float* channel : frame.channels) {
        if (channel) return false;
    }
    return frame.groups.Count() == 0 && frame.blocks == nullptr && frame.dataSize == 0;
}

// Gives each test a freshly written smoke.mrv. A failed write is fatal in SetUp, so the test body
// does not run without the file.
class FrameLoading : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        ASSERT_TRUE(writeSmokeFrame(file("smoke.mrv")));
    }

    std::string file(const std::string& name) const { return work() + "/" + name; }

    // A frame that holds the smoke frame, so that a load shows what it clears.
    void loadSmoke(SolvaneFrameData& frame) {
        // A failed ASSERT leaves only this helper and not the calling test, which then goes on
        // with whatever the frame holds.
        ASSERT_EQ(frame.Load(file("smoke.mrv").c_str(), nullptr, true, false), LoadStatus::Loaded);
        ASSERT_EQ(frame.GetPrtGroupCount(), 2);
        ASSERT_NE(frame.GetChannel(GridChannel::Smoke), nullptr);
    }
};

TEST_F(FrameLoading, StatusOfEachKindOfFile) {
    writeFile(file("SMOKE.MRV"), readFile(file("smoke.mrv")));
    // The extension is accepted and the file opens, so it is the content that decides: Broken, not
    // CannotOpen.
    writeFile(file("broken.mrv"), "MORV");
    // The same bytes as smoke.mrv under another extension, to show that the name is judged and a
    // valid content does not help.
    writeFile(file("smoke.txt"), readFile(file("smoke.mrv")));
    writeDescription("smoke.vdb", kDensityFrame);
    writeDescription("smoke.F3D", kDensityFrame);
    struct Case {
        const char* name;
        const char* plugins;  // suffix of the plug-ins loaded first, or null
        std::string path;
        const char* mapping;
        int status;
    };
    // The last status, 9, comes from the "error" plug-ins and has to reach the caller unchanged.
    const Case cases[] = {
        {"own format", nullptr, file("smoke.mrv"), nullptr, LoadStatus::Loaded},
        {"own format in capitals", nullptr, file("SMOKE.MRV"), nullptr, LoadStatus::Loaded},
        {"Field3D in capitals", "test", file("smoke.F3D"), kDensityMapping, LoadStatus::Loaded},
        {"OpenVDB", "test", file("smoke.vdb"), kDensityMapping, LoadStatus::Loaded},
        {"empty path", nullptr, "", nullptr, LoadStatus::CannotOpen},
        {"missing file", nullptr, file("absent.mrv"), nullptr, LoadStatus::CannotOpen},
        {"other extension", nullptr, file("smoke.txt"), nullptr, LoadStatus::CannotOpen},
        {"no extension", nullptr, work() + "/smoke", nullptr, LoadStatus::CannotOpen},
        {"broken file", nullptr, file("broken.mrv"), nullptr, LoadStatus::Broken},
        {"plug-in not loaded", nullptr, file("smoke.vdb"), kDensityMapping, LoadStatus::PluginNotLoaded},
        {"no mapping", "test", file("smoke.vdb"), "", LoadStatus::NoMapping},
        {"plug-in's own status", "error", file("smoke.vdb"), kDensityMapping, 9},
    };
    for (const Case& c : cases) {
        // Plug-ins stay loaded from one case to the next, so without this the "plug-in not loaded"
        // case would find those of the OpenVDB case.
        CacheIO::UnloadPlugins();
        if (c.plugins) {
            ASSERT_EQ(CacheIO::LoadPlugins(3, nullptr, kPluginDir.c_str(), c.plugins), 3) << c.name;
        }
        SolvaneFrameData frame;
        loadSmoke(frame);
        EXPECT_EQ(frame.Load(c.path.c_str(), c.mapping, true, false), c.status) << c.name;
        if (c.status == LoadStatus::Loaded) {
            EXPECT_TRUE(frame.path.Equals(c.path.c_str())) << c.name;
            EXPECT_NE(frame.GetChannel(GridChannel::Smoke), nullptr) << c.name;
        } else {
            EXPECT_TRUE(frame.path.IsEmpty()) << c.name;
        }
        // Clearing is checked for CannotOpen alone. For the other failures the test requires only
        // an empty path.
        if (c.status == LoadStatus::CannotOpen) {
            EXPECT_TRUE(isCleared(frame)) << c.name;
        }
    }

    // The null path stands outside the table because Case::path is a std::string, which cannot be
    // built from null.
    SolvaneFrameData frame;
    loadSmoke(frame);
    EXPECT_EQ(frame.Load(nullptr, nullptr, true, false), LoadStatus::CannotOpen);
    EXPECT_TRUE(frame.path.IsEmpty());
    EXPECT_TRUE(isCleared(frame));
}

TEST_F(FrameLoading, HeaderOnlyReadsNoGridValues) {
    ASSERT_EQ(CacheIO::LoadPlugins(3, nullptr, kPluginDir.c_str(), "test"), 3);
    writeDescription("smoke.F3D", kDensityFrame);
    for (const char* name : {"smoke.mrv", "smoke.F3D"}) {
        SolvaneFrameData frame;
        loadSmoke(frame);
        ASSERT_EQ(frame.Load(file(name).c_str(), kDensityMapping, true, true), LoadStatus::Loaded) << name;
        EXPECT_TRUE(frame.path.Equals(file(name).c_str())) << name;
        EXPECT_TRUE(frame.flags & SolvaneFrameData::kHeadOnly) << name;
        EXPECT_EQ(frame.resolution[0], 4) << name;
        EXPECT_TRUE(frame.channelMask & (1 << GridChannel::Smoke)) << name;
        // The mask still announces the smoke channel while its pointer is null. As loadSmoke had
        // filled that pointer, this also shows that the old values are gone.
        EXPECT_EQ(frame.GetChannel(GridChannel::Smoke), nullptr) << name;
    }
    // One import for the whole loop: the .F3D load makes it, and the .mrv loads add none.
    EXPECT_EQ(pluginCalls("f3dbridge_test.so", "Import"), 1);
}

TEST_F(FrameLoading, LoadHeaderNeitherClearsNorNamesTheFrame) {
    ASSERT_EQ(CacheIO::LoadPlugins(1, nullptr, kPluginDir.c_str(), "test"), 1);
    writeDescription("smoke.F3D", kDensityFrame);
    EXPECT_EQ(SolvaneFrameData::LoadHeader(file("smoke.mrv").c_str(), nullptr, nullptr), LoadStatus::NoFrame);

    SolvaneFrameData frame;
    loadSmoke(frame);
    // A marker that Load would replace or empty, so that finding it at the end shows LoadHeader
    // left the path alone.
    frame.path.Assign("kept");
    EXPECT_EQ(SolvaneFrameData::LoadHeader(file("smoke.txt").c_str(), &frame, nullptr), LoadStatus::CannotOpen);
    EXPECT_EQ(frame.GetPrtGroupCount(), 2);
    ASSERT_EQ(SolvaneFrameData::LoadHeader(file("smoke.F3D").c_str(), &frame, kDensityMapping), LoadStatus::Loaded);
    EXPECT_EQ(pluginCalls("f3dbridge_test.so", "Import"), 1);
    EXPECT_TRUE(frame.flags & SolvaneFrameData::kHeadOnly);
    EXPECT_TRUE(frame.path.Equals("kept"));
}

// Opens fail with EINVAL, as they do while another process still writes the file.
class OpensFailingWithEinval {
public:
    // Installs the counting functions and keeps those they replace for the destructor. The
    // counters are static because the callbacks have no object to work on, so only one instance
    // may live at a time; each new one starts them from zero.
    OpensFailingWithEinval() : previous_(SetMrvFileAccess({open, pause})) {
        opens = 0;
        pauses = 0;
    }
    ~OpensFailingWithEinval() { SetMrvFileAccess(previous_); }
    OpensFailingWithEinval(const OpensFailingWithEinval&) = delete;
    OpensFailingWithEinval& operator=(const OpensFailingWithEinval&) = delete;

    // Opens 1 and 2 fail and open 3 reaches std::fopen, so a caller that retries ends with 3 opens
    // and 2 pauses.
    static constexpr int kFailures = 2;
    static inline int opens = 0;
    static inline int pauses = 0;

private:
    static FILE* open(const char* path, const char* mode) {
        if (++opens > kFailures) return std::fopen(path, mode);
        errno = EINVAL;
        return nullptr;
    }
    // Counts the pause without waiting, which keeps the test fast.
    static void pause(uint32_t) { ++pauses; }

    MrvFileAccess previous_;
};

TEST_F(FrameLoading, OnlyCallersThatAskForItRetryTheOpen) {
    const std::string path = file("smoke.mrv");
    struct Case {
        const char* name;
        bool (*load)(const std::string& path);
        bool loaded;
        int opens;
    };
    // A false third argument lets Load retry, but not together with the head-only flag: that case
    // gives up after one open, like IMrv::New.
    const Case cases[] = {
        {"Load with retries",
         [](const std::string& p) { return SolvaneFrameData().Load(p.c_str(), nullptr, false, false) == 0; }, true,
         OpensFailingWithEinval::kFailures + 1},
        {"Load without retries",
         [](const std::string& p) { return SolvaneFrameData().Load(p.c_str(), nullptr, true, false) == 0; }, false, 1},
        {"head only",
         [](const std::string& p) { return SolvaneFrameData().Load(p.c_str(), nullptr, false, true) == 0; }, false, 1},
        {"IMrv::New",
         [](const std::string& p) {
             IMrv* frame = IMrv::New(p.c_str());
             IMrv::Delete(frame);
             return frame != nullptr;
         },
         false, 1},
    };
    for (const Case& c : cases) {
        // Lives for one case, so the counters restart and the real file functions are back before
        // the next one.
        const OpensFailingWithEinval failing;
        EXPECT_EQ(c.load(path), c.loaded) << c.name;
        EXPECT_EQ(OpensFailingWithEinval::opens, c.opens) << c.name;
        // Pauses fall between opens, so there is one fewer: 2 for 3 opens, 0 for a single one.
        EXPECT_EQ(OpensFailingWithEinval::pauses, c.opens - 1) << c.name;
    }
}

}  // namespace
}  // namespace frame_loading_test
