/*
 * Tests a chain of errors in which each push puts a newer entry in front of the older ones.
 * Handles can share entries, and releasing a handle frees just those that no other handle still
 * needs. The text joins the entries newest first with a bar between them, and getCode counts from
 * the newest at 0. Image codes, pixel sizes and the exception type that carries a formatted text
 * are checked at the end.
 */
#include "utility/error_chain.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <string>

#include "utility/exception_msg.h"

namespace error_chain_test {
namespace {

using KUtils::ErrorChain;

// Copies the characters while the temporary returned by getText is still alive, so comparisons go
// by content.
std::string chainText(const ErrorChain& chain) { return chain.getText().c_str(); }

TEST(ErrorChain, EmptyChainMeansNoError) {
    ErrorChain chain;
    EXPECT_FALSE(chain.isSet());
    EXPECT_EQ(chainText(chain), "No error");
    EXPECT_EQ(chain.getCode(0), 0);
    EXPECT_STREQ(KUtils::getImageResultText(chain), "no error");
}

TEST(ErrorChain, TextListsEntriesNewestFirstWithTheirSources) {
    ErrorChain chain;
    ErrorChain::fromImageCode(chain, 1);
    chain.push("BackupFile::addFile", 5, "Error copying stream (%i)", 5);

    EXPECT_TRUE(chain.isSet());
    // The image error was stored without a source, so no bracketed name stands before its text.
    EXPECT_EQ(chainText(chain), "[BackupFile::addFile] Error copying stream (5) | cannot open file");
    EXPECT_EQ(chain.getCode(0), 5);
    EXPECT_EQ(chain.getCode(1), 1);
    // An index past the oldest entry or below 0 gives 0, which is also the code of an empty chain.
    EXPECT_EQ(chain.getCode(2), 0);
    EXPECT_EQ(chain.getCode(-1), 0);
}

TEST(ErrorChain, PushCodeAddsAnEntryWithoutText) {
    ErrorChain chain;
    ErrorChain::fromImageCode(chain, 3);
    chain.pushCode(4);

    EXPECT_EQ(chain.getCode(0), 4);
    EXPECT_EQ(chain.getCode(1), 3);
    EXPECT_EQ(chain.getCode(2), 0);
    // The newest entry has no text but still takes part in the joining, so the result begins with
    // the separator.
    EXPECT_EQ(chainText(chain), " | error in file format");
    // The result text follows from the newest code, 4, and not from the texts stored in the chain.
    EXPECT_STREQ(KUtils::getImageResultText(chain), "cannot allocate memory");
}

TEST(ErrorChain, FromImageCode) {
    ErrorChain result;
    ErrorChain::make(result, "Loader", 1, "held before");
    // Code 0 means no error, so the chain is emptied instead of getting an entry, and what it held
    // before is dropped.
    ErrorChain::fromImageCode(result, 0);
    EXPECT_FALSE(result.isSet());

    ErrorChain::fromImageCode(result, 9);
    EXPECT_EQ(result.getCode(0), 9);
    // The new entry replaces the earlier contents and is not put in front of them. Code 9 is kept
    // although its text is the general one.
    EXPECT_EQ(result.getCode(1), 0);
    EXPECT_EQ(chainText(result), "unknown error");
}

TEST(ErrorChain, SharedChainSurvivesOneRelease) {
    ErrorChain a;
    ErrorChain::make(a, "Inner", 1, "first");
    a.push("Outer", 2, "second");
    const std::string text = chainText(a);

    ErrorChain b;
    // The target comes first and the source second.
    ErrorChain::copy(b, a);
    a.release();
    // Releasing empties this handle alone; b still holds both entries.
    EXPECT_FALSE(a.isSet());
    EXPECT_EQ(chainText(b), text);
    EXPECT_EQ(b.getCode(1), 1);

    ErrorChain c(b);
    ErrorChain d;
    d = c;
    b.release();
    c.release();
    // By now d is the last holder, so its text shows that constructor and assignment each took a
    // reference of their own.
    EXPECT_EQ(chainText(d), text);
}

// Pushing onto a copy shares the older entries; releasing the longer chain
// must stop at the entry the other handle still holds.
TEST(ErrorChain, ReleaseStopsAtASharedTail) {
    ErrorChain base;
    ErrorChain::make(base, "Base", 1, "base");
    ErrorChain extended(base);
    // The new entry belongs to extended alone, with base's entry behind it; base itself does not
    // see the push.
    extended.push("Top", 2, "top");
    EXPECT_EQ(chainText(extended), "[Top] top | [Base] base");

    extended.release();
    EXPECT_EQ(chainText(base), "[Base] base");
    EXPECT_EQ(base.getCode(0), 1);
}

TEST(ErrorChain, CopyAndAssignmentToTheSameChainKeepIt) {
    ErrorChain a;
    ErrorChain::make(a, nullptr, 3, "kept");
    ErrorChain b(a);
    // Source and target are the same handle here, so letting go of the target before taking the
    // source would lose the chain.
    ErrorChain::copy(a, a);
    ErrorChain::copy(a, b);
    const ErrorChain& alias = a;
    a = alias;
    // Leaves a as the last holder. If one of the copies above had dropped a reference too many,
    // the entry would be gone now.
    b.release();
    EXPECT_EQ(chainText(a), "kept");
}

TEST(ErrorChain, WrapTakesOverTheChain) {
    ErrorChain inner;
    ErrorChain::fromImageCode(inner, 2);
    ErrorChain result;
    ErrorChain::make(result, "Stale", 9, "held before");
    ErrorChain::wrap(result, inner, "ImageLoader::LoadJPGArray", 6, "reading %s", "a.jpg");

    // The entries were moved and not shared, so the inner handle ends up empty.
    EXPECT_FALSE(inner.isSet());
    EXPECT_EQ(chainText(result), "[ImageLoader::LoadJPGArray] reading a.jpg | error reading file");

    // Source and result are one handle: its two entries have to be taken out before the result is
    // overwritten, and they end up behind the new one.
    ErrorChain::wrap(result, result, nullptr, 7, "again");
    EXPECT_EQ(chainText(result), "again | [ImageLoader::LoadJPGArray] reading a.jpg | error reading file");
    EXPECT_EQ(result.getCode(2), 2);
}

TEST(ErrorChain, WritingAResultReleasesWhatItHeld) {
    ErrorChain first;
    ErrorChain::make(first, "First", 1, "one");
    ErrorChain result(first);
    ErrorChain::make(result, "Second", 2, "two");
    first.release();  // the last reference: the leak checker sees whether result let go
    EXPECT_EQ(chainText(result), "[Second] two");
}

TEST(ErrorChain, CopyTextCutsToTheBuffer) {
    ErrorChain chain;
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    // The size includes the terminator, so four characters fit and byte 5 is never touched.
    chain.copyText(buffer, 5);
    EXPECT_STREQ(buffer, "No e");
    EXPECT_EQ(buffer[5], '#');

    ErrorChain::make(chain, "Src", 1, "message");
    chain.push(nullptr, 2, "newest");
    KUtils::getImageErrorText(chain, buffer, 5);
    EXPECT_STREQ(buffer, "newe");
    // "newest", the separator and "[Src" are 6 + 3 + 4 = 13 characters, and the terminator is the
    // fourteenth.
    chain.copyText(buffer, 14);
    EXPECT_STREQ(buffer, "newest | [Src");
    chain.copyText(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), chainText(chain));

    buffer[0] = '#';
    // A size of 0 leaves no room even for a terminator, so nothing is written.
    chain.copyText(buffer, 0);
    EXPECT_EQ(buffer[0], '#');
}

TEST(ErrorChain, MakeFormattedKeepsPercentSigns) {
    ErrorChain chain;
    // The last argument has percent signs of its own. It must be inserted as it is, not read as a
    // format a second time.
    ErrorChain::makeFormatted(chain, "Progress", 1, "%d%% done %s", 50, "%s%n");
    EXPECT_EQ(chainText(chain), "[Progress] 50% done %s%n");
}

TEST(ErrorChain, LongMessagesAreCutTo511Characters) {
    const std::string message(600, 'm');
    ErrorChain made;
    ErrorChain::make(made, nullptr, 1, "%s", message.c_str());
    ErrorChain formatted;
    ErrorChain::makeFormatted(formatted, nullptr, 1, "%s", message.c_str());
    ErrorChain pushed;
    pushed.push(nullptr, 1, "%s", message.c_str());

    // The same limit holds for each of the three ways to add a formatted message.
    for (const ErrorChain* chain : {&made, &formatted, &pushed}) {
        EXPECT_EQ(chainText(*chain), message.substr(0, 511));
    }
}

TEST(ErrorChain, NullFormatGivesAnEmptyText) {
    constexpr const char* noFormat = nullptr;
    ErrorChain chain;
    ErrorChain::make(chain, "Src", 1, noFormat);
    // The entry is still made with its source and code; just the message part is empty.
    EXPECT_EQ(chainText(chain), "[Src] ");
}

// Has the signature that pthread_create requires, and gets the chain through the untyped argument.
void* releaseChain(void* chain) {
    static_cast<ErrorChain*>(chain)->release();
    return nullptr;
}

// Releasing must not take stack in proportion to the chain's length: the
// release runs on a thread whose stack is far too small for one frame per entry.
TEST(ErrorChain, LongChainReleasesOnASmallStack) {
    ErrorChain chain;
    // The last push has index 0 and code 19999, the first has index 19999 and code 0.
    for (int i = 0; i < 20000; ++i) chain.pushCode(i);
    ASSERT_EQ(chain.getCode(19999), 0);
    ASSERT_EQ(chain.getCode(0), 19999);

    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // 128 KB shared among 20000 entries is less than 7 bytes each, so a release that called itself
    // once per entry would overflow.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 128 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, releaseChain, &chain), 0);
    pthread_attr_destroy(&attributes);
    // Waits for the thread before the chain is read. The chain lives in this function, so it must
    // not go away while the thread uses it.
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    EXPECT_FALSE(chain.isSet());
}

TEST(ErrorChain, ImageErrorTexts) {
    const char* const texts[] = {"no error",
                                 "cannot open file",
                                 "error reading file",
                                 "error in file format",
                                 "cannot allocate memory",
                                 "format is not supported",
                                 "internal error",
                                 "error writing file"};
    // The code is the index into the table; 8 and -1, just outside it, give the general text
    // below.
    for (int code = 0; code < 8; ++code) EXPECT_STREQ(KUtils::imageErrorText(code), texts[code]) << code;
    EXPECT_STREQ(KUtils::imageErrorText(8), "unknown error");
    EXPECT_STREQ(KUtils::imageErrorText(-1), "unknown error");
}

TEST(ErrorChain, BytesPerPixel) {
    // The codes listed with 0 bytes are the ones not recognised, and some lie right beside valid
    // ones, as 105 does beside 104.
    const std::pair<int, int> cases[] = {{100, 1},  {101, 2}, {103, 2}, {200, 3}, {102, 4}, {104, 4},
                                         {300, 4},  {201, 6}, {202, 6}, {301, 8}, {302, 8}, {203, 12},
                                         {303, 16}, {0, 0},   {105, 0}, {304, 0}};
    for (const auto& [code, bytes] : cases) EXPECT_EQ(KUtils::bytesPerPixel(code), bytes) << code;
}

TEST(ExceptionMsg, CarriesItsFormattedText) {
    try {
        throw KUtils::ExceptionMsg("[_SequenceBlock] Could not allocate %s", "memory");
    } catch (const KUtils::ExceptionMsg& caught) {
        EXPECT_STREQ(caught.getText(), "[_SequenceBlock] Could not allocate memory");
    }

    const std::string message(2000, 'e');
    KUtils::ExceptionMsg longMessage("%s", message.c_str());
    KUtils::ExceptionMsg copy(longMessage);
    // The text is cut to 1023 characters when it is formatted, and the copy carries the same cut
    // text.
    EXPECT_EQ(std::string(copy.getText()), message.substr(0, 1023));

    constexpr const char* noFormat = nullptr;
    // A null format is accepted and gives an empty text, not a null pointer.
    EXPECT_STREQ(KUtils::ExceptionMsg(noFormat).getText(), "");
}

}  // namespace
}  // namespace error_chain_test
