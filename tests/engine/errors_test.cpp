/*
 * Checks the engine's exceptions, which format their text like printf, and the list that collects
 * error texts for a later summary. Texts go in through Add and come out by index, into a caller's
 * buffer, or line by line through PrintSummary to a front end whose journal is compared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "tests/support/scripted_ui.h"

namespace errors_test {
namespace {

TEST(GenericError, FormatsAndCutsTheMessage) {
    const std::string long_text(5000, 'x');
    const GenericError error("%s", long_text.c_str());
    // 5000 characters go in and 4095 remain: a longer message is cut, not refused.
    EXPECT_EQ(std::strlen(error.GetText()), 4095u);

    const InstallerError installer("ERROR: Obtaining actionlog filename for \"%s\"", "Product 2");
    EXPECT_STREQ(installer.GetText(), "ERROR: Obtaining actionlog filename for \"Product 2\"");
    EXPECT_STREQ(InstallerError().GetText(), "");
}

TEST(GenericError, SubclassesAreCaughtAsGenericErrorsWithTheirText) {
    std::vector<std::string> caught;
    for (int kind = 0; kind < 2; ++kind) {
        try {
            if (kind == 0) throw NonFatalError("firewall service %d", 5);
            throw InstallerError("engine %s", "failure");
        } catch (const GenericError& error) {
            caught.push_back(error.GetText());
        }
    }
    EXPECT_EQ(caught, (std::vector<std::string>{"firewall service 5", "engine failure"}));
}

TEST(ErrorList, KeepsTextsWholeInOrder) {
    // A reason after a path longer than any path buffer is kept.
    const std::string longPath = "FAILED to Create C:\\" + std::string(2000, 'p') + ": No space left on device";
    ErrorList list;
    list.Add("first");
    // A null text is skipped and takes no index, so the long path becomes entry 1 and the count is
    // 2.
    list.Add(nullptr);
    list.Add(longPath);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_STREQ(list.At(0), "first");
    EXPECT_EQ(list.At(1), longPath);
    EXPECT_EQ(list.At(2), nullptr);
    int size = 0;
    // Without a buffer the call returns 0 but still reports the length, here 2045 without the
    // terminator, so a caller can ask first and allocate one more.
    EXPECT_EQ(list.GetText(1, nullptr, &size), 0);
    EXPECT_EQ(size, static_cast<int>(longPath.size()));
}

TEST(ErrorList, GetTextCopiesOnlyIntoABufferThatHoldsIt) {
    ErrorList list;
    list.Add("twelve chars");
    char buffer[13];
    // One too small: the 12 characters fit, but their terminator does not. Nothing is copied and
    // size again reports 12; with 13 the copy succeeds.
    int size = 12;
    EXPECT_EQ(list.GetText(0, buffer, &size), 0);
    EXPECT_EQ(size, 12);
    size = 13;
    EXPECT_EQ(list.GetText(0, buffer, &size), 1);
    EXPECT_STREQ(buffer, "twelve chars");
    EXPECT_EQ(list.GetText(1, buffer, &size), 0);
}

TEST(ErrorList, SummaryFlushesOnTheFirstAndEvery32ndText) {
    ErrorList list;
    for (int i = 0; i < 33; ++i) list.Add(("error " + std::to_string(i)).c_str());
    ScriptedUI ui;
    list.PrintSummary(&ui, "Installation errors summary:");

    const std::vector<std::string> lines = ui.callsTo("AddDetailLine");
    ASSERT_EQ(lines.size(), 35u);
    EXPECT_EQ(lines[0], "AddDetailLine \"Installation errors summary:\" 0");
    EXPECT_EQ(lines[1], "AddDetailLine \"error 0\" 1");
    EXPECT_EQ(lines[2], "AddDetailLine \"error 1\" 0");
    EXPECT_EQ(lines[32], "AddDetailLine \"error 31\" 0");
    EXPECT_EQ(lines[33], "AddDetailLine \"error 32\" 1");
    EXPECT_EQ(lines[34], "AddDetailLine null 1");
    EXPECT_EQ(ui.callsTo("KeepAliveQuiet").size(), 34u);
}

TEST(ErrorList, SummaryWithoutHeadingOrFrontEnd) {
    ErrorList list;
    // A missing front end must be tolerated. With one, a null heading is left out, but the closing
    // line is sent even for an empty list.
    list.PrintSummary(nullptr, "ignored");
    ScriptedUI ui;
    list.PrintSummary(&ui, nullptr);
    EXPECT_EQ(ui.journal, std::vector<std::string>{"AddDetailLine null 1"});
}

TEST(ErrorList, ResizeKeepsTextsAndAddsEmptyOnes) {
    ErrorList list;
    list.Add("kept");
    list.Add("dropped");
    // Shrinking really drops the second text: after growing again, entry 1 is an empty string,
    // neither "dropped" nor null.
    list.Resize(1);
    list.Resize(150);
    EXPECT_EQ(list.GetCount(), 150);
    EXPECT_STREQ(list.At(0), "kept");
    EXPECT_STREQ(list.At(1), "");
    EXPECT_STREQ(list.At(149), "");
}

}  // namespace
}  // namespace errors_test
