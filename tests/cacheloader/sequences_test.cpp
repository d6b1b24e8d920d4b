/*
 * Checks how frame numbers are written into and read from file names, and how a folder is walked
 * for the files of one sequence. MakeFrameName and GetFrameNumber are opposites, and strict
 * enumeration joins them: a listed name counts only if its number, put back into the pattern,
 * gives the same name. EnumSequence lists the folder and hands full paths to a visitor, whose
 * Visit decides what to pick, copy or move. The name tests are tables of inputs and results; the
 * file tests build small folders under the scratch folder and compare sorted lists, since a folder
 * listing has no fixed order.
 */
#include "cacheloader/sequences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace sequences_test {
namespace {

namespace fs = std::filesystem;
using SolvaneEnum::kNoFrame;

// Takes the length from the string itself rather than stopping at the first NUL, so a wrong stored
// length fails the comparison too.
std::string str(const iString& s) { return std::string(s.Text(), static_cast<size_t>(s.Length())); }

// The text field is what replaces the tokens when frame is kNoFrame; with a real frame number it
// plays no part.
struct NameCase {
    const char* pattern;
    int32_t frame;
    const char* text;
    const char* expected;
};

TEST(CacheSequenceNames, MakeFrameNameExpandsTokensOfTheFileNamePart) {
    const std::string fifteenHashes = "cache_" + std::string(15, '#') + ".mrv";
    // Padding is zeros for # and for a width written with a leading 0, and blanks for a bare
    // width. INT_MIN produces no digits in any of the three tokens tried, so only the underscores
    // between them remain: x___.mrv.
    const NameCase cases[] = {
        {"cache_####.mrv", 5, "", "cache_0005.mrv"},
        {"cache_%d.mrv", 5, "", "cache_5.mrv"},
        {"cache_%4d.mrv", 5, "", "cache_   5.mrv"},
        {"cache_%i_%D_%I.mrv", 5, "", "cache_5_5_5.mrv"},
        {"cache_<frame04>.mrv", 5, "", "cache_0005.mrv"},
        {"cache_<frame4>.mrv", 5, "", "cache_   5.mrv"},
        {"cache_<frame>.mrv", 5, "", "cache_5.mrv"},
        {"cache_<frame12>.mrv", 5, "", "cache_           5.mrv"},
        {"cache_<frame012>.mrv", 5, "", "cache_000000000005.mrv"},
        {"a_%d_b_##.mrv", 5, "", "a_5_b_05.mrv"},
        // A width is a minimum, never a cut, and counts as 12 above 12.
        {"cache_#.mrv", 1234, "", "cache_1234.mrv"},
        {fifteenHashes.c_str(), 5, "", "cache_000000000005.mrv"},
        {"cache_%099d.mrv", 5, "", "cache_000000000005.mrv"},
        {"cache_%0d.mrv", 7, "", "cache_7.mrv"},
        // Negative numbers: the sign counts toward the width.
        {"x_%04d.mrv", -5, "", "x_-005.mrv"},
        {"x_%d.mrv", -5, "", "x_-5.mrv"},
        {"x_%4d.mrv", -5, "", "x_  -5.mrv"},
        {"x_####.mrv", -5, "", "x_-005.mrv"},
        {"x_%u.mrv", -1, "", "x_4294967295.mrv"},
        {"x_%012U.mrv", -1, "", "x_004294967295.mrv"},
        {"x_%04d_####_%u.mrv", INT_MIN, "", "x___.mrv"},
        // No tokens: copied as they stand.
        {"x_%%d_%d.mrv", 5, "", "x_%%d_5.mrv"},
        {"x_%x_%-4d_%+d.mrv", 5, "", "x_%x_%-4d_%+d.mrv"},
        {"x_<Frame4>_<FRAME>.mrv", 5, "", "x_<Frame4>_<FRAME>.mrv"},
        {"x_<frame4.mrv", 5, "", "x_<frame4.mrv"},
        {"x_%", 5, "", "x_%"},
        {"x<", 5, "", "x<"},
        // The character after a '<' that starts no tag is copied with it.
        {"x<##.mrv", 3, "", "x<#3.mrv"},
        // Tokens in the directory part stay; '\' is an ordinary character.
        {"/c/run_##/x_##.mrv", 3, "", "/c/run_##/x_03.mrv"},
        {"run_##\\x_##.mrv", 3, "", "run_03\\x_03.mrv"},
        // Without a number each token becomes the text, cut to 15 characters.
        {"cache_####.mrv", kNoFrame, "*", "cache_*.mrv"},
        {"a_%d_<frame>_##.mrv", kNoFrame, "*", "a_*_*_*.mrv"},
        {"c_##.mrv", kNoFrame, "abcdefghijklmnopqrst", "c_abcdefghijklmno.mrv"},
        {"c_##.mrv", kNoFrame, "", "c_.mrv"},
        {"c_##.mrv", kNoFrame, nullptr, "c_.mrv"},
        {nullptr, 5, "", ""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.pattern ? c.pattern : "(null)");
        EXPECT_EQ(str(SolvaneEnum::MakeFrameName(c.pattern, c.frame, c.text)), c.expected);
    }
}

TEST(CacheSequenceNames, LongestNumbersFitTheBuffer) {
    char buffer[16];
    // This is the longest padded result: a sign and eleven digits make the width of 12, and with
    // the terminating NUL 13 of the 16 bytes are used.
    EXPECT_STREQ(SolvaneEnum::FormatFrameNumber(INT_MIN + 1, buffer, 12, true), "-02147483647");
    EXPECT_STREQ(SolvaneEnum::FormatFrameNumberUnsigned(INT_MIN, buffer, 12, true), "");
    // The unsigned form reinterprets the bits: INT_MIN + 1 becomes 2^31 + 1, which is 2147483649.
    // INT_MIN itself gives the empty text here as well.
    EXPECT_STREQ(SolvaneEnum::FormatFrameNumberUnsigned(INT_MIN + 1, buffer, 0, false), "2147483649");
}

// Start and end are the indexes of the first and last character of the number, both inclusive and
// counted from the start of the whole path. A minus sign belongs to the number: in x_-3.mrv it
// spans 2 to 3. Both are -1 when there is no number.
struct NumberCase {
    const char* name;
    int32_t frame;
    int32_t start;
    int32_t end;
};

TEST(CacheSequenceNames, GetFrameNumberReadsTheLastDigitsBeforeTheExtension) {
    // The search runs back from the last '.' of the file name to the nearest run of digits, so
    // x_0012_v2.mrv is frame 2. A '-' right before the digits is taken as a sign, even where it
    // looks like a separator, as in smoke-0005.mrv.
    const NumberCase cases[] = {
        {"x_0012.mrv", 12, 2, 5},
        {"x_0012_v2.mrv", 2, 8, 8},
        {"cache_0012_v.mrv", 12, 6, 9},
        {"x_-3.mrv", -3, 2, 3},
        {"smoke-0005.mrv", -5, 5, 9},
        {"12.mrv", 12, 0, 1},
        {"/tmp/seq/x_0007.mrv", 7, 11, 14},
        {"a\\7b\\x.mrv", 7, 2, 2},
        {"x_-2147483648.mrv", INT_MIN, 2, 12},
        {"noext_12", kNoFrame, -1, -1},
        {"/c/old.dir/x", kNoFrame, -1, -1},
        {"/c/run7/x.mrv", kNoFrame, -1, -1},
        // The only '.' lies in the directory part, right after digits.
        {"/c/run7.d/x", kNoFrame, -1, -1},
        {"/c/v.2/take3/x_12", kNoFrame, -1, -1},
        {"x.mrv", kNoFrame, -1, -1},
        {".mrv", kNoFrame, -1, -1},
        {"", kNoFrame, -1, -1},
        // Numbers outside the int32 range, and INT_MAX itself, carry no frame.
        {"x_2147483647.mrv", kNoFrame, 2, 11},
        {"x_2147483648.mrv", kNoFrame, 2, 11},
        {"x_-2147483649.mrv", kNoFrame, 2, 12},
        {"x_99999999999999999999999.mrv", kNoFrame, 2, 24},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SolvaneEnum::GetFrameNumber(c.name), c.frame);
        // Zero is a valid index, so the -1 expected for names without a number shows that the call
        // really wrote both values.
        int32_t start = 0;
        int32_t end = 0;
        // Locating and converting are separate: the digits of x_2147483648.mrv are found at 2 to
        // 11 although their value is no valid frame.
        SolvaneEnum::LocateFrameDigits(c.name, start, end);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
    }
    EXPECT_EQ(SolvaneEnum::GetFrameNumber(nullptr), kNoFrame);
}

TEST(CacheSequenceNames, IsPatternLooksForTokensAnywhereInThePath) {
    // Unlike MakeFrameName, the check also counts tokens in the directory part, so /c/run_##/x.mrv
    // is a pattern although expanding it changes nothing. In x_<#.mrv the '<' takes the # with it,
    // so no token is left.
    const std::pair<const char*, bool> cases[] = {
        {"x_####.mrv", true},
        {"x_%d.mrv", true},
        {"x_%04u.mrv", true},
        {"x_<frame>.mrv", true},
        {"x_<frame04>.mrv", true},
        {"/c/run_##/x.mrv", true},
        {"x_%%d.mrv", false},
        {"x_%x.mrv", false},
        {"x_%-4d.mrv", false},
        {"x_<Frame4>.mrv", false},
        {"x_<frame4.mrv", false},
        {"x_<#.mrv", false},
        {"x_<", false},
        {"x_%", false},
        {"x_0005.mrv", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path ? path : "(null)");
        EXPECT_EQ(SolvaneEnum::IsPattern(path), expected);
    }
}

TEST(CacheSequenceNames, SplitPathAndGetExtension) {
    struct SplitCase {
        const char* path;
        const char* directory;
        const char* fileName;
    };
    // The cut comes right after the last '/', which stays with the directory; the two parts joined
    // give the path again.
    const SplitCase splits[] = {
        {"/a/b/c.mrv", "/a/b/", "c.mrv"},   {"c.mrv", "", "c.mrv"}, {"/a/b/", "/a/b/", ""}, {"/x", "/", "x"},
        {"a\\b\\c.mrv", "", "a\\b\\c.mrv"}, {nullptr, "", ""},
    };
    for (const SplitCase& c : splits) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        // The old content must go in every case, including the null path, where the file name
        // becomes empty.
        iString fileName("stale");
        EXPECT_EQ(str(SolvaneEnum::SplitPath(c.path, &fileName)), c.directory);
        EXPECT_EQ(str(fileName), c.fileName);
    }

    // The result is in lower case and starts after the last '.' anywhere in the path, so /a.dir/x
    // gives dir/x. Without a '.' the whole text comes back.
    const std::pair<const char*, const char*> extensions[] = {
        {"/a/x_0001.MRV", "mrv"}, {"a.tar.Gz", "gz"}, {"/a.dir/x", "dir/x"}, {"NoDot", "nodot"}, {"x.", ""},
    };
    for (const auto& [path, expected] : extensions) {
        SCOPED_TRACE(path);
        EXPECT_EQ(str(SolvaneEnum::GetExtension(path)), expected);
    }
}

// The frames a visitor is handed, in the order given.
class RecordingVisitor : public SolvaneEnum::EnumFiles {
public:
    using EnumFiles::EnumFiles;

    // Does not call the base class, so whatever EnumSequence resets between runs has to happen
    // without help from Begin.
    void Begin(const char* path, bool strict) override {
        begun.push_back(std::string(path) + (strict ? " strict" : " loose"));
    }
    // Passes the name on to the base class, so recording does not disturb the picking and bestPath
    // can be checked on the same object.
    int32_t Visit(const char* name) override {
        visited.push_back(name);
        return EnumFiles::Visit(name);
    }

    // Sorts a copy, so that visited itself keeps the order of the calls.
    std::vector<std::string> sortedVisits() const {
        std::vector<std::string> sorted = visited;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

    // One entry for each Begin call, with the path and the mode it was given; its size shows
    // whether an enumeration started at all.
    std::vector<std::string> begun;
    std::vector<std::string> visited;
};

TEST(CacheSequencePicker, ExactAndNearestKeepTheFirstOnTies) {
    SolvaneEnum::EnumFiles exact(5, true);
    // Visit returns the frame number it read, whether or not the file is picked.
    EXPECT_EQ(exact.Visit("x_4.mrv"), 4);
    EXPECT_TRUE(exact.bestPath.IsEmpty());
    exact.Visit("x_0005.mrv");
    exact.Visit("x_5.mrv");
    EXPECT_STREQ(exact.bestPath.Text(), "x_0005.mrv");
    EXPECT_EQ(exact.bestFrame, 5);

    SolvaneEnum::EnumFiles nearest(5, false);
    // Frames 6 and 4 are both one away from 5, so the first one visited stays; only the strictly
    // closer frame 5 replaces it.
    nearest.Visit("x_6.mrv");
    nearest.Visit("x_4.mrv");
    EXPECT_STREQ(nearest.bestPath.Text(), "x_6.mrv");
    nearest.Visit("x_5.mrv");
    EXPECT_STREQ(nearest.bestPath.Text(), "x_5.mrv");

    // Names without a usable frame return kNoFrame and leave the current pick as it is.
    EXPECT_EQ(nearest.Visit("x_2147483647.mrv"), kNoFrame);
    EXPECT_EQ(nearest.Visit("x.mrv"), kNoFrame);
    EXPECT_STREQ(nearest.bestPath.Text(), "x_5.mrv");
}

TEST(CacheSequencePicker, NearestDistancesDoNotOverflow) {
    // The distance from 2147483646 to -2147483647 is 4294967293, which wraps to -3 in an int32 and
    // would then beat the true distance of 2147483646 to frame 0.
    SolvaneEnum::EnumFiles nearest(INT_MAX - 1, false);
    nearest.Visit("x_-2147483647.mrv");
    nearest.Visit("x_0.mrv");
    EXPECT_STREQ(nearest.bestPath.Text(), "x_0.mrv");
}

class CacheSequenceFiles : public TempPlatformRoot {
protected:
    std::string path(const std::string& name) const { return work() + "/" + name; }

    // Each file holds its own relative name as content, so a test can tell after a copy or move
    // which source a file came from.
    void touch(std::initializer_list<const char*> names) const {
        for (const char* name : names) writeFile(path(name), name);
    }

    // Sorted in the same way as sortedVisits, so the two lists can be compared directly.
    std::vector<std::string> paths(std::initializer_list<const char*> names) const {
        std::vector<std::string> out;
        for (const char* name : names) out.push_back(path(name));
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(CacheSequenceFiles, StrictEnumerationVisitsOnlyNamesThePatternReexpandsTo) {
    // Under #### the number 12345 is written in full, so x_12345.mrv is a member. Both x_5.mrv and
    // x_005.mrv would be written x_0005.mrv and fail the strict comparison.
    touch({"x_0005.mrv", "x_12345.mrv", "x_5.mrv", "x_005.mrv", "x_abc.mrv", "y_0005.mrv"});
    // Picking x_0005.mrv in the first pass keeps the unpadded pass from running.
    RecordingVisitor strict(5, true);
    EXPECT_TRUE(SolvaneEnum::EnumSequence(strict, path("x_####.mrv").c_str(), true));
    EXPECT_EQ(strict.sortedVisits(), paths({"x_0005.mrv", "x_12345.mrv"}));
    EXPECT_EQ(str(strict.bestPath), path("x_0005.mrv"));
    EXPECT_EQ(strict.begun, std::vector<std::string>{path("x_####.mrv") + " strict"});

    RecordingVisitor loose(5, true);
    EXPECT_TRUE(SolvaneEnum::EnumSequence(loose, path("x_####.mrv").c_str(), false));
    EXPECT_EQ(loose.sortedVisits(), paths({"x_0005.mrv", "x_005.mrv", "x_12345.mrv", "x_5.mrv", "x_abc.mrv"}));
    // Three of the listed files are frame 5, and which one is met first depends on the listing, so
    // only the number is checked.
    EXPECT_EQ(loose.bestFrame, 5);
}

TEST_F(CacheSequenceFiles, UnpaddedNumbersAreTriedOnlyForMrvWhenNothingWasPicked) {
    touch({"x_5.mrv", "x_005.mrv", "v_5.vdb"});
    // The first pass expects x_0005.mrv and finds no member. The second writes the number without
    // padding, which fits x_5.mrv but not x_005.mrv.
    SolvaneEnum::EnumFiles picker(5, true);
    EXPECT_TRUE(SolvaneEnum::EnumSequence(picker, path("x_####.mrv").c_str(), true));
    EXPECT_EQ(str(picker.bestPath), path("x_5.mrv"));

    touch({"x_0005.mrv"});
    // The same picker is used again: the padded file now wins in the first pass, so the earlier
    // pick of x_5.mrv must not survive.
    EXPECT_TRUE(SolvaneEnum::EnumSequence(picker, path("x_####.mrv").c_str(), true));
    EXPECT_EQ(str(picker.bestPath), path("x_0005.mrv"));

    SolvaneEnum::EnumFiles vdb(5, true);
    // The result is true because the wildcard listed v_5.vdb; it does not say that a file was
    // picked. Callers have to look at bestPath for that.
    EXPECT_TRUE(SolvaneEnum::EnumSequence(vdb, path("v_####.vdb").c_str(), true));
    EXPECT_TRUE(vdb.bestPath.IsEmpty());
}

TEST_F(CacheSequenceFiles, AFirstPassPickStopsTheUnpaddedPass) {
    touch({"x_0003.mrv", "x_5.mrv"});
    // The exact frame 5 exists only unpadded, yet the padded frame 3 is kept: a nearest search
    // takes any member in the first pass, and that ends the work.
    SolvaneEnum::EnumFiles nearest(5, false);
    EXPECT_TRUE(SolvaneEnum::EnumSequence(nearest, path("x_####.mrv").c_str(), true));
    EXPECT_EQ(str(nearest.bestPath), path("x_0003.mrv"));

    // Visited but not taken: the unpadded pass runs.
    SolvaneEnum::EnumFiles exact(5, true);
    EXPECT_TRUE(SolvaneEnum::EnumSequence(exact, path("x_####.mrv").c_str(), true));
    EXPECT_EQ(str(exact.bestPath), path("x_5.mrv"));
}

TEST_F(CacheSequenceFiles, PickerChoosesTheExactOrTheNearestFrame) {
    touch({"s_0001.mrv", "s_0004.mrv", "s_0009.mrv"});
    const std::string pattern = path("s_####.mrv");
    struct PickCase {
        int32_t target;
        bool exact;
        const char* expected;
    };
    // For target 5, frame 4 is one away and frame 9 four away. Targets outside the range settle on
    // the nearer end, so -50 gives frame 1 and 100 gives frame 9.
    const PickCase cases[] = {
        {4, true, "s_0004.mrv"},  {7, true, nullptr},         {5, false, "s_0004.mrv"},
        {8, false, "s_0009.mrv"}, {100, false, "s_0009.mrv"}, {-50, false, "s_0001.mrv"},
    };
    for (const PickCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.target << (c.exact ? " exact" : " nearest"));
        SolvaneEnum::EnumFiles picker(c.target, c.exact);
        EXPECT_TRUE(SolvaneEnum::EnumSequence(picker, pattern.c_str(), true));
        // A null expectation stands for an exact search with no hit, where the enumeration still
        // returns true but the path stays empty.
        EXPECT_EQ(str(picker.bestPath), c.expected ? path(c.expected) : "");
    }
}

TEST_F(CacheSequenceFiles, StrictEnumerationRejectsNamesThatDoNotReexpand) {
    touch({"x-0005.mrv", "frame_12", "frame_3", "cache_0001.mrv"});
    struct RejectCase {
        const char* pattern;
        std::vector<std::string> loose;
    };
    // Putting -5 into x-####.mrv gives x--005.mrv, with two dashes, which is not the name that was
    // listed.
    const RejectCase cases[] = {
        // The '-' reads as a minus sign, so x-0005.mrv is frame -5.
        {"x-####.mrv", paths({"x-0005.mrv"})},
        // A name without '.' carries no number.
        {"frame_%d", paths({"frame_12", "frame_3"})},
        // Listing ignores case; the strict comparison does not.
        {"CACHE_####.MRV", paths({"cache_0001.mrv"})},
    };
    for (const RejectCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        RecordingVisitor strict;
        // Files were listed, so the result is true even though none of them reached Visit.
        EXPECT_TRUE(SolvaneEnum::EnumSequence(strict, path(c.pattern).c_str(), true));
        EXPECT_TRUE(strict.visited.empty());
        EXPECT_TRUE(strict.bestPath.IsEmpty());
        RecordingVisitor loose(0, false);
        EXPECT_TRUE(SolvaneEnum::EnumSequence(loose, path(c.pattern).c_str(), false));
        EXPECT_EQ(loose.sortedVisits(), c.loose);
    }
}

TEST_F(CacheSequenceFiles, APlainPathIsVisitedAsItselfWhenItExists) {
    touch({"single_0003.mrv"});
    RecordingVisitor picker(7, true);
    EXPECT_TRUE(SolvaneEnum::EnumSequence(picker, path("single_0003.mrv").c_str(), true));
    EXPECT_EQ(picker.visited, paths({"single_0003.mrv"}));
    // The path is taken although its frame is 3 and the picker asks for exactly 7: without a
    // token, the target plays no part.
    EXPECT_EQ(str(picker.bestPath), path("single_0003.mrv"));

    EXPECT_FALSE(SolvaneEnum::EnumSequence(picker, path("missing_0003.mrv").c_str(), true));
    // The pick from the call before is cleared even when nothing is found, so a reused visitor
    // never reports an old file.
    EXPECT_TRUE(picker.bestPath.IsEmpty());
    EXPECT_EQ(picker.begun.size(), 2u);

    // What the folder's listing decides: names in another case and wildcards
    // match, a folder path with no name part lists nothing.
    struct Case {
        const char* path;
        bool listed;
    };
    for (const Case& c : {Case{"SINGLE_0003.MRV", true}, Case{"single_*.mrv", true}, Case{"single_000?.mrv", true},
                          Case{"*.txt", false}, Case{"", false}}) {
        RecordingVisitor visitor(7, true);
        EXPECT_EQ(SolvaneEnum::EnumSequence(visitor, path(c.path).c_str(), true), c.listed) << c.path;
        EXPECT_EQ(visitor.visited.size(), c.listed ? 1u : 0u) << c.path;
    }
}

TEST_F(CacheSequenceFiles, NothingListedReturnsFalse) {
    RecordingVisitor picker(1, false);
    picker.bestPath.Assign("stale");
    // A pattern that lists nothing must empty the stale path and return false; the missing folder
    // below behaves the same way.
    EXPECT_FALSE(SolvaneEnum::EnumSequence(picker, path("none_####.mrv").c_str(), true));
    EXPECT_TRUE(picker.bestPath.IsEmpty());
    EXPECT_FALSE(SolvaneEnum::EnumSequence(picker, path("nowhere/x_####.mrv").c_str(), false));
    EXPECT_EQ(picker.begun.size(), 2u);

    EXPECT_FALSE(SolvaneEnum::EnumSequence(picker, nullptr, true));
    // A null path is turned away before Begin, so the count stays at the two calls made above.
    EXPECT_EQ(picker.begun.size(), 2u);
}

TEST_F(CacheSequenceFiles, TokensInTheDirectoryPartAreLiteral) {
    // The folder really is named run_##. Expanding the whole path would search run_03 instead and
    // find nothing.
    fs::create_directory(path("run_##"));
    touch({"run_##/x_0003.mrv"});
    SolvaneEnum::EnumFiles picker(3, true);
    EXPECT_TRUE(SolvaneEnum::EnumSequence(picker, path("run_##/x_####.mrv").c_str(), true));
    EXPECT_EQ(str(picker.bestPath), path("run_##/x_0003.mrv"));
}

TEST_F(CacheSequenceFiles, CopyAndMoveActOnMembersOfTheSequenceOnly) {
    fs::create_directory(path("src"));
    // The last two files are listed by the wildcard and carry frame 3, but the pattern would write
    // that frame as x_0003.mrv, so they are no members.
    touch({"src/x_0001.mrv", "src/x_0002.mrv", "src/x_other3.mrv", "src/x_03.mrv"});
    const std::string source = path("src/x_####.mrv");

    // A loose enumeration lists every x_*.mrv; only members are copied.
    SolvaneEnum::MoveFiles copier(path("copy/deep/y_%d.mrv").c_str(), true);
    EXPECT_TRUE(SolvaneEnum::EnumSequence(copier, source.c_str(), false));
    std::vector<std::string> copied;
    for (const auto& entry : fs::directory_iterator(path("copy/deep"))) copied.push_back(entry.path().string());
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, paths({"copy/deep/y_1.mrv", "copy/deep/y_2.mrv"}));
    // The content is the source's name as touch wrote it, which proves that frame 2 came from
    // x_0002.mrv.
    EXPECT_EQ(readFile(path("copy/deep/y_2.mrv")), "src/x_0002.mrv");
    EXPECT_TRUE(fs::exists(path("src/x_0001.mrv")));

    // A copy overwrites; a move never does.
    writeFile(path("copy/deep/y_1.mrv"), "old");
    writeFile(path("copy/deep/y_2.mrv"), "kept");
    SolvaneEnum::MoveFiles again(path("copy/deep/y_%d.mrv").c_str(), true);
    SolvaneEnum::MoveFiles mover(path("copy/deep/y_%d.mrv").c_str(), false);
    // A plain path as the source limits the run to one file, so y_1.mrv is overwritten while
    // y_2.mrv keeps its marker text.
    ASSERT_TRUE(SolvaneEnum::EnumSequence(again, path("src/x_0001.mrv").c_str(), true));
    EXPECT_EQ(readFile(path("copy/deep/y_1.mrv")), "src/x_0001.mrv");
    // Frees the target of frame 1 only. The move then succeeds for frame 1, while frame 2 finds
    // y_2.mrv in its way and leaves both files untouched.
    fs::remove(path("copy/deep/y_1.mrv"));
    EXPECT_TRUE(SolvaneEnum::EnumSequence(mover, source.c_str(), false));
    EXPECT_EQ(readFile(path("copy/deep/y_1.mrv")), "src/x_0001.mrv");
    EXPECT_FALSE(fs::exists(path("src/x_0001.mrv")));
    EXPECT_EQ(readFile(path("copy/deep/y_2.mrv")), "kept");
    EXPECT_TRUE(fs::exists(path("src/x_0002.mrv")));
    EXPECT_TRUE(fs::exists(path("src/x_other3.mrv")));
    EXPECT_TRUE(fs::exists(path("src/x_03.mrv")));
    // A y_3.mrv would mean that one of the two files with frame 3 had been taken for a member.
    EXPECT_FALSE(fs::exists(path("copy/deep/y_3.mrv")));
}

TEST_F(CacheSequenceFiles, CreateDirectoriesMakesTheDirectoryPartOnly) {
    EXPECT_TRUE(SolvaneEnum::CreateDirectories(path("out/seq/x_####.mrv").c_str()));
    EXPECT_TRUE(SolvaneEnum::IsDirectory(path("out/seq").c_str()));
    EXPECT_FALSE(fs::exists(path("out/seq/x_####.mrv")));

    // Without a trailing '/' the last part counts as a file name, so only the folder other is
    // made.
    EXPECT_TRUE(SolvaneEnum::CreateDirectories(path("other/seq").c_str()));
    EXPECT_TRUE(SolvaneEnum::IsDirectory(path("other").c_str()));
    EXPECT_FALSE(fs::exists(path("other/seq")));

    // Existing directories, and ones that cannot be made, are passed over.
    EXPECT_TRUE(SolvaneEnum::CreateDirectories(path("out/seq/").c_str()));
    writeFile(path("plain"), "");
    // Here plain is a file, so no folder can be made below it, and the result is still true. A
    // caller who needs the folder has to check with IsDirectory.
    EXPECT_TRUE(SolvaneEnum::CreateDirectories(path("plain/sub/").c_str()));
    EXPECT_FALSE(SolvaneEnum::IsDirectory(path("plain").c_str()));
}

TEST_F(CacheSequenceFiles, CreateDirectoriesRefusesNamesItCannotTake) {
    // Cut at 1023 characters, this path would name other, shorter directories.
    std::string cut = path("cut/");
    // Each part of 200 characters is a valid name by itself, but six of them bring the path above
    // 1200 characters, past the limit of 1023.
    for (int i = 0; i < 6; ++i) cut += std::string(200, 'a') + "/";
    cut += "x.mrv";
    EXPECT_FALSE(SolvaneEnum::CreateDirectories(cut.c_str()));
    // The refusal comes before the first folder is made, so no partial tree is left behind.
    EXPECT_FALSE(fs::exists(path("cut")));

    // Here a single part is too long: common Linux file systems allow at most 255 bytes for one
    // name.
    const std::string longName = path("long/") + std::string(300, 'b') + "/x.mrv";
    EXPECT_FALSE(SolvaneEnum::CreateDirectories(longName.c_str()));
    EXPECT_FALSE(SolvaneEnum::CreateDirectories(nullptr));
}

TEST_F(CacheSequenceFiles, IsDirectory) {
    writeFile(path("file"), "");
    EXPECT_TRUE(SolvaneEnum::IsDirectory(work().c_str()));
    EXPECT_FALSE(SolvaneEnum::IsDirectory(path("file").c_str()));
    EXPECT_FALSE(SolvaneEnum::IsDirectory(path("missing").c_str()));
    EXPECT_FALSE(SolvaneEnum::IsDirectory(nullptr));
}

}  // namespace
}  // namespace sequences_test
