/*
 * Converts between UTF-8 and UTF-16 and checks that nearly all input, even invalid bytes, comes
 * back unchanged. A byte that belongs to no valid character becomes two units, 0xDBC0 and 0xDC00
 * plus the byte, and the way back turns them into that byte again. Tables, iconv's output and
 * generated binary data test this through the helpers toWide and toUtf8. The later tests cover a
 * holder that borrows one form of a text and converts to the other on request.
 */
#include "utility/encoding.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixtures.h"

namespace encoding_test {
namespace {

using Units = std::u16string;

// Converts in two passes. The first has no buffer and returns the units needed without the
// terminator; the second gets room for one more and must return the same number.
Units toWide(const std::string& text) {
    const int needed = KUtils::utf8ToWide(text.c_str(), nullptr, 0);
    // The filler is not zero, so a terminator that was never written is noticed.
    Units wide(static_cast<size_t>(needed) + 1, u'\xFFFF');
    EXPECT_EQ(KUtils::utf8ToWide(text.c_str(), wide.data(), needed + 1), needed);
    EXPECT_EQ(wide[static_cast<size_t>(needed)], 0);
    wide.resize(static_cast<size_t>(needed));
    return wide;
}

// The same two passes in the other direction, again with a filler that is not zero.
std::string toUtf8(const Units& wide) {
    const int needed = KUtils::wideToUtf8(wide.c_str(), nullptr, 0);
    std::string text(static_cast<size_t>(needed) + 1, '\xFF');
    EXPECT_EQ(KUtils::wideToUtf8(wide.c_str(), text.data(), needed + 1), needed);
    EXPECT_EQ(text[static_cast<size_t>(needed)], '\0');
    text.resize(static_cast<size_t>(needed));
    return text;
}

// Translations into many scripts, and characters from every plane in use.
const std::string kMultilingualText = (testsupport::fixturesFolder() / "text" / "multilingual.txt").string();

// Reads the bytes without line end translation. A file that cannot be opened gives an empty
// string.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ED A0..AF xx ED B0..BF xx: a surrogate pair with each half in three bytes.
bool holdsEncodedSurrogatePair(const std::string& bytes) {
    // Adding 5 to the index, instead of subtracting it from the size, avoids unsigned wrap-around
    // for texts shorter than six bytes.
    for (size_t i = 0; i + 5 < bytes.size(); ++i) {
        // The cast matters where char is signed: byte 0xED would be negative there and never equal
        // 0xED.
        const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
        if (at(0) == 0xED && (at(1) & 0xF0) == 0xA0 && at(3) == 0xED && (at(4) & 0xF0) == 0xB0) return true;
    }
    return false;
}

TEST(Utf8ToWide, DecodesAndEscapes) {
    struct Row {
        const char* name;
        std::string utf8;
        Units wide;
    };
    // Byte FF becomes DBC0 DCFF. The reserved row F4 80 81 81 would decode to U+100041, whose
    // units DBC0 DC41 already mean an escaped byte 41, so its four bytes are escaped one by one. A
    // lone surrogate in three bytes is kept as one unit. A character broken off by ASCII has its
    // bytes escaped, and the ASCII letter after them survives.
    const Row rows[] = {
        {"ascii", "Ab", u"Ab"},
        {"invalid byte",
         "A\xFF"
         "B",
         Units{u'A', 0xDBC0, 0xDCFF, u'B'}},
        {"overlong NUL", "\xC0\x80", Units{0xDBC0, 0xDCC0, 0xDBC0, 0xDC80}},
        {"reserved range", "\xF4\x80\x81\x81", Units{0xDBC0, 0xDCF4, 0xDBC0, 0xDC80, 0xDBC0, 0xDC81, 0xDBC0, 0xDC81}},
        {"euro", "\xE2\x82\xAC", u"\u20AC"},
        {"emoji", "\xF0\x9F\x98\x80", Units{0xD83D, 0xDE00}},
        {"last code point", "\xF4\x8F\xBF\xBF", Units{0xDBFF, 0xDFFF}},
        {"above the last", "\xF4\x90\x80\x80", Units{0xDBC0, 0xDCF4, 0xDBC0, 0xDC90, 0xDBC0, 0xDC80, 0xDBC0, 0xDC80}},
        {"lone surrogate", "\xED\xA0\x80", Units{0xD800}},
        {"continuation first",
         "\x80"
         "a",
         Units{0xDBC0, 0xDC80, u'a'}},
        {"broken by ascii",
         "\xE2\x82"
         "a",
         Units{0xDBC0, 0xDCE2, 0xDBC0, 0xDC82, u'a'}},
        {"broken at the end", "a\xE2", Units{u'a', 0xDBC0, 0xDCE2}},
        {"five bytes", "\xF8\x88\x80\x80\x80",
         Units{0xDBC0, 0xDCF8, 0xDBC0, 0xDC88, 0xDBC0, 0xDC80, 0xDBC0, 0xDC80, 0xDBC0, 0xDC80}},
        {"empty", "", u""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(toWide(row.utf8), row.wide) << row.name;
        // The way back must give the same bytes, for the invalid rows as well.
        EXPECT_EQ(toUtf8(row.wide), row.utf8) << row.name << " back";
    }
    EXPECT_EQ(KUtils::utf8ToWide(nullptr, nullptr, 0), 0);
}

TEST(Utf8ToWide, StopsAtACharacterAndAlwaysTerminates) {
    const char* text = "A\xF0\x9F\x98\x80";  // A, then a pair
    struct Row {
        int max;
        int written;
    };
    // The text takes three units and a terminator. With room for three, A fits but the pair would
    // leave no space for the terminator, so one unit is written; with four, everything fits.
    for (const Row row : {Row{1, 0}, Row{2, 1}, Row{3, 1}, Row{4, 3}, Row{9, 3}}) {
        char16_t out[10];
        std::fill(std::begin(out), std::end(out), u'#');
        EXPECT_EQ(KUtils::utf8ToWide(text, out, row.max), row.written) << row.max;
        EXPECT_EQ(out[row.written], 0) << row.max;
    }
    char16_t untouched = u'#';
    // A size of 0 with a real buffer returns 0 and writes nothing, not even a terminator. The
    // needed length is returned for a null buffer.
    EXPECT_EQ(KUtils::utf8ToWide(text, &untouched, 0), 0);
    EXPECT_EQ(untouched, u'#');
}

TEST(WideToUtf8, EncodesAndStopsAtACharacter) {
    EXPECT_EQ(toUtf8(Units{0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
    EXPECT_EQ(toUtf8(Units{0xDE00, 0xD83D}), "\xED\xB8\x80\xED\xA0\xBD");  // lone surrogates in the wrong order
    // The units on both sides of each length limit: 7F takes one byte, 80 and 7FF take two, 800
    // and FFFF take three.
    EXPECT_EQ(toUtf8(Units{0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}), "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF");
    // U+100000 would be a NUL byte and is written in full instead.
    EXPECT_EQ(toUtf8(Units{0xDBC0, 0xDC00}), "\xF4\x80\x80\x80");
    const char16_t euros[] = {0x20AC, 0x20AC, 0};
    struct Row {
        int max;
        int written;
    };
    // Each euro sign takes three bytes. Six bytes hold just one, since the second would leave no
    // room for the terminator; seven hold both.
    for (const Row row : {Row{3, 0}, Row{4, 3}, Row{6, 3}, Row{7, 6}}) {
        char out[8];
        std::fill(std::begin(out), std::end(out), '#');
        EXPECT_EQ(KUtils::wideToUtf8(euros, out, row.max), row.written) << row.max;
        EXPECT_EQ(out[row.written], '\0') << row.max;
    }
}

TEST(Utf8ToWide, AgreesWithIconvOnValidText) {
    if (::access("/usr/bin/iconv", X_OK) != 0) GTEST_SKIP() << "no iconv";
    const std::string text = readBytes(kMultilingualText);
    // The converter stops at the first NUL, so one in the middle would make the comparison cover
    // part of the text.
    ASSERT_EQ(text.find('\0'), std::string::npos);
    // Naming the byte order makes iconv leave out the byte order mark, so its output can be
    // compared with the units in memory on a little-endian machine.
    FILE* pipe = ::popen(("/usr/bin/iconv -f UTF-8 -t UTF-16LE '" + kMultilingualText + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string expected;
    char chunk[65536];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) expected.append(chunk, got);
    // A status of 0 means that iconv accepted the whole text, so its output is complete.
    ASSERT_EQ(::pclose(pipe), 0);
    const Units wide = toWide(text);
    // Has to stop the test on a mismatch, because memcmp below reads this many bytes from both
    // buffers.
    ASSERT_EQ(wide.size() * 2, expected.size());
    EXPECT_EQ(std::memcmp(wide.data(), expected.data(), expected.size()), 0);
    // Characters of one to four bytes, the last as surrogate pairs.
    for (const auto& range : {std::pair<char16_t, char16_t>{0x01, 0x7F},
                              {0x80, 0x7FF},
                              {0x800, 0xD7FF},
                              {0xE000, 0xFFFF},
                              {0xD800, 0xDBFF}}) {
        const auto inRange = [&range](char16_t unit) { return unit >= range.first && unit <= range.second; };
        // Makes sure the sample text really contains characters of this length; otherwise the
        // agreement with iconv would prove less than it seems to.
        EXPECT_TRUE(std::any_of(wide.begin(), wide.end(), inRange))
            << std::hex << int(range.first) << "-" << int(range.second);
    }
    EXPECT_EQ(toUtf8(wide), text);
}

// Bytes as a program holds them: runs of NULs, code of any byte value, and
// strings, some of them UTF-8 cut anywhere.
std::string programLikeBytes() {
    const std::string text = readBytes(kMultilingualText);
    // The fixed seed yields the same bytes in every run, so a failure can be repeated.
    std::mt19937 random(7919);
    std::string bytes;
    while (bytes.size() < 300000) {
        const size_t length = 1 + random() % 400;
        switch (random() % 3) {
            case 0:
                bytes.append(length, '\0');
                break;
            case 1:
                // Takes the top eight of the 32 random bits, which gives any byte value.
                for (size_t i = 0; i < length; ++i) bytes += static_cast<char>(random() >> 24);
                break;
            default:
                // Starts at any byte and takes up to length bytes, so the piece can begin or end
                // inside a character.
                bytes += text.substr(random() % text.size(), length);
        }
    }
    return bytes;
}

TEST(Utf8ToWide, BinaryBytesRoundTrip) {
    const std::string bytes = programLikeBytes();
    // The converters take NUL-terminated texts: convert the runs between NULs.
    size_t start = 0;
    std::string back;
    size_t escaped = 0;
    // Includes start equal to the size, so the empty run after a trailing NUL is handled as well;
    // the last run then sets start past the size and ends the loop.
    while (start <= bytes.size()) {
        size_t end = bytes.find('\0', start);
        if (end == std::string::npos) end = bytes.size();
        const std::string run = bytes.substr(start, end - start);
        // Such a pair would come back as four bytes, not six, so the data must not contain one for
        // the round trip to hold.
        ASSERT_FALSE(holdsEncodedSurrogatePair(run));
        const Units wide = toWide(run);
        // Adds 1 for each unit that opens an escape, counting the bytes that were not part of a
        // valid character.
        for (const char16_t unit : wide) escaped += unit == 0xDBC0;
        back += toUtf8(wide);
        // Puts back the NUL that separated two runs; the last run has none behind it.
        if (end < bytes.size()) back += '\0';
        start = end + 1;
    }
    // Shows that the data really used the escapes often, so the equality below is not won by plain
    // text alone.
    EXPECT_GT(escaped, 1000u);
    // Compared inside EXPECT_TRUE, so a failure does not print both strings of 300,000 bytes or
    // more.
    EXPECT_TRUE(back == bytes);
}

// The two documented exceptions to the lossless pair.
TEST(Utf8ToWide, EncodedSurrogatePairsAndEscapeCodePointsDoNotRoundTrip) {
    const std::string sixBytes = "\xED\xA0\xBD\xED\xB8\x80";  // U+D83D U+DE00 each in three bytes
    const Units wide = toWide(sixBytes);
    EXPECT_EQ(wide, (Units{0xD83D, 0xDE00}));
    // The two halves meet as a normal surrogate pair in UTF-16, so they are written back as one
    // character of four bytes.
    EXPECT_EQ(toUtf8(wide), "\xF0\x9F\x98\x80");

    const Units escapeCodePoint{0xDBC0, 0xDC41};  // U+100041
    // These two units are also the escape for byte 41, so one letter is written and the original
    // code point is lost.
    EXPECT_EQ(toUtf8(escapeCodePoint), "A");
    EXPECT_EQ(toWide("A"), u"A");
}

TEST(DualStringForms, ConvertOnceOnRequest) {
    DualString holder("gr\xC3\xBC\xC3\x9F");
    // Lengths count the terminator: two letters and two characters of two bytes give 6 + 1 = 7,
    // while the wide form has 4 + 1 = 5 units.
    EXPECT_EQ(holder.getUtf8Length(), 7);
    EXPECT_EQ(holder.getWideLength(), 5);
    const char16_t* wide = holder.getWide();
    EXPECT_EQ(Units(wide), u"gr\u00FC\u00DF");
    // The same pointer comes back, so the conversion was kept and not made again.
    EXPECT_EQ(holder.getWide(), wide);
    EXPECT_EQ(holder.getWideLength(), 5);

    const char16_t source[] = {u'x', 0xD83D, 0xDE00, 0};
    DualString fromWide = DualString::fromWide(source);
    // The holder refers to the caller's array without copying it, so that array has to outlive the
    // holder.
    EXPECT_EQ(fromWide.getWide(), source);
    EXPECT_EQ(fromWide.getWideLength(), 4);
    EXPECT_EQ(fromWide.getUtf8Length(), 6);
    EXPECT_STREQ(fromWide.getUtf8(), "x\xF0\x9F\x98\x80");
    EXPECT_STREQ(fromWide.toCharString().c_str(), "x\xF0\x9F\x98\x80");

    DualString none(nullptr);
    EXPECT_EQ(none.getWide(), nullptr);
    EXPECT_EQ(none.getUtf8(), nullptr);
    // A missing text has length 0, unlike an empty one, whose terminator would count as 1.
    EXPECT_EQ(none.getWideLength(), 0);
    EXPECT_EQ(none.getUtf8Length(), 0);
    EXPECT_TRUE(none.toCharString().isNull());
    EXPECT_EQ(DualString::fromCharString(CharString()).getUtf8(), nullptr);
    const CharString kept("kept");
    // Equal pointers show that the holder uses the string's own characters and makes no copy.
    EXPECT_EQ(DualString::fromCharString(kept).getUtf8(), kept.c_str());
}

TEST(DualStringForms, CopiesIntoBuffersAreAlwaysTerminated) {
    struct Row {
        const char* text;
        int size;
        std::string expected;
    };
    // The size includes the terminator. Five bytes hold "abcd" of "abcde". The euro sign needs
    // three bytes, so a buffer of three keeps just "a". Stray continuation bytes form no
    // character, so two bytes of that text stay.
    const Row rows[] = {
        {"abcde", 5, "abcd"},
        {"abc", 5, "abc"},
        {"ab\xC3\xBC", 4, "ab"},  // ü is not split
        {"ab\xC3\xBC", 5, "ab\xC3\xBC"},
        {"a\xE2\x82\xAC", 3, "a"},
        {"a\x80\x80\x80\x80", 3, "a\x80"},  // stray continuation bytes are cut where they fall
        {"x", 1, ""},
    };
    for (const Row& row : rows) {
        std::vector<char> buffer(static_cast<size_t>(row.size), '#');
        DualString(row.text).copyUtf8(buffer.data(), row.size);
        EXPECT_EQ(std::string(buffer.data()), row.expected) << row.text << " into " << row.size;
        // The rest of the buffer is filled with zeros, not just the one byte behind the text.
        for (size_t i = row.expected.size(); i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '\0');
    }

    const char16_t pair[] = {u'a', 0xD83D, 0xDE00, 0};
    char16_t wide[3];
    // The letter, the pair and the terminator need four units, so with three the copy stops before
    // the pair rather than split it.
    DualString::fromWide(pair).copyWide(wide, 3);
    EXPECT_EQ(Units(wide), u"a");
    // The same cut must hold when the wide form first has to be converted from UTF-8.
    DualString("a\xF0\x9F\x98\x80").copyWide(wide, 3);
    EXPECT_EQ(Units(wide), u"a");
    char utf8[4];
    DualString::fromWide(pair).copyUtf8(utf8, sizeof utf8);
    EXPECT_STREQ(utf8, "a");
    char untouched = '#';
    // With no text the buffer is left alone and not even terminated.
    DualString(nullptr).copyUtf8(&untouched, 1);
    EXPECT_EQ(untouched, '#');
}

TEST(DualStringForms, CopiesOwnTheirConversions) {
    std::string text = "copy";
    DualString original(text.c_str());
    // Converts before the copy is made, so the original owns a wide buffer that the copy must not
    // share; otherwise both would free it.
    const char16_t* originalWide = original.getWide();
    DualString copy(original);
    EXPECT_EQ(copy.getUtf8(), text.c_str());  // borrowed stays borrowed
    EXPECT_NE(copy.getWide(), originalWide);  // owned is copied
    EXPECT_EQ(Units(copy.getWide()), u"copy");

    DualString assigned = DualString::fromWide(u"other");
    // Gives the target a conversion of its own, which the assignment has to replace along with the
    // borrowed text.
    assigned.getUtf8();
    assigned = original;
    EXPECT_EQ(Units(assigned.getWide()), u"copy");
    EXPECT_EQ(assigned.getWideLength(), 5);
    DualString& self = assigned;
    // Assigning to itself must not free the buffers before they are copied from.
    assigned = self;
    EXPECT_STREQ(assigned.getUtf8(), "copy");
}

}  // namespace
}  // namespace encoding_test
