/*
 * Pins down how a frame number is put into a file name pattern. Three notations are covered:
 * printf style such as %04d, tags such as <frame04>, and # marks whose width is passed separately.
 * Further tests check that turning printf numbers into tags does not change the expanded name, and
 * test the number formatting on its own. Widths above 12 count as 12 throughout, and a number too
 * long for its width loses its leading digits.
 */
#include "utility/frame_pattern.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace frame_pattern_test {
namespace {

// Shows a null string as "<null>", so that it cannot pass for an empty one.
std::string text(const CharString& value) { return value.isNull() ? "<null>" : value.c_str(); }

TEST(ExpandFramePattern, NumbersAndTagsBecomeTheFrame) {
    struct Row {
        const char* pattern;
        int frame;
        const char* expected;
    };
    // A leading 0 asks for zeros and the digits give the width, so %04d makes 0007 and %4d pads
    // with blanks. "%%" is passed over as a pair, which is why "%%%d" becomes "%%7". Padding
    // counts the sign, as in -0042 for width 5, but cutting does not: -1234 in width 2 keeps two
    // digits and the sign, -34.
    const Row rows[] = {
        {"smoke.%04d.vdb", 7, "smoke.0007.vdb"},
        {"smoke.<frame04>.vdb", 7, "smoke.0007.vdb"},
        {"smoke.<frame>.vdb", 7, "smoke.7.vdb"},
        {"smoke.%4d", 7, "smoke.   7"},
        {"smoke.<frame4>", 7, "smoke.   7"},
        {"%d|%i|%u|%D|%I|%U", 7, "7|7|7|7|7|7"},
        {"%0d", 7, "7"},
        // what is not a number or a tag stays as written
        {"smoke.%%d", 7, "smoke.%%d"},
        {"%%%d", 7, "%%7"},
        {"smoke.<FRAME>.vdb", 7, "smoke.<FRAME>.vdb"},
        {"a.%x", 7, "a.%x"},
        {"100%", 7, "100%"},
        {"%04", 7, "%04"},
        {"<frame04", 7, "<frame04"},
        {"<frame 4>", 7, "<frame 4>"},
        {"a<<frame2>", 7, "a< 7"},
        // widths above 12 count as 12
        {"%099d", 7, "000000000007"},
        {"<frame0100>", 7, "000000000007"},
        {"%13d", 7, "           7"},
        // signs and unsigned numbers
        {"%05d", -42, "-0042"},
        {"%5d", -42, "  -42"},
        {"%2d", -42, "-42"},
        {"<frame02>", -1234, "-34"},
        {"%d", INT_MIN, "-2147483648"},
        {"%u", -1, "4294967295"},
        {"%3u", 1234, "234"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(text(KUtils::expandFramePattern(row.pattern, row.frame)), row.expected) << row.pattern;
    }
    // A null pattern gives an empty string here, whereas printfToFrameTag returns null for null
    // and for empty text.
    EXPECT_EQ(text(KUtils::expandFramePattern(nullptr, 7)), "");
}

TEST(PrintfToFrameTag, NumbersBecomeTagsWithTheirDigits) {
    struct Row {
        const char* pattern;
        const char* expected;
    };
    const Row rows[] = {
        {"cache_%05d.mrv", "cache_<frame05>.mrv"},
        {"%d.%I.%U.%12i", "<frame>.<frame>.<frame>.<frame12>"},
        {"100%-done", "100%-done"},
        {"a.%x%4", "a.%x%4"},
        {"smoke.%%d", "smoke.%%d"},
    };
    for (const Row& row : rows) {
        const CharString tagged = KUtils::printfToFrameTag(row.pattern);
        EXPECT_EQ(text(tagged), row.expected) << row.pattern;
        // Both notations must expand to the same name, so a pattern can be converted without
        // changing which files it refers to.
        EXPECT_EQ(text(KUtils::expandFramePattern(tagged.c_str(), 7)), text(KUtils::expandFramePattern(row.pattern, 7)))
            << row.pattern;
    }
    EXPECT_TRUE(KUtils::printfToFrameTag("").isNull());
    EXPECT_TRUE(KUtils::printfToFrameTag(nullptr).isNull());
}

std::string expandHash(const char* pattern, int width, int frame, bool dotFlag, int size = 64) {
    // The starting text reveals whether anything was written, which the row with size 0 depends
    // on. The size passed in must not exceed these 64 bytes.
    char output[64] = "untouched";
    KUtils::expandHashPattern(pattern, width, frame, output, size, dotFlag);
    return output;
}

// Each # is replaced by the whole number, so "##" holds it twice. Without a # the number goes in
// front of the extension, with an extra dot if dotFlag is set: a.b becomes a005.b or a.005.b. The
// flag has no effect when there is a # or no extension. Width 0 removes the marks, and -1 leaves
// a.b as it is.
TEST(ExpandHashPattern, HashesOrTheExtensionTakeTheNumber) {
    EXPECT_EQ(expandHash("a.#.b", 3, 5, false), "a.005.b");
    EXPECT_EQ(expandHash("a.##.b", 3, 5, false), "a.005005.b");
    EXPECT_EQ(expandHash("#x#", 1, 12, true), "12x12");
    EXPECT_EQ(expandHash("a.b", 3, 5, false), "a005.b");
    EXPECT_EQ(expandHash("a.b", 3, 5, true), "a.005.b");
    EXPECT_EQ(expandHash("ab", 3, 5, true), "ab005");
    EXPECT_EQ(expandHash("a.#.b", 3, -5, false), "a.-05.b");
    EXPECT_EQ(expandHash("#", 20, 5, false), "000000000005");
    EXPECT_EQ(expandHash("a.##.b", 0, 5, false), "a..b");
    EXPECT_EQ(expandHash("a.b", -1, 5, true), "a.b");
    EXPECT_EQ(expandHash(nullptr, 3, 5, false), "");
}

// The size includes the terminating zero: 6 bytes hold a.005, and 5 bytes hold a.00.
TEST(ExpandHashPattern, OutputIsBoundedBySize) {
    EXPECT_EQ(expandHash("a.#.b", 3, 5, false, 6), "a.005");
    EXPECT_EQ(expandHash("a.b", 3, 5, true, 5), "a.00");
    EXPECT_EQ(expandHash("a.##.b", 0, 5, false, 2), "a");
    EXPECT_EQ(expandHash("a.#.b", 3, 5, false, 0), "untouched");
    // Has no result to compare; the call just has to return when there is no output buffer.
    KUtils::expandHashPattern("a.#.b", 3, 5, nullptr, 64, false);
}

TEST(FormatFrameNumber, WidthPaddingAndSign) {
    struct Row {
        int value;
        int width;
        bool zeroFlag;
        const char* expected;
        const char* expectedUnsigned;
    };
    // Width 0 means as many digits as needed. The unsigned column reads the same bits without a
    // sign: -42 is 4294967254, which width 5 cuts to 67254 and width 2 to 54.
    const Row rows[] = {
        {1234, 2, true, "34", "34"},
        {5, 3, true, "005", "005"},
        {5, 3, false, "  5", "  5"},
        {42, 0, false, "42", "42"},
        {-42, 0, true, "-42", "4294967254"},
        {-42, 5, true, "-0042", "67254"},
        {-42, 5, false, "  -42", "67254"},
        {-42, 2, true, "-42", "54"},
        {-1234, 2, false, "-34", "62"},
        {7, 13, true, "000000000007", "000000000007"},
        {INT_MIN, 0, false, "-2147483648", "2147483648"},
        {INT_MIN, 12, true, "-02147483648", "002147483648"},
        {INT_MIN, 12, false, " -2147483648", "  2147483648"},
    };
    for (const Row& row : rows) {
        char buffer[KUtils::kFrameNumberSize];
        KUtils::formatFrameNumber(row.value, buffer, row.width, row.zeroFlag);
        EXPECT_STREQ(buffer, row.expected) << row.value << " in " << row.width;
        KUtils::formatFrameUnsigned(row.value, buffer, row.width, row.zeroFlag);
        EXPECT_STREQ(buffer, row.expectedUnsigned) << row.value << " in " << row.width;
    }
}

}  // namespace
}  // namespace frame_pattern_test
