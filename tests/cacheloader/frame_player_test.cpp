/*
 * Drives a FramePlayer through short numbered sequences and checks which frame it shows, what it
 * remembers of failures and what it leaves in openFrames, the table of shared frames. Requests
 * count in steps, ten to a frame in most tests, so 25 asks for the blend halfway between frames 2
 * and 3. A whole frame is shown straight from the table, whereas blends, filtered frames and the
 * empty grid live in the player's privateFrame. The tests tell the two apart by comparing current
 * with privateFrame and by counting the table. The last tests cover AcquireFrame, LoadFrame and
 * TimeToFrame without going through a player.
 */
#include "cacheloader/frame_player.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <thread>

#include "cacheloader/frame_table.h"
#include "cacheloader/sequences.h"
#include "tests/cacheloader/scratch_folder.h"
#include "tests/support/suite_labels.h"
#include "tests/support/test_files.h"

namespace frame_player_test {
namespace {

using SolvaneFrame::FramePlayer;
using SolvaneFrame::openFrames;
using SolvaneFrame::PlayMode;
using SolvaneFrame::TimeToFrame;

// Steps per frame: request 20 is frame 2 and request 47 lies 0.7 of the way from frame 4 to frame
// 5.
constexpr int32_t kSteps = 10;
// Linear grid blend, no particle groups.
constexpr int32_t kNoGroups = 0x200;
constexpr int32_t kTemperatureBit = 1 << GridChannel::Temperature;

// A frame of 5 x 5 x 5 cells whose temperature is its frame number, plus 10
// from x = 2 on (an edge for the filters).
bool writeNumberedFrame(const std::string& path, int32_t n) {
    // x runs fastest, so i % 5 is x. A row of frame 2 reads 2, 2, 12, 12, 12. The frame takes over
    // the array, which is why nothing here deletes it.
    SolvaneFrameData frame;
    for (int32_t& size : frame.resolution) size = 5;
    frame.frameNumber = n;
    float* temperature = new float[125 + 4]();
    for (int i = 0; i < 125; ++i) temperature[i] = static_cast<float>(n) + (i % 5 >= 2 ? 10.0f : 0.0f);
    frame.channels[GridChannel::Temperature] = temperature;
    return frame.ExportMrv(path.c_str(), kTemperatureBit) == LoadStatus::Loaded;
}

// Cell 0 has x = 0 and so holds the bare frame number, without the 10 of the edge. The frame must
// have a temperature channel, as the pointer is not checked.
float temperatureOf(IMrv* frame, int cell = 0) { return frame->GetChannel(GridChannel::Temperature)[cell]; }

// Holds a player and a folder with frames -1 to 5. Tests that need a missing frame ask for 6 or
// above, so widening the range would change what they check.
class Player : public ::testing::Test {
protected:
    void SetUp() override {
        // The table is shared by the whole process, and the counts in the tests are right only if
        // they start from zero.
        ASSERT_EQ(openFrames.Count(), 0);
        for (int32_t n = -1; n <= 5; ++n) ASSERT_TRUE(writeNumberedFrame(frameFile(n), n));
    }
    void TearDown() override {
        // The player goes first because its destruction has to give back the frames it still
        // holds; only then can the table be expected to be empty.
        player.reset();
        EXPECT_EQ(openFrames.Count(), 0) << "the player left frames in the table";
    }

    // Puts the number in place of the #### as the player does for its pattern, so that files
    // written here are the ones it finds.
    std::string frameFile(int32_t n) const {
        return scratch.file(SolvaneEnum::MakeFrameName("f_####.mrv", n, "").Text());
    }

    // Exact: a missing frame is not replaced by its nearest neighbour.
    int load(int32_t n, int32_t mode = 0, const std::string& path = "", int32_t flags = kNoGroups) {
        // An empty path stands for the fixture's pattern. A test of the empty path itself
        // therefore has to call LoadFrame directly.
        const std::string& chosen = path.empty() ? pattern : path;
        return player->LoadFrame(n, chosen.c_str(), flags, kSteps, KUtils::Vector{0, 0, 0}, 1.0f, true, false, true, 0,
                                 mode, nullptr);
    }

    SolvaneFrameData* shown() { return static_cast<SolvaneFrameData*>(player->current); }

    ScratchFolder scratch;
    // Built from scratch, so it must stay declared after it: members are initialised in the order
    // of declaration.
    const std::string pattern = scratch.file("f_####.mrv");
    std::unique_ptr<FramePlayer> player = std::make_unique<FramePlayer>();
};

TEST_F(Player, FractionalFramesBlendTheirNeighbours) {
    struct Case {
        int32_t n;
        float temperature;  // of cell 0
        bool blended;
    };
    // 25 is 2.5 frames, half of 2 and half of 3. -5 is -0.5, halfway between frames -1 and 0, so
    // the lower neighbour is found by rounding down and not towards zero. 47 gives 0.3 · 4 + 0.7 ·
    // 5 = 4.7.
    const Case cases[] = {
        {25, 2.5f, true},
        {20, 2.0f, false},
        {-5, -0.5f, true},
        {47, 4.7f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        ASSERT_EQ(load(c.n), FramePlayer::kLoaded);
        // A whole frame needs no copy and is shown as it lies in the table; a blend is written to
        // privateFrame.
        EXPECT_EQ(player->current == &player->privateFrame, c.blended);
        EXPECT_NEAR(temperatureOf(player->current), c.temperature, 1e-5f);
        EXPECT_EQ(player->frameNumber, c.n);
    }
    // 1.000001 frames: a fraction this small counts as none.
    ASSERT_EQ(player->LoadFrame(1000001, pattern.c_str(), kNoGroups, 1000000, KUtils::Vector{0, 0, 0}, 1.0f, true,
                                false, false, 0, 0, nullptr),
              FramePlayer::kLoaded);
    // The comparison is exact and the table holds one frame, which shows that frame 2 was neither
    // mixed in nor opened.
    EXPECT_EQ(temperatureOf(player->current), 1.0f);
    EXPECT_EQ(openFrames.Count(), 1);
}

TEST_F(Player, AFixedWeightBlendsWholeFramesWithThePartner) {
    // With these set, even a whole frame is blended: 0.75 · 2 + 0.25 · 4 = 2.5. The partner takes
    // the place of sourceB.
    player->fixedWeight = 0.25f;
    player->fixedPartner = 4;
    ASSERT_EQ(load(20), FramePlayer::kLoaded);
    EXPECT_EQ(player->current, &player->privateFrame);
    EXPECT_FLOAT_EQ(temperatureOf(player->current), 2.5f);
    EXPECT_EQ(static_cast<SolvaneFrameData*>(player->sourceB)->frameNumber, 4);
}

TEST_F(Player, TheSameRequestChangesNothing) {
    ASSERT_EQ(load(25), FramePlayer::kLoaded);
    IMrv* shownFrame = player->current;
    EXPECT_EQ(load(25), FramePlayer::kUnchanged);
    EXPECT_EQ(player->current, shownFrame);

    // A single file is the same frame whatever the number.
    const std::string single = frameFile(3);
    // The path has no ####, so requests 10, 40 and -70 all lead to the file of frame 3.
    ASSERT_EQ(load(10, 0, single), FramePlayer::kLoaded);
    shownFrame = player->current;
    EXPECT_EQ(temperatureOf(shownFrame), 3.0f);
    EXPECT_EQ(load(40, 0, single), FramePlayer::kUnchanged);
    EXPECT_EQ(load(-70, 0, single), FramePlayer::kUnchanged);
    EXPECT_EQ(player->current, shownFrame);
}

TEST_F(Player, BrokenFramesAreRememberedAndMissingOnesRetried) {
    writeFile(frameFile(7), "not a cache file");
    EXPECT_EQ(load(70), FramePlayer::kFailed);
    EXPECT_EQ(player->current, nullptr);
    EXPECT_EQ(player->failedFrame, 70);
    EXPECT_EQ(player->lastStatus, LoadStatus::Broken);
    // The broken frame is remembered, so asking again does not read it a second time.
    EXPECT_EQ(load(70), FramePlayer::kUnchanged);

    EXPECT_EQ(load(90), FramePlayer::kFailed);
    // A missing frame is not noted as failed and leaves the earlier note in place. The repeated
    // request below therefore fails anew instead of counting as unchanged, and a file that turns
    // up later can be found.
    EXPECT_EQ(player->failedFrame, 70);
    EXPECT_EQ(load(90), FramePlayer::kFailed);

    const std::string log = scratch.log();
    EXPECT_NE(log.find("frame not found " + pattern + ", 70\r\n"), std::string::npos) << log;
    // Searches again from just behind the first ", 70", past the start of the first message, so a
    // hit would be a second one. The unchanged request must not log.
    EXPECT_EQ(log.find("frame not found " + pattern + ", 70", log.find(", 70") + 1), std::string::npos) << log;
    EXPECT_NE(log.find("frame not found " + pattern + ", 90\r\n"), std::string::npos) << log;

    // A success forgets the failure.
    ASSERT_EQ(load(30), FramePlayer::kLoaded);
    // INT_MIN means that no failure is remembered.
    EXPECT_EQ(player->failedFrame, INT_MIN);
    EXPECT_NE(scratch.log().find("frame loaded " + pattern + " , 30 \r\n"), std::string::npos);
}

TEST_F(Player, ABlendWithAMissingFrameShowsTheOther) {
    // Halfway between frames 5 and 6, of which 6 does not exist. Frame 5 is then shown from the
    // table like a whole frame, and no blend sources are kept.
    ASSERT_EQ(load(55), FramePlayer::kLoaded);
    ASSERT_NE(player->current, nullptr);
    EXPECT_NE(player->current, &player->privateFrame);
    EXPECT_EQ(temperatureOf(player->current), 5.0f);
    EXPECT_EQ(player->sourceA, nullptr);
    EXPECT_EQ(player->sourceB, nullptr);

    // Here both neighbours, 8 and 9, are missing, so nothing is left to show and frame 5 goes back
    // too.
    EXPECT_EQ(load(85), FramePlayer::kFailed);
    EXPECT_EQ(player->current, nullptr);
    EXPECT_EQ(openFrames.Count(), 0);
}

TEST_F(Player, ASequenceWithoutFilesGivesBackTheSourcesOnce) {
    ASSERT_EQ(load(25), FramePlayer::kLoaded);
    // Frames 2 and 3, the sources of the blend. The failing request below has to give back both
    // and forget the pointers, or a later release would return them again.
    ASSERT_EQ(openFrames.Count(), 2);
    EXPECT_EQ(load(25, 0, scratch.file("g_####.mrv")), FramePlayer::kFailed);
    EXPECT_EQ(player->current, nullptr);
    EXPECT_EQ(player->sourceA, nullptr);
    EXPECT_EQ(player->sourceB, nullptr);
    EXPECT_EQ(openFrames.Count(), 0);
}

TEST_F(Player, FramesThatCannotBeBlendedShowNothing) {
    SolvaneFrameData scaled;
    for (int32_t& size : scaled.resolution) size = 2;
    // Replaces frame 5 by one whose first axis has length 2. Its resolution differs as well, but
    // the log has to name the scale.
    scaled.transform.m.column[0].x = 2;
    ASSERT_EQ(scaled.ExportMrv(frameFile(5).c_str(), 0), LoadStatus::Loaded);
    EXPECT_EQ(load(45), FramePlayer::kFailed);
    EXPECT_EQ(player->current, nullptr);
    EXPECT_NE(scratch.log().find("blending frames with different scale\r\n"), std::string::npos);
}

TEST_F(Player, ParticleGroupsThatCannotBlendAreReported) {
    // Both frames hold a group without ids, which blending by id leaves out.
    for (int32_t n : {1, 2}) {
        SolvaneFrameData frame;
        for (int32_t& size : frame.resolution) size = 2;
        frame.SetGroupCount(1);
        SolvaneFrameData::PGroup& group = *frame.groups.Item(0);
        group.name.Assign("spray");
        group.count = 1;
        const float position[3] = {1, 1, 1};
        ASSERT_TRUE(group.SetChannelData(PrtChannel::Position, position));
        ASSERT_EQ(frame.ExportMrv(frameFile(n).c_str(), 0), LoadStatus::Loaded);
    }
    // Flags of 0 leave out kNoGroups, so that groups are blended at all. The status is a warning
    // and not a failure: the blended frame is shown all the same.
    EXPECT_EQ(load(15, 0, "", 0), FramePlayer::kGroupsNotBlended);
    EXPECT_EQ(player->current, &player->privateFrame);
    EXPECT_NE(scratch.log().find("blending - there are particle groups that can't blend\r\n"), std::string::npos);
}

TEST_F(Player, HeaderOnlyBlendsAreReloadedByTheNextFullRequest) {
    ASSERT_EQ(load(25, FramePlayer::kHeaderOnlyMode), FramePlayer::kLoaded);
    EXPECT_EQ(player->current, &player->privateFrame);
    // Headers are read into the player's own headerSources and not into the table, which stays
    // empty. The private frame takes its number, 2, from the first of them.
    EXPECT_EQ(player->base, &player->headerSources[0]);
    EXPECT_NE(player->privateFrame.flags & SolvaneFrameData::kHeadOnly, 0);
    EXPECT_EQ(player->privateFrame.frameNumber, 2);
    EXPECT_EQ(player->headerSources[1].frameNumber, 3);
    EXPECT_EQ(openFrames.Count(), 0);
    EXPECT_EQ(load(25, FramePlayer::kHeaderOnlyMode), FramePlayer::kUnchanged);

    // Number and path match the last request, yet it may not count as unchanged, because the frame
    // shown has no grid values.
    ASSERT_EQ(load(25), FramePlayer::kLoaded);
    EXPECT_EQ(player->privateFrame.flags & SolvaneFrameData::kHeadOnly, 0);
    EXPECT_NEAR(temperatureOf(player->current), 2.5f, 1e-5f);
}

TEST_F(Player, FiltersRunOnThePrivateFrame) {
    // Indexed by channel, then by setting.
    float settings[32][3] = {};
    settings[GridChannel::Temperature][1] = 0.5f;  // smoothing; no edge threshold, no noise
    player->SetFilters(kTemperatureBit, settings);
    ASSERT_EQ(load(20), FramePlayer::kLoaded);
    // Filters write into the grid, and a frame in the table may have other users. Even a whole
    // frame is therefore filtered in privateFrame, and the shared one is given back.
    ASSERT_EQ(player->current, &player->privateFrame);
    // Cell (2, 2, 2) sits on the edge and is smoothed; border cells are not.
    const int centre = 2 + 5 * (2 + 5 * 2);
    EXPECT_LT(temperatureOf(player->current, centre), 12.0f);
    EXPECT_EQ(temperatureOf(player->current, 0), 2.0f);
    EXPECT_EQ(openFrames.Count(), 0);

    // A blend is filtered too.
    ASSERT_EQ(load(25), FramePlayer::kLoaded);
    EXPECT_LT(temperatureOf(player->current, centre), 12.5f);
}

TEST(PlayerFilters, PassOverAGridWithoutLayers) {
    FramePlayer player;
    SolvaneFrameData& frame = player.privateFrame;
    // The topmost layer would start at cell -1.
    frame.resolution[0] = frame.resolution[1] = 1;
    // With 1 x 1 cells a layer, the top layer of a grid of zero layers starts at 1 · 1 · (0 - 1) =
    // -1. The one value is there to show that the filter leaves it alone.
    frame.channels[GridChannel::Temperature] = new float[1]{1};
    float settings[32][3] = {};
    player.SetFilters(kTemperatureBit, settings);
    player.ApplyFilters();
    EXPECT_EQ(frame.channels[GridChannel::Temperature][0], 1.0f);
}

TEST_F(Player, UpdateReloadsOnlyForNewFilters) {
    const float settings[3] = {0, 0.5f, 0};
    ASSERT_EQ(load(20), FramePlayer::kLoaded);
    IMrv* shared = player->current;
    // With all switches off the settings do not matter, even though they ask for smoothing: no
    // reload, and the shared frame stays.
    EXPECT_EQ(player->Update(false, false, false, false, false, settings, settings, settings, settings, settings,
                             kNoGroups, kSteps),
              0);
    EXPECT_EQ(player->current, shared);

    // The first switch belongs to temperature. Turning it on changes the filters, so the frame is
    // loaded again, this time into privateFrame, and the table is empty.
    EXPECT_EQ(player->Update(true, false, false, false, false, settings, settings, settings, settings, settings,
                             kNoGroups, kSteps),
              1);
    EXPECT_EQ(player->filterMask, kTemperatureBit);
    EXPECT_EQ(player->current, &player->privateFrame);
    EXPECT_EQ(openFrames.Count(), 0);
    // The same switches and settings again: nothing to do.
    EXPECT_EQ(player->Update(true, false, false, false, false, settings, settings, settings, settings, settings,
                             kNoGroups, kSteps),
              0);
}

TEST_F(Player, AnEmptyPathShowsAnEmptyGrid) {
    // Called directly because load() would put the pattern in place of the empty path. The
    // resolution and the 0.5 are used only to lay out the empty grid.
    ASSERT_EQ(player->LoadFrame(0, "", 0, kSteps, KUtils::Vector{64, 32, 16}, 0.5f, true, false, false, 0, 0, nullptr),
              FramePlayer::kLoaded);
    const SolvaneFrameData& frame = player->privateFrame;
    EXPECT_EQ(player->current, &frame);
    EXPECT_EQ(frame.resolution[0], 64);
    EXPECT_EQ(frame.resolution[1], 32);
    EXPECT_EQ(frame.resolution[2], 16);
    // Three columns, then the offset. The scale is 1 / 0.5 = 2; the second axis maps to the
    // negative third and the third to the second, and the origin lands at 32, half of 64, along x.
    const float expected[12] = {2, 0, 0, 0, 0, -2, 0, 2, 0, 32, 16, 0};
    float transform[12];
    player->privateFrame.GetTransform(transform);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(transform[i], expected[i]) << i;
}

TEST_F(Player, BookkeepingOperations) {
    ASSERT_EQ(load(25), FramePlayer::kLoaded);
    ASSERT_EQ(openFrames.Count(), 2);
    // Gives back both sources and shows nothing, but keeps the memory of privateFrame, which
    // FreeChannels releases separately.
    EXPECT_EQ(player->Clear(), 0);
    EXPECT_EQ(player->current, nullptr);
    EXPECT_EQ(player->sourceA, nullptr);
    EXPECT_EQ(openFrames.Count(), 0);
    // The decoded channels stay until freed.
    ASSERT_NE(player->privateFrame.channels[GridChannel::Temperature], nullptr);
    player->FreeChannels();
    EXPECT_EQ(player->privateFrame.channels[GridChannel::Temperature], nullptr);

    // Allocated with new[] and handed to the frame, which FreeBlendSources then has to free and
    // set to null.
    player->privateFrame.blendSources[3] = new KUtils::Vector[1];
    player->FreeBlendSources();
    EXPECT_EQ(player->privateFrame.blendSources[3], nullptr);

    ASSERT_EQ(load(20), FramePlayer::kLoaded);
    // A file that cannot be opened leaves no failure behind, whereas a broken one is noted with
    // its frame, path and mapping.
    player->Release(LoadStatus::CannotOpen, 60, "a", "m");
    EXPECT_EQ(player->current, nullptr);
    EXPECT_EQ(player->failedFrame, INT_MIN);
    player->Release(LoadStatus::Broken, 60, "a", "m");
    EXPECT_EQ(player->failedFrame, 60);
    EXPECT_TRUE(player->failedPath.Equals("a"));
    EXPECT_TRUE(player->failedMapping.Equals("m"));
    EXPECT_EQ(player->lastStatus, LoadStatus::Broken);

    ASSERT_EQ(load(20), FramePlayer::kLoaded);
    // With true the status passed in is kept. With false the same 9 is dropped, and the noted
    // failure is cleared along with it.
    player->SetSource(9, 30, "b", true, nullptr);
    EXPECT_EQ(player->frameNumber, 30);
    EXPECT_TRUE(player->path.Equals("b"));
    EXPECT_EQ(player->lastStatus, 9);
    player->SetSource(9, 30, "b", false, nullptr);
    EXPECT_EQ(player->lastStatus, 0);
    EXPECT_EQ(player->failedFrame, INT_MIN);
    EXPECT_TRUE(player->failedPath.IsEmpty());
}

TEST_F(Player, AcquiredFramesAreSharedWithTheExports) {
    const std::string path = frameFile(2);
    IMrv* opened = IMrv::New(path.c_str());
    ASSERT_NE(opened, nullptr);
    // Must start as null, because AcquireFrame gives back whatever the slot holds before it fills
    // it.
    IMrv* slot = nullptr;
    ASSERT_EQ(SolvaneFrame::AcquireFrame(&slot, 2, pattern.c_str(), nullptr, true, true, false), LoadStatus::Loaded);
    EXPECT_EQ(slot, opened);
    // The full path and the pattern with number 2 lead to the same table entry, so there is one
    // frame with two users: this test and the slot.
    EXPECT_EQ(static_cast<SolvaneFrameData*>(slot)->refCount, 2);
    EXPECT_EQ(openFrames.Count(), 1);

    // Taking another frame into the slot gives this one back.
    ASSERT_EQ(SolvaneFrame::AcquireFrame(&slot, 3, pattern.c_str(), nullptr, true, true, true), LoadStatus::Loaded);
    EXPECT_EQ(static_cast<SolvaneFrameData*>(opened)->refCount, 1);
    // A failed acquisition also gives back the frame in the slot, here frame 3, and leaves null.
    // The one entry left in the table is the frame opened above.
    EXPECT_EQ(SolvaneFrame::AcquireFrame(&slot, 9, pattern.c_str(), nullptr, true, true, true), LoadStatus::CannotOpen);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(openFrames.Count(), 1);
    // Has to happen before TearDown, which expects an empty table.
    IMrv::Delete(opened);
}

TEST_F(Player, LoadFrameFillsTheCallersFrame) {
    SolvaneFrameData frame;
    ASSERT_EQ(SolvaneFrame::LoadFrame(&frame, 4, pattern.c_str(), nullptr, true, true, false), LoadStatus::Loaded);
    EXPECT_EQ(temperatureOf(&frame), 4.0f);
    // The frame belongs to the caller and never enters the table. A failed load must not leave the
    // values of frame 4 in it.
    EXPECT_EQ(SolvaneFrame::LoadFrame(&frame, 9, pattern.c_str(), nullptr, true, true, false), LoadStatus::CannotOpen);
    EXPECT_EQ(frame.channels[GridChannel::Temperature], nullptr);
    EXPECT_EQ(openFrames.Count(), 0);
}

TEST(TimeToFrame, MapsTimesThroughThePlayMode) {
    PlayMode loop;
    loop.mode = PlayMode::kLoop;
    loop.length = 10;
    PlayMode once;
    once.length = 10;
    once.offset = 100;
    // The copy takes over length 10 and offset 100. With hold, a time past the end stays at 110
    // and one before the start at 100; without it, such a time gives INT_MIN, no frame.
    PlayMode held = once;
    held.hold = 1;
    PlayMode fixed;
    fixed.mode = PlayMode::kFixed;
    fixed.fixed = 3.5f;
    PlayMode fixedNaN = fixed;
    fixedNaN.fixed = NAN;
    PlayMode fixedHuge = fixed;
    fixedHuge.fixed = 1e30f;
    PlayMode fixedTiny = fixed;
    fixedTiny.fixed = -1e30f;
    PlayMode speedy = loop;
    speedy.speed = 1e30f;
    struct Case {
        const char* name;
        int32_t time;
        int32_t steps;
        bool use;
        const PlayMode& mode;
        int32_t expected;
    };
    // Results are in steps: fixed frame 3.5 at 2 steps is 7, whatever the time. A loop of 10 maps
    // 25 to 5 and -3 to 7, while 20 gives the end, 10, and not 0. Values beyond the int32_t range
    // stop at its limits, and NaN or a step count of zero or less gives INT_MIN.
    const Case cases[] = {
        {"no play mode", 37, 10, false, loop, 37},
        {"no play mode, rounded", 7, 3, false, loop, 7},
        {"loop", 25, 1, true, loop, 5},
        {"loop back", -3, 1, true, loop, 7},
        {"loop end", 20, 1, true, loop, 10},
        {"loop far back", -2000000000, 1, true, loop, 0},
        {"once past the range", 11, 1, true, once, INT_MIN},
        {"once held", 11, 1, true, held, 110},
        {"once held before", -4, 1, true, held, 100},
        {"once inside", 4, 1, true, once, 104},
        {"fixed", 123, 2, true, fixed, 7},
        {"NaN time", 1, 1, true, fixedNaN, INT_MIN},
        {"huge time", 1, 4, true, fixedHuge, INT_MAX},
        {"hugely negative time", 1, 4, true, fixedTiny, INT_MIN},
        {"huge speed", 5, 1, true, speedy, INT_MAX},
        {"no steps", 10, 0, false, loop, INT_MIN},
        {"negative steps", 10, -1, true, loop, INT_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TimeToFrame(c.time, c.steps, c.use, c.mode, nullptr, nullptr), c.expected) << c.name;
    }

    PlayMode faded = loop;
    faded.fade = 4;
    faded.offset = 2;
    float fraction = 0;
    int32_t frame = 0;
    // Time 11 is 1 into the second round, plus offset 2 makes 3. One of the 4 fade frames has
    // passed, so the other frame still counts 1 - 1/4 = 0.75. That frame is 3 + 10 = 13, one loop
    // length further on.
    EXPECT_EQ(TimeToFrame(11, 1, true, faded, &fraction, &frame), 3);
    EXPECT_FLOAT_EQ(fraction, 0.75f);
    EXPECT_EQ(frame, 13);
    TimeToFrame(16, 1, true, faded, &fraction, &frame);
    // Time 16 is 6 into the round and past the fade of 4; -1 says that there is nothing to fade.
    EXPECT_EQ(fraction, -1.0f);
}

TEST_F(Player, NoFrameNumberShowsNothing) {
    ASSERT_EQ(load(20), FramePlayer::kLoaded);
    // INT_MIN is what TimeToFrame returns for no frame. The player drops the frame it shows but
    // notes no failure.
    EXPECT_EQ(load(INT_MIN), FramePlayer::kFailed);
    EXPECT_EQ(player->current, nullptr);
    EXPECT_EQ(player->failedFrame, INT_MIN);
    // Zero steps per frame cannot be turned into a frame number, so this ends the same way.
    EXPECT_EQ(player->LoadFrame(20, pattern.c_str(), kNoGroups, 0, KUtils::Vector{0, 0, 0}, 1.0f, true, false, false, 0,
                                0, nullptr),
              FramePlayer::kFailed);
    EXPECT_EQ(player->failedFrame, INT_MIN);
}

KAVO_SUITE_LABEL(FrameAcquisition, threads);

// The exports and the player's acquisitions share the table from any thread.
TEST(FrameAcquisition, SharesTheTableWithTheExportsAcrossThreads) {
    ScratchFolder scratch;
    const std::string path = scratch.file("s_0002.mrv");
    ASSERT_TRUE(writeNumberedFrame(path, 2));
    const std::string pattern = scratch.file("s_####.mrv");
    constexpr int kRounds = 40;
    // Opens and closes the same file as the loop below, so both threads keep adding and removing
    // one table entry. It uses path by reference and must be joined before path goes away.
    std::thread host([&] {
        for (int i = 0; i < kRounds; ++i) IMrv::Delete(IMrv::New(path.c_str()));
    });
    for (int i = 0; i < kRounds; ++i) {
        IMrv* slot = nullptr;
        // Must not become an ASSERT: returning early would destroy a thread that is not joined,
        // which ends the whole program.
        EXPECT_EQ(SolvaneFrame::AcquireFrame(&slot, 2, pattern.c_str(), nullptr, true, true, false), 0);
        IMrv::Delete(slot);
    }
    host.join();
    // Valid only after the join, as the other thread may hold the frame until then.
    EXPECT_EQ(openFrames.Count(), 0);
}

}  // namespace
}  // namespace frame_player_test
